// The user look-up, friend, follow and block calls against the local backend.
#include "wrapper_test_support.h"

#include "api/user_grpc_interface.h"
#include "api/user_utils.h"
#include "core/error_code.h"
#include "db/db_services.h"
#include "state/navigation_service.h"

#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Used both to script an answer and to read back the recorded calls, so the two halves of a test
// meet on the same method path.
const QString kSearch = QStringLiteral("/ApiService/SearchUsers");
const QString kFriends = QStringLiteral("/ApiService/GetFriends");
// The fixture signs in with this id, so a friends request naming it counts as one for the user's
// own list, and a follow refreshes it beside the target.
const QString kMe = QStringLiteral("me-uid");

// Keeps the order and any duplicates, so a comparison with the result checks the sequence of users
// and not just their presence.
QStringList ids(const QList<models::JUser>& users) {
    QStringList result;
    for (const models::JUser& user : users)
        result.append(user.id());
    return result;
}

// Reads the ids in the order they were sent. Phone number hashes travel in another field and do
// not show up here.
QStringList askedIds(const SearchUsersRequest& request) {
    QStringList result;
    for (const std::string& id : request.uuids())
        result.append(QString::fromStdString(id));
    return result;
}

} // namespace

// Drives the user wrappers against a scripted backend. A test scripts the answer for a method
// path, runs the wrapper to its end with waitTask, then compares the returned value with what was
// left behind: the recorded calls, the stored rows and the navigation state. All tests share one
// signed-in fixture, so they rely on init to start from an empty slate.
class TestUserWrappers : public QObject {
    Q_OBJECT

private slots:
    // The start reports its error as text, so an empty string is the success case and a failure
    // shows its reason in the comparison.
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(kMe), QString()); }
    void cleanupTestCase() { m_fixture.stop(); }

    // Qt Test runs this before each test function and again before each data row. Without it,
    // rows, scripts and calls left by one case would reach the next: checks such as "exactly one
    // search call" count all recorded calls, and the deleted ids are compared as a whole set.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        m_fixture.navigation().friends.set({});
        m_fixture.navigation().deletedUserIds.set({});
    }

    void searchUsersStoresAndDeletes_data() {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("expectResult");
        QTest::addColumn<QStringList>("expectDeleted");

        // Two users asked for and one given: the shortfall marks B, the one not in the answer, as
        // gone.
        QTest::newRow("missing user deleted") << QStringList{"A", "B"} << QStringList{"A"} << true
                                              << QStringList{"A"} << QStringList{"B"};
        // Same number of users: the answer is trusted even though B is not in it.
        QTest::newRow("same count keeps rows") << QStringList{"A", "B"} << QStringList{"A", "C"}
                                               << true << QStringList{"A", "C"} << QStringList{};
        // Stored as it is, the second user would become a row under the empty key; the last check
        // of the test makes sure no such row exists.
        QTest::newRow("user without id dropped") << QStringList{"A"} << QStringList{"A", ""} << true
                                                 << QStringList{"A"} << QStringList{};
        // The empty list alone would make both A and B look missing. With success false it proves
        // nothing about them, so both rows stay and no id is reported as deleted.
        QTest::newRow("server says no")
            << QStringList{"A", "B"} << QStringList{} << false << QStringList{} << QStringList{};
    }

    void searchUsersStoresAndDeletes() {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, answered);
        QFETCH(bool, success);
        QFETCH(QStringList, expectResult);
        QFETCH(QStringList, expectDeleted);
        // Time stands still for the whole test, so the fetch stamp can be compared to the
        // microsecond. The destructor gives the fixture its own time back, also when a failed
        // check returns early.
        ManualClock clock(m_fixture.clock());
        // Both rows start without a fetch stamp, so a stamp found after the search must have come
        // from it.
        QVERIFY(storeUser(m_fixture.db(), pUser("A"), std::nullopt));
        QVERIFY(storeUser(m_fixture.db(), pUser("B"), std::nullopt));

        SearchUsersResponse response;
        response.set_success(success);
        for (const QString& id : answered)
            *response.add_users() = pUser(id);
        QVERIFY(m_fixture.scriptAnswer(kSearch, response));

        const api::TSearchUsersRes result = waitTask(m_fixture.api().users.searchUsers(asked));
        QCOMPARE(ids(result.users), expectResult);
        const auto calls = m_fixture.calls(kSearch);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(askedIds(ApiFixture::request<SearchUsersRequest>(calls.front())), asked);

        for (const QString& id : QStringList{"A", "B"}) {
            if (expectDeleted.contains(id))
                QVERIFY2(!storedUser(m_fixture.db(), id), qPrintable(id));
            else
                QVERIFY2(storedUser(m_fixture.db(), id), qPrintable(id));
        }
        // Compared as a whole set, so an id reported without reason fails the test just as a
        // missing one does.
        QCOMPARE(m_fixture.navigation().deletedUserIds.get(),
                 QSet<QString>(expectDeleted.begin(), expectDeleted.end()));
        // Every user given is stored with the time of this fetch; nothing else is stamped.
        for (const QString& id : expectResult) {
            const auto row = storedUser(m_fixture.db(), id);
            // On failure the macro returns from the test, so the next line reads the stamp only
            // when both the row and its stamp exist.
            QVERIFY2(row && row->fetchedAt, qPrintable(id));
            QCOMPARE(row->fetchedAt->micros(), clock.now().micros());
        }
        // A refused search must not make the old row look fresh: A is still there and still
        // unstamped.
        if (!success)
            QVERIFY(!storedUser(m_fixture.db(), "A")->fetchedAt);
        QVERIFY(!storedUser(m_fixture.db(), ""));
    }

    // No ids are asked for, so D can be tied to the missing answer only by the phone number hash
    // in its stored row. Of the three hashes, hash-e is answered, hash-d belongs to D, which is
    // deleted, and hash-unknown matches no row and so deletes nothing.
    void searchUsersByHashDeletesOmittedUser() {
        QVERIFY(storeUser(m_fixture.db(), pUser("D", "d", "D", EUS_VALID, "hash-d"), std::nullopt));
        QVERIFY(storeUser(m_fixture.db(), pUser("E", "e", "E", EUS_VALID, "hash-e"), std::nullopt));
        SearchUsersResponse response;
        response.set_success(true);
        *response.add_users() = pUser("E", "e", "E", EUS_VALID, "hash-e");
        QVERIFY(m_fixture.scriptAnswer(kSearch, response));

        const auto result =
            waitTask(m_fixture.api().users.searchUsers({}, {"hash-d", "hash-e", "hash-unknown"}));
        QCOMPARE(ids(result.users), QStringList{"E"});
        QVERIFY(!storedUser(m_fixture.db(), "D"));
        QVERIFY(storedUser(m_fixture.db(), "E"));
    }

    void searchUsersFailureKeepsEverything() {
        QVERIFY(storeUser(m_fixture.db(), pUser("A"), std::nullopt));
        // Here the call itself fails, unlike an answer that arrives with success false. A is not
        // in any answer, yet its row must survive.
        QVERIFY(m_fixture.control().scriptStatus(kSearch, 14, "down").ok());
        const auto result = waitTask(m_fixture.api().users.searchUsers({"A", "B"}));
        QVERIFY(result.users.isEmpty());
        // Told apart from "nobody found", and a retry may help.
        QVERIFY(!result.ok());
        QVERIFY(core::isRetryable(*result.error));
        QVERIFY(storedUser(m_fixture.db(), "A"));
    }

    // The stored row decides by its fetch stamp whether the server is asked at all.
    void findOrFetchUsesThreeMinuteCache_data() {
        QTest::addColumn<double>("storedMinutesAgo"); // < 0: not stored; NaN: stored unstamped
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("expectCall");
        QTest::addColumn<QString>("expectName");

        QTest::newRow("fresh row") << 2.0 << true << false << "Stored";
        // The limit itself still counts as fresh. The clock does not move, so the row is exactly
        // 180,000,000 microseconds old and a strict "older than" decides.
        QTest::newRow("exactly three minutes") << 3.0 << true << false << "Stored";
        QTest::newRow("stale row, server answers") << 4.0 << true << true << "Fetched";
        // The server is asked and fails, and the stale row is then better than nothing: the caller
        // still gets "Stored".
        QTest::newRow("stale row, server down") << 4.0 << false << true << "Stored";
        QTest::newRow("never stamped") << qQNaN() << true << true << "Fetched";
        QTest::newRow("not stored") << -1.0 << true << true << "Fetched";
        // An empty name means that no user is expected at all.
        QTest::newRow("not stored, server down") << -1.0 << false << true << "";
    }

    void findOrFetchUsesThreeMinuteCache() {
        QFETCH(double, storedMinutesAgo);
        QFETCH(bool, serverUp);
        QFETCH(bool, expectCall);
        QFETCH(QString, expectName);
        ManualClock clock(m_fixture.clock());
        // NaN has to be tested first. NaN >= 0 is false, so the other branch would store nothing
        // and the "never stamped" case would silently become "not stored".
        if (qIsNaN(storedMinutesAgo))
            QVERIFY(storeUser(m_fixture.db(), pUser("A", "a", "Stored"), std::nullopt));
        else if (storedMinutesAgo >= 0)
            QVERIFY(storeUser(m_fixture.db(), pUser("A", "a", "Stored"),
                              clock.minutesAgo(storedMinutesAgo)));

        if (serverUp) {
            SearchUsersResponse response;
            response.set_success(true);
            *response.add_users() = pUser("A", "a", "Fetched");
            QVERIFY(m_fixture.scriptAnswer(kSearch, response));
        } else {
            QVERIFY(m_fixture.control().scriptStatus(kSearch, 14, "down", 0).ok());
        }

        const auto result = waitTask(m_fixture.api().users.findOrFetchJUsers({"A"}));
        QCOMPARE(m_fixture.calls(kSearch).size(), expectCall ? 1 : 0);
        // Nothing stored and nothing fetched leaves no row to inspect, so the case ends here.
        if (expectName.isEmpty()) {
            QVERIFY(result.users.isEmpty());
            return;
        }
        QCOMPARE(result.users.size(), 1);
        QCOMPARE(result.users.front().defaultProfile().name(), expectName);
        const auto stored = storedUser(m_fixture.db(), "A");
        QVERIFY(stored && stored->defaultProfile);
        QCOMPARE(stored->defaultProfile->name, expectName);

        if (expectCall) {
            // Asked for now: stamped with this call's time, whether or not the server answered,
            // so a repeat within three minutes stays local even while the server is down.
            QVERIFY(stored->fetchedAt);
            QCOMPARE(stored->fetchedAt->micros(), clock.now().micros());
            // 2.5 minutes after the first look-up the call count must still be 1. Had the
            // four-minute-old row kept its old stamp, it would now be 6.5 minutes old and the
            // server would be asked again.
            clock.advanceMinutes(2.5);
            const auto again = waitTask(m_fixture.api().users.findOrFetchJUsers({"A"}));
            QCOMPARE(m_fixture.calls(kSearch).size(), 1);
            QCOMPARE(again.users.front().defaultProfile().name(), expectName);
        }
    }

    void findOrFetchMixesCachedAndFetched() {
        ManualClock clock(m_fixture.clock());
        // One minute old is within the three-minute limit, so A is served from its row while B,
        // which has none, has to be fetched.
        QVERIFY(storeUser(m_fixture.db(), pUser("A", "a", "Cached"), clock.minutesAgo(1)));
        SearchUsersResponse response;
        response.set_success(true);
        *response.add_users() = pUser("B", "b", "Fetched");
        QVERIFY(m_fixture.scriptAnswer(kSearch, response));

        // With ids given, the hashes are not looked at.
        const auto result =
            waitTask(m_fixture.api().users.findOrFetchJUsers({"A", "", "B"}, {"hash-x"}));
        // The cached and the fetched user come back in the order asked for, with the empty id left
        // out.
        QCOMPARE(ids(result.users), (QStringList{"A", "B"}));
        const auto calls = m_fixture.calls(kSearch);
        QCOMPARE(calls.size(), 1);
        const auto request = ApiFixture::request<SearchUsersRequest>(calls.front());
        // Neither the cached A nor the empty id may reach the server.
        QCOMPARE(askedIds(request), QStringList{"B"});
        QCOMPARE(request.phonenumberhashes_size(), 0);
    }

    void getFriendsUpdatesOwnListOnly_data() {
        QTest::addColumn<QString>("userId"); // "-" for none
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QStringList>("expectFriends");

        QTest::newRow("own friends") << "-" << QStringList{"F1", "F2"} << QStringList{"F1", "F2"};
        QTest::newRow("own id given") << kMe << QStringList{"F1"} << QStringList{"F1"};
        // The fetched friends are returned and stored as users, but the navigation's list belongs
        // to the signed-in user and must not take them over.
        QTest::newRow("another user's friends")
            << "other" << QStringList{"F3"} << QStringList{"OLD"};
        // An empty answer is handed to the caller as an empty list, while the navigation's list
        // stays as it was.
        QTest::newRow("no friends keeps the list") << "-" << QStringList{} << QStringList{"OLD"};
    }

    void getFriendsUpdatesOwnListOnly() {
        QFETCH(QString, userId);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, expectFriends);
        auto* navigation = &m_fixture.navigation();
        // OLD serves as a marker: a list that still reads OLD afterwards was not written by the
        // call.
        navigation->friends.set(
            {models::JUser::fromProto(pUser("OLD"), models::StoredRows::none())});

        GetFriendsResponse response;
        response.set_success(true);
        for (const QString& id : answered)
            *response.add_users() = pUser(id);
        QVERIFY(m_fixture.scriptAnswer(kFriends, response));

        const std::optional<QString> asked =
            userId == "-" ? std::nullopt : std::optional<QString>(userId);
        const auto friends = waitTask(m_fixture.api().users.getFriends(asked));
        QVERIFY(friends);
        QCOMPARE(ids(*friends), answered);
        QCOMPARE(ids(navigation->friends.get()), expectFriends);
        for (const QString& id : answered)
            QVERIFY(storedUser(m_fixture.db(), id) && storedUser(m_fixture.db(), id)->fetchedAt);

        const auto request =
            ApiFixture::request<GetFriendsRequest>(m_fixture.calls(kFriends).front());
        // Asking for one's own friends without an id leaves the field unset in the request, which
        // differs from sending an empty id.
        QCOMPARE(request.has_userid(), userId != "-");
    }

    // The search is not called by the test: followUser makes it after the follow succeeds, and it
    // must be done by the time the task ends. Both ids go into one request, the target first. The
    // scripted answer holds both users, so neither is taken for deleted.
    void followRefreshesBothUsersInOneSearch() {
        FollowUserResponse followed;
        followed.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/FollowUser"), followed));
        SearchUsersResponse found;
        found.set_success(true);
        *found.add_users() = pUser("target");
        *found.add_users() = pUser(kMe);
        QVERIFY(m_fixture.scriptAnswer(kSearch, found));

        QVERIFY(waitTask(m_fixture.api().users.followUser("target", "hello")));
        const auto follow = ApiFixture::request<FollowUserRequest>(
            m_fixture.calls(QStringLiteral("/ApiService/FollowUser")).front());
        QCOMPARE(follow.message(), "hello");
        const auto searches = m_fixture.calls(kSearch);
        QCOMPARE(searches.size(), 1);
        QCOMPARE(askedIds(ApiFixture::request<SearchUsersRequest>(searches.front())),
                 (QStringList{"target", kMe}));
        QVERIFY(storedUser(m_fixture.db(), "target"));
    }

    // Runs the unfollow call. When it fails, the result is false and the refreshing search that
    // follows a success must not be sent.
    void followFailureMakesNoSearch() {
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/UnfollowUser"), 14, "down")
                    .ok());
        QVERIFY(!waitTask(m_fixture.api().users.unfollowUser("target")));
        QVERIFY(m_fixture.calls(kSearch).isEmpty());
    }

    // A look-up by handle stores the user without a fetch stamp, so a later findOrFetchJUsers
    // still treats the row as unstamped and asks the server.
    void getUserWithHandleStoresUnstamped() {
        GetUserWithHandleResponse response;
        response.set_success(true);
        *response.mutable_user() = pUser("H", "hh");
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/GetUserWithHandle"), response));
        const auto user = waitTask(m_fixture.api().users.getUserWithHandle("hh"));
        QVERIFY(user);
        QCOMPARE(user->id(), "H");
        QVERIFY(storedUser(m_fixture.db(), "H"));
        QVERIFY(!storedUser(m_fixture.db(), "H")->fetchedAt);

        // Success stays true and the rest of the user is unchanged; the empty id alone has to be
        // read as "nobody has this handle".
        response.mutable_user()->set_id("");
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/GetUserWithHandle"), response));
        QVERIFY(!waitTask(m_fixture.api().users.getUserWithHandle("nobody")));
    }

    // A stored user without an id answers every look-up of an empty uid; the root's clean-up
    // removes it and nothing else, and has nothing to do the second time.
    void realmBatchRemovesTheUserWithoutAnId() {
        QVERIFY(storeUser(m_fixture.db(), pUser(QString()), std::nullopt));
        QVERIFY(storeUser(m_fixture.db(), pUser(QStringLiteral("kept")), std::nullopt));
        // Proves that the row without an id was really stored; otherwise the check after the
        // clean-up would pass without anything having been removed.
        QVERIFY(storedUser(m_fixture.db(), QString()));
        waitTask(api::UserUtils::realmBatch(m_fixture.db()));
        QVERIFY(!storedUser(m_fixture.db(), QString()));
        QVERIFY(storedUser(m_fixture.db(), QStringLiteral("kept")));
        waitTask(api::UserUtils::realmBatch(m_fixture.db()));
        QVERIFY(storedUser(m_fixture.db(), QStringLiteral("kept")));
    }

    // The profiles arrive without their users and are stored as rows of their own, under the
    // "profile-" ids that pUser gives them.
    void getBlockedProfilesStoresEach() {
        GetBlockedProfilesResponse response;
        response.set_success(true);
        *response.add_profiles() = pUser("X").defaultprofile();
        *response.add_profiles() = pUser("Y").defaultprofile();
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/GetBlockedProfiles"), response));
        const auto profiles = waitTask(m_fixture.api().users.getBlockedProfiles());
        QVERIFY(profiles);
        QCOMPARE(profiles->size(), 2);
        QVERIFY(m_fixture.db().realm->find<db::RProfile>(QStringLiteral("profile-X")));
        QVERIFY(m_fixture.db().realm->find<db::RProfile>(QStringLiteral("profile-Y")));

        // The response still carries both profiles, so the missing result can only come from the
        // success flag.
        response.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/GetBlockedProfiles"), response));
        QVERIFY(!waitTask(m_fixture.api().users.getBlockedProfiles()));
    }

    // "Not blocked" is an optional holding false, and a failed call is an empty optional. Folding
    // the two together would show an unknown state as not blocked.
    void isBlockedProfileTellsNoFromUnknown() {
        IsBlockedProfileResponse response;
        response.set_success(true);
        response.set_isblocked(false);
        const QString method = QStringLiteral("/ApiService/IsBlockedProfile");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        QCOMPARE(valueOf(waitTask(m_fixture.api().users.isBlockedProfile("p"))),
                 std::optional<bool>(false));
        QVERIFY(m_fixture.control().scriptStatus(method, 14, "down").ok());
        QCOMPARE(valueOf(waitTask(m_fixture.api().users.isBlockedProfile("p"))),
                 std::optional<bool>());
    }

private:
    // Started once by initTestCase and stopped by cleanupTestCase; the tests in between share its
    // session, database and clock.
    ApiFixture m_fixture;
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below it, or the meta-object code would be missing at link time.
QTEST_MAIN(TestUserWrappers)
#include "test_user_wrappers.moc"
