// The recognisers that live streams and file recognitions share, as users meet them: an account
// whose streams say nothing does not keep another user from captions, a paused stream hears again
// when speech comes, users who talk on take turns with a third, a short recording is not queued
// behind another user's long ones, and the partial transcripts and recordings queued at once are
// all done, not refused, while live streams keep their captions.
#include "backend_test_support.h"
#include "synthetic_speech.h"

#include "models/meeting/meeting_message.h"
#include "support/processor_share.h"
#include "support/real_work.h"

#include <grpcpp/support/sync_stream.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kRate = 16000;
constexpr qsizetype kBytesPer100Ms = kRate / 10 * 2;
// The recogniser's own steps run several times slower under the sanitizers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSlowdown = 3;
#else
constexpr qint64 kSlowdown = 1;
#endif
// What a user may wait beyond their usual latency: the recogniser a slot comes from lets its model
// go (between two utterances, or within a quarter of a second when it gets no audio) before this
// one loads. On a machine so loaded that the usual latency is seconds, a file's utterance takes
// that much longer to end too, and one measurement beside another varies by as much: up to twice
// the usual latency more then, but never the ten seconds of the quiet release, which is what a
// user waits for when a slot is held against them.
bool withinUsualLatency(qint64 latency, qint64 usual) {
    const qint64 margin = std::max(3000 * kSlowdown, std::min<qint64>(2 * usual, 8000));
    return latency >= 0 && usual >= 0 && latency <= usual + margin;
}

QByteArray silence(double seconds) {
    return QByteArray(qsizetype(seconds * kRate) * 2, '\0');
}

// A live stream with its answers collected by a thread of its own.
class Talker {
public:
    Talker(BackendClient& client, const Caller& who, const QString& meetingId) {
        BackendClient::prepare(m_context, who, std::chrono::milliseconds(kRecognitionWaitMs * 2));
        m_clock.start();
        m_stream = client.stt().StreamTranscribe(&m_context);
        m_reader = std::thread([this] {
            StreamTranscribeResponse response;
            while (m_stream->Read(&response)) {
                std::lock_guard lock(m_mutex);
                if (response.has_chunk() && response.chunk().isfinal())
                    m_finals.append({text(response.chunk().text()), m_clock.elapsed()});
            }
        });
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        m_stream->Write(config);
    }
    ~Talker() {
        stopKeepingAlive();
        if (m_reader.joinable()) {
            m_context.TryCancel();
            m_reader.join();
        }
    }

    bool send(const QByteArray& pcm) {
        std::lock_guard lock(m_writeMutex);
        StreamTranscribeRequest request;
        request.set_chunkdata(pcm.toStdString());
        return m_stream->Write(request);
    }
    // As a microphone delivers it; gives when (ms on the stream's clock) the last part went out.
    qint64 speak(const QByteArray& pcm) {
        QElapsedTimer paced;
        paced.start();
        for (qsizetype offset = 0; offset < pcm.size(); offset += kBytesPer100Ms) {
            const qint64 due = offset / kBytesPer100Ms * 100;
            if (due > paced.elapsed())
                QThread::msleep(quint64(due - paced.elapsed()));
            if (!send(pcm.mid(offset, kBytesPer100Ms)))
                break;
        }
        return m_clock.elapsed();
    }
    // Talk sent in 100-ms messages `slowdown` times slower than real time, over and over, until
    // told to stop; false once the stream refused it.
    bool speakSlowly(const QByteArray& pcm, int slowdown, const std::atomic<bool>& stop) {
        while (!stop) {
            for (qsizetype offset = 0; offset < pcm.size() && !stop; offset += kBytesPer100Ms) {
                if (!send(pcm.mid(offset, kBytesPer100Ms)))
                    return false;
                QDeadlineTimer next(100 * slowdown);
                while (!stop && !next.hasExpired())
                    QThread::msleep(20);
            }
        }
        return true;
    }
    // What the idle client of the attack sends: 320 bytes of silence now and every 20 s.
    void keepAlive() {
        m_keepAlive = std::thread([this] {
            while (!m_stopKeepAlive) {
                send(QByteArray(320, '\0'));
                QDeadlineTimer next(20000);
                while (!m_stopKeepAlive && !next.hasExpired())
                    QThread::msleep(50);
            }
        });
    }
    void stopKeepingAlive() {
        m_stopKeepAlive = true;
        if (m_keepAlive.joinable())
            m_keepAlive.join();
    }

