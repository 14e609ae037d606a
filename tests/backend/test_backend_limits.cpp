// What one user or one visitor may put into the local backend, over real gRPC: uploads only into
// the user's and the meetings' folders, each within its kind's size and the user's quota, and
// refused from the header on; ids of the program's form only; every writing method at a rate per
// user and sign-ups at a rate per address, so that accounts made in a row do not multiply them;
// participants' text quoted as text; the data folder the owner's alone.
#include "backend_test_support.h"
#include "input_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr qint64 kMB = 1000 * 1000;

// A UUID as the program makes them.
const QString kUuid = QStringLiteral("0b9e4c3a-5f6d-4e21-9a7b-3c2d1e0f9a8b");

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class BackendLimitsTest : public BackendTestBase {
    Q_OBJECT

private:
    Caller m_alice; // hosts the meeting
    Caller m_bob;
    QString m_meeting;
    // A second backend whose rates and quota are small, on a data folder.
    QTemporaryDir m_dataDir;
    std::unique_ptr<LocalBackend> m_tight;
    std::unique_ptr<BackendClient> m_tightClient;

    QString createMeeting(BackendClient& client, const Caller& host,
                          grpc::Status* status = nullptr) {
        CreateMeetingRequest req;
        req.add_participantids(m_bob.uid.toStdString());
        CreateMeetingResponse res;
        const auto made = client.as(
            host, [&](grpc::ClientContext* c) { return client.api().CreateMeeting(c, req, &res); });
        if (status)
            *status = made;
        return text(res.meeting().id());
    }

    // An upload whose header announces `announced` bytes; `bytes` follow in one chunk.
    static grpc::Status upload(BackendClient& client, const Caller& who, const QString& path,
                               const QString& type, qint64 announced, const QByteArray& bytes,
                               const std::string& bucket = "bucket") {
        grpc::ClientContext context;
        BackendClient::prepare(context, who);
        cloud::UploadResponse response;
        auto writer = client.storage().Upload(&context, &response);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket(bucket);
        header.mutable_header()->set_full_path(path.toStdString());
        header.mutable_header()->set_content_type(type.toStdString());
        header.mutable_header()->set_total_bytes(announced);
        writer->Write(header);
        if (!bytes.isEmpty()) {
            cloud::UploadRequest chunk;
            chunk.set_chunk(bytes.toStdString());
            writer->Write(chunk);
        }
        writer->WritesDone();
        return writer->Finish();
    }

    static grpc::StatusCode metadata(BackendClient& client, const Caller& who,
                                     const QString& path) {
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::ObjectMetadata res;
        return client
            .as(who,
                [&](grpc::ClientContext* c) { return client.storage().GetMetadata(c, req, &res); })
            .error_code();
    }

    grpc::Status sendNote(BackendClient& client, const Caller& who, const QString& meetingId,
                          const std::string& id, const QString& body = QStringLiteral("hello")) {
        SendMeetingMessageRequest req;
        req.mutable_meetingmessage()->set_id(id);
        req.mutable_meetingmessage()->set_meetingid(meetingId.toStdString());
        req.mutable_meetingmessage()->set_type(MT_TEXT);
        req.mutable_meetingmessage()->set_text(body.toStdString());
        req.mutable_meetingmessage()->set_visibilitytype(PMeetingMessage::EVT_SHARED);
        SendMeetingMessageResponse res;
        return client.as(who, [&](grpc::ClientContext* c) {
            return client.api().SendMeetingMessage(c, req, &res);
        });
    }

private slots:
    void initTestCase() {
        QCOMPARE(startBackend(), QString());
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_bob = m_client->caller(QStringLiteral("bob"), QStringLiteral("bob@example.com"));
        m_meeting = createMeeting(*m_client, m_alice);
        QVERIFY(!m_meeting.isEmpty());

        // The backend made while the umask lets everybody read what is made.
        QVERIFY(m_dataDir.isValid());
        const mode_t previous = ::umask(022);
        LocalBackend::Options options;
        options.dataDir = m_dataDir.filePath(QStringLiteral("data"));
        options.extraArguments = {QStringLiteral("--storage-quota-mb"),
                                  QStringLiteral("1"),
                                  QStringLiteral("--rate"),
                                  QStringLiteral("messages=3"),
                                  QStringLiteral("--rate"),
                                  QStringLiteral("meetings=2"),
                                  QStringLiteral("--rate"),
                                  QStringLiteral("aiRequests=2"),
                                  QStringLiteral("--rate"),
                                  QStringLiteral("uploads=10"),
                                  QStringLiteral("--rate"),
                                  QStringLiteral("signUps=2")};
        QString error;
        m_tight = LocalBackend::start(options, &error);
        ::umask(previous);
        QVERIFY2(m_tight, qPrintable(error));
        m_tightClient = std::make_unique<BackendClient>(*m_tight);
    }

    // Uploads land only in the folders the program uses, named as it names them, at most their
    // kind's size; a refused one is refused from its header and leaves nothing.
    void uploadsStayInTheirFoldersAndSizes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<int>("code");
        const QString folder = QStringLiteral("prod/meeting/@M@/");
        const int ok = grpc::StatusCode::OK;
        const int invalid = grpc::StatusCode::INVALID_ARGUMENT;
        QTest::newRow("the program's recording")
            << folder + kUuid + QStringLiteral(".ogg") << "audio/ogg" << qint64(5) << ok;
        QTest::newRow("a segment")
            << folder + kUuid + QStringLiteral("_temp_seg3.ogg") << "audio/ogg" << qint64(5) << ok;
        QTest::newRow("a picture") << folder + QStringLiteral("image_1700000000000.jpg")
                                   << "image/jpeg" << qint64(5) << ok;
        QTest::newRow("a profile thumbnail")
            << QStringLiteral("prod/user/bob/profile-image/") + kUuid + QStringLiteral("-thumb.jpg")
            << "image/jpeg" << qint64(5) << ok;
        QTest::newRow("an inquiry picture")
            << QStringLiteral("prod/user/bob/inquiry-image/") + kUuid + QStringLiteral(".jpg")
            << "image/jpeg" << qint64(5) << ok;
        QTest::newRow("3 GiB of audio") << folder + QStringLiteral("big.ogg") << "audio/ogg"
                                        << qint64(3) * 1024 * 1024 * 1024 << invalid;
        QTest::newRow("audio just over 2 GB")
            << folder + QStringLiteral("big.m4a") << "audio/mp4" << 2000 * kMB + 1 << invalid;
        QTest::newRow("a 31 MB picture")
            << folder + QStringLiteral("big.png") << "image/png" << 31 * kMB << invalid;
        QTest::newRow("a 21 MB transcript")
            << folder + QStringLiteral("big.json") << "application/json" << 21 * kMB << invalid;
        QTest::newRow("21 MB without a type")
            << folder + QStringLiteral("big") << "" << 21 * kMB << invalid;
        QTest::newRow("outside every folder")
            << QStringLiteral("scratch/x.bin") << "text/plain" << qint64(5) << invalid;
        QTest::newRow("the bucket's top")
            << QStringLiteral("x.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a meeting folder without prod")
            << QStringLiteral("meeting/@M@/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("prod itself")
            << QStringLiteral("prod/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("another environment")
            << QStringLiteral("dev/meeting/@M@/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a climbing name") << folder + QStringLiteral("../../user/alice/x.ogg")
                                         << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a hidden name")
            << folder + QStringLiteral(".x.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a right-to-left override")
            << folder + QStringLiteral("a\u202Egpj.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a NUL") << folder + QString::fromUtf8("a\0b.ogg", 7) << "audio/ogg"
                               << qint64(5) << invalid;
        QTest::newRow("a person's file name")
            << folder + QStringLiteral("Weekly notes \uD68C\uC758.m4a") << "audio/mp4" << qint64(5)
            << ok;
        QTest::newRow("a zero-width joiner")
            << folder + QStringLiteral("a\u200Db.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a line break")
            << folder + QStringLiteral("a\nb.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a 256-character name")
            << folder + QString(252, QLatin1Char('a')) + QStringLiteral(".ogg") << "audio/ogg"
            << qint64(5) << invalid;
    }
    void uploadsStayInTheirFoldersAndSizes() {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(qint64, announced);
        QFETCH(int, code);
        path.replace(QStringLiteral("@M@"), m_meeting);
        const QByteArray bytes =
            announced <= 5 ? QByteArray("OggS!").left(int(announced)) : QByteArray();
        const auto status = upload(*m_client, m_bob, path, type, announced, bytes);
        QCOMPARE(int(status.error_code()), code);
        if (code == grpc::StatusCode::OK) {
            QCOMPARE(metadata(*m_client, m_bob, path), grpc::StatusCode::OK);
            return;
        }
        // Refused at once, saying why.
        QVERIFY2(!status.error_message().empty(), "no reason given");
        QVERIFY(metadata(*m_client, m_bob, path) != grpc::StatusCode::OK);
    }

    // A bucket name is bounded and plain too.
    void bucketNamesArePlain() {
        const QString path = QStringLiteral("prod/user/bob/x.jpg");
        QCOMPARE(upload(*m_client, m_bob, path, "image/jpeg", 1, "x", std::string(300, 'b'))
                     .error_code(),
                 grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(upload(*m_client, m_bob, path, "image/jpeg", 1, "x", "b/../c").error_code(),
                 grpc::StatusCode::INVALID_ARGUMENT);
        QVERIFY(upload(*m_client, m_bob, path, "image/jpeg", 1, "x", "mavunt-uploads.app").ok());
    }

    // A user's files hold at most the quota (1 MB here), uploads in flight counted: a second
    // upload side by side cannot pass it with the first. Replacing one's own file frees its
    // bytes; another user's quota is their own.
    void uploadsStayWithinTheUsersQuota() {
        BackendClient& client = *m_tightClient;
        const Caller carol = client.caller(QStringLiteral("carol"));
        const Caller dave = client.caller(QStringLiteral("dave"));
        const QString folder = QStringLiteral("prod/user/carol/");
        const QByteArray part(600 * 1000, 'a');

        const auto uploadsSeen = [&] {
            const auto entries =
                m_tight->control().journal(QStringLiteral("/mavunt.cloud.Storage/Upload"));
            return entries ? entries->size() : -1;
        };
        const qsizetype before = uploadsSeen();
        grpc::ClientContext first;
        BackendClient::prepare(first, carol);
        cloud::UploadResponse firstResponse;
        auto writer = client.storage().Upload(&first, &firstResponse);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket("bucket");
        header.mutable_header()->set_full_path((folder + QStringLiteral("a.ogg")).toStdString());
        header.mutable_header()->set_content_type("audio/ogg");
        header.mutable_header()->set_total_bytes(part.size());
        QVERIFY(writer->Write(header));
        cloud::UploadRequest half;
        half.set_chunk(part.left(1000).toStdString());
        QVERIFY(writer->Write(half));
        // The server has taken the first upload's header (and counted its size) once it is in
        // the journal.
        QTRY_VERIFY_WITH_TIMEOUT(uploadsSeen() > before, 10000);
        QCOMPARE(
            upload(client, carol, folder + QStringLiteral("b.ogg"), "audio/ogg", part.size(), part)
                .error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
        cloud::UploadRequest rest;
        rest.set_chunk(part.mid(1000).toStdString());
        QVERIFY(writer->Write(rest));
        writer->WritesDone();
        QVERIFY(writer->Finish().ok());

        const auto over =
            upload(client, carol, folder + QStringLiteral("b.ogg"), "audio/ogg", part.size(), part);
        QCOMPARE(over.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY2(QString::fromStdString(over.error_message()).contains(QStringLiteral("quota")),
                 over.error_message().c_str());
        QCOMPARE(metadata(client, carol, folder + QStringLiteral("b.ogg")),
                 grpc::StatusCode::NOT_FOUND);
        // Her own file replaced by a larger one: its old bytes are not counted twice.
        QVERIFY(upload(client, carol, folder + QStringLiteral("a.ogg"), "audio/ogg", 900 * 1000,
                       QByteArray(900 * 1000, 'b'))
                    .ok());
        QVERIFY(upload(client, dave, QStringLiteral("prod/user/dave/a.ogg"), "audio/ogg",
                       part.size(), part)
                    .ok());
    }

    // Message ids the client chooses are the program's form; anything else is refused and
    // nothing is stored under it.
    void messageIdsAreTheProgramsForm_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a UUID") << kUuid.toLatin1() << true;
        QTest::newRow("128 plain characters") << QByteArray(128, 'a') << true;
        QTest::newRow("8 MB") << QByteArray(8 * 1024 * 1024, 'a') << false;
        QTest::newRow("129 characters") << QByteArray(129, 'a') << false;
        QTest::newRow("dot dot") << QByteArray("..") << false;
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::newRow("right-to-left override") << QByteArray("abc\xE2\x80\xAEtxt") << false;
        QTest::newRow("slash") << QByteArray("a/b") << false;
        QTest::newRow("space") << QByteArray("a b") << false;
    }
    void messageIdsAreTheProgramsForm() {
        QFETCH(QByteArray, id);
        QFETCH(bool, taken);
        const auto sent = sendNote(*m_client, m_bob, m_meeting, id.toStdString());
        QCOMPARE(sent.ok(), taken);
        if (!taken)
            QCOMPARE(sent.error_code(), grpc::StatusCode::INVALID_ARGUMENT);

        AskAIForMeetingRequest ask;
        ask.set_meetingid(m_meeting.toStdString());
        ask.mutable_message()->set_id(id.toStdString() + (taken ? "q" : ""));
        ask.mutable_message()->set_text("what was said?");
        AskAIForMeetingResponse asked;
        if (id.size() < 128) {
            QVERIFY(m_client
                        ->as(m_bob,
                             [&](grpc::ClientContext* c) {
                                 return api().AskAIForMeeting(c, ask, &asked);
                             })
                        .ok());
            QCOMPARE(asked.success(), taken);
        }
        // Nothing was stored under a refused id.
        QStringList ids;
        cloud::RunQueryRequest query;
        query.mutable_query()->add_parent("meeting");
        query.mutable_query()->add_parent(m_meeting.toStdString());
        query.mutable_query()->set_collection_id("message");
        cloud::RunQueryResponse messages;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return m_client->documents().RunQuery(c, query, &messages);
                         })
                    .ok());
        for (const auto& doc : messages.documents())
            ids.append(text(doc.path()).section(QLatin1Char('/'), -1));
        for (const QString& stored : ids)
            QVERIFY2(backend::limits::isClientId(stored), qPrintable(stored.left(40)));
    }

    // Each writing method has a rate per user (small here): the account that floods is
    // refused, with nothing stored, while another account goes on.
    void writesHaveARatePerUser_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("allowed");
        QTest::newRow("notes") << QStringLiteral("notes") << 3;
        QTest::newRow("meetings") << QStringLiteral("meetings") << 2;
        QTest::newRow("translations") << QStringLiteral("translations") << 2;
        QTest::newRow("uploads") << QStringLiteral("uploads") << 10;
    }
    void writesHaveARatePerUser() {
        QFETCH(QString, kind);
        QFETCH(int, allowed);
        BackendClient& client = *m_tightClient;
        const Caller flooder = client.caller(QStringLiteral("flood-") + kind);
        const Caller other = client.caller(QStringLiteral("other-") + kind);
        QString meetings[2];
        grpc::Status made;
        if (kind != QLatin1String("meetings")) {
            meetings[0] = createMeeting(client, flooder, &made);
            QVERIFY(made.ok());
            meetings[1] = createMeeting(client, other, &made);
            QVERIFY(made.ok());
        }
        int round = 0;
        const auto call = [&](const Caller& who, const QString& meetingId) {
            ++round;
            if (kind == QLatin1String("notes"))
                return sendNote(client, who, meetingId,
                                QStringLiteral("n%1").arg(round).toStdString());
            if (kind == QLatin1String("meetings")) {
                grpc::Status status;
                createMeeting(client, who, &status);
                return status;
            }
            if (kind == QLatin1String("translations")) {
                TranslateSummaryRequest req;
                req.set_meetingid(meetingId.toStdString());
                req.set_meetingmessageid("no-summary");
                req.set_targetlanguage("ko");
                TranslateSummaryResponse res;
                return client.as(who, [&](grpc::ClientContext* c) {
                    return client.api().TranslateSummary(c, req, &res);
                });
            }
            return upload(client, who,
                          QStringLiteral("prod/user/%1/f%2.jpg").arg(who.uid).arg(round),
                          QStringLiteral("image/jpeg"), 1, "x");
        };
        for (int i = 0; i < allowed; ++i)
            QVERIFY2(call(flooder, meetings[0]).ok(), qPrintable(QString::number(i)));
        const auto refused = call(flooder, meetings[0]);
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY(QString::fromStdString(refused.error_message())
                    .startsWith(QStringLiteral("EE_TOO_MANY_REQUESTS")));
        QVERIFY(call(other, meetings[1]).ok());
        if (kind == QLatin1String("notes"))
            QVERIFY(!client.read(
                flooder, QStringLiteral("meeting/%1/message/n%2").arg(meetings[0]).arg(round - 1)));
    }

    // New accounts from one address have a rate (two here): a third sign-up is refused before
    // a code is mailed, while an account that exists still signs in.
    void signUpsHaveARatePerAddress() {
        BackendClient& client = *m_tightClient;
        for (const QString& email :
             {QStringLiteral("new1@example.com"), QStringLiteral("new2@example.com")}) {
            const auto started = client.startSignIn(email);
            QVERIFY(started.success());
            QVERIFY(client.verifySignIn(email, started.hash(), client.mailedCode(email)).success());
        }
        const auto third = client.startSignIn(QStringLiteral("new3@example.com"));
        QVERIFY(!third.success());
        QCOMPARE(third.error(), EE_TOO_MANY_REQUESTS);
        QVERIFY(client.mailedCode(QStringLiteral("new3@example.com")).isEmpty());
        QTest::qWait(100);
        const auto again = client.startSignIn(QStringLiteral("new1@example.com"));
        QVERIFY(again.success());
        QVERIFY(client
                    .verifySignIn(QStringLiteral("new1@example.com"), again.hash(),
                                  client.mailedCode(QStringLiteral("new1@example.com")))
                    .success());
    }

    // What participants wrote reaches the server's summary as their words: their Markdown adds
    // no picture, link or markup to it.
    void participantsMarkdownIsQuotedAsText() {
        const QString note =
            QStringLiteral("![x](http://127.0.0.1:6379/p.png) [click](javascript:x) <img src=x>");
        QVERIFY(sendNote(*m_client, m_bob, m_meeting, "markdown-note", note).ok());
        SummarizeMeetingRequest req;
        req.set_meetingid(m_meeting.toStdString());
        SummarizeMeetingResponse res;
        QVERIFY(
            m_client
                ->as(m_alice,
                     [&](grpc::ClientContext* c) { return api().SummarizeMeeting(c, req, &res); })
                .ok());
        QVERIFY(res.success());
        QString body;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                cloud::RunQueryRequest query;
                query.mutable_query()->add_parent("meeting");
                query.mutable_query()->add_parent(m_meeting.toStdString());
                query.mutable_query()->set_collection_id("message");
                cloud::RunQueryResponse messages;
                m_client->as(m_alice, [&](grpc::ClientContext* c) {
                    return m_client->documents().RunQuery(c, query, &messages);
                });
                for (const auto& doc : messages.documents()) {
                    const auto fields = cloud::fromProtoMap(doc.fields());
                    const auto markdown = fields.value(QStringLiteral("summary"))
                                              .map()
                                              .value(QStringLiteral("markdownBody"))
                                              .toString();
                    if (markdown && markdown->contains(QStringLiteral("Discussed")))
                        body = *markdown;
                }
                return !body.isEmpty();
            }(),
            10000);
        QVERIFY2(body.contains(QStringLiteral("\\!\\[x\\]\\(http\\:")), qPrintable(body));
        for (const char* syntax : {"![", "](", "[click]"})
            QVERIFY2(!body.contains(QLatin1String(syntax)), syntax);
        QVERIFY(!body.contains(QRegularExpression(QStringLiteral("[^\\\\]<img"))));
    }

    // The data folder, the database, the key and the stored files are the owner's alone, though
    // the backend started under umask 022.
    void theDataFolderIsTheOwners() {
        const QString data = m_dataDir.filePath(QStringLiteral("data"));
        QVERIFY(m_tightClient
                    ->upload(m_tightClient->caller(QStringLiteral("erin")),
                             QStringLiteral("prod/user/erin/a.jpg"), "picture")
                    .ok());
        QCOMPARE(modeOf(data), 0700);
        QCOMPARE(modeOf(data + QStringLiteral("/objects")), 0700);
        QStringList files{QStringLiteral("backend.db"), QStringLiteral("token.key")};
        for (const QString& journal :
             {QStringLiteral("backend.db-wal"), QStringLiteral("backend.db-shm")}) {
            if (QFileInfo::exists(data + QLatin1Char('/') + journal))
                files.append(journal);
        }
        const QStringList blobs = QDir(data + QStringLiteral("/objects")).entryList(QDir::Files);
        QVERIFY(!blobs.isEmpty());
        for (const QString& blob : blobs)
            files.append(QStringLiteral("objects/") + blob);
        for (const QString& file : files)
            QVERIFY2(modeOf(data + QLatin1Char('/') + file) == 0600, qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(BackendLimitsTest)
#include "test_backend_limits.moc"
