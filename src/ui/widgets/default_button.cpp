/*
 * Draws two buttons on top of PaintedButton, which supplies the busy state and the spinner.
 * DefaultButton's setters store a value, then ask for a new layout where the size depends on it
 * and for a repaint where the look does. The current... getters turn state into colours, and
 * painting goes through them instead of reading the fields. The size hint and the painting measure
 * the text with the same font, so a button given its hinted size shows its whole text. SmallButton
 * follows the same pattern with fixed insets and colours.
 */
#include "ui/widgets/default_button.h"

#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QFontMetrics>
#include <QPainter>

namespace mavunt::ui {

namespace {
constexpr qreal kRadius = 8.0;
constexpr int kSmallPadH = 12;
constexpr int kSmallPadV = 6;
constexpr int kIconSide = 20;
constexpr int kIconGap = 8;
} // namespace

DefaultButton::DefaultButton(const QString& text, QColor fill, QWidget* parent)
    : PaintedButton(text, parent), m_fill(std::move(fill)), m_border(fixed::kInk) {
    // Never narrower than its text; stretched where a layout asks for it.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void DefaultButton::setBorderColor(QColor color) {
    m_border = std::move(color);
    update();
}

void DefaultButton::setInsets(int vertical, int horizontal) {
    m_vertical = vertical;
    m_horizontal = horizontal;
    updateGeometry();
}

void DefaultButton::setMinimumButtonWidth(int width) {
    m_minWidth = width;
    updateGeometry();
}

void DefaultButton::setTextStyle(std::optional<TypoStyle> style) {
    m_style = std::move(style);
    updateGeometry();
    update();
}

void DefaultButton::setTextColor(std::optional<QColor> color) {
    m_textColor = std::move(color);
    update();
}

void DefaultButton::setLeadingIcon(QString assetPath) {
    m_icon = std::move(assetPath);
    updateGeometry();
    update();
}

QColor DefaultButton::currentFill() const {
    return isInactive() ? fixed::kInactiveFill : m_fill;
}

QColor DefaultButton::currentBorder() const {
    return isInactive() ? QColor(Qt::transparent) : m_border;
}

// The first rule that applies wins: a text style's own colour, even when disabled, then the colour
// set by the caller, then the disabled grey, then contrast with the fill. Only isEnabled() is
// asked, not isInactive(), because a busy button paints a spinner and no text.
QColor DefaultButton::currentTextColor() const {
    if (m_style)
        return m_style->color;
    if (m_textColor)
        return *m_textColor;
    if (!isEnabled())
        return fixed::kInactiveText;
    // White text, except on a light fill (the dark theme's button fill is white). A fill that is
    // mostly transparent shows what lies under it; its caller sets the text colour for that.
    return m_fill.alphaF() >= 0.5 && fillCountsAsLight(m_fill) ? fixed::kBlack : fixed::kWhite;
}

QFont DefaultButton::textFont() const {
    if (m_style)
        return m_style->font();
    QFont font(appFontFamily());
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    return font;
}

QSize DefaultButton::sizeHint() const {
    const QFontMetrics metrics(textFont());
    // The 2 spare pixels keep the text inside the room paintEvent computes, so it is not elided at
    // the hinted width.
    const int textWidth = metrics.horizontalAdvance(text()) + 2;
    // With no vertical inset the 22-pixel spinner still fits; with the default insets of 16 the
    // button is at least 22 + 32 = 54 high.
    const int textHeight = std::max(metrics.height(), 22);
    const int iconWidth = m_icon.isEmpty() ? 0 : kIconSide + kIconGap;
    return {std::max(m_minWidth, textWidth + iconWidth + 2 * m_horizontal),
            textHeight + 2 * m_vertical};
}

// The constructor's Minimum policy makes layouts go by sizeHint(), so this smaller width counts
// only under a policy that may shrink. The text is then elided.
QSize DefaultButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {std::max(m_minWidth, 2 * m_horizontal), hint.height()};
}

void DefaultButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward puts the 1-pixel pen on pixel centres, so the border is sharp and not
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(isInactive() ? QPen(Qt::NoPen) : QPen(currentBorder(), 1));
    painter.setBrush(currentFill());
    painter.drawRoundedRect(box, kRadius, kRadius);
    if (isBusy()) {
        // The spinner replaces text and icon, centred in the whole widget and coloured to suit the
        // inactive fill.
        const QRectF spin(QPointF(width() / 2.0 - 11, height() / 2.0 - 11), QSizeF(22, 22));
        paintSpinnerAt(painter, spin, spinnerColor(currentFill()), 2.5);
        return;
    }
    painter.setFont(textFont());
    painter.setPen(currentTextColor());
    const QRect textBox = rect().adjusted(m_horizontal, 0, -m_horizontal, 0);
    const QFontMetrics metrics(textFont());
    const int iconWidth = m_icon.isEmpty() ? 0 : kIconSide + kIconGap;
    // Elided only when it really does not fit: eliding measures bearings the advance leaves out.
    const int room = std::max(0, textBox.width() - iconWidth);
    const QString shown = metrics.horizontalAdvance(text()) <= room
                              ? text()
                              : metrics.elidedText(text(), Qt::ElideRight, room);
    if (m_icon.isEmpty()) {
        painter.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, shown);
        return;
    }
    // Icon and text centred together.
    const int contentWidth = iconWidth + metrics.horizontalAdvance(shown);
    // For a width of 200, insets of 16 and a text 80 wide, the content is 28 + 80 = 108 of 168, so
    // the icon starts at 16 + 30 = 46 and the text at 74. Content wider than the box starts at the
    // left inset.
    const int left = textBox.left() + std::max(0, (textBox.width() - contentWidth) / 2);
    painter.drawPixmap(left, (height() - kIconSide) / 2,
                       renderSvgIcon(m_icon, QSize(kIconSide, kIconSide), currentTextColor(),
                                     devicePixelRatioF()));
    painter.drawText(QRect(left + iconWidth, 0, contentWidth - iconWidth, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

SmallButton::SmallButton(const QString& text, bool active, QWidget* parent)
    : PaintedButton(text, parent), m_active(active) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SmallButton::sizeHint() const {
    // Must stay the font paintEvent uses, since the fixed size leaves no slack for a wider one.
    const QFontMetrics metrics(typoOf(this).label2.font());
    return {metrics.horizontalAdvance(text()) + 2 * kSmallPadH, metrics.height() + 2 * kSmallPadV};
}

// The active flag is not read here; it only decides in acceptsTap() whether a tap counts.
void SmallButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fixed::kSheetDivider, 1));
    painter.setBrush(fixed::kSheetFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(typoOf(this).label2.font());
    painter.setPen(fixed::kBlack);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace mavunt::ui
