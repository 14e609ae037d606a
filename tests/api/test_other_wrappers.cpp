// The announcement, inquiry, report, notes-service and AI-server wrappers against the local
// backend.
#include "wrapper_test_support.h"

#include "api/ai_grpc_interface.h"
#include "api/announcement_grpc_interface.h"
#include "api/inquiry_grpc_interface.h"
#include "api/notion_grpc_interface.h"
#include "api/report_grpc_interface.h"
#include "cloud/analytics.h"
#include "cloud/file_storage.h"
#include "cloud/firebase_settings.h"
#include "core/logger.h"
#include "db/schema/announcement_objects.h"
#include "state/navigation_service.h"
#include "wire/proto_utils.h"

#include "announcement.pb.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Each test scripts an answer for a gRPC method, waits for the wrapper's task, then checks the
// returned value, the database, the recorded calls or the analytics log. One signed-in fixture
// serves the whole class, and init resets the database, the scripts and the call journal, so
// calls(...).front() is the first call of the current test or data row. Uploaded files and the log
// have no such step in init: the upload test removes its own files, and lastEvent takes the latest
// matching line.
const QString kMe = QStringLiteral("me-uid");
const QString kAnnouncements = QStringLiteral("/ApiService/GetAnnouncements");

// Encodes one flat colour as PNG through a buffer that writes into bytes. ARGB32 keeps an alpha
// channel, so Qt::transparent yields a PNG with real transparency, which JPEG cannot hold.
QByteArray pngImage(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The id is passed on without a check, so a test can build a message with a malformed one and see
// it rejected further on.
PAnnouncement pAnnouncement(const QString& hexId) {
    PAnnouncement announcement;
    announcement.set_id(hexId.toStdString());
    announcement.set_title("title");
    return announcement;
}

} // namespace

