// What the local backend keeps, over the database engine's connection: a plain file that the
// SQLCipher library serves, holding documents, file objects and refresh tokens across a restart.
#include "backend_store.h"

#include "cloud/doc_path.h"
#include "db/engine/connection.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::backend;

namespace {

// Documents are kept per database as well as per path: the restart test asks for notes/n1 in a
// database called "other" and must get nothing.
const QString kDatabase = QStringLiteral("(default)");

// The parse result is dereferenced unchecked, so pass only paths that are known to parse.
cloud::DocPath docPath(const QString& path) {
    return *cloud::DocPath::parse(path);
}

// Two calls differ only in time and content type and name the same bucket and path, so the second
// put replaces the first. `micros` fills both the creation and the update time. The values are
// positional and must follow the member order of StoredObject.
StoredObject object(qint64 micros, const QString& contentType) {
    return StoredObject{QStringLiteral("uploads"),
                        QStringLiteral("user/alice/a.png"),
                        42,
                        contentType,
                        {{QStringLiteral("owner"), QStringLiteral("alice")}},
                        QStringLiteral("token-1"),
                        QStringLiteral("blob-1"),
                        micros,
                        micros,
                        QStringLiteral("alice")};
}

// A data folder as an older backend left it: its database made by `schema` alone.
bool writeOldFolder(const QString& path, const QString& schema) {
    // A failed opening and a failed statement both come back as false, for the caller's QVERIFY.
    // The connection's owner is local, so it is gone before the test opens the same file as a
    // store.
    auto old = db::Connection::openUnencrypted(path);
    return old && (*old)->exec(schema);
}

} // namespace

