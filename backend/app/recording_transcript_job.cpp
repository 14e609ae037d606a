#include "recording_transcript_job.h"

#include "extractive_summary.h"
#include "meetings.h"
#include "recording_recognition.h"
#include "storage_service.h"

#include "core/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kArea{"[transcript] "};
constexpr QLatin1StringView kGs{"gs://"};

QString jobName(const QString& meetingId, const QString& messageId) {
    return QStringLiteral("recording-transcript:") + meetingId + QLatin1Char('/') + messageId;
}

// A job is kept in the store from before it starts until its files are written (or it failed), so
// that a backend stopped in the middle picks it up at its next start. One per message: a newer
// request replaces the record with its own.
const QString kJobRecords = QStringLiteral("transcriptJobs/");

QString jobRecord(const QString& meetingId, const QString& messageId) {
    return kJobRecords + AppData::hashSecret(meetingId + QLatin1Char('/') + messageId);
}

// "gs://<bucket>/<path>" split, when the path lies in the meeting's folder: "meeting/<id>/..." or
// the same under one environment folder ("prod/meeting/<id>/...").
std::optional<std::pair<QString, QString>> meetingObject(const QString& meetingId,
                                                         const QString& storagePath) {
    if (!storagePath.startsWith(kGs))
        return std::nullopt;
    const QString rest = storagePath.mid(kGs.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    const QString bucket = rest.left(slash);
    const QString path = rest.mid(slash + 1);
    if (!StorageService::isValidObjectPath(path))
        return std::nullopt;
    const QStringList segments = path.split(QLatin1Char('/'));
    const qsizetype at = segments.value(0) == QLatin1String("meeting") ? 0 : 1;
    if (segments.size() < at + 3 || segments[at] != QLatin1String("meeting") ||
        segments[at + 1] != meetingId)
        return std::nullopt;
    return std::make_pair(bucket, path);
}

QByteArray transcriptFile(const QList<speech::Hypothesis>& made, bool processed) {
    const double rate = speech::Recognizer::kSampleRate;
    QJsonArray utterances;
    for (const auto& hypothesis : made) {
        // The recogniser tells no speakers apart and gives no confidence (0 reads as unknown).
        utterances.append(
            QJsonObject{{QStringLiteral("speaker"), 0},
                        {QStringLiteral("start_seconds"), double(hypothesis.startSample) / rate},
                        {QStringLiteral("end_seconds"), double(hypothesis.endSample) / rate},
                        {QStringLiteral("transcript"), QString::fromStdString(hypothesis.text)},
                        {QStringLiteral("confidence"), 0.0}});
    }
    QJsonObject metadata{{QStringLiteral("language"), QStringLiteral("en")}};
    if (processed) {
        metadata.insert(QStringLiteral("postProcessed"), false);
        metadata.insert(QStringLiteral("postProcessing"), QJsonArray());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("metadata"), metadata},
                                     {QStringLiteral("utterances"), utterances}})
        .toJson(QJsonDocument::Compact);
}

// One recording from its object to its two transcript files. Owns itself until it has written.
class RecordingTranscriptJob : public QObject {
public:
    // owner: the recording's sender, whose file work it is in the recognisers' queue.
    RecordingTranscriptJob(AppData& data, QString meetingId, QString messageId, QString bucket,
                           const QString& owner)
        : m_data(data), m_meetingId(std::move(meetingId)), m_messageId(std::move(messageId)),
          m_bucket(std::move(bucket)),
          m_recognition(new RecordingRecognition(
              {.recognised = [this](const QList<speech::Hypothesis>& made) { write(made); },
               .failed = [this](const QString& why) { fail(why); }},
              // Each utterance decoded again as a whole: measured to find a whole recording's
              // words where the first pass alone loses most of them.
              speech::RecognizerOptions{
                  .decoder = {.secondPass = speech::DecoderSettings::SecondPass::Always},
                  .pool = {.pool = data.server().recognizers(),
                           .use = speech::RecognizerSlots::Use::File,
                           .owner = owner.toStdString(),
                           .releaseAfterQuiet = {},
                           .loadWhenFree = false,
                           .granted = {}},
                  .workAfterEnd = {}},
              this)) {
        setObjectName(jobName(m_meetingId, m_messageId));
    }