// Qt Test runs initTestCase once, init before each test function and again before each data row,
// and cleanupTestCase last. A slot ending in _data fills the table for the slot of the same name.
class TestOtherWrappers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // An empty string means the start succeeded; comparing it puts the returned text into the
        // failure message.
        QCOMPARE(m_fixture.startSignedIn(kMe), QString());
        // The uploads go to the app's storage, and the tests list and delete the files through
        // this same pointer.
        m_fixture.root().cloud().storageUSRef = m_fixture.app().storage();
        m_analytics = std::make_unique<cloud::LocalAnalytics>(m_dir.filePath("analytics.log"));
        // ga is a plain pointer and m_analytics keeps the ownership, so it has to be cleared
        // before the object goes away.
        m_fixture.root().cloud().ga = m_analytics.get();
    }
    void cleanupTestCase() {
        // Done before stop, while the root is still there to be changed. m_analytics is destroyed
        // before m_fixture, so the pointer must not outlive it.
        m_fixture.root().cloud().ga = nullptr;
        m_fixture.stop();
    }

    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        // Put back before every row, because the "nobody signed in" row sets it to nullopt.
        m_fixture.navigation().me.set(
            models::JUser::fromProto(pUser(kMe), models::StoredRows::none()));
    }

    // Follows two announcements through the merge with the stored rows: the known one keeps its
    // read flag, the other is returned and stored as unread. An empty list is still a success
    // here; failure is the absence of a value.
    void announcementsAddOnlyNewOnes() {
        // Stored and read before: it must stay read and not come back as new.
        const auto known =
            models::JAnnouncement::fromProto(pAnnouncement("aaaaaaaaaaaaaaaaaaaaaaaa"));
        QVERIFY(known.ok());
        const db::RAnnouncement read = known->withIsRead(true).toRealm();
        // The row is captured by value, so the body does not depend on a local when the write
        // runs.
        const db::RealmUtils::Body body = [read](db::WriteTxn& txn) { txn.addOrUpdate(read); };
        QVERIFY(waitTask(m_fixture.db().realmUtils.write(body)).ok());

        GetAnnouncementsResponse response;
        response.set_success(true);
        *response.add_announcements() = pAnnouncement("aaaaaaaaaaaaaaaaaaaaaaaa");
        *response.add_announcements() = pAnnouncement("bbbbbbbbbbbbbbbbbbbbbbbb");
        // Two uses, one for each getAnnouncementList call below.
        QVERIFY(m_fixture.scriptAnswer(kAnnouncements, response, 2));

        const auto added = waitTask(m_fixture.api().announcements.getAnnouncementList());
        QVERIFY(added);
        QCOMPARE(added->size(), 1);
        QCOMPARE(added->front().id().toHex(), "bbbbbbbbbbbbbbbbbbbbbbbb");
        // Read from the database, not from the returned list: the server's copy of a known
        // announcement must not overwrite isRead.
        QVERIFY(m_fixture.db().realm->find<db::RAnnouncement>(known->id())->isRead);
        QVERIFY(!m_fixture.db().realm->find<db::RAnnouncement>(added->front().id())->isRead);

        // The same answer again: nothing new.
        const auto again = waitTask(m_fixture.api().announcements.getAnnouncementList());
        QVERIFY(again && again->isEmpty());

        // Announcements are the same for everyone: no credentials, but a deadline.
        const auto call = m_fixture.calls(kAnnouncements).front();
        QVERIFY(!ControlClient::metadata(call, "authorization"));
        QVERIFY(call.has_deadline_remaining_ms());
        // The time left is less than the full deadline by the time the call arrives, so a window
        // is checked: 9900 ms passes, while the 15 seconds or so of the notes upload would fail.
        QVERIFY(call.deadline_remaining_ms() > 8000 && call.deadline_remaining_ms() <= 10500);
    }

    void announcementsFailures_data() {
        QTest::addColumn<int>("kind"); // 0: success false, 1: malformed id, 2: server down
        QTest::newRow("server says no") << 0;
        QTest::newRow("malformed id") << 1;
        QTest::newRow("server down") << 2;
    }

    // One bad part spoils the whole answer. In the "malformed id" row the first announcement is
    // well formed, yet the count must stay 0, so nothing may be written before all ids are
    // converted.
    void announcementsFailures() {
        QFETCH(int, kind);
        if (kind == 2) {
            // 14 is gRPC's UNAVAILABLE status.
            QVERIFY(m_fixture.control().scriptStatus(kAnnouncements, 14, "down").ok());
        } else {
            GetAnnouncementsResponse response;
            // Kind 1 gives true, so only the malformed id can make that row fail.
            response.set_success(kind != 0);
            *response.add_announcements() = pAnnouncement("cccccccccccccccccccccccc");
            *response.add_announcements() = pAnnouncement("not-an-object-id");
            QVERIFY(m_fixture.scriptAnswer(kAnnouncements, response));
        }
        QVERIFY(!waitTask(m_fixture.api().announcements.getAnnouncementList()));
        QCOMPARE(m_fixture.db().realm->count<db::RAnnouncement>(), 0);
    }

    void uploadImagesGoToTheUsersFolder_data() {
        QTest::addColumn<bool>("report");
        QTest::addColumn<QString>("folder");
        QTest::newRow("inquiry") << false << "prod/user/me-uid/inquiry-image";
        QTest::newRow("report") << true << "prod/user/me-uid/report-image";
    }

    // Both wrappers take PNG bytes and must store JPEG files; only the last part of the folder
    // differs.
    void uploadImagesGoToTheUsersFolder() {
        QFETCH(bool, report);
        QFETCH(QString, folder);
        const QList<QByteArray> images{pngImage(Qt::red), pngImage(Qt::transparent)};
        const QStringList urls = report ? waitTask(m_fixture.api().reports.uploadImages(images))
                                        : waitTask(m_fixture.api().inquiries.uploadImages(images));
        QCOMPARE(urls.size(), 2);

        cloud::FileStorage* storage = m_fixture.root().cloud().storageUSRef;
        const auto listed = waitTask(storage->ref(folder).listAll());
        QVERIFY(listed.ok());
        // Two items also show that the two uploads got different names, since a shared name would
        // leave one file.
        QCOMPARE(listed->items.size(), 2);
        for (const cloud::StorageReference& item : listed->items) {
            QVERIFY(item.name().endsWith(".jpg"));
            const auto metadata = waitTask(item.getMetadata());
            QVERIFY(metadata.ok());
            QCOMPARE(metadata->contentType, "image/jpeg");
            // Removed here because uploadImagesUploadsNothingWhenItCannot expects the same inquiry
            // folder to be empty.
            QVERIFY(waitTask(item.remove()).ok());
        }
    }

    void uploadImagesUploadsNothingWhenItCannot_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QList<QByteArray>>("images");
        QTest::newRow("nobody signed in") << false << QList<QByteArray>{pngImage(Qt::red)};
        QTest::newRow("no images") << true << QList<QByteArray>{};
        // Every image is converted before the first upload: a broken second one stops all.
        QTest::newRow("not an image")
            << true << QList<QByteArray>{pngImage(Qt::red), QByteArray("not an image")};
    }

    // Each cause gives the same empty list, so the folder is listed too. In the "not an image" row
    // this shows that the valid red image was not sent ahead of the broken one.
    void uploadImagesUploadsNothingWhenItCannot() {
        QFETCH(bool, signedIn);
        QFETCH(QList<QByteArray>, images);
        if (!signedIn)
            m_fixture.navigation().me.set(std::nullopt);
        QVERIFY(waitTask(m_fixture.api().inquiries.uploadImages(images)).isEmpty());
        const auto listed = waitTask(
            m_fixture.root().cloud().storageUSRef->ref("prod/user/me-uid/inquiry-image").listAll());
        // Checked on its own, so that a failed listing is not taken for an empty folder.
        QVERIFY(listed.ok());
        QVERIFY(listed->items.isEmpty());
    }

    void createInquiryLogsTheAnswer() {
        CreateInquiryResponse response;
        response.set_success(true);
        const QString method = QStringLiteral("/ApiService/CreateInquiry");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        QVERIFY(waitTask(m_fixture.api().inquiries.createInquiry(
            "content", {"https://files/a.jpg"}, EIT_PROPOSAL, "reply@example.com", "title")));
        const auto request =
            ApiFixture::request<CreateInquiryRequest>(m_fixture.calls(method).front());
        QCOMPARE(request.inquirytype(), EIT_PROPOSAL);
        QCOMPARE(request.imageurilist_size(), 1);
        QCOMPARE(request.replyemail(), "reply@example.com");
        // The event carries the text form of the response, not of the request checked above.
        QCOMPARE(lastEvent("createInquiry").value("inquiry").toString(),
                 wire::toTextFormat(response));
    }

    void createReportIsAboutAProfile() {
        CreateReportResponse response;
        response.set_success(true);
        const QString method = QStringLiteral("/ApiService/CreateReport");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        QVERIFY(waitTask(m_fixture.api().reports.createReport("detail", EREPORT_ETC, "profile-x")));
        const auto request =
            ApiFixture::request<CreateReportRequest>(m_fixture.calls(method).front());
        // The caller passes only an id; the wrapper itself adds the profile target type.
        QCOMPARE(request.targettype(), ETT_PROFILE);
        QCOMPARE(request.targetid(), "profile-x");
        QCOMPARE(request.imageurls_size(), 0);
        // The value under "request" is the text form of the response.
        QCOMPARE(lastEvent("createReport").value("request").toString(),
                 wire::toTextFormat(response));

        QVERIFY(m_fixture.control().scriptStatus(method, 14, "down").ok());
        QVERIFY(!waitTask(m_fixture.api().reports.createReport("detail", EREPORT_ETC, "p")));
    }

    // Unlike the announcement call, success false still returns the response here, because the
    // caller needs the shouldconnectnotion flag. Only a failed call, as at the end, gives no
    // value.
    void notionCalls() {
        const QString upload = QStringLiteral("/ApiService/UploadMeetingToNotion");
        UploadMeetingToNotionResponse answer;
        answer.set_success(false);
        answer.set_shouldconnectnotion(true);
        QVERIFY(m_fixture.scriptAnswer(upload, answer));
        const auto uploaded = waitTask(m_fixture.api().notion.uploadMeetingToNotion("meeting-1"));
        QVERIFY(uploaded && uploaded->shouldconnectnotion());
        const auto call = m_fixture.calls(upload).front();
        // A longer deadline than for announcements: 14900 ms left passes, 9900 would not.
        QVERIFY(call.deadline_remaining_ms() > 13000 && call.deadline_remaining_ms() <= 15500);
        const auto request = ApiFixture::request<UploadMeetingToNotionRequest>(call);
        QCOMPARE(request.meetingid(), "meeting-1");
        QVERIFY(!request.has_userid());

        const QString exchange = QStringLiteral("/ApiService/NotionExchangeCodeForToken");
        NotionExchangeCodeForTokenResponse exchanged;
        exchanged.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(exchange, exchanged));
        // Created before the call so that it sees what the wrapper logs; the code must reach the
        // server but not the log.
        core::LogCapture log;
        QVERIFY(waitTask(m_fixture.api().notion.notionExchangeCodeForToken("oauth-code-secret")));
        QVERIFY(!log.contains("oauth-code-secret"));
        QVERIFY(!ApiFixture::request<NotionExchangeCodeForTokenRequest>(
                     m_fixture.calls(exchange).front())
                     .has_userid());

        QVERIFY(m_fixture.control().scriptStatus(upload, 14, "down").ok());
        QVERIFY(!waitTask(m_fixture.api().notion.uploadMeetingToNotion("meeting-1")));
    }

    void partialTranscript() {
        const QString method = QStringLiteral("/ai_server.AIServer/PartialTranscript");
        ai_server::PartialTranscriptResponse response;
        response.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(method, response));
        core::LogCapture log;
        const auto message = waitTask(m_fixture.api().ai.partialTranscript(
            "https://files/a.m4a?token=signed-secret", "meeting", "message", 60000));
        QVERIFY(message);
        // The scripted response sets no message, so a default one with an empty id comes back, and
        // that still counts as success.
        QVERIFY(message->id().empty());
        // The token is part of the URL, so the URL must not be logged whole.
        QVERIFY(!log.contains("signed-secret"));
        const auto call = m_fixture.calls(method).front();
        QVERIFY(ControlClient::metadata(call, "authorization"));
        QCOMPARE(ApiFixture::request<ai_server::PartialTranscriptRequest>(call).starttimems(),
                 60000);

        // The call itself succeeds this time; success false alone must leave the caller without a
        // message.
        response.set_success(false);
        response.set_errormessage("no audio");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        QVERIFY(!waitTask(m_fixture.api().ai.partialTranscript("u", "m", "x", 0)));
    }

private:
    // The parameters of the last analytics event of that name.
    QJsonObject lastEvent(const QString& name) {
        QFile file(m_dir.filePath("analytics.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QJsonObject found;
        // One JSON object per line. The empty piece after a final newline parses to an empty
        // object and matches no name. There is no early exit, so with two events of one name the
        // later one wins.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value("event").toString() == name)
                found = event.value("params").toObject();
        }
        // Still empty when no event matched, so the caller's comparison with the expected text
        // fails.
        return found;
    }

    // Members are destroyed in reverse order: the analytics object goes before the directory that
    // holds its log, and both go before the fixture.
    ApiFixture m_fixture;
    QTemporaryDir m_dir;
    std::unique_ptr<cloud::LocalAnalytics> m_analytics;
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here.
QTEST_MAIN(TestOtherWrappers)
#include "test_other_wrappers.moc"
