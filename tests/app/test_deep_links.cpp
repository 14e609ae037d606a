// The deep-link handler over the link forms, in the order they are tested, with the safe forms:
// capture only for a signed-in user who confirms, the participant test on both open forms, ids
// of the audio files' form only, a repeat within 2 s ignored; and the start link read apart from
// the subscription.
#include "app/branch_utils.h"
#include "app/deep_link_source.h"
#include "app/program.h"
#include "app/share_utils.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "state/integrations/oauth_service.h"
#include "support/real_work.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace mavunt;
using namespace mavunt::app;
using namespace mavunt::testing;

namespace {

// Tests how links and shared files reach the program, against a host made of lambdas and against
// real local sockets and files. A link becomes a parameter map in linkParams and goes to
// BranchUtils, directly or through a DeepLinkSource; BranchUtils acts on the program through the
// BranchEnvironment that FakeHost fills, and the test compares what FakeHost noted. The socket
// tests run a SingleInstance in temporary folders and connect to it as a later start does; the
// task tests run ShareUtils over a temporary container. The folders are passed in environment
// variables, which the whole process shares, so two ListeningInstance objects must not live at
// once.
models::JMeeting meeting(const QString& id, const QStringList& participants = {},
                         const QString& title = {}) {
    models::JMeeting::Fields fields;
    fields.id = id;
    fields.participantIds = participants;
    fields.title = title;
    return models::JMeeting(fields);
}

// The program as the handler sees it, with every action noted.
struct FakeHost {
    // Empty means signed out: me then gives no user either.
    QString uid;
    QString email;
    bool recording = false;
    std::optional<QString> recordingMeeting;
    std::optional<models::JMeeting> current;
    // What the program already holds, searched by getMeetingById. The documents below stand for
    // the store that fetchMeeting reads, so a test can fill one and leave the other empty to tell
    // which of the two was used.
    QList<models::JMeeting> meetings;
    // Documents of the "meeting" collection; "error" makes every read fail.
    QHash<QString, models::JMeeting> documents;
    // Makes fetchMeeting answer kUnavailable before it looks at the documents, whatever they hold.
    bool storeFails = false;
    bool confirmAnswer = true;
    // The handler's clock. It moves only when a test changes it, so the window for repeated links
    // is tested without waiting.
    qint64 now = 1000000;

    QStringList toasts;
    QStringList opened; // "<id>" or "<id>+record"
    QStringList started;
    QStringList confirms;
    int stops = 0;
    int created = 0;

    // The lambdas capture this and read the fields at each call, so a test may change the host
    // between links. The host must stay at its address and outlive the BranchUtils that holds the
    // environment; the tests declare it first, so it is destroyed after it.
    BranchEnvironment environment() {
        BranchEnvironment env;
        env.isReady = [] { return true; };
        env.uid = [this] { return uid; };
        env.me = [this]() -> std::optional<models::JUser> {
            if (uid.isEmpty())
                return std::nullopt;
            models::JUser::Fields fields;
            fields.id = uid;
            return models::JUser(fields);
        };
        env.accountEmail = [this] { return email; };
        env.isRecording = [this] { return recording; };
        env.recordingMeetingId = [this] { return recordingMeeting; };
        env.startRecording = [this](QString meetingId, QString,
                                    QString path) -> QCoro::Task<core::Status> {
            started.append(meetingId);
            // A path of the wrong form is noted in the same list as the meeting ids, so the row's
            // comparison of started fails and shows the path.
            if (!path.contains(QStringLiteral("/recording_")) || !path.endsWith(".ogg"))
                started.append(QStringLiteral("bad path ") + path);
            co_return core::Status{};
        };
        env.stopRecordingAndWait = [this](int) -> QCoro::Task<std::optional<QString>> {
            ++stops;
            co_return std::nullopt;
        };
        env.ensureMicrophonePermission = []() -> QCoro::Task<bool> { co_return true; };
        // Only builds a name, such as "/audio/cur" for the meeting "cur"; startRecording above
        // looks at the path and writes nothing there.
        env.audioDir = [](const QString& id) { return QStringLiteral("/audio/") + id; };
        env.currentMeeting = [this] { return current; };
        env.getMeetingById = [this](const QString& id) -> std::optional<models::JMeeting> {
            for (const models::JMeeting& m : meetings) {
                if (m.id() == id)
                    return m;
            }
            return std::nullopt;
        };
        // Three answers that the handler must tell apart: an error when the store is down, an ok
        // result without a meeting when the id is unknown, and an ok result with one. The first
        // two lead to different toasts, "Error loading meeting." and "Meeting not found."
        env.fetchMeeting =
            [this](QString id) -> QCoro::Task<core::Result<std::optional<models::JMeeting>>> {
            if (storeFails)
                co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("down"));
            if (!documents.contains(id))
                co_return std::optional<models::JMeeting>();
            co_return std::optional<models::JMeeting>(documents.value(id));
        };
        env.createMeeting = [this](bool) -> QCoro::Task<std::optional<models::JMeeting>> {
            ++created;
            co_return meeting(QStringLiteral("new-meeting"), {uid});
        };
        // The record flag becomes a suffix, so one list shows both which room was opened and
        // whether it was to record.
        env.openRoom = [this](const models::JMeeting& m, bool record) {
            opened.append(m.id() + (record ? QStringLiteral("+record") : QString()));
        };
        env.toast = [this](const QString& text) { toasts.append(text); };
        // Notes the question before answering, so a declined one is counted too; the body is kept
        // because forms looks for the meeting's title in it.
        env.confirm = [this](QString, QString body) -> QCoro::Task<bool> {
            confirms.append(body);
            co_return confirmAnswer;
        };
        env.nowMs = [this] { return now; };
        return env;
    }
};

