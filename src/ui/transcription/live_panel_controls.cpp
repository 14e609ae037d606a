/*
 * Builds the small widgets of the live transcription panel: cards, a two-page carousel, transport
 * buttons and pill-shaped tap areas. Data comes in through setters such as setState(), setValues()
 * and setTexts(), which store or forward the values and have the widget repaint. User actions
 * leave through the std::function callbacks handed over at construction, and the widgets do not
 * change their own recording or connection state on a tap. The owner therefore has to push the new
 * state back in before it shows. Most of the drawing is done by hand in paintEvent(), with
 * sizeHint() and the painted offsets built from the same numbers.
 */
#include "ui/transcription/live_panel_controls.h"

#include "state/live_transcription/live_panel_rules.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::ui {

namespace {

constexpr QColor kConnecting{0xFF, 0x98, 0x00};
constexpr QColor kConnected{0x2E, 0xB8, 0x5C};
constexpr QColor kDisconnected{0xE1, 0x3F, 0x42};

// Draws the common card background. It opens its own QPainter on the widget, so it may be called
// only from that widget's paintEvent().
void paintCard(QWidget* widget) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf();
    // The bottom inset is 2 larger than the others to leave room for the shadow, which is the same
    // box moved down by 2. In a card 120 high the box ends at 116.5 and the shadow at 118.5, so
    // neither is cut off.
    const QRectF box = QRectF(widget->rect()).adjusted(1.5, 1.5, -1.5, -3.5);
    // A soft shadow under a bordered card.
    QPainterPath shadow;
    shadow.addRoundedRect(box.translated(0, 2), 14, 14);
    painter.fillPath(shadow, QColor(0, 0, 0, 24));
    QPainterPath path;
    path.addRoundedRect(box, 14, 14);
    painter.fillPath(path, tokens.surface);
    painter.setPen(QPen(tokens.border, 1));
    painter.drawPath(path);
}

QLabel* label(const QString& text, Typo typo, Token tone, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    // QLabel guesses the format by default; plain text makes a label that happens to contain
    // markup show it literally.
    out->setTextFormat(Qt::PlainText);
    setTextRole(out, typo, tone);
    return out;
}

SvgIcon* icon(const QString& path, int side, Token tint, QWidget* parent) {
    auto* out = new SvgIcon(path, QSize(side, side), parent);
    out->setTint(tint);
    return out;
}

} // namespace

ElidedText::ElidedText(int maxLines, QWidget* parent)
    : QWidget(parent), m_maxLines(maxLines), m_color(tokensOf().textPrimary) {
    // The height-for-width flag goes with hasHeightForWidth(): the height this widget needs
    // depends on how the text wraps at the width it gets.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// New text can wrap to another number of lines, so the layout has to ask for the height again.
// setColor() changes no size and only repaints.
void ElidedText::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void ElidedText::setColor(QColor color) {
    m_color = std::move(color);
    update();
}

// Wraps the text at the given width and counts lines, stopping at m_maxLines. With a limit of 3,
// text that would wrap to 5 lines gets the height of 3, and empty text still gets the height of
// one line, so the widget does not collapse.
int ElidedText::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    layout.beginLayout();
    int lines = 0;
    while (lines < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A layout may ask with a width of 0 while it settles; the lower bound keeps the line
        // width positive.
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines) * metrics.lineSpacing();
}

// 200 is just a starting width; the height is the one that belongs to it, so the two stay
// consistent.
QSize ElidedText::sizeHint() const {
    return {200, heightForWidth(200)};
}

// Peels off one line per pass: it lays out what is left, takes the length of the first line, draws
// that piece and carries the remainder into the next pass. Drawing line by line is what allows the
// last permitted line to be treated differently.
void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    const QFontMetrics metrics(font());
    QString rest = m_text;
    int y = 0;
    for (int n = 0; n < m_maxLines && !rest.isEmpty(); ++n) {
        QTextLayout layout(rest, font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width());
        layout.endLayout();
        const int length = line.textLength();
        QString shown = rest.left(length);
        rest = rest.mid(length);
        // On the last permitted line everything left over is joined on again, so that elidedText()
        // has too much text for the width and ends it in an ellipsis. If nothing is left over, the
        // line is drawn as it is.
        if (n == m_maxLines - 1 && !rest.isEmpty())
            shown = metrics.elidedText(shown.trimmed() + QStringLiteral(" ") + rest, Qt::ElideRight,
                                       width());
        const int newline = shown.indexOf(QLatin1Char('\n'));
        // A newline ends the line early, and what followed it goes back to the front of the
        // remainder. If the piece is "ab\ncd" and " ef" is left, this pass draws "ab" and the next
        // one starts from "cd ef".
        if (newline >= 0) {
            rest = shown.mid(newline + 1) + rest;
            shown = shown.left(newline);
        }
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += metrics.lineSpacing();
    }
}

