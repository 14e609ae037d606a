/*
 * Makes extractive summaries: text is cut into sentences, sentences are ranked by how frequent
 * their words are, and the best are given back in their original order. Two results share that
 * ranking. The live summary is written into the meeting document from final live chunks, while the
 * summary message also draws on stored transcript files and shared texts. Private recordings are
 * filtered out before ranking, so their words affect neither the text nor the scores. A record per
 * meeting holds the id of its summary message, which is how a later renewal finds the message to
 * write into.
 */
#include "extractive_summary.h"
#include "input_checks.h"

#include "ai_test_controls.h"
#include "app_data.h"
#include "meetings.h"
#include "proto_documents.h"
#include "recording_transcript_job.h"

#include "core/logger.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

// Built once, on first use, and shared by reference afterwards. Entries must be lowercase because
// wordsOf folds case before looking them up. Words of one or two letters need no entry, as wordsOf
// drops them by length.
const QSet<QString>& stopWords() {
    static const QSet<QString> words = [] {
        QSet<QString> out;
        for (const char* word :
             {"the",     "and",    "for",   "are",   "but",   "not",   "you",   "all",   "any",
              "can",     "had",    "her",   "was",   "one",   "our",   "out",   "has",   "him",
              "his",     "how",    "its",   "may",   "new",   "now",   "old",   "see",   "two",
              "who",     "did",    "get",   "let",   "put",   "say",   "she",   "too",   "use",
              "that",    "with",   "have",  "this",  "will",  "your",  "from",  "they",  "know",
              "want",    "been",   "good",  "much",  "some",  "time",  "very",  "when",  "come",
              "here",    "just",   "like",  "long",  "make",  "many",  "more",  "only",  "over",
              "such",    "take",   "than",  "them",  "well",  "were",  "what",  "there", "their",
              "would",   "about",  "which", "these", "other", "could", "into",  "then",  "also",
              "because", "should", "where", "while", "yeah",  "okay",  "going", "think", "really",
              "right",   "thing",  "things"})
            out.insert(QString::fromLatin1(word));
        return out;
    }();
    return words;
}

QStringList wordsOf(const QString& sentence) {
    // Letters and digits of any script count, and the apostrophe keeps "don't" as one word rather
    // than "don" and "t".
    static const QRegularExpression kWord(QStringLiteral("[\\p{L}\\p{N}']+"));
    QStringList out;
    auto matches = kWord.globalMatch(sentence);
    while (matches.hasNext()) {
        // Folding comes before the lookup and the counting, so "Budget" and "budget" are one word
        // and "The" is still found in the stop list.
        const QString word = matches.next().captured().toCaseFolded();
        if (word.size() >= 3 && !stopWords().contains(word))
            out.append(word);
    }
    return out;
}

// Counted in UTF-16 units before the dots are added, so a shortened excerpt is 123 long.
constexpr int kExcerptLength = 120;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Where the backend notes which message is the meeting's summary, to renew it rather than add
// another.
QString summaryRecord(const QString& meetingId) {
    // One key per meeting: rememberMeetingSummary writes it and renewMeetingSummary reads it.
    return QStringLiteral("meetingSummaries/") + meetingId;
}

QString excerpt(const QString& value) {
    // Line breaks and runs of blanks become single spaces before measuring, so an excerpt stays on
    // one line of a list.
    const QString simplified = value.simplified();
    return simplified.size() > kExcerptLength
               ? simplified.left(kExcerptLength) + QStringLiteral("...")
               : simplified;
}

} // namespace

QStringList splitSentences(const QString& text) {
    // The lookbehind leaves the punctuation on its sentence and consumes just the blanks after it.
    // "Yes. No\nMaybe" gives "Yes.", "No" and "Maybe", while "3.5" stays whole because no blank
    // follows the point.
    static const QRegularExpression kEnd(QStringLiteral("(?<=[.!?])\\s+|\\n+"));
    QStringList out;
    for (const QString& piece : text.split(kEnd)) {
        const QString sentence = piece.simplified();
        // Text ending in a blank, such as "Done. ", leaves an empty last piece.
        if (!sentence.isEmpty())
            out.append(sentence);
    }
    return out;
}

