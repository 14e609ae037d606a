// The document store over real gRPC: writes, queries, listeners, access rules, the offline cache.
#include "cloud_test_support.h"
#include "support/real_work.h"

#include "cloud/document_cache.h"
#include "cloud/documents.pb.h"
#include "cloud/network_document_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using core::DocArray;
using core::DocMap;
using core::DocValue;

namespace {

const QString kAlice = QStringLiteral("alice");
// Participant lists name a user either by id or by "em:" followed by the address, so the tests
// need both for Alice.
const QString kAliceEmail = QStringLiteral("alice@example.com");
const QString kBob = QStringLiteral("bob");

// Whole hours keep the timestamps far enough apart for a fixed sort order. The clock is read on
// each call, so two calls with the same number give slightly different values.
DocValue hoursAgo(int hours) {
    return DocValue(core::Instant::nowUtc().addSecs(-3600LL * hours));
}

QStringList ids(const cloud::QuerySnapshot& snapshot) {
    QStringList out;
    for (const auto& doc : snapshot.docs())
        out.append(doc.id());
    return out;
}

// Puts a change into one comparable line: kind, id, old index, new index. An index of -1 means the
// document was not in the list on that side, so "added m4 -1>0" is a new first entry and "removed
// m2 2>-1" a lost third one.
QString describe(const cloud::DocumentChange& change) {
    // Indexed by the numeric value of the change type, so the order here must follow the enum's.
    static const char* kinds[] = {"added", "modified", "removed"};
    return QStringLiteral("%1 %2 %3>%4")
        .arg(QLatin1String(kinds[int(change.type)]), change.document.id())
        .arg(change.oldIndex)
        .arg(change.newIndex);
}

QStringList changesOf(const cloud::QuerySnapshot& snapshot) {
    QStringList out;
    for (const auto& change : snapshot.changes())
        out.append(describe(change));
    return out;
}

// Success gives an empty string. Comparing names instead of numbers makes a failed check readable
// in the test output.
QString errorCode(const core::Status& status) {
    return status.ok() ? QString() : core::errcToString(status.error().code);
}

template <typename T> QString errorCode(const core::Result<T>& result) {
    return result.ok() ? QString() : core::errcToString(result.error().code);
}

// Collects what a query listener delivers.
struct QueryRecorder {
    // One entry for each delivery, so the list's size tells how often the listener fired and the
    // tests can wait for an exact count.
    QList<cloud::QuerySnapshot> snapshots;
    QList<core::Error> errors;
    // The callback holds a pointer to this recorder, so the recorder must live as long as the
    // listener. The tests declare it before the registration for that reason.
    cloud::QueryCallback callback() {
        return [this](const core::Result<cloud::QuerySnapshot>& result) {
            if (result)
                snapshots.append(*result);
            else
                errors.append(result.error());
        };
    }
};

} // namespace

