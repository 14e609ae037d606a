// A person who is not in a meeting asks to join it on the backend's join page, over real HTTP,
// and the host's decision reaches the page; a meeting the host deletes leaves nothing readable:
// its messages, transcripts and files go, their links answer "not found", and every
// participant's listener sees it go.
#include "backend_test_support.h"
#include "http_from.h"
#include "support/http_get.h"

#include "cloud/storage.grpc.pb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <csignal>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// A form body with every value percent-encoded.
QByteArray formBody(const QList<std::pair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Whether any file under the folder holds the bytes.
bool anyFileHolds(const QString& folder, const QByteArray& bytes) {
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            return true;
    }
    return false;
}

// The part files of uploads in the objects folder.
QStringList partFiles(const QString& dataDir) {
    return QDir(dataDir + QStringLiteral("/objects"))
        .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// The visitor token of the join page's form.
QString visitorIn(const QByteArray& page) {
    static const QRegularExpression kVisitor(QStringLiteral("name=\"visitor\" value=\"([^\"]+)\""));
    return kVisitor.match(QString::fromUtf8(page)).captured(1);
}

} // namespace

class BackendJoinAndDeletionTest : public BackendTestBase {
    Q_OBJECT

private:
    Caller m_alice; // the host
    Caller m_bob;
    QNetworkAccessManager m_network;

    QString origin() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_backend->httpPort());
    }

    // A meeting of the host's (Alice's, or the client's "host" on another backend).
    QString createMeeting(const QStringList& participants, BackendClient* other = nullptr) {
        BackendClient& client = other ? *other : *m_client;
        CreateMeetingRequest req;
        for (const QString& id : participants)
            req.add_participantids(id.toStdString());
        req.set_title("Weekly");
        CreateMeetingResponse res;
        client.as(other ? other->caller(QStringLiteral("host")) : m_alice,
                  [&](grpc::ClientContext* c) { return client.api().CreateMeeting(c, req, &res); });
        return text(res.meeting().id());
    }

    HttpAnswer get(const QString& url) {
        return finishReply(m_network.get(QNetworkRequest(QUrl(url))));
    }

    HttpAnswer post(const QByteArray& body, const QByteArray& bearer = {},
                    const QByteArray& type = "application/x-www-form-urlencoded") {
        QNetworkRequest request(QUrl(origin() + QStringLiteral("/record/open")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        if (!bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer);
        // The page answers with its status page's address; the test follows it itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        return finishReply(m_network.post(request, body));
    }

    // A new visitor's token, from the form the meeting's link opens.
    QString visitorOf(const QString& meetingId) {
        return visitorIn(get(origin() + QStringLiteral("/record/open?mid=") + meetingId).body);
    }

    HttpAnswer ask(const QString& meetingId, const QString& key, const QString& value) {
        return post(formBody({{QStringLiteral("mid"), meetingId}, {key, value}}));
    }

    // The pending join requests of the meeting, by participant id, as the host reads them.
    QHash<QString, QString> requests(const QString& meetingId) {
        cloud::RunQueryRequest query;
        query.mutable_query()->add_parent("meeting");
        query.mutable_query()->add_parent(meetingId.toStdString());
        query.mutable_query()->set_collection_id("join_request");
        cloud::RunQueryResponse response;
        QHash<QString, QString> out;
        if (!m_client
                 ->as(m_alice,
                      [&](grpc::ClientContext* c) {
                          return m_client->documents().RunQuery(c, query, &response);
                      })
                 .ok())
            return out;
        for (const auto& doc : response.documents()) {
            const auto fields = cloud::fromProtoMap(doc.fields());
            out.insert(fields.value("participantId").toString().value_or(QString()),
                       fields.value("status").toString().value_or(QString()));
        }
        return out;
    }

    bool decide(const QString& meetingId, const QString& participantId, bool approve) {
        const QStringList path = requestPath(meetingId, participantId);
        DecideMeetingJoinRequest req;
        req.set_meetingjoinrequestid(path.value(3).toStdString());
        req.set_meetingid(meetingId.toStdString());
        req.set_participantid(participantId.toStdString());
        req.set_approve(approve);
        DecideMeetingJoinResponse res;
        m_client->as(m_alice,
                     [&](grpc::ClientContext* c) { return api().DecideMeetingJoin(c, req, &res); });
        return res.success();
    }

    // "meeting/<id>/join_request/<request id>" of the participant's request.
    QStringList requestPath(const QString& meetingId, const QString& participantId) {
        cloud::RunQueryRequest query;
        query.mutable_query()->add_parent("meeting");
        query.mutable_query()->add_parent(meetingId.toStdString());
        query.mutable_query()->set_collection_id("join_request");
        cloud::RunQueryResponse response;
        m_client->as(m_alice, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, query, &response);
        });
        for (const auto& doc : response.documents()) {
            const auto fields = cloud::fromProtoMap(doc.fields());
            if (fields.value("participantId").toString() == participantId)
                return text(doc.path()).split(QLatin1Char('/'));
        }
        return {};
    }