// For "Budget approved.", "Budget review Friday." and "Lunch soon.", "budget" counts 2 and the
// other words 1. The scores are 3/2 = 1.5, 4/3 = 1.33 and 2/2 = 1, so a count of 2 picks the first
// two. A count of zero or less picks nothing.
QStringList pickSentences(const QStringList& sentences, int count) {
    QHash<QString, int> frequency;
    QList<QStringList> words;
    words.reserve(sentences.size());
    // Keeps words[i] in step with sentences[i]; the later loops rely on the shared index. Repeats
    // within a sentence and repeated sentences all add to the frequency.
    for (const QString& sentence : sentences) {
        words.append(wordsOf(sentence));
        for (const QString& word : words.last())
            ++frequency[word];
    }
    QList<std::pair<double, qsizetype>> scored;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        // A sentence such as "Okay, yeah." has no words left after filtering; scoring it would
        // divide by zero.
        if (words[i].isEmpty())
            continue;
        // The mean is used rather than the sum, so a long sentence does not win by its length
        // alone.
        double sum = 0;
        for (const QString& word : words[i])
            sum += frequency.value(word);
        scored.append({sum / double(words[i].size()), i});
    }
    // Highest score first; the earlier sentence wins a tie.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // A sentence said again (the same words) is picked once.
    QList<qsizetype> chosen;
    QSet<QStringList> seen;
    for (qsizetype i = 0; i < scored.size() && chosen.size() < count; ++i) {
        // Word lists are compared in order, after filtering: "The budget is approved." and "Budget
        // approved!" count as the same sentence, "Approved budget" does not.
        if (seen.contains(words[scored[i].second]))
            continue;
        seen.insert(words[scored[i].second]);
        chosen.append(scored[i].second);
    }
    // The picks are in score order here; sorting their indexes restores the order in which they
    // were said.
    std::sort(chosen.begin(), chosen.end());
    QStringList out;
    for (qsizetype index : chosen)
        out.append(sentences[index]);
    return out;
}

QStringList finalChunkTexts(AppData& data, const QString& meetingId) {
    auto docs =
        data.documents(QStringLiteral("meeting/%1/live_transcription_chunk").arg(meetingId),
                       {{QStringLiteral("isFinal"), cloud::FilterOp::Equal, core::DocValue(true)}});
    // A chunk does not say itself whether it is private. That is a property of the message it
    // belongs to, so the private ids are gathered first and matched through meetingMessageId.
    QSet<QString> privateMessages;
    for (const PMeetingMessage& message : loadMessages(data, meetingId)) {
        if (message.visibilitytype() == PMeetingMessage::EVT_PRIVATE)
            privateMessages.insert(text(message.id()));
    }
    // A chunk without a message id gives an empty string here and is kept as speech of no
    // recording.
    docs.removeIf([&privateMessages](const cloud::StoredDocument& doc) {
        return privateMessages.contains(
            doc.fields.value(QStringLiteral("meetingMessageId")).toString().value_or(QString()));
    });
    // Orders by the createdAt field, falling back to the stored document's own creation time when
    // the field holds no timestamp. Both are in microseconds, so they compare directly; equal
    // times keep the order of the query.
    std::stable_sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) {
        const auto at = [](const cloud::StoredDocument& doc) {
            const auto created = doc.fields.value(QStringLiteral("createdAt")).toTimestamp();
            return created ? created->micros() : doc.createMicros;
        };
        return at(a) < at(b);
    });
    QStringList out;
    for (const auto& doc : docs) {
        // Trimming is only the test for blank text; the text is passed on as stored, since
        // splitSentences tidies it.
        if (auto text = doc.fields.value(QStringLiteral("text")).toString();
            text && !text->trimmed().isEmpty())
            out.append(*text);
    }
    return out;
}

