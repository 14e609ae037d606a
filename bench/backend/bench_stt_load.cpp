// The local backend's speech service with one user holding all the streams it may: how long
// another user's short stream takes to be recognised, against the same stream on an idle backend
// in the same run (with the machine's recognisers, and with two, where the busy user's talk
// without a pause holds them both until one is cut for the other user's turn); what a user's
// captions keep with six busy processes beside the backend; and what many ended streams leave
// behind (threads, resident memory).
// Run: build/bench/backend/bench_stt_load
#include "backend/backend_test_support.h"
#include "recogniser_alone.h"
#include "synthetic_speech.h"

#include <benchmark/benchmark.h>

#include <grpcpp/support/sync_stream.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kRate = 16000;
constexpr qsizetype kBytesPer100Ms = kRate / 10 * 2;
constexpr int kStreamsPerUser = 3;

using Stream = grpc::ClientReaderWriter<StreamTranscribeRequest, StreamTranscribeResponse>;

QByteArray speech(const QString& sentence) {
    QTemporaryDir dir;
    return synthesiseSpeech(dir.path(), sentence, kRate);
}

bool configure(Stream& stream, const QString& meetingId) {
    StreamTranscribeRequest config;
    config.set_encoding(StreamTranscribeRequest::PCM16);
    config.set_meetingid(meetingId.toStdString());
    return stream.Write(config);
}

bool sendAudio(Stream& stream, const QByteArray& pcm) {
    StreamTranscribeRequest request;
    request.set_chunkdata(pcm.toStdString());
    return stream.Write(request);
}

// One short stream from its opening to its status, its audio sent at once; milliseconds, or a
// negative figure when it failed or brought no final.
double shortStream(BackendClient& client, const Caller& who, const QString& meetingId,
                   const QByteArray& audio) {
    QElapsedTimer clock;
    clock.start();
    grpc::ClientContext context;
    BackendClient::prepare(context, who, std::chrono::seconds(120));
    auto stream = client.stt().StreamTranscribe(&context);
    if (!configure(*stream, meetingId))
        return -1;
    for (qsizetype offset = 0; offset < audio.size(); offset += kBytesPer100Ms)
        sendAudio(*stream, audio.mid(offset, kBytesPer100Ms));
    stream->WritesDone();
    int finals = 0;
    StreamTranscribeResponse response;
    while (stream->Read(&response))
        finals += response.chunk().isfinal() ? 1 : 0;
    const bool ok = stream->Finish().ok() && finals > 0;
    return ok ? double(clock.elapsed()) : -1;
}

