// The on-device translator of Linux: the installed Apertium pairs, run as real processes.
#include "media/apertium_translator.h"

#include "core/error_code.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace mavunt;
using media::ApertiumTranslator;

namespace {

// Turns a task with a result into one without, which can be waited for in one way for every T. The
// task is taken by value so that the coroutine frame owns it; out stays a reference and must
// outlive the wait.
template <typename T> QCoro::Task<void> into(QCoro::Task<T> task, std::optional<T>& out) {
    out.emplace(co_await task);
}

// Runs the task to its end on the event loop.
template <typename T> T await(QCoro::Task<T> task) {
    // An optional, so T needs no default constructor. waitFor() returns after into() has filled
    // it, which makes the dereference below valid.
    std::optional<T> out;
    QCoro::waitFor(into(std::move(task), out));
    return std::move(*out);
}

// Opens a model, translates one text and closes the model again. A failed open comes back as the
// result's error, so callers check both kinds of failure in one place. What prepareRun() set up
// belongs to the translator and lasts across these calls.
core::Result<QString> translate(ApertiumTranslator& translator, const QString& from,
                                const QString& to, const QString& text) {
    auto model = await(translator.open(from, to));
    if (!model)
        return model.error();
    auto result = await(model.value()->translate(text));
    // Closed before the return whether or not the translation succeeded.
    model.value()->close();
    return result;
}

} // namespace

// Three tests need the installed program with its English-Spanish pair: englishToSpanish,
// aRunIsOneProcess and aNewRunStopsTheOldOne. The stuck and missing program tests bring their own
// program path and mode folder, so they do not depend on the installation.
class TestTranslator : public QObject {
    Q_OBJECT

private slots:
    void translatorLanguages_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::newRow("plain") << "ko"
                               << "ko";
        QTest::newRow("region cut") << "zh-TW"
                                    << "zh";
        // Case is levelled as well as the region cut: "EN-us" gives "en".
        QTest::newRow("upper case") << "EN-us"
                                    << "en";
        QTest::newRow("unsupported") << "xx"
                                     << "";
        // "iden" starts with a supported code, but a match has to cover the whole language part,
        // so the answer is empty.
        QTest::newRow("supported only by its prefix") << "iden"
                                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void translatorLanguages() {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QCOMPARE(models::translatorLanguage(code), language);
    }

