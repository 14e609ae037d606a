#pragma once

#include "core/clock.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"
#include "media/ffmpeg_runner.h"
#include "media/virtual_timers.h"
#include "recording/buffer_path.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "support/real_work.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <functional>
#include <memory>

namespace mavunt::testing {

// A signal whose level changes every quarter second, so the gain keeps moving: a quiet tone that
// swells, with stretches of silence.
inline QByteArray varyingSignal(double seconds) {
    const int count = int(seconds * recording::kSampleRate);
    QByteArray out(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const int quarter = i / 12000;
        const double level = quarter % 5 == 4 ? 0.0 : 300.0 * (1 + quarter % 7);
        const auto value =
            qint16(std::lround(level * std::sin(2.0 * M_PI * 330.0 * i / recording::kSampleRate)));
        qToLittleEndian(value, out.data() + 2 * i);
    }
    return out;
}

// What the engine must have written for pcm handed out in buffers of the given cycling sizes.
inline QByteArray processedReference(const QByteArray& pcm, const QList<int>& sizes,
                                     double startGain = 1.0) {
    recording::SampleAligner aligner;
    recording::AutoGain gain;
    gain.setCurrent(startGain);
    QByteArray out;
    qint64 at = 0;
    int next = 0;
    while (at < pcm.size()) {
        const int size = int(std::min<qint64>(sizes[next], pcm.size() - at));
        next = (next + 1) % int(sizes.size());
        const QByteArray processed = gain.apply(aligner.align(pcm.mid(at, size)));
        at += size;
        if (processed.size() >= 2)
            out += processed;
    }
    return out;
}

// The recording harness built with the tests.
inline QString recordHarness() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR") + QStringLiteral("/bin/mavunt-record-harness");
}

// The PCM in a WAV file (16-bit, 48 kHz, mono), as the harness reads its input.
inline QByteArray wavFile(const QByteArray& pcm) {
    QByteArray out("RIFF");
    auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    u32(quint32(36 + pcm.size()));
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    out += "data";
    u32(quint32(pcm.size()));
    return out + pcm;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files joined in order (missing ones add nothing): a recording as recovery sees it.
inline QByteArray concatenated(const QStringList& paths) {
    QByteArray all;
    for (const auto& path : paths)
        all += readAll(path);
    return all;
}

inline QStringList jsonList(const QString& text) {
    QStringList out;
    for (const auto& value : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(value.toString());
    return out;
}

// Real FFmpeg, keeping a copy of every PCM file it is given: what the finalisation produced.
class SpyRunner : public media::FFmpegRunner {
public:
    QList<QByteArray> inputs;
    media::ProcessFFmpegRunner real;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        const qsizetype at = arguments.indexOf(QStringLiteral("-i"));
        if (at >= 0 && at + 1 < arguments.size() && arguments[at + 1].endsWith(".pcm"))
            inputs.append(readAll(arguments[at + 1]));
        auto running = real.execute(arguments, limit);
        co_return co_await running;
    }
};

// A recording service on a temporary documents folder and database, fed from memory in virtual
// time.
class RecordingRig {
public:
    using Configure = std::function<void(recording::MeetingRecordingService::Dependencies&)>;

    // `db`: the test's database part of the composition root; the rig opens a fresh database in
    // it.
    RecordingRig(db::DbServices& db, QByteArray pcm,
                 recording::FileAudioSource::Options sourceOptions = {},
                 recording::RecordingLimits limits = {}, const Configure& configure = {})
        : m_db(db) {
        if (!m_db.queue)
            m_db.queue = std::make_unique<db::WriteQueue>();
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("t.db")),
                                         QByteArray(32, '\x05'), db::mavuntSchema());
        if (opened.ok())
            m_db.realm = std::move(opened.value());
        timers = std::make_shared<VirtualTimers>();
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = timers;
        deps.documentsDir = m_dir.filePath(QStringLiteral("docs"));
        QDir().mkpath(deps.documentsDir);
        deps.currentUserId = [] { return QStringLiteral("user-1"); };
        deps.limits = limits;
        deps.audioSources = [this, pcm,
                             sourceOptions]() -> std::unique_ptr<recording::AudioSource> {
            auto source = std::make_unique<recording::FileAudioSource>(pcm, timers, sourceOptions);
            this->source = source.get();
            return source;
        };
        deps.ffmpeg = spy;
        deps.clock = &clock;
        if (configure)
            configure(deps);
        service = std::make_unique<recording::MeetingRecordingService>(m_db, std::move(deps));
        QObject::connect(service.get(), &recording::MeetingRecordingService::finalized,
                         [this](const std::optional<QString>&) { ++finalizedCount; });
    }
    ~RecordingRig() {
        service.reset();
        settle();
        m_db.realm.reset();
    }

    QString documents() const { return m_dir.filePath(QStringLiteral("docs")); }
    QString audioDir(const QString& meetingId) const {
        return documents() + QStringLiteral("/audio/") + meetingId;
    }

    // Lets queued calls and database writes finish.
    void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(!service || service->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!service || service->rowWritesIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_db.queue || m_db.queue->isIdle(), kRealWorkWaitMs);
        QCoreApplication::processEvents();
    }

    std::optional<db::RMeetingMessage> row(const QString& id) const {
        return m_db.realm->find<db::RMeetingMessage>(db::PrimaryKey(id));
    }

    // Segments listed in order, then the part (when it exists): the recording as recovery sees it.
    QByteArray recordedBytes(const QStringList& segments, const QString& part) const {
        return concatenated(segments) + readAll(part);
    }

    // The PCM file the last conversion was given: the finished recording.
    QByteArray convertedPcm() const {
        return spy->inputs.isEmpty() ? QByteArray() : spy->inputs.last();
    }

    std::shared_ptr<VirtualTimers> timers;
    std::shared_ptr<SpyRunner> spy = std::make_shared<SpyRunner>();
    // The engine's time: the computer's until a test gives it a function.
    core::FunctionClock clock;
    std::unique_ptr<recording::MeetingRecordingService> service;
    recording::FileAudioSource* source = nullptr;
    int finalizedCount = 0;

private:
    db::DbServices& m_db;
    QTemporaryDir m_dir;
};

// Moves the rig's time forward in steps, letting the event loop run after each.
inline void advance(RecordingRig& rig, qint64 ms, qint64 step = 1000) {
    for (qint64 done = 0; done < ms; done += step) {
        rig.timers->advance(std::min(step, ms - done));
        QCoreApplication::processEvents();
    }
}

} // namespace mavunt::testing