// Draws the connection state as a 16 by 16 glyph. The state is a plain public field, so whoever
// sets it must also call update(), as ConnectionAccessory::setState() does.
class ConnectionAccessory::StateIcon : public QWidget {
public:
    explicit StateIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    recording::STTConnectionState state = recording::STTConnectionState::disconnected;

protected:
    void paintEvent(QPaintEvent*) override {
        using S = recording::STTConnectionState;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Whatever is neither connecting nor connected falls through to red, which includes the
        // error state.
        const QColor colour = state == S::connecting  ? kConnecting
                              : state == S::connected ? kConnected
                                                      : kDisconnected;
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        if (state == S::connecting) {
            // Two arrows chasing each other round.
            painter.drawArc(QRectF(2, 2, 12, 12), 30 * 16, 130 * 16);
            // Qt takes arc angles in sixteenths of a degree. The two arcs cover 30 to 160 and 210
            // to 340 degrees, which leaves a gap of 50 degrees between them on either side.
            painter.drawArc(QRectF(2, 2, 12, 12), 210 * 16, 130 * 16);
            return;
        }
        // Three arcs over a dot, struck through when the stream is down.
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(8, 12.5), 1.2, 1.2);
        painter.setBrush(Qt::NoBrush);
        for (int i = 1; i <= 3; ++i) {
            // Radii of 3, 6 and 9 around the dot's centre. Each arc runs from 50 to 130 degrees,
            // so it is centred on straight up, and the largest one tops out at 3.5, inside the
            // glyph.
            const double r = 3.0 * i;
            painter.drawArc(QRectF(8 - r, 12.5 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
        }
        // Connecting has already returned above, so this strikes through both disconnected and
        // error.
        if (state != S::connected)
            painter.drawLine(QPointF(3, 2), QPointF(13, 14));
    }
};

// Starts out as disconnected with the time at 00:00 until setState() and setSeconds() are called.
// The children are parented to this widget, which deletes them.
ConnectionAccessory::ConnectionAccessory(std::function<void()> onReconnect, QWidget* parent)
    : QWidget(parent), m_icon(new StateIcon(this)),
      m_reconnect(new TapArea(std::move(onReconnect), this)),
      m_time(label(QStringLiteral("00:00"), Typo::caption2, Token::textTertiary, this)) {
    setObjectName(QStringLiteral("connectionAccessory"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_icon);
    m_reconnect->setObjectName(QStringLiteral("accessoryReconnect"));
    m_reconnect->setFixedSize(16, 16);
    auto* refresh = icon(QStringLiteral("assets/icons/icon-refresh-20.svg"), 16,
                         Token::iconSecondary, m_reconnect);
    // The icon lies on top of the tap area; without this it could take the click meant for
    // m_reconnect.
    refresh->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_reconnect);
    m_time->setObjectName(QStringLiteral("recordingTime"));
    row->addWidget(m_time);
}

// The state is held twice: m_state answers state(), the icon's copy is what gets painted. Both
// have to be set here or they drift apart.
void ConnectionAccessory::setState(recording::STTConnectionState state) {
    m_state = state;
    m_icon->state = state;
    m_icon->update();
}

void ConnectionAccessory::setSeconds(int seconds) {
    m_time->setText(state::live::formatRecordingTime(seconds));
}

QString ConnectionAccessory::timeText() const {
    return m_time->text();
}

// Stacks three rows: input languages with the accessory, the translation switch and the target
// language. The callbacks are moved out of the by-value `actions` one by one, so none of them can
// be read from it again after its row is built. Both language labels show "--" until the first
// setValues().
LanguageCard::LanguageCard(Actions actions, QWidget* accessory, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("languageCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    m_inputTap = new TapArea(std::move(actions.onInputLanguagesTap), this);
    m_inputTap->setObjectName(QStringLiteral("inputLanguagesTap"));
    auto* inputRow = new QHBoxLayout(m_inputTap);
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->setSpacing(6);
    inputRow->addWidget(
        icon(QStringLiteral("assets/icons/icon-translate-16.svg"), 16, Token::iconBrand, this));
    m_input = label(QStringLiteral("--"), Typo::label1, Token::textPrimary, m_inputTap);
    inputRow->addWidget(m_input);
    inputRow->addWidget(icon(QStringLiteral("assets/icons/icon-arrow-down-20.svg"), 16,
                             Token::iconSecondary, m_inputTap));
    first->addWidget(m_inputTap);
    first->addStretch(1);
    // The accessory is optional. Once this row joins the column, Qt makes the card its parent, and
    // with that its owner.
    if (accessory)
        first->addWidget(accessory);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->addWidget(
        label(QStringLiteral("Show translation"), Typo::body2, Token::textSecondary, this));
    second->addStretch(1);
    m_switch = new ToggleSwitch(false, this);
    m_switch->setObjectName(QStringLiteral("translationSwitch"));
    connect(m_switch, &ToggleSwitch::toggledByUser, this,
            [toggled = std::move(actions.onTranslationToggled)](bool value) {
                // Calling an empty std::function throws, so a card built without this callback
                // must skip the call.
                if (toggled)
                    toggled(value);
            });
    second->addWidget(m_switch);
    column->addLayout(second);

    auto* third = new QHBoxLayout;
    third->addWidget(
        label(QStringLiteral("Translate to"), Typo::body2, Token::textSecondary, this));
    third->addStretch(1);
    m_targetTap = new TapArea(std::move(actions.onTargetLanguageTap), this);
    m_targetTap->setObjectName(QStringLiteral("targetLanguageTap"));
    auto* targetRow = new QHBoxLayout(m_targetTap);
    targetRow->setContentsMargins(0, 0, 0, 0);
    targetRow->setSpacing(6);
    targetRow->addWidget(icon(QStringLiteral("assets/icons/icon-translate-16.svg"), 16,
                              Token::iconSecondary, m_targetTap));
    m_target = label(QStringLiteral("--"), Typo::label1, Token::textPrimary, m_targetTap);
    targetRow->addWidget(m_target);
    targetRow->addWidget(icon(QStringLiteral("assets/icons/icon-arrow-down-20.svg"), 16,
                              Token::iconSecondary, m_targetTap));
    third->addWidget(m_targetTap);
    column->addLayout(third);
}

// Replaces all three values together, so a caller that changes one has to pass the other two as
// they stand.
void LanguageCard::setValues(const QString& inputLabel, bool translationEnabled,
                             const QString& targetLabel) {
    m_input->setText(inputLabel);
    m_switch->setValue(translationEnabled);
    m_target->setText(targetLabel);
}

void LanguageCard::paintEvent(QPaintEvent*) {
    paintCard(this);
}

// Lays out a header with the details link at its right end and a preview of at most three lines
// below it.
SummaryFloatingCard::SummaryFloatingCard(std::function<void()> onViewDetails, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("summaryCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* title = label(QStringLiteral("Summary"), Typo::label1, Token::textPrimary, this);
    header->addWidget(title);
    header->addStretch(1);
    m_viewDetails = new TapArea(std::move(onViewDetails), this);
    m_viewDetails->setObjectName(QStringLiteral("viewDetails"));
    auto* detailsRow = new QHBoxLayout(m_viewDetails);
    detailsRow->setContentsMargins(0, 0, 0, 0);
    detailsRow->setSpacing(2);
    detailsRow->addWidget(
        label(QStringLiteral("View Details"), Typo::caption1, Token::textBrand, m_viewDetails));
    detailsRow->addWidget(icon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"), 14,
                               Token::iconBrand, m_viewDetails));
    header->addWidget(m_viewDetails);
    column->addLayout(header);
    m_preview = new ElidedText(3, this);
    m_preview->setObjectName(QStringLiteral("summaryPreview"));
    column->addWidget(m_preview);
    column->addStretch(1);
    // Puts the card into its empty look. It must come last, because setTexts() uses both m_preview
    // and m_viewDetails.
    setTexts({});
}

// An empty list is a state of its own: the preview text is dimmed and the details link is hidden,
// as there is nothing to open.
void SummaryFloatingCard::setTexts(const QStringList& texts) {
    m_preview->setText(state::live::summaryPreview(texts));
    m_preview->setColor(texts.isEmpty() ? tokensOf().textTertiary : tokensOf().textPrimary);
    m_viewDetails->setVisible(!texts.isEmpty());
}

bool SummaryFloatingCard::showsViewDetails() const {
    // isHidden() reflects the link's own setting. isVisible() would also be false whenever the
    // card itself is off screen, for instance on the carousel's other page.
    return !m_viewDetails->isHidden();
}

void SummaryFloatingCard::paintEvent(QPaintEvent*) {
    paintCard(this);
}

// Takes over both pages as children, so neither may be null and the carousel deletes them.
// Reparenting hides a widget in Qt; the closing setPage(0) shows the first page again.
CardCarousel::CardCarousel(QWidget* first, QWidget* second, QWidget* parent)
    : QWidget(parent), m_pages{first, second} {
    setObjectName(QStringLiteral("cardCarousel"));
    setFixedHeight(kHeight);
    for (QWidget* page : m_pages)
        page->setParent(this);
    setPage(0);
}

void CardCarousel::setPage(int page) {
    // Clamping lets a swipe pass m_page + 1 or m_page - 1 without checking the ends: a swipe
    // beyond the last page gives 2 and stays on 1.
    m_page = std::clamp(page, 0, 1);
    place();
    update();
}

// Gives both pages the same rectangle and shows the current one. No layout manages them, so this
// has to run on each resize as well as on a page change. The lowest 20 pixels are kept for the
// dots: at the fixed height of 140 a page is 120 high.
void CardCarousel::place() {
    const QRect area(0, 0, width(), height() - 20);
    for (int i = 0; i < 2; ++i) {
        m_pages[i]->setGeometry(area);
        m_pages[i]->setVisible(i == m_page);
    }
}

void CardCarousel::resizeEvent(QResizeEvent*) {
    place();
}

void CardCarousel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // 8 below the dot plus 4 for half of the larger one. At a height of 140 the centre is at 128
    // and the current dot spans 124 to 132.
    const double y = height() - 8 - 4;
    const double centre = width() / 2.0;
    for (int i = 0; i < 2; ++i) {
        const bool current = i == m_page;
        QColor colour = current ? tokensOf().primary : tokensOf().textDisabled;
        if (!current)
            colour.setAlphaF(0.5F);
        const double side = current ? 8 : 6;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(centre + (i == 0 ? -8 : 8), y), side / 2, side / 2);
    }
}

