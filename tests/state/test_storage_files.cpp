// The local meeting files: the folder rule, sizes and stems, the file marks, the meetings read
// from the cloud store by document id against the local backend, and which files a deletion may
// remove.
#include "api_test_support.h"

#include "core/error_code.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "state/storage_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace mavunt;
using namespace mavunt::testing;
using state::StorageService;
using state::StoredFileInfo;
namespace storage = state::storage;

namespace {

// Makes the parent folders first, so a test can name a path in a folder that does not exist yet.
// The file holds `size` copies of one letter, so each expected total is the plain sum of the sizes
// passed in. A file that cannot be opened or a short write gives false.
bool writeFile(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QByteArray(size, 'x')) == size;
}

// 36 characters with hyphens, the form the folder rule accepts. A fresh value per call keeps the
// folders and documents of different tests apart.
QString uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// `uid` is the sole participant, and that is all that tells a user's own meeting from a foreign
// one in the batch test. The three times share one fixed instant, so nothing here depends on the
// clock.
core::DocMap meetingDoc(const QString& uid) {
    core::DocMap map;
    const core::Instant start =
        core::Instant::fromIso8601(QStringLiteral("2026-03-01T10:00:00Z")).value();
    map.insert(QStringLiteral("participantIds"), core::DocValue(QStringList{uid}));
    map.insert(QStringLiteral("createdAt"), core::DocValue(start));
    map.insert(QStringLiteral("updatedAt"), core::DocValue(start));
    map.insert(QStringLiteral("startAt"), core::DocValue(start));
    map.insert(QStringLiteral("title"), QStringLiteral("Stored"));
    map.insert(QStringLiteral("status"), QStringLiteral("MS_LIVE"));
    return map;
}

// Sorted, so a comparison does not hang on the order in which the folder was listed. A dot sorts
// before an underscore, which puts m3.pcm.part ahead of m3_seg0.pcm in the expected lists.
QStringList names(const QList<StoredFileInfo>& files) {
    QStringList out;
    for (const StoredFileInfo& file : files)
        out.append(file.name);
    out.sort();
    return out;
}

} // namespace

// One fixture serves all the tests: it starts once, and the service and message helpers reach the
// database and the cloud store through it. Files are kept apart by a temporary folder per test,
// but database rows and store documents are shared, so a new test needs ids of its own.
class StorageFilesTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    // Builds a service over `dir` with the fixture's database and store, while the meetings list
    // and the recording meeting are fixed answers. The default empty `recording` stands for no
    // meeting being recorded. A temporary service lives to the end of the full expression, so
    // waitTask() around a call on it finishes before the service goes.
    StorageService service(const QString& dir, QString recording = {},
                           QList<models::JMeeting> listed = {},
                           QList<QStringList>* lookups = nullptr) {
        StorageService::Dependencies deps;
        deps.documentsDir = dir;
        deps.db = &m_fixture.root().db();
        deps.store = m_fixture.root().cloud().firestore;
        deps.listedMeetings = [listed] { return listed; };
        deps.recordingMeetingId = [recording] { return recording; };
        // The callback keeps the bare pointer, so the caller's list must outlive the service. Each
        // call appends one entry, which makes the list's size the number of lookups.
        if (lookups)
            deps.onLookup = [lookups](const QStringList& ids) { lookups->append(ids); };
        return StorageService(std::move(deps));
    }

    // All rows go in within one write transaction, and the wait means they are stored before the
    // test goes on. The lambda holds its own copy of the rows, so it does not depend on the
    // caller's list.
    bool storeMessages(const QList<db::RMeetingMessage>& rows) {
        return waitTask(m_fixture.root().db().realmUtils.write([rows](db::WriteTxn& txn) {
                   for (const db::RMeetingMessage& row : rows)
                       txn.addOrUpdate(row);
               }))
            .ok();
    }

