// Markdown written by the AI (and whoever steered it) on the summary page: pictures off the
// storage are never requested, and a long text, a long table or a long list opens without holding
// the window, cut with a visible note.
#include "ui_test_support.h"

#include "ui/summary/summary_pages.h"
#include "ui/widgets/markdown_document.h"
#include "ui/widgets/markdown_view.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace mavunt;

namespace {

using ui::test::RecordingNetwork;

// Remembers every address asked for and sends each request to a closed loopback port.
bool onStorage(const QUrl& url) {
    return url.host() == QLatin1String("storage.example.com");
}

const QStringList kLoopback{
    "127.0.0.1:631", "localhost:9", "[::1]:22", "127.1", "2130706433",
};

QString hostilePictures() {
    QString text;
    for (int i = 0; i < 500; ++i)
        text += QStringLiteral("![p%1](https://pictures%1.example.com/p.png)\n").arg(i);
    for (const QString& host : kLoopback) {
        text += QStringLiteral("![local](http://%1/x.png) ").arg(host);
        text += QStringLiteral("![](https://%1/x.png)\n").arg(host);
    }
    return text + QStringLiteral("\n![ours](https://storage.example.com/p.png)\n");
}

QString bigTable(int rows) {
    QString text = QStringLiteral("| Row | Value |\n|---|---|\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("| %1 | v |\n").arg(i, 5, 10, QLatin1Char('0'));
    return text;
}

QString ordinaryText(qsizetype bytes) {
    QString text;
    for (int s = 1; text.size() < bytes; ++s) {
        text +=
            QStringLiteral("## Section %1\n\nThe team agreed to move the **launch** by one week "
                           "so that the partner programme is ready.\n\n")
                .arg(s);
        for (int i = 1; i <= 4; ++i)
            text += QStringLiteral("- Item %1.%2: confirm the owner\n").arg(s).arg(i);
        text += QStringLiteral("\n| Task | Owner |\n|---|---|\n| Budget | Anna |\n\n");
    }
    return text;
}

QString longList(int items) {
    QString text;
    for (int i = 0; i < items; ++i)
        text += QStringLiteral("- item %1\n").arg(i);
    return text;
}

// The longest gap between two turns of a 1 ms timer while it runs.
class StallWatch {
public:
    StallWatch() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_ticker.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

class TestMarkdownBounds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::test::setUpFrame(); }

    // 500 pictures elsewhere and the loopback forms of local services: none is asked for; each
    // shows its words linked to its address. The one on the storage loads.
    void picturesOffTheStorageAreNeverRequested() {
        RecordingNetwork network(ui::test::closedPort());
        ui::SummaryPagesContext context;
        context.network = &network;
        context.storageHosts = onStorage;
        ui::SummaryDetailScreen page(context, QStringLiteral("m1"), QStringLiteral("s1"),
                                     hostilePictures());
        page.resize(600, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(network.requested,
                     QList<QUrl>{QUrl(QStringLiteral("https://storage.example.com/p.png"))});
        // Given time, nothing else goes out.
        QTest::qWait(200);
        QCOMPARE(network.requested.size(), 1);
        const QString shown = page.view()->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("p499")));
        QVERIFY(shown.contains(QStringLiteral("local")));
    }

    // Each text opens on the summary page within a bound on the window's longest stall, and
    // what is left out is said on the page.
    void longTextsOpenWithoutHoldingTheWindow_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("note");
        QTest::newRow("a table of 20,000 rows") << bigTable(20'000) << "more table rows not shown";
        QTest::newRow("1 MB of ordinary text")
            << ordinaryText(1024 * 1024) << "The rest of this text is too long to show here.";
        QTest::newRow("a list of 4,000 items") << longList(4000) << "3700 more items not shown";
        QTest::newRow("500 pictures") << hostilePictures() << QString();
        QTest::newRow("a short summary") << ordinaryText(4 * 1024) << QString();
    }
    void longTextsOpenWithoutHoldingTheWindow() {
        QFETCH(QString, markdown);
        QFETCH(QString, note);
        RecordingNetwork network(ui::test::closedPort());
        ui::SummaryPagesContext context;
        context.network = &network;
        context.storageHosts = onStorage;
        StallWatch watch;
        QElapsedTimer clock;
        clock.start();
        // Owned here, so that a failed check does not leave the page and its document behind.
        const auto page = std::make_unique<ui::SummaryDetailScreen>(context, QStringLiteral("m1"),
                                                                    QStringLiteral("s1"), markdown);
        page->resize(600, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTest::qWait(100);
        const QString shown = page->view()->toPlainText();
        qInfo("%s: %lld bytes, longest stall of the UI thread %lld ms, opened in %lld ms, "
              "%lld characters shown",
              QTest::currentDataTag(), qint64(markdown.toUtf8().size()), watch.longestMs(),
              clock.elapsed(), qint64(shown.size()));
        QVERIFY(note.isEmpty() ? !shown.contains(QStringLiteral("not shown")) &&
                                     !shown.contains(QStringLiteral("too long"))
                               : shown.contains(note));
        QVERIFY(shown.size() <= ui::kMaxMarkdownBytes + 200);
        // Ten times the aim, for a loaded machine of two cores; before the bounds the table
        // held it for seconds. The sanitizers make the document's build and layout five to seven
        // times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        constexpr qint64 kLongestStallMs = 5000;
#else
        constexpr qint64 kLongestStallMs = 1000;
#endif
        QVERIFY2(watch.longestMs() < kLongestStallMs,
                 qPrintable(QString::number(watch.longestMs())));
    }

    // The bounds cut the text where a reader sees it: whole lines, the rows and items before
    // the cut.
    void cutsKeepWholeLines() {
        QTextDocument document;
        QString text = QStringLiteral("first line\n\n") + QString(QLatin1Char('x')).repeated(100) +
                       QLatin1Char('\n');
        while (text.size() < ui::kMaxMarkdownBytes + 10)
            text += QStringLiteral("a line of words\n");
        text += QStringLiteral("LAST");
        QVERIFY(ui::buildMarkdownDocument(document, text, ui::MarkdownLook{}));
        const QString shown = document.toPlainText();
        QVERIFY(shown.startsWith(QStringLiteral("first line")));
        QVERIFY(!shown.contains(QStringLiteral("LAST")));
        QVERIFY(shown.endsWith(QStringLiteral("The rest of this text is too long to show here.")));

        QTextDocument table;
        QVERIFY(ui::buildMarkdownDocument(table, bigTable(400), ui::MarkdownLook{}));
        QVERIFY(table.toPlainText().contains(QStringLiteral("00298")));
        QVERIFY(!table.toPlainText().contains(QStringLiteral("00299")));
        QVERIFY(table.toPlainText().contains(QStringLiteral("101 more table rows not shown")));
    }
};

QTEST_MAIN(TestMarkdownBounds)
#include "test_markdown_bounds.moc"
