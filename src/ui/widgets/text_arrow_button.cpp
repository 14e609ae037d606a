/*
 * Builds two kinds of settings row, each a wrapping label with controls to its right. The arrow
 * row handles the mouse itself and runs its callback on a left release inside its bounds. The
 * switch row leaves clicks to its switch and passes on the value the user asked for; what the
 * switch shows stays the same until setValue() is called.
 */
#include "ui/widgets/text_arrow_button.h"

#include "ui/widgets/svg_icon.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace mavunt::ui {

TextArrowButton::TextArrowButton(const QString& text, std::function<void()> onTap, bool compact,
                                 bool arrow, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_label(new QLabel(text, this)) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    const int inset = compact ? 8 : 16;
    row->setContentsMargins(0, inset, 0, inset);
    row->setSpacing(0);
    m_label->setWordWrap(true);
    setTextRole(m_label, Typo::body1, compact ? Token::textDisabled : Token::textTertiary);
    setTextWeight(m_label, 600);
    // Stretch 1 gives the label the spare width, which pushes the trailing control and the arrow
    // to the right edge.
    row->addWidget(m_label, 1);
    if (trailing) {
        // The layout makes the control a child of this row, so it is deleted with the row.
        row->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
        row->addSpacing(8);
    }
    if (arrow) {
        auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"),
                                 QSize(20, 20), this);
        icon->setTint(Token::textTertiary);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
}

void TextArrowButton::setTextStyle(Typo typo, Token tone, int weight) {
    setTextRole(m_label, typo, tone);
    // With the default weight of 0 only the role is applied.
    if (weight > 0)
        setTextWeight(m_label, weight);
}

void TextArrowButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap)
        m_onTap();
    // The base handler ignores the event, so the release goes on to the parent widget. The row is
    // still in use here, so a callback that removes it has to use deleteLater().
    QWidget::mouseReleaseEvent(event);
}

TextSwtichButton::TextSwtichButton(const QString& text, bool value,
                                   std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), m_switch(new ToggleSwitch(value, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    setTextRole(label, Typo::body1, Token::textTertiary);
    setTextWeight(label, 600);
    row->addWidget(label, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &ToggleSwitch::toggledByUser, this,
            [onChanged = std::move(onChanged)](bool wanted) {
                if (onChanged)
                    onChanged(wanted);
            });
}

void TextSwtichButton::setValue(bool value) {
    m_switch->setValue(value);
}

} // namespace mavunt::ui
