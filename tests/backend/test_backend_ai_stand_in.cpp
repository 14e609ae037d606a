// The local backend's answer to a question about a meeting, from the context sent with it.
#include "app/ai_stand_in.h"
#include "app/extractive_summary.h"

#include <QTest>

using namespace mavunt::backend::app;

namespace {

const QString kLabel = QStringLiteral("Local stand-in answer: no AI model runs on this server.");

QString asked(const QString& context, const QString& question) {
    return context + QStringLiteral("\n\n___AI_CONTEXT_SEPARATOR___\n\n") + question;
}

// The quoted lines of an answer, in its order.
QStringList quoted(const QString& answer) {
    QStringList lines;
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("> ")))
            lines.append(line.mid(2));
    }
    return lines;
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
