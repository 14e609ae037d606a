// Sign-in, ID tokens and their verification by the backend, over real gRPC on loopback.
#include "cloud_test_support.h"
#include "support/real_work.h"

#include "cloud/cloud_app.h"
#include "cloud/network_auth.h"
#include "core/clock.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Full gRPC paths, used both to make a call and to look it up in the backend's journal.
const QString kGetAppConfig = QStringLiteral("/ApiService/GetAppConfig");
const QString kWrite = QStringLiteral("/mavunt.cloud.Documents/Write");
const QString kGet = QStringLiteral("/mavunt.cloud.Documents/Get");

QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

// gRPC metadata keys have to be lowercase.
QList<QPair<QByteArray, QByteArray>> authorization(const QByteArray& value) {
    return {qMakePair(QByteArray("authorization"), value)};
}

// The same token with another uid in its payload and the original signature.
QString forge(const QString& token) {
    // The token is header, payload and signature joined by dots, so index 1 is the payload. A
    // token with fewer than three parts must not be passed in.
    const auto parts = token.toLatin1().split('.');
    auto payload =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    payload.insert(QStringLiteral("uid"), QStringLiteral("admin"));
    // JWTs use the URL alphabet without padding. Keeping to that form means the forged token
    // differs in its content, not in its encoding.
    const QByteArray forged =
        QJsonDocument(payload)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The signature was computed over the old header and payload, so it no longer matches the new
    // payload.
    return QString::fromLatin1(parts[0] + '.' + forged + '.' + parts[2]);
}

} // namespace

// All tests share one backend, while each app they make has its own in-memory cache. Tests that
// sign in use different uids, so the session or documents of one do not show up in another.
class CloudAuthTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;

    // With no entry, or a journal that can't be read, the result is a default entry with an empty
    // uid. A test that expects something to be absent must therefore first show that the entry is
    // real.
    cloud::JournalEntry lastEntry(const QString& method) {
        const auto entries = m_backend->control().journal(method);
        return entries && !entries->isEmpty() ? entries->last() : cloud::JournalEntry();
    }

