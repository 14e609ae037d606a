#include "partial_transcript_job.h"

#include "meetings.h"
#include "speech/recognizer_worker.h"
#include "storage_service.h"

#include "core/logger.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kArea{"[ai] "};

// One segment from its object to its stored transcript. Owns itself until it has written.
class PartialTranscriptJob : public QObject {
public:
    ~PartialTranscriptJob() override { m_worker.reset(); }

    PartialTranscriptJob(AppData& data, QString meetingId, QString messageId, qint64 startTimeMs)
        : m_data(data), m_meetingId(std::move(meetingId)), m_messageId(std::move(messageId)),
          m_startTimeMs(startTimeMs) {}

    void start(const QString& blobFile) {
        m_decoder = new QProcess(this);
        m_decoder->setProcessChannelMode(QProcess::SeparateChannels);
        m_decoder->setStandardInputFile(QProcess::nullDevice());
        connect(m_decoder, &QProcess::readyReadStandardOutput, this,
                [this] { m_pcm += m_decoder->readAllStandardOutput(); });
        connect(m_decoder, &QProcess::finished, this, [this](int code, QProcess::ExitStatus st) {
            m_pcm += m_decoder->readAllStandardOutput();
            if (st != QProcess::NormalExit || code != 0)
                return fail(QStringLiteral("cannot decode the segment: ") +
                            QString::fromUtf8(m_decoder->readAllStandardError()).trimmed());
            recognise();
        });
        connect(m_decoder, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("cannot start FFmpeg"));
        });
        // The blob is a file of the backend's own; "file:" keeps FFmpeg from reading its name as
        // anything else.
        m_decoder->start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-i"), QStringLiteral("file:") + blobFile,
                          QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                          QString::number(speech::Recognizer::kSampleRate), QStringLiteral("-f"),
                          QStringLiteral("s16le"), QStringLiteral("-")});
    }

private:
    void recognise() {
        speech::RecognizerWorker::Callbacks callbacks;
        callbacks.hypotheses = [this](const std::vector<speech::Hypothesis>& made) {
            for (const auto& hypothesis : made) {
                if (hypothesis.isFinal && !hypothesis.text.empty())
                    m_final.append(hypothesis);
            }
        };
        callbacks.consumed = [](qint64) {};
        callbacks.failed = [this](const std::string& reason) {
            fail(QString::fromStdString(reason));
        };
        callbacks.finished = [this] { write(); };
        m_worker = std::make_unique<speech::RecognizerWorker>(
            speech::RecognizerModel::installed(), this, std::move(callbacks), m_threads,
            std::function<void()>(), speech::RecognizerOptions{.secondPass = false});
        m_worker->push(m_pcm.toStdString());
        m_pcm.clear();
        m_worker->end();
    }

    void write() {
        const double offset = double(m_startTimeMs) / 1000.0;
        const double rate = speech::Recognizer::kSampleRate;
        core::DocArray utterances;
        QStringList texts;
        for (const auto& hypothesis : m_final) {
            const QString text = QString::fromStdString(hypothesis.text);
            texts.append(text);
            utterances.append(core::DocValue(core::DocMap{
                {QStringLiteral("transcript"), text},
                {QStringLiteral("startSeconds"), offset + double(hypothesis.startSample) / rate},
                {QStringLiteral("endSeconds"), offset + double(hypothesis.endSample) / rate}}));
        }
        const auto status = m_data.writeDocument(
            partialTranscriptPath(m_meetingId, m_messageId, m_startTimeMs), cloud::WriteMode::Set,
            {{QStringLiteral("meetingId"), m_meetingId},
             {QStringLiteral("messageId"), m_messageId},
             {QStringLiteral("startTimeMs"), m_startTimeMs},
             {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
             {QStringLiteral("utterances"), utterances},
             {QStringLiteral("createdAt"), core::DocValue::serverTimestamp()}});
        if (!status)
            core::logger.error(kArea + QStringLiteral("partial transcript not stored"),
                               status.error().toString());
        finish();
    }

    void fail(const QString& why) {
        core::logger.warning(kArea + QStringLiteral("no partial transcript for ") + m_messageId +
                             QStringLiteral(": ") + why);
        finish();
    }

    void finish() {
        if (m_done)
            return;
        m_done = true;
        // Not from inside the worker's own callback: the worker goes with the job, a turn later.
        deleteLater();
    }

    AppData& m_data;
    QString m_meetingId;
    QString m_messageId;
    qint64 m_startTimeMs;
    QProcess* m_decoder = nullptr;
    QByteArray m_pcm;
    // Declared before the worker, so that the worker is stopped before its thread is joined.
    speech::WorkerThreads m_threads;
    std::unique_ptr<speech::RecognizerWorker> m_worker;
    QList<speech::Hypothesis> m_final;
    bool m_done = false;
};

} // namespace

QString partialTranscriptPath(const QString& meetingId, const QString& messageId,
                              qint64 startTimeMs) {
    return messagePath(meetingId, messageId) + QStringLiteral("/partial_transcript/") +
           QString::number(startTimeMs);
}

void startPartialTranscript(AppData& data, const QString& meetingId, const QString& messageId,
                            const QString& downloadUrl, qint64 startTimeMs) {
    // Only a download URL of this backend names a segment: its object, proved by its token.
    const QUrl url(downloadUrl);
    const QString prefix = QStringLiteral("/v0/b/");
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype objectAt = path.indexOf(QStringLiteral("/o/"));
    const bool ours = url.scheme() == QStringLiteral("http") &&
                      url.host() == QStringLiteral("127.0.0.1") && data.server().downloadServer() &&
                      url.port() == int(data.server().downloadServer()->port()) &&
                      path.startsWith(prefix) && objectAt > prefix.size();
    if (!ours) {
        core::logger.warning(kArea + QStringLiteral("segment URL is not one of ours"));
        return;
    }
    const QString bucket = path.mid(prefix.size(), objectAt - prefix.size());
    const QString objectPath = path.mid(objectAt + 3);
    const auto object = data.server().store().object(bucket, objectPath);
    const QByteArray token =
        QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (!object || object->downloadToken.isEmpty() ||
        !AppData::sameSecret(token, object->downloadToken.toUtf8())) {
        core::logger.warning(kArea + QStringLiteral("segment object not found"));
        return;
    }
    const QString blob = data.server().storage().blobPath(object->blob);
    if (!QFileInfo(blob).isFile()) {
        core::logger.warning(kArea + QStringLiteral("segment object has no bytes"));
        return;
    }
    auto* job = new PartialTranscriptJob(data, meetingId, messageId, startTimeMs);
    job->setParent(&data.server());
    job->start(blob);
}

} // namespace mavunt::backend::app