// A user's streams, each fed with speech at real time until stopped.
class BusyUser {
public:
    // Waits until as many of its streams as there are recognisers for them are recognised.
    BusyUser(BackendClient& client, const Caller& who, const QString& meetingId,
             const QByteArray& audio, int recognisers) {
        for (int i = 0; i < kStreamsPerUser; ++i) {
            m_threads.emplace_back([this, i, &client, who, meetingId, audio] {
                grpc::ClientContext context;
                BackendClient::prepare(context, who, std::chrono::seconds(600));
                auto stream = client.stt().StreamTranscribe(&context);
                if (!configure(*stream, meetingId))
                    return;
                std::thread reader([&] {
                    StreamTranscribeResponse response;
                    while (stream->Read(&response)) {
                        if (response.has_chunk() && !m_heard[i].exchange(true))
                            ++m_recognising;
                    }
                });
                QElapsedTimer clock;
                clock.start();
                qint64 sent = 0;
                while (!m_stop) {
                    for (qsizetype offset = 0; offset < audio.size() && !m_stop;
                         offset += kBytesPer100Ms) {
                        const qint64 due = sent * 100;
                        if (due > clock.elapsed())
                            QThread::msleep(quint64(due - clock.elapsed()));
                        sendAudio(*stream, audio.mid(offset, kBytesPer100Ms));
                        ++sent;
                    }
                }
                stream->WritesDone();
                reader.join();
                stream->Finish();
            });
        }
        // Their recognisers are loaded and at work before the other user arrives.
        QElapsedTimer wait;
        wait.start();
        while (m_recognising < std::min(kStreamsPerUser, recognisers) && wait.elapsed() < 60000)
            QThread::msleep(20);
    }
    ~BusyUser() {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_heard[kStreamsPerUser] = {};
    std::atomic<int> m_recognising = 0;
    std::vector<std::thread> m_threads;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Fixture {
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BackendClient> client;
    Caller dave, erin;
    QString meetingId;

    // Recognisers: 0 for the machine's default.
    bool start(int recognisers = 0) {
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--stt-streams-per-user"),
                                  QString::number(kStreamsPerUser)};
        if (recognisers > 0)
            options.extraArguments << QStringLiteral("--stt-recognisers")
                                   << QString::number(recognisers);
        backend = LocalBackend::start(options);
        if (!backend)
            return false;
        client = std::make_unique<BackendClient>(*backend);
        dave = client->caller(QStringLiteral("dave"));
        erin = client->caller(QStringLiteral("erin"));
        CreateMeetingRequest req;
        req.add_participantids("dave");
        req.add_participantids("erin");
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        const auto status = client->as(dave, [&](grpc::ClientContext* c) {
            return client->api().CreateMeeting(c, req, &res);
        });
        meetingId = QString::fromStdString(res.meeting().id());
        return status.ok();
    }
};

// Erin's short stream on an idle backend and while Dave holds his streams, in alternating order
// over several rounds; the argument is the count of recognisers (0: the machine's default).
void BM_OtherUsersStreamUnderLoad(benchmark::State& state) {
    Fixture f;
    const int recognisers = int(state.range(0));
    if (!f.start(recognisers)) {
        state.SkipWithError("the backend did not start");
        return;
    }
    // The backend's default: one per processor, 2 to 16.
    const int inForce =
        recognisers > 0 ? recognisers : std::clamp(int(std::thread::hardware_concurrency()), 2, 16);
    const QByteArray sentence =
        speech(QStringLiteral("I would like to order a large pizza with cheese."));
    const QByteArray audio = QByteArray(kRate / 5 * 2, '\0') + sentence;
    constexpr int kRounds = 5;
    std::vector<double> idle, loaded;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const bool loadedFirst = round % 2 == 1;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) != loadedFirst) {
                    idle.push_back(shortStream(*f.client, f.erin, f.meetingId, audio));
                } else {
                    BusyUser dave(*f.client, f.dave, f.meetingId, sentence, inForce);
                    loaded.push_back(shortStream(*f.client, f.erin, f.meetingId, audio));
                }
            }
        }
    }
    if (std::any_of(idle.begin(), idle.end(), [](double v) { return v < 0; }) ||
        std::any_of(loaded.begin(), loaded.end(), [](double v) { return v < 0; }))
        state.SkipWithError("a stream failed or gave no final");
    state.counters["idle_min_ms"] = *std::min_element(idle.begin(), idle.end());
    state.counters["idle_median_ms"] = median(idle);
    state.counters["loaded_min_ms"] = *std::min_element(loaded.begin(), loaded.end());
    state.counters["loaded_median_ms"] = median(loaded);
    state.counters["ratio_median"] = median(loaded) / median(idle);
    state.counters["recognisers"] = inForce;
    state.counters["ratio_min"] = *std::min_element(loaded.begin(), loaded.end()) /
                                  *std::min_element(idle.begin(), idle.end());
}
BENCHMARK(BM_OtherUsersStreamUnderLoad)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Processes that each keep a processor busy, on the given processors (all when empty).
class BusyProcesses {
public:
    BusyProcesses(int count, const QString& cpus) {
        for (int i = 0; i < count; ++i) {
            m_processes.push_back(std::make_unique<QProcess>());
            QStringList arguments{QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("while :; do :; done")};
            if (!cpus.isEmpty())
                arguments = QStringList{QStringLiteral("-c"), cpus} + arguments;
            m_processes.back()->start(
                cpus.isEmpty() ? arguments.takeFirst() : QStringLiteral("taskset"), arguments);
            m_processes.back()->waitForStarted(5000);
        }
    }
    ~BusyProcesses() {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

struct CaptionRun {
    int wordsKept = 0;                // of the recogniser's words alone
    int skipped = 0;                  // stretches left out ("[…]")
    bool ok = false;                  // ended well, never refused
    std::vector<double> finalDelayMs; // from the end of each utterance to its final
};

// Sentences with pauses spoken in real time on one stream.
CaptionRun captionRun(BackendClient& client, const Caller& who, const QString& meetingId,
                      const QByteArray& audio, const QStringList& alone) {
    CaptionRun run;
    grpc::ClientContext context;
    BackendClient::prepare(context, who, std::chrono::seconds(300));
    auto stream = client.stt().StreamTranscribe(&context);
    if (!configure(*stream, meetingId))
        return run;
    QElapsedTimer clock;
    clock.start();
    QStringList heard;
    std::thread reader([&] {
        StreamTranscribeResponse response;
        while (stream->Read(&response)) {
            if (!response.has_chunk() || !response.chunk().isfinal())
                continue;
            const QString text = QString::fromStdString(response.chunk().text());
            if (text == QStringLiteral("[\u2026]")) {
                ++run.skipped;
                continue;
            }
            heard += text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            run.finalDelayMs.push_back(double(clock.elapsed()) -
                                       1000.0 * response.chunk().endduration());
        }
    });
    for (qsizetype offset = 0, sent = 0; offset < audio.size(); offset += kBytesPer100Ms, ++sent) {
        if (sent * 100 > clock.elapsed())
            QThread::msleep(quint64(sent * 100 - clock.elapsed()));
        sendAudio(*stream, audio.mid(offset, kBytesPer100Ms));
    }
    stream->WritesDone();
    reader.join();
    run.ok = stream->Finish().ok();
    for (const QString& word : alone)
        run.wordsKept += heard.contains(word) ? 1 : 0;
    return run;
}

// A user's sentences captioned on a backend that shares its processors with six busy processes,
// against the same on the backend alone and against the recogniser alone on the whole audio;
// the backend and the processes on two processors (as a loaded CI machine) when the argument is
// 2, on all of them when it is 0.
void BM_CaptionsBesideBusyProcesses(benchmark::State& state) {
    const QString cpus = state.range(0) == 2 ? QStringLiteral("0,1") : QString();
    Fixture f;
    if (!f.start(2)) {
        state.SkipWithError("the backend did not start");
        return;
    }
    if (!cpus.isEmpty()) {
        QProcess pin;
        pin.start(QStringLiteral("taskset"),
                  {QStringLiteral("-a"), QStringLiteral("-p"), QStringLiteral("-c"), cpus,
                   QString::number(f.backend->processId())});
        if (!pin.waitForFinished(5000) || pin.exitCode() != 0) {
            state.SkipWithError("taskset could not pin the backend");
            return;
        }
    }
    QByteArray audio = QByteArray(kRate / 2 * 2, '\0');
    for (int round = 0; round < 2; ++round) {
        for (const char* sentence :
             {"I would like to order a large pizza with cheese.",
              "Please call me tomorrow morning about the new project.",
              "The weather today is sunny and warm, so we will walk to the park.",
              "The children found an old map behind the library and followed it to the river."})
            audio += speech(QString::fromLatin1(sentence)) + QByteArray(kRate * 2, '\0');
    }
    const QStringList alone = recogniseAlone(audio).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    CaptionRun idle, busy;
    for (auto _ : state) {
        idle = captionRun(*f.client, f.erin, f.meetingId, audio, alone);
        BusyProcesses processes(6, cpus);
        busy = captionRun(*f.client, f.erin, f.meetingId, audio, alone);
    }
    if (!idle.ok || !busy.ok)
        state.SkipWithError("a stream was refused or failed");
    const auto medianOf = [](const std::vector<double>& values) {
        return values.empty() ? -1.0 : median(values);
    };
    state.counters["alone_words"] = double(alone.size());
    state.counters["idle_words"] = idle.wordsKept;
    state.counters["busy_words"] = busy.wordsKept;
    state.counters["busy_skipped"] = busy.skipped;
    state.counters["ratio_busy_to_alone"] = double(busy.wordsKept) / double(alone.size());
    state.counters["idle_final_delay_median_ms"] = medianOf(idle.finalDelayMs);
    state.counters["busy_final_delay_median_ms"] = medianOf(busy.finalDelayMs);
    state.counters["busy_final_delay_max_ms"] =
        busy.finalDelayMs.empty()
            ? -1.0
            : *std::max_element(busy.finalDelayMs.begin(), busy.finalDelayMs.end());
}
BENCHMARK(BM_CaptionsBesideBusyProcesses)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The backend's threads; without gRPC's executor pool (grown with the calls in flight up to a
// fixed bound, and kept) when ownOnly.
int threadCount(qint64 pid, bool ownOnly = false) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    int count = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) &&
            !(ownOnly && comm.readAll().startsWith("default-executo")))
            ++count;
    }
    return count;
}

