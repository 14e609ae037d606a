// The translation bundles served by the local backend's HTTP server, published through its
// control service, and the program's over-the-air layer taking a text from them.
#include "backend_test_support.h"

#include "cloud/test_control.grpc.pb.h"
#include "core/app_paths.h"
#include "core/dot_env.h"
#include "l10n/http_ota_bundle_source.h"
#include "l10n/intl.h"
#include "l10n/lt.h"
#include "l10n/ota_translations.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kProject = QStringLiteral("proj-ota");
const QString kToken = QStringLiteral("ota-token-kept-secret");

} // namespace

// The cases share one backend, started once in initTestCase, and the bundles published there are
// what the later cases read. A case that changes them has to put them back.
class BackendOtaTest : public QObject {
    Q_OBJECT

private:
    // Declared before the control stub so that it is destroyed after it: the stub talks over this
    // backend's channel.
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<cloud::TestControl::Stub> m_control;

    QUrl baseUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_backend->httpPort()));
    }

    // Without a version the request carries neither version nor language, which leaves the project
    // with no bundle: used both to set up a project that only has a token and to withdraw a
    // bundle. An empty app version publishes for programs that have no bundle of their own
    // version. An empty token is accepted only for a project that already has one.
    grpc::Status publish(const QString& project, const QString& token, std::optional<int> version,
                         const QString& confirmText = {}, const QString& appVersion = {}) {
        cloud::PublishOtaBundleRequest req;
        req.set_project_id(project.toStdString());
        req.set_token(token.toStdString());
        req.set_app_version(appVersion.toStdString());
        if (version) {
            req.set_version(*version);
            cloud::OtaLanguage* ko = req.add_languages();
            ko->set_locale("ko");
            (*ko->mutable_texts())["common_confirm"] = confirmText.toStdString();
        }
        cloud::PublishOtaBundleResponse res;
        grpc::ClientContext context;
        BackendClient::prepare(context, std::nullopt);
        return m_control->PublishOtaBundle(&context, req, &res);
    }

    // The HTTP status and body of a bundle request.
    std::pair<int, QByteArray> fetch(const QString& project, const QString& token,
                                     const QString& appVersion, int currentVersion) {
        QNetworkAccessManager network;
        // Used only for the address, so the test asks for the same URL as the program does. The
        // request itself is sent by hand, because the cases check the raw status, 304 and 401
        // included.
        const l10n::HttpOtaBundleSource urls(baseUrl(), token, &network);
        QNetworkRequest request(urls.bundleUrl(project, appVersion, currentVersion));
        // An empty token sends no Authorization header at all, which is the "no token" row, not a
        // header with an empty value.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // The spy exists before the check for a finished reply, so an answer cannot slip between
        // the check and the wait. A timeout gives status 0, which no row expects.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A limit, not a measure: a loaded or sanitizer build answers late, not wrongly.
        if (!reply->isFinished() && !finished.wait(30000))
            return {0, {}};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll()};
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        m_control = cloud::TestControl::NewStub(m_backend->channel());
        QVERIFY(publish(kProject, kToken, 3, QStringLiteral("좋아요")).ok());
        // Published without a token, yet the "version of its own" row still reads it with kToken:
        // the project keeps the token from the publish before.
        QVERIFY(publish(kProject, {}, 5, QStringLiteral("새 버전"), QStringLiteral("9.9.9")).ok());
        // A project with a token and no bundle, so that 404 can be told apart from 401.
        QVERIFY(publish(QStringLiteral("proj-empty"), QStringLiteral("other-token"), std::nullopt)
                    .ok());
    }

    void publishingNeedsAProjectAndAToken() {
        QCOMPARE(publish(QStringLiteral("proj-new"), {}, 1).error_code(),
                 grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(publish({}, kToken, 1).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    }

    void bundleRequests_data() {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<int>("currentVersion");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("version");
        QTest::newRow("new bundle") << kProject << kToken << "2.1.0" << 0 << 200 << 3;
        QTest::newRow("older in use") << kProject << kToken << "2.1.0" << 2 << 200 << 3;
        // The version in use equals the published 3, so there is nothing newer to send: 304. With
        // 2 in use, the row above gets the whole bundle.
        QTest::newRow("newest in use") << kProject << kToken << "2.1.0" << 3 << 304 << 0;
        // With 3 in use, program 9.9.9 gets its own bundle 5, while 2.1.0 gets 304 for the same
        // number.
        QTest::newRow("version of its own") << kProject << kToken << "9.9.9" << 3 << 200 << 5;
        QTest::newRow("wrong token") << kProject << "guess"
                                     << "2.1.0" << 0 << 401 << 0;
        QTest::newRow("no token") << kProject << ""
                                  << "2.1.0" << 0 << 401 << 0;
        // The token is valid, but for kProject. The answer is 401, not the 404 that the project's
        // own token gets below.
        QTest::newRow("another project's token")
            << "proj-empty" << kToken << "2.1.0" << 0 << 401 << 0;
        QTest::newRow("unknown project") << "proj-unknown" << kToken << "2.1.0" << 0 << 401 << 0;
        QTest::newRow("no bundle") << "proj-empty"
                                   << "other-token"
                                   << "2.1.0" << 0 << 404 << 0;
    }

    void bundleRequests() {
        QFETCH(QString, project);
        QFETCH(QString, token);
        QFETCH(QString, appVersion);
        QFETCH(int, currentVersion);
        QFETCH(int, status);
        QFETCH(int, version);
        const auto [code, body] = fetch(project, token, appVersion, currentVersion);
        QCOMPARE(code, status);
        // Only a 200 carries a bundle; the version column of the other rows is an unused 0.
        if (status != 200)
            return;
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        QCOMPARE(json.value(QStringLiteral("version")).toInt(), version);
        const QJsonObject ko = json.value(QStringLiteral("languages")).toArray().first().toObject();
        QCOMPARE(ko.value(QStringLiteral("locale")).toString(), QStringLiteral("ko"));
        QVERIFY(ko.value(QStringLiteral("texts"))
                    .toObject()
                    .contains(QStringLiteral("common_confirm")));
    }

    void publishedTextReplacesTheBuiltInOne() {
        QTemporaryDir dir;
        qputenv("MAVUNT_DATA_DIR", dir.path().toLocal8Bit());
        l10n::Intl intl;
        auto ota = l10n::OtaTranslations::init(
            intl, kProject, QStringLiteral("2.1.0"),
            std::make_unique<l10n::HttpOtaBundleSource>(baseUrl(), kToken),
            std::make_unique<l10n::OtaBundleStore>(dir.filePath(QStringLiteral("bundle.json"))));
        // Loaded once, before any update. The same object must give the new text afterwards, so
        // the checks below also show that a bundle takes effect without loading the texts again.
        const l10n::Lt lt = l10n::Lt::load(intl, QStringLiteral("ko"));
        QCOMPARE(lt.common_confirm(), QStringLiteral("확인"));

        // Runs the event loop until the update's coroutine is done, so the text can be compared
        // right after it.
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        QCOMPARE(ota->bundle().version, 3);
        QCOMPARE(lt.common_confirm(), QStringLiteral("좋아요"));

        // Withdrawn from the project: the built-in text is back.
        QVERIFY(publish(kProject, {}, std::nullopt).ok());
        // An update that finds the bundle withdrawn still succeeds, and it drops the text taken
        // earlier.
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        QCOMPARE(lt.common_confirm(), QStringLiteral("확인"));
        // Puts back version 3 as initTestCase published it, for whatever case reads the project
        // next.
        QVERIFY(publish(kProject, {}, 3, QStringLiteral("좋아요")).ok());
        qunsetenv("MAVUNT_DATA_DIR");
    }
};

// The main without a GUI still provides the application object and event loop that the network
// requests and waits need.
QTEST_GUILESS_MAIN(BackendOtaTest)
#include "test_backend_ota.moc"
