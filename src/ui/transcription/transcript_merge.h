#pragma once

#include <QList>
#include <QString>

class PUtterance;

namespace mavunt::ui {

// One paragraph of the transcript view: consecutive pieces of one speaker joined. The view's
// translation writes into these, never into the transcript it was given.
struct MergedUtterance {
    int speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    QString transcript;
    float confidence = 0;
    QString translatedText;
    QString translationLanguage;
};

// A piece joins the open paragraph when the speaker is the same, the paragraph (trimmed) is empty
// or does not end a sentence (". ! ? 。 ！ ？"), and the joined text with its space stays within
// kMaxMergedLength UTF-16 units. The paragraph's confidence becomes the mean of its own and the
// piece's when both are above zero (a running mean of pairs).
inline constexpr int kMaxMergedLength = 200;
QList<MergedUtterance> mergeUtterances(const QList<PUtterance>& utterances);

// The first paragraph whose interval holds the position (both ends included), or -1.
int findCurrentUtteranceIndex(const QList<MergedUtterance>& merged, double position);

// Where the query occurs in the text, compared without regard to case on the text as written, so
// positions and lengths fit the text shown (lower-casing can change a text's length). Matches do
// not overlap; every one lies inside the text.
QList<int> findMatches(const QString& text, const QString& query);

} // namespace mavunt::ui