    void start(const QString& blobFile) { m_recognition->start(blobFile); }

private:
    void write(const QList<speech::Hypothesis>& made) {
        // A message deleted meanwhile must not come back as a document of transcript fields.
        const auto message = loadMessage(m_data, m_meetingId, m_messageId);
        if (!message)
            return dropped(
                core::Error::make(BackendStore::kDeletedId, QStringLiteral("the message is gone")));
        const QString status =
            made.isEmpty() ? QStringLiteral("ETS_EMPTY") : QStringLiteral("ETS_SUCCESS");
        for (const bool processed : {false, true}) {
            const QString path = transcriptObjectPath(m_meetingId, m_messageId, processed);
            const auto stored =
                m_data.server().storage().putBytes(m_bucket, path, transcriptFile(made, processed),
                                                   QStringLiteral("application/json"));
            // The message may go between the look above and here, or between the two files:
            // the store asks with each write, and a deleted recording gets no transcript back.
            if (!stored && stored.error().code == BackendStore::kDeletedId)
                return dropped(stored.error());
            if (!stored) {
                core::logger.error(kArea + QStringLiteral("transcript not stored"),
                                   stored.error().toString());
                return fail(QStringLiteral("transcript not stored"));
            }
            const QString gsPath = kGs + m_bucket + QLatin1Char('/') + path;
            // Issued to the recording's sender, like the recording's own link.
            const QString url = m_data.server().storage().downloadUrl(
                *stored, QString::fromStdString(message->senderid()));
            const core::DocMap fields =
                processed ? core::DocMap{{QStringLiteral("processedTranscriptStoragePath"), gsPath},
                                         {QStringLiteral("processedTranscriptDownloadUrl"), url}}
                          : core::DocMap{{QStringLiteral("transcriptStoragePath"), gsPath},
                                         {QStringLiteral("transcriptDownloadUrl"), url},
                                         {QStringLiteral("transcriptStatus"), status}};
            if (auto merged =
                    mergeMessage(m_data, m_meetingId, m_messageId, fields, QuotaCheck::CountOnly);
                !merged) {
                if (merged.error().code == BackendStore::kDeletedId)
                    return dropped(merged.error());
                core::logger.error(kArea + QStringLiteral("transcript fields not stored"),
                                   merged.error().toString());
                return finish();
            }
        }
        core::logger.info(kArea + QStringLiteral("stored %1 utterances").arg(made.size()));
        // What the recording said reaches the meeting's summary without anybody asking for it.
        if (const auto message = loadMessage(m_data, m_meetingId, m_messageId))
            renewMeetingSummary(m_data, m_meetingId, QString::fromStdString(message->senderid()));
        finish();
    }

    // The message (or its meeting) went while the job ran: nothing of it is written.
    void dropped(const core::Error& why) {
        core::logger.info(kArea + QStringLiteral("transcript dropped: ") + why.message);
        finish();
    }

    void fail(const QString& why) {
        core::logger.warning(kArea + QStringLiteral("no transcript: ") + why);
        if (loadMessage(m_data, m_meetingId, m_messageId))
            (void)mergeMessage(m_data, m_meetingId, m_messageId,
                               {{QStringLiteral("transcriptStatus"), QStringLiteral("ETS_FAILED")}},
                               QuotaCheck::CountOnly);
        finish();
    }

    void finish() {
        // Done, written or not: nothing is left to resume.
        if (auto dropped = m_data.deleteRecord(jobRecord(m_meetingId, m_messageId)); !dropped)
            core::logger.error(kArea + QStringLiteral("finished job not dropped"),
                               dropped.error().toString());
        // A newer job looks for running ones by name.
        setObjectName(QString());
        // Not from inside the worker's own callback: the worker goes with the job, a turn later.
        deleteLater();
    }

    AppData& m_data;
    QString m_meetingId;
    QString m_messageId;
    QString m_bucket;
    RecordingRecognition* m_recognition;
};

} // namespace

