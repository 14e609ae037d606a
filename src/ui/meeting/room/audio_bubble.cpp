/*
 * Shows one audio message either as a live pill, while that message is being recorded, or as a
 * player card with a share button and, for the user's own messages, speaker chips. rebuild throws
 * the whole body away when the form or side changes; refreshPill and refreshCard update it in
 * place otherwise. The pointers of the form that is not shown are null, and the methods test them
 * to tell which one stands. Playing and sharing run as coroutines that carry a copy of the message
 * and a weak pointer to the bubble, since it may be gone after each wait.
 */
#include "ui/meeting/room/audio_bubble.h"

#include "core/clock.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "state/audio_copies.h"
#include "ui/meeting/room/message_bubble.h"
#include "ui/meeting/room/message_formats.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/theme/theme.h"
#include "ui/widgets/painted_button.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace mavunt::ui {

namespace {

// The progress line is shown for the first three minutes of a message. audioProgressLine and the
// timer in refreshCard both count with this value and have to agree, or the line would outlast its
// timer.
constexpr qint64 kProgressWindowSeconds = 180;
constexpr QColor kRecordingRed(0xE8, 0x1B, 0x34);
constexpr QColor kOthersPlayGlyph(0x4E, 0x4B, 0x51);
constexpr int kPlayDiameter = 36;

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Weight 0 keeps the weight of the text role.
QFont fontOf(Typo typo, int weight = 0) {
    QFont font = typoStyle(typoOf(), typo).font();
    if (weight > 0)
        font.setWeight(qtWeight(weight));
    return font;
}

// A person's head and shoulders, with a plus beside it for "add".
void drawPerson(QPainter& p, const QRectF& box, const QColor& ink, bool plus) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // All measures are shares of the box height, so the figure scales as one. In a 14 pixel box
    // the head has radius 2.8 and its centre 4.2 below the top. With the plus the figure moves
    // from the middle to 5.6 from the left, which leaves room for the plus at about 12.3.
    const qreal s = box.height();
    const qreal cx = plus ? box.left() + s * 0.4 : box.center().x();
    p.drawEllipse(QPointF(cx, box.top() + s * 0.3), s * 0.2, s * 0.2);
    QPainterPath body;
    body.addRoundedRect(QRectF(cx - s * 0.35, box.top() + s * 0.58, s * 0.7, s * 0.38), s * 0.18,
                        s * 0.18);
    p.drawPath(body);
    if (plus) {
        // The stroke does not get thinner than 1.2 pixels, so the plus stays visible in very small
        // boxes.
        QPen pen(ink, std::max<qreal>(1.2, s * 0.1), Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QPointF c(box.left() + s * 0.88, box.top() + s * 0.38);
        p.drawLine(c - QPointF(s * 0.14, 0), c + QPointF(s * 0.14, 0));
        p.drawLine(c - QPointF(0, s * 0.14), c + QPointF(0, s * 0.14));
    }
    p.restore();
}

} // namespace

QString audioProgressLine(const models::JMeetingMessage& message, qint64 nowMicros,
                          const l10n::Lt& lt) {
    // Whole seconds, cut down: at 179.9 s the age is 179 and the line still shows, at 180 s it is
    // gone. A message dated ahead of this clock has a negative age and counts as new.
    const qint64 age = (nowMicros - message.createdAt().micros()) / 1000000;
    if (age >= kProgressWindowSeconds)
        return {};
    // The two steps follow each other: no transcript yet means transcribing, a transcript without
    // its processed form means post-processing, and with both there is nothing left to report.
    if (message.transcriptStoragePath().isEmpty())
        return lt.audioBubble_transcribing();
    if (message.processedTranscriptStoragePath().isEmpty())
        return lt.audioBubble_postProcessing();
    return {};
}