// Remembers where a possible swipe starts. A press that a page does not handle propagates up to
// here, with its position already mapped to the carousel.
void CardCarousel::mousePressEvent(QMouseEvent* event) {
    m_pressX = int(event->position().x());
}

void CardCarousel::mouseReleaseEvent(QMouseEvent* event) {
    const int x = int(event->position().x());
    // The dot strip is checked first and wins over a swipe. Its whole left or right half counts,
    // so the small dots need not be hit exactly.
    if (event->position().y() >= height() - 20) {
        setPage(x < width() / 2 ? 0 : 1);
    } else if (m_pressX >= 0 && std::abs(x - m_pressX) > 40) {
        // Dragging left goes forward. A press at 200 released at 150 has moved 50 and changes the
        // page; released at 160 it has moved exactly 40, which is not enough.
        setPage(x < m_pressX ? m_page + 1 : m_page - 1);
    }
    // -1 means that no press is pending, which the swipe test relies on.
    m_pressX = -1;
}

ReconnectChip::ReconnectChip(std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent) {
    setObjectName(QStringLiteral("reconnectChip"));
}

QSize ReconnectChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Text, icon, gap and 14 of padding at each end. paintEvent() uses the same 14, 16 and 6, so
    // these change together.
    return {metrics.horizontalAdvance(QStringLiteral("Reconnect")) + 16 + 6 + 28, 32};
}

void ReconnectChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, kDisconnected);
    // Rendering at the device pixel ratio keeps the icon sharp on scaled displays.
    const QPixmap refresh = renderSvgIcon(QStringLiteral("assets/icons/icon-refresh-20.svg"),
                                          QSize(16, 16), QColor(Qt::white), devicePixelRatioF());
    painter.drawPixmap(QPointF(14, (height() - 16) / 2.0), refresh);
    painter.setPen(Qt::white);
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    painter.setFont(bold);
    // The text starts after padding, icon and gap, 14 + 16 + 6 = 36, and its box runs to the right
    // edge.
    painter.drawText(QRectF(14 + 16 + 6, 0, width() - 36, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Reconnect"));
}

FloatingTransport::FloatingTransport(std::function<void()> onPauseResume,
                                     std::function<void()> onStop, QWidget* parent)
    : QWidget(parent), m_onPauseResume(std::move(onPauseResume)), m_onStop(std::move(onStop)) {
    setObjectName(QStringLiteral("floatingTransport"));
    // Both buttons and the gap, 2 * 56 + 16 = 128 wide and 56 high. Hit testing and painting count
    // on this fixed size.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// The two flags are independent: isRecording picks the pause or play glyph, isActive decides
// whether taps count and whether the buttons are faded.
void FloatingTransport::setValues(bool isRecording, bool isActive) {
    m_recording = isRecording;
    m_active = isActive;
    update();
}

// Mouse clicks and direct calls both pass through here, so the inactive check holds for either.
// The glyph does not flip by itself; it waits for the owner to call setValues().
void FloatingTransport::tapPauseResume() {
    if (m_active && m_onPauseResume)
        m_onPauseResume();
}

void FloatingTransport::tapStop() {
    if (m_active && m_onStop)
        m_onStop();
}

void FloatingTransport::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn so that circles and glyphs fade together.
    painter.setOpacity(m_active ? 1.0 : 0.5);
    const QRectF left(0, 0, kButton, kButton);
    const QRectF right(kButton + kGap, 0, kButton, kButton);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokensOf().primary);
    painter.drawEllipse(left);
    painter.setBrush(kDisconnected);
    painter.drawEllipse(right);
    const QString leftIcon = m_recording ? QStringLiteral("assets/icons/icon-pause-24.svg")
                                         : QStringLiteral("assets/icons/icon-play-24.svg");
    const QPixmap glyph =
        renderSvgIcon(leftIcon, QSize(28, 28), QColor(Qt::white), devicePixelRatioF());
    painter.drawPixmap(QPointF(left.center().x() - 14, left.center().y() - 14), glyph);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(right.center().x() - 9, right.center().y() - 9, 18, 18), 3, 3);
}

