/*
 * Runs the core helpers against real files, the process environment and worker threads, and
 * compares their results with fixed values. Qt Test calls the slots in order; a slot whose name
 * ends in _data fills a table, and its partner runs once for each row. Much of what the tests
 * touch belongs to the whole process: the time zone, environment variables, the umask, and the
 * shared logger and crash reporter. So tests put such state back once they have changed it, and
 * later tests rely on that. File tests work in temporary folders and first set a permissive or odd
 * umask, so that the modes they check come from the helpers and not from the shell that started
 * the run.
 */
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/dot_env.h"
#include "core/instant.h"
#include "core/log_masking.h"
#include "core/logger.h"
#include "core/observable.h"
#include "core/private_files.h"
#include "core/sentry_utils.h"
#include "core/trace_helper.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mavunt::core;

namespace {
// The permission bits of a file or folder; -1 when it is missing.
int fileMode(const QString& path) {
    // The word struct is needed because stat is also the name of the function. The mask drops the
    // file type and keeps the permission, set-id and sticky bits, so a plain file compares
    // directly with 0600. No real mode equals -1, so a missing file fails every comparison with an
    // expected mode.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0
               ? static_cast<int>(info.st_mode & 07777)
               : -1;
}
} // namespace

class CoreTest : public QObject {
    Q_OBJECT

private slots:
    // Must run before any test converts a local time, and Qt Test runs this slot first. Seoul is
    // nine hours ahead of UTC with no summer time in the dates used here, so 19:00 local in a test
    // is 10:00 UTC on any machine.
    void initTestCase() { qputenv("TZ", "Asia/Seoul"); }