QStringList speakerChipLabels(const models::JMeetingMessage& message) {
    QStringList labels;
    // A transcript without tags gives the single "Set speakers" chip. With neither transcript nor
    // tags the list stays empty and no chip is shown.
    if (!message.transcriptStoragePath().isEmpty() && message.speakerTags().isEmpty())
        return {QStringLiteral("Set speakers")};
    for (const models::JSpeakerTag& tag : message.speakerTags()) {
        // Ids count from zero, so an unnamed speaker 0 reads "Speaker 1". There is one label per
        // tag in the tags' order, which refreshCard relies on when it looks up the tag of a chip.
        labels.append(tag.name().isEmpty() ? QStringLiteral("Speaker %1").arg(tag.speakerId() + 1)
                                           : tag.name());
    }
    return labels;
}

// ---- pieces

// The live chip of a recording: a red dot and the time, or a pause mark and "Paused • time".
class RecordingPill : public QWidget {
public:
    explicit RecordingPill(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("recordingPill"));
    }
    void set(bool paused, int seconds) {
        const QString text = paused ? QStringLiteral("Paused • ") + formatDuration(seconds)
                                    : formatDuration(seconds);
        // The clock may report a change that leaves the shown text as it was; then neither layout
        // nor painting is needed.
        if (paused == m_paused && text == m_text)
            return;
        m_paused = paused;
        m_text = text;
        // The text and the marker both change the width, so the layout has to ask for the size
        // again and not only repaint.
        updateGeometry();
        update();
    }
    const QString& text() const { return m_text; }
    bool isPaused() const { return m_paused; }
    QSize sizeHint() const override {
        const QFontMetrics fm(fontOf(Typo::label2, 600));
        // These widths repeat the steps of paintEvent: margin 12, marker 14 or 8, gap 6, text,
        // margin 12. A 40 pixel text needs 84 when paused and 78 when running. Change one and the
        // other must follow, or the text is cut.
        const int marker = m_paused ? 14 : 8;
        return {12 + marker + 6 + fm.horizontalAdvance(m_text) + 12, 28};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels and inside
        // the widget. The card and the chips do the same.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor ink = m_paused ? t.textSecondary : kRecordingRed;
        p.setPen(QPen(m_paused ? t.border : withAlpha(kRecordingRed, 0.3), 1));
        p.setBrush(m_paused ? t.surfaceMuted : withAlpha(kRecordingRed, 0.1));
        p.drawRoundedRect(box, 12, 12);
        qreal x = 12;
        const qreal cy = height() / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        if (m_paused) {
            // The bars run from 2 to 5.5 and from 8.5 to 12, which leaves 2 pixels free on either
            // side of the 14 pixel marker.
            p.drawRoundedRect(QRectF(x + 2, cy - 5, 3.5, 10), 1, 1);
            p.drawRoundedRect(QRectF(x + 8.5, cy - 5, 3.5, 10), 1, 1);
            x += 14;
        } else {
            p.drawEllipse(QPointF(x + 4, cy), 4, 4);
            x += 8;
        }
        x += 6;
        p.setFont(fontOf(Typo::label2, 600));
        p.setPen(ink);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    bool m_paused = false;
    QString m_text;
};

// The round play mark of the card.
class PlayCircle : public QWidget {
public:
    PlayCircle(bool own, QWidget* parent) : QWidget(parent), m_own(own) {
        setFixedSize(kPlayDiameter, kPlayDiameter);
        // Taps fall through to the card beneath, which is the one tap area for everything drawn on
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(tokensOf(this), Token::primary));
        p.drawEllipse(rect());
        p.setBrush(m_own ? QColor(Qt::white) : kOthersPlayGlyph);
        const QPointF c = QRectF(rect()).center();
        QPainterPath path;
        // The tip reaches 7 to the right and the back only 4 to the left. That puts the triangle's
        // centre of mass about in the middle of the circle, so it does not look shifted.
        path.moveTo(c.x() - 4, c.y() - 6.5);
        path.lineTo(c.x() + 7, c.y());
        path.lineTo(c.x() - 4, c.y() + 6.5);
        path.closeSubpath();
        p.drawPath(path);
    }