// The backend's threads by name, "name×count" each.
QString threadNames(qint64 pid) {
    QMap<QString, int> names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            ++names[QString::fromUtf8(comm.readAll()).trimmed()];
    }
    QStringList out;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        out.append(QStringLiteral("%1x%2").arg(it.key()).arg(it.value()));
    return out.join(QLatin1Char(' '));
}

double residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// 200 streams, by ten users at their limit, each either ended by its client after a second of
// audio or dropped at once: the backend's threads and memory before and after. No other baseline:
// the backend before the streams is the one that matters, as nothing should be left behind.
void BM_TwoHundredStreamsEnd(benchmark::State& state) {
    Fixture f;
    if (!f.start()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    std::vector<Caller> users;
    for (int i = 0; i < 10; ++i)
        users.push_back(f.client->caller(QStringLiteral("user%1").arg(i)));
    CreateMeetingRequest req;
    for (const Caller& user : users)
        req.add_participantids(user.uid.toStdString());
    *req.mutable_startat() = google::protobuf::Timestamp();
    CreateMeetingResponse res;
    f.client->as(users[0], [&](grpc::ClientContext* c) {
        return f.client->api().CreateMeeting(c, req, &res);
    });
    const QString meetingId = QString::fromStdString(res.meeting().id());
    const QByteArray second(kRate * 2, '\0');
    const qint64 pid = f.backend->processId();
    shortStream(*f.client, users[0], meetingId, second);
    QThread::msleep(1000);
    const int threadsBefore = threadCount(pid);
    const int ownThreadsBefore = threadCount(pid, true);
    const QString namesBefore = threadNames(pid);
    const double mbBefore = residentMb(pid);
    double peakMb = mbBefore;
    int ended = 0;
    for (auto _ : state) {
        while (ended < state.range(0)) {
            std::vector<std::thread> clients;
            for (size_t u = 0; u < users.size(); ++u) {
                for (int i = 0; i < kStreamsPerUser; ++i) {
                    const bool drop = (ended + i) % 3 == 0;
                    clients.emplace_back([&, u, drop] {
                        if (!drop)
                            return void(shortStream(*f.client, users[u], meetingId, second));
                        grpc::ClientContext context;
                        BackendClient::prepare(context, users[u], std::chrono::seconds(30));
                        auto stream = f.client->stt().StreamTranscribe(&context);
                        configure(*stream, meetingId);
                        context.TryCancel();
                    });
                }
            }
            for (auto& client : clients)
                client.join();
            ended += int(clients.size());
            peakMb = std::max(peakMb, residentMb(pid));
            // The next round waits for this one's recognisers to go (their places are held
            // until then).
            QElapsedTimer wait;
            wait.start();
            while (threadCount(pid, true) > ownThreadsBefore && wait.elapsed() < 60000)
                QThread::msleep(50);
        }
    }
    QThread::msleep(1000);
    state.counters["streams"] = ended;
    state.counters["threads_before"] = threadsBefore;
    state.counters["threads_after"] = threadCount(pid);
    state.counters["own_threads_before"] = ownThreadsBefore;
    state.counters["own_threads_after"] = threadCount(pid, true);
    state.counters["rss_before_mb"] = mbBefore;
    state.counters["rss_peak_seen_mb"] = peakMb;
    state.counters["rss_after_mb"] = residentMb(pid);
    state.SetLabel(
        QStringLiteral("before: %1; after: %2").arg(namesBefore, threadNames(pid)).toStdString());
}
BENCHMARK(BM_TwoHundredStreamsEnd)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// Speech (16 kHz mono s16le) encoded as the program uploads it, or smaller; empty on failure.
QByteArray encodeOgg(const QByteArray& pcm, const QStringList& codec = {"-c:a", "libopus"}) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-v", "error", "-f", "s16le", "-ar",
                             QString::number(kRate), "-ac", "1", "-i", "-"} +
                     codec + QStringList{"-f", "ogg", "-"});
    if (!ffmpeg.waitForStarted())
        return {};
    ffmpeg.write(pcm);
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput();
}