// The tests share no state: each makes its own temporary folder. A restart is imitated by letting
// the block that owns a store end and opening the same path again, so what is read afterwards has
// been through the file.
class BackendStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsWhatItWroteAcrossARestart() {
        // Declared before any store, so it is destroyed last: the folder is removed only once the
        // stores in it are gone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        const QByteArray tokenHash("hash-of-a-refresh-token");
        {
            auto opened = BackendStore::open(path);
            // The message may be evaluated even when the check passes, and error() may only be
            // asked of a failed result, hence the condition inside it.
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().toString()));
            // One star for the result, one for the pointer it holds. The reference is good only as
            // long as `opened` lives.
            BackendStore& store = **opened;

            const auto created = store.write(kDatabase, docPath(QStringLiteral("notes/n1")),
                                             cloud::WriteMode::Set, {{"text", "first"}});
            // A write reports the document before and after it. Here the path was empty, so there
            // is only an "after"; the merge below has both, and the deletion only a "before".
            QVERIFY(created && created->after && !created->before);
            // Merge sends only `pinned`; `text` must survive it, which is checked after the
            // reopening.
            const auto merged = store.write(kDatabase, docPath(QStringLiteral("notes/n1")),
                                            cloud::WriteMode::Merge, {{"pinned", true}});
            QVERIFY(merged && merged->before && merged->after);
            QCOMPARE(merged->after->createMicros, created->after->createMicros);
            // Strictly later, although the two writes follow each other at once: a store that
            // stamped both with the same time would fail here.
            QVERIFY(merged->after->updateMicros > created->after->updateMicros);
            QVERIFY(store.write(kDatabase, docPath(QStringLiteral("notes/n2")),
                                cloud::WriteMode::Set, {{"text", "gone"}}));
            const auto deleted = store.write(kDatabase, docPath(QStringLiteral("notes/n2")),
                                             cloud::WriteMode::Delete, {});
            QVERIFY(deleted && deleted->before && !deleted->after);

            // A second put is an update: the creation time stays, the rest follows.
            QVERIFY(store.putObject(object(100, QStringLiteral("image/png"))));
            // This put carries 200 as its creation time too. The store must keep the 100 of the
            // first one, so the reopened object reads created 100, updated 200.
            QVERIFY(store.putObject(object(200, QStringLiteral("image/jpeg"))));
            // The uploader is left out and takes its default; content type, metadata and token are
            // empty. A put has to accept such a sparse object.
            QVERIFY(store.putObject(StoredObject{QStringLiteral("uploads"),
                                                 QStringLiteral("user/bob/b.png"),
                                                 1,
                                                 {},
                                                 {},
                                                 {},
                                                 QStringLiteral("blob-2"),
                                                 5,
                                                 5}));
            // Bob's object also lies under "user", so the listing after the restart would show it
            // if the deletion had not lasted.
            QVERIFY(
                store.deleteObject(QStringLiteral("uploads"), QStringLiteral("user/bob/b.png")));

            QVERIFY(store.addRefreshToken(
                tokenHash, Principal{QStringLiteral("alice"), QStringLiteral("a@example.com")}));
            // A second token beside alice's shows that revoking takes away one hash and leaves the
            // other usable.
            QVERIFY(store.addRefreshToken("revoked", Principal{QStringLiteral("bob"), {}}));
            QVERIFY(store.revokeRefreshToken("revoked"));
        }

        auto reopened = BackendStore::open(path);
        QVERIFY(reopened);
        BackendStore& store = **reopened;
        const auto note = store.document(kDatabase, QStringLiteral("notes/n1"));
        QVERIFY(note);
        QCOMPARE(note->fields.value("text"), core::DocValue("first"));
        QCOMPARE(note->fields.value("pinned"), core::DocValue(true));
        QVERIFY(!store.document(kDatabase, QStringLiteral("notes/n2")));
        QVERIFY(!store.document(QStringLiteral("other"), QStringLiteral("notes/n1")));
        cloud::QueryDescription notes;
        notes.collectionId = QStringLiteral("notes");
        // Two notes were written and one was deleted, so one candidate is left. The query names
        // just the collection, with no filter to hide a leftover.
        QCOMPARE(store.candidates(kDatabase, notes).size(), 1);

        const auto stored =
            store.object(QStringLiteral("uploads"), QStringLiteral("user/alice/a.png"));
        QVERIFY(stored);
        QCOMPARE(stored->contentType, QStringLiteral("image/jpeg"));
        QCOMPARE(stored->createdMicros, qint64(100));
        QCOMPARE(stored->updatedMicros, qint64(200));
        QCOMPARE(stored->customMetadata.value(QStringLiteral("owner")), QStringLiteral("alice"));
        QCOMPARE(stored->uploader, QStringLiteral("alice"));
        QCOMPARE(store.objectPathsUnder(QStringLiteral("uploads"), QStringLiteral("user")),
                 QStringList{QStringLiteral("user/alice/a.png")});

        const auto principal = store.refreshToken(tokenHash);
        QVERIFY(principal);
        QCOMPARE(principal->uid, QStringLiteral("alice"));
        QCOMPARE(principal->email, QStringLiteral("a@example.com"));
        QVERIFY(!store.refreshToken("revoked"));
        // A hash that was never stored gives the same empty answer as a revoked one.
        QVERIFY(!store.refreshToken("never issued"));
    }

    // A data folder from before objects kept their uploader opens with its objects, which have
    // none; new objects keep theirs.
    // A message id is its first user's across a restart; each user holds a bounded number, and
    // only a meeting's erasure gives its ids up, for the meeting's own mark.
    void idClaimsAreTheFirstUsersAndBounded() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        using Claim = BackendStore::Claim;
        const QString alice = QStringLiteral("alice");
        const QString bob = QStringLiteral("bob");
        {
            auto opened = BackendStore::open(path);
            QVERIFY(opened);
            BackendStore& store = **opened;
            // The last argument is the number of ids a user may hold, here 2. Alice's claims run:
            // m1/rec is her first, the repeat adds nothing, m2/note is her second, and m2/third is
            // refused as Full.
            QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), alice, 2).value(),
                     Claim::Held);
            // Claiming again what one already holds succeeds and is not counted twice; otherwise
            // m2/note below would already be Full.
            QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), alice, 2).value(),
                     Claim::Held);
            QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), bob, 2).value(),
                     Claim::Taken);
            // The same id in another meeting is another id.
            QCOMPARE(store.claimId(QStringLiteral("m2"), QStringLiteral("rec"), bob, 2).value(),
                     Claim::Held);
            QCOMPARE(store.claimId(QStringLiteral("m2"), QStringLiteral("note"), alice, 2).value(),
                     Claim::Held);
            QCOMPARE(store.claimId(QStringLiteral("m2"), QStringLiteral("third"), alice, 2).value(),
                     Claim::Full);
            // A refused claim leaves no trace: the id has no owner and stays free for a later
            // claim.
            QVERIFY(!store.idOwner(QStringLiteral("m2"), QStringLiteral("third")));
        }
        auto reopened = BackendStore::open(path);
        QVERIFY(reopened);
        BackendStore& store = **reopened;
        // The empty default differs from any name expected here, so a missing owner fails the
        // comparison instead of being dereferenced.
        QCOMPARE(store.idOwner(QStringLiteral("m1"), QStringLiteral("rec")).value_or(QString()),
                 alice);
        QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), bob, 2).value(),
                 Claim::Taken);
        // Erasing the meeting removes the owner of m1/rec, yet the id does not become free: bob,
        // who was told Taken before, is now told Deleted.
        QVERIFY(store.markMeetingDeleted(QStringLiteral("m1")));
        QVERIFY(!store.idOwner(QStringLiteral("m1"), QStringLiteral("rec")));
        QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), bob, 2).value(),
                 Claim::Deleted);
        QCOMPARE(store.idOwner(QStringLiteral("m2"), QStringLiteral("rec")).value_or(QString()),
                 bob);
        // Alice held m1/rec and m2/note. The erasure of m1 gave one of her two places back, so the
        // claim that was Full before the restart is now Held.
        QCOMPARE(store.claimId(QStringLiteral("m2"), QStringLiteral("third"), alice, 2).value(),
                 Claim::Held);
    }

    // A deleted message's id is nobody's, its sender's neither, and no write made for it is
    // stored, across a restart; a deleted meeting's the same for every id and for the meeting's
    // own writes. Other ids and meetings are untouched.
    void deletedIdsTakeNoWrite() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        using Claim = BackendStore::Claim;
        const QString m1 = QStringLiteral("m1");
        const QString m2 = QStringLiteral("m2");
        const QString alice = QStringLiteral("alice");
        const auto chunk = [](const QString& meeting, const QString& id) {
            return docPath(
                QStringLiteral("meeting/%1/live_transcription_chunk/%2").arg(meeting, id));
        };
        // Only the path is changed; the bucket stays "uploads", where the lookup after the loop
        // expects to find nothing.
        const auto file = [](const QString& meeting, const QString& name) {
            StoredObject made = object(1, QStringLiteral("audio/ogg"));
            made.path = QStringLiteral("prod/meeting/%1/%2").arg(meeting, name);
            return made;
        };
        {
            auto opened = BackendStore::open(path);
            QVERIFY(opened);
            BackendStore& store = **opened;
            QCOMPARE(store.claimId(m1, QStringLiteral("rec"), alice, 10).value(), Claim::Held);
            QVERIFY(store.markIdDeleted(m1, QStringLiteral("rec"), alice));
            // An id of the server's, never claimed, is marked for the sender given.
            QVERIFY(store.markIdDeleted(m1, QStringLiteral("summary"), alice));
            // Nothing was ever claimed in m2: marking a meeting needs no earlier claim in it.
            QVERIFY(store.markMeetingDeleted(m2));
        }
        auto reopened = BackendStore::open(path);
        QVERIFY(reopened);
        BackendStore& store = **reopened;
        // One id was claimed before it was marked and the other never was; from here on both must
        // behave alike.
        for (const QString& id : {QStringLiteral("rec"), QStringLiteral("summary")}) {
            QVERIFY(store.idDeleted(m1, id));
            QCOMPARE(store.claimId(m1, id, alice, 10).value(), Claim::Deleted);
            QCOMPARE(store.claimId(m1, id, QStringLiteral("bob"), 10).value(), Claim::Deleted);
            // Unlike a meeting's erasure, which drops the owners, marking a single id keeps its
            // owner on record, even though that owner can no longer claim it.
            QCOMPARE(store.idOwner(m1, id).value_or(QString()), alice);
            // ForId says which meeting and id a write is made for. It need not match the path:
            // further down, chunk "c" is written for the id "other".
            const auto written = store.write(kDatabase, chunk(m1, id), cloud::WriteMode::Set,
                                             {{QStringLiteral("text"), id}}, ForId{m1, id});
            QVERIFY(!written);
            // The refusal has a code of its own, so a caller can tell a deleted id from a write
            // that failed for another reason.
            QCOMPARE(written.error().code, BackendStore::kDeletedId);
            QVERIFY(!store.document(kDatabase, chunk(m1, id).joined()));
            const auto put = store.putObject(file(m1, id + QStringLiteral(".ogg")), ForId{m1, id});
            QVERIFY(!put);
            QCOMPARE(put.error().code, BackendStore::kDeletedId);
        }
        QVERIFY(!store.object(QStringLiteral("uploads"), file(m1, QStringLiteral("rec.ogg")).path));
        // The meeting's other ids, and its writes for no id, go on.
        QVERIFY(!store.idDeleted(m1, QStringLiteral("other")));
        // An empty id stands for the meeting itself. It is not deleted in m1, where only single
        // ids were marked, but it is in m2 below.
        QVERIFY(!store.idDeleted(m1, QString()));
        QVERIFY(store.write(kDatabase, chunk(m1, QStringLiteral("c")), cloud::WriteMode::Set,
                            {{QStringLiteral("text"), QStringLiteral("kept")}},
                            ForId{m1, QStringLiteral("other")}));
        // With an empty id only the meeting's own mark can refuse the write, so m1 still takes it.
        QVERIFY(store.putObject(file(m1, QStringLiteral("other.ogg")), ForId{m1, QString()}));
        // A deleted meeting takes nothing for any id, nor for none.
        for (const QString& id : {QStringLiteral("any"), QString()}) {
            QVERIFY(store.idDeleted(m2, id));
            const auto written =
                store.write(kDatabase, chunk(m2, QStringLiteral("c")), cloud::WriteMode::Set,
                            {{QStringLiteral("text"), id}}, ForId{m2, id});
            QVERIFY(!written);
            QCOMPARE(written.error().code, BackendStore::kDeletedId);
            QVERIFY(!store.putObject(file(m2, QStringLiteral("any.ogg")), ForId{m2, id}));
        }
        QCOMPARE(store.claimId(m2, QStringLiteral("new"), alice, 10).value(), Claim::Deleted);
        // Both rounds of the loop aimed at this same chunk, so one look shows that neither of them
        // stored anything.
        QVERIFY(!store.document(kDatabase, chunk(m2, QStringLiteral("c")).joined()));
    }

    // A data folder whose claims were kept before deleted marks: its claims stay, undeleted.
    void opensClaimsFromBeforeDeletedMarks() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        // The table is made with four columns and no place for a deleted mark, so opening the
        // store has to cope with a claims table that lacks it.
        QVERIFY(writeOldFolder(
            path,
            QStringLiteral(
                "CREATE TABLE id_claims (meeting TEXT NOT NULL, id TEXT NOT NULL, owner TEXT NOT "
                "NULL, created INTEGER NOT NULL, PRIMARY KEY (meeting, id));"
                "INSERT INTO id_claims VALUES ('m1', 'rec', 'alice', 1);")));
        // Twice, because the first opening meets the old table and the second meets what the first
        // left behind: bringing a folder up to date must be repeatable without losing the claim.
        for (int opening = 0; opening < 2; ++opening) {
            auto opened = BackendStore::open(path);
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().toString()));
            BackendStore& store = **opened;
            QCOMPARE(store.idOwner(QStringLiteral("m1"), QStringLiteral("rec")).value_or(QString()),
                     QStringLiteral("alice"));
            QVERIFY(!store.idDeleted(QStringLiteral("m1"), QStringLiteral("rec")));
        }
        auto opened = BackendStore::open(path);
        QVERIFY(opened);
        // No sender is given, and the id already has an owner: the mark must not overwrite alice
        // with the empty name.
        QVERIFY((*opened)->markIdDeleted(QStringLiteral("m1"), QStringLiteral("rec"), QString()));
        QVERIFY((*opened)->idDeleted(QStringLiteral("m1"), QStringLiteral("rec")));
        QCOMPARE(
            (*opened)->idOwner(QStringLiteral("m1"), QStringLiteral("rec")).value_or(QString()),
            QStringLiteral("alice"));
    }

    // The old table has nine columns and none for the uploader. The row in it must stay readable
    // after the opening, and the same table must then take an object that has an uploader.
    void opensAFolderFromBeforeUploaders() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        QVERIFY(writeOldFolder(
            path,
            QStringLiteral(
                "CREATE TABLE objects (bucket TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT "
                "NULL, content_type TEXT NOT NULL, custom_metadata TEXT NOT NULL, download_token "
                "TEXT NOT NULL, blob TEXT NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT "
                "NULL, PRIMARY KEY (bucket, path));"
                "INSERT INTO objects VALUES ('uploads', 'old.png', 1, 'image/png', '{}', 't', "
                "'b', 1, 1);")));
        // The second round opens a folder that is already up to date and puts the same object
        // again, so it covers an update where the first round covered an insert.
        for (int opening = 0; opening < 2; ++opening) {
            auto opened = BackendStore::open(path);
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().toString()));
            const auto old =
                (*opened)->object(QStringLiteral("uploads"), QStringLiteral("old.png"));
            QVERIFY(old);
            // A null and an empty QString compare equal, so either will do for "no uploader".
            QCOMPARE(old->uploader, QString());
            QVERIFY((*opened)->putObject(object(300, QStringLiteral("image/png"))));
            QCOMPARE((*opened)
                         ->object(QStringLiteral("uploads"), QStringLiteral("user/alice/a.png"))
                         ->uploader,
                     QStringLiteral("alice"));
        }
    }

    // What a user stores is counted and what a message names is indexed with every write, and a
    // data folder from before the indexes has them made from its documents when it opens: the
    // sender's message and the host's meeting count against them, the message's files name it,
    // and a deletion takes both back.
    void indexesDocumentsAlsoOfAnOlderFolder_data() {
        // Both rows expect the same results; the flag only decides whether the index tables are
        // dropped between writing and checking.
        QTest::addColumn<bool>("older");
        QTest::newRow("written here") << false;
        QTest::newRow("older folder") << true;
    }
    void indexesDocumentsAlsoOfAnOlderFolder() {
        QFETCH(bool, older);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        const QString message = QStringLiteral("meeting/m1/message/rec");
        // Kept in one constant because the expected footprint is computed from the very fields
        // that were written.
        const core::DocMap fields{
            {QStringLiteral("senderId"), QStringLiteral("alice")},
            {QStringLiteral("storagePath"), QStringLiteral("gs://bucket/prod/meeting/m1/rec.ogg")}};
        {
            auto opened = BackendStore::open(path);
            QVERIFY(opened);
            QVERIFY((*opened)->write(kDatabase, docPath(message), cloud::WriteMode::Set, fields));
            QVERIFY((*opened)->write(kDatabase, docPath(QStringLiteral("meeting/m1")),
                                     cloud::WriteMode::Set,
                                     {{QStringLiteral("hostUserId"), QStringLiteral("bob")}}));
        }
        if (older) {
            // Dropping the three tables leaves the documents in place, which is how a folder from
            // before the indexes looks. The store's block has ended by now, so this connection
            // does not work beside it.
            auto connection = db::Connection::openUnencrypted(path);
            QVERIFY(connection);
            QVERIFY((*connection)
                        ->exec(QStringLiteral(
                            "DROP TABLE document_owners; DROP TABLE document_owner_totals; "
                            "DROP TABLE message_files;")));
        }
        // For the older folder this opening has to rebuild the tables from the documents; for the
        // other it must leave the counts as they are, since counting again would double alice's
        // bytes.
        auto opened = BackendStore::open(path);
        QVERIFY(opened);
        BackendStore& store = **opened;
        QCOMPARE(
            store.messagesNaming(QStringLiteral("m1"), QStringLiteral("prod/meeting/m1/rec.ogg")),
            QStringList{QStringLiteral("rec")});
        // The message is alice's only document, so her total must equal its footprint exactly,
        // made from its path and fields.
        QCOMPARE(store.bytesHeldBy(QStringLiteral("alice")),
                 BackendStore::documentFootprint(message, fields));
        // The meeting has no senderId, so bob can only be counted through hostUserId. That he is
        // charged at all is what matters here.
        QVERIFY(store.bytesHeldBy(QStringLiteral("bob")) > 0);
        QVERIFY(store.write(kDatabase, docPath(message), cloud::WriteMode::Delete, {}));
        QVERIFY(
            store.messagesNaming(QStringLiteral("m1"), QStringLiteral("prod/meeting/m1/rec.ogg"))
                .isEmpty());
        // Exactly zero: the deletion must take off the same amount that the write, or the
        // rebuilding, had added.
        QCOMPARE(store.bytesHeldBy(QStringLiteral("alice")), 0);
    }

    void fileIsPlainAndServedBySqlCipher() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        // The store is a temporary that ends with this statement, so it is closed before the plain
        // connection opens the file.
        QVERIFY(BackendStore::open(path));
        // No key is given here. If the file were encrypted, the table name could not be read
        // through this connection.
        auto connection = db::Connection::openUnencrypted(path);
        QVERIFY(connection);
        const auto read = [&](const QString& sql) {
            auto statement = (*connection)->prepare(sql, false);
            return statement && statement->step() == db::Statement::Step::Row ? statement->text(0)
                                                                              : QString();
        };
        QCOMPARE(read(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'documents'")),
                 QStringLiteral("documents"));
        // The SQLCipher library, not the system's SQLite, answers in this process.
        QVERIFY(!read(QStringLiteral("PRAGMA cipher_version")).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(BackendStoreTest)
#include "test_backend_store.moc"