private:
    bool m_own;
};

// The player card: play mark and duration, title, size and progress line in an outlined bubble.
class AudioCard : public TapArea {
public:
    // The texts are kept by reference, because setMessage needs them again on each refresh; they
    // must outlive the card.
    AudioCard(bool own, const l10n::Lt& lt, std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent), m_own(own), m_lt(lt) {
        setObjectName(QStringLiteral("audioCard"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 14, 10);
        row->setSpacing(8);
        m_left = new QWidget(this);
        m_left->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* left = new QVBoxLayout(m_left);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(4);
        left->addWidget(new PlayCircle(own, m_left), 0, Qt::AlignHCenter);
        duration = new QLabel(m_left);
        duration->setObjectName(QStringLiteral("audioDuration"));
        duration->setAlignment(Qt::AlignHCenter);
        setTextRole(duration, Typo::caption2, Token::textSecondary);
        left->addWidget(duration);
        row->addWidget(m_left, 0, Qt::AlignVCenter);

        auto* right = new QVBoxLayout();
        right->setSpacing(0);
        title = new QLabel(this);
        title->setObjectName(QStringLiteral("audioTitle"));
        setTextRole(title, Typo::label1, Token::textPrimary);
        setTextWeight(title, 700);
        right->addWidget(title);
        size = new QLabel(this);
        size->setObjectName(QStringLiteral("audioSize"));
        setTextRole(size, Typo::caption2, Token::textDisabled);
        right->addWidget(size);
        right->addSpacing(4);
        m_gap = right->itemAt(right->count() - 1);
        progress = new QLabel(this);
        progress->setObjectName(QStringLiteral("audioProgress"));
        setTextRole(progress, Typo::caption2, Token::textDisabled);
        setTextItalic(progress, true);
        right->addWidget(progress);
        right->addStretch(1);
        // Like the left column, the labels let the mouse through, so that a press on text still
        // reaches the card.
        for (QLabel* label : {title, size, progress})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addLayout(right, 1);
    }

    void setMessage(const models::JMeetingMessage& m, qint64 nowMicros) {
        const l10n::Lt& lt = m_lt;
        // From 6000 seconds, which is 100 minutes, the duration gets the wider column: 5999 keeps
        // 52 pixels and 6000 takes 64. A minimum width keeps the titles of shorter recordings
        // lined up.
        m_left->setMinimumWidth(m.durationSeconds() >= 6000 ? 64 : 52);
        duration->setText(formatDuration(m.durationSeconds()));
        // Either sign of a transcript is enough to change the title from the live to the full
        // script.
        const bool transcript =
            !m.transcriptDownloadUrl().isEmpty() || !m.transcriptStoragePath().isEmpty();
        title->setText(transcript ? lt.audioPlayerScreen_viewFullScript()
                                  : lt.audioPlayerScreen_viewLiveTranscript());
        // A size of zero or less means there is nothing to show, and the line is hidden so that it
        // takes no height.
        size->setText(m.fileSize() > 0 ? formatFileSize(m.fileSize()) : QString());
        size->setVisible(m.fileSize() > 0);
        // Worked out from the time passed in, so calling this again with the same message and a
        // later time is enough to remove the line.
        const QString line = audioProgressLine(m, nowMicros, lt);
        progress->setText(line);
        progress->setVisible(!line.isEmpty());
    }
    int leftColumnWidth() const { return m_left->minimumWidth(); }

    QLabel* duration;
    QLabel* title;
    QLabel* size;
    QLabel* progress;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokenColor(tokensOf(this), Token::primary), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(bubblePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_own));
    }
    // Accepting the press makes the card receive the release that follows and keeps the press from
    // going on to the widgets around it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    bool m_own;
    const l10n::Lt& m_lt;
    QWidget* m_left;
    QLayoutItem* m_gap = nullptr;
};

