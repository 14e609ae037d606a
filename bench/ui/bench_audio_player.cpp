// Opening a one-hour recording with a 1,500-utterance transcript in the audio player screen until
// it is painted playing with the transcript shown, against a bare QMediaPlayer opening and
// playing the same file plus QJsonDocument::fromJson of the same transcript, in the same run.
// Playing means the position has moved: Qt Multimedia reports the playing state as soon as it is
// asked to play, before any sound.
// Goal: at most 1.5 times. Both play on a PulseAudio null sink of the benchmark's own; the screen
// is the root's page over the local backend (the storage check of the recording, the transcript's
// link). After the first opening the transcript is in the file cache, as when a user opens a
// recording again. Rounds interleave the two sides, the first alternating.
// Run: build/bench/ui/bench_audio_player

#include "bench_support.h"
#include "support/pulse_server.h"
#include "sync_test_support.h"

#include "app/audio_player_pages.h"
#include "cloud/file_storage.h"
#include "cloud/firebase_settings.h"
#include "db/schema/meeting_objects.h"
#include "media/qt_media_playback.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/audio_player_transcript.h"
#include "ui/audio_player/audio_player_screen.h"
#include "ui/transcription/transcription_widget.h"

#include <QAudioOutput>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>
#include <vector>

using namespace mavunt;
using testing::kAlice;
using testing::waitTask;

namespace {

constexpr int kSeconds = 3600;
constexpr int kUtterances = 1500;
constexpr int kWaitMs = 60000;
const QString kMessageId = QStringLiteral("bench-recording");

// Sentences of 6 to 20 words, three speakers taking turns, evenly over the hour.
QByteArray transcriptJson() {
    const QStringList words{"the",    "budget", "launch", "plan",     "review",  "design",
                            "team",   "next",   "week",   "customer", "issue",   "fixed",
                            "we",     "should", "talk",   "about",    "numbers", "report",
                            "Friday", "demo",   "call",   "approved", "support", "tomorrow"};
    QRandomGenerator random(40);
    QJsonArray utterances;
    const double step = double(kSeconds) / kUtterances;
    int speaker = 0;
    for (int i = 0; i < kUtterances; ++i) {
        QStringList sentence;
        const int count = 6 + int(random.bounded(15));
        for (int w = 0; w < count; ++w)
            sentence.append(words.at(int(random.bounded(words.size()))));
        QString text = sentence.join(QLatin1Char(' ')) + QLatin1Char('.');
        text[0] = text[0].toUpper();
        if (random.bounded(3) == 0)
            speaker = int(random.bounded(3));
        utterances.append(QJsonObject{{"speaker", speaker},
                                      {"start_seconds", i * step},
                                      {"end_seconds", (i + 1) * step - 0.2},
                                      {"transcript", text},
                                      {"confidence", 0.9}});
    }
    return QJsonDocument(QJsonObject{{"metadata", QJsonObject{{"language", "en-US"}}},
                                     {"utterances", utterances}})
        .toJson(QJsonDocument::Compact);
}

bool encodeHour(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=220:duration=%1").arg(kSeconds), "-ac", "1",
                  "-c:a", "libopus", "-b:a", "24k", path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The sound server, the local backend with the recording's objects, its stored row and meeting,
// and the root's audio player pages.
struct Stage {
    testing::PulseServer pulse;
    testing::SyncFixture fx;
    QString failure;
    QString audio;
    QString transcriptFile;
    models::JMeetingMessage message;
    std::unique_ptr<app::AudioPlayerPages> pages;
    // The screen's share until it had settled (audio loaded, transcript read), per opening.
    std::vector<double> settledMs;

    Stage() { failure = prepare(); }

    QString prepare() {
        if (QString why = pulse.start(); !why.isEmpty())
            return QStringLiteral("no sound server: ") + why;
        qputenv("PULSE_SERVER", pulse.address().toLocal8Bit());
        media::QtMediaPlayback::selectBackend();
        if (QString why = fx.start(); !why.isEmpty())
            return QStringLiteral("no backend: ") + why;
        if (!fx.init())
            return QStringLiteral("no database");
        audio = fx.audioPath(kMessageId + QStringLiteral(".ogg"));
        if (!encodeHour(audio))
            return QStringLiteral("FFmpeg made no recording");
        const QByteArray transcript = transcriptJson();
        transcriptFile = pulse.filePath(QStringLiteral("transcript.json"));
        if (!testing::writeFile(transcriptFile, transcript))
            return QStringLiteral("cannot write the transcript");

        cloud::FileStorage& storage = *fx.api().app().storage();
        const QString folder = QStringLiteral("prod/meeting/") + fx.meetingId + QLatin1Char('/');
        const auto store = [&](const QString& name, const QByteArray& body,
                               const QString& type) -> std::optional<cloud::StorageReference> {
            const auto ref = storage.ref(folder + name);
            cloud::SettableMetadata metadata;
            metadata.contentType = type;
            if (!waitTask(ref.putData(body, metadata)->result()).ok())
                return std::nullopt;
            return ref;
        };
        const auto audioRef =
            store(kMessageId + QStringLiteral(".ogg"), testing::readFile(audio), "audio/ogg");
        const auto transcriptRef =
            store(kMessageId + QStringLiteral("_transcript.json"), transcript, "application/json");
        if (!audioRef || !transcriptRef)
            return QStringLiteral("upload failed");
        const QString audioUrl = waitTask(audioRef->getDownloadUrl()).valueOr(QString());
        const QString transcriptUrl = waitTask(transcriptRef->getDownloadUrl()).valueOr(QString());
        fx.storeRow(kMessageId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.filePath = audio;
            row.downloadUrl = audioUrl;
            row.storagePath = audioRef->toGsUri();
            row.transcriptDownloadUrl = transcriptUrl;
            row.transcriptStoragePath = transcriptRef->toGsUri();
            row.durationSeconds = kSeconds;
            row.state = QStringLiteral("sent");
        });
        message = fx.value(kMessageId);
        db::RMeeting meeting;
        meeting.id = fx.meetingId;
        meeting.hostUserId = kAlice;
        if (!waitTask(fx.api().db().realmUtils.write([meeting](db::WriteTxn& txn) {
                 txn.addOrUpdate(meeting);
             })).ok())
            return QStringLiteral("cannot store the meeting");

        // What the program's start-up hands the root.
        cloud::FirebaseSettings& handles = fx.api().root().cloud();
        handles.storageUSRef = fx.api().app().storage();
        handles.baseFSRef = fx.api().app().firestore();
        pages = std::make_unique<app::AudioPlayerPages>(fx.api().root(),
                                                        media::QtMediaPlayback::factory(), nullptr);
        return {};
    }

    // From the bubble's tap to the screen painted, playing, with the transcript shown.
    double openScreenMs(QImage& target) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QWidget> page(pages->open(message, {}, {}, nullptr));
        auto* screen = qobject_cast<ui::AudioPlayerScreen*>(page.get());
        if (!screen) {
            failure = QStringLiteral("no screen");
            return 0;
        }
        screen->resize(target.size());
        screen->show();
        state::AudioPlayerController& player = screen->controller();
        if (!waitUntil([&] { return !player.isLoading() && !player.isTranscriptLoading(); }))
            failure = QStringLiteral("the screen did not settle");
        settledMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        screen->togglePlayPause();
        if (!waitUntil([&] { return player.position.get() > 0 || player.errorMessage(); }) ||
            !player.isPlaying.get())
            failure = QStringLiteral("the screen did not play: ") +
                      player.errorMessage().value_or(QString());
        QPainter painter(&target);
        screen->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (screen->content() != ui::AudioPlayerScreen::Content::Transcript ||
            screen->transcriptionWidget()->mergedUtterances().size() != kUtterances)
            failure = QStringLiteral("the transcript is not shown");
        page.reset();
        QCoreApplication::processEvents();
        return ms;
    }

