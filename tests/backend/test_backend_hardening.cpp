// The local backend holds its rules against a client that does not play along: hidden documents
// leave no trace in query answers, documents and files stay the server's and the participants',
// banned and withdrawn accounts lose their powers, sign-in codes cannot be guessed, and floods of
// connections, streams and requests neither lock it out nor stall it.
#include "backend_test_support.h"

#include "app/sign_in_codes.h"
#include "cloud/auth.grpc.pb.h"
#include "cloud/storage.grpc.pb.h"
#include "core/clock.h"

#include <grpcpp/create_channel.h>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <mutex>

// QTest keeps each table cell by its metatype, and two tests below have a column of DocMap. The
// macro specialises a Qt template, so it has to stay outside any namespace.
Q_DECLARE_METATYPE(mavunt::core::DocMap)

using namespace mavunt;
using namespace mavunt::testing;

namespace {

using core::DocMap;
using core::DocValue;

// The host and the guest take part in this meeting, the outsider does not. init() writes it anew
// before each test and each table row.
const QString kMeeting = QStringLiteral("meeting/shared");
// Its sender is the host, so the guest can read it as a participant without being its author. The
// refused edit and delete rows rely on that.
const QString kHostMessage = QStringLiteral("meeting/shared/message/from-host");

// The path travels as one element per segment: "meeting/shared" becomes "meeting" and "shared".
// split() keeps empty parts, so a leading or doubled slash would add an empty segment.
cloud::WriteRequest writeRequest(const QString& path, cloud::WriteKind kind, const DocMap& fields) {
    cloud::WriteRequest request;
    for (const QString& segment : path.split(QLatin1Char('/')))
        request.add_path(segment.toStdString());
    request.set_kind(kind);
    *request.mutable_fields() = cloud::toProtoMap(fields);
    return request;
}

// Leaves the parent path unset, which suits a top-level collection. A nested one needs its parents
// added segment by segment, as queriesTellNothingOfHiddenDocuments() does.
cloud::StructuredQuery collectionQuery(const QString& collection, bool group) {
    cloud::StructuredQuery query;
    query.set_collection_id(collection.toStdString());
    query.set_all_descendants(group);
    return query;
}

void addFilter(cloud::StructuredQuery& query, const QString& field, cloud::FieldFilter::Op op,
               const DocValue& value) {
    auto* filter = query.add_filters();
    filter->set_field(field.toStdString());
    filter->set_op(op);
    *filter->mutable_value() = cloud::toProto(value);
}

// The resident set of a process, in KiB.
qint64 residentKiB(qint64 pid) {
    // Reads Linux's procfs. A process that is gone or a file without the expected line gives -1,
    // which the caller must rule out before it subtracts two readings.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:    51200 kB" yields 51200; the kernel's kB here means 1024 bytes.
    const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A listen stream driven by gRPC's callback API; counts the snapshots it receives.
class ListenStream final : public grpc::ClientReadReactor<cloud::ListenResponse> {
public:
    // gRPC keeps a pointer to this reactor from here on, so the object must stay alive until
    // OnDone() has run. The call starts within the constructor, and its callbacks may come on
    // another thread before the caller has stored the object.
    ListenStream(cloud::Documents::Stub& stub, const Caller& who,
                 const cloud::ListenRequest& request, std::atomic<int>* firstSnapshots)
        : m_firstSnapshots(firstSnapshots) {
        // The context has to be filled in before the call is created from it, because metadata and
        // deadline are taken from it at that point.
        BackendClient::prepare(m_context, who, std::chrono::seconds(120));
        stub.async()->Listen(&m_context, &request, this);
        // gRPC holds back a read requested before StartCall() until the call starts, so the first
        // message finds a buffer waiting.
        StartRead(&m_response);
        StartCall();
    }
    void OnReadDone(bool ok) override {
        // A false value means that no message was read and none will follow. Asking for another
        // read would be pointless; OnDone() brings the final status.
        if (!ok)
            return;
        // The counter is shared by a group of streams and rises once per stream, not once per
        // message. When it equals the number of streams, each one has had its first snapshot.
        if (m_snapshots++ == 0)
            ++*m_firstSnapshots;
        // One read is outstanding at a time, so m_response can serve for each message in turn. A
        // stream that stopped asking would be held up by flow control and no longer burden the
        // backend as a live listener does.
        StartRead(&m_response);
    }
    void OnDone(const grpc::Status& status) override {
        // This runs on a gRPC thread while the test thread polls. Status and flag change under one
        // lock, so a reader that sees the flag set also finds the final status.
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_done = true;
    }
    // Only asks for the end of the call. The stream is over when isDone() says so, and the object
    // has to be kept until then.
    void cancel() { m_context.TryCancel(); }
    bool isDone() {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    // Meaningful once isDone() is true. Before that it reads the default status, which is OK and
    // could be taken for success.
    grpc::StatusCode code() {
        std::lock_guard lock(m_mutex);
        return m_status.error_code();
    }

private:
    // A ClientContext serves a single call and must outlive it, so each stream owns one.
    grpc::ClientContext m_context;
    cloud::ListenResponse m_response;
    // Not owned. The test that counts has to keep the counter alive longer than its streams.
    std::atomic<int>* m_firstSnapshots;
    std::atomic<int> m_snapshots = 0;
    std::mutex m_mutex;
    grpc::Status m_status;
    bool m_done = false;
};

} // namespace

// One backend serves the whole class, started in initTestCase(). The control client plants
// documents that client writes may not create, and m_client then acts as host, guest or outsider
// to see what the rules allow. init() restores the shared meeting and its message but nothing
// else, so hidden meetings, uploads and spent sign-in calls carry over from one test to the next.
// Qt Test runs the slots in the order of their declaration, which the last test depends on.
class BackendHardeningTest : public BackendTestBase {
    Q_OBJECT

    Caller m_host;
    Caller m_guest;
    // Signed in like the others but named in no meeting's participantIds, so a refusal it meets is
    // about taking part and not about missing credentials.
    Caller m_outsider;

    // Taken from the backend's own constant, so the rows at the edge of the limit move with it.
    static constexpr int kAttemptsPerCode = backend::app::SignInCodes::kMaxAttemptsPerCode;

    ControlClient& control() { return m_backend->control(); }

    // Hands back the bare status and drops the response: the tests judge a write by its code and
    // by reading the document afterwards.
    grpc::Status write(const Caller& who, const cloud::WriteRequest& request) {
        cloud::WriteResponse response;
        return m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().Write(c, request, &response);
        });
    }