// The round share button; a spinner, deaf to taps, while a share runs.
class ShareButton : public PaintedButton {
public:
    explicit ShareButton(QWidget* parent) : PaintedButton(QString(), parent) {
        setObjectName(QStringLiteral("audioShare"));
        setFixedSize(36, 36);
    }

protected:
    // Shuts out taps at the button; AudioBubble::share checks m_sharing as well, for calls that
    // come another way.
    bool acceptsTap() const override { return !isBusy(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        p.setPen(Qt::NoPen);
        p.setBrush(t.surfaceMuted);
        p.drawEllipse(rect());
        const QRectF box(8, 8, 20, 20);
        if (isBusy()) {
            paintSpinnerAt(p, box, t.iconSecondary, 2);
            return;
        }
        // Three joined nodes, the usual share mark.
        const QPointF a(box.right() - 3, box.top() + 3);
        const QPointF b(box.left() + 3, box.center().y());
        const QPointF c(box.right() - 3, box.bottom() - 3);
        p.setPen(QPen(t.iconSecondary, 1.6));
        p.drawLine(a, b);
        p.drawLine(b, c);
        // The nodes are painted after the lines, so they cover the line ends.
        p.setPen(Qt::NoPen);
        p.setBrush(t.iconSecondary);
        for (const QPointF& node : {a, b, c})
            p.drawEllipse(node, 2.8, 2.8);
    }
};

// One speaker chip; a tap opens the player.
class SpeakerChip : public QAbstractButton {
public:
    SpeakerChip(QString label, bool named, bool add, QWidget* parent)
        : QAbstractButton(parent), m_named(named), m_add(add) {
        setObjectName(QStringLiteral("speakerChip"));
        setText(std::move(label));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // The first three numbers add up to 28, the x where paintEvent starts the text. A 50 pixel
        // label makes a chip 88 wide.
        return {10 + 14 + 4 + fm.horizontalAdvance(text()) + 10, 28};
    }
    // Hides QWidget::font() within this class, so that measuring and painting use the same font.
    // QWidget::font() is not virtual: through a base pointer the widget's own font is returned.
    QFont font() const { return fontOf(Typo::caption2, m_named ? 600 : 400); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        p.setPen(QPen(t.border, 1));
        p.setBrush(t.surfaceMuted);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        drawPerson(p, QRectF(10, (height() - 14) / 2.0, 14, 14), t.iconSecondary, m_add);
        p.setFont(font());
        p.setPen(t.textSecondary);
        p.drawText(QRectF(28, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    bool m_named;
    bool m_add;
};

// ---- AudioBubble

AudioBubble::AudioBubble(models::JMeetingMessage message, QString userId,
                         std::shared_ptr<const MessageBubbleEnv> env, QWidget* parent)
    : QWidget(parent), m_message(std::move(message)), m_userId(std::move(userId)),
      m_env(std::move(env)) {
    setObjectName(QStringLiteral("audioBubble"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Recording state is optional. Without it there is nothing to connect to, and rebuild leaves
    // the bubble empty.
    if (const auto& rec = m_env->states.recording) {
        // This signal comes for each change of the recorded message, whichever it is. The bubble
        // rebuilds only if its own form has to flip: when its recording starts or when it ends.
        connect(rec->currentMessageId, &core::ObservableBase::changed, this, [this] {
            if (isRecordingThis() != showsPill())
                rebuild();
        });
        for (core::ObservableBase* value :
             {static_cast<core::ObservableBase*>(rec->isPaused),
              static_cast<core::ObservableBase*>(rec->elapsedSeconds)}) {
            // The clock ticks for all bubbles that are listening; one without a pill ignores it.
            connect(value, &core::ObservableBase::changed, this, [this] {
                if (m_pill)
                    refreshPill();
            });
        }
    }
    rebuild();
}

AudioBubble::~AudioBubble() = default;

bool AudioBubble::isRecordingThis() const {
    if (!m_env->states.recording)
        return false;
    // No value means that nothing is being recorded.
    const std::optional<QString>& current = m_env->states.recording->currentMessageId->get();
    return current && *current == m_message.id();
}

void AudioBubble::setMessage(const models::JMeetingMessage& message) {
    // Taken before m_message is replaced, because isOwn() speaks for the message held until now.
    const bool sideChanged = (message.senderId() == m_userId) != isOwn();
    m_message = message;
    // The side fixes the order of the row and whether there are chips, and both are settled when
    // the body is built, so refreshing would not be enough.
    if (sideChanged || isRecordingThis() != showsPill()) {
        rebuild();
        return;
    }
    if (m_pill)
        refreshPill();
    else
        refreshCard();
}

void AudioBubble::rebuild() {
    // The running timer would refresh a card that is about to go, so it is dropped first.
    m_progressEnd.reset();
    // Deleting the body deletes all widgets in it. The pointers below are cleared along with it,
    // because the refreshes, the timer and the text getters test them for null.
    delete m_body;
    m_body = nullptr;
    m_pill = nullptr;
    m_card = nullptr;
    m_share = nullptr;
    m_status = nullptr;
    m_chips = nullptr;
    if (!m_env->states.recording) {
        // Without the engine there is nothing to tell a live recording from a card by.
        updateGeometry();
        return;
    }
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    if (isRecordingThis())
        buildPill();
    else
        buildCard();
    updateGeometry();
}

void AudioBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cap is a share of the list's width, which the frame's side margins take from ours.
    const int cap = int((width() + 2 * kBubbleSideMargin) * kBubbleWidthShare);
    if (m_card)
        m_card->setMaximumWidth(cap);
}

void AudioBubble::buildPill() {
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(0);
    m_pill = new RecordingPill(m_body);
    // One stretch pushes the pill to its side: to the right for the user's own recording, to the
    // left for someone else's.
    if (isOwn())
        row->addStretch(1);
    row->addWidget(m_pill);
    if (!isOwn())
        row->addStretch(1);
    refreshPill();
}

void AudioBubble::refreshPill() {
    // Read without a check: rebuild makes a pill only when the recording state is there, and the
    // callers see to it that there is a pill.
    const RecordingObservables& rec = *m_env->states.recording;
    m_pill->set(rec.isPaused->get(), rec.elapsedSeconds->get());
}

void AudioBubble::buildCard() {
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    m_card = new AudioCard(
        isOwn(), m_env->texts(), [this] { openPlayer(); }, m_body);
    m_share = new ShareButton(m_body);
    m_share->setOnTap([this] { share(); });
    m_status = new MessageStatusWidget(m_env, m_body);
    // Mirrored by side. For an own message the status comes before the card and the stretch pushes
    // all to the right; for others the status is last and the stretch fills the right.
    if (isOwn()) {
        row->addStretch(1);
        row->addWidget(m_status, 0, Qt::AlignBottom);
        row->addWidget(m_card, 0, Qt::AlignBottom);
        row->addWidget(m_share, 0, Qt::AlignBottom);
    } else {
        row->addWidget(m_card, 0, Qt::AlignBottom);
        row->addWidget(m_share, 0, Qt::AlignBottom);
        row->addWidget(m_status, 0, Qt::AlignBottom);
        row->addStretch(1);
    }
    column->addLayout(row);
    if (isOwn()) {
        column->addSpacing(6);
        auto* strip = new QScrollArea(m_body);
        strip->setObjectName(QStringLiteral("speakerChips"));
        strip->setFixedHeight(36);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Lets the chip row grow to the width of the strip, so that the stretch in refreshCard can
        // push a few chips to the right. A row that is too wide scrolls sideways.
        strip->setWidgetResizable(true);
        strip->viewport()->setAutoFillBackground(false);
        m_chips = new QWidget();
        m_chips->setAutoFillBackground(false);
        auto* chips = new QHBoxLayout(m_chips);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(8);
        strip->setWidget(m_chips);
        column->addWidget(strip);
    }
    // Comes after all the pieces are made, since it fills the card, the status and the chips.
    refreshCard();
    // A share may still be running when the body is built anew; the new button takes over its
    // spinner from m_sharing.
    m_share->setBusy(m_sharing);
}

void AudioBubble::refreshCard() {
    const qint64 now = m_env->nowMicros();
    m_card->setMessage(m_message, now);
    // Each refresh sets the timer afresh, because a new message may have another creation time or
    // no progress line left.
    m_progressEnd.reset();
    if (m_env->timers && !m_card->progress->text().isEmpty()) {
        // Time left in the window, rounded up to whole milliseconds. At an age of 170 s this gives
        // 10000 ms, and with 1 microsecond left it gives 1 ms. Rounded down, the timer could fire
        // just before the end, find the line still due and leave it standing, as the callback sets
        // no further timer.
        const qint64 leftMs =
            (m_message.createdAt().micros() + kProgressWindowSeconds * 1000000 - now + 999) / 1000;
        m_progressEnd =
            m_env->timers->after(std::chrono::milliseconds(std::max<qint64>(1, leftMs)), [this] {
                if (m_card)
                    m_card->setMessage(m_message, m_env->nowMicros());
            });
    }
    m_status->setMessage(m_message);
    if (!m_chips)
        return;
    const QStringList labels = speakerChipLabels(m_message);
    // Most refreshes change something else; the chips are then left alone and not created again.
    if (labels == chipTexts())
        return;
    auto* chips = static_cast<QHBoxLayout*>(m_chips->layout());
    // takeAt hands the item over, so the widget and the item both have to be deleted here. The
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The loop above removed the old stretch as well, so it is added again ahead of the chips.
    chips->addStretch(1);
    const bool setSpeakers = m_message.speakerTags().isEmpty();
    for (int i = 0; i < labels.size(); ++i) {
        // setSpeakers is tested first because there is one label but no tag in that case, and the
        // index would run past the end of the list.
        const bool named = !setSpeakers && !m_message.speakerTags()[i].name().isEmpty();
        auto* chip = new SpeakerChip(labels[i], named, setSpeakers, m_chips);
        connect(chip, &QAbstractButton::clicked, this, &AudioBubble::openPlayer);
        chips->addWidget(chip);
    }
}

// The getters read the widgets and not the message, so they tell what is on screen. For the form
// that is not shown they give an empty text or zero.
QString AudioBubble::pillText() const {
    return m_pill ? m_pill->text() : QString();
}
QString AudioBubble::cardTitle() const {
    return m_card ? m_card->title->text() : QString();
}
QString AudioBubble::durationText() const {
    return m_card ? m_card->duration->text() : QString();
}
QString AudioBubble::sizeText() const {
    return m_card ? m_card->size->text() : QString();
}
QString AudioBubble::progressText() const {
    return m_card ? m_card->progress->text() : QString();
}
int AudioBubble::durationColumnWidth() const {
    return m_card ? m_card->leftColumnWidth() : 0;
}
QStringList AudioBubble::chipTexts() const {
    QStringList out;
    if (!m_chips)
        return out;
    // Direct children come in the order they were added, the same as the labels, so refreshCard
    // can compare the two lists. Only chips belong in m_chips: another button there would be taken
    // for one and spoil the comparison.
    for (const SpeakerChip* chip :
         m_chips->findChildren<SpeakerChip*>(QString(), Qt::FindDirectChildrenOnly))
        out.append(chip->text());
    return out;
}

void AudioBubble::openPlayer() {
    m_tasks.start(runOpenPlayer(QPointer<AudioBubble>(this), m_message));
}

QCoro::Task<void> AudioBubble::runOpenPlayer(QPointer<AudioBubble> self,
                                             models::JMeetingMessage message) {
    // Held by the coroutine itself, so the environment stays valid even if the bubble goes away
    // during a wait.
    std::shared_ptr<const MessageBubbleEnv> env = self->m_env;
    QString localPath;
    QString link;
    // A file of the message that is still on disk comes first, then a cached copy of the link,
    // then the link itself.
    if (!message.filePath().isEmpty() && QFileInfo(message.filePath()).isFile()) {
        localPath = message.filePath();
    } else if (isFetchableAudioLink(message.downloadUrl())) {
        link = message.downloadUrl().trimmed();
        if (env->audio.copies) {
            const core::Result<QString> cached = co_await env->audio.copies->localCopyOf(link);
            if (!self)
                co_return;
            // A failing cache is no reason not to play: the player streams the link instead.
            if (cached && QFileInfo(*cached).isFile()) {
                localPath = *cached;
                // The player gets a path or a link, not both. If neither was found, it is still
                // opened, with both empty.
                link.clear();
            }
        }
    }
    if (!env->surface.hasDetailPane() || !env->audio.player)
        co_return;
    env->surface.showDetailPage(env->audio.player(message, localPath, link, nullptr));
}

void AudioBubble::share() {
    if (m_sharing)
        return;
    // Set before the task starts. If the share ended at once, its setSharing(false) would
    // otherwise come first and the spinner would stay.
    setSharing(true);
    m_tasks.start(runShare(QPointer<AudioBubble>(this), m_message));
}

void AudioBubble::setSharing(bool sharing) {
    // The flag is kept even without a button, while a pill is shown, so that buildCard can pick it
    // up later.
    m_sharing = sharing;
    if (m_share)
        m_share->setBusy(sharing);
}

QCoro::Task<void> AudioBubble::runShare(QPointer<AudioBubble> self,
                                        models::JMeetingMessage message) {
    std::shared_ptr<const MessageBubbleEnv> env = self->m_env;
    QString failure;
    const core::Result<QString> prepared = co_await env->audio.share.prepareShare(message);
    // Checked after each wait: the bubble may be deleted meanwhile, and then there is neither a
    // spinner to stop nor a place for a toast.
    if (!self)
        co_return;
    if (!prepared) {
        failure = prepared.error().message.isEmpty() ? prepared.error().toString()
                                                     : prepared.error().message;
    } else {
        core::logger.debug(QStringLiteral("[AudioBubble] Sharing prepared audio file"));
        const QString suggested = QFileInfo(*prepared).fileName();
        const QString target = co_await env->audio.share.askSavePath(self, suggested);
        if (!self)
            co_return;
        // An empty target means the user cancelled, which is not reported as a failure. The
        // prepared file itself is also ruled out as a target, because the removal below would
        // delete it before it could be copied.
        if (!target.isEmpty() &&
            QFileInfo(target).absoluteFilePath() != QFileInfo(*prepared).absoluteFilePath()) {
            // The dialog already asked before replacing an existing file.
            QFile::remove(target);
            // QFile::copy does not overwrite, so the old file had to be removed first.
            if (!QFile::copy(*prepared, target))
                failure = QStringLiteral("could not write %1").arg(target);
        }
    }
    if (!failure.isEmpty())
        env->showToast(self, QStringLiteral("Failed to share audio: ") + failure);
    // Success, failure and cancelling all come through here, so the button takes taps again in
    // each case.
    self->setSharing(false);
}

QCoro::Task<QString> askAudioSavePath(QWidget* parent, QString suggestedName) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr,
                                   QStringLiteral("Audio recording"), suggestedName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QFileDialog> held(dialog);
    // open() returns at once and the coroutine waits for finished, where exec() would run an event
    // loop of its own inside this call.
    dialog->open();
    const int answer = co_await qCoro(dialog, &QFileDialog::finished);
    // The dialog deletes itself on closing, so it is looked at only while the pointer still holds.
    // Cancelling gives an empty string, which runShare takes as nothing to do.
    if (!held || answer != QDialog::Accepted || held->selectedFiles().isEmpty())
        co_return QString();
    co_return held->selectedFiles().constFirst();
}

} // namespace mavunt::ui