    struct Final {
        QString text;
        qint64 atMs = 0;
    };
    QList<Final> finals() const {
        std::lock_guard lock(m_mutex);
        return m_finals;
    }
    // Waits for the count of finals; false after the timeout.
    bool awaitFinals(int count, int timeoutMs = kRecognitionWaitMs) const {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (finals().size() >= count)
                return true;
            QThread::msleep(10);
        }
        return finals().size() >= count;
    }
    grpc::Status finish() {
        stopKeepingAlive();
        {
            std::lock_guard lock(m_writeMutex);
            m_stream->WritesDone();
        }
        m_reader.join();
        return m_stream->Finish();
    }

private:
    grpc::ClientContext m_context;
    QElapsedTimer m_clock;
    std::unique_ptr<grpc::ClientReaderWriter<StreamTranscribeRequest, StreamTranscribeResponse>>
        m_stream;
    std::thread m_reader;
    std::thread m_keepAlive;
    std::atomic<bool> m_stopKeepAlive = false;
    std::mutex m_writeMutex;
    mutable std::mutex m_mutex;
    QList<Final> m_finals;
};

bool heardPizza(const QString& heard) {
    int found = 0;
    for (const char* word : {"like", "order", "large", "pizza", "cheese"})
        found += heard.toLower().split(QLatin1Char(' ')).contains(QLatin1String(word)) ? 1 : 0;
    return found >= 2;
}

} // namespace

class BackendSttFairnessTest : public QObject {
    Q_OBJECT

private:
    // Where users' streams meet each other's and the files.
    struct Site {
        std::unique_ptr<LocalBackend> backend;
        std::unique_ptr<BackendClient> client;
        QMap<QString, Caller> users;
        QString meetingId;
    };

    QTemporaryDir m_dir;
    Site m_shared;
    // Two recognisers taking turns of four seconds.
    Site m_turns;
    // A backend nobody else uses, at the same time: the machine's load is the same on both, so
    // the latency there is the usual one of that moment.
    Site m_alone;
    QByteArray m_pizza;
    QByteArray m_project;
    // The same without their silences before and after.
    QByteArray m_pizzaVoiced;
    QByteArray m_projectVoiced;

    static QString createMeeting(Site& site, const Caller& owner, const QStringList& participants) {
        CreateMeetingRequest req;
        for (const QString& participant : participants)
            req.add_participantids(participant.toStdString());
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        const auto status = site.client->as(owner, [&](grpc::ClientContext* c) {
            return site.client->api().CreateMeeting(c, req, &res);
        });
        return status.ok() ? text(res.meeting().id()) : QString();
    }

    // A backend of two recognisers (whatever the machine's processors), with the defaults
    // otherwise (a slot given up after 10 s without speech, turns of 10 s) or the arguments
    // given, and a meeting of the users.
    static QString open(Site& site, const QStringList& arguments = {}) {
        QString error;
        LocalBackend::Options options;
        options.extraArguments =
            QStringList{QStringLiteral("--stt-recognisers"), QStringLiteral("2")} + arguments;
        site.backend = LocalBackend::start(options, &error);
        if (!site.backend)
            return error;
        site.client = std::make_unique<BackendClient>(*site.backend);
        QStringList uids;
        for (const char* name : {"dave", "erin", "frank", "gina", "hugo", "ivan", "judy"}) {
            const QString uid = QString::fromLatin1(name);
            site.users.insert(uid, site.client->caller(uid, uid + QStringLiteral("@example.com")));
            if (site.users[uid].uid.isEmpty())
                return QStringLiteral("no account for ") + uid;
            uids.append(uid);
        }
        site.meetingId = createMeeting(site, site.users[QStringLiteral("dave")], uids);
        return site.meetingId.isEmpty() ? QStringLiteral("no meeting") : QString();
    }