void writeLiveSummary(AppData& data, const QString& meetingId) {
    const auto meeting = data.document(QStringLiteral("meeting/") + meetingId);
    if (!meeting || !meeting->value(QStringLiteral("deletedAt")).isNull())
        return;
    QStringList sentences;
    for (const QString& text : finalChunkTexts(data, meetingId))
        sentences.append(splitSentences(text));
    // Tells a meeting that never had a live summary from one whose chunks have since gone. The
    // first is left alone; the second must go on to the write so that its old sentences are
    // replaced by an empty list.
    const bool written = !meeting->value(QStringLiteral("currentSummary")).isNull();
    if (sentences.isEmpty() && !written)
        return;
    QStringList texts;
    // The label is added whenever there are sentences, so speech made up of stop words alone
    // stores the label with nothing after it.
    if (!sentences.isEmpty()) {
        texts.append(kExtractiveLabel);
        texts.append(pickSentences(sentences));
    }
    const core::DocMap fields{
        {QStringLiteral("currentSummary"),
         core::DocMap{{QStringLiteral("text"), core::DocValue(texts)},
                      {QStringLiteral("updatedAt"), core::DocValue::serverTimestamp()}}}};
    if (auto written =
            data.writeDocument(QStringLiteral("meeting/") + meetingId, cloud::WriteMode::Update,
                               fields, std::nullopt, QuotaCheck::CountOnly);
        !written)
        core::logger.error(QStringLiteral("[stt] live summary not stored"),
                           written.error().toString());
}

// The texts the meeting's participants shared, oldest first.
QStringList sharedTexts(AppData& data, const PMeeting& meeting) {
    // No sorting happens here: the order is the one loadMessages gives.
    QStringList out;
    for (const PMeetingMessage& message : loadMessages(data, text(meeting.id()))) {
        // The type check also keeps summary messages out, so a summary never feeds on an earlier
        // one. Name and excerpt go into a single arg call, because with chained calls a "%2"
        // inside a name would be taken for a placeholder.
        if (message.type() == MT_TEXT && message.visibilitytype() == PMeetingMessage::EVT_SHARED &&
            !message.text().empty())
            out.append(QStringLiteral("%1: %2").arg(
                participantName(data, meeting, text(message.senderid())),
                excerpt(text(message.text()))));
    }
    return out;
}

// The sentences of what was said in the meeting, in order: each recording's transcript file
// where it has one, else its final live chunks (chunks of no recording come last).
QStringList spokenSentences(AppData& data, const PMeeting& meeting) {
    const QString meetingId = text(meeting.id());
    // What was transcribed from a file, and private recordings: their sender's alone, not
    // material for everybody's summary, neither their files nor their live chunks.
    QSet<QString> transcribed;
    // File sentences are gathered first, in message order, and the live chunks are appended after
    // them by time.
    QStringList sentences;
    for (const PMeetingMessage& message : loadMessages(data, meetingId)) {
        if (message.type() == MT_AUDIO &&
            message.visibilitytype() == PMeetingMessage::EVT_PRIVATE) {
            // No file was read for it, but being in the set is what makes the chunk loop below
            // skip its live chunks too.
            transcribed.insert(text(message.id()));
            continue;
        }
        if (message.type() != MT_AUDIO || message.transcriptstoragepath().empty())
            continue;
        const QStringList texts =
            storedTranscriptTexts(data, meetingId, text(message.transcriptstoragepath()));
        // A file that yields no text leaves the message out of the set, so its live chunks are
        // used instead.
        if (texts.isEmpty())
            continue;
        transcribed.insert(text(message.id()));
        for (const QString& utterance : texts)
            sentences.append(splitSentences(utterance));
    }
    auto chunks =
        data.documents(QStringLiteral("meeting/%1/live_transcription_chunk").arg(meetingId),
                       {{QStringLiteral("isFinal"), cloud::FilterOp::Equal, core::DocValue(true)}});
    std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
        const auto at = [](const cloud::StoredDocument& doc) {
            const auto created = doc.fields.value(QStringLiteral("createdAt")).toTimestamp();
            return created ? created->micros() : doc.createMicros;
        };
        return at(a) < at(b);
    });
    for (const auto& chunk : chunks) {
        const QString messageId =
            chunk.fields.value(QStringLiteral("meetingMessageId")).toString().value_or(QString());
        // Using both the file and the chunks of one recording would count its words twice and
        // raise their scores. Chunks without a message id belong to no recording and stay.
        if (!messageId.isEmpty() && transcribed.contains(messageId))
            continue;
        sentences.append(splitSentences(
            chunk.fields.value(QStringLiteral("text")).toString().value_or(QString())));
    }
    return sentences;
}