void FloatingTransport::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // With 56 wide buttons and a gap of 16, x below 56 is pause or resume, 72 and up is stop, and
    // the gap between them does nothing.
    if (event->position().x() < kButton)
        tapPauseResume();
    else if (event->position().x() >= kButton + kGap)
        tapStop();
}

AutoScrollPill::AutoScrollPill(std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent) {
    setObjectName(QStringLiteral("autoScrollPill"));
}

QSize AutoScrollPill::sizeHint() const {
    const QFontMetrics metrics(font());
    // As in ReconnectChip, but with 12 of padding at each end; paintEvent() starts the text at 12
    // + 16 + 6 = 34.
    return {metrics.horizontalAdvance(QStringLiteral("Auto-scroll paused")) + 16 + 6 + 24, 32};
}

void AutoScrollPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor purple = tokensOf().primary;
    purple.setAlphaF(0.9F);
    QPainterPath path;
    const QRectF box(rect());
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, purple);
    const QPixmap arrow = renderSvgIcon(QStringLiteral("assets/icons/icon-arrow-down-20.svg"),
                                        QSize(16, 16), QColor(Qt::white), devicePixelRatioF());
    painter.drawPixmap(QPointF(12, (height() - 16) / 2.0), arrow);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(12 + 16 + 6, 0, width() - 34, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Auto-scroll paused"));
}

} // namespace mavunt::ui
