// The local backend's answer to a question about a meeting, from the context sent with it.
#include "app/ai_stand_in.h"
#include "app/extractive_summary.h"
#include "app/input_checks.h"

#include <QTest>

using namespace mavunt::backend::app;

namespace {

const QString kLabel = QStringLiteral("Local stand-in answer: no AI model runs on this server.");

QString asked(const QString& context, const QString& question) {
    return context + QStringLiteral("\n\n___AI_CONTEXT_SEPARATOR___\n\n") + question;
}

// The quoted lines of an answer, in its order, as the words they quote.
QStringList quoted(const QString& answer) {
    QStringList lines;
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("> ")))
            lines.append(unescapeMarkdown(line.mid(2)));
    }
    return lines;
}

// Every ASCII punctuation character of the text stands behind a backslash: Markdown reads it as
// the character, never as syntax.
bool allPunctuationEscaped(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 128 && c.isPunct() && c != QLatin1Char('\\')) {
            if (i == 0 || text[i - 1] != QLatin1Char('\\'))
                return false;
        } else if (c.unicode() < 128 && c.isSymbol()) {
            if (i == 0 || text[i - 1] != QLatin1Char('\\'))
                return false;
        }
        if (c == QLatin1Char('\\'))
            ++i; // the escaped character
    }
    return true;
}

} // namespace

class TestBackendAiStandIn : public QObject {
    Q_OBJECT

private slots:
    void answersFromTheContext_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("quotes");
        QTest::addColumn<QString>("sentence");

        QTest::newRow("no context") << QStringLiteral("What was the budget?") << QStringList()
                                    << QStringLiteral("No transcript context came with this");
        QTest::newRow("no shared word")
            << asked(QStringLiteral("A: weather is fine\nB: see you"),
                     QStringLiteral("What was the budget?"))
            << QStringList() << QStringLiteral("No line of the transcript context shares");
        // Short words and case do not matter; lines come back in transcript order.
        QTest::newRow("matches in transcript order")
            << asked(QStringLiteral("A: the BUDGET is set\nB: lunch at noon\nA: budget for "
                                    "travel\nC: it is ok"),
                     QStringLiteral("Is the travel budget ok?"))
            << QStringList{QStringLiteral("A: the BUDGET is set"),
                           QStringLiteral("A: budget for travel")}
            << QString();
        // At most five: the ones sharing the most words, the earlier on a tie.
        QTest::newRow("five at most")
            << asked(QStringLiteral("S: alpha\nS: alpha beta\nS: alpha\nS: alpha\nS: alpha "
                                    "beta gamma\nS: alpha\nS: alpha"),
                     QStringLiteral("alpha beta gamma"))
            << QStringList{QStringLiteral("S: alpha"), QStringLiteral("S: alpha beta"),
                           QStringLiteral("S: alpha"), QStringLiteral("S: alpha"),
                           QStringLiteral("S: alpha beta gamma")}
            << QString();
        // The last marker splits: an earlier one belongs to the context.
        QTest::newRow("last marker")
            << asked(QStringLiteral("A: ___AI_CONTEXT_SEPARATOR___ kiwi"), QStringLiteral("kiwi?"))
            << QStringList{QStringLiteral("A: ___AI_CONTEXT_SEPARATOR___ kiwi")} << QString();
    }
    void answersFromTheContext() {
        QFETCH(QString, text);
        QFETCH(QStringList, quotes);
        QFETCH(QString, sentence);
        const QString answer = standInAnswer(text, ELLMM_CLAUDE_SONNET_4_5);
        QVERIFY(answer.startsWith(kLabel + QLatin1Char('\n')));
        QCOMPARE(quoted(answer), quotes);
        if (!sentence.isEmpty())
            QVERIFY2(answer.contains(sentence), qPrintable(answer));
        // The model asked for is named, and not as the one that answered.
        QVERIFY(answer.contains(
            QStringLiteral("Model asked for: Claude Sonnet 4.5 (it did not answer)")));
    }

    // A participant's line quoted in the answer stays that line's words: its Markdown adds no
    // picture, link, autolink, markup or heading.
    void quotedMarkdownStaysText_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("picture") << QStringLiteral("![x](http://127.0.0.1:6379/p.png)");
        QTest::newRow("link") << QStringLiteral("[click](javascript:alert(1))");
        QTest::newRow("reference link") << QStringLiteral("[click][1]\n[1]: http://evil.example");
        QTest::newRow("html") << QStringLiteral("<img src=x onerror=alert(1)>");
        QTest::newRow("autolink") << QStringLiteral(
            "see http://127.0.0.1:631/ or www.evil.example");
        QTest::newRow("e-mail autolink") << QStringLiteral("mail me: a@evil.example");
        QTest::newRow("heading and list") << QStringLiteral("# Big\n- item\n> quote");
        QTest::newRow("entity") << QStringLiteral("&lt;img&gt; &#60;");
    }
    void quotedMarkdownStaysText() {
        QFETCH(QString, line);
        const QString said = QStringLiteral("A: budget ") + line;
        const QString answer =
            standInAnswer(asked(said, QStringLiteral("budget?")), ELLMM_GPT_5_MINI);
        const QStringList quotes = quoted(answer);
        QCOMPARE(quotes.size(), 1);
        QCOMPARE(quotes.first(), said.section(QLatin1Char('\n'), 0, 0));
        for (const QString& raw : answer.split(QLatin1Char('\n'))) {
            if (raw.startsWith(QStringLiteral("> ")))
                QVERIFY2(allPunctuationEscaped(raw.mid(2)), qPrintable(raw));
        }
        // The question is quoted the same way.
        const QString asking = standInAnswer(asked(said, line), ELLMM_GPT_5_MINI);
        const QString question =
            asking.section(QStringLiteral("Question: "), 1).section('\n', 0, 0);
        QVERIFY2(allPunctuationEscaped(question), qPrintable(question));
    }

    // A summary's key sentences: a sentence said again is picked once, so a recording that
    // repeats itself does not fill the summary with copies.
    void keySentencesAreNotRepeated() {
        const QStringList said{QStringLiteral("I would like to order a large pizza."),
                               QStringLiteral("i would like to order a large pizza"),
                               QStringLiteral("The pizza comes at noon."),
                               QStringLiteral("I would like to order a large pizza."),
                               QStringLiteral("Noon suits the team.")};
        const QStringList picked = pickSentences(said, 5);
        QCOMPARE(picked.size(), 3);
        QCOMPARE(picked.first(), said.first());
        QVERIFY(picked.contains(said[2]) && picked.contains(said[4]));
    }
};

QTEST_GUILESS_MAIN(TestBackendAiStandIn)
#include "test_backend_ai_stand_in.moc"