// No AI runs here: under its title the summary is labelled as sentences taken from the
// transcripts, followed by what the participants shared.
QString meetingSummaryBody(AppData& data, const PMeeting& meeting) {
    QString body =
        QStringLiteral("# Meeting summary\n\n") + kExtractiveLabel + QStringLiteral("\n\n");
    const QStringList picked = pickSentences(spokenSentences(data, meeting));
    if (picked.isEmpty()) {
        body += QStringLiteral("Nothing was transcribed in this meeting yet.\n");
    } else {
        body += QStringLiteral("## Key sentences\n");
        // What was said, and below what was written, are the participants' words: quoted as
        // words, never as Markdown of their own.
        for (const QString& sentence : picked)
            body += QStringLiteral("- ") + escapeMarkdown(sentence) + QLatin1Char('\n');
    }
    const QStringList texts = sharedTexts(data, meeting);
    // The count covers every shared text, though the list below stops at the five oldest: with 8
    // texts it says 8 and shows 5.
    body += QStringLiteral("\n## Overview\n- Participants: %1\n- Shared messages: %2\n")
                .arg(meeting.participantids_size())
                .arg(texts.size());
    if (!texts.isEmpty()) {
        body += QStringLiteral("\n## Discussed\n");
        for (qsizetype i = 0; i < texts.size() && i < 5; ++i)
            body += QStringLiteral("- ") + escapeMarkdown(texts[i]) + QLatin1Char('\n');
    }
    return body;
}

core::DocMap summaryFields(const QString& markdownBody) {
    // The body is stored twice, inside "summary" and as the message's own text, and the two must
    // stay equal. The status is what remakeMeetingSummaries later checks to find summaries that
    // have a body.
    return {
        {QStringLiteral("summary"), core::DocMap{{QStringLiteral("aiModel"), QString(kAiModel)},
                                                 {QStringLiteral("markdownBody"), markdownBody}}},
        {QStringLiteral("summaryStatus"), QStringLiteral("ESS_SUCCESS")},
        {QStringLiteral("text"), markdownBody}};
}

void rememberMeetingSummary(AppData& data, const QString& meetingId, const QString& messageId) {
    // If this write fails, the next renewal finds no id and creates another summary message.
    if (auto kept =
            data.putRecord(summaryRecord(meetingId), {{QStringLiteral("messageId"), messageId}});
        !kept)
        core::logger.error(QStringLiteral("[summary] summary message not noted"),
                           kept.error().toString());
}

