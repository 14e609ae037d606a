// A newcomer's way in, as a person takes it, through the composition root against a backend of
// its own and a fresh data folder: the sign-in screen, the terms, the e-mail and the code from the
// backend's outbox, the profile set-up with a photo, and the desktop shell showing the avatar.
// Each step is saved as a picture in build/screenshots ("signup-<n>-<step>.png").
#include "signin_test_support.h"
#include "support/real_work.h"
#include "ui_test_support.h"

#include "app/settings_wiring.h"
#include "cloud/firebase_settings.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "state/register_up_controller.h"
#include "state/user_startup.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/settings/edit_id_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/stored_theme_preference.h"
#include "ui/shell/desktop_main_screen.h"
#include "ui/shell/desktop_sidebar_navigation.h"
#include "ui/signin/sign_in_screen.h"
#include "ui/signin/sign_in_with_email_screen.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;

namespace {

// The folder for the pictures. A non-empty MAVUNT_SCREENSHOT_DIR is taken as it stands; without
// it, "/screenshots" is added to MAVUNT_BINARY_DIR, or to the current directory when that is not
// set either. With only MAVUNT_BINARY_DIR=/b the pictures go to /b/screenshots.
QString screenshotDir() {
    const QString base = qEnvironmentVariable("MAVUNT_SCREENSHOT_DIR");
    return base.isEmpty() ? qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
                                QStringLiteral("/screenshots")
                          : base;
}

// A photo as a camera would give it: a face-like disc on a coloured background.
QByteArray samplePhoto() {
    // Drawn here, so the test needs no image file. The disc has radii of 130 and 150 around (240,
    // 220): it covers x 110 to 370 and y 70 to 370, well inside the 480-pixel square.
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(QColor(0x86, 0x68, 0xFF));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xFF, 0xD8, 0xB0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(240, 220), 130, 150);
    // The painter must let go of the image before it is encoded; left to its destructor, it would
    // still be painting on it when pngOf reads it.
    painter.end();
    return test::pngOf(image);
}

} // namespace

// One long test over one backend: each step leaves the state that the next starts from, so the
// steps can't be reordered or run alone.
class SignUpFlowTest : public QObject {
    Q_OBJECT

private:
    // Started in initTestCase and stopped in cleanupTestCase; the root, the app and the navigation
    // used in between all come from it.
    ApiFixture m_fixture;
    // Number of the last picture taken. It goes up before use, so the first file is
    // "signup-1-sign-in.png" and the ninth "signup-9-settings-new-id.png"; a snap added in the
    // middle renumbers those after it.
    int m_step = 0;

