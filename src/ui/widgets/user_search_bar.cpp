/*
 * Wraps a line edit supplied by the caller in a bordered row with an icon at its end. The
 * constructor reparents and restyles the edit, then calls refresh(), which replaces the icon
 * according to the text at that moment. A tap on the clear icon empties the edit and calls
 * refresh() again, which brings the search icon back.
 */
#include "ui/widgets/user_search_bar.h"

#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_icon.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace mavunt::ui {

UserSearchBar::UserSearchBar(QLineEdit* controller, const QString& hintText, bool disabled,
                             QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("userSearchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8 + 8, 2, 16, 2);
    row->setSpacing(8);
    // The edit becomes a child of the bar and is deleted with it. If it is deleted sooner, the
    // QPointer turns null and refresh() treats the field as empty.
    controller->setParent(this);
    controller->setPlaceholderText(hintText);
    controller->setReadOnly(disabled);
    controller->setEnabled(!disabled);
    controller->setFrame(false);
    controller->setStyleSheet(QStringLiteral("background: transparent;"));
    controller->setMinimumHeight(40);
    setTextRole(controller, Typo::body1, Token::textSecondary);
    row->addWidget(controller, 1);
    // A new parent hides a widget; the field shows with the bar.
    controller->show();
    refresh();
}

void UserSearchBar::refresh() {
    // The clear icon may be the caller: it goes once its click has returned.
    if (m_icon) {
        // Deletion waits for the event loop, so the old icon is hidden now to free its place in
        // the row.
        m_icon->hide();
        m_icon->deleteLater();
    }
    m_showsClear = m_controller && !m_controller->text().isEmpty();
    if (m_showsClear) {
        m_icon = new TapIcon(
            QString::fromLatin1(kClearIcon), 20, Token::iconSecondary,
            [this] {
                if (m_controller)
                    m_controller->clear();
                refresh();
            },
            this);
    } else {
        auto* icon = new SvgIcon(QString::fromLatin1(kSearchIcon), QSize(24, 24), this);
        icon->setTint(Token::iconSecondary);
        m_icon = icon;
    }
    m_icon->setMinimumHeight(24);
    static_cast<QHBoxLayout*>(layout())->addWidget(m_icon, 0, Qt::AlignVCenter);
}

void UserSearchBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    QPainterPath path;
    // Moving in by half a pixel centres the 1-pixel border on whole pixels and keeps it inside the
    // widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, tokens.background);
    painter.setPen(QPen(tokens.border, 1));
    painter.drawPath(path);
}

} // namespace mavunt::ui