void renewMeetingSummary(AppData& data, const QString& meetingId, const QString& senderId) {
    const auto meeting = loadMeeting(data, meetingId);
    if (!meeting || meeting->has_deletedat())
        return;
    // summariesFail is asked first, so a forced failure reads no transcripts. A meeting where only
    // "Okay, yeah." was said also fails, as no sentence can be picked.
    const bool failed =
        summariesFail(data) || pickSentences(spokenSentences(data, *meeting)).isEmpty();
    const core::DocMap fields =
        failed ? core::DocMap{{QStringLiteral("summaryStatus"), QStringLiteral("ESS_FAILED")}}
               : summaryFields(meetingSummaryBody(data, *meeting));
    // A missing record, a missing field or a value that is no string all end as an empty id, which
    // leads to a new message.
    const QString noted = data.record(summaryRecord(meetingId))
                              .value_or(core::DocMap())
                              .value(QStringLiteral("messageId"))
                              .toString()
                              .value_or(QString());
    // The noted message may have been deleted since, so it is loaded before it is written to.
    if (!noted.isEmpty() && loadMessage(data, meetingId, noted)) {
        if (auto renewed = mergeMessage(data, meetingId, noted, fields, QuotaCheck::CountOnly);
            !renewed)
            core::logger.error(QStringLiteral("[summary] summary not renewed"),
                               renewed.error().toString());
        // Returns even when the merge failed: falling through would add a second summary beside
        // the existing one.
        return;
    }
    PMeetingMessage summary;
    // The id must be a bare UUID, since remakeMeetingSummaries takes any longer id for a
    // translation and deletes it.
    summary.set_id(AppData::newUuid().toStdString());
    summary.set_meetingid(meeting->id());
    summary.set_senderid(senderId.toStdString());
    summary.set_type(MT_SUMMARY);
    summary.set_visibilitytype(PMeetingMessage::EVT_SHARED);
    // A failed summary is complete with this first save. A good one starts unspecified, and the
    // merge after the save brings its body and its success status together.
    summary.set_summarystatus(failed ? PMeetingMessage::ESS_FAILED
                                     : PMeetingMessage::ESS_UNSPECIFIED);
    *summary.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
    const QString messageId = QString::fromStdString(summary.id());
    if (auto saved = saveMessage(data, summary, QuotaCheck::CountOnly); !saved) {
        core::logger.error(QStringLiteral("[summary] summary not stored"),
                           saved.error().toString());
        return;
    }
    if (!failed)
        (void)mergeMessage(data, meetingId, messageId, fields, QuotaCheck::CountOnly);
    // Noted only after the save succeeded, so the record never names a message that was not
    // stored.
    rememberMeetingSummary(data, meetingId, messageId);
}

void remakeMeetingSummaries(AppData& data, const QString& meetingId) {
    const auto meeting = loadMeeting(data, meetingId);
    if (!meeting || meeting->has_deletedat())
        return;
    QList<PMeetingMessage> summaries;
    for (const PMeetingMessage& message : loadMessages(data, meetingId)) {
        if (message.type() == MT_SUMMARY)
            summaries.append(message);
    }
    // Summaries are the server's alone: each is named by a UUID, and a translation by its
    // source's id followed by "-", the language and the asker's hash (its source may be gone).
    constexpr size_t kUuidLength = 36;
    // An id of 36 characters is a source; the same id followed by "-fr" already has 39.
    const auto isTranslation = [](const PMeetingMessage& message) {
        return message.id().size() > kUuidLength;
    };
    // Made on first need and then reused, so all remade summaries get the same text, and a meeting
    // with only failed summaries or translations reads no transcripts.
    std::optional<QString> body;
    for (const PMeetingMessage& summary : std::as_const(summaries)) {
        const QString messageId = text(summary.id());
        // Stays as it is for a source summary without success, which is left untouched.
        core::Status status;
        if (isTranslation(summary)) {
            status =
                data.writeDocument(messagePath(meetingId, messageId), cloud::WriteMode::Delete, {});
        } else if (summary.summarystatus() == PMeetingMessage::ESS_SUCCESS) {
            if (!body)
                body = meetingSummaryBody(data, *meeting);
            // Written even when nothing transcribed is left. The body then says so and replaces
            // the old words, whereas renewMeetingSummary would mark a failure.
            status = mergeMessage(data, meetingId, messageId, summaryFields(*body));
        }
        // Logged without leaving the loop, so one failed write does not keep the remaining
        // summaries from being handled.
        if (!status)
            core::logger.error(QStringLiteral("[summary] summary not made again"),
                               status.error().toString());
    }
}

} // namespace mavunt::backend::app