QString transcriptObjectPath(const QString& meetingId, const QString& messageId, bool processed) {
    return QStringLiteral("prod/meeting/") + meetingId + QLatin1Char('/') + messageId +
           (processed ? QStringLiteral("_processed_transcript.json")
                      : QStringLiteral("_transcript.json"));
}

QStringList storedTranscriptTexts(AppData& data, const QString& meetingId,
                                  const QString& storagePath) {
    QStringList out;
    const auto named = meetingObject(meetingId, storagePath);
    if (!named)
        return out;
    const auto object = data.server().store().object(named->first, named->second);
    if (!object)
        return out;
    QFile file(data.server().storage().blobPath(object->blob));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue& utterance :
         json.object().value(QStringLiteral("utterances")).toArray()) {
        const QString text = utterance.toObject().value(QStringLiteral("transcript")).toString();
        if (!text.trimmed().isEmpty())
            out.append(text);
    }
    return out;
}

bool startRecordingTranscript(AppData& data, const QString& meetingId, const QString& messageId,
                              const QString& storagePath) {
    const auto named = meetingObject(meetingId, storagePath);
    if (!named) {
        core::logger.warning(kArea +
                             QStringLiteral("storage path is not a recording of the meeting"));
        return false;
    }
    const auto object = data.server().store().object(named->first, named->second);
    const QString blob = object ? data.server().storage().blobPath(object->blob) : QString();
    if (blob.isEmpty() || !QFileInfo(blob).isFile()) {
        core::logger.warning(kArea + QStringLiteral("recording object not found"));
        return false;
    }
    // The newest request wins: a job still on an older upload of the recording stops unwritten.
    BackendServer& server = data.server();
    const QString name = jobName(meetingId, messageId);
    for (QObject* running : server.findChildren<QObject*>(name, Qt::FindDirectChildrenOnly))
        delete running;
    // Kept before any work starts: a stop from here on leaves the job to the next start.
    if (auto kept = data.putRecord(jobRecord(meetingId, messageId),
                                   {{QStringLiteral("meetingId"), meetingId},
                                    {QStringLiteral("messageId"), messageId},
                                    {QStringLiteral("storagePath"), storagePath},
                                    {QStringLiteral("requestedAt"), core::Instant::nowUtc()}});
        !kept)
        core::logger.error(kArea + QStringLiteral("job not recorded"), kept.error().toString());
    const auto message = loadMessage(data, meetingId, messageId);
    auto* job = new RecordingTranscriptJob(data, meetingId, messageId, named->first,
                                           message ? QString::fromStdString(message->senderid())
                                                   : QString());
    job->setParent(&server);
    job->start(blob);
    return true;
}

int resumeRecordingTranscripts(AppData& data) {
    int resumed = 0;
    for (const cloud::StoredDocument& record : data.records(kJobRecords.chopped(1))) {
        const auto field = [&record](const char* name) {
            return record.fields.value(QLatin1String(name)).toString().value_or(QString());
        };
        const QString meetingId = field("meetingId");
        const QString messageId = field("messageId");
        const QString storagePath = field("storagePath");
        const auto message =
            isValidId(meetingId.toStdString()) && isValidId(messageId.toStdString())
                ? loadMessage(data, meetingId, messageId)
                : std::nullopt;
        // A message deleted meanwhile keeps nothing to resume.
        if (message && startRecordingTranscript(data, meetingId, messageId, storagePath)) {
            ++resumed;
            continue;
        }
        // The recording is gone: the bubble offers the retry instead of waiting for good.
        if (message)
            (void)mergeMessage(data, meetingId, messageId,
                               {{QStringLiteral("transcriptStatus"), QStringLiteral("ETS_FAILED")}},
                               QuotaCheck::CountOnly);
        (void)data.deleteRecord(record.path);
    }
    if (resumed > 0)
        core::logger.info(kArea + QStringLiteral("resumed %1 unfinished jobs").arg(resumed));
    return resumed;
}

} // namespace mavunt::backend::app