    // A user's sentence, spoken in real time: the time from the end of the speech to the final
    // that completes its caption (one final, or several when the stream was cut at its turn), or
    // -1 when the stream failed or its finals never heard the sentence.
    qint64 captionLatency(Site& site, const QString& uid) {
        Talker talker(*site.client, site.users[uid], site.meetingId);
        const qint64 spokenAt = talker.speak(silence(0.3) + m_pizza);
        talker.speak(silence(1.0));
        const auto heard = [&talker]() -> std::optional<Talker::Final> {
            QStringList texts;
            for (const Talker::Final& final : talker.finals()) {
                texts.append(final.text);
                if (heardPizza(texts.join(QLatin1Char(' '))))
                    return final;
            }
            return std::nullopt;
        };
        // A loaded machine's recogniser may be far behind: a little audio now and then keeps the
        // stream from being closed as silent meanwhile, without adding to what it has to catch up.
        QDeadlineTimer deadline(kRecognitionWaitMs);
        while (!heard() && !deadline.hasExpired()) {
            talker.awaitFinals(talker.finals().size() + 1, 1000);
            talker.send(QByteArray(320, '\0'));
        }
        const std::optional<Talker::Final> final = heard();
        const grpc::Status status = talker.finish();
        if (!status.ok() || !final) {
            QStringList texts;
            for (const Talker::Final& some : talker.finals())
                texts.append(some.text);
            qWarning("%s: %s, heard \"%s\"", qPrintable(uid), status.error_message().c_str(),
                     qPrintable(texts.join(QLatin1String(" | "))));
            return -1;
        }
        return final->atMs - spokenAt;
    }

    // The users' sentences on the shared backend, and at the same time on the one nobody else
    // uses: each user's latency on both.
    QList<std::pair<qint64, qint64>> latencies(const QStringList& uids) {
        QList<std::pair<qint64, qint64>> out(uids.size(), {-1, -1});
        std::vector<std::thread> speaking;
        for (qsizetype i = 0; i < uids.size(); ++i) {
            speaking.emplace_back([&, i] { out[i].first = captionLatency(m_shared, uids[i]); });
            speaking.emplace_back([&, i] { out[i].second = captionLatency(m_alone, uids[i]); });
        }
        for (auto& thread : speaking)
            thread.join();
        for (qsizetype i = 0; i < uids.size(); ++i)
            qInfo("%s's latency: %lld ms (alone at the same time: %lld ms)", qPrintable(uids[i]),
                  out[i].first, out[i].second);
        return out;
    }

    // The sentences one after the other for that long, with a pause of that length after each.
    QByteArray talk(double seconds, double pauseSeconds) const {
        QByteArray pcm;
        for (int i = 0; pcm.size() < silence(seconds).size(); ++i)
            pcm += (i % 2 ? m_project : m_pizza) + silence(pauseSeconds);
        pcm.truncate(silence(seconds).size());
        return pcm;
    }

    // Spoken (Ogg/Opus, as the program uploads it): the sentences with pauses, times over.
    QByteArray spokenOgg(int times) {
        QByteArray pcm = silence(0.5);
        for (int i = 0; i < times; ++i)
            pcm += (i % 2 ? m_project : m_pizza) + silence(1.0);
        return ogg(pcm);
    }

    // The sentences one after the other for that long without the voice's silences: talk that
    // never pauses for the half second that ends an utterance.
    QByteArray pauselessTalk(double seconds) const {
        QByteArray pcm;
        for (int i = 0; pcm.size() < silence(seconds).size(); ++i)
            pcm += i % 2 ? m_projectVoiced : m_pizzaVoiced;
        pcm.truncate(silence(seconds).size());
        return pcm;
    }