    // The answer as the outsider sees it: status and the paths returned.
    QString answer(const Caller& who, const cloud::StructuredQuery& query) {
        cloud::RunQueryRequest request;
        *request.mutable_query() = query;
        cloud::RunQueryResponse response;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, request, &response);
        });
        QStringList paths;
        for (const auto& doc : response.documents())
            paths.append(text(doc.path()));
        // One readable meeting gives "0:meeting/shared", a refusal without documents gives "7:".
        // With code, paths and their order in one string, a single comparison shows any difference
        // between two answers.
        return QString::number(status.error_code()) + QLatin1Char(':') +
               paths.join(QLatin1Char(','));
    }

    // The hidden meeting and message take one of two sets of contents.
    void writeHidden(const QString& title, const QString& messageText) {
        // The host is the sole participant, which hides the meeting from guest and outsider alike.
        // Set replaces the whole document, so a second call leaves nothing of the first title.
        QVERIFY(control()
                    .writeDocument(QStringLiteral("meeting/hidden"), cloud::WriteMode::Set,
                                   {{"title", title},
                                    {"hostUserId", m_host.uid},
                                    {"participantIds", core::DocArray{DocValue(m_host.uid)}}})
                    .ok());
        QVERIFY(control()
                    .writeDocument(
                        QStringLiteral("meeting/hidden/message/secret"), cloud::WriteMode::Set,
                        {{"id", "secret"}, {"text", messageText}, {"senderId", m_host.uid}})
                    .ok());
    }

    grpc::Status upload(const Caller& who, const QString& path, const QByteArray& bytes) {
        return m_client->upload(who, path, bytes);
    }

    // Names an object for the metadata, URL and delete calls. The list call in storageCall() sets
    // the same bucket name by itself.
    cloud::ObjectRequest object(const QString& path) {
        cloud::ObjectRequest request;
        request.set_bucket("bucket");
        request.set_full_path(path.toStdString());
        return request;
    }

    // Any status but OK becomes nullopt, so callers must check the result before they follow the
    // URL.
    std::optional<QString> downloadUrl(const Caller& who, const QString& path) {
        cloud::DownloadUrlResponse response;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->storage().GetDownloadUrl(c, object(path), &response);
        });
        if (!status.ok())
            return std::nullopt;
        return text(response.url());
    }

    int httpGet(const QString& url) {
        QNetworkAccessManager manager;
        // The backend listens on the local machine; a proxy configured on the system must not come
        // between.
        manager.setProxy(QNetworkProxy::NoProxy);
        // get() returns at once, and the wait that follows runs the event loop the reply needs.
        // Without an answer within 10 s the status attribute is unset and the result is 0, which
        // matches neither 200 nor 404.
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // The operation names are the cells of the table in meetingFilesAreTheParticipants_data(). For
    // "list" the path is a prefix, for the others it is a full object path. A name that matches
    // none of the branches falls through to the upload.
    grpc::StatusCode storageCall(const Caller& who, const QString& op, const QString& path) {
        grpc::Status status;
        if (op == QLatin1String("list")) {
            cloud::ListRequest request;
            request.set_bucket("bucket");
            request.set_prefix(path.toStdString());
            cloud::ListResponse response;
            status = m_client->as(who, [&](grpc::ClientContext* c) {
                return m_client->storage().List(c, request, &response);
            });
        } else if (op == QLatin1String("metadata")) {
            cloud::ObjectMetadata response;
            status = m_client->as(who, [&](grpc::ClientContext* c) {
                return m_client->storage().GetMetadata(c, object(path), &response);
            });
        } else if (op == QLatin1String("url")) {
            cloud::DownloadUrlResponse response;
            status = m_client->as(who, [&](grpc::ClientContext* c) {
                return m_client->storage().GetDownloadUrl(c, object(path), &response);
            });
        } else if (op == QLatin1String("delete")) {
            cloud::DeleteObjectResponse response;
            status = m_client->as(who, [&](grpc::ClientContext* c) {
                return m_client->storage().Delete(c, object(path), &response);
            });
        } else {
            // Reached by the "upload" row. It writes a one-byte object, so a permitted call really
            // changes the storage.
            status = upload(who, path, "x");
        }
        return status.error_code();
    }

    StartSignInWithEmailResponse startSignIn(const QString& email) {
        return m_client->startSignIn(email);
    }
    // The hash comes from the answer of startSignIn() and names the code being tried. The code
    // itself is not in that answer; the tests get it through mailedCode().
    VerifySignInWithEmailResponse verifySignIn(const QString& email, const std::string& hash,
                                               const QString& code) {
        return m_client->verifySignIn(email, hash, code);
    }

private slots:
    void initTestCase() {
        // startBackend() returns an error text, and the empty string stands for success. A failure
        // here makes Qt Test skip all the tests.
        QCOMPARE(startBackend(), QString());
        m_host = m_client->caller(QStringLiteral("host"), QStringLiteral("host@example.com"));
        m_guest = m_client->caller(QStringLiteral("guest"), QStringLiteral("guest@example.com"));
        m_outsider = m_client->caller(QStringLiteral("outsider"));
        // Without a real account the refusals expected for the outsider would prove nothing about
        // signed-in people who take no part.
        QVERIFY(!m_outsider.uid.isEmpty());
    }

    void init() {
        // Set overwrites the whole document, which undoes the renames and language changes of
        // earlier rows. The title matters as well: limitsApplyAfterTheRules() needs "Weekly" to
        // sort after its hidden title.
        QVERIFY(control()
                    .writeDocument(kMeeting, cloud::WriteMode::Set,
                                   {{"title", "Weekly"},
                                    {"hostUserId", m_host.uid},
                                    {"status", "MS_LIVE"},
                                    {"participantIds",
                                     core::DocArray{DocValue(m_host.uid), DocValue(m_guest.uid)}}})
                    .ok());
        QVERIFY(
            control()
                .writeDocument(kHostMessage, cloud::WriteMode::Set,
                               {{"id", "from-host"}, {"text", "hello"}, {"senderId", m_host.uid}})
                .ok());
    }

    // Range filters and a binary search once recovered hidden texts from "refused" versus
    // "empty"; now every answer is the same whatever the hidden documents hold.
    void queriesTellNothingOfHiddenDocuments_data() {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("field");
        // The operator travels as an int and is cast back in the test, which spares a metatype for
        // the protobuf enum.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("bound");
        using F = cloud::FieldFilter;
        // The two hidden titles lie on either side of this bound: "Quarterly plan" is at or above
        // "M", "Annual review" below it. A filter that looked at the hidden meeting would match it
        // after one write and not after the other.
        QTest::newRow("meeting title >= M")
            << "meeting" << false << "title" << int(F::GREATER_THAN_OR_EQUAL) << "M";
        QTest::newRow("meeting title < M")
            << "meeting" << false << "title" << int(F::LESS_THAN) << "M";
        // Equals the first hidden title and not the second, so a leak would show as a change
        // between the two answers.
        QTest::newRow("meeting title == hidden")
            << "meeting" << false << "title" << int(F::EQUAL) << "Quarterly plan";
        // With the group flag the query spans the message collections of all meetings, so the
        // hidden one is within reach without being named.
        QTest::newRow("message text >= m")
            << "message" << true << "text" << int(F::GREATER_THAN_OR_EQUAL) << "m";
        QTest::newRow("message text < m")
            << "message" << true << "text" << int(F::LESS_THAN) << "m";
        // Here the client names the hidden meeting itself as the parent. A refusal is an
        // acceptable answer, provided it is the same for both contents.
        QTest::newRow("messages of the hidden meeting")
            << "meeting/hidden/message" << false << "text" << int(F::GREATER_THAN) << "";
    }
    void queriesTellNothingOfHiddenDocuments() {
        QFETCH(QString, collection);
        QFETCH(bool, group);
        QFETCH(QString, field);
        QFETCH(int, op);
        QFETCH(QString, bound);
        cloud::StructuredQuery query;
        const QStringList segments = collection.split(QLatin1Char('/'));
        // All segments but the last form the parent path: "meeting/hidden/message" gives the
        // parents "meeting" and "hidden" and the collection "message". For plain "meeting" the
        // loop does not run.
        for (qsizetype i = 0; i + 1 < segments.size(); ++i)
            query.add_parent(segments[i].toStdString());
        query.set_collection_id(segments.last().toStdString());
        query.set_all_descendants(group);
        addFilter(query, field, cloud::FieldFilter::Op(op), DocValue(bound));

        // The query object stays the same throughout and only the hidden contents change between
        // the two answers, so a difference can have no other source.
        writeHidden(QStringLiteral("Quarterly plan"), QStringLiteral("launch on friday"));
        const QString first = answer(m_outsider, query);
        writeHidden(QStringLiteral("Annual review"), QStringLiteral("all fine"));
        const QString second = answer(m_outsider, query);
        QCOMPARE(first, second);
        // Equality alone would also hold if the hidden path came back both times, so the answer is
        // searched for it as well.
        QVERIFY2(!first.contains(QStringLiteral("hidden")), qPrintable(first));
    }

    // The limit counts readable documents only.
    void limitsApplyAfterTheRules() {
        // In ascending order "AAA first" comes before "Weekly". If the limit of 1 were applied
        // before the rules, the hidden meeting would use up the single place and the guest would
        // get an empty answer.
        auto query = collectionQuery(QStringLiteral("meeting"), false);
        auto* order = query.add_order_by();
        order->set_field("title");
        query.set_limit(1);
        writeHidden(QStringLiteral("AAA first"), QStringLiteral("x"));
        QCOMPARE(answer(m_guest, query), QStringLiteral("0:meeting/shared"));
    }

    void clientWritesToMeetingsAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<DocMap>("fields");
        // A placeholder that asks the server to fill in its own time. The row that creates a
        // meeting uses it so that the time gives no ground for the refusal.
        const DocValue now = DocValue::serverTimestamp();
        QTest::newRow("make himself host")
            << kMeeting << int(cloud::WRITE_UPDATE) << DocMap{{"hostUserId", "guest"}};
        QTest::newRow("end the meeting for everyone")
            << kMeeting << int(cloud::WRITE_UPDATE) << DocMap{{"status", "MS_ENDED"}};
        QTest::newRow("remove the host")
            << kMeeting << int(cloud::WRITE_UPDATE)
            << DocMap{{"participantIds", core::DocArray{DocValue("guest")}}};
        // Differs from the rename accepted in participantRenamesTheMeeting() in the time alone,
        // which here is a value the client picked.
        QTest::newRow("rename with a chosen time")
            << kMeeting << int(cloud::WRITE_UPDATE)
            << DocMap{
                   {"title", "T"}, {"userSetTitle", "T"}, {"updatedAt", core::Instant::nowUtc()}};
        // The title is of the wrong type; qint64 makes the document value an integer without
        // ambiguity.
        QTest::newRow("title that is no text")
            << kMeeting << int(cloud::WRITE_UPDATE) << DocMap{{"title", qint64(5)}};
        QTest::newRow("replace the whole document")
            << kMeeting << int(cloud::WRITE_SET)
            << DocMap{{"title", "T"}, {"participantIds", core::DocArray{DocValue("guest")}}};
        QTest::newRow("delete the meeting") << kMeeting << int(cloud::WRITE_DELETE) << DocMap{};
        QTest::newRow("create a meeting")
            << "meeting/new-one" << int(cloud::WRITE_SET)
            << DocMap{{"participantIds", core::DocArray{DocValue("guest")}}, {"updatedAt", now}};
        QTest::newRow("delete the host's message")
            << kHostMessage << int(cloud::WRITE_DELETE) << DocMap{};
        QTest::newRow("edit the host's message")
            << kHostMessage << int(cloud::WRITE_MERGE) << DocMap{{"text", "forged"}};
        QTest::newRow("post as another sender")
            << "meeting/shared/message/forged" << int(cloud::WRITE_SET)
            << DocMap{{"id", "forged"}, {"text", "hi"}, {"senderId", "host"}};
        // Even with his own sender id a participant may not write a message as a document, so this
        // row rules out that the previous one failed merely because of the forged name.
        QTest::newRow("post as himself")
            << "meeting/shared/message/own" << int(cloud::WRITE_SET)
            << DocMap{{"id", "own"}, {"text", "hi"}, {"senderId", "guest"}};
    }
    void clientWritesToMeetingsAreRefused() {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(DocMap, fields);
        // The refusal code is not taken as proof that nothing was stored. The host reads the
        // document before and after, and for a path without a document both reads have to report
        // its absence.
        const auto before = m_client->read(m_host, path);
        const auto status = write(m_guest, writeRequest(path, cloud::WriteKind(kind), fields));
        QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
        QVERIFY(m_client->read(m_host, path) == before);
    }

    void participantRenamesTheMeeting() {
        // Exactly these three fields with the server's time form a rename that is accepted. The
        // outsider later sends the same map, so the two attempts differ in the caller alone.
        const DocMap rename{{"title", "Renamed"},
                            {"userSetTitle", "Renamed"},
                            {"updatedAt", DocValue::serverTimestamp()}};
        QVERIFY(write(m_guest, writeRequest(kMeeting, cloud::WRITE_UPDATE, rename)).ok());
        const auto after = m_client->read(m_guest, kMeeting);
        QVERIFY(after);
        QCOMPARE(after->value(QStringLiteral("userSetTitle")).toString(),
                 QStringLiteral("Renamed"));
        // The client sent a placeholder; a real timestamp in the stored document shows that the
        // server replaced it.
        QVERIFY(after->value(QStringLiteral("updatedAt")).toTimestamp());
        // Somebody who takes no part may not rename it.
        QCOMPARE(
            write(m_outsider, writeRequest(kMeeting, cloud::WRITE_UPDATE, rename)).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
    }

    // The host alone sets the meeting's languages, each field in its type with language codes,
    // with the server's time; nothing else rides along.
    void onlyTheHostSetsTheLanguages_data() {
        QTest::addColumn<bool>("asHost");
        QTest::addColumn<DocMap>("fields");
        QTest::addColumn<bool>("allowed");
        const DocValue now = DocValue::serverTimestamp();
        // The full set of permitted fields, each in its proper type. The host's row and the
        // participant's row share it, so the verdict turns on who asks.
        const DocMap sheet{{"languages", QStringList{"en", "ko"}},
                           {"language", "ja"},
                           {"translationEnabled", true},
                           {"translationLanguages", QStringList{"es"}},
                           {"updatedAt", now}};
        QTest::newRow("the host's sheet") << true << sheet << true;
        // A single field without updatedAt passes too: the time may be left out, but if it is sent
        // it must be the server's, as the last row shows.
        QTest::newRow("a region subtag") << true << DocMap{{"language", "pt-BR"}} << true;
        QTest::newRow("a participant's sheet") << false << sheet << false;
        // One foreign field added to an otherwise valid sheet has to sink the whole write, not
        // just be dropped.
        DocMap extra = sheet;
        extra.insert(QStringLiteral("status"), DocValue("MS_ENDED"));
        QTest::newRow("another field beside them") << true << extra << false;
        QTest::newRow("a language that is no code")
            << true << DocMap{{"language", "en; drop"}} << false;
        QTest::newRow("an empty language") << true << DocMap{{"language", ""}} << false;
        QTest::newRow("a language that is no text")
            << true << DocMap{{"language", qint64(1)}} << false;
        // The first entry is a valid code, so a check that stopped after one element would let
        // this list through.
        QTest::newRow("a list with a number")
            << true << DocMap{{"languages", core::DocArray{DocValue("en"), DocValue(qint64(2))}}}
            << false;
        QTest::newRow("a list with a bad code")
            << true << DocMap{{"translationLanguages", QStringList{"../x"}}} << false;
        QTest::newRow("a flag that is text")
            << true << DocMap{{"translationEnabled", "yes"}} << false;
        QTest::newRow("a time the client chose")
            << true << DocMap{{"language", "en"}, {"updatedAt", core::Instant::nowUtc()}} << false;
    }
    void onlyTheHostSetsTheLanguages() {
        QFETCH(bool, asHost);
        QFETCH(DocMap, fields);
        QFETCH(bool, allowed);
        const auto before = m_client->read(m_host, kMeeting);
        const auto status =
            write(asHost ? m_host : m_guest, writeRequest(kMeeting, cloud::WRITE_UPDATE, fields));
        // For a refused row the whole document is compared, which also catches a write that stored
        // its valid fields before failing on the bad one.
        if (!allowed) {
            QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
            QVERIFY(m_client->read(m_host, kMeeting) == before);
            return;
        }
        QVERIFY2(status.ok(), status.error_message().c_str());
        const auto after = m_client->read(m_host, kMeeting);
        QVERIFY(after);
        // updatedAt is left out of the comparison because the client sent a placeholder while the
        // document holds the resolved time. The remaining fields must come back exactly as sent.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (it.key() != QLatin1String("updatedAt"))
                QCOMPARE(after->value(it.key()), it.value());
        }
    }

    void documentTimestampsOutOfRangeAreRefused() {
        // The path lies under the guest's own user document, so the expected code speaks of the
        // value and not of who may write there.
        cloud::WriteRequest request =
            writeRequest(QStringLiteral("user/guest/setting/x"), cloud::WRITE_SET, {});
        cloud::Value value;
        // The lowest 64-bit number of microseconds is set on the protobuf message directly,
        // without passing through DocValue.
        value.set_timestamp_micros(std::numeric_limits<qint64>::min());
        (*request.mutable_fields()->mutable_fields())["at"] = value;
        QCOMPARE(write(m_guest, request).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    }

    // Meeting recordings sent as shared messages belong to the meeting's participants.
    void meetingFilesAreTheParticipants_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        // This prefix takes in the files of all meetings, so taking part in one of them is no
        // claim to it. The test leaves out the host's half for this row.
        QTest::newRow("list every meeting") << "list"
                                            << "prod/meeting";
        QTest::newRow("list the meeting") << "list"
                                          << "prod/meeting/shared";
        QTest::newRow("metadata") << "metadata"
                                  << "prod/meeting/shared/recording.m4a";
        QTest::newRow("download URL") << "url"
                                      << "prod/meeting/shared/recording.m4a";
        QTest::newRow("delete") << "delete"
                                << "prod/meeting/shared/recording.m4a";
        QTest::newRow("upload") << "upload"
                                << "prod/meeting/shared/other.m4a";
    }
    void meetingFilesAreTheParticipants() {
        QFETCH(QString, op);
        QFETCH(QString, path);
        // Uploaded anew for each row, since the "delete" row ends with the host removing the
        // object.
        QVERIFY(upload(m_guest, QStringLiteral("prod/meeting/shared/recording.m4a"), "audio").ok());
        // Planted through the control client because participants may not write messages as
        // documents, as clientWritesToMeetingsAreRefused() checks.
        QVERIFY(control()
                    .writeDocument(QStringLiteral("meeting/shared/message/recording"),
                                   cloud::WriteMode::Set,
                                   {{"senderId", "guest"}, {"type", "MT_AUDIO"}})
                    .ok());
        // The outsider goes first, while the recording still exists. After the host's successful
        // delete the refusal would no longer concern a file that is there.
        QCOMPARE(storageCall(m_outsider, op, path), grpc::StatusCode::PERMISSION_DENIED);
        if (path != QLatin1String("prod/meeting"))
            QCOMPARE(storageCall(m_host, op, path), grpc::StatusCode::OK);
    }

    void downloadTokensAreBoundToTheirObject() {
        // Both objects belong to the same meeting and the same uploader, so the forged request
        // further down is wrong in its token alone.
        QVERIFY(upload(m_host, QStringLiteral("prod/meeting/shared/a.m4a"), "aaa").ok());
        QVERIFY(upload(m_host, QStringLiteral("prod/meeting/shared/b.m4a"), "bbb").ok());
        const auto a = downloadUrl(m_host, QStringLiteral("prod/meeting/shared/a.m4a"));
        const auto b = downloadUrl(m_host, QStringLiteral("prod/meeting/shared/b.m4a"));
        QVERIFY(a && b);
        // The genuine URL has to work first; otherwise the 404 below could come from a broken
        // address and not from the token.
        QCOMPARE(httpGet(*a), 200);
        const QString tokenOfB = QUrlQuery(QUrl(*b)).queryItemValue(QStringLiteral("token"));
        QUrl forged(*a);
        // setQuery() replaces the whole query and keeps the path, which gives the address of a.m4a
        // with the token issued for b.m4a.
        forged.setQuery(QStringLiteral("alt=media&token=") + tokenOfB);
        // Refused as a missing object is: the port tells nobody that a hidden file is there.
        QCOMPARE(httpGet(forged.toString()), 404);
    }

    void bannedAccountsMayNotCreateOrSend() {
        // The account is in good standing for its first CreateMeeting call. The same request with
        // the same Caller is repeated after the ban, so the ban alone can explain the different
        // result.
        const Caller banned = m_client->caller(QStringLiteral("banned-one"));
        CreateMeetingResponse created;
        CreateMeetingRequest create;
        create.add_participantids("guest");
        QVERIFY(m_client
                    ->as(banned,
                         [&](grpc::ClientContext* c) {
                             return m_client->api().CreateMeeting(c, create, &created);
                         })
                    .ok());
        // Copied out because `created` is used again as the response of the second call.
        const std::string meetingId = created.meeting().id();
        // Merge changes the status and keeps the account's other fields, so the backend still
        // finds a complete account that happens to be banned.
        QVERIFY(control()
                    .writeDocument(QStringLiteral("accounts/banned-one"), cloud::WriteMode::Merge,
                                   {{"status", "EUS_BANNED"}}, kBackendDatabase)
                    .ok());

        QCOMPARE(m_client
                     ->as(banned,
                          [&](grpc::ClientContext* c) {
                              return m_client->api().CreateMeeting(c, create, &created);
                          })
                     .error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
        // Addressed to the meeting this account created itself, so that being a stranger to the
        // meeting cannot be the reason for the refusal.
        SendMeetingMessageRequest send;
        send.mutable_meetingmessage()->set_meetingid(meetingId);
        SendMeetingMessageResponse sent;
        QCOMPARE(m_client
                     ->as(banned,
                          [&](grpc::ClientContext* c) {
                              return m_client->api().SendMeetingMessage(c, send, &sent);
                          })
                     .error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
        // Again his own meeting, where only the ban stands in the way of adding somebody.
        AddMeetingParticipantsRequest add;
        add.set_meetingid(meetingId);
        add.add_participantids("outsider");
        AddMeetingParticipantsResponse added;
        QCOMPARE(m_client
                     ->as(banned,
                          [&](grpc::ClientContext* c) {
                              return m_client->api().AddMeetingParticipants(c, add, &added);
                          })
                     .error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
    }

    void withdrawalEndsEverySession() {
        // The custom token is minted by hand because the test needs all three credentials
        // afterwards: the custom token itself and the refresh and ID tokens of the session it
        // opens.
        const auto custom = control().mintCustomToken(QStringLiteral("leaving"),
                                                      QStringLiteral("leaving@example.com"));
        QVERIFY(custom);
        cloud::AuthSession session;
        QVERIFY(m_client->signInWithCustomToken(custom->toStdString(), &session).ok());
        // Built from the session's ID token, so Withdraw and the later IsBanned call carry the
        // very same credential and only the withdrawal lies between them.
        const Caller me{QStringLiteral("leaving"), QStringLiteral("leaving@example.com"),
                        text(session.id_token())};
        WithdrawResponse withdrawn;
        QVERIFY(m_client
                    ->as(me,
                         [&](grpc::ClientContext* c) {
                             return m_client->api().Withdraw(c, {}, &withdrawn);
                         })
                    .ok());
        QVERIFY(withdrawn.success());

        cloud::RefreshIdTokenRequest refresh;
        // The refresh call goes out without a caller: the refresh token is the credential under
        // test, and no ID token should have a part in the outcome.
        refresh.set_refresh_token(session.refresh_token());
        cloud::AuthSession refreshed;
        QCOMPARE(m_client
                     ->as(std::nullopt,
                          [&](grpc::ClientContext* c) {
                              return m_client->auth().RefreshIdToken(c, refresh, &refreshed);
                          })
                     .error_code(),
                 grpc::StatusCode::UNAUTHENTICATED);
        // The ID token and the custom token issued before are over too.
        IsBannedResponse banned;
        QCOMPARE(m_client
                     ->as(me,
                          [&](grpc::ClientContext* c) {
                              return m_client->api().IsBanned(c, {}, &banned);
                          })
                     .error_code(),
                 grpc::StatusCode::UNAUTHENTICATED);
        // A custom token that still worked would open a new session and make the withdrawal
        // meaningless.
        QCOMPARE(m_client->signInWithCustomToken(custom->toStdString(), &session).error_code(),
                 grpc::StatusCode::UNAUTHENTICATED);
    }

    // A scripted guessing run, guesses as fast as possible: a code takes its attempts and is gone
    // after them (the right code then fails as well); a new code must wait.
    void guessingIsStoppedWithinACodesAttempts_data() {
        QTest::addColumn<int>("wrongGuesses");
        QTest::addColumn<bool>("rightCodeWorks");
        QTest::newRow("none") << 0 << true;
        // Sits just inside the limit: with five attempts per code, four wrong guesses leave the
        // fifth for the right one.
        QTest::newRow("one short of the attempts") << kAttemptsPerCode - 1 << true;
        QTest::newRow("all the attempts") << kAttemptsPerCode << false;
        // Goes far beyond the limit, so the loop also covers guesses against a code that is
        // already gone; they must get the same error as the first ones.
        QTest::newRow("fifty") << 50 << false;
    }
    void guessingIsStoppedWithinACodesAttempts() {
        QFETCH(int, wrongGuesses);
        QFETCH(bool, rightCodeWorks);
        // A domain of its own: the calls that name no live code count per client and domain.
        const QString email = QStringLiteral("victim@%1.test")
                                  .arg(QString::fromLatin1(QTest::currentDataTag()))
                                  .replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto started = startSignIn(email);
        QVERIFY(started.success());
        const QString code = mailedCode(email);
        QVERIFY(!code.isEmpty());
        // The refused request must also leave the first code alive, since the rows with few wrong
        // guesses still sign in with it.
        QVERIFY(!startSignIn(email).success()); // a new code must wait
        for (int guess = 0; guess < wrongGuesses; ++guess) {
            // Counts upwards from the real code, wraps at a million and pads to six digits: after
            // 999999 comes 000000. At most 50 guesses are made, so the sequence never comes round
            // to the right code.
            const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1 + guess) % 1000000, 6,
                                                           10, QLatin1Char('0'));
            const auto res = verifySignIn(email, started.hash(), wrong);
            QVERIFY(!res.success());
            // A wrong guess and a dead code give the same error, so the guesser cannot tell when
            // the attempts have run out.
            QCOMPARE(res.error(), EE_VERIFICATION_NOT_FOUND);
        }
        const auto last = verifySignIn(email, started.hash(), code);
        QCOMPARE(last.success(), rightCodeWorks);
        if (!rightCodeWorks)
            QCOMPARE(last.error(), EE_VERIFICATION_NOT_FOUND);
    }

    // The limits, the bounds and the expiry of the codes, with the clock in hand.
    void signInCodesStayBounded() {
        using backend::app::SignInCodes;
        qint64 now = core::Instant::nowUtc().micros();
        // The clock reads `now` by reference, so moving that variable moves the time for
        // SignInCodes. Hours pass without waiting, and the limits can be hit exactly.
        const core::FunctionClock clock([&now] { return now; });
        SignInCodes codes(clock);
        // Floods from many clients for many addresses: memory stays bounded.
        for (int i = 0; i < 20000; ++i) {
            // One millisecond per request puts the whole flood within 20 simulated seconds, less
            // than the one-minute call window. Each request also brings a new address and a new
            // client, because i / 250 and i % 250 together are unique.
            now += 1000;
            (void)codes.issue(QStringLiteral("a%1@example.com").arg(i), false,
                              QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
        }
        QVERIFY(codes.pendingCount() <= SignInCodes::kMaxPendingCodes);
        QVERIFY(codes.trackedCount() <= 2 * SignInCodes::kMaxTracked);
        // One client more, with the tables full: 60 calls a minute for addresses of one domain,
        // 300 in all.
        int admitted = 0;
        // The clock stands still for this loop and the next, so no window slides on. Of these 100
        // calls for one domain, 60 are admitted.
        for (int i = 0; i < 100; ++i)
            admitted += codes
                            .issue(QStringLiteral("b%1@example.com").arg(i), false,
                                   QStringLiteral("1.2.3.4"))
                            .ok();
        QCOMPARE(admitted, SignInCodes::kMaxCallsPerDomainWindow);
        // Each call now names a domain of its own, so only the total per client can stop it. The
        // count goes on from 60: 240 more pass, then 300 is reached. That sum also requires that
        // the 40 calls refused above used up none of the client's total.
        for (int i = 0; i < 400; ++i)
            admitted += codes
                            .issue(QStringLiteral("b@d%1.example.com").arg(i), false,
                                   QStringLiteral("1.2.3.4"))
                            .ok();
        QCOMPARE(admitted, SignInCodes::kMaxCallsPerClientWindow);
        // One address: every 30 s, five an hour.
        const QString address = QStringLiteral("c@example.com");
        int issued = 0;
        for (int i = 0; i < 20; ++i) {
            // A step of 31 s clears the 30 s wait, and a new client name each time keeps the
            // client limits out of play. The 20 rounds span 620 s, so they all fall within one
            // hour and just five succeed.
            now += 31 * SignInCodes::kSecond;
            issued += codes.issue(address, false, QStringLiteral("c%1").arg(i)).ok();
        }
        QCOMPARE(issued, SignInCodes::kMaxCodesPerWindow);
        // Two hours on, everything has expired.
        now += 2 * SignInCodes::kWindowMicros;
        QVERIFY(codes.issue(QStringLiteral("d@example.com"), false, QStringLiteral("d")).ok());
        // The flood's codes must have been removed, not just ignored: the one issued a moment ago
        // is all that is left.
        QCOMPARE(codes.pendingCount(), 1);
        // This address had used up its five codes, so success here shows that its own count has
        // lapsed too.
        QVERIFY(codes.issue(address, false, QStringLiteral("c")).ok());
    }

    // Guesses count against the code they name: calls naming no live code of the address (a
    // made-up hash, another address's code, a used one) lock nothing, however many, and their
    // flood is held per client; a code dies after its attempts and its holder asks for another;
    // an address takes at most its codes' attempts in an hour.
    void guessesCountAgainstTheirCode() {
        using backend::app::SignInCodes;
        qint64 now = core::Instant::nowUtc().micros();
        const core::FunctionClock clock([&now] { return now; });
        SignInCodes codes(clock);
        // The refusal's code, or -1 for a sign-in.
        const auto refusal = [](const core::Result<backend::app::PendingCode>& result) {
            // Mapping both outcomes to an int lets QCOMPARE print the refusal that actually came
            // when a check fails.
            return result.ok() ? -1 : int(result.error().code);
        };
        const int notFound = int(SignInCodes::kNotFound);
        const QString owner = QStringLiteral("owner@example.com");
        const auto mine = codes.issue(owner, false, QStringLiteral("owner's machine"));
        QVERIFY(mine.ok());
        const auto others =
            codes.issue(QStringLiteral("eve@example.com"), false, QStringLiteral("eve's machine"));
        QVERIFY(others.ok());
        // Made-up hashes and another address's code from one client: refused as unknown until the
        // client's calls for the domain are spent, then as too many.
        int unknown = 0;
        for (int i = 0; i < 100; ++i) {
            // Odd rounds use a hash that really exists but belongs to eve's address, even rounds
            // an invented one. Both must be refused alike, or the answer would tell which hashes
            // are live.
            const QString hash = i % 2 ? others->hash : QStringLiteral("made-up-%1").arg(i);
            const auto refused = codes.redeem(hash, owner, QStringLiteral("000000"),
                                              QStringLiteral("eve's machine"));
            QVERIFY(!refused.ok());
            // Adds 1 for each refusal of the "not found" kind. Once the budget is spent the
            // refusals carry a different code, so the sum shows where the change came: 60 calls
            // less the one for eve's own code, which is 59.
            unknown += refusal(refused) == notFound;
        }
        // Eve's own code request counted for the domain too.
        QCOMPARE(unknown, SignInCodes::kMaxCallsPerDomainWindow - 1);
        // The owner, from anywhere (even the flooding machine), signs in with the code.
        QVERIFY(codes.redeem(mine->hash, owner, mine->code, QStringLiteral("eve's machine")).ok());
        // A used code is nobody's.
        QCOMPARE(
            refusal(codes.redeem(mine->hash, owner, mine->code, QStringLiteral("owner's machine"))),
            notFound);

        // Wrong guesses of the code's holder end the code, the right code with it; a new one
        // comes 30 s later. Five codes an hour of five attempts each: 25 guesses at most.
        int issued = 0;
        // Ten rounds of 31 s take 310 s, well within the hour, so half of them have to be turned
        // away. Five codes are expected although `mine` was issued in the same hour, which
        // requires that a code used for signing in does not count against its address.
        for (int round = 0; round < 2 * SignInCodes::kMaxCodesPerWindow; ++round) {
            now += 31 * SignInCodes::kSecond;
            const auto code = codes.issue(owner, false, QStringLiteral("guesser"));
            // After the fifth code the address has to wait, and the remaining rounds end here
            // without a guess.
            if (!code)
                continue;
            ++issued;
            // "0" would equal the code 000000 if the two were compared as numbers, so that one
            // code gets "1" instead.
            const QString wrong =
                code->code == QLatin1String("000000") ? QStringLiteral("1") : QStringLiteral("0");
            for (int i = 0; i < SignInCodes::kMaxAttemptsPerCode; ++i)
                QCOMPARE(refusal(codes.redeem(code->hash, owner, wrong, QStringLiteral("guesser"))),
                         notFound);
            // The attempts are used up, so even the right code must fail, and with the same error
            // as a wrong one.
            QCOMPARE(
                refusal(codes.redeem(code->hash, owner, code->code, QStringLiteral("guesser"))),
                notFound);
        }
        QCOMPARE(issued, SignInCodes::kMaxCodesPerWindow);
        // An hour on, the owner's next code works.
        now += SignInCodes::kWindowMicros;
        // The loop's last code is now at least an hour old, so the guesser cannot keep the owner
        // out for longer than the window.
        const auto fresh = codes.issue(owner, false, QStringLiteral("owner's machine"));
        QVERIFY(fresh.ok());
        QVERIFY(
            codes.redeem(fresh->hash, owner, fresh->code, QStringLiteral("owner's machine")).ok());
    }

    // Thousands of idle connections under a small file limit leave the backend serving.
    void idleConnectionsDoNotLockTheBackendOut() {
        // The limit concerns the test program, which needs a descriptor for each of the 1,100
        // sockets it opens; a common soft limit of 1024 would stop it before the backend is put to
        // the test.
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        if (own.rlim_max < 2048)
            QSKIP("the test program itself needs more than 2048 open files");
        const rlim_t previous = own.rlim_cur;
        // A process may raise its soft limit up to the hard one without special rights.
        own.rlim_cur = own.rlim_max;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &own) == 0);
        // A failed QVERIFY returns from the function at once, so the old limit is restored by a
        // guard and not by a last statement.
        const auto restore = qScopeGuard([&] {
            own.rlim_cur = previous;
            ::setrlimit(RLIMIT_NOFILE, &own);
        });

        LocalBackend::Options options;
        // The 1,100 connections exceed this limit on their own. It belongs to a second backend, so
        // the one shared by the other tests is not affected.
        options.fileLimit = 1024;
        QString error;
        auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        {
            // The sockets live in this block only. Its end closes them all, and the checks after
            // it then meet a backend that has just lost its idle clients.
            std::vector<std::unique_ptr<QTcpSocket>> idle;
            for (int i = 0; i < 1100; ++i) {
                idle.push_back(std::make_unique<QTcpSocket>());
                idle.back()->connectToHost(QStringLiteral("127.0.0.1"), backend->httpPort());
            }
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Waits until each attempt is settled one way or the other. It does not ask
                    // that all be connected, since the backend may turn some away to keep
                    // descriptors free.
                    return std::all_of(idle.begin(), idle.end(), [](const auto& s) {
                        return s->state() != QAbstractSocket::ConnectingState &&
                               s->state() != QAbstractSocket::HostLookupState;
                    });
                },
                20000));
            // While they are open: a new gRPC connection and a new HTTP connection are served.
            auto channel = grpc::CreateChannel(backend->address().toStdString(),
                                               grpc::InsecureChannelCredentials());
            // Uses a channel created while the idle sockets are open, so the backend has to accept
            // a new connection and cannot answer over one it already had.
            ControlClient fresh(channel);
            QVERIFY(fresh.mintIdToken(QStringLiteral("someone")).ok());
            // A 404 is the proof of service here: it is an answer from the HTTP port, whereas
            // httpGet() returns 0 when none comes.
            QCOMPARE(
                httpGet(QStringLiteral("http://127.0.0.1:%1/nothing").arg(backend->httpPort())),
                404);
        }
        // And after they are gone.
        auto channel = grpc::CreateChannel(backend->address().toStdString(),
                                           grpc::InsecureChannelCredentials());
        ControlClient fresh(channel);
        QVERIFY(fresh.mintIdToken(QStringLiteral("someone")).ok());
        QCOMPARE(httpGet(QStringLiteral("http://127.0.0.1:%1/nothing").arg(backend->httpPort())),
                 404);
    }

    // 2,000 listen streams on a collection that every write touches: unrelated calls go on.
    void listenStreamsDoNotStallOtherCalls() {
        constexpr int kUsers = 20;
        // Has to match the backend's limit of streams per user. With fewer, the extra stream below
        // would be admitted and the wait for its end would fail.
        constexpr int kStreamsPerUser = 100;
        core::DocArray everybody;
        std::vector<Caller> users;
        for (int u = 0; u < kUsers; ++u) {
            // All listeners become participants of one meeting, so a single write to it concerns
            // all 2,000 streams.
            users.push_back(m_client->caller(QStringLiteral("listener-%1").arg(u)));
            everybody.append(DocValue(users.back().uid));
        }
        const QString followed = QStringLiteral("meeting/followed");
        QVERIFY(control()
                    .writeDocument(followed, cloud::WriteMode::Set,
                                   {{"title", "0"}, {"participantIds", everybody}})
                    .ok());
        cloud::ListenRequest request;
        *request.mutable_query() = collectionQuery(QStringLiteral("meeting"), false);
        // Declared before the streams that point to it, and so destroyed after them.
        std::atomic<int> firstSnapshots = 0;
        std::vector<std::unique_ptr<ListenStream>> streams;
        for (const Caller& user : users) {
            for (int i = 0; i < kStreamsPerUser; ++i)
                streams.push_back(std::make_unique<ListenStream>(m_client->documents(), user,
                                                                 request, &firstSnapshots));
        }
        // Declared after the streams, so it runs before they are destroyed, also when a check
        // fails halfway. It cancels them all first and then waits for each OnDone(), because gRPC
        // still refers to a stream until then.
        const auto cleanup = qScopeGuard([&] {
            for (const auto& stream : streams)
                stream->cancel();
            (void)QTest::qWaitFor(
                [&] {
                    return std::all_of(streams.begin(), streams.end(),
                                       [](const auto& s) { return s->isDone(); });
                },
                20000);
        });
        // The measurement means something only once all 2,000 listeners are established, so
        // nothing is timed before each has its first snapshot.
        QVERIFY(QTest::qWaitFor([&] { return firstSnapshots == kUsers * kStreamsPerUser; }, 30000));
        // One stream more for a user is one too many.
        std::atomic<int> extraSnapshots = 0;
        ListenStream extra(m_client->documents(), users.front(), request, &extraSnapshots);
        QVERIFY(QTest::qWaitFor([&] { return extra.isDone(); }, 10000));
        QCOMPARE(extra.code(), grpc::StatusCode::RESOURCE_EXHAUSTED);

        qint64 worst = 0;
        for (int round = 1; round <= 10; ++round) {
            // A new title each round makes the write a real change, and Merge keeps the
            // participant list, so the meeting stays visible to all the listeners.
            QVERIFY(control()
                        .writeDocument(followed, cloud::WriteMode::Merge,
                                       {{"title", QString::number(round)}})
                        .ok());
            QElapsedTimer timer;
            timer.start();
            // Reads a document that has nothing to do with the listened collection and does not
            // exist. The clock starts right after the write, when its snapshots may still be on
            // their way.
            QVERIFY(m_client->read(m_guest, QStringLiteral("user/guest/setting/none")) ==
                    std::nullopt);
            // The slowest round decides, since an average over ten could hide a single stalled
            // read.
            worst = std::max(worst, timer.elapsed());
        }
        // A stalled read waits for a listener to end, which none does here: it ends at its own
        // deadline, 10 s. A loaded machine or a sanitizer build makes a read that goes on take
        // a few hundred milliseconds at most.
        constexpr qint64 kStallMs = 3000;
        QVERIFY2(worst < kStallMs, qPrintable(QStringLiteral("%1 ms").arg(worst)));
    }

    // Last: it uses up this client's sign-in calls. 20,000 code requests leave memory flat.
    void codeRequestFloodKeepsMemoryFlat() {
        // Covers the numbers from `from` up to but not including from + count, so the two halves
        // share no address. Most requests are refused by the limit per client, and the results are
        // ignored because memory is the point here.
        auto flood = [this](int from, int count) {
            for (int i = from; i < from + count; ++i)
                (void)startSignIn(QStringLiteral("flood%1@example.com").arg(i));
        };
        // The first half fills the bounded journal of the test service.
        flood(0, 10000);
        // Taken after the first half, so that one-time growth such as filling the journal and
        // warming up the allocator does not count as a leak.
        const qint64 before = residentKiB(m_backend->processId());
        flood(10000, 10000);
        // The growth allowed is 4096 KiB over 10,000 requests, or about 420 bytes each. Keeping
        // even a small record per request would go beyond it.
        const qint64 after = residentKiB(m_backend->processId());
        QVERIFY(before > 0 && after > 0);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine, so there the resident size says
        // nothing about what the backend holds.
        QVERIFY2(after - before < 4096,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
#endif
        // 20,000 requests went in, so this shows that the test service's journal drops entries
        // instead of growing with the flood.
        QVERIFY(control().outbox().valueOr({}).size() <= 1000);
    }
};

// Runs the tests under a QCoreApplication: no display is needed, but there is an event loop, which
// the sockets, the HTTP requests and qWaitFor() depend on.
QTEST_GUILESS_MAIN(BackendHardeningTest)
#include "test_backend_hardening.moc"
