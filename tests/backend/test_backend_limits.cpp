// What one user or one visitor may put into the local backend, over real gRPC: uploads only into
// the user's and the meetings' folders, each within its kind's size and the user's quota (with
// its metadata, and the user's documents), and refused from the header on; ids of the program's
// form only; every writing method at a rate per user and sign-ups at a rate per address, so that
// accounts made in a row do not multiply them; reads at a rate per user, and answers of a bounded
// size; the people of one machine (one address) within its limits, beside a flood from it;
// participants' text quoted as text; the data folder the owner's alone.
#include "backend_test_support.h"
#include "call_rates.h"
#include "document_service.h"
#include "http_from.h"
#include "input_limits.h"
#include "real_work.h"
#include "storage_service.h"

#include "db/engine/connection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Decimal megabytes, as the quota rows count them too: with one megabyte as 1,048,576 bytes,
// 995,000 bytes of file and 8,000 of metadata would still fit, and the row that expects a refusal
// at 1,003,000 would fail.
constexpr qint64 kMB = 1000 * 1000;

// A UUID as the program makes them.
const QString kUuid = QStringLiteral("0b9e4c3a-5f6d-4e21-9a7b-3c2d1e0f9a8b");

// The permission bits of a file or folder, with the file type masked away. A path that cannot be
// examined gives -1, which equals neither 0600 nor 0700, so a missing file fails the comparison
// instead of passing unseen.
int modeOf(const QString& path) {
    // The word struct is needed: the system call has the same name as the type and would hide it
    // here.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a _data function
// once per row. The backends kept as members live across rows and slots, so what an account has
// spent of a rate or a quota stays spent. That is why the tests on them name their accounts after
// the row or the kind; a new test that shares an account would inherit its spending.
class BackendLimitsTest : public BackendTestBase {
    Q_OBJECT

private:
    // Known to the base class's backend, where she is set up. The tests on the other backends make
    // callers of their own.
    Caller m_alice; // hosts the meeting
    // createMeeting puts his uid in each meeting it makes, on whichever backend, so he has to be
    // set before its first use.
    Caller m_bob;
    // Exists on the base class's backend alone; tests on the other backends make their own
    // meeting.
    QString m_meeting;
    // A second backend whose rates and quota are small, on a data folder.
    QTemporaryDir m_dataDir;
    // Members are destroyed in reverse order, so each client goes before the backend it was made
    // from, and this backend goes before the temporary folder that holds its data. Keep that order
    // when adding a member.
    std::unique_ptr<LocalBackend> m_tight;
    // Made from the running backend, so it can be set once the start has been checked and not
    // before.
    std::unique_ptr<BackendClient> m_tightClient;
    // A backend whose read budget is small.
    std::unique_ptr<LocalBackend> m_reading;
    // Set together with its backend by the first row of readsHaveARateAndAPageSize and kept for
    // the later rows.
    std::unique_ptr<BackendClient> m_readingClient;
    // A backend whose quota is small and whose messages and meetings have no rate.
    std::unique_ptr<LocalBackend> m_filling;
    // Set together with its backend by the first row of notesAndMeetingsStopAtTheQuota and kept
    // for the second.
    std::unique_ptr<BackendClient> m_fillingClient;

    // Makes a meeting of the host's with Bob as the named participant. A refused call leaves the
    // response at its defaults, so the id comes back empty; a caller that needs the reason passes
    // `status`, as the rate test does to see which call was turned away.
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
        // A client context serves one call, so each upload makes its own, and it has to outlive
        // the writer that uses it.
        grpc::ClientContext context;
        BackendClient::prepare(context, who);
        cloud::UploadResponse response;
        auto writer = client.storage().Upload(&context, &response);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket(bucket);
        header.mutable_header()->set_full_path(path.toStdString());
        header.mutable_header()->set_content_type(type.toStdString());
        header.mutable_header()->set_total_bytes(announced);
        // The result of each Write is left aside on purpose. When the server refuses the header,
        // the stream may already be closed and the later writes fail; the reason is in the status
        // that Finish returns, and that is what the tests compare.
        writer->Write(header);
        // With no bytes the header goes out alone. The size rows use this: they announce gigabytes
        // without building or sending them.
        if (!bytes.isEmpty()) {
            cloud::UploadRequest chunk;
            chunk.set_chunk(bytes.toStdString());
            writer->Write(chunk);
        }
        // Closing the writing side tells the server that no more chunks follow; Finish then waits
        // for its verdict.
        writer->WritesDone();
        return writer->Finish();
    }

    // Used as a probe for whether a file is stored: OK when it is, and another code, such as
    // NOT_FOUND, when a refused upload left nothing behind.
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

    // A document of about `bytes` bytes (one text field) written as the caller.
    static grpc::Status writeDocument(BackendClient& client, const Caller& who, const QString& path,
                                      qint64 bytes, const std::string& database = {}) {
        // The path is sent as separate segments, so "user/q/notes/first" becomes four of them. The
        // size is approximate because the path and the field's name come on top of the text; the
        // rows that use it keep well clear of the limits for that reason.
        cloud::WriteRequest req;
        req.set_database(database);
        for (const QString& segment : path.split(QLatin1Char('/')))
            req.add_path(segment.toStdString());
        req.set_kind(cloud::WRITE_SET);
        (*req.mutable_fields()->mutable_fields())["text"].set_string_value(
            std::string(size_t(bytes), 'd'));
        cloud::WriteResponse res;
        return client.as(
            who, [&](grpc::ClientContext* c) { return client.documents().Write(c, req, &res); });
    }

    // An upload of `bytes` bytes whose custom metadata holds about `metadataBytes` bytes.
    static grpc::Status uploadWithMetadata(BackendClient& client, const Caller& who,
                                           const QString& path, qint64 bytes,
                                           qint64 metadataBytes) {
        // Like upload(), but with custom metadata, so that a file's bytes and its metadata can be
        // sized apart. `metadataBytes` has to be at least 16: below that the subtraction in the
        // value's length would wrap around to a huge size.
        grpc::ClientContext context;
        BackendClient::prepare(context, who);
        cloud::UploadResponse response;
        auto writer = client.storage().Upload(&context, &response);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket("bucket");
        header.mutable_header()->set_full_path(path.toStdString());
        header.mutable_header()->set_content_type("application/octet-stream");
        // The announced size covers the content alone. The metadata entry below is one key and one
        // value: the key "originalFileName" is 16 characters long, which is what is taken off the
        // value, so 8,000 asked for gives 16 + 7,984.
        header.mutable_header()->set_total_bytes(bytes);
        (*header.mutable_header()->mutable_custom_metadata())["originalFileName"] =
            std::string(size_t(metadataBytes) - 16, 'm');
        writer->Write(header);
        // An empty file sends no chunk. What such an upload adds to the quota then comes from its
        // metadata and not from content.
        if (bytes > 0) {
            cloud::UploadRequest chunk;
            chunk.set_chunk(std::string(size_t(bytes), 'b'));
            writer->Write(chunk);
        }
        writer->WritesDone();
        return writer->Finish();
    }

    // A meeting of the caller's with participants of about `bytes` bytes (ids of 100 characters,
    // at most 100 of them).
    static grpc::Status createLargeMeeting(BackendClient& client, const Caller& who, int bytes) {
        // The caller is not named among the participants, yet meetingsOf finds these meetings by
        // the caller's uid, so the tests count on the backend adding the host itself.
        CreateMeetingRequest req;
        // Each id is "p" and a number padded with zeros to 99 digits, 100 characters in all, and
        // the number keeps them distinct. Asking for 10,000 bytes gives 100 ids, which is also the
        // most this can make: 20,000 would give the same 100, and less than 100 gives none.
        for (int i = 0; i < std::min(100, bytes / 100); ++i)
            req.add_participantids(
                QStringLiteral("p%1").arg(i, 99, 10, QLatin1Char('0')).toStdString());
        CreateMeetingResponse res;
        return client.as(
            who, [&](grpc::ClientContext* c) { return client.api().CreateMeeting(c, req, &res); });
    }

    // The meetings the caller takes part in.
    static int meetingsOf(BackendClient& client, const Caller& who) {
        // Asks for the meetings whose participantIds hold the caller's uid. A refused query gives
        // -1, so that it is not mistaken for a user without meetings.
        cloud::RunQueryRequest req;
        req.mutable_query()->set_collection_id("meeting");
        auto* filter = req.mutable_query()->add_filters();
        filter->set_field("participantIds");
        filter->set_op(cloud::FieldFilter::ARRAY_CONTAINS);
        filter->mutable_value()->set_string_value(who.uid.toStdString());
        cloud::RunQueryResponse res;
        if (!client
                 .as(who,
                     [&](grpc::ClientContext* c) {
                         return client.documents().RunQuery(c, req, &res);
                     })
                 .ok())
            return -1;
        return res.documents_size();
    }

    // Speaker names of about `bytes` bytes (names of 100 characters, at most 100 of them) on
    // the caller's message.
    static grpc::Status tagSpeakers(BackendClient& client, const Caller& who,
                                    const QString& meetingId, const std::string& messageId,
                                    int bytes) {
        // Grows a message that is already stored: 10,000 bytes become 100 tags with a name of 100
        // equal letters each. The letters repeat after 26 tags, the speaker ids do not.
        UpsertSpeakerTagsRequest req;
        req.set_meetingid(meetingId.toStdString());
        req.set_messageid(messageId);
        for (int i = 0; i < std::min(100, bytes / 100); ++i) {
            auto* tag = req.add_speakertags();
            tag->set_speakerid(i);
            tag->set_name(std::string(100, char('a' + i % 26)));
        }
        UpsertSpeakerTagsResponse res;
        const grpc::Status status = client.as(who, [&](grpc::ClientContext* c) {
            return client.api().UpsertSpeakerTags(c, req, &res);
        });
        // This method can also report failure inside an OK answer. Turning that into a status of
        // its own lets the caller compare one code; otherwise tags that were not taken would pass
        // for success.
        if (status.ok() && !res.success())
            return grpc::Status(grpc::StatusCode::UNKNOWN, "not tagged");
        return status;
    }

    // Returns the status of the call. The id is a std::string, which carries its length, so an id
    // with a NUL inside reaches the server whole and is not cut at the NUL.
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
    // Qt Test runs this once before the other slots and skips them when a check in it fails, so
    // the tests may rely on the two backends and the meeting made here.
    void initTestCase() {
        QCOMPARE(startBackend(), QString());
        // Both callers come before the meeting: createMeeting reads Bob's uid.
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_bob = m_client->caller(QStringLiteral("bob"), QStringLiteral("bob@example.com"));
        m_meeting = createMeeting(*m_client, m_alice);
        QVERIFY(!m_meeting.isEmpty());

        // The backend made while the umask lets everybody read what is made.
        QVERIFY(m_dataDir.isValid());
        // Under this mask a file created with 0666 ends up as 0644 and a folder created with 0777
        // as 0755. The 0600 and 0700 that theDataFolderIsTheOwners expects therefore have to come
        // from the backend. The mask belongs to the whole process, so it is put back right after
        // the start, ahead of the check that may leave the function.
        const mode_t previous = ::umask(022);
        LocalBackend::Options options;
        options.dataDir = m_dataDir.filePath(QStringLiteral("data"));
        // Tests further down are written to these numbers. writesHaveARatePerUser repeats them in
        // its rows, and everythingStoredCounts just fits in them: its fullest rows send three
        // messages (one small note and two that fill) or make two meetings. Lower a rate and those
        // rows are refused for the rate before they reach the quota.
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
        // Comes after the check, because it dereferences the backend's pointer.
        m_tightClient = std::make_unique<BackendClient>(*m_tight);
    }

    // Uploads land only in the folders the program uses, named as it names them, at most their
    // kind's size; a refused one is refused from its header and leaves nothing.
    void uploadsStayInTheirFoldersAndSizes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("announced");
        // An int and not the enum, since Qt Test needs a registered type for a column; the test
        // converts the status it gets in the same way.
        QTest::addColumn<int>("code");
        // The test function puts the meeting's id in place of @M@, so the rows hold the shape of a
        // path and not a value from this run.
        const QString folder = QStringLiteral("prod/meeting/@M@/");
        const int ok = grpc::StatusCode::OK;
        const int invalid = grpc::StatusCode::INVALID_ARGUMENT;
        // The rows that announce 5 bytes really send 5, so their size agrees with the header and
        // the verdict rests on the path alone.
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
        // 3,221,225,472 bytes, more than a 32-bit signed number holds. The cast on the first
        // factor makes the whole product 64 bits wide; without it the multiplication would
        // overflow before it was widened.
        QTest::newRow("3 GiB of audio") << folder + QStringLiteral("big.ogg") << "audio/ogg"
                                        << qint64(3) * 1024 * 1024 * 1024 << invalid;
        // 2,000,000,001 bytes, one above the round number, so that the bound is pinned from above
        // and a limit counted in units of 1,024 would let it through.
        QTest::newRow("audio just over 2 GB")
            << folder + QStringLiteral("big.m4a") << "audio/mp4" << 2000 * kMB + 1 << invalid;
        // Far smaller than the audio sizes tried above and still refused: the bound goes with the
        // kind of file, not with one number for everything.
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
        // The next three rows each spoil one part of the accepted shape: the leading prod is
        // missing, the folders under prod are missing, or another word stands where prod should
        // be.
        QTest::newRow("a meeting folder without prod")
            << QStringLiteral("meeting/@M@/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("prod itself")
            << QStringLiteral("prod/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("another environment")
            << QStringLiteral("dev/meeting/@M@/a.ogg") << "audio/ogg" << qint64(5) << invalid;
        // Taken as a file path, "prod/meeting/<id>/../../user/alice/x.ogg" leads to
        // "prod/user/alice/x.ogg": it begins in a meeting Bob belongs to and ends in Alice's own
        // folder.
        QTest::newRow("a climbing name") << folder + QStringLiteral("../../user/alice/x.ogg")
                                         << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a hidden name")
            << folder + QStringLiteral(".x.ogg") << "audio/ogg" << qint64(5) << invalid;
        // U+202E makes what follows display from right to left: "a", the mark and "gpj.ogg" appear
        // as "aggo.jpg", so the name would look like a picture while it ends in .ogg.
        QTest::newRow("a right-to-left override")
            << folder + QStringLiteral("a\u202Egpj.ogg") << "audio/ogg" << qint64(5) << invalid;
        // The length is given because the conversion would otherwise stop at the NUL and leave the
        // harmless name "a". Seven bytes: a, NUL, b, the dot and ogg.
        QTest::newRow("a NUL") << folder + QString::fromUtf8("a\0b.ogg", 7) << "audio/ogg"
                               << qint64(5) << invalid;
        // Spaces and letters outside ASCII are accepted, so the refusals around this row are about
        // control and invisible characters and not about everything that is not plain ASCII.
        QTest::newRow("a person's file name")
            << folder + QStringLiteral("Weekly notes \uD68C\uC758.m4a") << "audio/mp4" << qint64(5)
            << ok;
        // The character has no width of its own, so two different names could look the same in a
        // list.
        QTest::newRow("a zero-width joiner")
            << folder + QStringLiteral("a\u200Db.ogg") << "audio/ogg" << qint64(5) << invalid;
        QTest::newRow("a line break")
            << folder + QStringLiteral("a\nb.ogg") << "audio/ogg" << qint64(5) << invalid;
        // 252 letters and the four characters of ".ogg" make 256 for the name alone, without the
        // folder in front.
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
        // "OggS!" is exactly the 5 bytes those rows announce. For the larger rows the array is
        // empty, so upload() sends the header and nothing else, and the refusal needs none of the
        // content.
        const QByteArray bytes =
            announced <= 5 ? QByteArray("OggS!").left(int(announced)) : QByteArray();
        // Sent as Bob, who takes part in the meeting and owns the prod/user/bob folder that the
        // profile and inquiry rows use.
        const auto status = upload(*m_client, m_bob, path, type, announced, bytes);
        QCOMPARE(int(status.error_code()), code);
        if (code == grpc::StatusCode::OK) {
            QCOMPARE(metadata(*m_client, m_bob, path), grpc::StatusCode::OK);
            return;
        }
        // Refused at once, saying why.
        QVERIFY2(!status.error_message().empty(), "no reason given");
        // Compared with "not OK" and not with one code: for a path outside the accepted folders
        // the lookup may be turned down before it gets as far as finding nothing.
        QVERIFY(metadata(*m_client, m_bob, path) != grpc::StatusCode::OK);
    }

    // A bucket name is bounded and plain too.
    void bucketNamesArePlain() {
        // The same path, type and size go into all three uploads, and the last one succeeds with
        // an ordinary bucket name. The two refusals can therefore only come from the bucket: one
        // for 300 characters, one for a name that climbs.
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
        // 600,000 bytes: one such file fits into 1,000,000, two would need 1,200,000.
        const QByteArray part(600 * 1000, 'a');

        // How many uploads the backend has noted, or -1 when its journal cannot be read.
        const auto uploadsSeen = [&] {
            const auto entries =
                m_tight->control().journal(QStringLiteral("/mavunt.cloud.Storage/Upload"));
            return entries ? entries->size() : -1;
        };
        // Taken before the stream opens, because this backend is shared and its journal may
        // already hold uploads of other tests; the wait below looks for growth and not for a fixed
        // number.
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
        // Just 1,000 bytes go out and the stream stays open. If the quota counted what had
        // arrived, the second upload would bring it to 601,000 and be let in; its refusal below
        // shows that the announced 600,000 are reserved from the header on.
        half.set_chunk(part.left(1000).toStdString());
        QVERIFY(writer->Write(half));
        // The server has taken the first upload's header (and counted its size) once it is in
        // the journal.
        QTRY_VERIFY_WITH_TIMEOUT(uploadsSeen() > before, 10000);
        // Without the wait above, this upload could reach the server ahead of the first one's
        // header and be the one that is accepted.
        QCOMPARE(
            upload(client, carol, folder + QStringLiteral("b.ogg"), "audio/ogg", part.size(), part)
                .error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
        // The remaining 599,000 bytes bring the content to the announced size. That the first
        // upload still ends well shows that refusing the second did not disturb its reservation.
        cloud::UploadRequest rest;
        rest.set_chunk(part.mid(1000).toStdString());
        QVERIFY(writer->Write(rest));
        writer->WritesDone();
        QVERIFY(writer->Finish().ok());

        // The same upload once more, now that the first is stored: finished bytes weigh as much as
        // those in flight. The message is checked as well, because a rate that is used up answers
        // with the same code.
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
        // Carol now holds 900,000 bytes. Counted in one pot with hers, Dave's 600,000 would make
        // 1,500,000 and be refused.
        QVERIFY(upload(client, dave, QStringLiteral("prod/user/dave/a.ogg"), "audio/ogg",
                       part.size(), part)
                    .ok());
    }

    // Message ids the client chooses are the program's form; anything else is refused and
    // nothing is stored under it.
    void messageIdsAreTheProgramsForm_data() {
        // Bytes and not a QString, so that a row can hold a NUL or the raw UTF-8 of a control
        // character exactly as it is sent.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a UUID") << kUuid.toLatin1() << true;
        QTest::newRow("128 plain characters") << QByteArray(128, 'a') << true;
        // 8,388,608 bytes, above gRPC's usual 4 MB limit for a received message. Such a limit
        // would answer RESOURCE_EXHAUSTED; the test wants INVALID_ARGUMENT, so the request has to
        // get as far as the check of the id.
        QTest::newRow("8 MB") << QByteArray(8 * 1024 * 1024, 'a') << false;
        QTest::newRow("129 characters") << QByteArray(129, 'a') << false;
        QTest::newRow("dot dot") << QByteArray("..") << false;
        // The explicit length keeps all three bytes; without it the array would end at the NUL and
        // hold the acceptable id "a".
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        // The three escaped bytes are U+202E in UTF-8. The last escape ends by itself because the
        // letter t after it is no hexadecimal digit.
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

        // A question to the assistant also carries an id that the client chooses, so it has to
        // follow the same form as a note's.
        AskAIForMeetingRequest ask;
        ask.set_meetingid(m_meeting.toStdString());
        // For an accepted id the question gets a "q" at the end, because the note sent just above
        // already holds the id itself. A refused id goes in unchanged.
        ask.mutable_message()->set_id(id.toStdString() + (taken ? "q" : ""));
        ask.mutable_message()->set_text("what was said?");
        AskAIForMeetingResponse asked;
        // The row with 128 characters is left out since the added "q" would make it 129, one too
        // many; the two longer rows are left out with it. Here a refused id comes back as an OK
        // call whose answer says no success, unlike the note, which fails with a status.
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
        // Reads the whole message collection instead of looking up the one id: an id that cannot
        // be part of a path could not be asked for, and an id stored in an altered form would be
        // missed.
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
        // The id is the last segment of the document's path.
        for (const auto& doc : messages.documents())
            ids.append(text(doc.path()).section(QLatin1Char('/'), -1));
        // Every message in the meeting is held to the backend's own rule for ids, those left by
        // earlier rows too. The failure text is cut to 40 characters so that an id of 8 MB does
        // not flood the log.
        for (const QString& stored : ids)
            QVERIFY2(backend::limits::isClientId(stored), qPrintable(stored.left(40)));
    }

    // Each writing method has a rate per user (small here): the account that floods is
    // refused, with nothing stored, while another account goes on.
    void writesHaveARatePerUser_data() {
        // The numbers repeat the --rate options given in initTestCase and have to change with
        // them: messages=3 for notes, meetings=2, aiRequests=2 for translations and uploads=10.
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
        // Named after the kind, because the backend is shared between the rows: with one flooder
        // for all of them, the meetings made for other rows would already have spent part of the
        // meeting rate.
        const Caller flooder = client.caller(QStringLiteral("flood-") + kind);
        const Caller other = client.caller(QStringLiteral("other-") + kind);
        QString meetings[2];
        grpc::Status made;
        // The meetings row skips this: a meeting made here would use up one of the two it is about
        // to count. Its calls do not look at the meeting id, so the empty strings do no harm
        // there.
        if (kind != QLatin1String("meetings")) {
            meetings[0] = createMeeting(client, flooder, &made);
            QVERIFY(made.ok());
            meetings[1] = createMeeting(client, other, &made);
            QVERIFY(made.ok());
        }
        // Counts the calls of both accounts together, so each note id and each file name is used
        // once, and the check at the end can work out which id was refused.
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
            // No message called "no-summary" is sent in this test. The status of the call is what
            // counts, and it has to be OK as long as the rate lasts, whether or not there is
            // anything to translate.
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
            // One byte each: eleven such files come nowhere near the quota of 1 MB, so a
            // RESOURCE_EXHAUSTED here has to come from the rate.
            return upload(client, who,
                          QStringLiteral("prod/user/%1/f%2.jpg").arg(who.uid).arg(round),
                          QStringLiteral("image/jpeg"), 1, "x");
        };
        for (int i = 0; i < allowed; ++i)
            QVERIFY2(call(flooder, meetings[0]).ok(), qPrintable(QString::number(i)));
        const auto refused = call(flooder, meetings[0]);
        // A used-up rate and a full quota share this code. The start of the message tells them
        // apart: EE_TOO_MANY_REQUESTS stands for the rate, while the quota tests look for the word
        // quota.
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY(QString::fromStdString(refused.error_message())
                    .startsWith(QStringLiteral("EE_TOO_MANY_REQUESTS")));
        QVERIFY(call(other, meetings[1]).ok());
        // The flooder's notes were n1 to n3, the refused one n4, and the other account's note n5.
        // The counter now stands at 5, so one less names the refused note, which must not be in
        // the flooder's meeting.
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
            // Each sign-in is carried through to the code's verification, so that two accounts
            // really exist and the address has spent both of its sign-ups.
            const auto started = client.startSignIn(email);
            QVERIFY(started.success());
            QVERIFY(client.verifySignIn(email, started.hash(), client.mailedCode(email)).success());
        }
        const auto third = client.startSignIn(QStringLiteral("new3@example.com"));
        // The refusal comes as a field of the answer and not as a status of the call, unlike the
        // refusals of the writing methods.
        QVERIFY(!third.success());
        QCOMPARE(third.error(), EE_TOO_MANY_REQUESTS);
        QVERIFY(client.mailedCode(QStringLiteral("new3@example.com")).isEmpty());
        QTest::qWait(100);
        // The address has no sign-up left, but new1 has had an account since the loop above, so
        // this is a sign-in and not a sign-up.
        const auto again = client.startSignIn(QStringLiteral("new1@example.com"));
        QVERIFY(again.success());
        QVERIFY(client
                    .verifySignIn(QStringLiteral("new1@example.com"), again.hash(),
                                  client.mailedCode(QStringLiteral("new1@example.com")))
                    .success());
    }

    // Everything a user stores counts against the quota (1 MB here): files, their custom metadata
    // (itself at most 8 KiB an object) and the documents under "user/<uid>/" in every database
    // (each at most 1 MiB). Past the quota a write is refused with RESOURCE_EXHAUSTED and stores
    // nothing.
    void everythingStoredCounts_data() {
        // A row stores `first`, then tries `probe` and compares its code. The two sizes are chosen
        // so that their sum falls clearly on one side of 1,000,000 bytes, with room for names,
        // paths and fields that are counted as well.
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("firstBytes");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<int>("probeBytes");
        QTest::addColumn<int>("expected");
        const int ok = grpc::StatusCode::OK;
        const int exhausted = grpc::StatusCode::RESOURCE_EXHAUSTED;
        const int invalid = grpc::StatusCode::INVALID_ARGUMENT;
        QTest::newRow("metadata within the quota")
            << QStringLiteral("file") << 900000 << QStringLiteral("metadata") << 8000 << ok;
        // The probe's file is empty, so its metadata alone carries the sum over: 995,000 + 8,000 =
        // 1,003,000.
        QTest::newRow("metadata past the quota")
            << QStringLiteral("file") << 995000 << QStringLiteral("metadata") << 8000 << exhausted;
        // 9,000 bytes are over 8,192 while the account is still empty, so the bound on one object
        // answers and not the quota.
        QTest::newRow("metadata past its bound")
            << QString() << 0 << QStringLiteral("metadata") << 9000 << invalid;
        QTest::newRow("document within the quota")
            << QStringLiteral("file") << 300000 << QStringLiteral("document") << 500000 << ok;
        QTest::newRow("document past the quota")
            << QStringLiteral("file") << 700000 << QStringLiteral("document") << 500000
            << exhausted;
        // The same sizes as the row above, 1,200,000 together, but in another database: one quota
        // spans them, so choosing a new database gives no new room.
        QTest::newRow("document of another database past the quota")
            << QStringLiteral("file") << 700000 << QStringLiteral("document elsewhere") << 500000
            << exhausted;
        // 1,100,000 bytes exceed both the 1,048,576 allowed for one document and the quota of
        // 1,000,000. The expected code is INVALID_ARGUMENT, so the document's own bound has to
        // answer first.
        QTest::newRow("document past its bound")
            << QString() << 0 << QStringLiteral("document") << 1100000 << invalid;
        // The other way round: the document is stored first, and 900,000 + 200,000 shows that a
        // file's upload counts documents too.
        QTest::newRow("file past the documents") << QStringLiteral("document") << 900000
                                                 << QStringLiteral("file") << 200000 << exhausted;
        // Messages and meetings count against their sender's and host's quota, and so does an
        // update that grows a message.
        QTest::newRow("note within the quota")
            << QStringLiteral("file") << 900000 << QStringLiteral("note") << 20000 << ok;
        // 985,000 + 20,000 = 1,005,000. The note's letters are ASCII, so its 20,000 characters are
        // 20,000 bytes when sent.
        QTest::newRow("note past the quota")
            << QStringLiteral("file") << 985000 << QStringLiteral("note") << 20000 << exhausted;
        QTest::newRow("meeting within the quota")
            << QStringLiteral("file") << 900000 << QStringLiteral("meeting") << 10000 << ok;
        QTest::newRow("meeting past the quota")
            << QStringLiteral("file") << 995000 << QStringLiteral("meeting") << 10000 << exhausted;
        QTest::newRow("speaker names within the quota")
            << QStringLiteral("file") << 900000 << QStringLiteral("speaker names") << 10000 << ok;
        // The file and the names make exactly 1,000,000. What carries the sum over is the meeting
        // and the small note that the test stores beforehand, which count for the same user.
        QTest::newRow("speaker names past the quota")
            << QStringLiteral("file") << 990000 << QStringLiteral("speaker names") << 10000
            << exhausted;
        // `firstBytes` is the size of one note, and the test sends two: 40,000 + 970,000 =
        // 1,010,000.
        QTest::newRow("file past the notes")
            << QStringLiteral("notes") << 20000 << QStringLiteral("file") << 970000 << exhausted;
        // Two meetings of 10,000 bytes each and the file make 1,005,000.
        QTest::newRow("file past the meetings")
            << QStringLiteral("meetings") << 10000 << QStringLiteral("file") << 985000 << exhausted;
    }
    void everythingStoredCounts() {
        QFETCH(QString, first);
        QFETCH(int, firstBytes);
        QFETCH(QString, probe);
        QFETCH(int, probeBytes);
        QFETCH(int, expected);
        BackendClient& client = *m_tightClient;
        // Built from the row's name, as in "q-note-past-the-quota", so that each row starts with
        // an empty quota and unspent rates on the shared backend.
        const QString uid = QStringLiteral("q-") + QString::fromLatin1(QTest::currentDataTag())
                                                       .replace(QLatin1Char(' '), QLatin1Char('-'));
        const Caller who = client.caller(uid);
        const QString folder = QStringLiteral("prod/user/%1/").arg(uid);
        // The user's meeting, with one small note, for the messages.
        QString meeting;
        // Made just for the rows that need it: a meeting takes one of the two the rate allows and
        // adds bytes of its own, which would shift the sums of the other rows.
        if (probe == QLatin1String("note") || probe == QLatin1String("speaker names") ||
            first == QLatin1String("notes")) {
            meeting = createMeeting(client, who);
            QVERIFY(!meeting.isEmpty());
            // This is the message that the speaker names are attached to later; in the other rows
            // it is simply a small note.
            QVERIFY(sendNote(client, who, meeting, "small").ok());
        }
        // With the small note these are three messages, exactly what the rate allows. A third one
        // in this loop would be refused for the rate.
        if (first == QLatin1String("notes")) {
            for (int i = 0; i < 2; ++i)
                QVERIFY(sendNote(client, who, meeting, "fill" + std::to_string(i),
                                 QString(firstBytes, QLatin1Char('n')))
                            .ok());
        } else if (first == QLatin1String("meetings")) {
            for (int i = 0; i < 2; ++i)
                QVERIFY(createLargeMeeting(client, who, firstBytes).ok());
        }
        // A row whose `first` is empty matches none of the branches, so its probe meets an account
        // that has stored nothing.
        if (first == QLatin1String("file"))
            QVERIFY(upload(client, who, folder + QStringLiteral("first.bin"),
                           QStringLiteral("application/octet-stream"), firstBytes,
                           QByteArray(firstBytes, 'f'))
                        .ok());
        else if (first == QLatin1String("document"))
            QVERIFY(writeDocument(client, who, QStringLiteral("user/%1/notes/first").arg(uid),
                                  firstBytes)
                        .ok());

        grpc::Status status;
        // Set by the branch that sends the probe and called after the branches are done. The
        // client and the caller are captured by reference because they live as long as this
        // function; a path, a count or a database name declared inside a branch is captured by
        // value, since it is gone by the time of the call.
        std::function<bool()> stored;
        if (probe == QLatin1String("metadata")) {
            const QString path = folder + QStringLiteral("empty.bin");
            status = uploadWithMetadata(client, who, path, 0, probeBytes);
            stored = [&, path] { return metadata(client, who, path) == grpc::StatusCode::OK; };
        } else if (probe == QLatin1String("file")) {
            const QString path = folder + QStringLiteral("probe.bin");
            status = upload(client, who, path, QStringLiteral("application/octet-stream"),
                            probeBytes, QByteArray(probeBytes, 'p'));
            stored = [&, path] { return metadata(client, who, path) == grpc::StatusCode::OK; };
        } else if (probe == QLatin1String("note")) {
            status = sendNote(client, who, meeting, "probe", QString(probeBytes, QLatin1Char('p')));
            stored = [&, meeting] {
                return client.read(who, QStringLiteral("meeting/%1/message/probe").arg(meeting))
                    .has_value();
            };
        } else if (probe == QLatin1String("meeting")) {
            // The helper gives back a status and no id, so the new meeting is recognised by the
            // number of meetings growing by one.
            const int before = meetingsOf(client, who);
            status = createLargeMeeting(client, who, probeBytes);
            stored = [&, before] { return meetingsOf(client, who) == before + 1; };
        } else if (probe == QLatin1String("speaker names")) {
            status = tagSpeakers(client, who, meeting, "small", probeBytes);
            // The message exists whether or not the names were taken, so its presence proves
            // nothing here; it is the list of tags that has to be filled.
            stored = [&, meeting] {
                const auto note =
                    client.read(who, QStringLiteral("meeting/%1/message/small").arg(meeting));
                return note && !note->value(QStringLiteral("speakerTags")).array().isEmpty();
            };
        } else {
            // Both document rows share this branch. The lookup below has to name the same database
            // as the write, or it would miss a document that was stored.
            const std::string database =
                probe == QLatin1String("document elsewhere") ? "elsewhere" : "";
            const QString path = QStringLiteral("user/%1/notes/probe").arg(uid);
            status = writeDocument(client, who, path, probeBytes, database);
            stored = [&, path, database] {
                cloud::GetDocumentRequest req;
                req.set_database(database);
                for (const QString& segment : path.split(QLatin1Char('/')))
                    req.add_path(segment.toStdString());
                cloud::GetDocumentResponse res;
                return client
                           .as(who,
                               [&](grpc::ClientContext* c) {
                                   return client.documents().Get(c, req, &res);
                               })
                           .ok() &&
                       res.exists();
            };
        }
        QVERIFY2(int(status.error_code()) == expected, status.error_message().c_str());
        // Checked in both directions: an accepted probe has to be readable, and a refused one must
        // have left nothing, not even a part of itself.
        QCOMPARE(stored(), expected == grpc::StatusCode::OK);
        // The rates of this backend are small and refuse with the same code, so the message has to
        // name the quota to show which of the two limits was met.
        if (expected == grpc::StatusCode::RESOURCE_EXHAUSTED)
            QVERIFY2(
                QString::fromStdString(status.error_message()).contains(QStringLiteral("quota")),
                status.error_message().c_str());
    }

    // One account filling its quota (1 MB here) with notes or with meetings as fast as it can
    // is refused once they hold it, RESOURCE_EXHAUSTED naming the quota, and has stored no more;
    // another user's room is their own.
    void notesAndMeetingsStopAtTheQuota_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("notes") << QStringLiteral("notes");
        QTest::newRow("meetings") << QStringLiteral("meetings");
    }
    void notesAndMeetingsStopAtTheQuota() {
        QFETCH(QString, kind);
        // Started by whichever row runs first and used again by the next. A failed start leaves
        // the pointer empty, so the next row tries again.
        if (!m_filling) {
            LocalBackend::Options options;
            // A rate of 0 stands for no limit. Under the rates of the other small backend the
            // filling would end after three messages or two meetings, long before the quota.
            options.extraArguments = {QStringLiteral("--storage-quota-mb"),
                                      QStringLiteral("1"),
                                      QStringLiteral("--rate"),
                                      QStringLiteral("messages=0"),
                                      QStringLiteral("--rate"),
                                      QStringLiteral("meetings=0")};
            QString error;
            m_filling = LocalBackend::start(options, &error);
            QVERIFY2(m_filling, qPrintable(error));
            m_fillingClient = std::make_unique<BackendClient>(*m_filling);
        }
        BackendClient& client = *m_fillingClient;
        // Stores units of 10,000 bytes until one is refused, counts those that went in through
        // `stored` and returns the last status.
        const auto fill = [&](const Caller& who, int* stored) {
            const QString meeting =
                kind == QLatin1String("notes") ? createMeeting(client, who) : QString();
            // 10,000 is also the most that createLargeMeeting can make, 100 ids of 100 characters.
            // A larger unit would leave the meetings smaller than the arithmetic below assumes.
            constexpr int kUnit = 10000;
            grpc::Status status;
            // At most 100 units fit into 1,000,000 bytes, so 300 is well past the point of
            // refusal. If none came, the loop would still end, with an OK status that the caller's
            // comparison rejects.
            for (int i = 0; i < 300 && status.ok(); ++i) {
                status = kind == QLatin1String("notes")
                             ? sendNote(client, who, meeting, "fill" + std::to_string(i),
                                        QString(kUnit, QLatin1Char('n')))
                             : createLargeMeeting(client, who, kUnit);
                if (status.ok())
                    ++*stored;
            }
            return status;
        };
        const Caller filler = client.caller(QStringLiteral("filler-") + kind);
        int stored = 0;
        const grpc::Status refused = fill(filler, &stored);
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY2(QString::fromStdString(refused.error_message()).contains(QStringLiteral("quota")),
                 refused.error_message().c_str());
        // Each holds at least its 10,000 bytes: no more than the quota's worth went in, and the
        // quota was not refused early.
        QVERIFY2(stored >= 30 && stored * 10000 <= 1000 * 1000,
                 qPrintable(QString::number(stored)));
        // The backend's own count has to match the accepted calls, so the refused meeting is not
        // there.
        if (kind == QLatin1String("meetings"))
            QCOMPARE(meetingsOf(client, filler), stored);
        // Filled after the first account is full. Under a shared quota this one would be refused
        // at once, with far fewer than 30 units stored.
        const Caller neighbour = client.caller(QStringLiteral("neighbour-") + kind);
        int theirs = 0;
        const grpc::Status neighbours = fill(neighbour, &theirs);
        QCOMPARE(neighbours.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY2(theirs >= 30, qPrintable(QString::number(theirs)));
    }

    // Reads have a rate per user, counted in what they read (40 documents or files a minute
    // here): a user who reads a pile over and over is refused with RESOURCE_EXHAUSTED, while
    // another user's read goes on. A query whose answer would pass the page size is refused, not
    // cut short; with a limit of its own it is answered.
    void readsHaveARateAndAPageSize_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("gets") << QStringLiteral("gets");
        QTest::newRow("queries") << QStringLiteral("queries");
        QTest::newRow("listens") << QStringLiteral("listens");
        QTest::newRow("listings") << QStringLiteral("listings");
    }
    void readsHaveARateAndAPageSize() {
        QFETCH(QString, kind);
        if (!m_reading) {
            LocalBackend::Options options;
            options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("reads=40")};
            QString error;
            m_reading = LocalBackend::start(options, &error);
            QVERIFY2(m_reading, qPrintable(error));
            m_readingClient = std::make_unique<BackendClient>(*m_reading);
        }
        BackendClient& client = *m_readingClient;
        // Both names carry the kind, because the rows share one backend and a reader's budget
        // stays spent from one row to the next.
        const Caller reader = client.caller(QStringLiteral("reader-") + kind);
        const Caller other = client.caller(QStringLiteral("other-") + kind);
        // A pile of 30 documents and 30 files of the reader's own.
        constexpr int kPile = 30;
        // The documents are written through the control connection and not as the reader, so that
        // setting up does not depend on the reader's own limits. The files go up as the reader,
        // and just for the row that lists them.
        for (int i = 0; i < kPile; ++i) {
            QVERIFY(m_reading->control()
                        .writeDocument(QStringLiteral("user/%1/pile/d%2").arg(reader.uid).arg(i),
                                       cloud::WriteMode::Set, {{QStringLiteral("n"), i}})
                        .ok());
            if (kind == QLatin1String("listings"))
                QVERIFY(client
                            .upload(reader,
                                    QStringLiteral("prod/user/%1/pile/f%2").arg(reader.uid).arg(i),
                                    "x")
                            .ok());
        }
        // One read of the row's kind as the given user. It returns a status for each kind, so the
        // counting below does not need to know which one it is.
        const auto read = [&](const Caller& who) -> grpc::Status {
            if (kind == QLatin1String("gets")) {
                cloud::GetDocumentRequest req;
                for (const QString& segment :
                     QStringLiteral("user/%1/pile/d0").arg(who.uid).split(QLatin1Char('/')))
                    req.add_path(segment.toStdString());
                cloud::GetDocumentResponse res;
                return client.as(who, [&](grpc::ClientContext* c) {
                    return client.documents().Get(c, req, &res);
                });
            }
            cloud::StructuredQuery query;
            query.add_parent("user");
            query.add_parent(who.uid.toStdString());
            query.set_collection_id("pile");
            if (kind == QLatin1String("queries")) {
                cloud::RunQueryRequest req;
                *req.mutable_query() = query;
                cloud::RunQueryResponse res;
                return client.as(who, [&](grpc::ClientContext* c) {
                    return client.documents().RunQuery(c, req, &res);
                });
            }
            // A listen stays open after its first answer, so one answer is taken as proof that it
            // was let in.
            if (kind == QLatin1String("listens")) {
                grpc::ClientContext context;
                BackendClient::prepare(context, who);
                cloud::ListenRequest req;
                *req.mutable_query() = query;
                auto stream = client.documents().Listen(&context, req);
                cloud::ListenResponse first;
                // After an answer the call is cancelled, since Finish would otherwise wait for a
                // stream that goes on. Its status then speaks of the cancelling and not of the
                // budget, so it is dropped and OK returned.
                if (stream->Read(&first)) {
                    context.TryCancel();
                    (void)stream->Finish();
                    return grpc::Status::OK;
                }
                // The stream ended without an answer, so here Finish does carry the refusal.
                return stream->Finish();
            }
            cloud::ListRequest req;
            req.set_bucket("bucket");
            req.set_prefix(QStringLiteral("prod/user/%1/pile").arg(who.uid).toStdString());
            cloud::ListResponse res;
            return client.as(
                who, [&](grpc::ClientContext* c) { return client.storage().List(c, req, &res); });
        };
        // A get reads one document, the others the whole pile: the budget lets 40 gets through,
        // or the pile twice (the second read spends what is left and more).
        const int allowed = kind == QLatin1String("gets") ? 40 : 2;
        // For a query this is 30 documents out of 40, then 30 more with about 10 left: the second
        // one still has to be answered, and the budget is overdrawn after it.
        for (int i = 0; i < allowed; ++i) {
            const grpc::Status status = read(reader);
            QVERIFY2(status.ok(), qPrintable(QStringLiteral("%1: %2").arg(i).arg(
                                      QString::fromStdString(status.error_message()))));
        }
        // Time refills the budget a little; within a few more reads it is refused.
        grpc::Status refused;
        // The status starts out as OK, so the loop makes at least one read and stops at the first
        // refusal.
        for (int i = 0; i < 3 && refused.ok(); ++i)
            refused = read(reader);
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY2(QString::fromStdString(refused.error_message())
                     .startsWith(QStringLiteral("EE_TOO_MANY_REQUESTS")),
                 refused.error_message().c_str());
        // The other user has stored no pile, so this reads a document that is not there or an
        // empty collection. It has to be answered OK all the same.
        QVERIFY(read(other).ok());
    }

    // A query or listen that matches more documents than one answer holds is refused with
    // RESOURCE_EXHAUSTED, not answered in part; with a limit of its own it is answered.
    void queriesHaveAPageSize() {
        const Caller owner = m_client->caller(QStringLiteral("page-owner"));
        // One more than the service's own constant, so the test keeps to the edge if the page size
        // changes.
        const int pile = backend::DocumentService::kMaxQueryResults + 1;
        for (int i = 0; i < pile; ++i)
            QVERIFY(m_backend->control()
                        .writeDocument(QStringLiteral("user/page-owner/pile/d%1").arg(i),
                                       cloud::WriteMode::Set, {{QStringLiteral("n"), i}})
                        .ok());
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("user");
        req.mutable_query()->add_parent("page-owner");
        req.mutable_query()->set_collection_id("pile");
        // The request is captured by reference: setting the limit further down changes the very
        // query that the next run sends, and the limit is the one difference between the refused
        // call and the answered one.
        const auto run = [&](cloud::RunQueryResponse* res) {
            return m_client->as(owner, [&](grpc::ClientContext* c) {
                return m_client->documents().RunQuery(c, req, res);
            });
        };
        cloud::RunQueryResponse whole;
        const grpc::Status refused = run(&whole);
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        // The message has to tell the caller what helps, which is to give the query a limit.
        QVERIFY2(QString::fromStdString(refused.error_message()).contains(QStringLiteral("limit")),
                 refused.error_message().c_str());
        req.mutable_query()->set_limit(50);
        cloud::RunQueryResponse page;
        QVERIFY(run(&page).ok());
        QCOMPARE(page.documents_size(), 50);
    }

    // A listing looks through at most 10,000 objects, the folder's with its sub-folders': at the
    // bound it is answered whole; one more, and it is refused with RESOURCE_EXHAUSTED, never
    // answered in part, its message naming the way on (a sub-folder), whose listing is answered.
    // The objects are put straight into the backend's file, in one transaction.
    void listingsHaveAPageSize() {
        constexpr int kBound = backend::StorageService::kMaxListedObjects;
        // A backend of its own, so that thousands of rows do not weigh on the other tests. The
        // folder is declared before the backend and is therefore destroyed after it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalBackend::Options options;
        options.dataDir = dir.filePath(QStringLiteral("data"));
        QString error;
        const auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        BackendClient client(*backend);
        const Caller owner = client.caller(QStringLiteral("list-owner"));
        // Goes into the SQL text as it is, so it must hold no quote and no percent sign.
        const QString folder = QStringLiteral("prod/user/list-owner/pile");
        // Opens the database file beside the running backend and closes it again on return. The
        // long statement below begins with BEGIN IMMEDIATE to take the write lock at the start.
        // Its "%05d" is meant for SQLite's printf, yet QString::arg would read "%05" as a marker
        // with the number 5: it survives because just two arguments are filled in, the lowest
        // markers first.
        const auto fill = [&](const QString& sql) {
            auto db =
                db::Connection::openUnencrypted(options.dataDir + QStringLiteral("/backend.db"));
            return db && (*db)->exec(sql).ok();
        };
        // The folder's own files, all but one of the bound, and one in a sub-folder.
        QVERIFY(fill(
            QStringLiteral(
                "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < %1) INSERT INTO objects (bucket, path, size, content_type, "
                "custom_metadata, download_token, blob, created, updated, uploader) SELECT "
                "'bucket', printf('%2/f%05d', i), 1, 'text/plain', '{}', 't' || i, 'b' || i, 1, "
                "1, 'list-owner' FROM n; INSERT INTO objects VALUES ('bucket', '%2/sub/a', 1, "
                "'text/plain', '{}', 'ta', 'ba', 1, 1, 'list-owner'); COMMIT;")
                .arg(kBound - 1)
                .arg(folder)));
        const auto list = [&](const QString& prefix, cloud::ListResponse* res) {
            cloud::ListRequest req;
            req.set_bucket("bucket");
            req.set_prefix(prefix.toStdString());
            return client.as(
                owner, [&](grpc::ClientContext* c) { return client.storage().List(c, req, res); });
        };
        // The statement above made 9,999 files and one in "sub", 10,000 in all. The answer holds
        // 9,999 items and one prefix: the file in the sub-folder is looked through and counted,
        // but shows up as its folder.
        cloud::ListResponse whole;
        QVERIFY(list(folder, &whole).ok());
        QCOMPARE(whole.items_size(), kBound - 1);
        QCOMPARE(whole.prefixes_size(), 1);
        QCOMPARE(text(whole.prefixes(0)), folder + QStringLiteral("/sub"));

        // The 10,001st object. It goes into the sub-folder, so the answer would look just as
        // before, with 9,999 items and one prefix; a refusal now shows that the bound is on what
        // is looked through and not on what is returned. The values follow the table's column
        // order, as no columns are named.
        QVERIFY(fill(QStringLiteral("INSERT INTO objects VALUES ('bucket', '%1/sub/b', 1, "
                                    "'text/plain', '{}', 'tb', 'bb', 1, 1, 'list-owner')")
                         .arg(folder)));
        cloud::ListResponse over;
        const grpc::Status refused = list(folder, &over);
        QCOMPARE(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        const QString why = QString::fromStdString(refused.error_message());
        QVERIFY2(why.contains(QString::number(kBound)) &&
                     why.contains(QStringLiteral("sub-folder")),
                 qPrintable(why));
        // A refusal must not carry a part of the listing that a client could take for the whole.
        QCOMPARE(over.items_size() + over.prefixes_size(), 0);
        cloud::ListResponse sub;
        QVERIFY(list(folder + QStringLiteral("/sub"), &sub).ok());
        QCOMPARE(sub.items_size(), 2);
    }

    // Whatever form a peer's address comes in, every loopback address is one key and any other
    // address its own.
    void loopbackIsOneAddress_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("key");
        const QString loopback = QStringLiteral("loopback");
        // The peers are written as gRPC names them, with a scheme in front and the port at the
        // end. Neither may be part of the key, or each new connection would count as a new
        // address.
        QTest::newRow("127.0.0.1") << QStringLiteral("ipv4:127.0.0.1:5000") << loopback;
        QTest::newRow("127.0.0.2") << QStringLiteral("ipv4:127.0.0.2:5001") << loopback;
        QTest::newRow("127.255.0.9") << QStringLiteral("ipv4:127.255.0.9:1") << loopback;
        QTest::newRow("::1") << QStringLiteral("ipv6:[::1]:5000") << loopback;
        // The same address with its brackets percent-encoded: %5B and %5D stand for [ and ].
        QTest::newRow("::1 escaped") << QStringLiteral("ipv6:%5B::1%5D:5000") << loopback;
        // An IPv4 address written inside IPv6, as a socket that serves both reports it.
        QTest::newRow("mapped 127.0.0.3")
            << QStringLiteral("ipv6:[::ffff:127.0.0.3]:5000") << loopback;
        QTest::newRow("another host")
            << QStringLiteral("ipv4:10.1.2.3:5000") << QStringLiteral("10.1.2.3");
        // Has to give the same key as the plain form in the row above, so that one host does not
        // get two allowances by the way it connects.
        QTest::newRow("another host, mapped")
            << QStringLiteral("ipv6:[::ffff:10.1.2.3]:5000") << QStringLiteral("10.1.2.3");
    }
    void loopbackIsOneAddress() {
        QFETCH(QString, peer);
        QFETCH(QString, key);
        QCOMPARE(backend::peerAddressKey(peer), key);
    }

    // Everybody on this machine is one address to the backend, whichever loopback address they
    // send from. Two people sign up and three guests ask to join a meeting within the limits,
    // after ten colleagues of one e-mail domain signed up from the machine (sign-ups count per
    // address, not per domain); a flood from the same machine meets its bounds first and leaves
    // them room: made-up addresses of one domain are held to that domain's share of sign-in
    // calls, anonymous requests without the page's form to a tenth of the meeting's waiting
    // places (guests who are signed in, as the people here are, count as their accounts).
    void peopleOnOneMachineKeepTheirRoom_data() {
        // The guests of the join row are signed in because its flood has taken the places open to
        // anonymous requests; in the other rows they come with a name alone.
        QTest::addColumn<QString>("flood");
        QTest::addColumn<bool>("signedInGuests");
        QTest::newRow("no flood") << QString() << false;
        QTest::newRow("ten colleagues of one domain") << QStringLiteral("colleagues") << false;
        QTest::newRow("sign-in calls of one domain") << QStringLiteral("sign-ins") << false;
        QTest::newRow("join requests") << QStringLiteral("joins") << true;
    }
    void peopleOnOneMachineKeepTheirRoom() {
        QFETCH(QString, flood);
        QFETCH(bool, signedInGuests);
        // The per-address limits as they are in use (test backends leave sign-ups unbounded).
        const backend::CallRateLimits defaults;
        // The number is read from the default limits and not written out, so the test follows a
        // change of the default. It has to have room for twelve sign-ups in the colleagues row:
        // ten colleagues, then Ana and Ben.
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--rate"),
                                  QStringLiteral("signUps=%1").arg(defaults.signUps)};
        QString error;
        // Started afresh for each row, so that one row's flood is not still counted against the
        // machine in the next.
        const auto machine = LocalBackend::start(options, &error);
        QVERIFY2(machine, qPrintable(error));
        BackendClient client(*machine);
        const Caller host = client.caller(QStringLiteral("host"));
        const QString meetingId = createMeeting(client, host);
        QVERIFY(!meetingId.isEmpty());
        // Sends the join form from a chosen local address and gives back the HTTP status. A guest
        // without an account is described by the form's name field, one with an account by the
        // bearer token; 303 is the redirect that follows an accepted request.
        const auto ask = [&](const QString& source, const QList<QPair<QString, QString>>& who,
                             const QByteArray& bearer = {}) {
            QList<QPair<QByteArray, QByteArray>> headers{
                {"Content-Type", "application/x-www-form-urlencoded"}};
            if (!bearer.isEmpty())
                headers.append({"Authorization", "Bearer " + bearer});
            return httpFrom(
                       source, machine->httpPort(), "POST", "/record/open",
                       formOf(QList<QPair<QString, QString>>{{QStringLiteral("mid"), meetingId}} +
                              who),
                       headers)
                .status;
        };
        // The second half runs only if the first succeeded, so no code is looked up for a sign-in
        // that was refused.
        const auto signUp = [&](const QString& email) {
            const auto started = client.startSignIn(email);
            return started.success() &&
                   client.verifySignIn(email, started.hash(), client.mailedCode(email)).success();
        };

        if (flood == QLatin1String("colleagues")) {
            for (int i = 0; i < 10; ++i)
                QVERIFY2(signUp(QStringLiteral("colleague%1@company.test").arg(i)),
                         qPrintable(QString::number(i)));
        } else if (flood == QLatin1String("sign-ins")) {
            // The codes are not verified, so these calls make no accounts: what they use up is the
            // domain's share of sign-in calls and not the machine's sign-ups.
            int refused = 0;
            for (int i = 0; i < 100; ++i)
                refused += !client.startSignIn(QStringLiteral("bot%1@flood.test").arg(i)).success();
            QCOMPARE_GT(refused, 0);
        } else if (flood == QLatin1String("joins")) {
            int admitted = 0;
            for (int i = 0; i < 60; ++i)
                admitted += ask(QStringLiteral("127.0.0.%1").arg(2 + i % 8),
                                {{QStringLiteral("name"), QStringLiteral("bot %1").arg(i)}}) == 303;
            QCOMPARE(admitted, 20);
        }

        // Two people sign up, and one who has an account signs in again.
        QVERIFY(signUp(QStringLiteral("ana@one.test")));
        QVERIFY(signUp(QStringLiteral("ben@two.test")));
        // Ana's account was made two steps above, so this has to succeed as a sign-in.
        const auto again = client.startSignIn(QStringLiteral("ana@one.test"));
        QVERIFY(again.success());
        // Three guests ask to join.
        const QStringList guests{QStringLiteral("Gus"), QStringLiteral("Hana"),
                                 QStringLiteral("Ida")};
        for (const QString& guest : guests) {
            const int status =
                signedInGuests
                    ? ask(QStringLiteral("127.0.0.1"), {},
                          client.caller(guest.toLower()).idToken.toLatin1())
                    : ask(QStringLiteral("127.0.0.1"), {{QStringLiteral("name"), guest}});
            QCOMPARE(status, 303);
        }
    }

    // What participants wrote reaches the server's summary as their words: their Markdown adds
    // no picture, link or markup to it.
    void participantsMarkdownIsQuotedAsText() {
        // Three kinds of markup in one note: a picture, a link that would run a script and an HTML
        // tag.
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
        // Says that the request was taken. The summary itself appears later as a field of one of
        // the meeting's messages, which is why the test polls for it.
        QVERIFY(res.success());
        QString body;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The macro evaluates the whole lambda again on each try, so each try sends a new
                // query. A query that fails gives no messages and simply leads to the next try.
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
                    // Messages without a summary have no such text and are passed over; the word
                    // picks out the body that the checks below are about.
                    if (markdown && markdown->contains(QStringLiteral("Discussed")))
                        body = *markdown;
                }
                return !body.isEmpty();
            }(),
            10000);
        // In the summary each marking character has to stand behind a backslash, as in
        // \!\[x\]\(http\: for the picture. The backslashes are doubled here for the C++ literal.
        QVERIFY2(body.contains(QStringLiteral("\\!\\[x\\]\\(http\\:")), qPrintable(body));
        // None of these can occur in escaped text, because a backslash then stands between the
        // characters: the picture's start reads \!\[ and the link's text \[click\].
        for (const char* syntax : {"![", "](", "[click]"})
            QVERIFY2(!body.contains(QLatin1String(syntax)), syntax);
        // An escaped \<img is accepted; the tag right after any other character is not.
        QVERIFY(!body.contains(QRegularExpression(QStringLiteral("[^\\\\]<img"))));
    }

    // The data folder, the database, the key and the stored files are the owner's alone, though
    // the backend started under umask 022.
    void theDataFolderIsTheOwners() {
        const QString data = m_dataDir.filePath(QStringLiteral("data"));
        // Stores a file so that the objects folder holds at least one, even when this test is run
        // by itself.
        QVERIFY(m_tightClient
                    ->upload(m_tightClient->caller(QStringLiteral("erin")),
                             QStringLiteral("prod/user/erin/a.jpg"), "picture")
                    .ok());
        QCOMPARE(modeOf(data), 0700);
        QCOMPARE(modeOf(data + QStringLiteral("/objects")), 0700);
        QStringList files{QStringLiteral("backend.db"), QStringLiteral("token.key")};
        // SQLite keeps these two beside the database while it works with a write-ahead log. They
        // may be absent, so they are checked when they are there and not demanded.
        for (const QString& journal :
             {QStringLiteral("backend.db-wal"), QStringLiteral("backend.db-shm")}) {
            if (QFileInfo::exists(data + QLatin1Char('/') + journal))
                files.append(journal);
        }
        const QStringList blobs = QDir(data + QStringLiteral("/objects")).entryList(QDir::Files);
        // With an empty list the loops below would check no stored file at all and still pass.
        QVERIFY(!blobs.isEmpty());
        for (const QString& blob : blobs)
            files.append(QStringLiteral("objects/") + blob);
        // The database and the key are demanded by name: if one is missing, modeOf gives -1 and
        // the failure names the file.
        for (const QString& file : files)
            QVERIFY2(modeOf(data + QLatin1Char('/') + file) == 0600, qPrintable(file));
    }
};

// Runs the tests with an event loop but without a GUI, so no display is needed. The moc file is
// included at the end because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(BackendLimitsTest)
#include "test_backend_limits.moc"