    static QByteArray voiced(const QByteArray& pcm) {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        qsizetype first = 0;
        qsizetype last = pcm.size() / 2;
        while (first < last && qAbs(samples[first]) < 64)
            ++first;
        while (last > first && qAbs(samples[last - 1]) < 64)
            --last;
        return pcm.mid(first * 2, (last - first) * 2);
    }

    static QByteArray ogg(const QByteArray& pcm) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "s16le", "-ar", QString::number(kRate),
                      "-ac", "1", "-i", "-", "-c:a", "libopus", "-f", "ogg", "-"});
        if (!ffmpeg.waitForStarted())
            return {};
        ffmpeg.write(pcm);
        ffmpeg.closeWriteChannel();
        if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
            return {};
        return ffmpeg.readAllStandardOutput();
    }

    // Sends a recording as an audio message of the user's, as the program does once uploaded.
    static bool sendRecording(Site& site, const Caller& who, const QString& id,
                              const QByteArray& ogg) {
        const QString path = QStringLiteral("prod/meeting/%1/%2.ogg").arg(site.meetingId, id);
        if (!site.client->upload(who, path, ogg).ok())
            return false;
        SendMeetingMessageRequest req;
        PMeetingMessage* message = req.mutable_meetingmessage();
        message->set_id(id.toStdString());
        message->set_meetingid(site.meetingId.toStdString());
        message->set_type(MT_AUDIO);
        message->set_storagepath(("gs://bucket/" + path).toStdString());
        SendMeetingMessageResponse res;
        return site.client
            ->as(who,
                 [&](grpc::ClientContext* c) {
                     return site.client->api().SendMeetingMessage(c, req, &res);
                 })
            .ok();
    }

    // The message's transcript status once its transcript is stored; unset before.
    static std::optional<PMeetingMessage::ETranscriptStatus>
    transcribed(Site& site, const Caller& who, const QString& id) {
        const auto fields =
            site.client->read(who, QStringLiteral("meeting/%1/message/%2").arg(site.meetingId, id));
        if (!fields)
            return std::nullopt;
        const auto message =
            models::JMeetingMessage::fromFirestore(*fields, models::StoredRows::none());
        if (!message || message->processedTranscriptDownloadUrl().isEmpty())
            return std::nullopt;
        return message->transcriptStatus();
    }

    QString downloadUrl(const Caller& who, const QString& path) {
        cloud::ObjectRequest object;
        object.set_bucket("bucket");
        object.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse url;
        const auto status = m_shared.client->as(who, [&](grpc::ClientContext* c) {
            return m_shared.client->storage().GetDownloadUrl(c, object, &url);
        });
        return status.ok() ? text(url.url()) : QString();
    }

    static bool waitUntil(const std::function<bool()>& condition,
                          int timeoutMs = kRecognitionWaitMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (condition())
                return true;
            QThread::msleep(100);
        }
        return condition();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_pizza = synthesiseSpeech(
            m_dir.path(), QStringLiteral("I would like to order a large pizza with cheese."),
            kRate);
        m_project = synthesiseSpeech(
            m_dir.path(), QStringLiteral("Please call me tomorrow morning about the new project."),
            kRate);
        QVERIFY2(!m_pizza.isEmpty() && !m_project.isEmpty(), "espeak-ng and sox make the speech");
        m_pizzaVoiced = voiced(m_pizza);
        m_projectVoiced = voiced(m_project);
        QCOMPARE(open(m_shared), QString());
        QCOMPARE(open(m_alone), QString());
        // Turns of four seconds, so that the cases that wait for them take seconds.
        QCOMPARE(open(m_turns, {QStringLiteral("--stt-turn"), QStringLiteral("4")}), QString());
    }

    void aThirdUserIsCaptionedWhileTwoOthersTalk_data() {
        QTest::addColumn<double>("pauseSeconds");
        // The stream holding its recogniser longest gives it up at the end of a sentence.
        QTest::newRow("sentences with pauses") << 0.8;
        // No pause comes: it is cut between two slices, half a turn later.
        QTest::newRow("talk without a pause") << 0.0;
    }

    // Two users of two accounts talk on and on, holding both recognisers; a third user's
    // sentence is captioned while they still talk (one of them gives its recogniser up for a
    // while), and the two are captioned throughout: their streams end well, with their finals,
    // none refused for the time it waited.
    void aThirdUserIsCaptionedWhileTwoOthersTalk() {
        QFETCH(double, pauseSeconds);
        std::vector<std::unique_ptr<Talker>> talkers;
        for (const char* uid : {"dave", "frank"})
            talkers.push_back(std::make_unique<Talker>(
                *m_turns.client, m_turns.users[QString::fromLatin1(uid)], m_turns.meetingId));
        // They talk until the third user is captioned, however long a loaded machine takes.
        std::atomic<bool> captioned = false;
        std::vector<std::thread> talking;
        const QByteArray speech = talk(4, pauseSeconds);
        // Each ends its stream as soon as it stops talking, as the program does.
        std::vector<grpc::Status> ended(talkers.size());
        for (size_t i = 0; i < talkers.size(); ++i)
            talking.emplace_back([&talker = talkers[i], &status = ended[i], &speech, &captioned] {
                QDeadlineTimer deadline(kRecognitionWaitMs);
                while (!captioned && !deadline.hasExpired())
                    talker->speak(speech);
                status = talker->finish();
            });
        // However the case ends, they stop talking before their streams go.
        struct StopTalking {
            std::atomic<bool>& captioned;
            std::vector<std::thread>& talking;
            ~StopTalking() {
                captioned = true;
                for (auto& thread : talking)
                    if (thread.joinable())
                        thread.join();
            }
        } stopTalking{captioned, talking};

        QElapsedTimer clock;
        clock.start();
        Talker erin(*m_turns.client, m_turns.users[QStringLiteral("erin")], m_turns.meetingId);
        erin.speak(silence(0.3) + m_pizza + silence(1.0));
        // A little audio now and then keeps the stream open while it waits for its turn.
        QDeadlineTimer deadline(kRecognitionWaitMs);
        while (!erin.awaitFinals(1, 1000) && !deadline.hasExpired())
            erin.send(silence(0.1));
        captioned = true;
        qInfo("captioned after %lld ms while the others talked", clock.elapsed());
        QVERIFY(!erin.finals().isEmpty());
        QVERIFY2(heardPizza(erin.finals().first().text), qPrintable(erin.finals().first().text));
        const grpc::Status erinStatus = erin.finish();
        QVERIFY2(erinStatus.ok(), erinStatus.error_message().c_str());

        for (auto& thread : talking)
            thread.join();
        for (size_t i = 0; i < talkers.size(); ++i) {
            QVERIFY2(ended[i].ok(), ended[i].error_message().c_str());
            QStringList heard;
            for (const Talker::Final& final : talkers[i]->finals())
                heard.append(final.text);
            QVERIFY2(heardPizza(heard.join(QLatin1Char(' '))),
                     qPrintable(heard.join(QLatin1String(" | "))));
        }
    }

    void idleStreamsDoNotKeepOthersFromCaptions_data() {
        QTest::addColumn<QStringList>("idlers");
        QTest::addColumn<int>("quietMs");
        // Each holds a slot once it has spoken; the account's second stream gives its slot up
        // at once to a user who holds none.
        QTest::newRow("one account, two idle streams")
            << QStringList{QStringLiteral("dave"), QStringLiteral("dave")} << 0;
        // One stream each is each user's due; they give their slots up after 10 s without
        // speech.
        QTest::newRow("two accounts, quiet past ten seconds")
            << QStringList{QStringLiteral("dave"), QStringLiteral("frank")} << 11000;
    }

    // The attack: streams that spoke once (their recognisers loaded, both slots held), then send
    // 320 bytes of silence every 20 s. Another user's sentence is captioned within its usual
    // latency, and the idle streams, still open, are captioned again when they speak.
    void idleStreamsDoNotKeepOthersFromCaptions() {
        QFETCH(QStringList, idlers);
        QFETCH(int, quietMs);
        std::vector<std::unique_ptr<Talker>> idle;
        for (const QString& uid : idlers)
            idle.push_back(std::make_unique<Talker>(*m_shared.client, m_shared.users[uid],
                                                    m_shared.meetingId));
        {
            std::vector<std::thread> speaking;
            for (auto& talker : idle)
                speaking.emplace_back(
                    [&talker, this] { talker->speak(silence(0.3) + m_pizza + silence(1.0)); });
            for (auto& thread : speaking)
                thread.join();
        }
        for (auto& talker : idle) {
            QVERIFY(talker->awaitFinals(1));
            talker->keepAlive();
        }
        QThread::msleep(quint64(quietMs));

        const auto [latency, usual] = latencies({QStringLiteral("erin")}).first();
        QVERIFY2(withinUsualLatency(latency, usual), qPrintable(QString::number(latency)));

        // The idle clients merely paused: their streams hear them again.
        for (auto& talker : idle) {
            talker->stopKeepingAlive();
            talker->speak(silence(0.3) + m_pizza + silence(1.0));
        }
        for (auto& talker : idle) {
            QVERIFY(talker->awaitFinals(2));
            QVERIFY2(heardPizza(talker->finals().last().text),
                     qPrintable(talker->finals().last().text));
            const grpc::Status status = talker->finish();
            QVERIFY2(status.ok(), status.error_message().c_str());
        }
    }

    // Partial transcripts of a recording's segments and sent recordings, all asked for at once,
    // are queued for the recognisers, not refused, and all done; live streams of two users
    // meanwhile get their captions within their usual latency, the recognitions of files giving
    // way between two utterances.
    void fileRecognitionsQueueWhileStreamsKeepCaptions() {
        const Caller& gina = m_shared.users[QStringLiteral("gina")];
        const QByteArray segment = spokenOgg(4);
        const QByteArray recording = spokenOgg(6);
        QVERIFY(!segment.isEmpty() && !recording.isEmpty());
        constexpr int kSegments = 6;
        constexpr int kRecordings = 3;
        for (int i = 0; i < kSegments; ++i) {
            const QString path = QStringLiteral("prod/meeting/%1/seg-rec_temp_seg%2.ogg")
                                     .arg(m_shared.meetingId)
                                     .arg(i);
            QVERIFY(m_shared.client->upload(gina, path, segment).ok());
            ai_server::PartialTranscriptRequest req;
            req.set_meetingid(m_shared.meetingId.toStdString());
            req.set_messageid("seg-rec");
            req.set_audiodownloadurl(downloadUrl(gina, path).toStdString());
            req.set_starttimems(qint64(i) * 30000);
            ai_server::PartialTranscriptResponse res;
            QVERIFY(m_shared.client
                        ->as(gina,
                             [&](grpc::ClientContext* c) {
                                 return m_shared.client->ai().PartialTranscript(c, req, &res);
                             })
                        .ok());
            QVERIFY2(res.success(), qPrintable(QString::number(i)));
        }
        for (int i = 0; i < kRecordings; ++i) {
            const QString id = QStringLiteral("rec-%1").arg(i);
            const QString path =
                QStringLiteral("prod/meeting/%1/%2.ogg").arg(m_shared.meetingId, id);
            QVERIFY(m_shared.client->upload(gina, path, recording).ok());
            SendMeetingMessageRequest req;
            PMeetingMessage* message = req.mutable_meetingmessage();
            message->set_id(id.toStdString());
            message->set_meetingid(m_shared.meetingId.toStdString());
            message->set_type(MT_AUDIO);
            message->set_storagepath(("gs://bucket/" + path).toStdString());
            SendMeetingMessageResponse res;
            QVERIFY(m_shared.client
                        ->as(gina,
                             [&](grpc::ClientContext* c) {
                                 return m_shared.client->api().SendMeetingMessage(c, req, &res);
                             })
                        .ok());
        }

        // Both recognisers are at the files' work by now; two users speak at once.
        for (const auto& [latency, usual] :
             latencies({QStringLiteral("erin"), QStringLiteral("frank")})) {
            QVERIFY2(withinUsualLatency(latency, usual), qPrintable(QString::number(latency)));
        }

        // Every one of them is done, in full.
        const auto partialDone = [&](int i) {
            const auto written = m_shared.client->read(
                gina, QStringLiteral("meeting/%1/message/seg-rec/partial_transcript/%2")
                          .arg(m_shared.meetingId)
                          .arg(qint64(i) * 30000));
            return written &&
                   heardPizza(
                       written->value(QStringLiteral("text")).toString().value_or(QString()));
        };
        for (int i = 0; i < kSegments; ++i)
            QVERIFY2(waitUntil([&] { return partialDone(i); }), qPrintable(QString::number(i)));
        for (int i = 0; i < kRecordings; ++i) {
            const QString id = QStringLiteral("rec-%1").arg(i);
            std::optional<models::JMeetingMessage> done;
            QVERIFY2(
                waitUntil([&] {
                    const auto fields = m_shared.client->read(
                        gina, QStringLiteral("meeting/%1/message/%2").arg(m_shared.meetingId, id));
                    if (!fields)
                        return false;
                    auto message =
                        models::JMeetingMessage::fromFirestore(*fields, models::StoredRows::none());
                    done = message ? std::optional(*message) : std::nullopt;
                    return done && !done->processedTranscriptDownloadUrl().isEmpty();
                }),
                qPrintable(id));
            QCOMPARE(done->transcriptStatus(), PMeetingMessage::ETS_SUCCESS);
        }
    }

    void othersWorkLeavesAUserCaptionsAndATranscript_data() {
        QTest::addColumn<int>("pauselessUploads"); // one account's, each of three minutes
        QTest::addColumn<int>("slowStreams");      // accounts talking at a quarter of real time
        QTest::newRow("pause-less uploads on every recogniser") << 2 << 0;
        QTest::newRow("twice as many accounts as recognisers streaming slowly") << 0 << 4;
    }

    // Others' work on a backend of two recognisers: one account's recordings of talk that never
    // pauses, sent as many as there are recognisers (each holds one until it gives it up at the
    // bound of its utterances), or four accounts that talk without a pause and send it at a
    // quarter of real time (each holding its recogniser for as long as it is allowed, whatever
    // it sends). Another user's sentence spoken in real time is captioned within the bound the
    // README gives (20 s, beyond the usual latency of that moment), its stream never refused,
    // and a third user's short recording is transcribed meanwhile.
    void othersWorkLeavesAUserCaptionsAndATranscript() {
        QFETCH(int, pauselessUploads);
        QFETCH(int, slowStreams);
        Site site;
        QCOMPARE(open(site), QString());
        const Caller& gina = site.users[QStringLiteral("gina")];
        const Caller& hugo = site.users[QStringLiteral("hugo")];
        const QByteArray pauseless = pauselessTalk(180);
        if (pauselessUploads > 0) {
            const QByteArray recording = ogg(pauseless);
            QVERIFY(!recording.isEmpty());
            for (int i = 0; i < pauselessUploads; ++i)
                QVERIFY(
                    sendRecording(site, gina, QStringLiteral("pauseless-%1").arg(i), recording));
        }
        std::atomic<bool> stop = false;
        std::vector<std::unique_ptr<Talker>> slow;
        std::vector<std::thread> talking;
        std::vector<int> refused(size_t(slowStreams), 0);
        for (const char* uid : {"dave", "frank", "ivan", "judy"}) {
            if (int(slow.size()) == slowStreams)
                break;
            slow.push_back(std::make_unique<Talker>(
                *site.client, site.users[QString::fromLatin1(uid)], site.meetingId));
            talking.emplace_back(
                [&talker = *slow.back(), &refused = refused[slow.size() - 1], &pauseless, &stop] {
                    refused = talker.speakSlowly(pauseless, 4, stop) ? 0 : 1;
                });
        }
        struct StopTalking {
            std::atomic<bool>& stop;
            std::vector<std::thread>& talking;
            ~StopTalking() {
                stop = true;
                for (auto& thread : talking)
                    if (thread.joinable())
                        thread.join();
            }
        } stopTalking{stop, talking};
        // The others ask for their recognisers first (a slow talker once its first words have
        // come): a late start only puts them behind the user, which they must not be.
        QThread::msleep(3000);

        const QByteArray shortOne = spokenOgg(1);
        QVERIFY(!shortOne.isEmpty());
        QVERIFY(sendRecording(site, hugo, QStringLiteral("short"), shortOne));
        qint64 latency = -1;
        qint64 usual = -1;
        double slowdown = 1.0;
        {
            const ProcessorShare share;
            std::thread alone([&] { usual = captionLatency(m_alone, QStringLiteral("erin")); });
            latency = captionLatency(site, QStringLiteral("erin"));
            alone.join();
            slowdown = share.slowdown();
        }
        // The README's 20 s hold on a machine that keeps up: what erin waits for is a file's
        // utterance of at most 20 s of audio to be decoded, which takes as much longer as the
        // processors are shared (and the sanitizers slow the recogniser's steps). A recogniser
        // held to the end of a pause-less recording is minutes either way.
        const qint64 bound = usual + qint64(20000.0 * double(kSlowdown) * slowdown);
        qInfo("erin's latency: %lld ms (alone at the same time: %lld ms, processors shared %.1f "
              "ways, bound %lld ms)",
              latency, usual, slowdown, bound);
        QVERIFY2(latency >= 0 && usual >= 0, "the stream was refused or heard nothing");
        QVERIFY2(latency <= bound, qPrintable(QString::number(latency)));

        std::optional<PMeetingMessage::ETranscriptStatus> status;
        QVERIFY(waitUntil([&] {
            status = transcribed(site, hugo, QStringLiteral("short"));
            return status.has_value();
        }));
        QCOMPARE(*status, PMeetingMessage::ETS_SUCCESS);
        stop = true;
        for (auto& thread : talking)
            thread.join();
        for (int i = 0; i < slowStreams; ++i)
            QVERIFY2(!refused[size_t(i)], "a slow stream was refused");
    }

    // One user's three long recordings (three minutes of speech each) hold both recognisers and
    // the queue; another user's short one, sent after them, is transcribed while they are still
    // at work: one of them gives its recogniser up at a pause after its turn. Last: the long
    // ones are left unfinished, with their backend.
    void aShortRecordingIsNotQueuedBehindAnotherUsersLongOnes() {
        const Caller& gina = m_turns.users[QStringLiteral("gina")];
        const Caller& hugo = m_turns.users[QStringLiteral("hugo")];
        const QByteArray longOne = spokenOgg(40);
        const QByteArray shortOne = spokenOgg(1);
        QVERIFY(!longOne.isEmpty() && !shortOne.isEmpty());
        const QStringList longIds{QStringLiteral("long-0"), QStringLiteral("long-1"),
                                  QStringLiteral("long-2")};
        for (const QString& id : longIds)
            QVERIFY(sendRecording(m_turns, gina, id, longOne));
        QVERIFY(sendRecording(m_turns, hugo, QStringLiteral("short"), shortOne));

        std::optional<PMeetingMessage::ETranscriptStatus> status;
        QVERIFY(waitUntil([&] {
            status = transcribed(m_turns, hugo, QStringLiteral("short"));
            return status.has_value();
        }));
        for (const QString& id : longIds)
            QVERIFY2(!transcribed(m_turns, gina, id), qPrintable(id));
        QCOMPARE(*status, PMeetingMessage::ETS_SUCCESS);
        m_turns.client.reset();
        m_turns.backend.reset();
    }
};

QTEST_GUILESS_MAIN(BackendSttFairnessTest)
#include "test_backend_stt_fairness.moc"
