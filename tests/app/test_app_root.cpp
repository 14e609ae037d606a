// The composition root as main builds it: its parts are its own, and the seams it wires
// (the calls' credentials, the first-run sign-out, the program's version).
#include "cloud_test_support.h"
#include "local_backend.h"
#include "wait_for.h"

#include "api/api_services.h"
#include "api/auth_grpc_interface.h"
#include "app/app_root.h"
#include "core/dot_env.h"
#include "db/app_settings.h"
#include "media/meeting_utils.h"
#include "media/qt_media_playback.h"
#include "recording/meeting_recording_service.h"
#include "state/state_services.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

class AppRootTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;

    void loadEnv(app::AppRoot& root) {
        const QString port = QString::number(m_backend->port());
        root.env().loadFromText(QStringLiteral("GRPC_HOST=127.0.0.1\nGRPC_PORT=%1\n"
                                               "AI_GRPC_HOST=127.0.0.1\nAI_GRPC_PORT=%1\n")
                                    .arg(port));
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(m_dir.isValid());
    }

    // Nothing is registered anywhere: two roots alive at once each wire their own parts, and the
    // one that goes takes nothing of the other with it.
    void twoRootsKeepTheirOwnParts() {
        auto first = std::make_unique<app::AppRoot>();
        {
            app::AppRoot second;
            QVERIFY(&second.db() != &first->db());
            first->state().navigation->uid.set(QStringLiteral("first"));
            second.state().navigation->uid.set(QStringLiteral("second"));
            QCOMPARE(first->api().ports.session->uid(), QStringLiteral("first"));
            QCOMPARE(second.api().ports.session->uid(), QStringLiteral("second"));
            QCOMPARE(&second.state().navigation->appSettings, &second.db().appSettings.current());
        }
        QCOMPARE(first->api().ports.session->uid(), QStringLiteral("first"));
        first.reset();
    }

    // The state is built over the root's own parts and the calls see the root's state: nothing
    // is found by type.
    void rootWiresTheStateToItsOwnParts() {
        app::AppRoot root;
        state::StateServices& state = root.state();
        QCOMPARE(&state.navigation->appSettings, &root.db().appSettings.current());

        state.navigation->uid.set(QStringLiteral("someone"));
        state.notifications->deviceId.set(QStringLiteral("device-1"));
        QCOMPARE(root.api().ports.session->uid(), QStringLiteral("someone"));
        QCOMPARE(root.api().ports.session->deviceId(),
                 std::optional<QString>(QStringLiteral("device-1")));
        QVERIFY(!root.api().ports.session->hasUserRecord());

        models::JUser::Fields fields;
        fields.id = QStringLiteral("someone");
        root.api().ports.events->meFetched(models::JUser(fields));
        QCOMPARE(state.navigation->me.get()->id(), QStringLiteral("someone"));
        QVERIFY(root.api().ports.session->hasUserRecord());
        root.api().ports.events->usersLoading({QStringLiteral("a"), QStringLiteral("b")}, true);
        root.api().ports.events->usersLoading({QStringLiteral("a")}, false);
        QCOMPARE(state.apiController->loadingUserIds.get(), QStringList{QStringLiteral("b")});
        root.api().ports.events->userDeleted(QStringLiteral("gone"));
        QCOMPARE(state.navigation->deletedUserIds.get(), QSet<QString>{QStringLiteral("gone")});

        // The meetings list follows the navigation's user: a new account starts empty.
        state.meetingTab->meetings.set({models::JMeeting()});
        state.navigation->uid.set(QStringLiteral("someone-else"));
        QTRY_VERIFY(state.meetingTab->meetings.get().isEmpty());
    }

    // The player screen's players are the program's real ones unless the caller brings its own,
    // and the Qt Multimedia backend that plays recordings is chosen before any is made.
    void playersAreQtMultimediaUnlessGiven() {
        {
            app::AppRoot root;
            QVERIFY(root.players());
            const auto player = root.players()();
            QVERIFY(qobject_cast<media::QtMediaPlayback*>(player.get()));
            QVERIFY(qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"));
        }
        int made = 0;
        app::AppRootOptions options;
        options.players = [&made]() -> std::unique_ptr<media::MediaPlayback> {
            ++made;
            return nullptr;
        };
        app::AppRoot root(std::move(options));
        QVERIFY(!root.players()());
        QCOMPARE(made, 1);
    }

    // The version GetAppConfig sends (and the over-the-air bundles are kept under) is the
    // project's.
    void versionIsTheProjectVersion() {
        app::AppRoot root(app::AppRootOptions{makeApp(*m_backend)});
        loadEnv(root);
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(MAVUNT_TEST_VERSION));
        root.api().grpcClient.init();
        QVERIFY(m_backend->control().clearJournal().ok());
        (void)waitTask(root.api().auth.getAppConfig());
        const auto calls = m_backend->control().journal(QStringLiteral("/ApiService/GetAppConfig"));
        QVERIFY(calls && calls->size() == 1);
        GetAppConfigRequest request;
        QVERIFY(request.ParseFromString(calls->front().request()));
        QCOMPARE(QString::fromStdString(request.version()), QStringLiteral(MAVUNT_TEST_VERSION));
    }

    // Without a test helper registering anything: the root's own session and token source.
    void callsCarryTheBearerTokenAndTheDeviceId() {
        auto cloudApp = makeApp(*m_backend);
        app::AppRoot root(app::AppRootOptions{cloudApp});
        loadEnv(root);
        QVERIFY(signIn(*cloudApp, *m_backend, QStringLiteral("root-user")));
        root.api().grpcClient.init();
        QVERIFY(m_backend->control().clearJournal().ok());
        (void)waitTask(root.api().auth.checkHandle(QStringLiteral("someone")));

        const auto calls = m_backend->control().journal(QStringLiteral("/ApiService/CheckHandle"));
        QVERIFY(calls && calls->size() == 1);
        const auto authorization = ControlClient::metadata(calls->front(), "authorization");
        QVERIFY(authorization);
        QVERIFY2(authorization->startsWith("Bearer ") && authorization->size() > 7,
                 authorization->constData());
        QVERIFY(ControlClient::metadata(calls->front(), "device_id"));
        (void)waitTask(cloudApp->auth()->signOut());
    }

    // A user left signed in by an earlier installation is signed out at the first start.
    void firstRunSignsOutALeftoverCloudUser() {
        auto cloudApp = makeApp(*m_backend);
        app::AppRoot root(app::AppRootOptions{cloudApp});
        QVERIFY(signIn(*cloudApp, *m_backend, QStringLiteral("leftover")));
        QVERIFY(cloudApp->auth()->currentUser());
        root.db().appSettings.init(m_dir.filePath(QStringLiteral("first-run.json")));
        waitTask(root.db().appSettings.checkAppFirstInitialization());
        QVERIFY(!cloudApp->auth()->currentUser());
        QCOMPARE(
            root.db().appSettings.store()->getBool(QStringLiteral("hasAppInitialized")).value(),
            std::optional<bool>(true));
    }
};

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
