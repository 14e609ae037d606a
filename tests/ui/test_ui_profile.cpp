// The profile page and card, the follow flow and its greeting sheet, the blocked list, the
// support inquiry, the user reports and the search bar, against a backend of the test program's
// own with real accounts.
#include "signin_test_support.h"
#include "ui_test_support.h"
#include "virtual_timers.h"
#include "wrapper_test_support.h"

#include "app/profile_wiring.h"
#include "core/logger.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "state/community_service.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "ui/meeting/qr/qr_decoder.h"
#include "ui/profile/add_greetings_to_follow.h"
#include "ui/profile/blocked_profile_list_screen.h"
#include "ui/profile/detailed_profile_card.h"
#include "ui/profile/inquiry_screen.h"
#include "ui/profile/report_screens.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/profile/user_feed_screen.h"
#include "ui/shell/desktop_profile_panels.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/link_utils.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/qr_link_widget.h"
#include "ui/widgets/user_search_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;

namespace {

const QString kMe = QStringLiteral("me-uid");
const QString kFriend = QStringLiteral("friend-uid");
const QString kStranger = QStringLiteral("stranger-uid");
const QString kBase = QStringLiteral("https://s.example");
const QString kFollow = QStringLiteral("/ApiService/FollowUser");
const QString kUnfollow = QStringLiteral("/ApiService/UnfollowUser");
const QString kSearch = QStringLiteral("/ApiService/SearchUsers");
const QString kInquiry = QStringLiteral("/ApiService/CreateInquiry");
const QString kReport = QStringLiteral("/ApiService/CreateReport");
const QString kBlock = QStringLiteral("/ApiService/BlockProfiles");
const QString kUnblock = QStringLiteral("/ApiService/UnblockProfiles");

QByteArray png(QColor color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return test::pngOf(image);
}

models::JUser userWith(const QString& id, std::function<void(models::JUser::Fields&)> change) {
    return models::JUser::fromProto(pUser(id), models::StoredRows::none()).copyWith(change);
}

void click(QWidget* widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

// The open dialog or sheet on top, if any.
ModalOverlay* topOverlay() {
    const QList<ModalOverlay*> open = ModalOverlay::openOverlays();
    return open.isEmpty() ? nullptr : open.last();
}

} // namespace

class ProfileTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    std::unique_ptr<QWidget> m_window;
    QTemporaryDir m_dir;
    ProfileTabService m_tab;
    std::shared_ptr<VirtualTimers> m_timers = std::make_shared<VirtualTimers>();
    QList<QUrl> m_opened;
    QStringList m_picks;
    QString m_friendProfileId;
    QString m_strangerProfileId;

    state::NavigationService& navigation() { return m_fixture.navigation(); }
    state::CommunityService& community() { return m_fixture.state().community; }

    // The desktop of the test: links are noted, not opened, and the file dialog answers with the
    // queued picks.
    class TestDesktop : public ProfileDesktop {
    public:
        explicit TestDesktop(ProfileTest& test) : m_test(test) {}
        bool openUrl(const QUrl& url) override {
            m_test.m_opened << url;
            return true;
        }
        QCoro::Task<std::optional<QString>> pickImageFile(QWidget*) override {
            if (m_test.m_picks.isEmpty())
                co_return std::nullopt;
            co_return m_test.m_picks.takeFirst();
        }

    private:
        ProfileTest& m_test;
    };
    TestDesktop m_desktop{*this};

    ProfileContext context() {
        const ProfileContext root = app::profileContextFor(m_fixture.root(), &m_tab);
        return ProfileContext{root.uid, root.relations,  root.community, m_desktop,
                              kBase,    root.profileTab, root.images,    root.localization};
    }
    CommunityContext communityContext() {
        const CommunityContext root = app::communityContextFor(m_fixture.root());
        return CommunityContext{root.me,   root.friends, root.community,   m_desktop,
                                *m_timers, root.images,  root.localization};
    }

    // The screen over a blank page, so that it has a way back.
    template <class W> W* show(W* screen) {
        auto* stack = new PageStack;
        stack->push(new QWidget);
        stack->push(screen);
        test::showInPlace(m_window.get(), stack);
        return screen;
    }

    QString toastText() { return test::toastText(m_window.get()); }
    void clearToasts() { delete toastOverlay(m_window.get()); }

