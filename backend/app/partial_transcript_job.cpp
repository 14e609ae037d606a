#include "partial_transcript_job.h"

#include "meetings.h"
#include "recording_recognition.h"
#include "storage_service.h"

#include "core/logger.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kArea{"[ai] "};

// One segment from its object to its stored transcript. Owns itself until it has written.
class PartialTranscriptJob : public QObject {
public:
    PartialTranscriptJob(AppData& data, QString meetingId, QString messageId, qint64 startTimeMs)
        : m_data(data), m_meetingId(std::move(meetingId)), m_messageId(std::move(messageId)),
          m_startTimeMs(startTimeMs),
          m_recognition(new RecordingRecognition(
              {.recognised = [this](const QList<speech::Hypothesis>& made) { write(made); },
               .failed = [this](const QString& why) { fail(why); }},
              // A segment fed at once needs no second pass: its texts were measured better
              // without.
              speech::RecognizerOptions{
                  .decoder = {.secondPass = speech::DecoderSettings::SecondPass::Never}},
              this)) {}

    void start(const QString& blobFile) { m_recognition->start(blobFile); }

private:
    void write(const QList<speech::Hypothesis>& made) {
        const double offset = double(m_startTimeMs) / 1000.0;
        const double rate = speech::Recognizer::kSampleRate;
        core::DocArray utterances;
        QStringList texts;
        for (const auto& hypothesis : made) {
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
        // Not from inside the worker's own callback: the worker goes with the job, a turn later.
        deleteLater();
    }

    void fail(const QString& why) {
        core::logger.warning(kArea + QStringLiteral("no partial transcript for ") + m_messageId +
                             QStringLiteral(": ") + why);
        deleteLater();
    }

    AppData& m_data;
    QString m_meetingId;
    QString m_messageId;
    qint64 m_startTimeMs;
    RecordingRecognition* m_recognition;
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
