// Attachments end to end: audio converted by real FFmpeg and handed to the upload road with its
// row "uploading"; images stored (WebP for other formats) and uploaded with a thumbnail to the
// local backend's storage; videos uploaded and sent, and failed when their upload fails; ids
// refused before they name a folder.
#include "api_test_support.h"
#include "media_test_support.h"

#include "cloud/file_storage.h"
#include "core/logger.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "media/meeting_utils.h"
#include "state/attachment_service.h"
#include "state/meeting_actions.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using state::AttachmentService;

namespace {

// Signs in to the fixture and is also the sender of every attachment below.
const QString kAlice = QStringLiteral("alice");

// Returns at most `bytes` from the start of the file. A file that cannot be opened gives an empty
// array, so a comparison fails with a readable message.
QByteArray head(const QString& path, int bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// A WAV header (48 kHz, mono, 16-bit) whose data chunk claims dataBytes.
QByteArray wavHeader(quint32 dataBytes) {
    QByteArray header;
    const auto u32 = [&header](quint32 v) {
        // Least significant byte first, as RIFF demands: 48000 is 0x0000BB80 and is written as 80
        // BB 00 00.
        for (int i = 0; i < 4; ++i)
            header.append(char((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&header](quint16 v) {
        header.append(char(v & 0xff));
        header.append(char(v >> 8));
    };
    header.append("RIFF");
    // The RIFF size leaves out its own 8-byte prefix: 44 header bytes minus 8 is 36, plus the
    // data. The largest claim used here, 0xFFFFFFD0, gives 0xFFFFFFF4 and still fits 32 bits.
    u32(dataBytes + 36);
    // The trailing space belongs to the four-character chunk name "fmt ".
    header.append("WAVEfmt ");
    // Length of the format chunk's body: 2 + 2 + 4 + 4 + 2 + 2 bytes, the six fields that follow.
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    // Bytes per second: 48000 samples times 1 channel times 2 bytes. FFmpeg's reading of the
    // duration follows from this and the data length.
    u32(96000);
    u16(2);
    u16(16);
    header.append("data");
    // Only a claim: the caller has to give the file its real length.
    u32(dataBytes);
    return header;
}

// Real FFmpeg for reading headers; every conversion fails as if the encoder refused the audio.
class FailingConversions : public media::FFmpegRunner {
public:
    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        // An audio codec option marks a conversion. Probing carries none and goes to the real
        // FFmpeg, so the audio is still recognised and its length read before the conversion
        // fails.
        if (!arguments.contains(QStringLiteral("-c:a"))) {
            auto probing = m_real.execute(std::move(arguments), limit);
            co_return co_await probing;
        }
        media::FFmpegSession session;
        session.arguments = arguments;
        // Looks like a process that ran and exited with an error, not one that was stopped on its
        // time limit.
        session.returnCode = 1;
        session.log = QStringLiteral("Conversion failed!");
        co_return session;
    }

private:
    media::ProcessFFmpegRunner m_real;
};

// What the upload road was handed.
struct RoadCall {
    QString meetingId;
    models::JMeetingMessage message;
    QString messageId;
    QString path;
    // The row's state when the road was entered, before the upload; empty if no row was found.
    QString rowState;
    // What the storage itself reports after the upload; stays empty when the upload or the
    // metadata request fails.
    QString uploadedContentType;
};

} // namespace

// One signed-in user, one meeting and one set of source files serve all tests here. Rows and
// stored files pile up from test to test, so checks compare counts and listings taken before and
// after a send, not fixed totals.
class AttachmentsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    // Source files the tests attach, kept apart from the documents folder so that listings of the
    // latter show just what was stored.
    QTemporaryDir m_files;
    QTemporaryDir m_docs;
    QString m_meeting;
    // Filled by road() and emptied by init() before each test.
    QList<RoadCall> m_roadCalls;
    std::unique_ptr<AttachmentService> m_service;

    QString file(const QString& name) const { return m_files.filePath(name); }
    // Counts the rows of all meetings, so a row written under a wrong meeting id is noticed too.
    int rowCount() {
        return int(m_fixture.root().db().realm->objects(db::Query<db::RMeetingMessage>()).size());
    }
    // Also spans all meetings; use it as a difference around a send.
    int failedRowCount() {
        return int(m_fixture.root()
                       .db()
                       .realm
                       ->objects(db::Query<db::RMeetingMessage>::where(
                           QStringLiteral("\"state\" = ?"), {QStringLiteral("failed")}))
                       .size());
    }
    // Every file in the meeting's audio folder.
    QStringList audioFiles() const {
        // A folder that does not exist yet lists as empty, so this works before the first send.
        // Sorting by name lets two listings be compared directly.
        return QDir(m_docs.path() + "/audio/" + m_meeting).entryList(QDir::Files, QDir::Name);
    }
    // The media object is a parameter so that a test can swap the conversion and keep the rest.
    // The pointers are borrowed, so `utils` must outlive the service built from the result.
    AttachmentService::Dependencies serviceDependencies(media::MeetingUtils* utils) {
        AttachmentService::Dependencies deps;
        deps.media = utils;
        deps.db = &m_fixture.root().db();
        deps.calls = &m_fixture.root().api().meetings;
        deps.storage = m_fixture.app().storage();
        // The service does not upload audio itself: it hands over through this callback, which
        // lets road() record exactly what it was given.
        deps.uploadAudio = [this](QString meetingId, models::JMeetingMessage message,
                                  QString messageId, QString path) {
            return road(std::move(meetingId), std::move(message), std::move(messageId),
                        std::move(path));
        };
        return deps;
    }
    media::MeetingUtils& media() { return m_fixture.root().media(); }

    // Gives nullopt both for a path that is no storage address and for an object the storage
    // cannot describe.
    std::optional<cloud::StorageMetadata> objectMetadata(const QString& gsPath) {
        const auto ref = m_fixture.app().storage()->refFromUrl(gsPath);
        if (!ref)
            return std::nullopt;
        auto metadata = waitTask(ref->getMetadata());
        if (!metadata)
            return std::nullopt;
        return metadata.value();
    }

    // The road the message layer provides: uploads the file the way it does and says "sent".
    QCoro::Task<core::Status> road(QString meetingId, models::JMeetingMessage message,
                                   QString messageId, QString path) {
        // The parameters are taken by value, so they live in the coroutine's frame and stay valid
        // across the awaits below.
        RoadCall call{meetingId, message, messageId, path, {}, {}};
        // Read before the upload starts, so it shows the state the service left the row in at the
        // hand-over.
        if (auto row = m_fixture.root().db().realm->find<db::RMeetingMessage>(messageId))
            call.rowState = row->state;
        // Uses the fixture's media object even when the service under test runs on another. Both
        // share one documents folder, so the path is valid for either.
        const auto uploaded = co_await media().uploadAudioFileToStorage(path, meetingId, messageId);
        // Two layers are tested: the call itself may fail, or succeed without giving an object
        // reference.
        if (uploaded && *uploaded) {
            // Asks the storage for the type instead of assuming it, so a wrongly labelled upload
            // shows in the tests.
            const auto metadata = co_await (*uploaded)->getMetadata();
            if (metadata)
                call.uploadedContentType = metadata->contentType;
        }
        // Recorded whether or not the upload worked, and after it ended, so a test that sees the
        // call also sees its final content type.
        m_roadCalls.append(call);
        if (!uploaded || !uploaded->has_value())
            co_return core::Status::failure(core::errc::kUploadFailed);
        co_return core::Status();
    }

private slots:
    // Runs once before all tests. startSignedIn() answers with an empty string on success, so
    // comparing against QString() prints its text on failure.
    void initTestCase() {
        QCOMPARE(m_fixture.startSignedIn(kAlice), QString());
        // The documents folder and the storage have to be set before the first send, which stores
        // files in one and uploads to the other.
        media().setDocumentsDir(m_docs.path());
        media().setFileStorage(m_fixture.app().storage());
        const auto created = waitTask(m_fixture.state().meetingActions.createMeeting(false));
        QVERIFY(created);
        m_meeting = created->id();

        // Three seconds long; the duration checked in mp3BecomesOggAndTakesTheRoad rests on it.
        QVERIFY(
            runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", file("talk.mp3")}));
        // The upper-case extension is deliberate: it must be recognised as Ogg and copied, not
        // converted.
        QVERIFY(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libopus",
                           file("VOICE.OGG")}));
        QVERIFY(
            runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", file("tone.flac")}));
        // 4096 equal bytes under audio extensions: no header and no stream for FFmpeg to find.
        for (const char* name : {"broken.mp3", "broken.flac"}) {
            QFile junk(file(QString::fromLatin1(name)));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        }
        for (const char* name : {"notes.ogg", "notes.wav"}) {
            QFile text(file(QString::fromLatin1(name)));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(QByteArray("Agenda\n1. Budget\n2. Hiring\n").repeated(200));
        }
        // One picture in two formats: PNG is to be kept as it is, BMP is to become WebP.
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(30, 120, 200));
        QVERIFY(picture.save(file("photo.png")));
        QVERIFY(picture.save(file("scan.bmp")));
        // 300 KiB of one letter with no video structure. The video tests check type, path and
        // metadata, not the picture.
        QFile clip(file("clip.mov"));
        QVERIFY(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(300 * 1024, 'v'));
        // Closing flushes the buffered bytes to disk before a test reads the file.
        clip.close();

        // Built last, when the media object already has its folder and storage.
        m_service = std::make_unique<AttachmentService>(serviceDependencies(&media()));
    }

    // The service holds pointers to the fixture's database, calls and storage, so it goes before
    // the fixture stops.
    void cleanupTestCase() {
        m_service.reset();
        m_fixture.stop();
    }

    // Qt Test runs this before every test function and every data row, which is why a test can
    // expect exactly one road call.
    void init() { m_roadCalls.clear(); }

    void mp3BecomesOggAndTakesTheRoad() {
        QVERIFY(waitTask(m_service->sendMsgWithAudioFile(
            file("talk.mp3"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED)));
        QCOMPARE(m_roadCalls.size(), 1);
        const RoadCall& call = m_roadCalls.front();
        // The row must already exist as "uploading" when the road is entered; "sent" or a missing
        // row here would mean the order of steps had changed.
        QCOMPARE(call.rowState, QStringLiteral("uploading"));
        QCOMPARE(call.meetingId, m_meeting);
        QCOMPARE(call.message.id(), call.messageId);
        QCOMPARE(call.message.type(), MT_AUDIO);
        QCOMPARE(call.message.senderId(), kAlice);
        QCOMPARE(call.message.durationSeconds(), 3);
        // The stored file is named after the message id, not after "talk".
        QCOMPARE(call.path, m_docs.path() + "/audio/" + m_meeting + "/" + call.messageId + ".ogg");
        // Ogg pages begin with these four bytes, so the content was really converted and not
        // merely renamed.
        QCOMPARE(head(call.path, 4), QByteArray("OggS"));
        // No partial output may stay beside the finished file.
        QVERIFY(!QFile::exists(call.path + ".part"));
        QCOMPARE(call.uploadedContentType, QStringLiteral("audio/ogg"));
    }

    void upperCaseOggIsCopiedNotConverted() {
        QVERIFY(waitTask(m_service->sendMsgWithAudioFile(
            file("VOICE.OGG"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_PRIVATE)));
        QCOMPARE(m_roadCalls.size(), 1);
        const RoadCall& call = m_roadCalls.front();
        QVERIFY(call.path.endsWith(".ogg"));
        // The first 64 KiB must match byte for byte; a new encoding of the same sound would
        // differ.
        QCOMPARE(head(call.path, 64 * 1024), head(file("VOICE.OGG"), 64 * 1024));
        QCOMPARE(call.message.visibilityType(), PMeetingMessage_EVisibilityType_EVT_PRIVATE);
    }

    // What a file holds decides, not its name: without an audio stream it is refused before a
    // row, a file or an upload exists.
    void filesWithoutAudioAreRefused_data() {
        QTest::addColumn<QString>("name");
        // Covers the extension that is copied (.ogg) as well as ones that are converted, so the
        // refusal cannot hinge on which way the name would lead.
        QTest::newRow("text named .ogg") << "notes.ogg";
        QTest::newRow("text named .wav") << "notes.wav";
        QTest::newRow("junk named .mp3") << "broken.mp3";
        QTest::newRow("junk named .flac") << "broken.flac";
    }
    void filesWithoutAudioAreRefused() {
        QFETCH(QString, name);
        // Earlier tests have left rows and files behind, so both are noted before the send and
        // compared after it.
        const int rowsBefore = rowCount();
        const QStringList filesBefore = audioFiles();
        // Has to exist before the send, or the refusal's log line is not captured.
        core::LogCapture log;
        const core::Status sent = waitTask(m_service->sendMsgWithAudioFile(
            file(name), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY(!sent);
        // A code of its own: unlike kConversionFailed, it means there was no audio to convert.
        QCOMPARE(sent.error().code, core::errc::kUnsupportedFormat);
        QVERIFY(log.contains(QStringLiteral("Refused ") + file(name) +
                             QStringLiteral(": it holds no audio stream; nothing is uploaded")));
        QVERIFY(m_roadCalls.isEmpty());
        QCOMPARE(rowCount(), rowsBefore);
        QCOMPARE(audioFiles(), filesBefore);
    }

    // Audio that FFmpeg reads but cannot convert: an mp3 goes up as what it is, never as
    // "audio/ogg"; a format the road cannot name fails clearly and leaves its row failed.
    void failedConversionKeepsTheRealFormatOrFails() {
        // A second media object over the same documents folder, with conversions that fail. It
        // gets no storage, because the upload runs through road() on the fixture's media object.
        media::MeetingUtils failing(&m_fixture.db().realmUtils);
        failing.setDocumentsDir(m_docs.path());
        failing.setFFmpegRunner(std::make_shared<FailingConversions>());
        AttachmentService service(serviceDependencies(&failing));
        // The send still succeeds: the unconverted mp3 is uploaded in place of the Ogg file.
        QVERIFY(waitTask(service.sendMsgWithAudioFile(file("talk.mp3"), m_meeting, kAlice,
                                                      PMeetingMessage_EVisibilityType_EVT_SHARED)));
        QCOMPARE(m_roadCalls.size(), 1);
        QVERIFY(m_roadCalls.front().path.endsWith(".mp3"));
        QCOMPARE(m_roadCalls.front().uploadedContentType, QStringLiteral("audio/mpeg"));
        // chopped(4) drops ".mp3", so this looks for the Ogg file the failed conversion would have
        // left under the same id.
        QVERIFY(!QFile::exists(m_roadCalls.front().path.chopped(4) + ".ogg"));

        // Without this the mp3's call would still be in the list and the emptiness check below
        // would fail.
        m_roadCalls.clear();
        const int failedBefore = failedRowCount();
        const core::Status flac = waitTask(service.sendMsgWithAudioFile(
            file("tone.flac"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY(!flac);
        QCOMPARE(flac.error().code, core::errc::kConversionFailed);
        QVERIFY(m_roadCalls.isEmpty());
        // Unlike a file without audio, which gets no row, this one had its row before the
        // conversion started; it is kept and marked failed.
        QCOMPARE(failedRowCount(), failedBefore + 1);
    }

    // A 4 GiB WAV of silence whose header claims it all (about 12 hours): its conversion is
    // killed on the time limit (shortened here) with a clear error, its row is failed, and
    // neither the converted nor the original file goes up.
    void aConversionPastItsTimeLimitUploadsNothing() {
        const QString huge = file("huge.wav");
        {
            // The inner scope closes the file, and so writes out the header, before FFmpeg opens
            // it.
            QFile wav(huge);
            QVERIFY(wav.open(QIODevice::WriteOnly));
            // Sets the length without writing 4 GiB of samples. The position stays at 0, so the
            // header goes to the start of the file.
            QVERIFY(wav.resize(qint64(4) * 1024 * 1024 * 1024));
            // 0xFFFFFFD0 is 4294967248 bytes; with the 44 of the header that is 4 short of 4 GiB,
            // so the header claims no more than the file holds.
            QVERIFY(wav.write(wavHeader(0xFFFFFFD0u)) == 44);
        }
        media::MeetingUtils limited(&m_fixture.db().realmUtils);
        limited.setDocumentsDir(m_docs.path());
        // With these values the limit is 5.0 s even for half a day of audio, as the log check
        // below confirms.
        limited.setFFmpegTimeLimit({std::chrono::seconds(5), 0.0});
        AttachmentService service(serviceDependencies(&limited));
        const int failedBefore = failedRowCount();
        const QStringList filesBefore = audioFiles();
        core::LogCapture log;
        const core::Status sent = waitTask(service.sendMsgWithAudioFile(
            huge, m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY(!sent);
        // A timeout must stay distinguishable from a conversion FFmpeg refused, which gives
        // kConversionFailed.
        QCOMPARE(sent.error().code, core::errc::kDeadlineExceeded);
        // Deleted ahead of the remaining checks: a failing QVERIFY returns at once and would leave
        // 4 GiB on disk for the rest of the run.
        QFile::remove(huge);
        // 4294967248 data bytes at 96000 bytes per second are 44739.2 seconds, logged as whole
        // seconds.
        QVERIFY(log.contains(QStringLiteral("Audio duration detected: 44739s")));
        QVERIFY(log.contains(QStringLiteral("deadline-exceeded")));
        QVERIFY(log.contains(QStringLiteral("ran past its time limit of 5.0 s")));
        QVERIFY(m_roadCalls.isEmpty());
        QCOMPARE(failedRowCount(), failedBefore + 1);
        // The output cut off by the kill must be gone as well, not only left unsent.
        QCOMPARE(audioFiles(), filesBefore);
    }

    void refusedMeetingIdCreatesNothing() {
        const int rowsBefore =
            int(m_fixture.root().db().realm->objects(db::Query<db::RMeetingMessage>()).size());
        // "../escape" would leave the folder it is joined to. The audio and the image way are both
        // tried, since each builds a folder from the meeting id.
        const core::Status audio = waitTask(m_service->sendMsgWithAudioFile(
            file("talk.mp3"), "../escape", kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY(!audio);
        QCOMPARE(audio.error().code, core::errc::kInvalidArgument);
        QVERIFY(!waitTask(m_service->convertImageToMeetingMessage(
            file("photo.png"), "../escape", kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED)));
        QCOMPARE(int(m_fixture.root().db().realm->objects(db::Query<db::RMeetingMessage>()).size()),
                 rowsBefore);
        // Joined below "audio" or "image", the id climbs one level and would land here.
        QVERIFY(!QFileInfo::exists(m_docs.path() + "/escape"));
        QVERIFY(!QFileInfo::exists(m_docs.path() + "/image/../escape"));
        QVERIFY(m_roadCalls.isEmpty());
    }

    void pngIsUploadedAsPngWithAThumbnail() {
        const auto sent = waitTask(m_service->sendImageOrVideo(
            file("photo.png"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        // The condition guards error(), which is to be read just when the send failed.
        QVERIFY2(sent, sent ? "" : qPrintable(sent.error().message));
        const models::JMeetingMessage& message = sent.value();
        QCOMPARE(message.type(), MT_IMAGE);
        // The message text carries the original file name, which the stored object's name no
        // longer shows.
        QCOMPARE(message.text(), QStringLiteral("photo.png"));
        QVERIFY(message.storagePath().startsWith("gs://"));
        QVERIFY(message.storagePath().contains("/prod/meeting/" + m_meeting + "/image_"));
        QVERIFY(message.storagePath().endsWith(".png"));
        QVERIFY(!message.thumbnailUrl().isEmpty());

        const auto image = objectMetadata(message.storagePath());
        QVERIFY(image);
        QCOMPARE(image->contentType, QStringLiteral("image/png"));
        QCOMPARE(image->customMetadata.value("originalFileName"), QStringLiteral("photo.png"));
        // Custom metadata values are strings, and the size is that of the picked file.
        QCOMPARE(image->customMetadata.value("fileSize"),
                 QString::number(QFileInfo(file("photo.png")).size()));
        // The thumbnail lies beside the image under the same name with another prefix. replace()
        // edits in place, hence the copy of the path.
        QString thumbPath = message.storagePath();
        thumbPath.replace("/image_", "/thumb_");
        const auto thumb = objectMetadata(thumbPath);
        QVERIFY(thumb);
        QCOMPARE(thumb->contentType, QStringLiteral("image/png"));

        // Stored beside the meeting's other images, not written to the database here.
        const QString stored = m_docs.path() + "/image/" + m_meeting + "/" + message.id() + ".png";
        // The local copy is named by message id, while the uploaded object starts with "image_".
        QVERIFY(QFileInfo::exists(stored));
        QVERIFY(!m_fixture.root().db().realm->find<db::RMeetingMessage>(message.id()));
    }

    void bmpIsStoredAsWebp() {
        const auto message = waitTask(m_service->convertImageToMeetingMessage(
            file("scan.bmp"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY2(message, message ? "" : qPrintable(message.error().message));
        QCOMPARE(message->mimeType(), QStringLiteral("image/webp"));
        QVERIFY(message->storagePath().endsWith(".webp"));
        QVERIFY(message->filePath().endsWith(message->id() + ".webp"));
        // A WebP file starts with "RIFF", four bytes of length, then "WEBP", so bytes 8 to 11 tell
        // it from other RIFF files such as WAV.
        const QByteArray header = head(message->filePath(), 12);
        QVERIFY(header.startsWith("RIFF") && header.mid(8, 4) == "WEBP");
        const auto stored = objectMetadata(message->storagePath());
        QVERIFY(stored);
        // Local file, message and stored object must agree on the type, or a reader would decode
        // the image as something else.
        QCOMPARE(stored->contentType, QStringLiteral("image/webp"));
    }

    void movIsSentAsAVideo() {
        const auto sent = waitTask(m_service->sendImageOrVideo(
            file("clip.mov"), m_meeting, kAlice, PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY2(sent, sent ? "" : qPrintable(sent.error().message));
        QCOMPARE(sent->type(), MT_VIDEO);
        QCOMPARE(sent->mimeType(), QStringLiteral("video/quicktime"));
        // Images come back with a thumbnail link; videos have none.
        QVERIFY(sent->thumbnailUrl().isEmpty());
        QVERIFY(sent->storagePath().contains("/video_"));
        const auto stored = objectMetadata(sent->storagePath());
        QVERIFY(stored);
        QCOMPARE(stored->contentType, QStringLiteral("video/quicktime"));
    }

    void videoWhoseUploadFailsIsNotSent() {
        // Storage of a meeting the user takes no part in refuses the upload.
        QVERIFY(m_fixture.control().clearJournal().ok());
        const auto sent = waitTask(
            m_service->sendImageOrVideo(file("clip.mov"), QStringLiteral("not-my-meeting"), kAlice,
                                        PMeetingMessage_EVisibilityType_EVT_SHARED));
        QVERIFY(!sent);
        // The journal was cleared just before this send, so calls from earlier tests do not count.
        // The message call must not happen once the upload has failed.
        QVERIFY(m_fixture.calls(QStringLiteral("/ApiService/SendMeetingMessage")).isEmpty());
    }

    void contentTypes_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("video");
        // Upper case on purpose: the lookup must ignore case.
        QTest::newRow("jpg") << ".JPG"
                             << "image/jpeg"
                             << "video/mp4";
        QTest::newRow("tif") << ".tif"
                             << "image/tiff"
                             << "video/mp4";
        QTest::newRow("heif") << ".heif"
                              << "image/heif"
                              << "video/mp4";
        // Each extension is put to both functions. One that is no image falls back to image/jpeg,
        // just as .tif falls back to video/mp4 on the video side.
        QTest::newRow("webm") << ".webm"
                              << "image/jpeg"
                              << "video/webm";
        QTest::newRow("3gp") << ".3gp"
                             << "image/jpeg"
                             << "video/3gpp";
        // Neither function reports an unknown extension; both give their default.
        QTest::newRow("unknown") << ".xyz"
                                 << "image/jpeg"
                                 << "video/mp4";
    }

    void contentTypes() {
        QFETCH(QString, extension);
        QFETCH(QString, image);
        QFETCH(QString, video);
        // Both functions are static, so no service or backend takes part.
        QCOMPARE(AttachmentService::imageContentType(extension), image);
        QCOMPARE(AttachmentService::videoContentType(extension), video);
    }
};

// The test class is defined in this .cpp, so moc's output has to be included after it for Q_OBJECT
// to link.
QTEST_MAIN(AttachmentsTest)
#include "test_attachments.moc"