    // An account on the backend with a handle and a given name; back to "me" afterwards.
    QString makeAccount(const QString& uid, const QString& handle, const QString& name) {
        if (!m_fixture.signIn(uid))
            return {};
        if (!waitTask(m_fixture.api().auth.updateHandle(handle)))
            return {};
        api::DefaultProfileInput input;
        input.givenName = name;
        const auto profile = waitTask(m_fixture.api().users.upsertDefaultProfile(input));
        return profile ? profile->id() : QString();
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    int callCount(const QString& method) { return int(m_fixture.calls(method).size()); }

    UserFeedScreen* waitForPage(const QString& userId) {
        auto* page = show(new UserFeedScreen(context(), userId));
        if (!waitUntil([page] { return !page->controller()->isLoading.get(); }))
            return nullptr;
        return page;
    }

private slots:
    void initTestCase() {
        test::setUpFrame();
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fixture.root().cloud().storageUSRef = m_fixture.app().storage();
        m_friendProfileId =
            makeAccount(kFriend, QStringLiteral("friendhandle"), QStringLiteral("Friend"));
        m_strangerProfileId =
            makeAccount(kStranger, QStringLiteral("strangerhandle"), QStringLiteral("stranger"));
        QVERIFY(!m_friendProfileId.isEmpty() && !m_strangerProfileId.isEmpty());
        QVERIFY(!makeAccount(kMe, QStringLiteral("mehandle"), QStringLiteral("Me")).isEmpty());
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 900);
        new QVBoxLayout(m_window.get());
    }
    void cleanupTestCase() {
        m_window.reset();
        m_fixture.stop();
    }

    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        navigation().me.set(userWith(
            kMe, [](models::JUser::Fields& f) { f.email = QStringLiteral("me@example.com"); }));
        navigation().friends.set({});
        navigation().setFollowPresenters({}, {});
        m_tab.backToProfile();
        m_opened.clear();
        m_picks.clear();
        clearToasts();
    }

    // ---- The page ----

    void pageWithoutIdShowsNotFoundAndAsksNothing() {
        auto* page = show(new UserFeedScreen(context(), QString()));
        QVERIFY(!page->controller()->isLoading.get());
        QVERIFY(page->notFoundLabel());
        QCOMPARE(page->notFoundLabel()->text(), "User information not found.");
        QVERIFY(!page->card() && !page->qrBlock());
        QCOMPARE(callCount(kSearch), 0);
    }

    void storedUserShowsAtOnceThenTheServerCopy() {
        QVERIFY(storeUser(m_fixture.db(), pUser(kFriend, "friendhandle", "Cached"), {}));
        auto* page = show(new UserFeedScreen(context(), kFriend));
        QVERIFY(page->card());
        QVERIFY(page->card()->nameLabel()->text().contains("Cached"));
        QVERIFY(page->controller()->isLoading.get());
        QVERIFY(!page->qrBlock());
        QVERIFY(waitUntil([page] { return !page->controller()->isLoading.get(); }));
        QVERIFY(page->card()->nameLabel()->text().contains("Friend"));
        QVERIFY(page->qrBlock());
        QVERIFY(page->controller()->errorText.get().isEmpty());
        // Another user's page carries that user's link, not the signed-in user's; the drawn code
        // reads back as it.
        QCOMPARE(page->qrLink(), kBase + "/p/friendhandle");
        auto* code = page->qrBlock()->findChild<QRLinkWidget*>();
        QVERIFY(code);
        QCOMPARE(decodeQrImage(code->grab().toImage()), kBase + "/p/friendhandle");
        QVERIFY(!page->settingsButton());
    }

    void aUserTheServerDoesNotReturnStaysShown_data() {
        QTest::addColumn<int>("grpcStatus");
        QTest::newRow("not returned") << 0;
        QTest::newRow("search failed") << 14;
    }
    void aUserTheServerDoesNotReturnStaysShown() {
        QFETCH(int, grpcStatus);
        QVERIFY(storeUser(m_fixture.db(), pUser("ghost-uid", "ghost", "Ghost"), {}));
        if (grpcStatus)
            QVERIFY(m_fixture.control().scriptStatus(kSearch, grpcStatus, "down").ok());
        UserFeedScreen* page = waitForPage("ghost-uid");
        QVERIFY(page && page->card());
        QVERIFY(page->card()->nameLabel()->text().contains("Ghost"));
        QCOMPARE(page->controller()->errorText.get(), "User information not found.");
        QVERIFY(page->qrBlock());
    }

    void settingsButtonOnlyOnOwnPageAndOpensTheSettingsView() {
        UserFeedScreen* other = waitForPage(kFriend);
        QVERIFY(other && !other->settingsButton());
        UserFeedScreen* own = waitForPage(kMe);
        QVERIFY(own && own->settingsButton());
        QCOMPARE(own->qrLink(), kBase + "/p/mehandle");
        click(own->settingsButton());
        QCOMPARE(m_tab.currentView.get(), ProfileViewType::settings);
    }

    void closingThePageEndsItsSubscription() {
        UserFeedScreen* page = waitForPage(kFriend);
        QVERIFY(page);
        QPointer<QObject> subscription = page->controller()->subscription();
        QVERIFY(subscription);
        delete page;
        QVERIFY(!subscription);
    }

    void aFollowOnAnUncachedUserReachesItsCard() {
        navigation().setFollowPresenters(
            []() -> QCoro::Task<std::optional<bool>> { co_return false; }, {});
        UserFeedScreen* page = waitForPage(kStranger);
        QVERIFY(page && page->card() && page->card()->followButton());
        QCOMPARE(page->card()->followButton()->text(), "Follow");
        click(page->card()->followButton());
        QVERIFY(waitUntil([page] {
            return page->card()->followButton() &&
                   page->card()->followButton()->text() == QLatin1String("Unfollow");
        }));
        QVERIFY(!page->card()->isBusy());
        QVERIFY(waitTask(m_fixture.api().users.unfollowUser(kStranger)));
    }

    // ---- The card ----

    void cardInformationLines_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("noInformation");
        QTest::addColumn<QString>("companyLine");
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << true << QString();
        QTest::newRow("position alone") << ""
                                        << "CTO"
                                        << "" << false << "CTO";
        QTest::newRow("company alone") << "Acme"
                                       << ""
                                       << "" << false << "Acme";
        QTest::newRow("both") << "Acme"
                              << "CTO"
                              << "" << false << "Acme / CTO";
        QTest::newRow("description alone") << ""
                                           << ""
                                           << "Hello" << false << QString();
    }
    void cardInformationLines() {
        QFETCH(QString, company);
        QFETCH(QString, position);
        QFETCH(QString, description);
        QFETCH(bool, noInformation);
        QFETCH(QString, companyLine);
        const models::JUser user = userWith(kFriend, [&](models::JUser::Fields& f) {
            f.defaultProfile = f.defaultProfile.copyWith([&](models::JProfile::Fields& p) {
                p.companyName = company;
                p.companyPosition = position;
                p.description = description;
            });
        });
        DetailedProfileCardV2 card(context(), user, true);
        QCOMPARE(bool(card.noInformationLabel()), noInformation);
        QCOMPARE(card.companyLabel() ? card.companyLabel()->text() : QString(), companyLine);
        QCOMPARE(bool(card.descriptionLabel()), !description.isEmpty());
    }

    void followLabelFollowsTheTwoFlags_data() {
        QTest::addColumn<bool>("follower");
        QTest::addColumn<bool>("following");
        QTest::addColumn<QString>("label");
        QTest::newRow("both") << true << true << "Unfriend";
        QTest::newRow("follower") << true << false << "Add Friend";
        QTest::newRow("following") << false << true << "Unfollow";
        QTest::newRow("neither") << false << false << "Follow";
    }
    void followLabelFollowsTheTwoFlags() {
        QFETCH(bool, follower);
        QFETCH(bool, following);
        QFETCH(QString, label);
        const models::JUser user = userWith(kFriend, [&](models::JUser::Fields& f) {
            f.isFollower = follower;
            f.isFollowing = following;
        });
        DetailedProfileCardV2 card(context(), user, true);
        QVERIFY(card.followButton() && !card.editButton());
        QCOMPARE(card.followButton()->text(), label);
    }

    void ownCardEditOpensTheEditorInTheViewPanel() {
        DesktopShellState shell;
        DesktopShellContext shellContext = shell.context();
        shellContext.profileTab = &m_tab;
        shellContext.screens.profileEdit = [this](QWidget* parent) -> QWidget* {
            return new SetProfileScreen(
                ProfileServices::of(m_fixture.state(), &m_fixture.root().localization()), false,
                false, parent);
        };
        DesktopProfileViewPanel panel(shellContext);
        DetailedProfileCardV2 card(context(), *navigation().me.get(), true);
        QVERIFY(card.editButton() && !card.followButton());
        card.editButton()->click();
        QCOMPARE(m_tab.currentView.get(), ProfileViewType::profileEdit);
        QVERIFY(qobject_cast<SetProfileScreen*>(panel.content()));
    }

    void onlyWebAndMailAddressesBecomeLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        QTest::newRow("e-mail") << "jane@example.com"
                                << "mailto:jane@example.com";
        QTest::newRow("https") << "https://example.com/a"
                               << "https://example.com/a";
        QTest::newRow("javascript") << "javascript:x" << QString();
        QTest::newRow("file") << "file:///etc/passwd" << QString();
        QTest::newRow("markup") << "<b>x</b>@example.com" << QString();
    }
    void onlyWebAndMailAddressesBecomeLinks() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        const LinkUtils::Linkified linkified = LinkUtils::linkify(text);
        QCOMPARE(linkified.links.size(), opened.isEmpty() ? 0 : 1);
        QVERIFY(!linkified.html.contains("<b>"));
        const models::JUser user =
            userWith(kFriend, [&](models::JUser::Fields& f) { f.email = text; });
        DetailedProfileCardV2 card(context(), user, true);
        QVERIFY(card.emailLabel());
        for (const QString& href : linkified.links)
            emit card.emailLabel()->linkActivated(href);
        // A forged link on the label opens nothing either.
        QVERIFY(!card.openLink(QStringLiteral("javascript:alert(1)")));
        QVERIFY(!card.openLink(QStringLiteral("file:///etc/passwd")));
        QCOMPARE(m_opened.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(m_opened.front().toString(QUrl::FullyEncoded), opened);
    }

    // A link that does not open is logged without its query or fragment: they may carry a
    // state, a code or a token.
    void linksThatDoNotOpenLogNoQuery() {
        core::LogCapture log;
        LinkUtils links;
        links.setOpener([](const QUrl&) { return false; });
        for (const QString& link : {QStringLiteral("ftp://example.com/a?state=s3cret-1"),
                                    QStringLiteral("https://example.com/b?code=s3cret-2#s3cret-3"),
                                    QStringLiteral("https://user:s3cret-4@example.com/c"),
                                    QStringLiteral("http:///d?token=s3cret-5")})
            QVERIFY(!links.openLink(link));
        QVERIFY(log.contains(QStringLiteral("example.com/a")));
        QVERIFY(log.contains(QStringLiteral("example.com/b")));
        QVERIFY2(!log.contains(QStringLiteral("s3cret")), qPrintable(log.lines().join('\n')));
    }

    // ---- The follow flow ----

    void followFlow_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("follower");
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("choice"); // -1 dismissed, 0 without, 1 write
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("greeting");
        QTest::addColumn<int>("questions");
        QTest::newRow("greeting written")
            << kFriend << false << false << 1 << kFollow << "Hi!" << 1;
        QTest::newRow("without greeting") << kFriend << false << false << 0 << kFollow << "" << 1;
        QTest::newRow("dismissed") << kFriend << false << false << -1 << QString() << "" << 1;
        QTest::newRow("follows me") << kFriend << true << false << 1 << kFollow << "" << 0;
        QTest::newRow("following") << kFriend << false << true << 1 << kUnfollow << "" << 0;
        QTest::newRow("own id") << kMe << false << false << 1 << QString() << "" << 0;
    }
    void followFlow() {
        QFETCH(QString, target);
        QFETCH(bool, follower);
        QFETCH(bool, following);
        QFETCH(int, choice);
        QFETCH(QString, method);
        QFETCH(QString, greeting);
        QFETCH(int, questions);
        int asked = 0;
        navigation().setFollowPresenters(
            [&asked, choice]() -> QCoro::Task<std::optional<bool>> {
                ++asked;
                if (choice < 0)
                    co_return std::nullopt;
                co_return choice == 1;
            },
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Hi!"); });
        const models::JUser user = userWith(target, [&](models::JUser::Fields& f) {
            f.isFollower = follower;
            f.isFollowing = following;
        });
        const std::optional<models::JUser> updated =
            waitTask(navigation().followReqButtonPressed(user));
        QCOMPARE(asked, questions);
        QCOMPARE(callCount(kFollow), method == kFollow ? 1 : 0);
        QCOMPARE(callCount(kUnfollow), method == kUnfollow ? 1 : 0);
        QCOMPARE(updated.has_value(), !method.isEmpty());
        if (method == kFollow) {
            const auto request =
                ApiFixture::request<FollowUserRequest>(m_fixture.calls(kFollow)[0]);
            QCOMPARE(QString::fromStdString(request.message()), greeting);
            QVERIFY(updated->isFollowing());
            QVERIFY(waitTask(m_fixture.api().users.unfollowUser(target)));
        }
    }

    void greetingSheetKeepsItsLimits() {
        AddGreetingsToFollow sheet(l10n::textsOf(nullptr));
        QSignalSpy sent(&sheet, &AddGreetingsToFollow::sendRequested);
        sheet.field()->setPlainText(QString(100, QLatin1Char('a')));
        QTest::keyClicks(sheet.field(), QStringLiteral("b"));
        QCOMPARE(sheet.greeting(), QString(100, QLatin1Char('a')));
        QCOMPARE(sheet.counter()->text(), "100 / 100");
        sheet.field()->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
        sheet.field()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
        QCOMPARE(sheet.greeting(), "1\n2\n3\n4\n5");
        sheet.sendButton()->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.front().front().toString(), "1\n2\n3\n4\n5");
    }

    void greetingSheetReturnsNothingWhenCancelled() {
        m_window->show();
        QPointer<ModalOverlay> overlay =
            AddGreetingsToFollow::build(m_window.get(), l10n::textsOf(nullptr));
        auto* sheet = qobject_cast<AddGreetingsToFollow*>(overlay->card());
        QVERIFY(sheet);
        sheet->field()->setPlainText(QStringLiteral("typed"));
        sheet->cancelButton()->click();
        QVERIFY(overlay->isFinished());
        QVERIFY(!overlay->result().isValid());
        delete overlay.data();
    }

    // ---- Blocked profiles ----

    void blockedListRowsToggleOnlyOnTheServersWord() {
        QVERIFY(waitTask(
            m_fixture.api().users.blockProfiles({m_friendProfileId, m_strangerProfileId})));
        auto* screen = show(new BlockedProfileListScreen(communityContext()));
        QVERIFY(waitUntil([screen] { return screen->profiles().has_value(); }));
        QVERIFY(screen->isLoading());
        m_timers->advance(BlockedProfileListScreen::kSettleMs);
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->titleLabel()->text(), "Here’s your list of blocked friends.");
        QList<BlockedProfileItem*> rows = screen->items();
        QCOMPARE(rows.size(), 2);
        BlockedProfileItem* row = rows.front();
        QCOMPARE(row->button()->text(), "Unblock ");

        click(row->button());
        QVERIFY(waitUntil([row] { return !row->isBusy(); }));
        QVERIFY(!row->isBlocked());
        QCOMPARE(row->button()->text(), "Block");
        QCOMPARE(screen->items().size(), 2);

        // A refusal keeps the row as it was.
        QVERIFY(m_fixture.control().scriptStatus(kBlock, 14, "down").ok());
        click(row->button());
        QVERIFY(waitUntil([row] { return !row->isBusy(); }));
        QVERIFY(!row->isBlocked());
        QCOMPARE(row->button()->text(), "Block");

        // A tap while the call runs asks nothing more.
        QVERIFY(m_fixture.control().clearJournal().ok());
        UnblockProfilesResponse unblocked;
        unblocked.set_success(true);
        cloud::Script slow;
        slow.set_method(kUnblock.toStdString());
        slow.set_delay_ms(300);
        slow.add_responses(unblocked.SerializeAsString());
        slow.set_times(1);
        QVERIFY(m_fixture.control().script(slow).ok());
        BlockedProfileItem* other = screen->items().back();
        click(other->button());
        QVERIFY(other->isBusy());
        click(other->button());
        QVERIFY(waitUntil([other] { return !other->isBusy(); }));
        QCOMPARE(callCount(kUnblock), 1);
        QVERIFY(!other->isBlocked());
    }

    void blockedListWithoutProfilesAndAnEarlyClose() {
        (void)waitTask(
            m_fixture.api().users.unBlockProfiles({m_friendProfileId, m_strangerProfileId}));
        auto* screen = show(new BlockedProfileListScreen(communityContext()));
        QVERIFY(waitUntil([screen] { return screen->profiles().has_value(); }));
        m_timers->advance(BlockedProfileListScreen::kSettleMs);
        QCOMPARE(screen->titleLabel()->text(), "No blocked friends");
        QVERIFY(screen->emptyPicture());
        QVERIFY(screen->items().isEmpty());

        auto* closing = show(new BlockedProfileListScreen(communityContext()));
        QVERIFY(waitUntil([closing] { return closing->profiles().has_value(); }));
        delete closing;
        m_timers->advance(BlockedProfileListScreen::kSettleMs);
        QCOMPARE(m_timers->activeCount(), 0);
    }

    // ---- The inquiry ----

    void inquiryChecksInOrder_data() {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no type") << false << false << "me@example.com"
                                 << ""
                                 << ""
                                 << "Select an inquiry type.";
        QTest::newRow("no consent") << true << false << "me@example.com"
                                    << ""
                                    << ""
                                    << "Please agree to the collection and use of personal "
                                       "information.";
        QTest::newRow("no e-mail") << true << true << ""
                                   << "s"
                                   << "b"
                                   << "Enter your email.";
        QTest::newRow("bad e-mail") << true << true << "me@example"
                                    << "s"
                                    << "b"
                                    << "Please enter a valid email.";
        QTest::newRow("no subject") << true << true << "me@example.com"
                                    << ""
                                    << "b"
                                    << "Enter your inquiry Title.";
        QTest::newRow("no body") << true << true << "me@example.com"
                                 << "s"
                                 << ""
                                 << "Enter your inquiry body";
    }
    void inquiryChecksInOrder() {
        QFETCH(bool, typed);
        QFETCH(bool, agreed);
        QFETCH(QString, email);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, toast);
        auto* form = show(new InquiryScreen(communityContext()));
        QCOMPARE(form->emailField()->toPlainText(), "me@example.com");
        if (typed)
            form->setSelectedType(EIT_SERVICE_ERROR);
        form->setAgreed(agreed);
        form->emailField()->setPlainText(email);
        form->subjectField()->setPlainText(subject);
        form->bodyField()->setPlainText(body);
        QCOMPARE(form->emailError()->isVisibleTo(form), email != "me@example.com");
        waitTask(form->onSubmit());
        QCOMPARE(toastText(), toast);
        QVERIFY(!form->isSubmitting());
        QCOMPARE(callCount(kInquiry), 0);
    }

    void inquiryPictureLimits() {
        auto* form = show(new InquiryScreen(communityContext()));
        const qint64 limit = InquiryScreen::kMaxImageBytes;
        QVERIFY(!waitTask(form->addImageFile(writeFile("big.png", QByteArray(limit + 1, 'x')))));
        QCOMPARE(toastText(), "You can upload images up to 30 MB.");
        QVERIFY(form->imageBytes().isEmpty());
        QVERIFY(waitTask(form->addImageFile(writeFile("edge.png", QByteArray(limit, 'x')))));
        for (int i = 0; i < 4; ++i)
            QVERIFY(waitTask(form->addImageFile(writeFile("p.png", png(Qt::red)))));
        clearToasts();
        m_picks << writeFile("sixth.png", png(Qt::blue));
        waitTask(form->getImage());
        QCOMPARE(toastText(), "You can upload up to 5 images.");
        QCOMPARE(form->imageBytes().size(), 5);
        // Removing the first picture removes its bytes, and the total falls with it.
        QVERIFY(form->attachmentVolume() > 30.0);
        form->removeImage(0);
        QCOMPARE(form->imageBytes().size(), 4);
        QVERIFY(form->attachmentVolume() < 1.0);
        QVERIFY(form->volumeLabel()->text().startsWith("0.0MB"));
    }

    // "Select Photo" reads the picked file as the inquiry does: over 30 MiB it is refused unread
    // with the same toast; a picture within the cap goes on to the crop page.
    void selectPhotoKeepsThePickersCap() {
        auto* page = show(new QWidget);
        const qint64 limit = state::CommunityService::kMaxImageBytes;
        const l10n::Lt& lt = l10n::textsOf(nullptr);
        QStringList picks{writeFile("huge.png", QByteArray(limit + 1, 'x')),
                          writeFile("small.png", png(Qt::green))};
        const ImageFileChooser chooser = [&picks](QWidget*) -> QCoro::Task<std::optional<QString>> {
            co_return picks.takeFirst();
        };
        const auto picked =
            waitTask(pickProfilePicture(EProfileImageSettingOption::album, 1.0, page, lt, chooser));
        QVERIFY(!picked);
        QCOMPARE(toastText(), "You can upload images up to 30 MB.");
        QVERIFY(!topOverlay());

        std::optional<std::optional<QByteArray>> result;
        const auto pick = [&]() -> QCoro::Task<void> {
            result = co_await pickProfilePicture(EProfileImageSettingOption::album, 1.0, page, lt,
                                                 chooser);
        };
        core::TaskScope tasks;
        tasks.start(pick());
        QTRY_VERIFY(topOverlay() &&
                    topOverlay()->objectName() == QLatin1String("imageCropOverlay"));
        topOverlay()->finish(QByteArray("cropped"));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->value_or(QByteArray()), QByteArray("cropped"));
    }

    void inquiryWithAFailedUploadSendsNothing() {
        auto* form = show(new InquiryScreen(communityContext()));
        form->setSelectedType(EIT_PROPOSAL);
        form->setAgreed(true);
        form->subjectField()->setPlainText(QStringLiteral("Subject"));
        form->bodyField()->setPlainText(QStringLiteral("Body"));
        QVERIFY(waitTask(form->addImageFile(writeFile("good.png", png(Qt::red)))));
        QVERIFY(waitTask(form->addImageFile(writeFile("bad.png", "not a picture"))));
        waitTask(form->onSubmit());
        QCOMPARE(toastText(), "Image upload failed.");
        QCOMPARE(callCount(kInquiry), 0);
        QCOMPARE(form->imageBytes().size(), 2);
        QVERIFY(!form->isSubmitting());
    }

    void inquirySentOnceWithItsFields() {
        auto* form = show(new InquiryScreen(communityContext()));
        PageStack* stack = PageStack::of(form);
        form->setSelectedType(EIT_ACCOUNT_ERROR);
        form->setAgreed(true);
        form->subjectField()->setPlainText(QStringLiteral("Twenty characters!!!"));
        QTest::keyClicks(form->subjectField(), QStringLiteral("x"));
        QCOMPARE(form->subjectField()->toPlainText(), "Twenty characters!!!");
        form->bodyField()->setPlainText(QStringLiteral(" Body as typed "));
        form->emailField()->setPlainText(QStringLiteral("reply@example.com"));
        QVERIFY(waitTask(form->addImageFile(writeFile("a.png", png(Qt::red)))));
        QVERIFY(waitTask(form->addImageFile(writeFile("b.png", png(Qt::green)))));
        m_tasksHolder.start(form->onSubmit());
        m_tasksHolder.start(form->onSubmit());
        QVERIFY(waitUntil([] { return topOverlay() != nullptr; }, 15000));
        topOverlay()->finish();
        QVERIFY(waitUntil([stack] { return stack->depth() == 1; }));
        QCOMPARE(callCount(kInquiry), 1);
        const auto request =
            ApiFixture::request<CreateInquiryRequest>(m_fixture.calls(kInquiry).front());
        QCOMPARE(request.inquirytype(), EIT_ACCOUNT_ERROR);
        QCOMPARE(QString::fromStdString(request.title()), "Twenty characters!!!");
        QCOMPARE(QString::fromStdString(request.content()), " Body as typed ");
        QCOMPARE(QString::fromStdString(request.replyemail()), "reply@example.com");
        QCOMPARE(request.imageurilist_size(), 2);
        for (const std::string& url : request.imageurilist())
            QVERIFY(QString::fromStdString(url).contains("inquiry-image"));
    }

    // ---- Reports ----

    void reportSelectionFiltersCaseSensitively() {
        QVERIFY(waitTask(m_fixture.api().users.blockProfiles({m_strangerProfileId})));
        const auto friendUser = waitTask(community().searchUser(kFriend));
        QVERIFY(friendUser && friendUser->size() == 1);
        navigation().friends.set({friendUser->front()});
        auto* screen = show(new ReportUserSelectScreen(communityContext()));
        QVERIFY(waitUntil([screen] { return !screen->blockedProfiles().isEmpty(); }));
        QVERIFY(screen->searchBar());
        QTest::keyClicks(screen->searchField(), QStringLiteral("Stranger"));
        QVERIFY(screen->isSearching());
        QVERIFY(screen->searchResults().isEmpty());
        screen->searchField()->setText(QStringLiteral("ran"));
        QCOMPARE(screen->searchResults().size(), 1);
        QCOMPARE(screen->searchResults().front().id(), m_strangerProfileId);
        screen->searchField()->setText(QStringLiteral("Fri"));
        QCOMPARE(screen->searchResults().size(), 1);
        screen->searchField()->clear();
        QVERIFY(!screen->isSearching());
        QCOMPARE(screen->lists().size(), 2);
        (void)waitTask(m_fixture.api().users.unBlockProfiles({m_strangerProfileId}));
    }

    void reportSelectionWithNobodyShowsTheEmptyPage() {
        auto* screen = show(new ReportUserSelectScreen(communityContext()));
        QVERIFY(waitUntil([this] { return callCount("/ApiService/GetBlockedProfiles") == 1; }));
        QCoreApplication::processEvents();
        QVERIFY(!screen->searchBar());
        QVERIFY(screen->findChild<QLabel*>("noPersonResults"));
    }

    void reportDetailSendsTypeAndPhotos() {
        models::JProfile target =
            waitTask(community().searchUser(kFriend))->front().defaultProfile();
        auto* detail = show(new ReportUserDetailScreen(communityContext(), target));
        waitTask(detail->onSubmitReport());
        QCOMPARE(callCount(kReport), 0);
        QCOMPARE(toastText(), QString());

        detail->selectType(EREPORT_VIOLENCE);
        QVERIFY(waitTask(detail->addImageFile(writeFile("r1.png", png(Qt::red)))));
        QVERIFY(waitTask(detail->addImageFile(writeFile("r2.png", "not a picture"))));
        waitTask(detail->onSubmitReport());
        QCOMPARE(toastText(), "Image upload failed.");
        QCOMPARE(callCount(kReport), 0);

        detail->removeImage(1);
        QVERIFY(waitTask(detail->addImageFile(writeFile("r3.png", png(Qt::green)))));
        clearToasts();
        QVERIFY(m_fixture.control().scriptStatus(kReport, 14, "down").ok());
        waitTask(detail->onSubmitReport());
        QCOMPARE(toastText(), "Try again");
        QVERIFY(!detail->isBusy());

        PageStack* stack = PageStack::of(detail);
        QVERIFY(m_fixture.control().clearJournal().ok());
        m_tasksHolder.start(detail->onSubmitReport());
        QVERIFY(waitUntil([] { return topOverlay() != nullptr; }, 15000));
        topOverlay()->finish();
        QVERIFY(waitUntil([stack] { return stack->depth() == 1; }));
        QCOMPARE(callCount(kReport), 1);
        const auto request =
            ApiFixture::request<CreateReportRequest>(m_fixture.calls(kReport).front());
        QCOMPARE(request.reporttype(), EREPORT_VIOLENCE);
        QCOMPARE(request.targettype(), ETT_PROFILE);
        QCOMPARE(QString::fromStdString(request.targetid()), target.id());
        QCOMPARE(request.imageurls_size(), 2);
        QVERIFY(request.detail().empty());
    }

    void reportOtherReasonSendsTheText() {
        models::JProfile target =
            waitTask(community().searchUser(kFriend))->front().defaultProfile();
        auto* detail = show(new ReportUserDetailScreen(communityContext(), target));
        PageStack* stack = PageStack::of(detail);
        detail->openEtc();
        auto* etc = qobject_cast<ReportEtcScreen*>(stack->top());
        QVERIFY(etc);
        QVERIFY(!detail->imageBlock()->isVisibleTo(detail));
        waitTask(etc->onSendReport());
        QCOMPARE(callCount(kReport), 0);
        QVERIFY(m_fixture.control().scriptStatus(kReport, 14, "down").ok());
        QTest::keyClicks(etc->field(), QStringLiteral("He shouted at me"));
        waitTask(etc->onSendReport());
        QCOMPARE(toastText(), "Try again");
        QCOMPARE(stack->top(), etc);

        QVERIFY(m_fixture.control().clearJournal().ok());
        m_tasksHolder.start(etc->onSendReport());
        QVERIFY(waitUntil([] { return topOverlay() != nullptr; }, 15000));
        topOverlay()->finish();
        QVERIFY(waitUntil([stack] { return stack->depth() == 1; }));
        const auto request =
            ApiFixture::request<CreateReportRequest>(m_fixture.calls(kReport).front());
        QCOMPARE(request.reporttype(), EREPORT_ETC);
        QCOMPARE(QString::fromStdString(request.detail()), "He shouted at me");
        QCOMPARE(request.imageurls_size(), 0);
    }

    // ---- The search bar ----

    void searchBarIconAndClear() {
        auto* field = new QLineEdit(QStringLiteral("abc"));
        UserSearchBar bar(field, QStringLiteral("hint"));
        QVERIFY(bar.showsClearIcon());
        QSignalSpy edited(field, &QLineEdit::textChanged);
        click(bar.endIcon());
        QCOMPARE(field->text(), QString());
        QCOMPARE(edited.size(), 1);
        QVERIFY(!bar.showsClearIcon());

        auto* locked = new QLineEdit;
        UserSearchBar disabled(locked, QStringLiteral("hint"), true);
        QTest::keyClicks(locked, QStringLiteral("typed"));
        QCOMPARE(locked->text(), QString());
    }

private:
    core::TaskScope m_tasksHolder;
};

QTEST_MAIN(ProfileTest)
#include "test_ui_profile.moc"