    // Saves the window as it looks now. The events are handled first and 60 ms more are waited
    // out, so that pending layout and painting get done before the grab. A failed check here marks
    // the test as failed but leaves only this function: the flow goes on after it.
    void snap(QWidget& window, const QString& name) {
        QCoreApplication::processEvents();
        QTest::qWait(60);
        const QImage image = window.grab().toImage();
        QVERIFY(!image.isNull());
        const QString path =
            screenshotDir() + QStringLiteral("/signup-%1-%2.png").arg(++m_step).arg(name);
        QVERIFY2(image.save(path), qPrintable(path));
    }

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Needs the started fixture, since both the root and the app belong to it, and must come
        // before the flow, which uploads a photo later on.
        m_fixture.root().cloud().storageUSRef = m_fixture.app().storage();
        test::setUpFrame();
        // mkpath also succeeds when the folder is there already. It has to exist before the first
        // snap, because QImage::save creates no folders.
        QVERIFY(QDir().mkpath(screenshotDir()));
    }
    void cleanupTestCase() { m_fixture.stop(); }

    void newcomerSignsUpAndArrivesInTheShell() {
        // Owns the pages put into its layout. The shells are still deleted by hand, because they
        // use locals declared further down, which go out of scope before the window does.
        QWidget window;
        window.resize(DesktopMainScreen::kWindowSize);
        auto* pages = new QStackedLayout(&window);
        state::NavigationService& navigation = m_fixture.navigation();
        // No stored user at the start. This is what makes the start-up below route to the profile
        // set-up and not straight to the main screen.
        QVERIFY(m_fixture.root().db().realm->count<db::RUser>() == 0);
        // The screens read their texts in the root's language, as the program's do.
        l10n::Localization& localization = m_fixture.root().localization();
        const l10n::Lt& lt = l10n::textsOf(&localization);

        // Sign-in screen.
        SignInServices services =
            SignInServices::of(m_fixture.state(), &localization, m_fixture.env());
        // Takes the addresses the screen wants to open, so that no browser starts during the test;
        // returning true reports each as opened. It must be in place before the services are
        // handed to the screen.
        QList<QUrl> opened;
        services.openUrl = [&opened](const QUrl& url) {
            opened.append(url);
            return true;
        };
        auto* signIn = new SignInScreen(services);
        pages->addWidget(signIn);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        snap(window, QStringLiteral("sign-in"));

        // Terms: read the terms page, give the marketing consent, accept.
        QTest::mouseClick(signIn->startButton(), Qt::LeftButton);
        // The overlay may not exist yet right after the click, so each try checks the pointer
        // before asking whether it is visible.
        QTRY_VERIFY_WITH_TIMEOUT(signIn->termsOverlay() && signIn->termsOverlay()->isVisible(),
                                 kRealWorkWaitMs);
        auto* terms = signIn->termsOverlay()->findChild<TermsSheet*>();
        QVERIFY(terms);
        QTest::mouseClick(terms->findChild<QWidget*>(QStringLiteral("termsOfUseRow")),
                          Qt::LeftButton);
        // Exactly one address: the tap on the row opens the terms page once, and nothing before it
        // opened any.
        QCOMPARE(opened.size(), 1);
        QTest::mouseClick(terms->marketingRow(), Qt::LeftButton);
        // The consent is checked twice: here in the sheet, and after the continue button in the
        // register-up controller, which shows that the sheet's choice was handed on.
        QVERIFY(terms->marketingAgreed());
        snap(window, QStringLiteral("terms"));
        QTest::mouseClick(terms->continueButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(signIn->methodOverlay() && signIn->methodOverlay()->isVisible(),
                                 kRealWorkWaitMs);
        QVERIFY(m_fixture.state().registerUp.isMarketingAgreed.get());
        snap(window, QStringLiteral("sign-in-method"));

        // E-mail and code.
        auto* startWithEmail =
            signIn->methodOverlay()->findChild<QLabel*>(QStringLiteral("startWithEmail"));
        QVERIFY(startWithEmail);
        // The way on is a link inside a label's text. Its signal is sent directly, since a click
        // would have to hit the place where the link's words happen to be laid out.
        emit startWithEmail->linkActivated(QStringLiteral("#"));
        QTRY_VERIFY_WITH_TIMEOUT(signIn->emailScreen() && signIn->emailScreen()->isVisible(),
                                 kRealWorkWaitMs);
        SignInWithEmailScreen* email = signIn->emailScreen();
        const QString address = QStringLiteral("newcomer@example.com");
        email->emailField()->setFocus();
        QTest::keyClicks(email->emailField(), address);
        snap(window, QStringLiteral("email"));
        QTest::mouseClick(email->mainButton(), Qt::LeftButton);
        // The code step shows that the request for a code has been answered, so the outbox is read
        // only after it.
        QTRY_VERIFY_WITH_TIMEOUT(email->showsCodeStep(), kRealWorkWaitMs);
        const QString code = test::codeFromOutbox(m_fixture.control(), address);
        // Checked before typing, so that a missing or cut code fails here and not later as a
        // sign-in that never comes.
        QCOMPARE(code.size(), 6);
        QTest::keyClicks(email->codeField(), code);
        snap(window, QStringLiteral("code"));

        // Filled by the signal. The connection is made before the click that starts the sign-in,
        // or a quick answer could be missed; an empty value means "not yet" to the wait below.
        QString uid;
        connect(signIn, &SignInScreen::signedIn, this, [&uid](const QString& id) { uid = id; });
        QTest::mouseClick(email->mainButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!uid.isEmpty(), kRealWorkWaitMs);
        // The screen's signal and the auth client must agree on who signed in.
        QCOMPARE(m_fixture.app().auth()->currentUser()->uid, uid);

        // What the first screen does on the sign-in: load the stored user and route by it.
        navigation.uid.set(uid);
        // waitTask runs the task to its end, so the status can be compared at once, without
        // polling.
        waitTask(m_fixture.state().userStartup.initializeUserData());
        // Signed in but with no profile yet: the route is the set-up, and it turns to main only
        // once the profile is saved.
        QCOMPARE(navigation.systemStatus.get(), state::ESystemStatus::registerUser);

        auto* profile = new SetProfileScreen(ProfileServices::of(m_fixture.state(), &localization),
                                             true, false);
        pages->addWidget(profile);
        pages->setCurrentWidget(profile);
        // Typed with capitals on purpose: the saved handle is compared with "new.comer" below, so
        // the set-up has to lower the case of the ID. The given name keeps its capital.
        QTest::keyClicks(profile->idField(), QStringLiteral("New.Comer"));
        QTest::keyClicks(profile->givenNameField(), QStringLiteral("Mina"));
        QTest::keyClicks(profile->familyNameField(), QStringLiteral("Kim"));
        QTest::keyClicks(profile->companyField(), QStringLiteral("Mavunt"));
        // Hands over the image bytes directly, in place of a file dialog, which a test could not
        // operate.
        profile->setPickedPhoto(samplePhoto());
        snap(window, QStringLiteral("profile-set-up"));
        bool saved = false;
        connect(profile, &SetProfileScreen::saved, this, [&saved] { saved = true; });
        QTest::mouseClick(profile->findChild<QPushButton*>(QStringLiteral("saveButton")),
                          Qt::LeftButton);
        // The save includes the work on the photo, hence a limit of its own: 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(saved, 15000);
        QCOMPARE(navigation.systemStatus.get(), state::ESystemStatus::main);
        const models::JProfile me = navigation.me.get()->defaultProfile();
        QCOMPARE(me.handle(), QStringLiteral("new.comer"));
        QCOMPARE(me.givenName(), QStringLiteral("Mina"));
        // The thumbnail's name need not end the address, as a query may follow it, so finding it
        // anywhere is enough.
        QVERIFY(me.thumbnailImgUrl().endsWith(QStringLiteral("-thumb.jpg")) ||
                me.thumbnailImgUrl().contains(QStringLiteral("-thumb.jpg")));

        // The desktop shell with the user's avatar.
        DesktopShellState shellState;
        DesktopShellContext context = shellState.context();
        // The context takes pointers to the navigation's own values, not copies. That is how the
        // set(2) further down reaches the shell, and why these values must live longer than the
        // shell.
        context.desktopTabIndex = &navigation.desktopTabIndex;
        context.uid = &navigation.uid;
        context.me = &navigation.me;
        context.images = &m_fixture.root().images();
        auto* shell = new DesktopMainScreen(context);
        pages->addWidget(shell);
        pages->setCurrentWidget(shell);
        QTRY_VERIFY_WITH_TIMEOUT(shell->isReady(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shell->sidebar()->avatar(), kRealWorkWaitMs);
        ProfileImageWidget* avatar = shell->sidebar()->avatar();
        // The address is known before the picture is: the picture is loaded afterwards, so it gets
        // a wait of its own.
        QVERIFY(avatar->sourceAddress().contains(QStringLiteral("-thumb.jpg")));
        QTRY_VERIFY_WITH_TIMEOUT(!avatar->currentPicture().isNull(), kRealWorkWaitMs);
        snap(window, QStringLiteral("main"));
        // This shell was built from a context with no settings page given. It is taken down before
        // a second one is built from the completed context.
        pages->removeWidget(shell);
        delete shell;

        // The settings tab: the dark theme, a new ID, and the log-out.
        StoredThemePreference store(m_fixture.root().state().preferences);
        ThemeController theme(store, m_fixture.root().theme());
        // The wiring uses the theme controller, which uses the store, so they are made in this
        // order. The page factory below holds the wiring by reference; all three stay alive until
        // the second shell is deleted.
        app::SettingsWiring settingsWiring(m_fixture.root(), theme,
                                           app::makeStorageService(m_fixture.root()));
        context.screens.settings = [&settingsWiring](QWidget* parent) {
            return makeSettingsPages(settingsWiring.context(), parent);
        };
        shell = new DesktopMainScreen(withDefaults(context));
        pages->addWidget(shell);
        pages->setCurrentWidget(shell);
        QTRY_VERIFY_WITH_TIMEOUT(shell->isReady(), kRealWorkWaitMs);
        // Index 2 is the settings tab, as the search for a SettingsScreen right after shows. The
        // page may come a little later, hence the wait.
        navigation.desktopTabIndex.set(2);
        QTRY_VERIFY_WITH_TIMEOUT(shell->findChild<SettingsScreen*>(), kRealWorkWaitMs);
        auto* settings = shell->findChild<SettingsScreen*>();
        // The screen puts "@" before the stored handle.
        QCOMPARE(settings->idText(), QStringLiteral("@new.comer"));
        QTest::mouseClick(settings->themeSwitch(), Qt::LeftButton);
        QTRY_COMPARE(m_fixture.root().theme().brightness(), Brightness::dark);
        snap(window, QStringLiteral("settings-dark"));

        QTest::mouseClick(settings->row(lt.settings_Id()), Qt::LeftButton);
        // The stack that the settings page sits in. The row's tap puts the edit page on top of it,
        // and the settings page stays below, to be found again after the change.
        auto* pagesOfSettings = PageStack::of(settings);
        QTRY_VERIFY(qobject_cast<EditIdScreen*>(pagesOfSettings->top()));
        auto* editId = qobject_cast<EditIdScreen*>(pagesOfSettings->top());
        // keyClicks adds to what a field holds, so an old ID left in it would end up in the new
        // one.
        editId->newIdField()->clear();
        QTest::keyClicks(editId->newIdField(), QStringLiteral("mina.kim"));
        QTest::mouseClick(editId->saveButton(), Qt::LeftButton);
        ModalOverlay* done = nullptr;
        // Each try looks for the overlay again and keeps what it found in `done`; the inner
        // brackets mark the assignment as meant and not a mistyped comparison.
        QTRY_VERIFY_WITH_TIMEOUT(
            (done = test::overlayShowing(&window, lt.settings_changeCompleted())), kRealWorkWaitMs);
        QTest::mouseClick(done->findChild<QWidget*>(QStringLiteral("dialogButton1")),
                          Qt::LeftButton);
        // Closing the message also leaves the edit page. The same settings object is on top again,
        // so its text must have been updated in place.
        QTRY_VERIFY(pagesOfSettings->top() == settings);
        QCOMPARE(settings->idText(), QStringLiteral("@mina.kim"));
        snap(window, QStringLiteral("settings-new-id"));

        QTest::mouseClick(settings->row(lt.common_logout()), Qt::LeftButton);
        ModalOverlay* logOut = nullptr;
        QTRY_VERIFY((logOut = test::overlayShowing(&window, lt.system_logout())));
        // In this dialog the second button is the one that confirms; the message above was closed
        // with the first.
        QTest::mouseClick(logOut->findChild<QWidget*>(QStringLiteral("dialogButton2")),
                          Qt::LeftButton);
        // Signed out everywhere: the first screen routes to the sign-in.
        QTRY_VERIFY_WITH_TIMEOUT(navigation.uid.get().isEmpty(), 15000);
        QVERIFY(!m_fixture.app().auth()->currentUser());
        // The sign-out goes on after the route changes (the backend is told of the cloud
        // sign-out): the flow ends once the whole of it has.
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.root().api().backgroundTasks.isIdle(), kRealWorkWaitMs);
        // The switch turned the root's theme dark; it goes back to light before the shell is taken
        // down.
        m_fixture.root().theme().apply(Brightness::light);
        // Deleted here, while the wiring, the theme controller and the context's state still
        // exist; at the end of the function they would go before the window and its pages.
        pages->removeWidget(shell);
        delete shell;
    }
};

QTEST_MAIN(SignUpFlowTest)
#include "test_ui_signup_flow.moc"
