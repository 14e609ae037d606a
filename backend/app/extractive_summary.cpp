#include "extractive_summary.h"

#include "app_data.h"

#include "core/logger.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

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
    static const QRegularExpression kWord(QStringLiteral("[\\p{L}\\p{N}']+"));
    QStringList out;
    auto matches = kWord.globalMatch(sentence);
    while (matches.hasNext()) {
        const QString word = matches.next().captured().toCaseFolded();
        if (word.size() >= 3 && !stopWords().contains(word))
            out.append(word);
    }
    return out;
}

} // namespace

QStringList splitSentences(const QString& text) {
    static const QRegularExpression kEnd(QStringLiteral("(?<=[.!?])\\s+|\\n+"));
    QStringList out;
    for (const QString& piece : text.split(kEnd)) {
        const QString sentence = piece.simplified();
        if (!sentence.isEmpty())
            out.append(sentence);
    }
    return out;
}

QStringList pickSentences(const QStringList& sentences, int count) {
    QHash<QString, int> frequency;
    QList<QStringList> words;
    words.reserve(sentences.size());
    for (const QString& sentence : sentences) {
        words.append(wordsOf(sentence));
        for (const QString& word : words.last())
            ++frequency[word];
    }
    QList<std::pair<double, qsizetype>> scored;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        if (words[i].isEmpty())
            continue;
        double sum = 0;
        for (const QString& word : words[i])
            sum += frequency.value(word);
        scored.append({sum / double(words[i].size()), i});
    }
    // Highest score first; the earlier sentence wins a tie.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<qsizetype> chosen;
    for (qsizetype i = 0; i < scored.size() && i < count; ++i)
        chosen.append(scored[i].second);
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
    std::stable_sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) {
        const auto at = [](const cloud::StoredDocument& doc) {
            const auto created = doc.fields.value(QStringLiteral("createdAt")).toTimestamp();
            return created ? created->micros() : doc.createMicros;
        };
        return at(a) < at(b);
    });
    QStringList out;
    for (const auto& doc : docs) {
        if (auto text = doc.fields.value(QStringLiteral("text")).toString();
            text && !text->trimmed().isEmpty())
            out.append(*text);
    }
    return out;
}

void writeLiveSummary(AppData& data, const QString& meetingId) {
    QStringList sentences;
    for (const QString& text : finalChunkTexts(data, meetingId))
        sentences.append(splitSentences(text));
    if (sentences.isEmpty())
        return;
    QStringList texts{kExtractiveLabel};
    texts.append(pickSentences(sentences));
    const core::DocMap fields{
        {QStringLiteral("currentSummary"),
         core::DocMap{{QStringLiteral("text"), core::DocValue(texts)},
                      {QStringLiteral("updatedAt"), core::DocValue::serverTimestamp()}}}};
    if (auto written = data.writeDocument(QStringLiteral("meeting/") + meetingId,
                                          cloud::WriteMode::Update, fields);
        !written)
        core::logger.error(QStringLiteral("[stt] live summary not stored"),
                           written.error().toString());
}

} // namespace mavunt::backend::app
