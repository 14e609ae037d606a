#pragma once

#include "core/doc_value.h"

#include "meeting.pb.h"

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

// The text of a meeting's final live chunks, in spoken order, leaving out the chunks of a
// recording sent as a private message: every participant reads what is made of them.
QStringList finalChunkTexts(AppData& data, const QString& meetingId);

// The live summary of a meeting's document: the label, then the chosen sentences of its final
// chunks. Written as "currentSummary.text"; nothing is written without a final chunk, and a
// summary whose every chunk became private is emptied. A deleted meeting gets nothing.
void writeLiveSummary(AppData& data, const QString& meetingId);

// The model name a summary written here carries.
inline constexpr QLatin1StringView kAiModel{"local-deterministic"};

// The texts the meeting's participants shared, oldest first ("name: excerpt").
QStringList sharedTexts(AppData& data, const PMeeting& meeting);
// The sentences of what was said in the meeting, in order: each recording's transcript file
// where it has one, else its final live chunks (chunks of no recording come last).
QStringList spokenSentences(AppData& data, const PMeeting& meeting);
// A meeting summary's Markdown: under its title, labelled as sentences taken from the
// transcripts, followed by what the participants shared.
QString meetingSummaryBody(AppData& data, const PMeeting& meeting);
// The fields of a summary message that has its body, in the form the program reads.
core::DocMap summaryFields(const QString& markdownBody);

// Notes the message as the meeting's summary: the next renewal writes into it.
void rememberMeetingSummary(AppData& data, const QString& meetingId, const QString& messageId);
// After a recording's transcript is stored: the meeting's summary message (the one noted, while
// it exists; else a new one, shared, from the sender) gets the summary of everything transcribed
// so far, or ESS_FAILED when nothing was (the bubble then offers its retry).
void renewMeetingSummary(AppData& data, const QString& meetingId, const QString& senderId);
// After a message was deleted: every summary of the meeting that was made (ESS_SUCCESS) is made
// again from what is left, and the translations of those summaries go (their asker may ask
// again), so that nothing of the deleted message stays in any summary.
void remakeMeetingSummaries(AppData& data, const QString& meetingId);

} // namespace mavunt::backend::app
