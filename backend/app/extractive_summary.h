#pragma once

#include <QString>
#include <QStringList>

namespace mavunt::backend::app {

// The label every summary this server writes starts with: no AI runs here, so it says how the
// text was made.
inline const QString kExtractiveLabel = QStringLiteral(
    "Extractive summary (local stand-in, no AI): sentences taken from the transcript");

// The sentences of a text (split after ".", "!" or "?" and at line breaks), trimmed, blanks left
// out.
QStringList splitSentences(const QString& text);

// Up to `count` of the sentences, chosen by the frequency of their words across all of them
// (words of three letters or more, case folded, common English words left out; a sentence
// scores the mean of its words), given back in their original order.
QStringList pickSentences(const QStringList& sentences, int count = 5);

class AppData;

// The text of a meeting's final live chunks, in spoken order.
QStringList finalChunkTexts(AppData& data, const QString& meetingId);

// The live summary of a meeting's document: the label, then the chosen sentences of its final
// chunks. Written as "currentSummary.text"; nothing is written without a final chunk.
void writeLiveSummary(AppData& data, const QString& meetingId);

} // namespace mavunt::backend::app
