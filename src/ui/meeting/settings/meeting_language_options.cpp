/*
 * Offers the fixed table of meeting languages, draws it as a wrapping row of chips, and runs save
 * functions one after another. layoutChips() is the one place where chip positions are worked out:
 * painting, hit testing, size hints and the item list all call it, so what is drawn is also what
 * can be tapped. It returns one rectangle per table entry in table order, which is why the other
 * methods use the same index for both lists. SerialSaver is independent of the chips and turns any
 * number of requests during a save into a single further one.
 */
#include "ui/meeting/settings/meeting_language_options.h"

#include "core/awaiting.h"
#include "ui/theme/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantMap>

namespace mavunt::ui {

// Built on the first call and kept for the rest of the program, so references to the list and its
// entries stay valid. The list must not be empty, because the size methods take the last chip.
const QList<MeetingLanguageOption>& meetingLanguageOptions() {
    static const QList<MeetingLanguageOption> kOptions = [] {
        QList<MeetingLanguageOption> options;
        const auto add = [&options](const char* code, const QString& name) {
            options.append({QString::fromLatin1(code), name, name});
        };
        add("en", QStringLiteral("English"));
        add("ko", QStringLiteral("한국어"));
        add("ja", QStringLiteral("日本語"));
        add("zh", QStringLiteral("中文"));
        add("es", QStringLiteral("Español"));
        add("hi", QStringLiteral("हिन्दी"));
        return options;
    }();
    return kOptions;
}

namespace {

constexpr int kChipHeight = 36;
constexpr int kChipPadding = 16;
constexpr int kGap = 8;

// The theme's font; the Hindi name in a face that shapes Devanagari (the CJK face has no tables
// for it, and shaping with it draws the name wrong).
QFont chipFont(const QWidget* widget, const QString& code) {
    // Measuring and painting both take their font from here; with different fonts the text would
    // no longer fit its chip.
    QFont font = typoOf(widget).label2.font();
    if (code == QLatin1String("hi"))
        font.setFamilies({QStringLiteral("Lohit Devanagari")});
    return font;
}

} // namespace

LanguageChipRow::LanguageChipRow(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the parent layout to ask heightForWidth(), without which a wrapped second line would
    // get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    // A theme switch restyles every widget; the style change measures and repaints the chips.
}

void LanguageChipRow::setSelected(const QStringList& codes) {
    if (codes == m_selected)
        return;
    m_selected = codes;
    update();
}

void LanguageChipRow::setInert(bool inert) {
    // The selection is kept and still drawn; only taps, the cursor and the text colour of
    // unselected chips change.
    m_inert = inert;
    setCursor(inert ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

QList<QRect> LanguageChipRow::layoutChips(int width) const {
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const MeetingLanguageOption& option : meetingLanguageOptions()) {
        const QFontMetrics metrics(chipFont(this, option.code));
        const int w = metrics.horizontalAdvance(option.displayName) + 2 * kChipPadding;
        // A chip that would pass the right edge starts a new line, 44 pixels lower. In a width of
        // 200, chips of 80 and 70 end at 158, and a third of 60 would run from 166 to 226, so it
        // moves to x 0, y 44. The x > 0 test keeps a chip wider than the row on its line instead
        // of leaving an empty line above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += kChipHeight + kGap;
        }
        rects.append(QRect(x, y, w, kChipHeight));
        x += w + kGap;
    }
    return rects;
}

QRect LanguageChipRow::chipRect(const QString& code) const {
    const QList<QRect> rects = layoutChips(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (meetingLanguageOptions().at(i).code == code)
            return rects.at(i);
    }
    return {};
}

QVariantList LanguageChipRow::shownItems() const {
    QVariantList shown;
    const QList<QRect> rects = layoutChips(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const MeetingLanguageOption& option = meetingLanguageOptions().at(i);
        const QRect& rect = rects.at(i);
        shown.append(QVariantMap{{QStringLiteral("code"), option.code},
                                 {QStringLiteral("text"), option.displayName},
                                 {QStringLiteral("selected"), m_selected.contains(option.code)},
                                 {QStringLiteral("x"), rect.x()},
                                 {QStringLiteral("y"), rect.y()},
                                 {QStringLiteral("w"), rect.width()},
                                 {QStringLiteral("h"), rect.height()}});
    }
    return shown;
}

int LanguageChipRow::heightForWidth(int width) const {
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a second line starts at
    // 44, its bottom is 79 and the height is 80.
    return layoutChips(width).last().bottom() + 1;
}

QSize LanguageChipRow::sizeHint() const {
    // Laid out at the largest width a widget can have, so that nothing wraps: the preferred size
    // is all chips on one line.
    const QRect last = layoutChips(QWIDGETSIZE_MAX).last();
    return {last.right() + 1, last.bottom() + 1};
}

QSize LanguageChipRow::minimumSizeHint() const {
    return {120, kChipHeight};
}

void LanguageChipRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    const QList<QRect> rects = layoutChips(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const MeetingLanguageOption& option = meetingLanguageOptions().at(i);
        const bool on = m_selected.contains(option.code);
        // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside the
        // chip's rectangle.
        const QRectF box = QRectF(rects.at(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath pill;
        pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(pill, on ? tokens.primary : tokens.surface);
        if (!on) {
            painter.setPen(QPen(tokens.border, 1));
            painter.drawPath(pill);
        }
        QColor text = on ? fixed::kWhite : tokens.textPrimary;
        // A selected chip looks the same when inert, so the current choice stays readable.
        if (m_inert)
            text = on ? fixed::kWhite : tokens.textDisabled;
        painter.setPen(text);
        painter.setFont(chipFont(this, option.code));
        painter.drawText(rects.at(i), Qt::AlignCenter, option.displayName);
    }
}

void LanguageChipRow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_inert || event->button() != Qt::LeftButton)
        return;
    const QList<QRect> rects = layoutChips(width());
    // The release position decides, and a release in the gap between chips reports nothing.
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(event->position().toPoint())) {
            emit chipTapped(meetingLanguageOptions().at(i).code);
            return;
        }
    }
}

SerialSaver::SerialSaver(Save save, QObject* parent) : QObject(parent), m_save(std::move(save)) {}

void SerialSaver::request() {
    if (m_running) {
        // A flag and not a counter: three requests during one save lead to one more save, which
        // covers them all.
        m_again = true;
        return;
    }
    // Set before the coroutine starts, because run() calls the save function at once, and a
    // request made from there has to be queued, not started alongside.
    m_running = true;
    emit savingChanged(true);
    m_tasks.start(run());
}

QCoro::Task<void> SerialSaver::run() {
    // Slots connected to the signals below may delete the saver, so its members are read after an
    // emit only once this pointer has been checked.
    QPointer<SerialSaver> self(this);
    do {
        // Cleared before the save function reads the values. A change after that point sets it
        // again and causes another round; clearing it after the save would lose that change. A
        // failed save does not repeat by itself, since only a new request sets the flag.
        m_again = false;
        QCoro::Task<core::Status> saving = m_save();
        const core::Status status = co_await core::guarded(this, std::move(saving));
        emit saved(status);
        if (!self)
            co_return;
    } while (m_again);
    // Reset before the signals, so that a slot sees isSaving() as false and a request made from it
    // starts a new run.
    m_running = false;
    emit savingChanged(false);
    if (self)
        emit idle();
}

} // namespace mavunt::ui
