#include "partial_transcript_job.h"

#include "backend_server.h"
#include "input_limits.h"
#include "meetings.h"
#include "message_rules.h"
#include "recording_recognition.h"
#include "storage_service.h"

#include "core/logger.h"

#include <QFileInfo>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kArea{"[ai] "};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// One segment from its object to its stored transcript. Owns itself until it has written.
class PartialTranscriptJob : public QObject {
public:
    PartialTranscriptJob(AppData& data, QString senderId, QString meetingId, QString messageId,
                         qint64 startTimeMs)
        : m_data(data), m_senderId(std::move(senderId)), m_meetingId(std::move(meetingId)),
          m_messageId(std::move(messageId)), m_startTimeMs(startTimeMs),
          m_recognition(new RecordingRecognition(
              {.recognised = [this](const QList<speech::Hypothesis>& made) { write(made); },
               .failed = [this](const QString& why) { fail(why); }},
              // A segment fed at once needs no second pass: its texts were measured better
              // without. It waits in the recognisers' queue as its sender's file work.
              speech::RecognizerOptions{
                  .decoder = {.secondPass = speech::DecoderSettings::SecondPass::Never},
                  .pool = {.pool = data.server().recognizers(),
                           .use = speech::RecognizerSlots::Use::File,
                           .owner = m_senderId.toStdString(),
                           .releaseAfterQuiet = {},
                           .loadWhenFree = false,
                           .granted = {}},
                  .workAfterEnd = {}},
              this)) {}

    void start(const QString& blobFile) { m_recognition->start(blobFile); }

private:
    void write(const QList<speech::Hypothesis>& made) {
        // A meeting deleted while the segment was recognised keeps nothing new.
        if (const auto meeting = loadMeeting(m_data, m_meetingId);
            !meeting || meeting->has_deletedat())
            return fail(QStringLiteral("the meeting is gone"));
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
             {QStringLiteral("senderId"), m_senderId},
             {QStringLiteral("startTimeMs"), m_startTimeMs},
             {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
             {QStringLiteral("utterances"), utterances},
             {QStringLiteral("createdAt"), core::DocValue::serverTimestamp()}},
            ForId{m_meetingId, m_messageId}, QuotaCheck::CountOnly);
        // The message may have been deleted while the segment was recognised: the store asks
        // with the write, and a deleted recording gets no words back.
        if (!status && status.error().code == BackendStore::kDeletedId)
            core::logger.info(kArea + QStringLiteral("partial transcript dropped: ") +
                              status.error().message);
        else if (!status)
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
    QString m_senderId;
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

std::optional<QString> startPartialTranscript(AppData& data, const QString& callerUid,
                                              const QString& meetingId, const QString& messageId,
                                              const QString& downloadUrl, qint64 startTimeMs) {
    // Another's message, or one that is no recording, is answered as a missing one.
    if (const auto message = loadMessage(data, meetingId, messageId);
        message && (message->type() != MT_AUDIO || text(message->senderid()) != callerUid))
        return QStringLiteral("no such recording");
    for (const auto& written : data.documents(messagePath(meetingId, messageId) +
                                              QStringLiteral("/partial_transcript"))) {
        const QString owner =
            written.fields.value(QStringLiteral("senderId")).toString().value_or(QString());
        if (!owner.isEmpty() && owner != callerUid)
            return QStringLiteral("no such recording");
    }
    // Only a download URL of this backend names a segment: its object, proved by its token,
    // uploaded by the caller into the meeting's folder.
    const auto object = objectOfDownloadUrl(data, downloadUrl);
    if (!object || !isInMeetingFolder(meetingId, object->path) || object->uploader != callerUid)
        return QStringLiteral("the segment is not one of the caller's uploads to this meeting");
    const QString blob = data.server().storage().blobPath(object->blob);
    if (!QFileInfo(blob).isFile())
        return QStringLiteral("the segment has no bytes");
    // The recording's id is its first user's: another's running recording takes no words of
    // the caller's.
    if (const grpc::Status claimed = claimMessageId(data, meetingId, messageId, callerUid);
        !claimed.ok()) {
        switch (claimed.error_code()) {
        case grpc::StatusCode::PERMISSION_DENIED:
            return QStringLiteral("no such recording");
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return QStringLiteral("EE_TOO_MANY_REQUESTS: ") +
                   QString::fromStdString(claimed.error_message());
        default:
            return QString::fromStdString(claimed.error_message());
        }
    }
    auto* job = new PartialTranscriptJob(data, callerUid, meetingId, messageId, startTimeMs);
    job->setParent(&data.server());
    job->start(blob);
    return std::nullopt;
}

} // namespace mavunt::backend::app