private slots:
    // When this fails, Qt Test skips the test functions, so they can use m_backend without
    // checking it.
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
    }

    void init() {
        // An empty journal at the start means that lastEntry and the counts see this test's calls,
        // not those of the test before.
        const auto cleared = m_backend->control().clearJournal();
        // The message may be evaluated even when the check passes, so error() is asked for only
        // after a failure.
        QVERIFY2(cleared.ok(), qPrintable(cleared.ok() ? QString() : cleared.error().toString()));
    }

    void signedInCallsCarryAnAcceptedBearerToken() {
        auto app = makeApp(*m_backend);
        QVERIFY(signIn(*app, *m_backend, QStringLiteral("u1"), QStringLiteral("u1@example.com")));
        QCOMPARE(app->auth()->currentUser()->email, QStringLiteral("u1@example.com"));

        const auto status = waitTask(app->firestore()
                                         ->doc(QStringLiteral("user/u1/setting/meeting"))
                                         .set({{"viewLanguage", "en"}}, true));
        QVERIFY2(status.ok(), qPrintable(status.ok() ? QString() : status.error().toString()));

        // The comparison below works because getIdToken hands out the cached token again: it has
        // to be the very one that the write carried a moment ago.
        const auto token = waitTask(app->auth()->getIdToken());
        QVERIFY(token);
        const auto entry = lastEntry(kWrite);
        QCOMPARE(ControlClient::metadata(entry, "authorization"),
                 std::optional<QByteArray>(bearer(*token)));
        QCOMPARE(QString::fromStdString(entry.uid()), QStringLiteral("u1"));

        // The same token is accepted by the program's own services.
        const auto reply =
            callMethod(m_backend->channel(), kGetAppConfig, {}, authorization(bearer(*token)));
        QVERIFY(reply.status.ok());
        QCOMPARE(QString::fromStdString(lastEntry(kGetAppConfig).uid()), QStringLiteral("u1"));
    }

    void badTokensAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("forged payload") << "forged";
        QTest::newRow("expired") << "expired";
        QTest::newRow("custom token used as ID token") << "custom";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("no bearer prefix") << "raw";
    }
    void badTokensAreRefused() {
        QFETCH(QString, kind);
        ControlClient& control = m_backend->control();
        const auto valid = control.mintIdToken(QStringLiteral("u1"));
        // The negative lifetime yields a token that has already run out, so the test needs no
        // waiting.
        const auto expired = control.mintIdToken(QStringLiteral("u1"), {}, -5);
        const auto custom = control.mintCustomToken(QStringLiteral("u1"));
        QVERIFY(valid && expired && custom);
        QByteArray header;
        if (kind == QLatin1String("forged"))
            header = bearer(forge(*valid));
        else if (kind == QLatin1String("expired"))
            header = bearer(*expired);
        else if (kind == QLatin1String("custom"))
            header = bearer(*custom);
        else if (kind == QLatin1String("garbage"))
            header = "Bearer not.a.token";
        else
            header = valid->toLatin1();

        // The three methods belong to three different services, so the refusal is shown for each
        // of them and not just for one entry point.
        for (const QString& method :
             {kGetAppConfig, QStringLiteral("/STTService/GetSupportedLanguages"), kGet}) {
            const auto reply = callMethod(m_backend->channel(), method, {}, authorization(header));
            QCOMPARE(reply.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
        }
        // The counter-check: the same method accepts the valid token, so the refusals above come
        // from the header and not from a broken call.
        const auto accepted =
            callMethod(m_backend->channel(), kGetAppConfig, {}, authorization(bearer(*valid)));
        QVERIFY(accepted.status.ok());
    }

    void signedOutCallsCarryNoAuthorization() {
        auto app = makeApp(*m_backend);
        QVERIFY(signIn(*app, *m_backend, QStringLiteral("u2")));
        QVERIFY(waitTask(app->auth()->signOut()));
        QVERIFY(!app->auth()->currentUser());
        QCOMPARE(waitTask(app->auth()->getIdToken()).error().code, cloud::errc::kNoCurrentUser);

        // Source::Server makes the read go to the backend instead of the cache; the journal checks
        // below need that call.
        const auto read = waitTask(app->firestore()
                                       ->doc(QStringLiteral("user/u2/setting/meeting"))
                                       .get(cloud::Source::Server));
        // A call without a token is refused for lack of rights, unlike one with a bad token, which
        // gets UNAUTHENTICATED.
        QCOMPARE(read.error().code, cloud::errc::kPermissionDenied);
        const auto entry = lastEntry(kGet);
        // Shows that the call reached the backend. A default entry from lastEntry would pass the
        // next two checks as well.
        QVERIFY(entry.seq() > 0);
        QVERIFY(!ControlClient::metadata(entry, "authorization"));
        QVERIFY(entry.uid().empty());
    }

    void authStateEmitsCurrentStateAndChanges() {
        auto app = makeApp(*m_backend);
        QObject context;
        QList<std::optional<cloud::CloudUser>> seen;
        app->auth()->authStateChanges(
            &context, [&](const std::optional<cloud::CloudUser>& user) { seen.append(user); });
        // The first report is the current state, here an empty optional as nobody is signed in.
        // The macro runs the event loop while it waits, so reports that come through it can
        // arrive.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, kRealWorkWaitMs);
        QVERIFY(!seen[0]);

        QVERIFY(signIn(*app, *m_backend, QStringLiteral("u3"), QStringLiteral("u3@example.com")));
        // The count has to be exactly 2, the initial state and the sign-in, so a repeated report
        // of the same state would show up in the checks on size.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kRealWorkWaitMs);
        QCOMPARE(seen[1]->uid, QStringLiteral("u3"));

        // A late subscriber gets the current state on its own.
        QList<std::optional<cloud::CloudUser>> late;
        app->auth()->authStateChanges(
            &context, [&](const std::optional<cloud::CloudUser>& user) { late.append(user); });
        QTRY_COMPARE_WITH_TIMEOUT(late.size(), 1, kRealWorkWaitMs);
        QCOMPARE(late[0]->uid, QStringLiteral("u3"));

        QVERIFY(waitTask(app->auth()->signOut()));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, kRealWorkWaitMs);
        QVERIFY(!seen[2]);
        // The late subscriber has seen u3 and then the sign-out. There is no wait here, so the
        // check relies on the sign-out having reached late by the time seen has it.
        QCOMPARE(late.size(), 2);
    }

    void sessionSurvivesRestartAndEndsWithSignOut() {
        auto credentials = std::make_shared<db::MemorySecureStorage>();
        QString storedSession;
        {
            // The scope ends the first app before the second starts. The cache is in memory, so
            // the credentials object is all that passes from one to the other.
            auto app = makeApp(*m_backend, credentials);
            QVERIFY(
                signIn(*app, *m_backend, QStringLiteral("u4"), QStringLiteral("u4@example.com")));
            // Kept aside because the sign-out further down removes it from the credentials.
            storedSession = credentials->values().value(
                QString::fromLatin1(cloud::NetworkCloudAuth::kSessionKey));
            QVERIFY(!storedSession.isEmpty());
            // ID tokens stay in memory; only the refresh credential is kept.
            QVERIFY(!storedSession.contains(*waitTask(app->auth()->getIdToken())));
        }

        auto restarted = makeApp(*m_backend, credentials);
        QCOMPARE(restarted->auth()->currentUser(),
                 std::optional(cloud::CloudUser{"u4", "u4@example.com"}));
        const auto read =
            waitTask(restarted->firestore()->doc(QStringLiteral("user/u4/setting/meeting")).get());
        QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error().toString()));
        // The read succeeds and finds no document, since none was written for u4. Success is the
        // point here: the signed-out read in signedOutCallsCarryNoAuthorization is denied on the
        // same kind of path.
        QVERIFY(!read->exists());

        QVERIFY(waitTask(restarted->auth()->signOut()));
        QVERIFY(!credentials->values().contains(
            QString::fromLatin1(cloud::NetworkCloudAuth::kSessionKey)));

        // The sign-out revoked the session on the backend too: a copy of it is worth nothing.
        auto copy = std::make_shared<db::MemorySecureStorage>();
        QVERIFY(waitTask(
            copy->write(QString::fromLatin1(cloud::NetworkCloudAuth::kSessionKey), storedSession)));
        auto stale = makeApp(*m_backend, copy);
        // Restoring takes the stored session at its word, so a user appears although the session
        // is revoked. The refusal comes with the first request for an ID token, and it also clears
        // the user.
        QVERIFY(stale->auth()->currentUser());
        QCOMPARE(waitTask(stale->auth()->getIdToken()).error().code, cloud::errc::kUnauthenticated);
        QVERIFY(!stale->auth()->currentUser());
    }

    void expiredTokenIsRefreshedOnce() {
        // Declared before the app, so it is destroyed after it; the app keeps reading the time
        // from it.
        core::FunctionClock clock;
        auto app = makeApp(*m_backend, {}, QStringLiteral(":memory:"), &clock);
        QVERIFY(signIn(*app, *m_backend, QStringLiteral("u5")));
        const QString first = *waitTask(app->auth()->getIdToken());
        QCOMPARE(*waitTask(app->auth()->getIdToken()), first);
        QVERIFY(m_backend->control().clearJournal());

        // Two hours on: the cached token has expired. Callers at the same time share one refresh.
        const qint64 later = core::Clock::system().nowMicros() + 2LL * 3600 * 1000000;
        clock.setFunction([later] { return later; });
        // Both requests are begun before either is waited for. Waiting for the first one here
        // would let the second simply find the new token in the cache, and the sharing would go
        // untested.
        auto a = app->auth()->getIdToken();
        auto b = app->auth()->getIdToken();
        const auto tokenA = waitTask(std::move(a));
        const auto tokenB = waitTask(std::move(b));
        QVERIFY(tokenA && tokenB);
        QCOMPARE(*tokenA, *tokenB);
        QVERIFY(*tokenA != first);
        // The journal was cleared after the first token was fetched, so the 1 counts the shared
        // refresh alone; a refresh for each caller would give 2.
        QCOMPARE(m_backend->control()
                     .journal(QStringLiteral("/mavunt.cloud.Auth/RefreshIdToken"))
                     ->size(),
                 1);

        // The moved clock was given to the app alone, so this shows that the backend accepts the
        // refreshed token as well.
        const auto reply =
            callMethod(m_backend->channel(), kGetAppConfig, {}, authorization(bearer(*tokenA)));
        QVERIFY(reply.status.ok());
        QVERIFY(*waitTask(app->auth()->getIdToken(true)) != *tokenA);
    }

    void invalidCustomTokenSignsNobodyIn() {
        auto app = makeApp(*m_backend);
        // The reverse of the custom row in badTokensAreRefused: a genuine token from the same
        // backend, but of the wrong kind for signing in.
        const QString idToken = *m_backend->control().mintIdToken(QStringLiteral("u6"));
        const auto result = waitTask(app->auth()->signInWithCustomToken(idToken));
        QCOMPARE(result.error().code, cloud::errc::kUnauthenticated);
        QVERIFY(!app->auth()->currentUser());
    }
};

// Gives the tests an event loop without needing a display. The moc include below is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(CloudAuthTest)
#include "test_cloud_auth.moc"