// The sentence with a second's pause after it, over and over, for that many seconds.
QByteArray spokenFor(const QByteArray& sentence, int seconds) {
    QByteArray pcm;
    const QByteArray pause(kRate * 2, '\0');
    while (pcm.size() < qsizetype(seconds) * kRate * 2)
        pcm += sentence + pause;
    pcm.truncate(qsizetype(seconds) * kRate * 2);
    return pcm;
}

qint64 statusKb(qint64 pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The file recognitions of the attack, asked for at once by one user: 40 partial transcripts of
// 30-second segments, 20 sent recordings of a minute, and one upload of 8 MB that holds four hours
// of speech. The backend's peak memory until all but the four hours are done, or for ten minutes
// (the baseline: the backend before), how many were done, and how long SIGTERM then takes with
// file recognitions running.
constexpr qint64 kMixWindowMs = 600000;
void BM_FileRecognitionMix(benchmark::State& state) {
    Fixture f;
    if (!f.start()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    const QByteArray sentence =
        speech(QStringLiteral("Please call me tomorrow morning about the new project."));
    const QByteArray segment = encodeOgg(spokenFor(sentence, 30));
    const QByteArray recording = encodeOgg(spokenFor(sentence, 60));
    // Four hours in 8 MB: a speech codec's lowest rate.
    const QByteArray fourHours =
        encodeOgg(spokenFor(sentence, 4 * 3600), {"-c:a", "libopus", "-b:a", "4k", "-application",
                                                  "voip", "-compression_level", "0"});
    if (segment.isEmpty() || recording.isEmpty() || fourHours.isEmpty()) {
        state.SkipWithError("ffmpeg did not make the recordings");
        return;
    }
    const qint64 pid = f.backend->processId();
    BackendClient& client = *f.client;
    const Caller& dave = f.dave;
    auto send = [&](const QString& id, const QByteArray& bytes) {
        const QString path = QStringLiteral("prod/meeting/%1/%2.ogg").arg(f.meetingId, id);
        if (!client.upload(dave, path, bytes).ok())
            return false;
        SendMeetingMessageRequest req;
        PMeetingMessage* message = req.mutable_meetingmessage();
        message->set_id(id.toStdString());
        message->set_meetingid(f.meetingId.toStdString());
        message->set_type(MT_AUDIO);
        message->set_storagepath(("gs://bucket/" + path).toStdString());
        SendMeetingMessageResponse res;
        return client
            .as(dave,
                [&](grpc::ClientContext* c) {
                    return client.api().SendMeetingMessage(c, req, &res);
                })
            .ok();
    };
    // As the recording engine asks for a segment's transcript: its upload, then the request.
    auto askPartial = [&](int i) {
        const QString path =
            QStringLiteral("prod/meeting/%1/live_temp_seg%2.ogg").arg(f.meetingId).arg(i);
        if (!client.upload(dave, path, segment).ok())
            return false;
        cloud::ObjectRequest object;
        object.set_bucket("bucket");
        object.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse url;
        if (!client
                 .as(dave,
                     [&](grpc::ClientContext* c) {
                         return client.storage().GetDownloadUrl(c, object, &url);
                     })
                 .ok())
            return false;
        ai_server::PartialTranscriptRequest req;
        req.set_meetingid(f.meetingId.toStdString());
        req.set_messageid("live");
        req.set_starttimems(qint64(i) * 30000);
        req.set_audiodownloadurl(url.url());
        ai_server::PartialTranscriptResponse res;
        return client
                   .as(dave,
                       [&](grpc::ClientContext* c) {
                           return client.ai().PartialTranscript(c, req, &res);
                       })
                   .ok() &&
               res.success();
    };
    const double mbBefore = double(statusKb(pid, "VmRSS")) / 1024.0;
    int refused = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        refused += send(QStringLiteral("four-hours"), fourHours) ? 0 : 1;
        for (int i = 0; i < 20; ++i)
            refused += send(QStringLiteral("rec-%1").arg(i), recording) ? 0 : 1;
        for (int i = 0; i < 40; ++i)
            refused += askPartial(i) ? 0 : 1;
        // Done: every partial transcript written and every minute-long recording transcribed.
        auto done = [&] {
            for (int i = 0; i < 40; ++i)
                if (!client.read(dave,
                                 QStringLiteral("meeting/%1/message/live/partial_transcript/%2")
                                     .arg(f.meetingId)
                                     .arg(qint64(i) * 30000)))
                    return false;
            for (int i = 0; i < 20; ++i) {
                const auto message = client.read(
                    dave, QStringLiteral("meeting/%1/message/rec-%2").arg(f.meetingId).arg(i));
                if (!message ||
                    !message->contains(QStringLiteral("processedTranscriptDownloadUrl")))
                    return false;
            }
            return true;
        };
        while (!done() && clock.elapsed() < kMixWindowMs)
            QThread::msleep(500);
    }
    const qint64 doneMs = clock.elapsed();
    int partialsDone = 0;
    for (int i = 0; i < 40; ++i)
        partialsDone +=
            client.read(dave, QStringLiteral("meeting/%1/message/live/partial_transcript/%2")
                                  .arg(f.meetingId)
                                  .arg(qint64(i) * 30000))
                ? 1
                : 0;
    int recordingsDone = 0;
    for (int i = 0; i < 20; ++i) {
        const auto message =
            client.read(dave, QStringLiteral("meeting/%1/message/rec-%2").arg(f.meetingId).arg(i));
        recordingsDone +=
            message && message->contains(QStringLiteral("processedTranscriptDownloadUrl")) ? 1 : 0;
    }
    const double peakMb = double(statusKb(pid, "VmHWM")) / 1024.0;
    QElapsedTimer stop;
    stop.start();
    const bool byItself = f.backend->stop();
    state.counters["requests_refused"] = refused;
    state.counters["rss_before_mb"] = mbBefore;
    state.counters["rss_peak_mb"] = peakMb;
    state.counters["elapsed_s"] = double(doneMs) / 1000.0;
    state.counters["partials_done"] = partialsDone;
    state.counters["recordings_done"] = recordingsDone;
    state.counters["sigterm_ms"] = double(stop.elapsed());
    state.counters["sigterm_clean"] = byItself ? 1 : 0;
}
BENCHMARK(BM_FileRecognitionMix)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