    // The same file opened and playing in a bare player, and the transcript file parsed.
    double bareMs() {
        QElapsedTimer clock;
        clock.start();
        QMediaPlayer player;
        QAudioOutput output;
        player.setAudioOutput(&output);
        player.setSource(QUrl::fromLocalFile(audio));
        if (!waitUntil([&] {
                return player.mediaStatus() == QMediaPlayer::LoadedMedia ||
                       player.error() != QMediaPlayer::NoError;
            }))
            failure = QStringLiteral("the bare player did not load");
        player.play();
        if (!waitUntil([&] {
                return player.playbackState() == QMediaPlayer::PlayingState &&
                       player.position() > 0;
            }))
            failure = QStringLiteral("the bare player did not play");
        QFile file(transcriptFile);
        const QJsonDocument parsed =
            QJsonDocument::fromJson(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        benchmark::DoNotOptimize(parsed.object().size());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        player.stop();
        return ms;
    }
};

void BM_OpenRecordingAgainstBarePlayer(benchmark::State& st) {
    constexpr int kRounds = 9;
    Stage stage;
    if (!stage.failure.isEmpty()) {
        st.SkipWithError(qPrintable(stage.failure));
        return;
    }
    QImage target(QSize(360, 720), QImage::Format_ARGB32_Premultiplied);
    // The first of each loads the player's libraries and fills the file cache.
    stage.openScreenMs(target);
    stage.bareMs();
    std::vector<double> screen;
    std::vector<double> bare;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return stage.openScreenMs(target); }, [&] { return stage.bareMs(); },
            screen, bare);
        st.SetIterationTime(bench::median(screen) / 1000);
    }
    if (!stage.failure.isEmpty())
        st.SkipWithError(qPrintable(stage.failure));
    bench::reportAgainst(st, kRounds, "screen", screen, "bare", bare);
    st.counters["screen_settled_median_ms"] = bench::median(stage.settledMs);
    stage.pages.reset();
    stage.fx.stop();
}
BENCHMARK(BM_OpenRecordingAgainstBarePlayer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
