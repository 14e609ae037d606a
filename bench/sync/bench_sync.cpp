// Stop-to-sent of a one-hour recording (merged PCM present) through the message road: convert,
// check, upload to the local backend and send, against the sum of the bare `ffmpeg` conversion and
// a disk copy of its Ogg, in rounds of the same run interleaved with the first side alternating
// (MAVUNT_BENCH_ROUNDS, default 3; min and median of each). Goal: at most 1.2 times the baseline.
// Run: build/bench/sync/bench_sync
#include "api_test_support.h"
#include "bench_rounds.h"

#include "api/meeting_grpc_interface.h"
#include "core/instant.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/meeting_utils.h"
#include "sync/meeting_message_sync_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

using namespace mavunt;

namespace {

// Mono 16-bit samples at 48 kHz make 96,000 bytes a second, so the hour of kSeconds comes to
// 345,600,000 bytes.
constexpr qint64 kPcmBytesPerSecond = 48000 * 2;
constexpr qint64 kSeconds = 3600;

// Borrowed from main, where the fixture lives on the stack. Both globals are set before the
// benchmarks run, and the pointer is cleared before the fixture stops.
testing::ApiFixture* g_fixture = nullptr;
QString g_meetingId;

// Speech-like PCM: a tone with noise, written in one-second blocks.
bool writePcm(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The fixed seed gives the same noise, and so the same bytes to encode, on each run.
    QRandomGenerator generator(3);
    QByteArray block(kPcmBytesPerSecond, Qt::Uninitialized);
    qint64 sample = 0;
    // Whole blocks only: a size that is not a multiple of 96,000 would be rounded up to the next
    // second.
    for (qint64 written = 0; written < bytes; written += block.size()) {
        for (qint64 i = 0; i + 1 < block.size(); i += 2, ++sample) {
            const double tone = 6000.0 * std::sin(2.0 * M_PI * 220.0 * double(sample) / 48000.0);
            // The tone stays within 6000 either way and the noise adds -300 to 299, so the sum
            // fits a qint16 without clipping.
            const auto value = qint16(tone + double(generator.bounded(600)) - 300.0);
            // Low byte first, whatever the host's byte order: 1000 (0x03e8) is stored as e8 03.
            block[i] = char(value & 0xff);
            block[i + 1] = char((value >> 8) & 0xff);
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

bool runProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // -1 waits without a time limit, since an hour's conversion can outlast the default 30
    // seconds. The exit status is checked as well because the exit code means nothing after a
    // crash.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool storeRecordingRow(const QString& id, const QString& pcm) {
    db::RMeetingMessage row(id, core::Instant::nowUtc());
    row.meetingId = g_meetingId;
    row.senderId = QStringLiteral("bench-user");
    row.type = QStringLiteral("MT_AUDIO");
    row.pcmPath = pcm;
    row.durationSeconds = kSeconds;
    row.state = QStringLiteral("processing");
    // The row is captured by value, so the body holds its own copy and does not depend on this
    // function's locals.
    const db::RealmUtils::Body body = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    return testing::waitTask(g_fixture->root().db().realmUtils.write(body)).ok();
}

void BM_StopToSentOneHour(benchmark::State& state) {
    QTemporaryDir docs;
    media::MeetingUtils& utils = g_fixture->root().media();
    utils.setDocumentsDir(docs.path());
    utils.setFileStorage(g_fixture->app().storage());
    const QString dir = utils.getAudioDir(g_meetingId).value();
    const QString bareInput = dir + QStringLiteral("/bare.pcm");
    if (!writePcm(bareInput, kSeconds * kPcmBytesPerSecond)) {
        state.SkipWithError("cannot write the PCM");
        return;
    }
    const QString bareOutput = dir + QStringLiteral("/bare.ogg");
    const QString copied = docs.filePath(QStringLiteral("copy.ogg"));
    // The bit rate comes from the same MeetingUtils object that was set up above, not from a
    // constant here.
    const QStringList bareArguments =
        media::MeetingUtils::opusArguments(bareInput, bareOutput, utils.opusBitrateKbps);

    const int fromEnv = qEnvironmentVariableIntValue("MAVUNT_BENCH_ROUNDS");
    const int rounds = fromEnv > 0 ? fromEnv : 3;
    int run = 0;
    bool failed = false;
    std::vector<double> roads;
    std::vector<double> baselines;
    for (auto _ : state) {
        // Neither callback can end the rounds early, so a failure is latched in failed, the
        // remaining rounds skip their work, and the check after the loop discards the figures.
        bench::interleave(
            rounds,
            [&] {
                // A message of its own each round, so that nothing of an earlier round is reused.
                const QString id = QStringLiteral("hour-%1").arg(++run);
                const QString pcm = dir + QLatin1Char('/') + id + QStringLiteral(".pcm");
                QFile::remove(pcm);
                // The single PCM is renamed into place rather than copied, which keeps another
                // 345.6 MB write out of the round. The row must be stored before the lookup below,
                // which dereferences its result.
                if (failed || !QFile::rename(bareInput, pcm) || !storeRecordingRow(id, pcm)) {
                    failed = true;
                    return 0.0;
                }
                const auto message = models::JMeetingMessage::fromRealm(
                    *g_fixture->root().db().realm->find<db::RMeetingMessage>(db::PrimaryKey(id)));
                core::Status sent;
                const double ms = bench::timedMs([&] {
                    sent =
                        testing::waitTask(g_fixture->root().messageSync().uploadFileAndSendMessage(
                            g_meetingId, message, id));
                });
                // The PCM goes back under its bare name outside the timed part, because the
                // baseline and the next round both read it there. This also fails the run if the
                // road did not leave the PCM in place.
                failed = failed || !sent || !QFile::rename(pcm, bareInput);
                return ms;
            },
            [&] {
                // Both outputs of the previous round go first, untimed: QFile::copy refuses to
                // overwrite an existing file.
                QFile::remove(bareOutput);
                QFile::remove(copied);
                return bench::timedMs([&] {
                    failed = failed || !runProcess(QStringLiteral("ffmpeg"), bareArguments) ||
                             !QFile::copy(bareOutput, copied);
                });
            },
            roads, baselines);
        if (failed) {
            state.SkipWithError("the road or its baseline failed");
            return;
        }
        // The rounds are in milliseconds and the manual time is in seconds: a median of 4500 ms is
        // reported as 4.5.
        state.SetIterationTime(bench::median(roads) / 1000);
    }
    bench::reportAgainst(state, int(roads.size()), "road", roads, "ffmpeg_and_copy", baselines);
    bench::printAgainst("stop to sent of a one-hour recording", roads,
                        "bare ffmpeg and a copy of its Ogg", baselines, "<= 1.20x");
}

// One iteration is enough, as the rounds inside it do the repeating.
BENCHMARK(BM_StopToSentOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    testing::ApiFixture fixture;
    if (const QString error = fixture.start(); !error.isEmpty()) {
        fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 1;
    }
    // The same id is the sender of each stored row and the participant of the meeting created
    // next.
    if (!fixture.signIn(QStringLiteral("bench-user"))) {
        fprintf(stderr, "cannot sign in\n");
        return 1;
    }
    const auto meeting = testing::waitTask(fixture.api().meetings.createMeeting(
        {QStringLiteral("bench-user")}, core::Instant::nowUtc()));
    if (!meeting) {
        fprintf(stderr, "cannot create the meeting\n");
        return 1;
    }
    g_fixture = &fixture;
    g_meetingId = meeting->id();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;
    fixture.stop();
    return 0;
}