private slots:
    void initTestCase() {
        // start() answers with an error text, empty on success. A failure here makes Qt Test skip
        // the test functions, so none of them runs against a backend that is not up.
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    // The unit changes at 1024, not at 1000: 1000 and 1023 stay in bytes. Bytes have no decimals,
    // KB and MB have one, and GB has two, as in 1.50 GB.
    void formatsBytes_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0 B";
        QTest::newRow("1000") << 1000.0 << "1000 B";
        QTest::newRow("1023") << 1023.0 << "1023 B";
        QTest::newRow("1 KB") << 1024.0 << "1.0 KB";
        QTest::newRow("1.5 KB") << 1536.0 << "1.5 KB";
        QTest::newRow("1 MB") << 1024.0 * 1024 << "1.0 MB";
        QTest::newRow("1.5 GB") << 1.5 * 1024 * 1024 * 1024 << "1.50 GB";
    }
    void formatsBytes() {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(storage::formatBytes(bytes), text);
    }

    void scansMeetingFoldersOneLevelDeep() {
        QTemporaryDir dir;
        const QString audio = dir.path() + QStringLiteral("/audio/");
        const QString image = dir.path() + QStringLiteral("/image/");
        const QString meeting = uuid();
        const QString imagesOnly = uuid();
        // Folders the rule leaves out: too short, or long without "-".
        QVERIFY(writeFile(audio + QStringLiteral("a-b/a.ogg"), 5));
        // As long as a UUID but without a hyphen, so length alone must not let a folder through.
        QVERIFY(writeFile(audio + QString(36, QLatin1Char('a')) + QStringLiteral("/a.ogg"), 5));
        // Lies directly in the audio folder and so belongs to no meeting; its 5 bytes must not
        // reach the total either.
        QVERIFY(writeFile(audio + QStringLiteral("loose.ogg"), 5));
        // One message in four files: one counted file, every size.
        QVERIFY(writeFile(audio + meeting + QStringLiteral("/id.pcm"), 100));
        QVERIFY(writeFile(audio + meeting + QStringLiteral("/id.ogg"), 20));
        QVERIFY(writeFile(audio + meeting + QStringLiteral("/id_seg0.pcm"), 30));
        QVERIFY(writeFile(audio + meeting + QStringLiteral("/id.pcm.part"), 40));
        // Sub-folders are neither entered nor counted.
        QVERIFY(writeFile(audio + meeting + QStringLiteral("/nested/deep.ogg"), 1000));
        QVERIFY(writeFile(image + imagesOnly + QStringLiteral("/p1.jpg"), 7));
        QVERIFY(writeFile(image + imagesOnly + QStringLiteral("/p2.jpg"), 8));

        // The audio files add up to 100 + 20 + 30 + 40 = 190 bytes and share the stem "id", so
        // they count as one. The two pictures add up to 7 + 8 = 15 bytes and have different stems,
        // so they count as two.
        const state::StorageScan scan = waitTask(service(dir.path()).calculateStorage());
        // The order is checked too: the meeting with 190 bytes of audio comes before the one with
        // 15 bytes of images.
        QCOMPARE(scan.meetingIds, (QStringList{meeting, imagesOnly}));
        QCOMPARE(scan.meetings.value(meeting), (state::MeetingStorage{190, 0, 1, 0}));
        QCOMPARE(scan.meetings.value(imagesOnly), (state::MeetingStorage{0, 15, 0, 2}));
        // The totals cover counted folders alone. A rejected folder or the loose file would add 5
        // bytes, and the nested file 1000.
        QCOMPARE(scan.totalAudioSize, 190);
        QCOMPARE(scan.totalImageSize, 15);
        QVERIFY(storage::isMeetingFolder(meeting));
    }

    // Meeting ids are UUIDs now; meetings made before keep their 32 hex digits, and both count.
    void meetingFolderRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counted");
        QTest::newRow("UUID") << uuid() << true;
        QTest::newRow("32 hex digits") << QUuid::createUuid().toString(QUuid::Id128) << true;
        QTest::newRow("32 upper-case hex digits")
            << QUuid::createUuid().toString(QUuid::Id128).toUpper() << true;
        QTest::newRow("short with -") << "a-b" << false;
        // These are all hex digits, so the row fails on its length and the missing hyphen, not on
        // its letters.
        QTest::newRow("36 without -") << QString(36, QLatin1Char('a')) << false;
        QTest::newRow("32 letters, not hex") << QString(32, QLatin1Char('g')) << false;
        QTest::newRow("31 hex digits") << QString(31, QLatin1Char('a')) << false;
        QTest::newRow("the room's own folder") << "meetings" << false;
    }
    // Checks the rule twice, through isMeetingFolder() and through a scan of a real folder of that
    // name, so the two cannot drift apart. Both files have the stem "m": an accepted folder gives
    // 693 + 300 = 993 bytes but one counted file.
    void meetingFolderRule() {
        QFETCH(QString, name);
        QFETCH(bool, counted);
        QCOMPARE(storage::isMeetingFolder(name), counted);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/audio/") + name + QStringLiteral("/m.ogg"),
                          693));
        QVERIFY(writeFile(
            dir.path() + QStringLiteral("/audio/") + name + QStringLiteral("/m_seg0.pcm"), 300));
        const state::StorageScan scan = waitTask(service(dir.path()).calculateStorage());
        QCOMPARE(scan.meetingIds, counted ? QStringList{name} : QStringList());
        QCOMPARE(scan.totalAudioSize, counted ? 993 : 0);
        // value() gives a default entry for a name the scan does not hold, so the rejected rows
        // can be read the same way.
        QCOMPARE(scan.meetings.value(name).audioFileCount, counted ? 1 : 0);
    }

    // The known messages are m1 and m2. A file is an orphan when its stem is not among them, and
    // temporary when its name carries .part, _seg or _temp; the two marks are independent.
    void marksFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<bool>("temp");
        QTest::addColumn<bool>("orphaned");
        QTest::newRow("plain") << "m1.ogg"
                               << "m1" << false << false;
        QTest::newRow("partial") << "m1.pcm.part"
                                 << "m1" << true << false;
        QTest::newRow("segment") << "m2_seg3.pcm"
                                 << "m2" << true << false;
        QTest::newRow("orphan") << "x9.ogg"
                                << "x9" << false << true;
        // The stem ends at the earlier mark: cutting at "_seg" would give "m3_temp" instead of
        // "m3". As m3 is not a known message, the file is both temporary and orphaned.
        QTest::newRow("temp before seg") << "m3_temp_seg.ogg"
                                         << "m3" << true << true;
    }
    void marksFiles() {
        QFETCH(QString, name);
        QFETCH(QString, messageId);
        QFETCH(bool, temp);
        QFETCH(bool, orphaned);
        QTemporaryDir dir;
        const QString meeting = uuid();
        QVERIFY(writeFile(dir.path() + QStringLiteral("/audio/") + meeting + '/' + name, 3));
        const state::MeetingFileList files =
            storage::listFiles(dir.path(), meeting, {QStringLiteral("m1"), QStringLiteral("m2")});
        // Guards the index below: with an empty list, files.audio[0] would be out of range.
        QCOMPARE(files.audio.size(), 1);
        QCOMPARE(files.audio[0].messageId, messageId);
        QCOMPARE(files.audio[0].isTemp, temp);
        QCOMPARE(files.audio[0].isOrphaned, orphaned);
    }

    // Every id the meetings list lacks is read from the store, ten at a time.
    void readsUnknownMeetingsInBatchesOfTen() {
        const QString uid = QStringLiteral("storage-user");
        QVERIFY(m_fixture.signIn(uid));
        QStringList ids;
        for (int i = 0; i < 25; ++i) {
            ids.append(uuid());
            QVERIFY(m_fixture.control()
                        .writeDocument(QStringLiteral("meeting/") + ids.last(),
                                       cloud::WriteMode::Set, meetingDoc(uid))
                        .ok());
        }
        // Another user's meeting stays unseen.
        const QString foreign = uuid();
        QVERIFY(m_fixture.control()
                    .writeDocument(QStringLiteral("meeting/") + foreign, cloud::WriteMode::Set,
                                   meetingDoc(QStringLiteral("someone-else")))
                    .ok());
        QTemporaryDir dir;
        QList<QStringList> lookups;
        // 25 own ids and the foreign one make 26, so the lookups carry 10, 10 and 6. The foreign
        // id is asked for like the others but is missing from the result.
        const QList<models::JMeeting> found =
            waitTask(service(dir.path(), {}, {}, &lookups).meetingsFor(ids + QStringList{foreign}));
        QCOMPARE(lookups.size(), 3);
        QCOMPARE(lookups[0].size(), 10);
        QCOMPARE(lookups[1].size(), 10);
        QCOMPARE(lookups[2].size(), 6);
        QStringList foundIds;
        for (const models::JMeeting& meeting : found)
            foundIds.append(meeting.id());
        // Both sides are sorted because this check is about which meetings came back, not their
        // order.
        foundIds.sort();
        QStringList expected = ids;
        expected.sort();
        QCOMPARE(foundIds, expected);

        // A listed meeting is taken from the list; only the others are asked for.
        lookups.clear();
        const auto first =
            std::find_if(found.cbegin(), found.cend(),
                         [&](const models::JMeeting& m) { return m.id() == ids[0]; });
        // Stops the test before the iterator is dereferenced when the first meeting was not found.
        QVERIFY(first != found.cend());
        const models::JMeeting listed = *first;
        const QList<models::JMeeting> mixed = waitTask(
            service(dir.path(), {}, {listed}, &lookups).meetingsFor({listed.id(), ids[1], ids[2]}));
        // The result joins both sources, with the listed meeting first. The two other ids fit into
        // a single lookup.
        QCOMPARE(mixed.size(), 3);
        QCOMPARE(mixed.first().id(), listed.id());
        QCOMPARE(lookups.size(), 1);
        QCOMPARE(lookups[0].size(), 2);
        QVERIFY(!lookups[0].contains(listed.id()));
    }

    // Five files stand for the cases: m1 is sent and has a storage path, m2 failed without one, m3
    // is still uploading and has two partial files, and x9 has no message row at all. Only m1.ogg
    // and x9.ogg may go.
    void deletesOnlyWhatTheServerHolds() {
        QTemporaryDir dir;
        const QString meeting = uuid();
        const QString folder = dir.path() + QStringLiteral("/audio/") + meeting + '/';
        for (const char* name : {"m1.ogg", "m2.ogg", "m3_seg0.pcm", "m3.pcm.part", "x9.ogg"})
            QVERIFY(writeFile(folder + QLatin1String(name), 10));
        db::RMeetingMessage m1(QStringLiteral("m1"), core::Instant());
        m1.meetingId = meeting;
        m1.state = QStringLiteral("sent");
        m1.storagePath = QStringLiteral("prod/meeting/m1.ogg");
        m1.filePath = folder + QStringLiteral("m1.ogg");
        db::RMeetingMessage m2(QStringLiteral("m2"), core::Instant());
        m2.meetingId = meeting;
        m2.state = QStringLiteral("failed");
        m2.filePath = folder + QStringLiteral("m2.ogg");
        db::RMeetingMessage m3(QStringLiteral("m3"), core::Instant());
        m3.meetingId = meeting;
        m3.state = QStringLiteral("uploading");
        m3.pcmTempPath = folder + QStringLiteral("m3.pcm.part");
        QVERIFY(storeMessages({m1, m2, m3}));

        // While the meeting records, nothing goes.
        const auto refused = waitTask(service(dir.path(), meeting).deleteMeetingFiles(meeting));
        // The service used here reports this very meeting as the one being recorded, so the call
        // ends in an error rather than in an outcome with refused files.
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, core::errc::kFailedPrecondition);
        QVERIFY(QFile::exists(folder + QStringLiteral("m1.ogg")));

        StorageService storage = service(dir.path());
        // A failed message's recording alone is refused.
        const state::MeetingFileList listed = waitTask(storage.loadFiles(meeting));
        // The iterator points into `listed`, which must stay alive until the file is copied into
        // the deletion call below.
        const auto m2File =
            std::find_if(listed.audio.cbegin(), listed.audio.cend(),
                         [](const StoredFileInfo& f) { return f.name == "m2.ogg"; });
        QVERIFY(m2File != listed.audio.cend());
        const auto one = waitTask(storage.deleteMeetingFiles(meeting, QList{*m2File}));
        QVERIFY(one);
        // The outcome holds the deleted files first, then the refused ones. A refused file is
        // counted, not an error, so the call itself still succeeds.
        QCOMPARE(*one, (state::DeletionOutcome{0, 1}));
        QVERIFY(QFile::exists(folder + QStringLiteral("m2.ogg")));

        // Without a list of files the whole meeting is meant. Two files go, m1.ogg and x9.ogg;
        // three stay, m2.ogg and the two pieces of m3.
        const auto all = waitTask(storage.deleteMeetingFiles(meeting));
        QVERIFY(all);
        QCOMPARE(*all, (state::DeletionOutcome{2, 3}));
        const state::MeetingFileList left = waitTask(storage.loadFiles(meeting));
        QCOMPARE(names(left.audio), (QStringList{"m2.ogg", "m3.pcm.part", "m3_seg0.pcm"}));
        // Lets queued database writes finish before the rows are read; otherwise m1 could still
        // show its old path.
        m_fixture.drainWriteQueue();
        const auto rowM1 =
            m_fixture.root().db().realm->find<db::RMeetingMessage>(QStringLiteral("m1"));
        const auto rowM2 =
            m_fixture.root().db().realm->find<db::RMeetingMessage>(QStringLiteral("m2"));
        // Deleting a recording leaves its message row in place. Only the local path of m1 is
        // cleared, so the row does not point to a file that is gone, while m2 keeps its path along
        // with its file.
        QVERIFY(rowM1 && rowM2);
        QVERIFY(rowM1->filePath.isEmpty());
        QCOMPARE(rowM2->filePath, folder + QStringLiteral("m2.ogg"));
    }

    // Joined to the audio folder, ".." would mean the documents folder itself. The id is refused
    // as an invalid argument, a different code from the one for a meeting being recorded, and the
    // file already there must survive.
    void refusesIdsThatAreNoFolderName() {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/audio/keep.ogg"), 3));
        const auto refused = waitTask(service(dir.path()).deleteMeetingFiles(QStringLiteral("..")));
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, core::errc::kInvalidArgument);
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/audio/keep.ogg")));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it; without that the test does not link.
QTEST_MAIN(StorageFilesTest)
#include "test_storage_files.moc"
