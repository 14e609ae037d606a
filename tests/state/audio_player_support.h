/*
 * Sets up a real audio player controller, with its cache, downloader and repair, against the
 * fixture's local storage, while playback is faked and FFmpeg is scripted unless a test passes a
 * runner. reset() builds the parts and has to come first; make() hands them to a new controller,
 * and initialize() waits for its start-up to finish. The clock and the prober are reached through
 * callbacks, so a test may change `now` or `probes` after everything is built. encodedTone()
 * stands apart and returns bytes encoded by the real FFmpeg.
 */
#pragma once

#include "fake_playback.h"
#include "sync_test_support.h"

#include "cloud/file_storage.h"
#include "core/clock.h"
#include "media/audio_download.h"
#include "media/file_cache.h"
#include "media/media_playback.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/audio_repair.h"

#include "meeting.pb.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <memory>

// The audio player's parts over the message layer's fixture: a scripted player, the file cache
// in a folder of the test's own, the player's downloader, the repair with the message layer's
// road, and a clock the test sets.
namespace mavunt::testing {

class AudioPlayerParts {
public:
    // Keeps a reference, so the fixture has to outlive this object; the parts stay null until
    // reset().
    explicit AudioPlayerParts(SyncFixture& fx) : m_fx(fx) {}

    // A null runner leaves the repair on the scripted one; a given runner replaces it there,
    // though `scripted` is still created.
    void reset(media::FFmpegRunner* runner = nullptr) {
        // The controller and the repair go first, because the parts they were handed are replaced
        // below.
        controller.reset();
        repair.reset();
        // Replacing the temporary folder deletes the old one, so cached files do not carry over
        // from one test to the next.
        m_cacheRoot = std::make_unique<QTemporaryDir>();
        cache = std::make_unique<media::FileCache>(m_network, hosts(),
                                                   m_cacheRoot->filePath(QStringLiteral("files")));
        downloader = std::make_unique<media::AudioDownloader>(m_network, hosts());
        player = std::make_unique<FakePlayback>();
        scripted = std::make_shared<ScriptedRunner>();
        now = core::Clock::system().nowMicros();
        probes = [] { return ffprobePlayer(); };
        // Has to be set before repairDependencies(), which picks the runner by it.
        m_runner = runner;
        repair = std::make_unique<state::AudioRepair>(repairDependencies());
    }

    // What `repair` was made with.
    state::AudioRepair::Dependencies repairDependencies() {
        // Both branches of the runner choice need one common type, hence the cast. The lambdas
        // capture `this`, so they read `now` and `probes` when called, not when the repair is
        // built.
        return state::AudioRepair::Dependencies{
            storage(),
            m_runner ? *m_runner : static_cast<media::FFmpegRunner&>(*scripted),
            [this] { return probes(); },
            m_fx.api().root().db(),
            state::reuploadThrough(m_fx.sync()),
            m_fx.media().documentsDir(),
            [this] { return now; },
            [](const QString&, const QString&, const QString&) {}};
    }

    // A cache that cannot keep anything: its folder is a file.
    void breakCache() {
        const QString blocked = m_cacheRoot->filePath(QStringLiteral("blocked"));
        writeFile(blocked, "not a folder");
        // Call this before make(): the controller is given whatever cache exists at that moment.
        cache = std::make_unique<media::FileCache>(m_network, hosts(), blocked);
    }

    // Replaces the previous controller; the returned reference ends with the next make() or
    // reset().
    state::AudioPlayerController& make(const models::JMeetingMessage& message,
                                       const QString& localFilePath = {},
                                       const QString& audioUrl = {}) {
        state::AudioPlayerController::Dependencies deps{*player,
                                                        *cache,
                                                        *downloader,
                                                        storage(),
                                                        m_fx.api().root().db(),
                                                        *repair,
                                                        m_fx.media().documentsDir(),
                                                        [this] { return now; },
                                                        {},
                                                        {}};
        controller = std::make_unique<state::AudioPlayerController>(
            std::move(deps), state::AudioPlayerController::Input{message, localFilePath, audioUrl});
        return *controller;
    }

    // Runs initializePlayer to its end.
    void initialize() { waitTask(controller->initializePlayer()); }

    cloud::FileStorage& storage() { return *m_fx.api().app().storage(); }
    // The root's: its configuration names the backend's loopback address.
    const media::DownloadHosts& hosts() { return m_fx.api().root().downloadHosts(); }

    // Stores the bytes as the meeting's object `name`; its download link.
    QString store(const QString& name, const QByteArray& body, const QString& contentType) {
        const auto ref = objectRef(name);
        cloud::SettableMetadata metadata;
        metadata.contentType = contentType;
        // A failed upload gives an empty link, the same result as a failed link lookup.
        if (!waitTask(ref.putData(body, metadata)->result()).ok())
            return {};
        return waitTask(ref.getDownloadUrl()).valueOr(QString());
    }
    cloud::StorageReference objectRef(const QString& name) {
        return storage().ref(QStringLiteral("prod/meeting/") + m_fx.meetingId + QLatin1Char('/') +
                             name);
    }
    QString gsUri(const QString& name) { return objectRef(name).toGsUri(); }

    // Every file below the documents folder, relative to it.
    QStringList documentFiles() const {
        QStringList out;
        const QString root = m_fx.media().documentsDir();
        // Hidden files are listed too, so a leftover under a dotted name would show up.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(root).relativeFilePath(it.next()));
        // QDirIterator promises no order; sorting makes the list comparable.
        out.sort();
        return out;
    }

    std::unique_ptr<media::FileCache> cache;
    std::unique_ptr<media::AudioDownloader> downloader;
    std::unique_ptr<FakePlayback> player;
    std::shared_ptr<ScriptedRunner> scripted;
    std::function<std::unique_ptr<media::MediaPlayback>()> probes;
    std::unique_ptr<state::AudioRepair> repair;
    // Declared after the cache, downloader, player and repair, so it is destroyed before them.
    std::unique_ptr<state::AudioPlayerController> controller;
    // Microseconds, like the clock it is first read from.
    qint64 now = 0;

private:
    SyncFixture& m_fx;
    // Not owned; null means `scripted` is used.
    media::FFmpegRunner* m_runner = nullptr;
    QNetworkAccessManager m_network;
    std::unique_ptr<QTemporaryDir> m_cacheRoot;
};

// Real audio made by FFmpeg from a tone: Ogg/Opus, or AAC in MP4 for "m4a".
inline QByteArray encodedTone(double seconds, const QString& format) {
    QTemporaryDir dir;
    const QString pcm = dir.filePath(QStringLiteral("t.pcm"));
    const QString out = dir.filePath(QStringLiteral("t.") + format);
    writeFile(pcm, tonePcm(seconds));
    // Raw PCM has no header, so sample format, rate and channel count must come before -i. One
    // second is 48000 samples of 2 bytes, 96000 bytes.
    QStringList arguments{QStringLiteral("-f"),  QStringLiteral("s16le"),
                          QStringLiteral("-ar"), QStringLiteral("48000"),
                          QStringLiteral("-ac"), QStringLiteral("1"),
                          QStringLiteral("-i"),  pcm};
    // Here the container is named outright; for other formats FFmpeg picks it from the output's
    // extension.
    if (format == QLatin1String("m4a"))
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-f")
                  << QStringLiteral("mp4");
    else
        arguments << QStringLiteral("-c:a") << QStringLiteral("libopus");
    arguments << out;
    (void)runFfmpeg(arguments); // a failure shows as empty bytes
    return readFile(out);
}

} // namespace mavunt::testing
