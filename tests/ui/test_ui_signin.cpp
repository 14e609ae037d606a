// The e-mail code sign-in, the terms sheet and the profile form against a backend of the test
// program's own: throttle and countdown on virtual time, the code from the backend's outbox, the
// stored user before the cloud sign-in, the banned and withdrawal paths, and the profile save with
// its pictures in file storage.
#include "signin_test_support.h"
#include "support/real_work.h"
#include "ui_test_support.h"
#include "virtual_timers.h"

#include "api/api_services.h"
#include "api/user_utils.h"
#include "cloud/file_storage.h"
#include "cloud/firebase_settings.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "l10n/localization.h"
#include "state/register_up_controller.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/signin/sign_in_screen.h"
#include "ui/signin/sign_in_with_email_screen.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;

namespace {

// These paths serve both as the key for looking up recorded requests with calls() and as the
// target of scriptAnswer(), so a test can script a call and count it under one name.
const QString kStart = QStringLiteral("/ApiService/StartSignInWithEmail");
const QString kVerify = QStringLiteral("/ApiService/VerifySignInWithEmail");
const QString kUpsert = QStringLiteral("/ApiService/UpsertProfile");

QByteArray pngOf(QColor colour) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    return test::pngOf(image);
}

} // namespace

// One backend and one window serve the whole run. init() empties the database, the scripts, the
// journal and the sign-up controller, and cleanup() removes overlays, the toast and the signed-in
// user, so a test starts without traces of the one before. Tests drive a screen through its own
// methods, wait with waitTask(), and then compare the screen, the recorded calls, the local
// database and the cloud app.
class SignInTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    std::unique_ptr<QWidget> m_window;
    // Shared with the screens through services(). init() puts a new object here, so advancing time
    // in one test does not fire timers that a screen of an earlier test had started.
    std::shared_ptr<VirtualTimers> m_timers;
    // Set by the cloud sign-in seam: how many users were stored when it ran.
    qint64 m_rowsAtSignIn = -1;
    // Addresses handed to the openUrl hook, in the order of the calls; no browser is started.
    QList<QUrl> m_opened;

    // The hooks capture this, so a screen built from these services must not outlive the test
    // object.
    SignInServices services(bool korean = false) {
        SignInServices s;
        s.navigation = &m_fixture.navigation();
        s.registerUp = &m_fixture.state().registerUp;
        s.account = &m_fixture.state().account;
        s.timers = m_timers;
        // The stored users are counted before the sign-in is awaited, so the number shows what was
        // in the database when the sign-in was asked for: 1 means the user came first, and the
        // untouched -1 means this hook never ran. The captured this lives in the closure and not
        // in the coroutine frame, so code added after the await would need the closure to be still
        // alive.
        s.cloudSignIn = [this](QString token) -> QCoro::Task<core::Status> {
            m_rowsAtSignIn = m_fixture.root().db().realm->count<db::RUser>();
            co_return co_await m_fixture.state().account.signInWithCustomToken(std::move(token));
        };
        s.openUrl = [this](const QUrl& url) {
            m_opened.append(url);
            return true;
        };
        // Captured by value because the hook is called after services() has returned and its
        // parameter is gone.
        s.isLanguageKorean = [korean] { return korean; };
        s.webHost = QStringLiteral("example.test");
        return s;
    }

    // Returns the screen with its own type, so a test can create, show and keep it in one
    // expression.
    template <class W> W* show(W* screen) {
        test::showInPlace(m_window.get(), screen);
        return screen;
    }

    // The texts of the screens, which are handed no language: the built-in English ones.
    static const l10n::Lt& texts() { return l10n::textsOf(nullptr); }

    SignInWithEmailScreen* emailScreen(bool korean = false) {
        return show(new SignInWithEmailScreen(services(korean)));
    }

    // Requests a code for the address on a fresh screen and waits for the code step.
    SignInWithEmailScreen* codeStepFor(const QString& email) {
        SignInWithEmailScreen* screen = emailScreen();
        screen->emailField()->setText(email);
        // Waiting for the whole task means the backend has answered and the screen has handled it,
        // so a test may read the outbox or call verify() right afterwards.
        waitTask(screen->requestVerificationCode());
        return screen;
    }

    // Signs up through the backend's e-mail code and signs the cloud app in; the new uid.
    QString signUp(const QString& email) {
        // Takes the same steps as the screens without showing one: start, read the code, verify it
        // with the hash from the start answer, store the user, sign the cloud app in. A step that
        // fails ends it with an empty string, so callers have to check the uid before using it.
        auto& auth = m_fixture.root().api().auth;
        const auto started = waitTask(auth.startSignInWithEmail(false, email));
        if (!started.success())
            return {};
        const QString code = test::codeFromOutbox(m_fixture.control(), email);
        const auto verified = waitTask(
            auth.verifySignInWithEmail(email, QString::fromStdString(started.hash()), false, code));
        if (!verified.success())
            return {};
        // Stored ahead of the cloud sign-in, the same order that
        // rightCodeStoresTheUserBeforeTheCloudSignIn() demands of the screen.
        const auto stored = waitTask(auth.storeSignedInUser(verified.user()));
        if (!stored)
            return {};
        if (!waitTask(m_fixture.state().account.signInWithCustomToken(
                QString::fromStdString(verified.customtoken()))))
            return {};
        // Reached after all steps have succeeded, so a failed sign-up leaves the navigation state
        // alone. The profile tests read and change the signed-in user through me.
        auto& navigation = m_fixture.navigation();
        navigation.uid.set(stored->id());
        navigation.me.set(stored.value());
        return stored->id();
    }

    // A listing that fails and a folder without files both give an empty list.
    QStringList storedFiles(const QString& folder) {
        const auto listed = waitTask(m_fixture.root().cloud().storageUSRef->ref(folder).listAll());
        QStringList names;
        if (listed) {
            for (const auto& item : listed->items)
                names.append(item.name());
        }
        // Sorting makes comparisons independent of the listing order. The character '-' sorts
        // before '.', so "<uuid>-thumb.jpg" comes ahead of "<uuid>.jpg"; the picture test relies
        // on these positions.
        names.sort();
        return names;
    }

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Needs the started fixture, whose app supplies the storage. storedFiles() reads through
        // this same reference, so it looks where the profile pictures are put.
        m_fixture.root().cloud().storageUSRef = m_fixture.app().storage();
        test::setUpFrame();
        m_window = std::make_unique<QWidget>();
        // A set size gives the layout checks a known width to work with, such as the picture that
        // has to be wider than 300.
        m_window->resize(900, 760);
        new QVBoxLayout(m_window.get());
    }
    void cleanupTestCase() {
        // The window goes first: its screens hold pointers to the navigation, account and sign-up
        // state of the fixture, which must still be there while they are destroyed.
        m_window.reset();
        m_fixture.stop();
    }
    void init() {
        m_timers = std::make_shared<VirtualTimers>();
        m_rowsAtSignIn = -1;
        m_opened.clear();
        // When a check in init() fails, Qt Test does not run the test function, so no test works
        // on leftover rows or scripts.
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        m_fixture.state().registerUp.reset();
    }
    void cleanup() {
        // Qt Test calls cleanup() after a failed test too, so an overlay left open by a check that
        // returned early is closed here. Deleting the toast overlay does nothing when there is
        // none.
        test::closeOverlays(m_window.get());
        // Each test reads its own first toast.
        delete toastOverlay(m_window.get());
        m_fixture.signOut();
        m_fixture.navigation().me.set(std::nullopt);
    }

    // ---- E-mail code ----

    void twoTapsWithinTheThrottleSendOneRequest() {
        SignInWithEmailScreen* screen = emailScreen();
        screen->emailField()->setText(QStringLiteral("throttle@example.com"));
        // Both tasks are started before either is waited for, and virtual time stands still in
        // between, so the second request falls inside the throttle window of the first. The second
        // task still has to finish, although it sends nothing.
        auto first = screen->requestVerificationCode();
        auto second = screen->requestVerificationCode();
        waitTask(std::move(first));
        waitTask(std::move(second));
        QCOMPARE(m_fixture.calls(kStart).size(), 1);
        QVERIFY(screen->showsCodeStep());
        // After the window a new request goes out (the resend path).
        m_timers->advance(SignInWithEmailScreen::kRequestThrottleMs);
        // Time has moved by exactly the throttle length, so this also fixes the boundary: a
        // request at the end of the window is let through.
        waitTask(screen->requestVerificationCode());
        QCOMPARE(m_fixture.calls(kStart).size(), 2);
        const auto request =
            ApiFixture::request<StartSignInWithEmailRequest>(m_fixture.calls(kStart).front());
        QCOMPARE(QString::fromStdString(request.email()), QStringLiteral("throttle@example.com"));
        QVERIFY(!request.cancelwithdrawal());
        QVERIFY(!request.languagecode().empty());
    }

    void invalidAddressSendsNothing() {
        SignInWithEmailScreen* screen = emailScreen();
        // The one-letter ending after the last dot is what makes this address invalid; the rest is
        // well formed.
        screen->emailField()->setText(QStringLiteral("someone@example.c"));
        waitTask(screen->requestVerificationCode());
        QVERIFY(m_fixture.calls(kStart).isEmpty());
        QVERIFY(test::overlayShowing(m_window.get(), texts().signup_notValidEmailAddress()));
        QVERIFY(!screen->showsCodeStep());
        // The early way out must leave the screen usable, otherwise the address could not be
        // corrected and sent again.
        QVERIFY(!screen->isBusy());
    }

    void resendCountsDownThenOpens() {
        SignInWithEmailScreen* screen = codeStepFor(QStringLiteral("countdown@example.com"));
        QVERIFY(screen->showsCodeStep());
        const l10n::Lt& lt = texts();
        // The code lives 150 seconds, shown as 02:30, while the resend button has a shorter wait
        // of 30 seconds; both run down together.
        QCOMPARE(screen->countdownLabel()->text(), QStringLiteral("02:30"));
        // The label is compared before time moves: the first pass sees 30 with no second gone, and
        // the last sees 1 and then advances to 0. After the loop 30 of the 150 seconds have
        // passed, which leaves 02:00 on the countdown and the button open.
        for (int left = 30; left >= 1; --left) {
            QCOMPARE(screen->resendButton()->text(), lt.signup_secondsLeft(left));
            QVERIFY(!screen->resendButton()->isActive());
            m_timers->advance(1000);
        }
        QCOMPARE(screen->resendButton()->text(), lt.signup_resend());
        QVERIFY(screen->resendButton()->isActive());
        QCOMPARE(screen->countdownLabel()->text(), QStringLiteral("02:00"));
        // The remaining 120 seconds pass in one step and must still be counted down fully to 0.
        m_timers->advance(120 * 1000);
        QCOMPARE(screen->remainingSeconds(), 0);
        QCOMPARE(screen->countdownLabel()->text(), lt.signup_enterNewCode());
        // The countdown has to stop its own timer at zero; one left running would show up in this
        // count.
        QCOMPARE(m_timers->activeCount(), 0);
        // An expired code is not sent.
        screen->codeField()->setText(QStringLiteral("123456"));
        waitTask(screen->verify());
        QVERIFY(m_fixture.calls(kVerify).isEmpty());
        QVERIFY(test::overlayShowing(m_window.get(), lt.signup_notReceiveCode()));
    }

    void wrongCodeIsInvalidFormat() {
        SignInWithEmailScreen* screen = codeStepFor(QStringLiteral("wrong@example.com"));
        const QString right =
            test::codeFromOutbox(m_fixture.control(), QStringLiteral("wrong@example.com"));
        QVERIFY(!right.isEmpty());
        // Picks a six-digit code that is certain to differ from the one sent, even in the rare
        // case that the backend drew 000000 itself.
        screen->codeField()->setText(right == QLatin1String("000000") ? QStringLiteral("111111")
                                                                      : QStringLiteral("000000"));
        waitTask(screen->verify());
        // The wrong code does reach the backend, unlike an expired one, which the screen holds
        // back.
        QCOMPARE(m_fixture.calls(kVerify).size(), 1);
        QVERIFY(test::overlayShowing(m_window.get(), texts().common_invalidFormat()));
        QCOMPARE(m_fixture.root().db().realm->count<db::RUser>(), 0);
        // A refused code keeps the sign-in unfinished, so leaving must still go through the stop
        // dialog.
        QVERIFY(!screen->leaveAllowed());
        QVERIFY(!screen->isBusy());
    }

    void rightCodeStoresTheUserBeforeTheCloudSignIn() {
        const QString email = QStringLiteral("right@example.com");
        // Consent is set before the code is requested and has to survive until the verification,
        // whose request is checked for it below.
        m_fixture.state().registerUp.isMarketingAgreed.set(true);
        SignInWithEmailScreen* screen = codeStepFor(email);
        screen->codeField()->setText(test::codeFromOutbox(m_fixture.control(), email));
        // The spy must be attached before verify(), as the signal is emitted while that task runs.
        QSignalSpy signedIn(screen, &SignInWithEmailScreen::signedIn);
        waitTask(screen->verify());
        QCOMPARE(signedIn.size(), 1);
        // A count of 0 would mean that the cloud sign-in ran before the user was written.
        QCOMPARE(m_rowsAtSignIn, 1);
        const QString uid = signedIn.front().front().toString();
        QVERIFY(m_fixture.root().db().realm->find<db::RUser>(uid));
        QCOMPARE(m_fixture.app().auth()->currentUser()->uid, uid);
        // With leaving allowed, the stop dialog task returns true without a question. Nobody
        // answers a dialog in this test, so one that opened would keep the wait below from ending.
        QVERIFY(screen->leaveAllowed());
        const auto request =
            ApiFixture::request<VerifySignInWithEmailRequest>(m_fixture.calls(kVerify).front());
        QVERIFY(request.ismarketingagreed());
        // Leaving is no longer questioned.
        QVERIFY(waitTask(screen->showStopDialog()));
    }

    // Two different reasons lead to the same blocked path: a banned status, and an accepted answer
    // that carries no token for the cloud sign-in.
    void bannedUserWritesNothing_data() {
        QTest::addColumn<bool>("banned");
        QTest::newRow("banned status") << true;
        QTest::newRow("no custom token") << false;
    }
    void bannedUserWritesNothing() {
        QFETCH(bool, banned);
        SignInWithEmailScreen* screen =
            codeStepFor(banned ? QStringLiteral("banned@example.com")
                               : QStringLiteral("tokenless@example.com"));
        VerifySignInWithEmailResponse answer;
        answer.set_success(true);
        answer.mutable_user()->set_id("banned-user");
        answer.mutable_user()->set_status(banned ? EUS_BANNED : EUS_VALID);
        // The banned row does get a token, so its status alone must stop the sign-in; the other
        // row has a valid status and lacks just the token.
        if (banned)
            answer.set_customtoken("token");
        QVERIFY(m_fixture.scriptAnswer(kVerify, answer));
        // The answer is scripted, so this code need not match the one that was sent.
        screen->codeField()->setText(QStringLiteral("123456"));
        QSignalSpy left(screen, &SignInWithEmailScreen::leftToFirst);
        waitTask(screen->verify());
        // Writes go through a queue, so it is emptied before the count; otherwise a user written
        // late could slip past the check.
        m_fixture.drainWriteQueue();
        QCOMPARE(m_fixture.root().db().realm->count<db::RUser>(), 0);
        // Still the value from init(), so the cloud sign-in hook was not called at all.
        QCOMPARE(m_rowsAtSignIn, -1);
        QVERIFY(!m_fixture.app().auth()->currentUser());
        ModalOverlay* blocked = test::overlayShowing(m_window.get(), texts().signup_blockedUser());
        QVERIFY(blocked);
        // "Confirm" goes back to the first route.
        auto* confirm = blocked->findChild<QAbstractButton*>();
        QVERIFY(confirm);
        confirm->click();
        // The click finishes the dialog, and the waiting code goes on from there, so the signal
        // may come after click() has returned.
        QTRY_COMPARE_WITH_TIMEOUT(left.size(), 1, kRealWorkWaitMs);
    }

    void withdrawalCancelAsksWithItsOwnTexts() {
        SignInWithEmailScreen* screen = emailScreen();
        screen->emailField()->setText(QStringLiteral("leaving@example.com"));
        StartSignInWithEmailResponse pending;
        // A refusal together with the withdrawal flag makes the screen ask whether to cancel the
        // withdrawal, where a plain failure has no such question.
        pending.set_success(false);
        pending.set_cancelwithdrawal(true);
        QVERIFY(m_fixture.scriptAnswer(kStart, pending));
        // The task is kept and not waited for yet, because it stays suspended until the question
        // is answered; waiting here would never end.
        auto request = screen->requestVerificationCode();
        const l10n::Lt& lt = texts();
        ModalOverlay* question = nullptr;
        // The overlay appears once the scripted answer has arrived, so it has to be polled for.
        QVERIFY(waitUntil([&] {
            question = test::overlayShowing(m_window.get(), lt.signup_cancelWithdrawalTitle());
            return question != nullptr;
        }));
        QVERIFY(test::overlayShowing(m_window.get(), lt.signup_cancelWithdrawalBody()));
        QVERIFY(!test::overlayShowing(m_window.get(), lt.feedScreen_stopDraftTitle()));
        // Answering true lets the suspended request go on and send a second call, this time with
        // the withdrawal flag set. The first call must not carry it, since the user had not agreed
        // yet.
        question->finish(true);
        waitTask(std::move(request));
        const auto calls = m_fixture.calls(kStart);
        QCOMPARE(calls.size(), 2);
        QVERIFY(!ApiFixture::request<StartSignInWithEmailRequest>(calls[0]).cancelwithdrawal());
        QVERIFY(ApiFixture::request<StartSignInWithEmailRequest>(calls[1]).cancelwithdrawal());
        QVERIFY(screen->showsCodeStep());
        // The countdown begins with the second, successful answer, so the time spent on the
        // question does not shorten it.
        QCOMPARE(screen->remainingSeconds(), SignInWithEmailScreen::kCountdownSeconds);
        QVERIFY(screen->cancelsWithdrawal());
    }

    void stopDialogClearsTheController() {
        auto& controller = m_fixture.state().registerUp;
        controller.isMarketingAgreed.set(true);
        SignInWithEmailScreen* screen = codeStepFor(QStringLiteral("stop@example.com"));
        // Makes sure there is something to clear; without it the empty hash at the end would prove
        // nothing.
        QVERIFY(!controller.hash.get().isEmpty());
        auto leaving = screen->showStopDialog();
        ModalOverlay* dialog = nullptr;
        QVERIFY(waitUntil([&] {
            dialog = test::overlayShowing(m_window.get(), texts().feedScreen_stopDraftTitle());
            return dialog != nullptr;
        }));
        // True means leave: the task then returns true and the controller loses its address, hash
        // and consent. The dialog has to be finished before the task is waited for.
        dialog->finish(true);
        QVERIFY(waitTask(std::move(leaving)));
        QVERIFY(controller.email.get().isEmpty());
        QVERIFY(controller.hash.get().isEmpty());
        QVERIFY(!controller.isMarketingAgreed.get());
    }

    // ---- Terms ----

    void marketingConsentToggles() {
        auto& controller = m_fixture.state().registerUp;
        TermsSheet* sheet = show(new TermsSheet(services(), false));
        QVERIFY(!sheet->marketingAgreed());
        // Two toggles cancel out, so the first accept() stores false. The third toggle alone
        // changes the sheet and not the controller, and the second accept() then stores true.
        sheet->toggleMarketing();
        sheet->toggleMarketing();
        sheet->accept();
        QVERIFY(!controller.isMarketingAgreed.get());
        sheet->toggleMarketing();
        QVERIFY(!controller.isMarketingAgreed.get()); // only "Agree All & Continue" stores it
        sheet->accept();
        QVERIFY(controller.isMarketingAgreed.get());
    }

    void legalPages_data() {
        QTest::addColumn<bool>("korean");
        QTest::addColumn<QString>("terms");
        QTest::addColumn<QString>("privacy");
        QTest::newRow("Korean") << true << "https://example.test/terms_of_use"
                                << "https://example.test/privacy_policy";
        QTest::newRow("other") << false << "https://example.test/terms_of_use_en"
                               << "https://example.test/privacy_policy_en";
    }
    void legalPages() {
        QFETCH(bool, korean);
        QFETCH(QString, terms);
        QFETCH(QString, privacy);
        TermsSheet* sheet = show(new TermsSheet(services(korean), korean));
        sheet->openLegalPage(QStringLiteral("terms_of_use"));
        sheet->openLegalPage(QStringLiteral("privacy_policy"));
        QCOMPARE(m_opened, (QList<QUrl>{QUrl(terms), QUrl(privacy)}));
    }

    void termsClosedWithoutAcceptingOpenNoMethodSheet() {
        SignInScreen* screen = show(new SignInScreen(services()));
        auto opening = screen->openTermsBottomSheet();
        QVERIFY(waitUntil([&] { return screen->termsOverlay() != nullptr; }));
        // Finishing without a value stands for closing the sheet unanswered, so the task yields
        // false and the choice of method must not open.
        screen->termsOverlay()->finish();
        QVERIFY(!waitTask(std::move(opening)));
        QVERIFY(!screen->methodOverlay());
    }

    // The onboarding picture stands between the product's lines and the button, at the full
    // width of the column and in its own proportions.
    void onboardingPictureFillsTheColumn() {
        SignInScreen* screen = show(new SignInScreen(services()));
        const QWidget* picture = screen->findChild<QWidget*>(QStringLiteral("onboardingPicture"));
        QVERIFY(picture);
        QVERIFY(picture->isVisible());
        QVERIFY(picture->width() > 300);
        QCOMPARE(picture->height(), picture->heightForWidth(picture->width()));
        // geometry() is in the coordinates of the picture's parent, so the button's top left
        // corner is mapped into that same parent before the two are compared.
        QVERIFY(picture->geometry().bottom() <
                screen->startButton()->mapTo(picture->parentWidget(), QPoint(0, 0)).y());
    }

    // ---- Profile ----

    void idIsLowerCasedAndChecked_data() {
        // "checked" tells whether the typed id passes the local rules and is sent to the backend;
        // the rows that fail them name the toast expected instead.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("checked");
        const l10n::Lt& lt = texts();
        QTest::newRow("capitals saved lower") << "New.Handle" << QString() << true;
        QTest::newRow("three characters") << "abc" << lt.setProfile_minHandleLenWarning() << false;
        QTest::newRow("leading underscore") << "_abcd" << lt.setting_checkId() << false;
        QTest::newRow("two periods") << "ab..cd" << lt.setting_checkId() << false;
        QTest::newRow("period then underscore") << "ab._cd" << lt.setting_checkId() << false;
    }
    void idIsLowerCasedAndChecked() {
        QFETCH(QString, typed);
        QFETCH(QString, toast);
        QFETCH(bool, checked);
        static int n = 0;
        const QString uid = signUp(QStringLiteral("id%1@example.com").arg(++n));
        QVERIFY(!uid.isEmpty());
        // Drops the calls made by the sign-up, so the counts below belong to the profile screen.
        QVERIFY(m_fixture.control().clearJournal().ok());
        SetProfileScreen* screen = show(
            new SetProfileScreen(ProfileServices::of(m_fixture.state(), nullptr), true, false));
        screen->givenNameField()->setText(QStringLiteral("Mina"));
        screen->idField()->setText(typed);
        waitTask(screen->submit());
        QCOMPARE(m_fixture.calls(QStringLiteral("/ApiService/CheckHandle")).size(),
                 checked ? 1 : 0);
        if (checked) {
            // The id goes out in lower case, "New.Handle" as "new.handle", and the signed-in user
            // must hold that same form afterwards.
            const auto request = ApiFixture::request<UpdateHandleRequest>(
                m_fixture.calls(QStringLiteral("/ApiService/UpdateHandle")).front());
            QCOMPARE(QString::fromStdString(request.handle()), typed.toLower());
            QCOMPARE(m_fixture.navigation().me.get()->defaultProfile().handle(), typed.toLower());
        } else {
            QVERIFY(toastOverlay(m_window.get()) && toastOverlay(m_window.get())->current());
            QCOMPARE(toastOverlay(m_window.get())->current()->text, toast);
            // An id that fails the rules stops the whole save, including the name that was filled
            // in correctly.
            QVERIFY(m_fixture.calls(kUpsert).isEmpty());
        }
    }

    void picturesUploadAndOldOnesGoOnlyAfterTheSave() {
        const QString uid = signUp(QStringLiteral("pictures@example.com"));
        QVERIFY(!uid.isEmpty());
        const QString folder = QStringLiteral("prod/user/%1/profile-image").arg(uid);
        // Each call opens a new screen on the current user, as a later visit would. submit() may
        // return while background tasks are still working on the files, so the folder is not read
        // until they are idle. An empty byte array stands for a deleted photo.
        const auto save = [&](QByteArray photo) {
            auto* screen = show(new SetProfileScreen(
                ProfileServices::of(m_fixture.state(), nullptr), false, false));
            screen->givenNameField()->setText(QStringLiteral("Pia"));
            screen->idField()->setText(QStringLiteral("pia.pictures"));
            screen->setPickedPhoto(std::move(photo));
            waitTask(screen->submit());
            QTRY_VERIFY_WITH_TIMEOUT(m_fixture.root().api().backgroundTasks.isIdle(),
                                     kRealWorkWaitMs);
        };
        save(pngOf(Qt::red));
        const models::JProfile first = m_fixture.navigation().me.get()->defaultProfile();
        QStringList files = storedFiles(folder);
        QCOMPARE(files.size(), 2);
        // After sorting, the second name is "<uuid>.jpg"; cutting its last four characters leaves
        // the id that both files share.
        const QString uuid = files[1].chopped(4);
        QCOMPARE(files,
                 (QStringList{uuid + QStringLiteral("-thumb.jpg"), uuid + QStringLiteral(".jpg")}));
        QVERIFY(!QUuid::fromString(uuid).isNull());
        // The text form starts with eight digits, a dash, four digits and a dash, which is 14
        // characters, so index 14 is the version digit.
        QCOMPARE(uuid.at(14), QLatin1Char('7')); // a version-7 UUID
        QVERIFY(first.profileImgUrl().contains(uuid + QStringLiteral(".jpg")));
        QVERIFY(first.thumbnailImgUrl().contains(uuid + QStringLiteral("-thumb.jpg")));

        // A refused save leaves the user and storage as they were and says so.
        UpsertProfileResponse refused;
        refused.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(kUpsert, refused));
        auto* screen = show(
            new SetProfileScreen(ProfileServices::of(m_fixture.state(), nullptr), false, false));
        screen->givenNameField()->setText(QStringLiteral("Unsaved"));
        screen->setPickedPhoto(pngOf(Qt::blue));
        waitTask(screen->submit());
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.root().api().backgroundTasks.isIdle(), kRealWorkWaitMs);
        QCOMPARE(m_fixture.navigation().me.get()->defaultProfile(), first);
        // The same two names as before: the old pair is still there and no file of the refused
        // blue picture is left behind.
        QCOMPARE(storedFiles(folder), files);
        QVERIFY(toastOverlay(m_window.get()) && toastOverlay(m_window.get())->current());
        QCOMPARE(toastOverlay(m_window.get())->current()->text, texts().setProfile_saveFailed());

        // The next successful save replaces the pair.
        save(pngOf(Qt::green));
        const QStringList after = storedFiles(folder);
        QCOMPARE(after.size(), 2);
        // Still two files, but with new names, so the red pair was removed and not overwritten.
        QVERIFY(!after.contains(files[0]));
        // Deleting the photo sends empty addresses and empties the folder after the save.
        save(QByteArray());
        // The journal also holds the earlier saves of this test, so the last call is the one to
        // look at.
        const auto request =
            ApiFixture::request<UpsertProfileRequest>(m_fixture.calls(kUpsert).back());
        QVERIFY(request.defaultprofile().profileimgurl().empty());
        QVERIFY(request.defaultprofile().thumbnailimgurl().empty());
        QVERIFY(storedFiles(folder).isEmpty());
    }

    void phoneOpensInItsRegionAndSavesBackUnchanged() {
        const QString uid = signUp(QStringLiteral("phone@example.com"));
        QVERIFY(!uid.isEmpty());
        auto& navigation = m_fixture.navigation();
        models::JUser me = *navigation.me.get();
        // The number is placed in the local user alone, without a backend call; the screen fills
        // its fields from there when it is created.
        navigation.me.set(me.withDefaultProfile(me.defaultProfile().copyWith([](auto& f) {
            f.publicPhoneNumber = QStringLiteral("+821012345678");
            f.handle = QStringLiteral("phone.user");
        })));
        auto* screen = show(
            new SetProfileScreen(ProfileServices::of(m_fixture.state(), nullptr), false, false));
        QCOMPARE(screen->country(), QStringLiteral("KR"));
        QVERIFY(screen->dialCodeButton()->text().contains(QStringLiteral("+82")));
        // The country code 82 is taken off and the national leading zero put back: +821012345678
        // reads 010-1234-5678. The save below has to reverse this and give the stored form again.
        QCOMPARE(screen->phoneField()->text(), QStringLiteral("010-1234-5678"));
        screen->givenNameField()->setText(QStringLiteral("Phone"));
        QVERIFY(m_fixture.control().clearJournal().ok());
        waitTask(screen->submit());
        const auto calls = m_fixture.calls(kUpsert);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(QString::fromStdString(ApiFixture::request<UpsertProfileRequest>(calls.front())
                                            .defaultprofile()
                                            .publicphonenumber()),
                 QStringLiteral("+821012345678"));
        // Without a stored number the system's country is taken.
        ProfileServices services = ProfileServices::of(m_fixture.state(), nullptr);
        // Replaces the system lookup, so the result does not depend on the machine running the
        // test.
        services.countryCode = [] { return QStringLiteral("US"); };
        // The stored number has to be cleared as well, because the screen would otherwise take the
        // country from it and not ask the hook.
        navigation.me.set(
            navigation.me.get()->withDefaultProfile(navigation.me.get()->defaultProfile().copyWith(
                [](auto& f) { f.publicPhoneNumber.clear(); })));
        auto* fresh = show(new SetProfileScreen(services, false, false));
        QCOMPARE(fresh->country(), QStringLiteral("US"));
        QVERIFY(fresh->dialCodeButton()->text().contains(QStringLiteral("+1")));
    }

    void linkedinIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::newRow("full") << "https://www.linkedin.com/in/mina-kim/"
                              << "mina-kim";
        QTest::newRow("no scheme") << "linkedin.com/in/mina"
                                   << "mina";
        QTest::newRow("other host") << "https://example.com/in/mina"
                                    << "";
        QTest::newRow("no profile path") << "https://www.linkedin.com/company/x"
                                         << "";
        QTest::newRow("empty") << "  "
                               << "";
    }
    void linkedinIds() {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QCOMPARE(extractLinkedinId(text), id);
    }
};

// Creates the application object that widgets need and runs the private slots. The class is
// declared in a source file, so its generated meta-object code has to be included after it.
QTEST_MAIN(SignInTest)
#include "test_ui_signin.moc"
