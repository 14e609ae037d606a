/*
 * Writes a Markdown reply to a question without asking a model, by quoting the transcript lines
 * that share words with it. The text is cut at the context marker into context and question; the
 * lines come from the context, or from the stored sentences when there is none. They are ranked by
 * shared words, cut to a few and quoted in their original order. No state is kept between calls.
 */
#include "ai_stand_in.h"
#include "input_checks.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

constexpr int kMaxQuoted = 5;

QString modelName(ELLMModel model) {
    switch (model) {
    case ELLMM_GPT_5_MINI:
        return QStringLiteral("GPT-5 mini");
    case ELLMM_CLAUDE_SONNET_4_5:
        return QStringLiteral("Claude Sonnet 4.5");
    default:
        return QStringLiteral("the default model");
    }
}

// The words of three letters or more, case folded.
QSet<QString> wordsOf(const QString& text) {
    // Anything but a letter ends a word, so "don't" gives only "don" and "Q3 plan" only "plan".
    // Being a set, it counts a repeated word once.
    static const QRegularExpression word(QStringLiteral("\\p{L}{3,}"));
    QSet<QString> words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words.insert(it.next().captured().toCaseFolded());
    return words;
}

// Up to five of the lines that share the most words with the question, the earlier on a tie,
// in their own order.
QStringList closestLines(const QStringList& lines, const QSet<QString>& asked) {
    struct Match {
        qsizetype order;
        qsizetype shared;
        QString line;
    };
    std::vector<Match> matches;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype shared = (wordsOf(lines[i]) & asked).size();
        if (shared > 0)
            matches.push_back({i, shared, lines[i].trimmed()});
    }
    // Matches were added in line order, so a stable sort leaves the earlier first on a tie. With
    // shared counts 1, 3, 1, 2, 1, 1 the sixth line is the one dropped.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.shared > b.shared; });
    // Without this test, resize would pad a shorter list with blank matches, which would be quoted
    // as empty lines.
    if (matches.size() > size_t(kMaxQuoted))
        matches.resize(kMaxQuoted);
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.order < b.order; });
    QStringList out;
    for (const Match& match : matches)
        out.append(match.line);
    return out;
}

} // namespace

QString standInAnswer(const QString& questionText, ELLMModel model,
                      const QStringList& storedSentences) {
    // The last marker counts, so one that appears inside the context does not cut it short.
    // Without a marker the whole text is the question.
    const qsizetype marker = questionText.lastIndexOf(kAiContextMarker);
    const QString context = marker < 0 ? QString() : questionText.left(marker).trimmed();
    const QString question =
        (marker < 0 ? questionText : questionText.mid(marker + kAiContextMarker.size())).trimmed();

    QString answer = QStringLiteral("Local stand-in answer: no AI model runs on this server.\n\n");
    // The question is put on one line and escaped so that it cannot add Markdown of its own. Both
    // places are filled in one pass, so a "%1" typed in the question stays as it is.
    answer += QStringLiteral("Model asked for: %1 (it did not answer).\n\nQuestion: %2\n\n")
                  .arg(modelName(model), escapeMarkdown(question.simplified()));
    const bool fromContext = !context.isEmpty();
    if (!fromContext && storedSentences.isEmpty())
        return answer + QStringLiteral("No transcript context came with this question, and this "
                                       "meeting has no stored transcript yet.");
    const QStringList lines =
        fromContext ? context.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : storedSentences;
    // A question made only of words under three letters matches no line and gets the reply below.
    const QStringList closest = closestLines(lines, wordsOf(question));
    if (closest.isEmpty())
        return answer + (fromContext ? QStringLiteral("No line of the transcript context shares a "
                                                      "word with the question.")
                                     : QStringLiteral("No transcript context came with this "
                                                      "question, and no sentence of the "
                                                      "meeting's stored transcripts shares a word "
                                                      "with it."));
    answer += fromContext ? QStringLiteral("The transcript lines closest to the question:\n\n")
                          : QStringLiteral("No transcript context came with this question; the "
                                           "sentences of the meeting's stored transcripts closest "
                                           "to it:\n\n");
    for (const QString& line : closest)
        answer += QStringLiteral("> ") + escapeMarkdown(line) + QStringLiteral("\n>\n");
    // Drops the "\n>\n" after the last quote, which serves only to separate quotes; closest is not
    // empty here, so it is there to drop.
    answer.chop(3);
    return answer;
}

} // namespace mavunt::backend::app