// The backend and both signed-in clients are shared by the tests, and documents are not cleared in
// between. Tests therefore work on paths of their own or overwrite what they read. Qt Test runs
// the slots in the order they are declared, and meetingsListenerSeesEveryChange() counts on it: a
// meeting listing Alice that was written earlier would show up in its snapshots.
class CloudDocumentsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::shared_ptr<cloud::CloudApp> m_alice;
    std::shared_ptr<cloud::CloudApp> m_bob;

    ControlClient& control() { return m_backend->control(); }
    cloud::DocumentStore* alice() { return m_alice->firestore(); }
    cloud::DocumentStore* bob() { return m_bob->firestore(); }

    // Writes through the control service, so the access rules for Alice and Bob do not apply and a
    // test can set up meetings neither could write. On failure the macro leaves only this helper:
    // the test is marked as failed but carries on.
    void serverWrite(const QString& path, cloud::WriteMode mode, const DocMap& fields = {}) {
        const auto written = control().writeDocument(path, mode, fields);
        QVERIFY2(written.ok(), qPrintable(written.ok() ? QString() : written.error().toString()));
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        m_alice = makeApp(*m_backend);
        m_bob = makeApp(*m_backend);
        QVERIFY(signIn(*m_alice, *m_backend, kAlice, kAliceEmail));
        QVERIFY(signIn(*m_bob, *m_backend, kBob, QStringLiteral("bob@example.com")));
    }

    // The clients are let go while the backend is still running, since the backend member is only
    // destroyed with the test object.
    void cleanupTestCase() {
        m_alice.reset();
        m_bob.reset();
    }

    void writesAndReads() {
        auto ref = alice()->doc(QStringLiteral("user/alice/setting/meeting"));
        QVERIFY(
            waitTask(ref.set({{"viewLanguage", "en"}, {"nested", DocMap{{"a", 1}, {"b", 2}}}})));
        // The last argument asks for a merge. It reaches into nested maps: "b" becomes 3 while "a"
        // and the top-level "viewLanguage" stay.
        QVERIFY(
            waitTask(ref.set({{"translationEnabled", true}, {"nested", DocMap{{"b", 3}}}}, true)));
        // A dotted key addresses one field inside a map, so only "c" is added and the rest of
        // "nested" is left alone.
        QVERIFY(
            waitTask(ref.update({{"nested.c", 4}, {"touchedAt", DocValue::serverTimestamp()}})));

        const auto read = waitTask(ref.get());
        QVERIFY(read && read->exists() && !read->isFromCache());
        QCOMPARE(read->get(QStringLiteral("viewLanguage")), DocValue("en"));
        QCOMPARE(read->get(QStringLiteral("translationEnabled")), DocValue(true));
        // Traced through the three writes: {a:1, b:2}, then the merge gives {a:1, b:3}, then the
        // update {a:1, b:3, c:4}.
        QCOMPARE(read->get(QStringLiteral("nested")),
                 DocValue(DocMap{{"a", 1}, {"b", 3}, {"c", 4}}));
        const auto touched = read->get(QStringLiteral("touchedAt")).toTimestamp();
        QVERIFY(touched);
        // The value is set by the backend, so it is compared with the local clock with a minute to
        // spare.
        QVERIFY(qAbs(touched->micros() - core::Instant::nowUtc().micros()) < 60LL * 1000000);
        // The server timestamp and the document's update time come from the same write and must
        // agree to the microsecond.
        QCOMPARE(read->updateTime().micros(), touched->micros());

        QVERIFY(waitTask(ref.remove()));
        // Reading a missing document succeeds and reports that it does not exist; it is not an
        // error.
        QVERIFY(!waitTask(ref.get())->exists());
        // An update needs an existing document and does not create one, unlike a set.
        QCOMPARE(errorCode(waitTask(ref.update({{"a", 1}}))),
                 core::errcToString(cloud::errc::kNotFound));
    }

    void writesArriveInOrder() {
        auto ref = alice()->doc(QStringLiteral("user/alice/counter/c"));
        std::vector<QCoro::Task<core::Status>> writes;
        // All 40 writes are started before any is waited for, and they alternate between plain
        // sets and merges. Both kinds must therefore share one order.
        for (int i = 0; i < 40; ++i)
            writes.push_back(ref.set({{"value", i}}, i % 2 == 1));
        for (auto& write : writes)
            QVERIFY(waitTask(std::move(write)));
        // The last write stored 39. Any other value means that an earlier write overtook it.
        QCOMPARE(waitTask(ref.get())->get(QStringLiteral("value")), DocValue(39));
    }

    void meetingsListenerSeesEveryChange() {
        // The three meetings cover the cases of the query: m1 lists Alice by id, m2 by e-mail, and
        // m3 only Bob. m3 is the newest, so it would come first if it were wrongly let in.
        serverWrite(QStringLiteral("meeting/m1"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{kAlice}}, {"updatedAt", hoursAgo(3)}});
        serverWrite(QStringLiteral("meeting/m2"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{"em:" + kAliceEmail, kBob}},
                     {"updatedAt", hoursAgo(2)}});
        serverWrite(QStringLiteral("meeting/m3"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{kBob}}, {"updatedAt", hoursAgo(1)}});

        // Asks for either way of naming Alice. The second argument of orderBy() means descending,
        // so the latest meeting comes first.
        const auto query =
            alice()
                ->collection(QStringLiteral("meeting"))
                .whereArrayContainsAny(QStringLiteral("participantIds"),
                                       DocArray{DocValue(kAlice), DocValue("em:" + kAliceEmail)})
                .orderBy(QStringLiteral("updatedAt"), true);
        QObject context;
        QueryRecorder recorder;
        auto registration = query.addSnapshotListener(&context, recorder.callback());

        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 1, kRealWorkWaitMs);
        QCOMPARE(ids(recorder.snapshots[0]), QStringList({"m2", "m1"}));
        // The first snapshot reports each match as added. The indexes are counted as the changes
        // are applied in turn, so m2 goes to 0 and m1 to 1.
        QCOMPARE(changesOf(recorder.snapshots[0]), QStringList({"added m2 -1>0", "added m1 -1>1"}));

        serverWrite(QStringLiteral("meeting/m4"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{kAlice}}, {"updatedAt", hoursAgo(1)}});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 2, kRealWorkWaitMs);
        QCOMPARE(ids(recorder.snapshots[1]), QStringList({"m4", "m2", "m1"}));
        // m2 and m1 each moved down one place, but a shift caused by another document's arrival is
        // not reported as a change.
        QCOMPARE(changesOf(recorder.snapshots[1]), QStringList({"added m4 -1>0"}));

        serverWrite(QStringLiteral("meeting/m1"), cloud::WriteMode::Update, {{"title", "Weekly"}});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 3, kRealWorkWaitMs);
        // The title is not the sort field, so m1 is reported as modified and stays at index 2.
        QCOMPARE(changesOf(recorder.snapshots[2]), QStringList({"modified m1 2>2"}));

        // A rename by the client: a server timestamp moves the meeting to the top.
        QVERIFY(waitTask(alice()
                             ->doc(QStringLiteral("meeting/m1"))
                             .update({{"title", "Renamed"},
                                      {"userSetTitle", "Renamed"},
                                      {"updatedAt", DocValue::serverTimestamp()}})));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 4, kRealWorkWaitMs);
        QCOMPARE(ids(recorder.snapshots[3]), QStringList({"m1", "m4", "m2"}));
        // One change covers both the new fields and the move from last place to first.
        QCOMPARE(changesOf(recorder.snapshots[3]), QStringList({"modified m1 2>0"}));
        const DocValue updatedAt = recorder.snapshots[3].docs()[0].get(QStringLiteral("updatedAt"));
        // The listener must deliver the resolved time, not the placeholder the client wrote.
        QCOMPARE(updatedAt.type(), DocValue::Type::Timestamp);

        serverWrite(QStringLiteral("meeting/m2"), cloud::WriteMode::Delete);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 5, kRealWorkWaitMs);
        QCOMPARE(ids(recorder.snapshots[4]), QStringList({"m1", "m4"}));
        QCOMPARE(changesOf(recorder.snapshots[4]), QStringList({"removed m2 2>-1"}));

        // A meeting of someone else changes nothing for this listener.
        serverWrite(QStringLiteral("meeting/m3"), cloud::WriteMode::Update, {{"title", "Bob's"}});
        // Removed before the next write, which must then no longer reach the recorder.
        registration.remove();
        serverWrite(QStringLiteral("meeting/m4"), cloud::WriteMode::Update,
                    {{"title", "after removal"}});
        // A listener added after the write is told of it; by then the removed one would have been.
        QueryRecorder probe;
        auto probing = query.addSnapshotListener(&context, probe.callback());
        QTRY_COMPARE_WITH_TIMEOUT(probe.snapshots.size(), 1, kRealWorkWaitMs);
        // Looks through all the documents, so the check does not depend on where m4 is sorted.
        bool sawWrite = false;
        for (const auto& doc : probe.snapshots[0].docs())
            sawWrite = sawWrite || doc.get(QStringLiteral("title")) == DocValue("after removal");
        QVERIFY(sawWrite);
        probing.remove();
        // Still the five snapshots from before, so neither the change to m3 nor the write after
        // removal was delivered.
        QCOMPARE(recorder.snapshots.size(), 5);
        QVERIFY(recorder.errors.isEmpty());
    }

    void messageListenerAndCollectionGroup() {
        // The parent meeting has to list Alice, because access to its messages follows its
        // participant list, as the end of this test shows.
        serverWrite(QStringLiteral("meeting/mx"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{kAlice}}});
        serverWrite(QStringLiteral("meeting/mx/message/a1"), cloud::WriteMode::Set,
                    {{"id", "a1"}, {"createdAt", hoursAgo(2)}});

        QObject context;
        QueryRecorder recorder;
        // Without the second argument the order is ascending, so a newer message is appended: a2
        // arrives at index 1 behind a1.
        auto registration = alice()
                                ->collection(QStringLiteral("meeting/mx/message"))
                                .orderBy(QStringLiteral("createdAt"))
                                .addSnapshotListener(&context, recorder.callback());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 1, kRealWorkWaitMs);
        QCOMPARE(changesOf(recorder.snapshots[0]), QStringList({"added a1 -1>0"}));

        // "The backend sent a message."
        serverWrite(QStringLiteral("meeting/mx/message/a2"), cloud::WriteMode::Set,
                    {{"id", "a2"}, {"createdAt", hoursAgo(1)}, {"text", "hello"}});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 2, kRealWorkWaitMs);
        QCOMPARE(changesOf(recorder.snapshots[1]), QStringList({"added a2 -1>1"}));

        // Searches every collection named "message" under whatever parent, by the "id" field. The
        // path of the result then tells which meeting the message belongs to.
        const auto found = waitTask(alice()
                                        ->collectionGroup(QStringLiteral("message"))
                                        .whereEqualTo(QStringLiteral("id"), "a2")
                                        .limit(1)
                                        .get());
        QVERIFY2(found.ok(), qPrintable(errorCode(found)));
        QCOMPARE(found->size(), 1);
        QCOMPARE(found->docs()[0].path(), QStringLiteral("meeting/mx/message/a2"));
        QCOMPARE(found->docs()[0].get(QStringLiteral("text")), DocValue("hello"));

        // Taken off the meeting, the listener ends with the refusal.
        serverWrite(QStringLiteral("meeting/mx"), cloud::WriteMode::Update,
                    {{"participantIds", QStringList{kBob}}});
        // Taking away access is reported once, through the error branch of the callback, and not
        // as a snapshot with the messages removed.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 1, kRealWorkWaitMs);
        QCOMPARE(recorder.errors[0].code, cloud::errc::kPermissionDenied);
    }

    void outsidersAreRefused() {
        serverWrite(QStringLiteral("meeting/private"), cloud::WriteMode::Set,
                    {{"participantIds", QStringList{kAlice}}});
        serverWrite(QStringLiteral("meeting/private/message/p1"), cloud::WriteMode::Set,
                    {{"id", "p1"}});

        // Reads from the server explicitly, so the result is the backend's own refusal and cannot
        // come from local data.
        QCOMPARE(errorCode(waitTask(
                     bob()->doc(QStringLiteral("meeting/private")).get(cloud::Source::Server))),
                 core::errcToString(cloud::errc::kPermissionDenied));
        QCOMPARE(errorCode(waitTask(bob()
                                        ->doc(QStringLiteral("meeting/private/message/p1"))
                                        .get(cloud::Source::Server))),
                 core::errcToString(cloud::errc::kPermissionDenied));
        // A query runs over what the caller may read: nothing of the meeting shows.
        const auto group = waitTask(bob()
                                        ->collectionGroup(QStringLiteral("message"))
                                        .whereEqualTo(QStringLiteral("id"), "p1")
                                        .get(cloud::Source::Server));
        // Unlike a direct read, the group query succeeds and just leaves out what Bob may not see.
        // An error here would reveal that something was hidden.
        QVERIFY(group);
        QCOMPARE(group->size(), 0);
        QCOMPARE(
            errorCode(waitTask(
                bob()->doc(QStringLiteral("meeting/private")).update({{"title", "mine now"}}))),
            core::errcToString(cloud::errc::kPermissionDenied));

        QObject context;
        QueryRecorder recorder;
        // A listener on the collection of one meeting is refused outright, unlike the group query
        // above, and no empty snapshot comes before the refusal.
        auto registration = bob()
                                ->collection(QStringLiteral("meeting/private/message"))
                                .addSnapshotListener(&context, recorder.callback());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 1, kRealWorkWaitMs);
        QCOMPARE(recorder.errors[0].code, cloud::errc::kPermissionDenied);
        QVERIFY(recorder.snapshots.isEmpty());

        // Another user's settings document, and nothing outside the known collections.
        QCOMPARE(errorCode(waitTask(bob()
                                        ->doc(QStringLiteral("user/alice/setting/meeting"))
                                        .set({{"viewLanguage", "ko"}}, true))),
                 core::errcToString(cloud::errc::kPermissionDenied));
        // The same path and write under Bob's own id succeed, so the refusal above was about the
        // owner and not the kind of document.
        QVERIFY(waitTask(bob()
                             ->doc(QStringLiteral("user/bob/setting/meeting"))
                             .set({{"viewLanguage", "ko"}}, true)));
        // Being signed in is not enough: a collection without a rule of its own is closed to
        // everyone, whether or not the document exists.
        QCOMPARE(errorCode(waitTask(
                     alice()->doc(QStringLiteral("announcement/a")).get(cloud::Source::Server))),
                 core::errcToString(cloud::errc::kPermissionDenied));

        // Listed by e-mail counts too.
        serverWrite(QStringLiteral("meeting/private"), cloud::WriteMode::Update,
                    {{"participantIds", QStringList{kAlice, "em:bob@example.com"}}});
        QVERIFY(waitTask(bob()->doc(QStringLiteral("meeting/private")).get(cloud::Source::Server))
                    ->exists());
    }

    void badPathsAreRefused() {
        // The double slash leaves an empty segment between "user" and "x".
        QCOMPARE(errorCode(waitTask(alice()->doc(QStringLiteral("user//x")).get())),
                 core::errcToString(cloud::errc::kInvalidArgument));
        // A slash inside a single id would turn one segment into two and point to a different
        // place, so it is refused instead of split.
        QCOMPARE(errorCode(waitTask(alice()
                                        ->collection(QStringLiteral("user/alice/notes"))
                                        .doc(QStringLiteral("a/b"))
                                        .set({}))),
                 core::errcToString(cloud::errc::kInvalidArgument));
        // Three segments name a collection. A document path alternates collection and id, so it
        // has an even number of segments.
        QCOMPARE(errorCode(waitTask(alice()->doc(QStringLiteral("user/alice/notes")).get())),
                 core::errcToString(cloud::errc::kInvalidArgument));

        // The backend refuses them as well, whatever a client sends.
        const QString token = *waitTask(m_alice->auth()->getIdToken());
        // Both paths have four segments, the right number for a document, so only the slash in the
        // first and the empty segment in the second can be the cause of the refusal.
        for (const QStringList& segments :
             {QStringList{"user", "alice/x", "notes", "n"}, QStringList{"user", "", "a", "b"}}) {
            cloud::GetDocumentRequest request;
            for (const QString& segment : segments)
                request.add_path(segment.toStdString());
            const auto reply =
                callMethod(m_backend->channel(), QStringLiteral("/mavunt.cloud.Documents/Get"),
                           QByteArray::fromStdString(request.SerializeAsString()),
                           {qMakePair(QByteArray("authorization"), "Bearer " + token.toLatin1())});
            QCOMPARE(reply.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
        }
    }

    void namedDatabaseIsSeparate() {
        // Taken from the same signed-in app, so the database name is the only difference between
        // the two stores.
        cloud::DocumentStore* other = m_alice->firestore(QStringLiteral("archive"));
        QCOMPARE(other->databaseId(), QStringLiteral("archive"));
        QVERIFY(waitTask(
            other->doc(QStringLiteral("user/alice/setting/meeting")).set({{"where", "archive"}})));
        // Written to the same path after the archive copy. Both are read back only after the
        // second write, so a shared store would show "default" twice.
        QVERIFY(waitTask(alice()
                             ->doc(QStringLiteral("user/alice/setting/meeting"))
                             .set({{"where", "default"}})));
        QCOMPARE(waitTask(other->doc(QStringLiteral("user/alice/setting/meeting")).get())
                     ->get(QStringLiteral("where")),
                 DocValue("archive"));
        QCOMPARE(waitTask(alice()->doc(QStringLiteral("user/alice/setting/meeting")).get())
                     ->get(QStringLiteral("where")),
                 DocValue("default"));
    }

    void cacheFileIsEncrypted() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cache.db"));
        const QByteArray key(32, '\x5a');
        {
            auto cache = cloud::DocumentCache::open(path, key);
            QVERIFY(cache);
            (*cache)->put(
                QStringLiteral("(default)"),
                {QStringLiteral("user/alice/notes/n1"), {{"secret", "plain-text-marker"}}, 1, 2});
        }
        // The inner scope has closed the cache by now, so the file is read as it was left on disk.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An unencrypted database would hold the text as it is, so finding the marker would mean
        // that the key was not used.
        QVERIFY(!file.readAll().contains("plain-text-marker"));
        // A wrong key must make the open fail, not give an empty cache.
        QVERIFY(!cloud::DocumentCache::open(path, QByteArray(32, '\x11')));
        // Also shows that the failed attempt left the file intact: the right key still opens it
        // and finds the document.
        auto reopened = cloud::DocumentCache::open(path, key);
        QVERIFY(reopened);
        const auto entry =
            (*reopened)->lookup(QStringLiteral("(default)"), QStringLiteral("user/alice/notes/n1"));
        QVERIFY(entry && entry->exists);
        QCOMPARE(entry->document.fields.value("secret"), DocValue("plain-text-marker"));
    }

    // A store that goes away while a read waits on the server neither waits for it nor leaves the
    // reading coroutine behind: the call ends as cancelled on the next turns of the event loop.
    void closingTheStoreCancelsItsCallsWithoutWaiting() {
        const QString get = QStringLiteral("/mavunt.cloud.Documents/Get");
        // The wait below looks for any journal entry of this method, so entries from earlier tests
        // have to go first.
        QVERIFY(control().clearJournal());
        // A close that waited for the server would take half a minute.
        QVERIFY(control().scriptDelay(get, 30000));
        // An app of its own, because closing the shared one would break the tests that follow.
        auto app = makeApp(*m_backend);
        QVERIFY(signIn(*app, *m_backend, kAlice, kAliceEmail));
        auto read = app->firestore()->doc(QStringLiteral("user/alice/setting/meeting")).get();
        // An entry in the journal proves that the read has reached the backend and is held there
        // by the delay. Closing any earlier might only test a call that was never sent.
        QTRY_VERIFY_WITH_TIMEOUT(!control().journal(get).value().isEmpty(), kRealWorkWaitMs);

        QElapsedTimer closing;
        closing.start();
        app.reset();
        // Destroying the app must return long before the scripted 30 s, so 10 s is enough to tell
        // the two apart even on a slow machine.
        QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
        // The task outlives the app it came from and must still finish, with an error rather than
        // a hang.
        const auto result = waitTask(std::move(read));
        // The timer still runs from the close, so the 15 s cover the closing and the wait
        // together.
        QVERIFY2(closing.elapsed() < 15000, qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(errorCode(result), core::errcToString(cloud::errc::kCancelled));
        // This class has no init() that wipes scripts between tests, so the delay is taken back
        // here.
        QVERIFY(control().clearScripts(get));
    }

    void offlineReadsComeFromTheCacheAndListenersResume() {
        // A backend of its own on a data folder, so that it can be stopped and started again.
        QTemporaryDir data;
        QString error;
        // The data folder keeps the documents across the restart, and port 0 picks a free port for
        // this first start.
        auto backend = LocalBackend::start(LocalBackend::Options{true, data.path(), 0, {}}, &error);
        QVERIFY2(backend, qPrintable(error));
        // Remembered because the second start has to use the same port; the client keeps the
        // address it was made with.
        const quint16 port = backend->port();
        // The last argument gives the client a cache file, which the offline reads below depend
        // on.
        auto app = makeApp(*backend, {}, data.filePath(QStringLiteral("client-cache.db")));
        QVERIFY(signIn(*app, *backend, kAlice, kAliceEmail));
        cloud::DocumentStore* store = app->firestore();
        QVERIFY(backend->control().writeDocument(
            QStringLiteral("meeting/off"), cloud::WriteMode::Set,
            {{"participantIds", QStringList{kAlice}}, {"title", "Cached"}}));
        QVERIFY(backend->control().writeDocument(QStringLiteral("meeting/off/message/x1"),
                                                 cloud::WriteMode::Set,
                                                 {{"id", "x1"}, {"createdAt", hoursAgo(1)}}));

        // This read does more than check the connection: it puts the document into the cache for
        // the offline part. The group query below does the same for its result.
        const auto online = waitTask(store->doc(QStringLiteral("meeting/off")).get());
        QVERIFY(online && !online->isFromCache());
        const auto group = store->collectionGroup(QStringLiteral("message"))
                               .whereEqualTo(QStringLiteral("id"), "x1")
                               .limit(1);
        QCOMPARE(waitTask(group.get())->size(), 1);

        QObject context;
        QueryRecorder recorder;
        auto registration = store->collection(QStringLiteral("meeting/off/message"))
                                .orderBy(QStringLiteral("createdAt"))
                                .addSnapshotListener(&context, recorder.callback());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.snapshots.size(), 1, kRealWorkWaitMs);

        QVERIFY(backend->stop());
        // With no source named, the read tries the server and falls back on the cache when it
        // cannot be reached.
        const auto offline = waitTask(store->doc(QStringLiteral("meeting/off")).get());
        QVERIFY2(offline.ok(), qPrintable(errorCode(offline)));
        QVERIFY(offline->isFromCache());
        QCOMPARE(offline->get(QStringLiteral("title")), DocValue("Cached"));
        const auto offlineGroup = waitTask(group.get());
        // Queries fall back as well, and the result is marked as coming from the cache so that a
        // caller can tell.
        QVERIFY(offlineGroup && offlineGroup->isFromCache());
        QCOMPARE(offlineGroup->docs()[0].id(), QStringLiteral("x1"));
        // Asking for the server rules out the fallback: the read fails although the document is in
        // the cache.
        QCOMPARE(errorCode(waitTask(
                     store->doc(QStringLiteral("meeting/off")).get(cloud::Source::Server))),
                 core::errcToString(cloud::errc::kUnavailable));
        // The cache knows nothing of this document, so the answer is "unavailable". Reporting it
        // as missing would claim something only the server can know.
        QCOMPARE(errorCode(waitTask(store->doc(QStringLiteral("meeting/never-read")).get())),
                 core::errcToString(cloud::errc::kUnavailable));

        // Back on the same port: the listener reconnects and carries on where it was.
        backend = LocalBackend::start(LocalBackend::Options{true, data.path(), port, {}}, &error);
        QVERIFY2(backend, qPrintable(error));
        // Dated later than x1, so it sorts behind it and is expected at index 1.
        QVERIFY(backend->control().writeDocument(QStringLiteral("meeting/off/message/x2"),
                                                 cloud::WriteMode::Set,
                                                 {{"id", "x2"}, {"createdAt", hoursAgo(0)}}));
        // At least two, because the reconnect may bring a snapshot of its own. The longer limit
        // leaves time for the client's next attempt to connect.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.snapshots.size() >= 2, 20000);
        // Only x2 is reported. A listener that had started afresh would have listed x1 as added
        // again.
        QCOMPARE(changesOf(recorder.snapshots.last()), QStringList({"added x2 -1>1"}));
        // The outage is not passed to the callback as an error, unlike the loss of access, which
        // ends a listener.
        QVERIFY(recorder.errors.isEmpty());
        registration.remove();
        // Closes the client, and with it the cache file, while the backend and the temporary
        // folder still exist.
        app.reset();
    }
};

QTEST_GUILESS_MAIN(CloudDocumentsTest)
#include "test_cloud_documents.moc"