    void englishToSpanish() {
        ApertiumTranslator translator;
        const auto result = translate(translator, QStringLiteral("en"), QStringLiteral("es"),
                                      QStringLiteral("The design review is done."));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().toString()));
        // Pins the exact sentence, so it depends on the installed language data. The way back
        // looks for one word, in any case.
        QCOMPARE(result.value(), QStringLiteral("La reseña de diseño está hecha."));
        const auto back = translate(translator, QStringLiteral("es"), QStringLiteral("en"),
                                    QStringLiteral("Hola mundo."));
        QVERIFY(back.ok());
        QVERIFY2(back.value().contains(QStringLiteral("world"), Qt::CaseInsensitive),
                 qPrintable(back.value()));
    }

    void pairsWithoutModelFailToOpen_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("ko-en") << "ko"
                               << "en";
        QTest::newRow("en-ko") << "en"
                               << "ko";
        QTest::newRow("unknown language") << "xx"
                                          << "en";
    }
    void pairsWithoutModelFailToOpen() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        ApertiumTranslator translator;
        const auto model = await(translator.open(from, to));
        QVERIFY(!model.ok());
        QCOMPARE(model.error().code, core::errc::kNotFound);
        // The error names the pair as it was asked for, for example "no on-device model for
        // ko-en".
        QCOMPARE(model.error().message,
                 QStringLiteral("no on-device model for ") + from + QLatin1Char('-') + to);
        // The pair is refused at open(), before any process starts.
        QCOMPARE(translator.processesStarted(), 0);
    }

    // A run's texts go through one process in their order, one per line, also when a text holds
    // a line break of its own; a text outside the run gets a process of its own.
    void aRunIsOneProcess() {
        ApertiumTranslator translator;
        // The second text has a line break of its own and the last is empty: the two cases that
        // could shift results against texts when one line stands for one text.
        const QStringList texts{QStringLiteral("Good morning."), QStringLiteral("Two\nlines."),
                                QStringLiteral("The house is red."), QStringLiteral("")};
        translator.prepareRun(QStringLiteral("en"), QStringLiteral("es"), texts);
        QStringList results;
        for (const QString& text : texts) {
            const auto result =
                translate(translator, QStringLiteral("en"), QStringLiteral("es"), text);
            QVERIFY2(result.ok(), qPrintable(text));
            results.append(result.value());
        }
        // Four translations, each with its own open and close, still share the one process of the
        // run.
        QCOMPARE(translator.processesStarted(), 1);
        QCOMPARE(results.at(0), QStringLiteral("Buenos días."));
        // Checks just the beginning, which leaves open how the inner line break comes back.
        QVERIFY2(results.at(1).startsWith(QStringLiteral("Dos")), qPrintable(results.at(1)));
        QCOMPARE(results.at(2), QStringLiteral("La casa es roja."));
        QCOMPARE(results.at(3), QString());

        // This text is not in the prepared list, so it raises the process count to 2.
        QVERIFY(translate(translator, QStringLiteral("en"), QStringLiteral("es"),
                          QStringLiteral("Thank you."))
                    .ok());
        QCOMPARE(translator.processesStarted(), 2);
    }

    // A later run stops the earlier one: its waiters end with "cancelled", nothing hangs.
    void aNewRunStopsTheOldOne() {
        ApertiumTranslator translator;
        translator.prepareRun(QStringLiteral("en"), QStringLiteral("es"),
                              {QStringLiteral("First run.")});
        auto model = await(translator.open(QStringLiteral("en"), QStringLiteral("es")));
        QVERIFY(model.ok());
        // Held without waiting, so the task is still unanswered when the next statement replaces
        // its run.
        auto pending = model.value()->translate(QStringLiteral("First run."));
        translator.prepareRun(QStringLiteral("en"), QStringLiteral("es"),
                              {QStringLiteral("Second run.")});
        const auto stopped = await(std::move(pending));
        QVERIFY(!stopped.ok());
        QCOMPARE(stopped.error().code, core::errc::kCancelled);
        // The model opened before the change goes on working and serves the new run.
        const auto second = await(model.value()->translate(QStringLiteral("Second run.")));
        QVERIFY(second.ok());
        QCOMPARE(translator.processesStarted(), 2);
    }

    // A process that hangs is killed at its time limit and its texts fail.
    void aStuckProcessFails() {
        QTemporaryDir dir;
        // An empty file with this name is enough for open() to find the pair in this folder; "en"
        // and "es" become "eng" and "spa".
        QFile mode(dir.filePath(QStringLiteral("eng-spa.mode")));
        QVERIFY(mode.open(QIODevice::WriteOnly));
        mode.close();
        QFile stuck(dir.filePath(QStringLiteral("stuck")));
        QVERIFY(stuck.open(QIODevice::WriteOnly));
        // exec puts sleep in the shell's place, so killing the started process ends the sleep
        // itself and leaves no child behind.
        stuck.write("#!/bin/sh\nexec sleep 60\n");
        stuck.close();
        // Without the execute right the start itself would fail, and the time limit would not be
        // reached.
        stuck.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ApertiumTranslator::Options options{stuck.fileName(), dir.path()};
        // With nothing added per text the limit stays at 300 ms, far below the 60 seconds of the
        // sleep.
        options.timeLimitBase = std::chrono::milliseconds(300);
        options.timeLimitPerText = std::chrono::milliseconds(0);
        ApertiumTranslator translator(options);
        const auto result = translate(translator, QStringLiteral("en"), QStringLiteral("es"),
                                      QStringLiteral("Hello."));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, core::errc::kDeadlineExceeded);
    }

    // The mode file exists, so open() finds the pair and the failure comes from starting the
    // program. That gives kUnavailable, not the kNotFound of a pair without a model.
    void aMissingProgramFails() {
        QTemporaryDir modes;
        QFile mode(modes.filePath(QStringLiteral("eng-spa.mode")));
        QVERIFY(mode.open(QIODevice::WriteOnly));
        mode.close();
        ApertiumTranslator translator(
            {modes.filePath(QStringLiteral("no-such-apertium")), modes.path()});
        const auto result = translate(translator, QStringLiteral("en"), QStringLiteral("es"),
                                      QStringLiteral("Hello."));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, core::errc::kUnavailable);
    }
};

QTEST_GUILESS_MAIN(TestTranslator)
#include "test_translator.moc"
