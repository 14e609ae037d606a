#include "ai_stand_in.h"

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
    static const QRegularExpression word(QStringLiteral("\\p{L}{3,}"));
    QSet<QString> words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words.insert(it.next().captured().toCaseFolded());
    return words;
}

} // namespace

QString standInAnswer(const QString& questionText, ELLMModel model) {
    const qsizetype marker = questionText.lastIndexOf(kAiContextMarker);
    const QString context = marker < 0 ? QString() : questionText.left(marker).trimmed();
    const QString question =
        (marker < 0 ? questionText : questionText.mid(marker + kAiContextMarker.size())).trimmed();

    QString answer = QStringLiteral("Local stand-in answer: no AI model runs on this server.\n\n");
    answer += QStringLiteral("Model asked for: %1 (it did not answer).\n\nQuestion: %2\n\n")
                  .arg(modelName(model), question.simplified());
    if (context.isEmpty())
        return answer + QStringLiteral("No transcript context came with this question.");

    const QSet<QString> asked = wordsOf(question);
    struct Match {
        qsizetype order;
        qsizetype shared;
        QString line;
    };
    std::vector<Match> matches;
    const QStringList lines = context.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype shared = (wordsOf(lines[i]) & asked).size();
        if (shared > 0)
            matches.push_back({i, shared, lines[i].trimmed()});
    }
    if (matches.empty())
        return answer +
               QStringLiteral("No line of the transcript context shares a word with the question.");

    // The most words in common first, the earlier line on a tie; then back into transcript order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.shared > b.shared; });
    if (matches.size() > size_t(kMaxQuoted))
        matches.resize(kMaxQuoted);
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.order < b.order; });
    answer += QStringLiteral("The transcript lines closest to the question:\n\n");
    for (const Match& match : matches)
        answer += QStringLiteral("> ") + match.line + QStringLiteral("\n>\n");
    answer.chop(3);
    return answer;
}

} // namespace mavunt::backend::app