// A program listening for later starts, on a runtime folder and a data folder of its own; the
// links it takes in order.
struct ListeningInstance {
    // Both folders are members ahead of instance: they exist when the constructor body puts them
    // in the environment, and they are removed after the destructor body has reset the instance
    // that works in them.
    QTemporaryDir runtime;
    QTemporaryDir data;
    std::unique_ptr<SingleInstance> instance;
    QStringList links;

    // The variables are set before the SingleInstance is made, so neither its construction nor a
    // later listen() can see the user's real folders. Listening itself is left to the test, which
    // checks its status.
    ListeningInstance() {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("MAVUNT_DATA_DIR", data.path().toLocal8Bit());
        instance = std::make_unique<SingleInstance>(QString());
        // The lambda holds this, so the object must not move. The connection ends with the sender,
        // which the destructor resets while links still exists.
        QObject::connect(
            instance.get(), &DeepLinkSource::linkReceived, [this](const QVariantMap& params) {
                links.append(params.value(QString::fromLatin1(kRawLinkKey)).toString());
            });
    }
    // The instance goes first, while the variables still name its folders. They are then removed,
    // not set back to an earlier value.
    ~ListeningInstance() {
        instance.reset();
        qunsetenv("MAVUNT_DATA_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // A failure to form the name becomes an empty string, with which the client's connection, and
    // so the test, fails.
    QString name() const { return SingleInstance::serverName().valueOr(QString()); }
};

// Also true of a socket that was never connected, so the tests wait for the connection before they
// take this for a close by the program. The state follows the other end only while events are
// processed, hence the polling with qWaitFor.
bool gone(const QLocalSocket& socket) {
    return socket.state() == QLocalSocket::UnconnectedState;
}

// A source whose start link cannot be read while its stream of later links works, so that the two
// ways a link arrives can be tested apart.
class FailingSource : public DeepLinkSource {
public:
    QCoro::Task<core::Result<QVariantMap>> latestReferringParams() override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no session"));
    }
    // Emits within the call, but the handler may finish later in the event loop; callers have to
    // wait for the effect they expect.
    void deliver(const QString& link) { emit linkReceived(linkParams(link)); }
};

} // namespace

class DeepLinksTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the link's parameters, the host's state in words, and five outcomes. forms
    // compares all five, so a row also says what must not happen: an empty list or a 0 is an
    // expectation like the others.
    void forms_data() {
        QTest::addColumn<QVariantMap>("params");
        // Comma-separated: signedIn, recording, current, declines, listed, participant,
        // byEmail, other, storeFails.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<int>("confirms");
        QTest::addColumn<int>("stops");

        const auto raw = [](const QString& link) { return linkParams(link); };
        const QString open = QStringLiteral("mavunt://record/open?mid=m1");
        const QString signIn = QStringLiteral("Please sign in to continue.");
        const QString notParticipant = QStringLiteral("You are not a participant of this meeting.");
        // A link the handler leaves alone: no toast, nothing opened or started, nothing asked.
        const auto ignored = [](const char* name, const QVariantMap& params, const QString& setup) {
            QTest::newRow(name) << params << setup << QStringList() << QStringList()
                                << QStringList() << 0 << 0;
        };

        ignored("no keys", QVariantMap(), "signedIn");
        // A recording under way ends this form before the question is asked, even with a current
        // meeting to record in.
        ignored("new-record while recording", raw("mavunt://meeting/new-record"),
                "signedIn,recording,current");
        QTest::newRow("new-record signed out")
            << raw("mavunt://meeting/new-record") << "current" << QStringList{signIn}
            << QStringList() << QStringList() << 0 << 0;
        // A query does not change the form, while the next row shows that more letters in the path
        // do. The recording starts in the current meeting "cur" after one question.
        QTest::newRow("new-record in the current meeting, confirmed")
            << raw("mavunt://meeting/new-record?x=1") << "signedIn,current" << QStringList()
            << QStringList() << QStringList{"cur"} << 1 << 0;
        ignored("new-record with more path is no form", raw("mavunt://meeting/new-recordXYZ"),
                "signedIn,current");
        QTest::newRow("new-record declined")
            << raw("mavunt://meeting/new-record") << "signedIn,current,declines" << QStringList()
            << QStringList() << QStringList() << 1 << 0;
        // The created meeting is opened with the record flag set, so the recording is asked for
        // through openRoom and startRecording is not called: started stays empty.
        QTest::newRow("new-record without a meeting makes one")
            << raw("mavunt://meeting/new-record") << "signedIn" << QStringList()
            << QStringList{"new-meeting+record"} << QStringList() << 1 << 0;
        // No document is stored for this row, so a handler that went to the store would answer
        // "Meeting not found."; opening m1 proves that the list was used.
        QTest::newRow("record/open from the list")
            << raw(open) << "signedIn,listed" << QStringList() << QStringList{"m1"} << QStringList()
            << 0 << 0;
        QTest::newRow("record/open, fetched, participant")
            << raw(open) << "signedIn,participant" << QStringList() << QStringList{"m1"}
            << QStringList() << 0 << 0;
        // The participant entry is "em:" and the account's address, not the user id. The link has
        // one more path part before open, which the form allows.
        QTest::newRow("record/open, fetched, by e-mail")
            << raw(QStringLiteral("mavunt://record/x/open?mid=m1")) << "signedIn,byEmail"
            << QStringList() << QStringList{"m1"} << QStringList() << 0 << 0;
        QTest::newRow("record/open, fetched, not a participant")
            << raw(open) << "signedIn,other" << QStringList{notParticipant} << QStringList()
            << QStringList() << 0 << 0;
        // The stored meeting belongs to others, yet the toast asks for a sign-in: that test comes
        // before the participant test.
        QTest::newRow("record/open signed out") << raw(open) << "other" << QStringList{signIn}
                                                << QStringList() << QStringList() << 0 << 0;
        QTest::newRow("record/open missing")
            << raw(open) << "signedIn" << QStringList{"Meeting not found."} << QStringList()
            << QStringList() << 0 << 0;
        QTest::newRow("record/open, store down")
            << raw(open) << "signedIn,storeFails" << QStringList{"Error loading meeting."}
            << QStringList() << QStringList() << 0 << 0;
        // The id decodes to "../etc". A document with this user as participant is stored under
        // both spellings, so what stops the link is the form of the id, not a missing document or
        // a missing right.
        ignored("record/open, id not of the id form",
                raw(QStringLiteral("mavunt://record/open?mid=..%2Fetc")), "signedIn,participant");
        ignored("record/open, empty mid falls through",
                raw(QStringLiteral("mavunt://record/open?mid=")), "signedIn,listed");
        // The same link under the other key of the map must open the meeting just as the raw link
        // does.
        QTest::newRow("record/open as the referring link")
            << QVariantMap{{kReferringLinkKey, open}} << "signedIn,listed" << QStringList()
            << QStringList{"m1"} << QStringList() << 0 << 0;
        QTest::newRow("open-current, no recording, a current meeting")
            << raw("mavunt://meeting/open-current") << "signedIn,current" << QStringList()
            << QStringList{"cur"} << QStringList() << 0 << 0;
        QTest::newRow("open-current, nothing")
            << raw("mavunt://meeting/open-current") << "signedIn"
            << QStringList{"No active recording."} << QStringList() << QStringList() << 0 << 0;
        ignored("stop-record without a recording", raw("mavunt://meeting/stop-record"), "signedIn");
        // Stopping asks nothing, unlike new-record, so confirms stays 0 while stops is 1. The rows
        // below hold the form to an exact match for this reason.
        QTest::newRow("stop-record stops without asking")
            << raw("mavunt://meeting/stop-record") << "signedIn,recording" << QStringList()
            << QStringList() << QStringList() << 0 << 1;
        QTest::newRow("stop-record with a query stops")
            << raw("mavunt://meeting/stop-record?from=widget") << "signedIn,recording"
            << QStringList() << QStringList() << QStringList() << 0 << 1;
        // From here four rows change one thing each: letters after the path, a further path part,
        // the host, a user part before the host. A recording is running in each, so a loose match
        // would show as a stop.
        ignored("stop-record with more path is no stop",
                raw("mavunt://meeting/stop-record" + QString(64, QLatin1Char('A'))),
                "signedIn,recording");
        ignored("stop-record under another path is no stop", raw("mavunt://meeting/stop-record/x"),
                "signedIn,recording");
        ignored("stop-record of another host is no stop", raw("mavunt://meetings/stop-record"),
                "signedIn,recording");
        ignored("stop-record with a user part is no stop", raw("mavunt://x@meeting/stop-record"),
                "signedIn,recording");
        ignored("open-current with more path is no form", raw("mavunt://meeting/open-currentX"),
                "signedIn,current");
        ignored("import on the desktop", raw("mavunt://import"), "signedIn");
        ignored("file link on the desktop", raw("file:///tmp/shared.m4a"), "signedIn");
        // Left alone here, without a toast; these links go to the integrations by
        // forwardOAuthReturns, which the OAuth tests below cover.
        ignored("OAuth return is the integrations'", raw("mavunt://hubspot/oauth?code=secret"),
                "signedIn,listed");
        // The meeting is in the list, so nothing but the missing sign-in can hold it back.
        QTest::newRow("meeting_id signed out")
            << QVariantMap{{kMeetingIdKey, "m1"}} << "listed" << QStringList{signIn}
            << QStringList() << QStringList() << 0 << 0;
        // "cur" is the current meeting, so there is nothing to open and no toast either.
        ignored("meeting_id already open", QVariantMap{{kMeetingIdKey, "cur"}}, "signedIn,current");
        QTest::newRow("meeting_id of others")
            << QVariantMap{{kMeetingIdKey, "m1"}} << "signedIn,other" << QStringList{notParticipant}
            << QStringList() << QStringList() << 0 << 0;
        QTest::newRow("meeting_id by e-mail")
            << QVariantMap{{kMeetingIdKey, "m1"}} << "signedIn,byEmail" << QStringList()
            << QStringList{"m1"} << QStringList() << 0 << 0;
        ignored("meeting_id not of the id form", QVariantMap{{kMeetingIdKey, "m1/../x"}},
                "signedIn,participant");
        // QVariant would turn the number 42 into the text "42"; a value of another type must be
        // passed over, not converted.
        ignored("a parameter that is no text", QVariantMap{{kRawLinkKey, 42}}, "signedIn,listed");
    }

    // Builds a fresh host for each row, so neither noted actions nor the memory of the last link
    // carry over from one row to the next.
    void forms() {
        QFETCH(QVariantMap, params);
        QFETCH(QString, setup);
        QFETCH(QStringList, toasts);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, started);
        QFETCH(int, confirms);
        QFETCH(int, stops);

        // contains on the split list matches whole words, so a flag counts only when it is spelled
        // exactly as in the row.
        const QStringList flags = setup.split(QLatin1Char(','));
        FakeHost host;
        if (flags.contains("signedIn"))
            host.uid = QStringLiteral("me");
        host.email = QStringLiteral("me@example.com");
        if (flags.contains("recording")) {
            host.recording = true;
            host.recordingMeeting = QStringLiteral("rec");
        }
        // The current meeting is put in the list too, and its title is what the question to the
        // user must name, as checked at the end.
        if (flags.contains("current")) {
            host.current = meeting(QStringLiteral("cur"), {"me"}, QStringLiteral("Weekly"));
            host.meetings.append(*host.current);
        }
        host.confirmAnswer = !flags.contains("declines");
        if (flags.contains("listed"))
            host.meetings.append(meeting(QStringLiteral("m1"), {"me"}));
        // Documents are also stored under ids that are not of the id form, encoded and decoded, so
        // that a handler which let such an id through would find a meeting and the row would fail.
        const QStringList ids{"m1", "..%2Fetc", "../etc", "m1/../x"};
        for (const QString& id : ids) {
            if (flags.contains("participant"))
                host.documents.insert(id, meeting(id, {"someone", "me"}));
            if (flags.contains("byEmail"))
                host.documents.insert(id, meeting(id, {"someone", "em:me@example.com"}));
            if (flags.contains("other"))
                host.documents.insert(id, meeting(id, {"someone", "em:other@example.com"}));
        }
        host.storeFails = flags.contains("storeFails");

        ShareUtils share; // no container, as on the desktop
        BranchUtils branch(host.environment(), &share);
        waitTask(branch.handleLink(params));

        QCOMPARE(host.toasts, toasts);
        QCOMPARE(host.opened, opened);
        QCOMPARE(host.started, started);
        QCOMPARE(host.confirms.size(), confirms);
        QCOMPARE(host.stops, stops);
        // The title can be checked only with a current meeting; in the row that makes a new one
        // there is no "Weekly" to name.
        if (confirms > 0 && host.current)
            QVERIFY2(host.confirms.front().contains(QStringLiteral("Weekly")),
                     qPrintable(host.confirms.front()));
    }

    // The same link delivered twice (start link and stream, a double click) acts once; after the
    // window it acts again.
    void repeatWithinTwoSecondsIgnored() {
        FakeHost host;
        host.uid = QStringLiteral("me");
        host.meetings.append(meeting(QStringLiteral("m1"), {"me"}));
        ShareUtils share;
        BranchUtils branch(host.environment(), &share);
        const QVariantMap link = linkParams(QStringLiteral("mavunt://record/open?mid=m1"));
        waitTask(branch.handleLink(link));
        // The clock goes from 1000000 to 1001999, still inside the two seconds, so the second
        // delivery opens nothing.
        host.now += 1999;
        waitTask(branch.handleLink(link));
        QCOMPARE(host.opened.size(), 1);
        // Adding the whole window to the time of the ignored repeat puts this delivery outside it,
        // whether the window is counted from the first delivery or from the repeat.
        host.now += BranchUtils::kDuplicateWindowMs;
        waitTask(branch.handleLink(link));
        QCOMPARE(host.opened.size(), 2);
        // Another link in between is not a repeat.
        waitTask(branch.handleLink(linkParams(QStringLiteral("mavunt://meeting/open-current"))));
        // The clock has not moved since this link last acted. It acts again because a different
        // link came in between, so the time alone does not make a repeat.
        waitTask(branch.handleLink(link));
        QCOMPARE(host.opened.size(), 3);
    }

    // A failed read of the start link leaves later links subscribed.
    void laterLinksArriveWhenTheStartReadFails() {
        FakeHost host;
        host.uid = QStringLiteral("me");
        host.meetings.append(meeting(QStringLiteral("m1"), {"me"}));
        ShareUtils share;
        BranchUtils branch(host.environment(), &share);
        FailingSource source;
        // Ends although the source's start read gives an error; the subscription to linkReceived
        // must stand by the time the next line delivers.
        waitTask(branch.initialize(&source));
        source.deliver(QStringLiteral("mavunt://record/open?mid=m1"));
        QVERIFY(QTest::qWaitFor([&] { return !host.opened.isEmpty(); }, kRealWorkWaitMs));
        QCOMPARE(host.opened, QStringList{"m1"});
    }

    // The OAuth returns reach the integrations' subscriber and nothing else.
    void oauthReturnsFanOutToTheIntegrations() {
        FakeHost host;
        host.uid = QStringLiteral("me");
        ShareUtils share;
        BranchUtils branch(host.environment(), &share);
        FailingSource source;
        // The four null arguments are enough because the test uses the service only for its
        // oauthReturned signal.
        state::MavuntOAuthService oauth(nullptr, nullptr, nullptr, nullptr);
        // Connected apart from BranchUtils::initialize, so the same source has two listeners and
        // each link reaches both: one must act on the OAuth returns and the other must leave them
        // alone.
        BranchUtils::forwardOAuthReturns(&source, oauth);
        QStringList providers;
        connect(&oauth, &state::MavuntOAuthService::oauthReturned, this,
                [&](const QString& provider, const QUrl&) { providers.append(provider); });
        waitTask(branch.initialize(&source));
        source.deliver(QStringLiteral("mavunt://notion/oauth?code=c1"));
        source.deliver(QStringLiteral("mavunt://hubspot/oauth?code=c2"));
        // Has a provider's host but not the oauth path, so it must not be counted as a return.
        source.deliver(QStringLiteral("mavunt://hubspot/other"));
        // A fixed wait, since something that must not happen gives no event to wait for; a wrong
        // toast or opening has this time to show up.
        QTest::qWait(200);
        QCOMPARE(providers, (QStringList{"notion", "hubspot"}));
        QVERIFY(host.toasts.isEmpty() && host.opened.isEmpty());
    }

    // An OAuth return's code and state open an account at the provider: no line that handling
    // the return writes, the link's own line included, carries them.
    void oauthReturnLeavesNoCodeInTheLog() {
        FakeHost host;
        host.uid = QStringLiteral("me");
        ShareUtils share;
        BranchUtils branch(host.environment(), &share);
        FailingSource source;
        state::MavuntOAuthService oauth(nullptr, nullptr, nullptr, nullptr);
        BranchUtils::forwardOAuthReturns(&source, oauth);
        int returns = 0;
        connect(&oauth, &state::MavuntOAuthService::oauthReturned, this, [&] { ++returns; });
        // Made before the source delivers, so what is logged while the return is handled is
        // captured from the start.
        core::LogCapture log;
        waitTask(branch.initialize(&source));
        source.deliver(QStringLiteral("mavunt://hubspot/oauth?code=c0de-1234&state=st4te-5678"));
        // Waits for the line that the handler writes about the link. Without it, the search for
        // the code below could run before anything was logged.
        QVERIFY(QTest::qWaitFor([&] { return log.contains(QStringLiteral("nonBranch")); }, 3000));
        QCOMPARE(returns, 1);
        const QString all = log.lines().join(QLatin1Char('\n'));
        // The provider's name must be in the log: this shows that the return was logged at all,
        // and that the two values are missing because they were left out.
        QVERIFY2(all.contains(QStringLiteral("hubspot")), qPrintable(all));
        for (const char* secret : {"c0de-1234", "st4te-5678"})
            QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
    }

    // Task files in a container (a host that has one): uploads, deletions and the meeting given
    // back; paths that leave the container are not touched.
    void shareTasks() {
        QTemporaryDir container;
        QTemporaryDir outside;
        QVERIFY(container.isValid() && outside.isValid());
        // QFile does not create folders, so the parent path is made first. The file is closed when
        // the lambda ends, before a task is read.
        const auto write = [](const QString& path, const QByteArray& data) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        const QString tasks = container.filePath(QStringLiteral("Tasks"));
        write(container.filePath("Shared/a.m4a"), "a");
        write(container.filePath("Shared/b.m4a"), "b");
        write(outside.filePath("secret.txt"), "s");
        // A relative path that climbs out of the container with "..", the form in which a task
        // could name a file elsewhere.
        const QString escape =
            QDir(container.path()).relativeFilePath(outside.filePath("secret.txt"));
        // The second file does not exist: it is passed over without an error and the task still
        // counts as done.
        write(tasks + "/1.json",
              R"({"meetingId": "m1", "files": ["Shared/a.m4a", "Shared/gone.m4a"]})");
        // Names no meeting but allows making one, so b.m4a goes to "made-1". The escaping path in
        // the same list is neither uploaded nor deleted, and it does not stop the file before it.
        write(tasks + "/2.json",
              QStringLiteral(R"({"createIfMissing": true, "files": ["Shared/b.m4a", "%1"]})")
                  .arg(escape)
                  .toUtf8());
        // Names no meeting and does not allow making one: it adds no upload and no second meeting,
        // yet its file is removed with the other finished tasks.
        write(tasks + "/3.json", R"({"files": ["Shared/b.m4a"]})");
        // The suffix is matched with its case, so this one is not taken as a task and is what
        // remains in the folder at the end.
        write(tasks + "/4.JSON", R"({"meetingId": "m9", "files": []})");

        ShareUtils share;
        share.setAppGroupPath(container.path());
        QStringList uploads;
        int made = 0;
        const core::Result<std::optional<QString>> result = waitTask(share.processShareTasks(
            [&]() -> QCoro::Task<std::optional<QString>> {
                ++made;
                co_return QStringLiteral("made-1");
            },
            [&](QString file, QString meetingId) -> QCoro::Task<void> {
                // Notes the bare file name, as the container's path differs from run to run.
                uploads.append(QFileInfo(file).fileName() + "->" + meetingId);
                co_return;
            }));
        QVERIFY(result.ok());
        // The meeting given back is the one that was made, not the m1 that the first task named.
        QCOMPARE(*result, std::optional<QString>(QStringLiteral("made-1")));
        QCOMPARE(uploads, (QStringList{"a.m4a->m1", "b.m4a->made-1"}));
        QCOMPARE(made, 1);
        QVERIFY(QFile::exists(outside.filePath("secret.txt")));
        QVERIFY(!QFile::exists(container.filePath("Shared/a.m4a")));
        QCOMPARE(QDir(tasks).entryList(QDir::Files), QStringList{"4.JSON"});

        // A task that is not JSON stops the run and stays, with the tasks after it.
        write(tasks + "/5.json", "not json");
        write(tasks + "/6.json", R"({"meetingId": "m2"})");
        // Empty callbacks will do: the run ends with an error at 5.json before it needs either of
        // them, and 6.json is not reached.
        QVERIFY(!waitTask(share.processShareTasks({}, {})).ok());
        QVERIFY(QFile::exists(tasks + "/5.json") && QFile::exists(tasks + "/6.json"));
    }

    // The times are 0 to 24 seconds, one for each meeting, and are put in oldest first, so the
    // result is right only if it is sorted. Twenty from the newest down are m24 to m5, since 24 -
    // 20 + 1 = 5.
    void sheetListsTheNewestTwenty() {
        QList<models::JMeeting> meetings;
        for (int i = 0; i < 25; ++i) {
            models::JMeeting::Fields fields;
            fields.id = QStringLiteral("m%1").arg(i);
            fields.updatedAt = core::Instant::fromMicros(qint64(i) * 1000000);
            meetings.append(models::JMeeting(fields));
        }
        const QList<models::JMeeting> listed = ShareUtils::sheetMeetings(meetings);
        QCOMPARE(listed.size(), ShareUtils::kSheetMeetings);
        QCOMPARE(listed.front().id(), QStringLiteral("m24"));
        QCOMPARE(listed.back().id(), QStringLiteral("m5"));
    }

    // What a later start sends: one line, taken whole or refused whole.
    void singleInstanceLines_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("links");
        // Filled up to exactly kMaxLinkBytes. The end of line comes on top of that in the row, so
        // the limit counts the link alone; one more "p" is refused.
        QByteArray longest = "mavunt://meeting/open-current?pad=";
        longest.append(SingleInstance::kMaxLinkBytes - longest.size(), 'p');
        // Starts like a valid link, so a reader that cut the line at the limit instead of refusing
        // it could still deliver something.
        const QByteArray huge = "mavunt://meeting/stop-record" + QByteArray(100 * 1024, 'A');
        QTest::newRow("a link") << QByteArray("mavunt://meeting/open-current\n")
                                << QStringList{"mavunt://meeting/open-current"};
        QTest::newRow("the longest line") << longest + '\n' << QStringList{longest};
        QTest::newRow("one byte over the limit") << longest + "p\n" << QStringList();
        QTest::newRow("100 KiB in one write") << huge + '\n' << QStringList();
        QTest::newRow("over the limit, no end of line") << huge << QStringList();
        QTest::newRow("not a link") << QByteArray("https://example.com\n") << QStringList();
    }

    void singleInstanceLines() {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, links);
        ListeningInstance listening;
        QVERIFY(listening.instance->listen().ok());
        QLocalSocket client;
        client.connectToServer(listening.name());
        QVERIFY(client.waitForConnected(kRealWorkWaitMs));
        // Only queued here; the bytes go out while the wait below processes events, which also
        // lets the listening side, in the same thread, accept and read.
        client.write(sent);
        // The program closes every connection once it has decided on it.
        QVERIFY(QTest::qWaitFor([&] { return gone(client); }, kRealWorkWaitMs));
        // The close may be seen before the link is delivered. The short wait lets a late one
        // arrive, so that an empty list means refused and not merely early.
        QTest::qWait(50);
        QCOMPARE(listening.links, links);
    }

    // Connections that send nothing are dropped after their time; past the cap, new ones are
    // closed at once; then a later start gets through again.
    void singleInstanceDropsIdleAndCapsConnections() {
        ListeningInstance listening;
        QVERIFY(listening.instance->listen().ok());
        // Three connections more than the cap, to see that each one past it is closed and not just
        // the first.
        const int over = 3;
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < SingleInstance::kMaxConnections + over; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(listening.name());
            QVERIFY(idle.back()->waitForConnected(kRealWorkWaitMs));
        }
        const auto closed = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& s) { return gone(*s); });
        };
        QVERIFY(QTest::qWaitFor([&] { return closed() >= over; }, kRealWorkWaitMs));
        // Says which ones were closed, not only how many: the first kMaxConnections sockets are
        // kept and the ones that came after them are turned away.
        for (int i = 0; i < SingleInstance::kMaxConnections + over; ++i)
            QCOMPARE(gone(*idle[size_t(i)]), i >= SingleInstance::kMaxConnections);

        // The kept connections have sent nothing, so they end by the line timeout; ten seconds are
        // added for a slow machine.
        QVERIFY(QTest::qWaitFor([&] { return closed() == qsizetype(idle.size()); },
                                SingleInstance::kLineTimeoutMs + 10000));
        // A client may see its socket close before the program has taken the connection off its
        // count, so the count is waited for separately. It must be 0 for the next start to find
        // room.
        QVERIFY(QTest::qWaitFor([&] { return listening.instance->openConnections() == 0; },
                                kRealWorkWaitMs));
        QVERIFY(listening.links.isEmpty());

        const core::Result<bool> forwarded =
            SingleInstance::forwardToRunning(QStringLiteral("mavunt://meeting/open-current"), 300);
        // ok says that the attempt had no error, and the value that a running program took the
        // link; a start that finds none is a different case from a failure.
        QVERIFY(forwarded.ok() && *forwarded);
        QVERIFY(QTest::qWaitFor([&] { return !listening.links.isEmpty(); }, kRealWorkWaitMs));
        QCOMPARE(listening.links, QStringList{"mavunt://meeting/open-current"});
    }

    // The socket's folder is this user's alone, or it is not used.
    void singleInstanceFolderIsChecked() {
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        QVERIFY(runtime.isValid() && temporary.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // Points the fallback at a folder of the test's own, so nothing is made or changed in the
        // real temporary folder.
        qputenv("TMPDIR", temporary.path().toUtf8());
        // QTemporaryDir creates its folder for the owner alone, so the runtime folder is accepted
        // as it is.
        QCOMPARE(SingleInstance::socketDirectory().valueOr(QString()), runtime.path());

        // Open to others: the program's own folder in the temporary folder instead, made 0700.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ExeOwner | QFile::ExeOther));
        // The effective user id is part of the name, so users who share one temporary folder do
        // not meet in the same place.
        const QString own = temporary.filePath(QStringLiteral("mavunt-%1").arg(::geteuid()));
        QCOMPARE(SingleInstance::socketDirectory().valueOr(QString()), own);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(own).constData(), &info), 0);
        // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700 and
        // not just have the right owner bits.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        // That folder opened to others (or replaced by a link) is a doubt: no socket at all.
        QVERIFY(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::WriteOther | QFile::ExeOther));
        // There is no third choice after the fallback folder: the result is an error, and
        // forwardToRunning passes it on instead of reporting that no program is running.
        QVERIFY(!SingleInstance::socketDirectory().ok());
        QVERIFY(!SingleInstance::forwardToRunning(QString(), 300).ok());
        // The folder has to go first, because QFile::link does not replace an entry that already
        // has the name.
        QVERIFY(QDir(own).removeRecursively());
        QVERIFY(QFile::link(runtime.path(), own));
        QVERIFY(!SingleInstance::socketDirectory().ok());
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TMPDIR");
    }

    // The first argument is the program's own name. Options and their values are passed over until
    // an argument has an accepted scheme; a file: link counts here although the handler ignores it
    // on the desktop.
    void singleInstanceAcceptsOnlyLinks_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        QTest::newRow("none") << QStringList{"mavunt"} << QString();
        QTest::newRow("a link") << QStringList{"mavunt", "mavunt://meeting/open-current"}
                                << "mavunt://meeting/open-current";
        QTest::newRow("after Qt options")
            << QStringList{"mavunt", "-platform", "offscreen", "file:///tmp/a.m4a"}
            << "file:///tmp/a.m4a";
        QTest::newRow("not a link") << QStringList{"mavunt", "https://example.com"} << QString();
    }

    void singleInstanceAcceptsOnlyLinks() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        // No link and an empty link look the same in this comparison, so an empty string in a row
        // means that nothing was accepted.
        QCOMPARE(SingleInstance::linkFromArguments(arguments).value_or(QString()), link);
    }
};

// Supplies the application object whose event loop the sockets, the timeouts and the awaited tasks
// run on.
QTEST_MAIN(DeepLinksTest)
#include "test_deep_links.moc"
