/*
 * Joins transcript pieces into paragraphs and searches the result by time or by text.
 * mergeUtterances makes one pass in the order given, with at most one paragraph open at a time;
 * the two searches keep no state.
 */
#include "ui/transcription/transcript_merge.h"

#include "meeting.pb.h"

#include <optional>

namespace mavunt::ui {

namespace {

// Looks at the last character only: "Hi. " ends a sentence, while a full stop followed by a
// closing quote does not.
bool endsSentence(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    switch (trimmed.back().unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u3002': // 。
    case u'\uFF01': // ！
    case u'\uFF1F': // ？
        return true;
    default:
        return false;
    }
}

} // namespace

QList<MergedUtterance> mergeUtterances(const QList<PUtterance>& utterances) {
    QList<MergedUtterance> merged;
    std::optional<MergedUtterance> open;
    for (const PUtterance& piece : utterances) {
        const QString text = QString::fromStdString(piece.transcript());
        // 150 units, a space and 49 more make 200 and still join; 50 more open a new paragraph. A
        // single piece above the limit stays whole.
        if (open && open->speaker == piece.speaker() && !endsSentence(open->transcript) &&
            open->transcript.size() + 1 + text.size() <= kMaxMergedLength) {
            open->transcript += QLatin1Char(' ') + text;
            open->endSeconds = piece.endseconds();
            // Later pieces weigh more: 0.8 and 0.6 give 0.7, and a following 0.9 gives 0.8.
            if (open->confidence > 0 && piece.confidence() > 0)
                open->confidence = (open->confidence + piece.confidence()) / 2;
            continue;
        }
        if (open)
            merged.append(std::move(*open));
        open = MergedUtterance{piece.speaker(),
                               piece.startseconds(),
                               piece.endseconds(),
                               text,
                               piece.confidence(),
                               {},
                               {}};
    }
    if (open)
        merged.append(std::move(*open));
    return merged;
}

int findCurrentUtteranceIndex(const QList<MergedUtterance>& merged, double position) {
    // When one paragraph ends at 5.0 and the next starts there, position 5.0 gives the earlier
    // one.
    for (qsizetype i = 0; i < merged.size(); ++i) {
        if (merged[i].startSeconds <= position && merged[i].endSeconds >= position)
            return static_cast<int>(i);
    }
    return -1;
}

QList<int> findMatches(const QString& text, const QString& query) {
    QList<int> positions;
    if (query.isEmpty())
        return positions;
    qsizetype from = 0;
    while (from + query.size() <= text.size()) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0 || at + query.size() > text.size())
            break;
        positions.append(static_cast<int>(at));
        // Skips the whole match: "aa" in "aaa" is found at 0 only.
        from = at + query.size();
    }
    return positions;
}

} // namespace mavunt::ui