private slots:
    void initTestCase() {
        // Every request of this program comes from this machine, one address: the rate of new
        // join requests is left out here, the waiting requests' bounds are not
        // (test_backend_limits shows the rate).
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("joinRequests=0")};
        QCOMPARE(startBackend(options), QString());
        m_network.setProxy(QNetworkProxy::NoProxy);
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_bob = m_client->caller(QStringLiteral("bob"), QStringLiteral("bob@example.com"));
    }

    // The meeting's link leads to a form; a request left there waits for the host, who sees it
    // and decides it, and the person's status page shows the decision.
    void aPersonAsksAndTheHostDecides() {
        const QString meetingId = createMeeting({QStringLiteral("alice")});
        const HttpAnswer form = get(origin() + QStringLiteral("/record/open?mid=") + meetingId);
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("<form method=\"post\" action=\"/record/open\">"));
        QVERIFY(form.body.contains(meetingId.toUtf8()));
        QCOMPARE(get(origin() + QStringLiteral("/record/open?mid=no-such-meeting")).status, 404);

        const HttpAnswer asked =
            ask(meetingId, QStringLiteral("email"), QStringLiteral(" Gina@Example.com "));
        QCOMPARE(asked.status, 303);
        QVERIFY2(asked.location.startsWith(QStringLiteral("/record/open/status?")),
                 qPrintable(asked.location));
        QCOMPARE(requests(meetingId),
                 (QHash<QString, QString>{
                     {QStringLiteral("em:gina@example.com"), QStringLiteral("pending")}}));
        const HttpAnswer waiting = get(origin() + asked.location);
        QCOMPARE(waiting.status, 200);
        QVERIFY(waiting.body.contains("Waiting for the host"));
        QVERIFY(waiting.body.contains("http-equiv=\"refresh\""));
        QVERIFY(waiting.body.contains("You asked as gina@example.com."));
        // The status page is the person's alone.
        QUrl forged(origin() + asked.location);
        QUrlQuery forgedQuery(forged);
        forgedQuery.removeQueryItem(QStringLiteral("key"));
        forgedQuery.addQueryItem(QStringLiteral("key"), QStringLiteral("guess"));
        forged.setQuery(forgedQuery);
        QCOMPARE(get(forged.toString()).status, 404);

        QVERIFY(decide(meetingId, QStringLiteral("em:gina@example.com"), true));
        const HttpAnswer decided = get(origin() + asked.location);
        QVERIFY(decided.body.contains("The host let you in."));
        QVERIFY(!decided.body.contains("http-equiv=\"refresh\""));
        // Now a participant. A visitor typing her address is not told so: the answer is any
        // request's, and the host gets no second one.
        const HttpAnswer again =
            ask(meetingId, QStringLiteral("email"), QStringLiteral("gina@example.com"));
        QCOMPARE(again.status, 303);
        QVERIFY(!again.body.contains("already"));
        QVERIFY(get(origin() + again.location).body.contains("Waiting for the host"));
        QCOMPARE(requests(meetingId).size(), 1);

        const HttpAnswer named = ask(meetingId, QStringLiteral("name"), QStringLiteral("Hal"));
        QCOMPARE(named.status, 303);
        QVERIFY(decide(meetingId, QStringLiteral("nm:Hal"), false));
        QVERIFY(get(origin() + named.location).body.contains("The host declined your request."));

        // A signed-in user asks as the user, whatever the form says.
        const HttpAnswer signedIn =
            post(formBody({{QStringLiteral("mid"), meetingId},
                           {QStringLiteral("email"), QStringLiteral("someone@example.com")}}),
                 m_bob.idToken.toLatin1());
        QCOMPARE(signedIn.status, 303);
        QCOMPARE(requests(meetingId).value(QStringLiteral("bob")), QStringLiteral("pending"));
        QVERIFY(!requests(meetingId).contains(QStringLiteral("em:someone@example.com")));
        QCOMPARE(post(formBody({{QStringLiteral("mid"), meetingId}}), "not-a-token").status, 401);
    }

    // One pending request per person and meeting: asking again changes nothing. A visitor is not
    // told that the name waits (the answer is any request's); a signed-in user, asking as
    // themselves, is; a signed-in participant is told they are in.
    void onePendingRequestPerPerson() {
        const QString meetingId = createMeeting({QStringLiteral("alice")});
        QCOMPARE(ask(meetingId, QStringLiteral("email"), QStringLiteral("ivy@example.com")).status,
                 303);
        const HttpAnswer again =
            ask(meetingId, QStringLiteral("email"), QStringLiteral("IVY@example.com"));
        QCOMPARE(again.status, 303);
        QVERIFY(!again.body.contains("already"));
        QCOMPARE(requests(meetingId).size(), 1);

        const QByteArray asBob = formBody({{QStringLiteral("mid"), meetingId}});
        QCOMPARE(post(asBob, m_bob.idToken.toLatin1()).status, 303);
        const HttpAnswer bobAgain = post(asBob, m_bob.idToken.toLatin1());
        QCOMPARE(bobAgain.status, 409);
        QVERIFY(bobAgain.body.contains("already waiting"));
        QCOMPARE(requests(meetingId).size(), 2);
        QVERIFY(post(asBob, m_alice.idToken.toLatin1()).body.contains("already in this meeting"));
    }

    void refusesWhatItCannotTake_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        const auto with = [](const QString& key, const QString& value) {
            return formBody({{QStringLiteral("mid"), QStringLiteral("@MEETING@")}, {key, value}});
        };
        QTest::newRow("neither name nor address")
            << formBody({{QStringLiteral("mid"), QStringLiteral("@MEETING@")}})
            << QByteArray("application/x-www-form-urlencoded") << 400;
        QTest::newRow("name too long")
            << with(QStringLiteral("name"), QString(81, QLatin1Char('n')))
            << QByteArray("application/x-www-form-urlencoded") << 400;
        QTest::newRow("control characters")
            << with(QStringLiteral("name"), QStringLiteral("a\nb"))
            << QByteArray("application/x-www-form-urlencoded") << 400;
        QTest::newRow("not an address") << with(QStringLiteral("email"), QStringLiteral("<b>@x"))
                                        << QByteArray("application/x-www-form-urlencoded") << 400;
        QTest::newRow("body over 4 KiB")
            << with(QStringLiteral("name"), QString(5000, QLatin1Char('n')))
            << QByteArray("application/x-www-form-urlencoded") << 413;
        QTest::newRow("not a form") << with(QStringLiteral("name"), QStringLiteral("Jo"))
                                    << QByteArray("application/json") << 415;
        QTest::newRow("no such meeting")
            << formBody({{QStringLiteral("mid"), QStringLiteral("nothing-here")},
                         {QStringLiteral("name"), QStringLiteral("Jo")}})
            << QByteArray("application/x-www-form-urlencoded") << 404;
    }

    void refusesWhatItCannotTake() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        const QString meetingId = createMeeting({QStringLiteral("alice")});
        body.replace("%40MEETING%40", meetingId.toUtf8());
        QCOMPARE(post(body, {}, type).status, status);
        QVERIFY(requests(meetingId).isEmpty());
    }

    // What a person typed comes back as text, never as markup.
    void escapesWhatItShows() {
        const QString meetingId = createMeeting({QStringLiteral("alice")});
        const QString name = QStringLiteral("<script>alert(\"x\")</script> & co");
        const HttpAnswer asked = ask(meetingId, QStringLiteral("name"), name);
        QCOMPARE(asked.status, 303);
        QCOMPARE(requests(meetingId).value(QStringLiteral("nm:") + name),
                 QStringLiteral("pending"));
        const HttpAnswer shown = get(origin() + asked.location);
        QVERIFY(!shown.body.contains("<script>"));
        QVERIFY2(shown.body.contains("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co"),
                 shown.body.constData());
    }

    // An anonymous visitor learns nothing of who is in the meeting or who waits: a name or address
    // of the meeting, one already waiting and a stranger's get the same answer and the same
    // status page; only the stranger's request reaches the host.
    void theFormTellsNothing_data() {
        QTest::addColumn<QString>("visitor");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("a participant's address")
            << QStringLiteral("127.0.0.7") << QStringLiteral("email")
            << QStringLiteral("kim@example.com");
        QTest::newRow("a participant's name")
            << QStringLiteral("127.0.0.8") << QStringLiteral("name") << QStringLiteral("Lee");
        QTest::newRow("a waiting address") << QStringLiteral("127.0.0.9") << QStringLiteral("email")
                                           << QStringLiteral("mo@example.com");
    }
    void theFormTellsNothing() {
        QFETCH(QString, visitor);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString meetingId =
            createMeeting({QStringLiteral("alice"), QStringLiteral("em:kim@example.com"),
                           QStringLiteral("nm:Lee")});
        const auto ask = [&](const QString& k, const QString& v) {
            return httpFrom(visitor, m_backend->httpPort(), "POST", "/record/open",
                            formOf({{QStringLiteral("mid"), meetingId}, {k, v}}),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
        };
        QCOMPARE(ask(QStringLiteral("email"), QStringLiteral("mo@example.com")).status, 303);
        const auto known = ask(key, value);
        const auto stranger = ask(QStringLiteral("name"), QStringLiteral("Stranger") + key);
        QCOMPARE(known.status, stranger.status);
        QCOMPARE(known.body, stranger.body);
        const auto page = [&](const QByteArray& location) {
            auto shown = httpFrom(visitor, m_backend->httpPort(), "GET", location);
            shown.body.replace(value.toUtf8(), "");
            shown.body.replace("Stranger" + key.toUtf8(), "");
            return shown;
        };
        const auto knownPage = page(known.location);
        QCOMPARE(knownPage.status, 200);
        QCOMPARE(knownPage.body, page(stranger.location).body);
        QVERIFY(knownPage.body.contains("Waiting for the host"));
        QCOMPARE(requests(meetingId),
                 (QHash<QString, QString>{
                     {QStringLiteral("em:mo@example.com"), QStringLiteral("pending")},
                     {QStringLiteral("nm:Stranger") + key, QStringLiteral("pending")}}));
    }

    // One process's flood fills only its own share of a meeting's places, from whichever
    // loopback address it sends (all of them are this machine): requests that come without the
    // page's form are one visitor, the address's. The flood is told the truth (once the host has
    // answered, not in a minute); a visitor who opened the form, a signed-in guest (who counts
    // as their account) and another meeting's guests are let through while the flood waits. A
    // flood that opens a new form for each request is still held to the machine's share.
    void aFloodShutsOutOnlyItsSender() {
        // The join page's bounds of anonymous requests waiting per visitor and per address and
        // meeting (of the meeting's 200).
        constexpr int kWaitingPerVisitor = 20;
        constexpr int kWaitingPerAddress = 100;
        const QString meetingId = createMeeting({QStringLiteral("alice")});
        const auto askFrom = [&](const QString& source, const QString& meeting, const QString& name,
                                 const QString& visitor = {}) {
            QList<QPair<QString, QString>> fields{{QStringLiteral("mid"), meeting},
                                                  {QStringLiteral("name"), name}};
            if (!visitor.isEmpty())
                fields.append({QStringLiteral("visitor"), visitor});
            return httpFrom(source, m_backend->httpPort(), "POST", "/record/open", formOf(fields),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
        };
        int admitted = 0;
        int refused = 0;
        for (int i = 0; i < 50; ++i) {
            const auto answer = askFrom(QStringLiteral("127.0.0.%1").arg(2 + i % 8), meetingId,
                                        QStringLiteral("bot %1").arg(i));
            admitted += answer.status == 303;
            if (answer.status == 429) {
                ++refused;
                QVERIFY2(answer.body.contains("Try again once the host has answered"),
                         answer.body.constData());
                QVERIFY(!answer.body.contains("minute"));
            }
        }
        QCOMPARE(admitted, kWaitingPerVisitor);
        QCOMPARE(refused, 50 - kWaitingPerVisitor);
        // A person who opened the meeting's link is let in while the flood waits; a form the
        // backend did not sign counts as the address's.
        QCOMPARE(askFrom(QStringLiteral("127.0.0.1"), meetingId, QStringLiteral("Nora"),
                         visitorOf(meetingId))
                     .status,
                 303);
        QCOMPARE(requests(meetingId).value(QStringLiteral("nm:Nora")), QStringLiteral("pending"));
        QCOMPARE(askFrom(QStringLiteral("127.0.0.1"), meetingId, QStringLiteral("Forger"),
                         QStringLiteral("made-up.token"))
                     .status,
                 429);
        const QByteArray asBob = formBody({{QStringLiteral("mid"), meetingId}});
        QCOMPARE(post(asBob, m_bob.idToken.toLatin1()).status, 303);
        QCOMPARE(requests(meetingId).value(QStringLiteral("bob")), QStringLiteral("pending"));
        QCOMPARE(requests(meetingId).size(), kWaitingPerVisitor + 2);
        // Another meeting's guests are not held up.
        QCOMPARE(askFrom(QStringLiteral("127.0.0.6"), createMeeting({QStringLiteral("alice")}),
                         QStringLiteral("Someone"))
                     .status,
                 303);

        // A form per request: the machine's share, then the address's refusal.
        int formsAdmitted = 0;
        HttpFromAnswer last;
        for (int i = 0; i < kWaitingPerAddress; ++i) {
            last = askFrom(QStringLiteral("127.0.0.3"), meetingId,
                           QStringLiteral("form bot %1").arg(i), visitorOf(meetingId));
            formsAdmitted += last.status == 303;
        }
        // Nora's request and the flood's first share count for the machine too.
        QCOMPARE(formsAdmitted, kWaitingPerAddress - kWaitingPerVisitor - 1);
        QCOMPARE(last.status, 429);
        QVERIFY2(last.body.contains("from this address are waiting for the host"),
                 last.body.constData());
        // The host's answers make room again.
        QVERIFY(decide(meetingId, QStringLiteral("nm:bot 0"), false));
        QCOMPARE(askFrom(QStringLiteral("127.0.0.1"), meetingId, QStringLiteral("Olga"),
                         visitorOf(meetingId))
                     .status,
                 303);
    }

    // A visitor's rate of new requests is the visitor's: past it the page says in how many
    // seconds the next is let in (within the minute), while another visitor of the same machine
    // asks at once.
    void theRateSaysWhenToTryAgain() {
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("joinRequests=3")};
        QString error;
        const auto tight = LocalBackend::start(options, &error);
        QVERIFY2(tight, qPrintable(error));
        BackendClient client(*tight);
        const QString meetingId = createMeeting({QStringLiteral("host")}, &client);
        QVERIFY(!meetingId.isEmpty());
        const auto formOfMeeting = [&] {
            return visitorIn(httpFrom(QStringLiteral("127.0.0.1"), tight->httpPort(), "GET",
                                      "/record/open?mid=" + QUrl::toPercentEncoding(meetingId))
                                 .body);
        };
        const auto ask = [&](const QString& name, const QString& visitor) {
            return httpFrom(QStringLiteral("127.0.0.1"), tight->httpPort(), "POST", "/record/open",
                            formOf({{QStringLiteral("mid"), meetingId},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("visitor"), visitor}}),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
        };
        const QString busy = formOfMeeting();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ask(QStringLiteral("busy %1").arg(i), busy).status, 303);
        const auto refused = ask(QStringLiteral("busy 3"), busy);
        QCOMPARE(refused.status, 429);
        static const QRegularExpression kWhen(QStringLiteral("Try again in (\\d+) seconds?\\."));
        const auto when = kWhen.match(QString::fromUtf8(refused.body));
        QVERIFY2(when.hasMatch(), refused.body.constData());
        QVERIFY(when.captured(1).toInt() >= 1 && when.captured(1).toInt() <= 60);
        QCOMPARE(ask(QStringLiteral("calm"), formOfMeeting()).status, 303);
    }

    // What a deleted message said or wrote leaves nothing behind, with the backend on a data
    // folder: no summary (made again without it) nor a translation of one holds it, and no file
    // of the data folder does, as it did before (the store zeroes deleted rows and empties its
    // WAL after each erasure). A private note goes with its deleted meeting alike.
    void deletedWordsLeaveNothingBehind_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("a recording's captions") << QStringLiteral("recording");
        QTest::newRow("a shared note") << QStringLiteral("note");
        QTest::newRow("a private note of a deleted meeting") << QStringLiteral("private note");
    }
    void deletedWordsLeaveNothingBehind() {
        QFETCH(QString, what);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LocalBackend::Options options;
        options.dataDir = folder.filePath(QStringLiteral("data"));
        QString error;
        const auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        BackendClient client(*backend);
        const Caller host = client.caller(QStringLiteral("host"));
        const Caller bob = client.caller(QStringLiteral("bob"));
        const QString meetingId =
            createMeeting({QStringLiteral("host"), QStringLiteral("bob")}, &client);
        QVERIFY(!meetingId.isEmpty());
        const QByteArray word =
            "Quokkamarmalade" + QByteArray::number(QRandomGenerator::global()->generate());
        const auto send = [&](const QString& id, EMeetingMessageType type, const QString& body,
                              bool shared) {
            SendMeetingMessageRequest req;
            PMeetingMessage* message = req.mutable_meetingmessage();
            message->set_id(id.toStdString());
            message->set_meetingid(meetingId.toStdString());
            message->set_type(type);
            message->set_text(body.toStdString());
            message->set_visibilitytype(shared ? PMeetingMessage::EVT_SHARED
                                               : PMeetingMessage::EVT_PRIVATE);
            SendMeetingMessageResponse res;
            return client
                       .as(bob,
                           [&](grpc::ClientContext* c) {
                               return client.api().SendMeetingMessage(c, req, &res);
                           })
                       .ok() &&
                   res.meetingmessage().id() == id.toStdString();
        };
        // What every participant reads of the meeting: its document and its messages.
        const auto readable = [&](const Caller& who) {
            QByteArray out;
            cloud::RunQueryRequest query;
            query.mutable_query()->add_parent("meeting");
            query.mutable_query()->add_parent(meetingId.toStdString());
            query.mutable_query()->set_collection_id("message");
            cloud::RunQueryResponse response;
            client.as(who, [&](grpc::ClientContext* c) {
                return client.documents().RunQuery(c, query, &response);
            });
            for (const auto& doc : response.documents())
                out += QByteArray::fromStdString(doc.SerializeAsString());
            if (const auto meeting = client.read(who, QStringLiteral("meeting/") + meetingId))
                out += QByteArray::fromStdString(cloud::toProtoMap(*meeting).SerializeAsString());
            return out;
        };

        // Something that stays, and the words that go.
        QVERIFY(send(QUuid::createUuid().toString(QUuid::WithoutBraces), MT_TEXT,
                     QStringLiteral("The budget review continues next week."), true));
        const QString goes = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString sentence = QStringLiteral("Our supplier ships the %1 crates on Monday.")
                                     .arg(QString::fromLatin1(word));
        if (what == QLatin1String("recording")) {
            QVERIFY(send(goes, MT_AUDIO, {}, true));
            QVERIFY(backend->control()
                        .writeDocument(
                            QStringLiteral("meeting/%1/live_transcription_chunk/c1").arg(meetingId),
                            cloud::WriteMode::Set,
                            {{QStringLiteral("meetingMessageId"), goes},
                             {QStringLiteral("isFinal"), true},
                             {QStringLiteral("text"), sentence},
                             {QStringLiteral("createdAt"), core::Instant::nowUtc()}})
                        .ok());
        } else {
            QVERIFY(send(goes, MT_TEXT, sentence, what == QLatin1String("note")));
        }
        if (what != QLatin1String("private note")) {
            // A summary quotes the words, and a participant's translation of it.
            SummarizeMeetingRequest summarize;
            summarize.set_meetingid(meetingId.toStdString());
            SummarizeMeetingResponse summarized;
            QVERIFY(client
                        .as(host,
                            [&](grpc::ClientContext* c) {
                                return client.api().SummarizeMeeting(c, summarize, &summarized);
                            })
                        .ok());
            QString summaryId;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    cloud::RunQueryRequest query;
                    query.mutable_query()->add_parent("meeting");
                    query.mutable_query()->add_parent(meetingId.toStdString());
                    query.mutable_query()->set_collection_id("message");
                    cloud::RunQueryResponse response;
                    client.as(host, [&](grpc::ClientContext* c) {
                        return client.documents().RunQuery(c, query, &response);
                    });
                    for (const auto& doc : response.documents()) {
                        const auto fields = cloud::fromProtoMap(doc.fields());
                        if (fields.value(QStringLiteral("type")).toString() ==
                                QStringLiteral("MT_SUMMARY") &&
                            fields.value(QStringLiteral("text"))
                                .toString()
                                .value_or(QString())
                                .contains(QString::fromLatin1(word)))
                            summaryId = text(doc.path()).section(QLatin1Char('/'), -1);
                    }
                    return !summaryId.isEmpty();
                },
                20000));
            TranslateSummaryRequest translate;
            translate.set_meetingid(meetingId.toStdString());
            translate.set_meetingmessageid(summaryId.toStdString());
            translate.set_targetlanguage("ko");
            TranslateSummaryResponse translated;
            QVERIFY(client
                        .as(bob,
                            [&](grpc::ClientContext* c) {
                                return client.api().TranslateSummary(c, translate, &translated);
                            })
                        .ok());
            QVERIFY(translated.success());
        }
        QVERIFY(readable(bob).contains(word));
        QVERIFY(anyFileHolds(options.dataDir, word));

        if (what == QLatin1String("private note")) {
            QVERIFY(client.deleteMeeting(host, meetingId));
        } else {
            DeleteMeetingMessageRequest remove;
            remove.set_meetingid(meetingId.toStdString());
            remove.set_messageid(goes.toStdString());
            DeleteMeetingMessageResponse removed;
            QVERIFY(client
                        .as(bob,
                            [&](grpc::ClientContext* c) {
                                return client.api().DeleteMeetingMessage(c, remove, &removed);
                            })
                        .ok());
            QVERIFY(removed.success());
            // The summary stays, made again of what is left.
            const QByteArray left = readable(host);
            QVERIFY(left.contains("budget review continues"));
            QVERIFY(!left.contains(word));
            QVERIFY(!readable(bob).contains(word));
        }
        QVERIFY2(!anyFileHolds(options.dataDir, word), qPrintable(options.dataDir));
    }

    // An upload cut by a killed backend leaves its part file only until the next start, which
    // also removes a blob no object names; the objects stored before stay and are served.
    void partialUploadsGoAtTheNextStart() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LocalBackend::Options options;
        options.dataDir = folder.filePath(QStringLiteral("data"));
        QString error;
        auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        auto client = std::make_unique<BackendClient>(*backend);
        const Caller bob = client->caller(QStringLiteral("bob"));
        QVERIFY(client->upload(bob, QStringLiteral("prod/user/bob/kept.ogg"), "OggS kept").ok());

        // A big upload, half sent, when the backend is killed.
        constexpr int kHalf = 655360;
        grpc::ClientContext context;
        BackendClient::prepare(context, bob, std::chrono::seconds(30));
        cloud::UploadResponse response;
        auto writer = client->storage().Upload(&context, &response);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket("bucket");
        header.mutable_header()->set_full_path("prod/user/bob/cut.ogg");
        header.mutable_header()->set_total_bytes(2 * kHalf);
        header.mutable_header()->set_content_type("audio/ogg");
        QVERIFY(writer->Write(header));
        cloud::UploadRequest chunk;
        chunk.set_chunk(std::string(kHalf, 'x'));
        QVERIFY(writer->Write(chunk));
        const QString objects = options.dataDir + QStringLiteral("/objects/");
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList parts = partFiles(options.dataDir);
                return parts.size() == 1 && QFileInfo(objects + parts[0]).size() == kHalf;
            },
            10000));
        QCOMPARE(::kill(pid_t(backend->processId()), SIGKILL), 0);
        QVERIFY(QTest::qWaitFor([&] { return !backend->isRunning(); }, 10000));
        context.TryCancel();
        (void)writer->Finish();
        QCOMPARE(partFiles(options.dataDir).size(), 1);
        // A blob nobody names, as a removal cut between its row and its file leaves.
        QFile orphan(objects + QStringLiteral("0123456789abcdef0123456789abcdef"));
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write("left behind");
        orphan.close();
        const int blobs = QDir(objects).entryList(QDir::Files).size();

        client.reset();
        backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        client = std::make_unique<BackendClient>(*backend);
        QVERIFY(partFiles(options.dataDir).isEmpty());
        QVERIFY(!orphan.exists());
        QCOMPARE(QDir(objects).entryList(QDir::Files).size(), blobs - 2);
        cloud::ObjectRequest object;
        object.set_bucket("bucket");
        object.set_full_path("prod/user/bob/kept.ogg");
        cloud::DownloadUrlResponse url;
        QVERIFY(client
                    ->as(client->caller(QStringLiteral("bob")),
                         [&](grpc::ClientContext* c) {
                             return client->storage().GetDownloadUrl(c, object, &url);
                         })
                    .ok());
        QCOMPARE(get(text(url.url())).body, QByteArray("OggS kept"));
    }

    // The host deletes the meeting: the participant's listener sees it leave the list, its
    // messages removed; its files' links answer 404; nothing of it can be read.
    void aDeletedMeetingIsGoneForEverybody() {
        const QString meetingId = createMeeting({QStringLiteral("alice"), QStringLiteral("bob")});
        const QString folder = QStringLiteral("prod/meeting/%1/").arg(meetingId);
        QVERIFY(m_client->upload(m_bob, folder + QStringLiteral("rec.ogg"), "OggS recording").ok());
        QVERIFY(m_client->upload(m_bob, folder + QStringLiteral("rec_temp_seg1.ogg"), "OggS").ok());
        QVERIFY(m_client->upload(m_bob, QStringLiteral("prod/user/bob/own.ogg"), "OggS").ok());
        QStringList links;
        for (const QString& path :
             {folder + QStringLiteral("rec.ogg"), folder + QStringLiteral("rec_temp_seg1.ogg"),
              QStringLiteral("prod/user/bob/own.ogg")}) {
            cloud::ObjectRequest object;
            object.set_bucket("bucket");
            object.set_full_path(path.toStdString());
            cloud::DownloadUrlResponse url;
            QVERIFY(m_client
                        ->as(m_bob,
                             [&](grpc::ClientContext* c) {
                                 return m_client->storage().GetDownloadUrl(c, object, &url);
                             })
                        .ok());
            links.append(text(url.url()));
            QCOMPARE(get(links.back()).status, 200);
        }
        SendMeetingMessageRequest send;
        send.mutable_meetingmessage()->set_id("note-1");
        send.mutable_meetingmessage()->set_meetingid(meetingId.toStdString());
        send.mutable_meetingmessage()->set_type(MT_TEXT);
        send.mutable_meetingmessage()->set_text("before the end");
        SendMeetingMessageResponse sent;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().SendMeetingMessage(c, send, &sent);
                         })
                    .ok());
        QVERIFY(ask(meetingId, QStringLiteral("name"), QStringLiteral("Late")).status == 303);

        // Bob listens to his meetings and to the meeting's messages, as the program does.
        cloud::ListenRequest meetings;
        meetings.mutable_query()->set_collection_id("meeting");
        auto* filter = meetings.mutable_query()->add_filters();
        filter->set_field("participantIds");
        filter->set_op(cloud::FieldFilter::ARRAY_CONTAINS_ANY);
        *filter->mutable_value() = cloud::toProto(core::DocValue(QStringList{"bob"}));
        grpc::ClientContext meetingsContext;
        BackendClient::prepare(meetingsContext, m_bob, std::chrono::seconds(30));
        auto meetingStream = m_client->documents().Listen(&meetingsContext, meetings);
        cloud::ListenResponse snapshot;
        QVERIFY(meetingStream->Read(&snapshot));

        cloud::ListenRequest messages;
        messages.mutable_query()->add_parent("meeting");
        messages.mutable_query()->add_parent(meetingId.toStdString());
        messages.mutable_query()->set_collection_id("message");
        grpc::ClientContext messagesContext;
        BackendClient::prepare(messagesContext, m_bob, std::chrono::seconds(30));
        auto messageStream = m_client->documents().Listen(&messagesContext, messages);
        cloud::ListenResponse messageSnapshot;
        QVERIFY(messageStream->Read(&messageSnapshot));
        QCOMPARE(messageSnapshot.result_size(), 1);

        QVERIFY(m_client->deleteMeeting(m_alice, meetingId));

        // The meetings listener sees the meeting leave its result; what stays of it (a tombstone)
        // names nobody and is nobody's to read.
        const auto listed = [&] {
            for (const auto& path : snapshot.result()) {
                if (text(path) == QStringLiteral("meeting/") + meetingId)
                    return true;
            }
            return false;
        };
        QVERIFY(listed());
        while (listed() && meetingStream->Read(&snapshot)) {
        }
        QVERIFY(!listed());
        for (const auto& doc : snapshot.changed())
            QVERIFY(text(doc.path()) != QStringLiteral("meeting/") + meetingId);
        // The messages listener sees the message go.
        while (messageSnapshot.result_size() > 0 && messageStream->Read(&messageSnapshot)) {
        }
        QCOMPARE(messageSnapshot.result_size(), 0);
        meetingsContext.TryCancel();
        messagesContext.TryCancel();

        QVERIFY(!m_client->read(m_bob, QStringLiteral("meeting/%1/message/note-1").arg(meetingId)));
        QVERIFY(requests(meetingId).isEmpty());
        QCOMPARE(get(links[0]).status, 404);
        QCOMPARE(get(links[1]).status, 404);
        // Files of other folders stay.
        QCOMPARE(get(links[2]).status, 200);
        // Nobody can ask to join it any more.
        QCOMPARE(get(origin() + QStringLiteral("/record/open?mid=") + meetingId).status, 404);
    }
};

QTEST_GUILESS_MAIN(BackendJoinAndDeletionTest)
#include "test_backend_join_and_deletion.moc"