    // Each row gives a text, the microseconds since 1970 it must parse to, whether the result is
    // marked as UTC, and the text written back. The output has three fraction digits, and six when
    // the microseconds do not end in whole milliseconds.
    void instantIso_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("written");
        QTest::newRow("utc micros") << "2024-05-01T10:00:00.123456Z" << Q_INT64_C(1714557600123456)
                                    << true << "2024-05-01T10:00:00.123456Z";
        QTest::newRow("utc millis only")
            << "2024-05-01T10:00:00.120Z" << Q_INT64_C(1714557600120000) << true
            << "2024-05-01T10:00:00.120Z";
        // An explicit offset is applied and then forgotten: 19:00 at +09:00 becomes 10:00 marked
        // as UTC, so the original offset cannot be read back.
        QTest::newRow("offset becomes utc")
            << "2024-05-01T19:00:00+09:00" << Q_INT64_C(1714557600000000) << true
            << "2024-05-01T10:00:00.000Z";
        // Text with no zone is read in the zone set by initTestCase. The moment is 10:00:00.5 UTC,
        // but the value stays local and is written without a Z.
        QTest::newRow("no zone is local") << "2024-05-01T19:00:00.5" << Q_INT64_C(1714557600500000)
                                          << false << "2024-05-01T19:00:00.500";
        // One microsecond before 1970 is -1. Dividing with truncation towards zero would lose the
        // borrow and give a time in 1970 instead of 23:59:59.999999 of the day before.
        QTest::newRow("before epoch") << "1969-12-31T23:59:59.999999Z" << Q_INT64_C(-1) << true
                                      << "1969-12-31T23:59:59.999999Z";
    }
    void instantIso() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, written);
        const auto parsed = Instant::fromIso8601(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->micros(), micros);
        QCOMPARE(parsed->isUtc(), utc);
        QCOMPARE(parsed->toIso8601(), written);
        // The written form need not equal the input, as the offset row shows, but parsing it again
        // must give the same moment.
        QCOMPARE(Instant::fromIso8601(written)->micros(), micros);
    }

    // Covers empty text, words, a month 13, a 30 February and a time with no date. The day must
    // exist in the calendar, so a check of digits and separators alone would not be enough.
    void instantRejectsGarbage() {
        for (const char* bad : {"", "yesterday", "2024-13-01", "2024-02-30T00:00:00Z", "12:00"})
            QVERIFY2(!Instant::fromIso8601(QString::fromLatin1(bad)), bad);
    }

    void instantDateTimeKeepsZoneAndMoment() {
        const Instant utc = Instant::fromMicros(1714557600123456, true);
        QCOMPARE(utc.toDateTime().timeSpec(), Qt::UTC);
        QCOMPARE(utc.toLocal().toDateTime().timeSpec(), Qt::LocalTime);
        // QDateTime holds milliseconds, so the trip through it drops the last three digits: 123456
        // µs comes back as 123000. Code that needs microseconds must keep the Instant.
        QCOMPARE(Instant::fromDateTime(utc.toDateTime()).micros(), 1714557600123000);
        QVERIFY(utc.sameMoment(utc.toLocal()));
        // Equality also compares the UTC or local mark, while sameMoment compares only the point
        // in time. Two values for one moment can therefore be unequal.
        QVERIFY(utc != utc.toLocal());
        // Milliseconds are rounded down, not towards zero, so -1 µs belongs to millisecond -1 and
        // not to 0.
        QCOMPARE(Instant::fromMicros(-1).millis(), -1);
    }

    void traceIdUsesLocalTimeAndMicros() {
        // 14:30:05.120 local time (Seoul, +09:00), 4,321 µs past the millisecond boundary
        const qint64 micros = Instant::fromIso8601("2024-05-01T14:30:05.124321")->micros();
        // The clock returns a fixed moment, so the id can be compared as a whole string and does
        // not depend on when the test runs.
        const FunctionClock clock([micros] { return micros; });
        const QString id = TraceHelper::generateTraceId(QStringLiteral("STOP"), clock);
        // The tail matches the last four digits of the microsecond count, so its first digit
        // repeats the last digit of the milliseconds: .124321 gives .124 and then 4321.
        QCOMPARE(id, QStringLiteral("STOP-143005.124-4321"));
        QVERIFY(QRegularExpression(QStringLiteral("^STOP-\\d{6}\\.\\d{3}-\\d{4}$"))
                    .match(id)
                    .hasMatch());
    }

    // Here the last four digits are 0007. Without zero padding the tail would be a bare 7 and the
    // id would lose its fixed width.
    void traceIdPadsTail() {
        const qint64 micros = Instant::fromIso8601("2024-05-01T14:30:05.120007")->micros();
        const FunctionClock clock([micros] { return micros; });
        QCOMPARE(TraceHelper::generateTraceId(QStringLiteral("FFMPEG"), clock),
                 QStringLiteral("FFMPEG-143005.120-0007"));
    }

    void traceTimePassesResultThrough() {
        // The lambda captures nothing, so the coroutine does not depend on the lambda object
        // staying alive. waitFor runs an event loop until the task ends and returns its value.
        auto step = []() -> QCoro::Task<int> { co_return 42; };
        QCOMPARE(QCoro::waitFor(TraceHelper::time(step())), 42);
    }

    void dotEnvReadsKeys() {
        DotEnv env;
        // Asking before anything was loaded is an error, which is different from a missing key
        // after loading: that is a success holding an empty optional, as the last check shows.
        QCOMPARE(env.get(QStringLiteral("GRPC_HOST")).error().code, DotEnv::kNotInitialized);
        // One text covers the syntax: a comment line, an export prefix, spaces around the equals
        // sign, a hash inside quotes that is kept, an empty value, and a trailing note that is cut
        // off together with the space before it.
        env.loadFromText(QStringLiteral("# comment\nGRPC_HOST=localhost\nexport GRPC_PORT = 50051\n"
                                        "QUOTED=\"a b # c\"\nEMPTY=\nTRAIL=x # note\n"));
        QCOMPARE(*env.get(QStringLiteral("GRPC_HOST")).value(), QStringLiteral("localhost"));
        QCOMPARE(*env.get(QStringLiteral("GRPC_PORT")).value(), QStringLiteral("50051"));
        QCOMPARE(*env.get(QStringLiteral("QUOTED")).value(), QStringLiteral("a b # c"));
        // A key with nothing after the equals sign exists and holds an empty string, so
        // dereferencing the optional is valid here, unlike for MISSING.
        QCOMPARE(*env.get(QStringLiteral("EMPTY")).value(), QString());
        QCOMPARE(*env.get(QStringLiteral("TRAIL")).value(), QStringLiteral("x"));
        QVERIFY(!env.get(QStringLiteral("MISSING")).value().has_value());
    }

    void dotEnvMissingFileStaysUnloaded() {
        DotEnv env;
        QVERIFY(!env.load(QStringLiteral("/nonexistent/release.env")));
        QVERIFY(!env.isLoaded());
    }

    // A run against a backend on other ports replaces only the keys it names; an override file
    // that is named but cannot be read is an error, not a silent fall-back to the defaults.
    void dotEnvOverridesReplaceKeys() {
        QTemporaryDir dir;
        QFile defaults(dir.filePath(QStringLiteral("release.env")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("GRPC_HOST=localhost\nGRPC_PORT=50051\nWEB_HOST=mavunt.app\n");
        // Closing writes out the buffered text. The loader opens the file by its path and would
        // otherwise find it empty.
        defaults.close();
        QFile overrides(dir.filePath(QStringLiteral("ports.env")));
        QVERIFY(overrides.open(QIODevice::WriteOnly));
        overrides.write("GRPC_PORT=50061\nEXTRA=1\n");
        overrides.close();
        // Points the default lookup at the temporary folder, so loadDefault reads the release.env
        // made above and not the one shipped with the program.
        qputenv("MAVUNT_ASSETS_DIR", dir.path().toLocal8Bit());
        const QByteArray variable(DotEnv::kOverridesVariable);

        DotEnv env;
        qputenv(variable, overrides.fileName().toUtf8());
        // The three checks below cover the merge: GRPC_PORT is replaced by 50061, GRPC_HOST keeps
        // its default, and EXTRA, which only the override file has, is added.
        QVERIFY(env.loadDefault());
        QCOMPARE(env.value(QStringLiteral("GRPC_PORT")), QStringLiteral("50061"));
        QCOMPARE(env.value(QStringLiteral("GRPC_HOST")), QStringLiteral("localhost"));
        QCOMPARE(env.value(QStringLiteral("EXTRA")), QStringLiteral("1"));

        DotEnv missing;
        qputenv(variable, dir.filePath(QStringLiteral("gone.env")).toUtf8());
        const Status loaded = missing.loadDefault();
        QVERIFY(!loaded);
        // The message must name the variable, so that whoever set a wrong path can see which
        // setting to correct.
        QVERIFY2(loaded.error().message.contains(QLatin1String(DotEnv::kOverridesVariable)),
                 qPrintable(loaded.error().toString()));
        // The defaults were readable, yet a failed override leaves the object unloaded, so no
        // caller can go on with half of the configuration.
        QVERIFY(!missing.isLoaded());

        DotEnv plain;
        qunsetenv(variable);
        QVERIFY(plain.loadDefault());
        QCOMPARE(plain.value(QStringLiteral("GRPC_PORT")), QStringLiteral("50051"));
        qunsetenv("MAVUNT_ASSETS_DIR");
    }

    // Needs MAVUNT_SOURCE_DIR in the environment, since the file is taken from the source tree.
    // Changing any of these hosts in the shipped file makes this test fail.
    void shippedEnvPointsAtLoopback() {
        DotEnv env;
        QVERIFY(env.load(qEnvironmentVariable("MAVUNT_SOURCE_DIR") + "/assets/release.env"));
        for (const char* key : {"GRPC_HOST", "AI_GRPC_HOST", "STT_GRPC_HOST", "CRM_GRPC_HOST"})
            QCOMPARE(env.value(QString::fromLatin1(key)), QStringLiteral("localhost"));
    }

    void crashHookWritesLocalLog() {
        QTemporaryDir dir;
        const mode_t umaskBefore = ::umask(022);
        // The umask belongs to the whole process. The guard restores it even when a failed check
        // returns early.
        const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
        sentryUtils.setCrashLogPath(dir.filePath("crash.log"));
        LogCapture log;
        int forwarded = 0;
        // The callback captures local variables by reference, so it has to be removed before this
        // test ends. A failed comparison inside it leaves only the lambda, which is why the count
        // is raised first and checked separately later.
        const int id = sentryUtils.addForwarder([&](const CrashReport& r) {
            ++forwarded;
            QCOMPARE(r.area, QStringLiteral("[UPLOAD GUARD]"));
        });
        sentryUtils.report(QStringLiteral("[UPLOAD GUARD]"), QStringLiteral("upload failed"),
                           QStringLiteral("timeout"));
        sentryUtils.removeForwarder(id);
        // Clears the path before the temporary folder is deleted, so that later reports do not aim
        // at a folder that is gone.
        sentryUtils.setCrashLogPath({});

        QCOMPARE(forwarded, 1);
        QVERIFY(log.contains(QStringLiteral("ERROR [UPLOAD GUARD] upload failed | timeout")));
        QFile file(dir.filePath("crash.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("\"area\":\"[UPLOAD GUARD]\""));
        QVERIFY(content.contains("\"exception\":\"timeout\""));
        // The log is the user's alone, though the umask would let everybody read it.
        QCOMPARE(fileMode(dir.filePath("crash.log")), 0600);
    }

    void observableNotifiesOnRealChange() {
        Observable<QString> uid;
        QSignalSpy spy(&uid, &ObservableBase::changed);
        // The value starts as an empty string, so setting an empty string changes nothing and
        // sends no signal. The same holds for the second "u1" below.
        uid.set(QString());
        QCOMPARE(spy.count(), 0);
        uid.set(QStringLiteral("u1"));
        uid.set(QStringLiteral("u1"));
        QCOMPARE(spy.count(), 1);
        // Refresh signals even though the value is the same, which takes the count from 1 to 2.
        uid.refresh();
        QCOMPARE(spy.count(), 2);

        QObject context;
        QStringList seen;
        // The last argument asks for an immediate call with the current value. That is why the
        // list starts with u1, which was set before the subscription, and then gets u2.
        uid.subscribe(
            &context, [&](const QString& v) { seen << v; }, true);
        uid.set(QStringLiteral("u2"));
        QCOMPARE(seen, QStringList({"u1", "u2"}));
    }

    // The logger itself cuts the query off every link, whoever logs the line and in which part.
    void loggerStripsUrlQueries_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logged");
        QTest::newRow("signed link")
            << "[UPLOAD] got https://files.example/a.jpg?token=secret&expires=1" << QString()
            << "[UPLOAD] got https://files.example/a.jpg";
        // The cut runs to the next space, so the colon after the fragment goes too. The port in
        // the link and the status code after it stay.
        QTest::newRow("in the error part") << "[DB] failed"
                                           << "GET http://127.0.0.1:8080/f?sig=abc#frag: 403"
                                           << "[DB] failed | GET http://127.0.0.1:8080/f 403";
        QTest::newRow("bucket link and fragment") << "gs://bucket/x?alt=media and file:///tmp/a#b"
                                                  << QString() << "gs://bucket/x and file:///tmp/a";
        QTest::newRow("no link keeps its question mark")
            << "[UI] ready? yes" << QString() << "[UI] ready? yes";
    }
    void loggerStripsUrlQueries() {
        QFETCH(QString, message);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        LogCapture log;
        logger.info(message, error);
        QCOMPARE(log.lines().size(), 1);
        // Compares only the end of the line, since the level comes in front. With an empty error
        // part there is no " | " separator either.
        QVERIFY2(log.lines().front().endsWith(logged), qPrintable(log.lines().front()));
        QVERIFY(!log.lines().front().contains(QStringLiteral("secret")));
    }

    // Every link keeps its place but loses what an OAuth return or a signed link carries,
    // whatever its scheme; a bare query keeps its shape with its secrets masked.
    void loggerMasksSecretParameters_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("our own scheme") << "nonBranch: mavunt://hubspot/oauth?code=c0de&state=s7a7e"
                                        << "nonBranch: mavunt://hubspot/oauth";
        QTest::newRow("any scheme") << "open notion-app://x/y?accessToken=t0k#f"
                                    << "open notion-app://x/y";
        QTest::newRow("a scheme without slashes")
            << "mailto:team?subject=Hi and mavunt:meeting?code=c0de"
            << "mailto:team and mavunt:meeting";
        // With no scheme in front there is no link to cut, so only the values of secret names are
        // replaced. The harmless x=1 and the separators stay, which keeps the line readable.
        QTest::newRow("a query without its link")
            << "[OAuth] /oauth?code=c0de&state=s7a7e&x=1 then &token=t0k;id_token=t0k"
            << "[OAuth] /oauth?code=<redacted>&state=<redacted>&x=1 then &token=<redacted>;"
               "id_token=<redacted>";
        // A name such as state counts as a parameter in the row above, where it follows a question
        // mark, an ampersand or a semicolon. After a space it is ordinary text and must survive.
        QTest::newRow("a state in a sentence stays")
            << "[UPLOAD] Stream event: state=running, bytes=10/20"
            << "[UPLOAD] Stream event: state=running, bytes=10/20";
    }
    void loggerMasksSecretParameters() {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        LogCapture log;
        logger.info(message);
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().front(), QStringLiteral("INFO ") + logged);
    }

    // The second net under the masking of the models and messages: whatever a line says, an
    // address or a number of a person does not reach a log, and nothing else is touched.
    void loggerMasksPersonalData_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("masked");
        // Adds a row whose expected output equals its input. These rows hold things that look like
        // a phone number, an address or a participant id but are needed for diagnosis, so a
        // broader pattern has to pass them all.
        const auto same = [](const char* name, const char* line) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(line);
        };
        same("uuid", "[Sync] meeting 0190a3b2-7c4e-7def-8123-456789abcdef created");
        // Its groups are digits joined by hyphens, much like a phone number, so the number pattern
        // must not match inside it.
        same("digit-only uuid", "id 12345678-1234-1234-1234-123456789012");
        same("iso time with offset", "at 2026-12-15T06:20:00.123+09:00 and 2026-12-15 06:20");
        same("loopback with port", "[STT] connected to 127.0.0.1:50053 (port 50053)");
        // A plus sign alone does not make a phone number: +1048576 has seven digits and stays,
        // while the international numbers below are longer.
        same("sizes", "[UPLOAD] bytes: 1048576/20971520, 240000 bytes, +1048576 bytes");
        same("epoch millis and micros", "at 1734234567890 (1714557600123000 us)");
        same("trace id", "[STOP] STOP-143005.124-4321 FFMPEG-043005.120-0007");
        same("user id", "uid XyZ12abc9QwErTy1234567890ab me@ not an address");
        same("version and duration", "version 1.2.3+45, 01:02:03, 010.5 s");
        // The words item and system end in "em", so the id prefix may only match at the start of a
        // word.
        same("words that end in a prefix", "item:3 system:ok anim: x");
        // Masking twice must give the same result, because models may already have masked an id
        // before the line reaches the logger.
        same("a masked id stays masked", "participantIds: [u1, em:***, pn:***]");
        // The name part may hold dots, hyphens and a plus sign, but the full stop that ends the
        // sentence is not part of the address and stays.
        QTest::newRow("e-mail address") << "[Auth] code sent to Kim.Min-su+work@mail.example.co.kr."
                                        << "[Auth] code sent to <email>.";
        QTest::newRow("unicode address") << "to 김민수@example.com"
                                         << "to <email>";
        QTest::newRow("international numbers")
            << "call +82 10-1234-5678 or +821012345678 or +1 (555) 123-4567"
            << "call <phone> or <phone> or <phone>";
        QTest::newRow("national numbers")
            << "010-1234-5678, 02-123-4567, (02) 123 4567, 555-123-4567, 01012345678"
            << "<phone>, <phone>, <phone>, <phone>, <phone>";
        QTest::newRow("participant ids keep their kind")
            << "participantIds: [u1, em:a@b.io, pn:+821012345678, li:kim-minsu, nm:Kim]"
            << "participantIds: [u1, em:***, pn:***, li:***, nm:***]";
        // Two rules meet here: the query is cut as for any link, and the address that remains is
        // masked, leaving only the scheme.
        QTest::newRow("address in a link") << "mailto:a@b.io?subject=x"
                                           << "mailto:<email>";
    }
    void loggerMasksPersonalData() {
        QFETCH(QString, line);
        QFETCH(QString, masked);
        LogCapture log;
        logger.info(line);
        QCOMPARE(log.lines().front(), QStringLiteral("INFO ") + masked);
    }

    void participantIdMaskKeepsTheKind_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("masked");
        QTest::newRow("address") << "em:a@b.io"
                                 << "em:***";
        QTest::newRow("number") << "pn:+821012345678"
                                << "pn:***";
        QTest::newRow("linkedin") << "li:kim"
                                  << "li:***";
        // Everything after the prefix is hidden, including the part after the space. This function
        // gets a single id, so it has no end of word to look for.
        QTest::newRow("name") << "nm:Kim Min-su"
                              << "nm:***";
        QTest::newRow("user id") << "0190a3b2"
                                 << "0190a3b2";
        // There is nothing to hide after the prefix, so no stars are added that would suggest a
        // value.
        QTest::newRow("prefix alone") << "em:"
                                      << "em:";
    }
    void participantIdMaskKeepsTheKind() {
        QFETCH(QString, id);
        QFETCH(QString, masked);
        QCOMPARE(maskParticipantId(id), masked);
    }

    // Worker threads log too: once removeSink returns, the sink's owner may be gone, so no
    // thread may still be inside the sink.
    void removedSinkIsNoLongerRunning() {
        // Atomic because the worker writes these flags while the test thread reads them.
        std::atomic<bool> entered{false};
        std::atomic<bool> left{false};
        const int sink = logger.addSink([&](Logger::Level, const QString& line) {
            if (!line.contains(QStringLiteral("from the worker")))
                return;
            entered = true;
            // Holds the worker inside the sink long enough for removeSink to be called meanwhile.
            // A removeSink that did not wait would return while left is still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = true;
        });
        std::thread worker([] { logger.info(QStringLiteral("from the worker")); });
        // Waits until the worker is really inside the sink. Removing it earlier could mean the
        // sink never ran, and the test would prove nothing.
        QTRY_VERIFY(entered.load());
        logger.removeSink(sink);
        // Must be checked before the join. Once the worker has finished, left would be true
        // whether or not removeSink had waited.
        QVERIFY(left.load());
        worker.join();
    }

    // Recordings and the database are the owner's alone, whatever umask the program got: folders
    // made on the way are 0700, a folder left open by an earlier version is narrowed, and a
    // finished file is 0600.
    void privateFoldersAndFilesIgnoreTheUmask() {
        // With 022 an ordinary new folder gets 0777 less 022, which is 0755, and an ordinary file
        // 0666 less 022, which is 0644. Both wider modes are confirmed below before the helper
        // narrows them.
        const mode_t before = ::umask(022);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto mode = [](const QString& path) {
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0
                       ? static_cast<int>(info.st_mode & 07777)
                       : -1;
        };

        // None of the three levels exists yet. Each is checked, because creating the parents with
        // a plain mkpath would leave them at 0755 even if the last folder were private.
        const QString nested = root.filePath(QStringLiteral("documents/audio/meeting-1"));
        QVERIFY(ensurePrivateDir(nested));
        QCOMPARE(mode(root.filePath(QStringLiteral("documents"))), 0700);
        QCOMPARE(mode(root.filePath(QStringLiteral("documents/audio"))), 0700);
        QCOMPARE(mode(nested), 0700);

        const QString open = root.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        QCOMPARE(mode(open), 0755);
        QVERIFY(ensurePrivateDir(open));
        QCOMPARE(mode(open), 0700);

        const QString file = nested + QStringLiteral("/message.ogg");
        {
            // The inner scope closes the file at its end, so the mode is narrowed on a finished
            // file, as after a recording.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("OggS");
        }
        QCOMPARE(mode(file), 0644);
        QVERIFY(makeOwnerOnly(file));
        QCOMPARE(mode(file), 0600);

        // A file where a folder is asked for, and no file at all, are refused.
        QVERIFY(!ensurePrivateDir(file));
        QVERIFY(!makeOwnerOnly(nested + QStringLiteral("/missing.ogg")));
        ::umask(before);
    }

    // Every way the program writes a file (an open for writing or appending, a save put in place
    // whole, a copy, a descriptor) gives a file of 0600 from its first byte, even under umask
    // 000, and narrows one an earlier version left open to everybody, with the contents the way
    // asks for.
    void writtenFilesAreOwnerOnly_data() {
        QTest::addColumn<QString>("way");
        // Only the rows with the way "open" use this mode. The others carry a value just to fill
        // the column.
        QTest::addColumn<int>("openMode");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QByteArray>("contents");
        const int write = QIODevice::WriteOnly;
        const int append = QIODevice::Append | QIODevice::Text;
        QTest::newRow("write, new") << "open" << write << false << QByteArray("new!");
        QTest::newRow("write over a wider file") << "open" << write << true << QByteArray("new!");
        QTest::newRow("append, new") << "open" << append << false << QByteArray("new!");
        // The earlier file holds "old, ", so keeping it and adding the new text gives "old, new!".
        // A helper that truncated on append would lose the first part.
        QTest::newRow("append to a wider file")
            << "open" << append << true << QByteArray("old, new!");
        // Read-write does not truncate. The earlier file holds "old!new!", and writing four bytes
        // at the start replaces only the first half.
        QTest::newRow("read-write keeps the rest")
            << "open" << int(QIODevice::ReadWrite) << true << QByteArray("new!new!");
        // Has no partner row with an earlier file, because this mode refuses one; ownerOnlyEdges
        // covers that refusal.
        QTest::newRow("new only") << "open" << int(write | QIODevice::NewOnly) << false
                                  << QByteArray("new!");
        QTest::newRow("save, new") << "save" << write << false << QByteArray("new!");
        QTest::newRow("save over a wider file") << "save" << write << true << QByteArray("new!");
        QTest::newRow("copy, new") << "copy" << write << false << QByteArray("new!");
        QTest::newRow("copy over a wider file") << "copy" << write << true << QByteArray("new!");
        QTest::newRow("descriptor over a wider file")
            << "descriptor" << write << true << QByteArray("new!");
    }
    void writtenFilesAreOwnerOnly() {
        QFETCH(QString, way);
        QFETCH(int, openMode);
        QFETCH(bool, earlier);
        QFETCH(QByteArray, contents);
        // With no umask a plainly created file is 0666, so a 0600 found later can only come from
        // the helper.
        const mode_t before = ::umask(0);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath(QStringLiteral("settings.json"));
        if (earlier) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(way == QLatin1String("open") && openMode == QIODevice::ReadWrite ? "old!new!"
                                                                                       : "old, ");
            old.close();
            QCOMPARE(fileMode(path), 0666);
        }

        if (way == QLatin1String("open")) {
            QFile file(path);
            const Status opened = openOwnerOnly(file, QIODevice::OpenMode(openMode));
            QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error().message));
            // Checked before the first write, so the contents are never in a file that others
            // could open.
            QCOMPARE(fileMode(path), 0600);
            QCOMPARE(file.write("new!"), 4);
        } else if (way == QLatin1String("save")) {
            // QSaveFile writes to a temporary file and renames it over the target on commit. The
            // mode that counts is therefore the one after the commit, which the common check below
            // reads.
            QSaveFile file(path);
            QVERIFY(openOwnerOnly(file).ok());
            file.write("new!");
            QVERIFY(file.commit());
        } else if (way == QLatin1String("copy")) {
            const QString source = root.filePath(QStringLiteral("photo.png"));
            QFile from(source);
            QVERIFY(from.open(QIODevice::WriteOnly));
            from.write("new!");
            from.close();
            QVERIFY(copyOwnerOnly(source, path).ok());
            // The source was made with mode 0666 and must keep it: the copy is private, but the
            // user's own file is not touched.
            QCOMPARE(fileMode(source), 0666);
        } else {
            // The flags are those of the system open call. O_TRUNC drops the earlier "old, ", and
            // the caller owns the descriptor and has to close it.
            const Result<int> fd = openOwnerOnly(path, O_WRONLY | O_CREAT | O_TRUNC);
            QVERIFY(fd.ok());
            QCOMPARE(::write(*fd, "new!", 4), ssize_t(4));
            ::close(*fd);
        }
        QCOMPARE(fileMode(path), 0600);
        // Each branch has closed its file by now, so buffered bytes are on disk and the contents
        // can be compared.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), contents);
    }

    // What the helpers refuse, and what they leave: a new-only file already there, a copy of
    // nothing (no empty copy left), a read of nothing; a umask that takes the owner's own bits
    // does not leave a new file the program cannot open again; a child such as FFmpeg makes its
    // files owner-only.
    void ownerOnlyEdges() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // This umask takes away the owner's write bit and all bits of the others: 0600 would
        // become 0400. Relying on the mode given at creation is not enough, so the helper has to
        // set 0600 itself.
        const mode_t before = ::umask(0277);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        const QString path = root.filePath(QStringLiteral("crash.log"));
        {
            QFile file(path);
            QVERIFY(openOwnerOnly(file, QIODevice::Append).ok());
            file.write("one\n");
        }
        QCOMPARE(fileMode(path), 0600);
        {
            // Opens the same file a second time for appending, as a later run does with its log.
            // With 0400 an ordinary user would be refused here.
            QFile again(path);
            QVERIFY(openOwnerOnly(again, QIODevice::Append).ok());
        }
        QFile existing(path);
        const Status refused = openOwnerOnly(existing, QIODevice::WriteOnly | QIODevice::NewOnly);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, errc::kOpenFailed);
        // The error carries the path, so a log line tells which file could not be opened.
        QVERIFY(refused.error().message.contains(path));

        const QString copy = root.filePath(QStringLiteral("copy.png"));
        QVERIFY(!copyOwnerOnly(root.filePath(QStringLiteral("missing.png")), copy).ok());
        // The source has to be opened before the target is created, or a failed copy would leave
        // an empty file that looks like a result.
        QVERIFY(!QFile::exists(copy));
        QFile missing(root.filePath(QStringLiteral("missing.json")));
        QVERIFY(!openOwnerOnly(missing, QIODevice::ReadOnly).ok());
        QVERIFY(!QFile::exists(missing.fileName()));

        ::umask(0);
        // The test itself now runs with umask 0, which a child inherits. The modes expected below,
        // 0700 and 0600, are what a umask of 077 in the child gives.
        QProcess child;
        // Has to come before start, because it prepares how the child process is launched.
        childMakesOwnerOnlyFiles(child);
        const QString made = root.filePath(QStringLiteral("made"));
        // The first argument after the script becomes $0, so the path reaches the shell as data
        // and needs no quoting inside the script. The colon is a command that does nothing; its
        // redirection creates the file.
        child.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("mkdir \"$0\" && : > \"$0/out.ogg\""), made});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(fileMode(made), 0700);
        QCOMPARE(fileMode(made + QStringLiteral("/out.ogg")), 0600);
    }

    // Qt's own settings (a file dialog's last folder), written by Qt itself under umask 000, stay
    // the user's alone: in a 0700 folder of the program's, 0600 at every save, and a file an
    // earlier run left open to everybody is narrowed.
    void qtSettingsAreOwnerOnly_data() {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("first run") << false;
        QTest::newRow("a wider file of an earlier run") << true;
    }
    void qtSettingsAreOwnerOnly() {
        QFETCH(bool, earlier);
        const mode_t before = ::umask(0);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Two levels that do not exist on a first run, so the helper has to create them as well.
        const QString config = root.filePath(QStringLiteral("data/config"));
        const QString file = config + QStringLiteral("/QtProject.conf");
        if (earlier) {
            QVERIFY(QDir().mkpath(config));
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[FileDialog]\nlastVisited=file:///home\n");
            old.close();
            QCOMPARE(fileMode(file), 0666);
        }
        // Must come before any QSettings object is made, as it decides where Qt looks for the
        // file. Each row has its own folder, so the second call has to redirect Qt again.
        QVERIFY(keepQtSettingsPrivate(config));
        QCOMPARE(fileMode(config), 0700);
        // On a first run Qt has written nothing yet, and a missing file would give -1. So the
        // helper itself creates the file, and Qt later finds it already private.
        QCOMPARE(fileMode(file), 0600);
        // Saves twice, so that the mode is also checked after a save over a file Qt has already
        // written.
        for (const QString& folder : {QStringLiteral("/tmp"), QStringLiteral("/home")}) {
            QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
            // Shows that Qt really uses the redirected file. Otherwise the test would change the
            // settings of the user who runs it, and the mode checks would prove nothing.
            QCOMPARE(qt.fileName(), file);
            qt.setValue(QStringLiteral("FileDialog/lastVisited"), folder);
            qt.sync();
            QCOMPARE(qt.status(), QSettings::NoError);
            QCOMPARE(fileMode(file), 0600);
        }
        QVERIFY(QFile(file).size() > 0);
        // Hidden files are listed too, so a lock or temporary file left behind by a save would
        // fail the test.
        QCOMPARE(QDir(config).entryList(QDir::Files | QDir::Hidden), QStringList{"QtProject.conf"});
    }
};

// Starts a QCoreApplication without a GUI, so the tests need no display. The include after it
// brings in the generated meta-object code, which a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
