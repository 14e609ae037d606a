/*
 * Builds the two panes of the settings tab once, in their constructors, with nothing to follow or
 * rebuild later. The list pane stacks a fixed header over a scrolling column with a single row,
 * and the view pane hosts the settings screen that the shell context's factory makes.
 */
#include "ui/shell/desktop_settings_panels.h"

#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// These texts stay Korean in every language.
QString settingsTitle() {
    return QStringLiteral("설정");
}
QString generalSettings() {
    return QStringLiteral("일반 설정");
}

// The selected menu row: muted fill at half opacity and the brand bar on its left.
class MenuRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Painted without testing any state, so a second row of this class would look selected as
        // well.
        paintSelectedRow(painter, rect(), tokensOf(this));
    }
};

} // namespace

DesktopSettingsListPanel::DesktopSettingsListPanel(QWidget* parent) : QWidget(parent) {
    auto* column = makePaneColumn(this, QStringLiteral("desktopSettingsListPanel"), kWidth);
    column->setSpacing(0);

    QHBoxLayout* headerRow = nullptr;
    QWidget* header = makePaneHeader(this, &headerRow);
    auto* title = new QLabel(settingsTitle(), header);
    setTextRole(title, Typo::headline2, Token::textPrimary);
    setTextWeight(title, 700);
    headerRow->addWidget(title);
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    // Lets the list take the viewport's width; without it the list would keep its own size and the
    // row would not span the pane.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* row = new MenuRow(list);
    row->setObjectName(QStringLiteral("settingsGeneral"));
    auto* rowLayout = new QHBoxLayout(row);
    // The icon spans 20 to 44 from the left and the label starts at 56, after the spacing of 12.
    // The height is at least 14 + 24 + 14 = 52.
    rowLayout->setContentsMargins(20, 14, 16, 14);
    rowLayout->setSpacing(12);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-gear-outline-24.svg"), QSize(24, 24), row);
    icon->setTint(Token::iconBrand);
    rowLayout->addWidget(icon);
    auto* label = new QLabel(generalSettings(), row);
    setTextRole(label, Typo::body1, Token::textBrand);
    setTextWeight(label, 600);
    rowLayout->addWidget(label, 1);
    listColumn->addWidget(row);
    // Takes the spare height, so the row stays at the top.
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

DesktopSettingsViewPanel::DesktopSettingsViewPanel(DesktopShellContext& context, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("desktopSettingsViewPanel"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The context is used only here and not kept; its settings factory must be set by now, as
    // withDefaults ensures.
    column->addWidget(context.screens.settings(this));
}

} // namespace mavunt::ui
