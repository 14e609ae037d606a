// The local backend: stands in for the program's servers on this machine.
#include "app/app_service.h"
#include "backend_server.h"

#include "core/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Element 0 is the read end, watched by the event loop, and element 1 the write end, used by the
// signal handler. Both stay -1 until pipe() succeeds in main(), and the handlers are installed
// only after that, so onSignal() does not run with an unset descriptor.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt the program in the middle of an allocation or while it holds a lock, so
// the handler must keep to async-signal-safe calls. It only wakes the event loop through the pipe,
// and the actual quit happens there as ordinary code.
void onSignal(int) {
    const char byte = 1;
    // The value of the byte doesn't matter, only that the pipe becomes readable. The result is
    // kept in a variable because write() may be marked as one whose result must be used, and a
    // handler has no way to report a failure.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Returns nothing when the option was not given on the command line, even if it has a registered
// default, so the caller can tell "not given" from an explicit 0. A bad value ends the process
// with code 2.
std::optional<quint16> portArgument(const QCommandLineParser& parser, const QString& name) {
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    // The range is checked before the cast because quint16 wraps: 65536 would become 0, which asks
    // for a free port instead of being refused. Negative, empty and non-numeric texts already fail
    // in toUInt().
    if (!ok || value > 65535) {
        std::fprintf(stderr, "--%s needs a port number\n", qPrintable(name));
        std::exit(2);
    }
    return quint16(value);
}

// A positive number of seconds (fractions allowed), in milliseconds.
std::optional<qint64> secondsArgument(const QCommandLineParser& parser, const QString& name) {
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    // Written as !(value > 0) rather than value <= 0 so that NaN, which fails every such
    // comparison, is refused too. The upper bound of one day also stops infinity and keeps the
    // result at 86,400,000 ms or less, which fits a 32-bit int.
    if (!ok || !(value > 0) || value > 86400) {
        std::fprintf(stderr, "--%s needs a number of seconds\n", qPrintable(name));
        std::exit(2);
    }
    // The fraction of a millisecond is cut off, not rounded: 2.5 gives 2500 and 1.2345 gives 1234.
    return qint64(value * 1000);
}

// An option that takes a value; its help ends with the value used when it is not given.
QCommandLineOption valueOption(const QString& name, const QString& help, qint64 defaultValue,
                               const QString& valueName) {
    // The default goes into the help text only and is not registered with the option.
    // parser.value() is therefore empty when the option is absent, and the code that reads it must
    // check isSet() or fall back to the value already in the options.
    return QCommandLineOption(name, help + QStringLiteral(" (default: %1).").arg(defaultValue),
                              valueName);
}

// Every connection holds a file handle, and gRPC stops accepting for good once it runs out of
// them: take all the handles the system grants rather than the small default.
void raiseFileLimit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges, for example from
    // 1024 to 4096. If either call fails the old limit stays in force and startup goes on.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Exit codes: 2 for a command-line value refused here, 1 when the server can't start, otherwise
// the event loop's own code. Process-wide limits and allocator settings come first, before there
// are threads or connections for them to affect.
int main(int argc, char** argv) {
    raiseFileLimit();
    // Uploads pass through in megabyte messages. Served from the heap and kept there, those
    // buffers are reused instead of being mapped, faulted in and returned for every chunk.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    // Free memory at the top of the heap is handed back to the system only once it exceeds this
    // amount, so the buffers of one upload remain for the next.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Each speech stream's thread loads a recogniser of some fifty megabytes. In a heap of its own
    // per thread (the default), most of that stays mapped after the stream is gone; in two shared
    // ones, trimming gives it back.
    mallopt(M_ARENA_MAX, 2);
    // Must exist before the parser processes the arguments and before any notifier or event loop
    // is used. The server is a later local of main(), so it is destroyed before the application
    // object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mavunt-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the cloud services and the program's backend services on loopback. The first line "
        "written to standard output is \"listening port=<gRPC port> http_port=<HTTP port>\"."));
    parser.addHelpOption();
    // The version option prints the application's version, so this has to be set before process()
    // runs.
    QCoreApplication::setApplicationVersion(QStringLiteral(MAVUNT_VERSION));
    parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("gRPC port; 0 picks a free one. A port in use is refused (default: %1).")
            .arg(mavunt::backend::BackendOptions::kDefaultPort),
        QStringLiteral("port"), QString::number(mavunt::backend::BackendOptions::kDefaultPort));
    // No default is registered, since the one that applies depends on --port. Leaving the option
    // out passes an empty optional on.
    const QCommandLineOption httpPort(
        QStringLiteral("http-port"),
        QStringLiteral("HTTP port of download URLs; 0 picks a free one (default: %1, or a free "
                       "one when --port is 0).")
            .arg(mavunt::backend::BackendOptions::kDefaultHttpPort),
        QStringLiteral("port"));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder of the database, the stored files and the token key (default: none, "
                       "everything stays in memory)."),
        QStringLiteral("dir"));
    const QCommandLineOption memory(QStringLiteral("memory"),
                                    QStringLiteral("Keep everything in memory."));
    const QCommandLineOption test(
        QStringLiteral("test"),
        QStringLiteral("Serve the test-control service (journal, scripts, tokens)."));
    const QCommandLineOption keyFile(
        QStringLiteral("token-key-file"),
        QStringLiteral("File with the token signing key; made when missing (default: in the "
                       "data folder, or a fresh key in memory)."),
        QStringLiteral("file"));
    const QString seconds = QStringLiteral("seconds");
    // The default is read from a temporary BackendOptions, so the help follows the struct when its
    // defaults change.
    const QCommandLineOption idTokenTtl = valueOption(
        QStringLiteral("id-token-ttl"), QStringLiteral("Lifetime of ID tokens in seconds"),
        mavunt::backend::BackendOptions{}.idTokenSeconds, seconds);
    const QCommandLineOption hubspotTokenTtl =
        valueOption(QStringLiteral("hubspot-token-ttl"),
                    QStringLiteral("Lifetime of the HubSpot stand-in's access tokens in seconds"),
                    mavunt::backend::BackendOptions{}.hubspotTokenSeconds, seconds);
    const QCommandLineOption hubspotSecret(
        QStringLiteral("hubspot-client-secret"),
        QStringLiteral("With --test: the HubSpot client secret, for tests that call the "
                       "stand-in's token endpoint (default: a fresh one per run)."),
        QStringLiteral("secret"));
    const QCommandLineOption notionSecret(
        QStringLiteral("notion-client-secret"),
        QStringLiteral("With --test: the Notion client secret, for tests that call the "
                       "stand-in's token endpoint (default: a fresh one per run)."),
        QStringLiteral("secret"));
    const QCommandLineOption outboxFile(
        QStringLiteral("outbox-file"),
        QStringLiteral("Append every outbox mail (sign-in codes) to this file, made readable by "
                       "its owner only; the log masks the mails' addresses (default: none)."),
        QStringLiteral("file"));
    // Used only for the defaults shown in the help. Its times are in milliseconds while the
    // options take seconds, hence the divisions by 1000 below; being integer divisions, they would
    // drop a fraction of a second from the help.
    const mavunt::backend::BackendOptions::SpeechLimits speechDefaults;
    const QCommandLineOption sttStreams = valueOption(
        QStringLiteral("stt-streams-per-user"),
        QStringLiteral("Speech-to-text streams one user may hold at once; more are refused"),
        speechDefaults.streamsPerUser, QStringLiteral("count"));
    const QCommandLineOption sttRecognisers =
        valueOption(QStringLiteral("stt-recognisers"),
                    QStringLiteral("Speech recognisers running at once over all streams and file "
                                   "recognitions, by default one per processor (2 to 16); "
                                   "whoever is beyond them waits its turn"),
                    speechDefaults.recognisers, QStringLiteral("count"));
    const QCommandLineOption sttFirst = valueOption(
        QStringLiteral("stt-first-message-timeout"),
        QStringLiteral("Seconds a speech-to-text stream may take to send its configuration"),
        speechDefaults.firstMessageTimeoutMs / 1000, seconds);
    const QCommandLineOption sttQuiet = valueOption(
        QStringLiteral("stt-quiet-release"),
        QStringLiteral("Seconds without speech (silence or no audio) after which a speech-to-text "
                       "stream gives its recogniser up until speech comes again"),
        speechDefaults.quietReleaseMs / 1000, seconds);
    const QCommandLineOption sttTurn = valueOption(
        QStringLiteral("stt-turn"),
        QStringLiteral("Seconds a speech-to-text stream (or a file recognition) keeps its "
                       "recogniser before giving it up, at its next pause, to another user's that "
                       "waits (after a quarter of it to one that has waited half of it); a stream "
                       "that finds no pause within a quarter more is cut there"),
        speechDefaults.turnMs / 1000, seconds);
    const QCommandLineOption sttSilence = valueOption(
        QStringLiteral("stt-silence-timeout"),
        QStringLiteral("Seconds without audio after which a speech-to-text stream is closed"),
        speechDefaults.silenceTimeoutMs / 1000, seconds);
    const QCommandLineOption sttLead =
        valueOption(QStringLiteral("stt-max-lead"),
                    QStringLiteral("Seconds a speech-to-text stream's audio may run ahead of real "
                                   "time before the stream is refused, and its recogniser fall "
                                   "behind before the audio queued is skipped"),
                    speechDefaults.maxLeadMs / 1000, seconds);
    const QCommandLineOption sttWorkAfterEnd = valueOption(
        QStringLiteral("stt-work-after-end"),
        QStringLiteral("Most seconds of processor time a speech-to-text stream's queued audio "
                       "may still take after the client has ended its side (within them, what "
                       "it needs)"),
        speechDefaults.workAfterEndMs / 1000, seconds);
    const QCommandLineOption sttSecondPass(
        QStringLiteral("stt-second-pass"),
        QStringLiteral("Which live utterances are decoded a second time, as a whole: \"always\", "
                       "\"start\" (until a second of speech was heard) or \"never\" "
                       "(default: always)"),
        QStringLiteral("when"));
    // The help relies on the order of CallRateLimits::names(): its first eight entries are listed
    // as the kinds counted per user and minute, and the others are described by hand. Adding or
    // moving a kind there means checking this text.
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("Sets one call rate, as kind=count (0: unbounded); may be repeated. Per "
                       "user and minute: %1; reads: documents and objects read per user and "
                       "minute; per client address (all of loopback one): signUps an hour, pages "
                       "and joinRequests a minute (defaults: see the README).")
            .arg(mavunt::backend::CallRateLimits::names().mid(0, 8).join(QStringLiteral(", "))),
        QStringLiteral("kind=count"));
    const QCommandLineOption storageQuota =
        valueOption(QStringLiteral("storage-quota-mb"),
                    QStringLiteral("Megabytes (millions of bytes) one user's files, their metadata "
                                   "and documents may hold in all"),
                    mavunt::backend::BackendOptions{}.storageQuotaBytes / (1000 * 1000),
                    QStringLiteral("megabytes"));
    // An option left out of this list is unknown to the parser, and process() would refuse it on
    // the command line.
    parser.addOptions({port,         httpPort,   dataDir,         memory,        test,
                       keyFile,      idTokenTtl, hubspotTokenTtl, hubspotSecret, notionSecret,
                       outboxFile,   sttStreams, sttRecognisers,  sttFirst,      sttQuiet,
                       sttSilence,   sttLead,    sttWorkAfterEnd, sttSecondPass, rate,
                       storageQuota, sttTurn});
    // Ends the process itself for --help, --version and unknown options, so nothing below runs in
    // those cases.
    parser.process(app);

    // Starts from the defaults; an option that was not given mostly leaves its field as it is
    // here.
    mavunt::backend::BackendOptions options;
    options.port = portArgument(parser, QStringLiteral("port")).value_or(options.port);
    options.httpPort = portArgument(parser, QStringLiteral("http-port"));
    options.dataDir = parser.value(dataDir);
    options.memory = parser.isSet(memory);
    options.test = parser.isSet(test);
    options.tokenKeyFile = parser.value(keyFile);
    options.outboxFile = parser.value(outboxFile);
    if (parser.isSet(idTokenTtl))
        options.idTokenSeconds = parser.value(idTokenTtl).toLongLong();
    // The helper returns milliseconds and the field holds whole seconds, at least one: 2.7 becomes
    // 2700 and then 2, while 0.5 becomes 500, then 0, and is raised to 1.
    if (const auto ttl = secondsArgument(parser, QStringLiteral("hubspot-token-ttl")))
        options.hubspotTokenSeconds = std::max<qint64>(1, *ttl / 1000);
    if (parser.isSet(hubspotSecret)) {
        // Relies on options.test having been read above. A secret without --test is refused rather
        // than silently ignored.
        if (!options.test) {
            std::fprintf(stderr, "--hubspot-client-secret needs --test\n");
            return 2;
        }
        options.hubspotClientSecret = parser.value(hubspotSecret);
    }
    if (parser.isSet(notionSecret)) {
        if (!options.test) {
            std::fprintf(stderr, "--notion-client-secret needs --test\n");
            return 2;
        }
        options.notionClientSecret = parser.value(notionSecret);
    }
    if (parser.isSet(sttStreams)) {
        bool ok = false;
        // toInt() stores 0 here when the text is no number, but the check below then returns, so
        // that 0 never reaches the server.
        options.speech.streamsPerUser = parser.value(sttStreams).toInt(&ok);
        if (!ok || options.speech.streamsPerUser < 1) {
            std::fprintf(stderr, "--stt-streams-per-user needs a positive count\n");
            return 2;
        }
    }
    if (parser.isSet(sttRecognisers)) {
        bool ok = false;
        options.speech.recognisers = parser.value(sttRecognisers).toInt(&ok);
        // Only the lower bound is enforced; the 2 to 16 in the help describes the default, not a
        // limit on what may be given.
        if (!ok || options.speech.recognisers < 1) {
            std::fprintf(stderr, "--stt-recognisers needs a positive count\n");
            return 2;
        }
    }
    // For these times both the parsed value and the fallback are in milliseconds: "2.5" stores
    // 2500, and leaving the option out keeps the default.
    options.speech.firstMessageTimeoutMs =
        secondsArgument(parser, QStringLiteral("stt-first-message-timeout"))
            .value_or(options.speech.firstMessageTimeoutMs);
    options.speech.quietReleaseMs = secondsArgument(parser, QStringLiteral("stt-quiet-release"))
                                        .value_or(options.speech.quietReleaseMs);
    options.speech.turnMs =
        secondsArgument(parser, QStringLiteral("stt-turn")).value_or(options.speech.turnMs);
    options.speech.silenceTimeoutMs = secondsArgument(parser, QStringLiteral("stt-silence-timeout"))
                                          .value_or(options.speech.silenceTimeoutMs);
    options.speech.maxLeadMs =
        secondsArgument(parser, QStringLiteral("stt-max-lead")).value_or(options.speech.maxLeadMs);
    options.speech.workAfterEndMs = secondsArgument(parser, QStringLiteral("stt-work-after-end"))
                                        .value_or(options.speech.workAfterEndMs);
    if (parser.isSet(sttSecondPass)) {
        using SecondPass = mavunt::backend::speech::DecoderSettings::SecondPass;
        // The lookup is exact and case-sensitive, so "Always" is refused. "start" selects
        // UntilNormalised.
        const QHash<QString, SecondPass> when{
            {QStringLiteral("always"), SecondPass::Always},
            {QStringLiteral("start"), SecondPass::UntilNormalised},
            {QStringLiteral("never"), SecondPass::Never}};
        const auto chosen = when.constFind(parser.value(sttSecondPass));
        if (chosen == when.constEnd()) {
            std::fprintf(stderr, "--stt-second-pass takes always, start or never\n");
            return 2;
        }
        options.speech.decoder.secondPass = *chosen;
    }
    // Runs once for each --rate given, and not at all without one.
    for (const QString& setting : parser.values(rate)) {
        const QString name = setting.section(QLatin1Char('='), 0, 0);
        bool ok = false;
        // Takes everything after the first "=": "reads=100" gives 100, while "reads" (empty text)
        // and "reads=1=2" (the text "1=2") fail to parse and are refused.
        const int count = setting.section(QLatin1Char('='), 1).toInt(&ok);
        // The order matters: set() is called only with a parsed count of 0 or more, and its false
        // result is reported like a bad number.
        if (!ok || count < 0 || !options.rates.set(name, count)) {
            std::fprintf(
                stderr, "--rate takes kind=count, the kind one of: %s\n",
                qPrintable(mavunt::backend::CallRateLimits::names().join(QStringLiteral(", "))));
            return 2;
        }
    }
    if (parser.isSet(storageQuota)) {
        bool ok = false;
        const qint64 megabytes = parser.value(storageQuota).toLongLong(&ok);
        if (!ok || megabytes < 1) {
            std::fprintf(stderr, "--storage-quota-mb needs a positive number\n");
            return 2;
        }
        // Megabytes are millions of bytes here, matching the division in the help: 500 gives
        // 500,000,000.
        options.storageQuotaBytes = megabytes * 1000 * 1000;
    }
    // With neither --memory nor --data-dir there is nowhere to store anything, so memory mode is
    // switched on explicitly before the options reach the server.
    if (!options.memory && options.dataDir.isEmpty()) {
        mavunt::core::logger.warning(
            QStringLiteral("[backend] no --data-dir given: everything stays in memory"));
        options.memory = true;
    }

    mavunt::backend::BackendServer server(options);
    if (auto status = server.start(); !status) {
        std::fprintf(stderr, "mavunt-backend: %s\n", qPrintable(status.error().toString()));
        return 1;
    }
    // Done before the listening line is printed, so a client that waits for that line finds the
    // handlers registered.
    mavunt::backend::registerAppHandlers(server);
    // The ports are asked of the server, not taken from the options, because a requested 0 has
    // been replaced by the port actually bound.
    std::printf("listening port=%u http_port=%u\n", unsigned(server.port()),
                unsigned(server.httpPort()));
    // Standard output is fully buffered when it is a pipe or a file; without the flush, a parent
    // process waiting for this line could wait indefinitely.
    std::fflush(stdout);

    // SIGTERM and SIGINT end the event loop so that calls are closed and the store is left whole.
    if (::pipe(g_signalPipe) == 0) {
        // Installed only once the pipe exists. Until then, or if pipe() fails, both signals keep
        // their default action and end the process without reaching server.stop().
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        // Turns the byte from the handler into an event on the main thread, where calling quit()
        // is allowed. The byte is not read back, since one activation is enough to leave the loop.
        // The application owns the notifier.
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app,
                         [] { QCoreApplication::quit(); });
    }
    const int code = app.exec();
    // Runs after the loop has ended but while the application object still exists, and before the
    // server's destructor.
    server.stop();
    return code;
}
