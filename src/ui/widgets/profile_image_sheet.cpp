/*
 * Builds the bottom sheet that asks for a picture source and turns the way it was closed into an
 * option. Each row finishes the overlay with its option stored as an int, and the awaiting
 * function converts that int back. A dismissal carries no value and gives the same answer as the
 * Cancel row.
 */
#include "ui/widgets/profile_image_sheet.h"

#include "l10n/lt.h"
#include "ui/theme/theme.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/tap_area.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kMaxSheetWidth = 480;

// One tappable row of the sheet, its text centred with 20 pixels above and below; with a top
// border when it follows the title.
class SheetRow : public TapArea {
public:
    SheetRow(const QString& text, bool topBorder, std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent), m_label(new QLabel(text, this)),
          m_topBorder(topBorder) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 20, 0, 20);
        m_label->setAlignment(Qt::AlignCenter);
        // Without this QLabel would guess the format and could render a text that looks like
        // markup.
        m_label->setTextFormat(Qt::PlainText);
        column->addWidget(m_label);
    }
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The row is filled with nothing here; a one-pixel line along its top edge is all it
        // paints, so the box behind shows through.
        if (!m_topBorder)
            return;
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), fixed::kSheetDivider);
    }

private:
    QLabel* m_label;
    bool m_topBorder;
};

// The number is the enum's position, so the rows are named "option0" for album and "option1" for
// camera. Reordering the enum changes these names.
QString optionKey(EProfileImageSettingOption option) {
    return QString::number(int(option));
}

} // namespace

ModalOverlay* buildProfileImageSettingSheet(QWidget* context, const l10n::Lt& lt) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("profileImageSettingSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    // The row actions hold a guarded pointer, so a tap that comes after the overlay is deleted
    // does nothing.
    QPointer<ModalOverlay> guard(overlay);
    // Makes one action per option: the outer call fixes the option, and the function it returns
    // runs on the tap.
    const auto closeWith = [guard](EProfileImageSettingOption option) {
        return [guard, option] {
            if (guard)
                guard->finish(QVariant::fromValue(int(option)));
        };
    };

    // Has no parent yet; setCard hands it to the overlay once its contents are complete.
    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* options = new RoundedBox(fixed::kSheetFill, 12, sheet);
    auto* optionColumn = new QVBoxLayout(options);
    optionColumn->setContentsMargins(0, 12, 0, 0);
    optionColumn->setSpacing(0);
    auto* title = new QLabel(lt.profile_editProfile(), options);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::label2, Token::textPrimary);
    setFixedTextColor(title, fixed::kSheetTitle);
    optionColumn->addWidget(title);
    optionColumn->addSpacing(12);
    const struct {
        QString name;
        QColor color;
        EProfileImageSettingOption value;
    } entries[] = {
        {lt.common_selectFromAlbum(), fixed::kSystemBlue, EProfileImageSettingOption::album},
        {lt.common_camera(), fixed::kSystemBlue, EProfileImageSettingOption::camera},
    };
    // Both rows take a top border: the first divides the title from album, the second album from
    // camera.
    for (const auto& entry : entries) {
        auto* row = new SheetRow(entry.name, true, closeWith(entry.value), options);
        row->setObjectName(QStringLiteral("option") + optionKey(entry.value));
        setTextRole(row->label(), Typo::title2, Token::textPrimary);
        setTextWeight(row->label(), 400);
        setFixedTextColor(row->label(), entry.color);
        optionColumn->addWidget(row);
    }
    column->addWidget(options);
    column->addSpacing(12);

    // Cancel sits in a box of its own, 12 pixels below the options, and closes with the value none
    // rather than without a value.
    auto* cancelBox = new RoundedBox(fixed::kSheetFill, 12, sheet);
    auto* cancelColumn = new QVBoxLayout(cancelBox);
    cancelColumn->setContentsMargins(0, 0, 0, 0);
    auto* cancel = new SheetRow(lt.common_cancel(), false,
                                closeWith(EProfileImageSettingOption::none), cancelBox);
    cancel->setObjectName(QStringLiteral("cancel"));
    setTextRole(cancel->label(), Typo::title2, Token::textPrimary);
    setFixedTextColor(cancel->label(), fixed::kSystemBlue);
    cancelColumn->addWidget(cancel);
    column->addWidget(cancelBox);

    // At most 480 pixels wide, with an inset of 12 at the sides and a gap of 20 below.
    overlay->setCard(sheet, kMaxSheetWidth, 12, 20);
    return overlay;
}

// The texts are read from lt while the sheet is built, before the wait, so lt is not touched after
// the coroutine resumes.
QCoro::Task<EProfileImageSettingOption> openProfileImageSettingSheet(const l10n::Lt& lt) {
    if (!ModalOverlay::hasWindow())
        co_return EProfileImageSettingOption::none;
    QPointer<ModalOverlay> overlay = buildProfileImageSettingSheet(nullptr, lt);
    const QVariant value = co_await ModalOverlay::showAndWait(overlay);
    // This test must come before the conversion: an invalid QVariant converts to 0, which is
    // album, so a dismissed sheet would count as a choice.
    if (!value.isValid())
        co_return EProfileImageSettingOption::none;
    co_return EProfileImageSettingOption(value.toInt());
}

} // namespace mavunt::ui
