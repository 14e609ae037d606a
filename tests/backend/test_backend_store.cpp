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

const QString kDatabase = QStringLiteral("(default)");

cloud::DocPath docPath(const QString& path) {
    return *cloud::DocPath::parse(path);
}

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

} // namespace

class BackendStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsWhatItWroteAcrossARestart() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        const QByteArray tokenHash("hash-of-a-refresh-token");
        {
            auto opened = BackendStore::open(path);
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().toString()));
            BackendStore& store = **opened;

            const auto created = store.write(kDatabase, docPath(QStringLiteral("notes/n1")),
                                             cloud::WriteMode::Set, {{"text", "first"}});
            QVERIFY(created && created->after && !created->before);
            const auto merged = store.write(kDatabase, docPath(QStringLiteral("notes/n1")),
                                            cloud::WriteMode::Merge, {{"pinned", true}});
            QVERIFY(merged && merged->before && merged->after);
            QCOMPARE(merged->after->createMicros, created->after->createMicros);
            QVERIFY(merged->after->updateMicros > created->after->updateMicros);
            QVERIFY(store.write(kDatabase, docPath(QStringLiteral("notes/n2")),
                                cloud::WriteMode::Set, {{"text", "gone"}}));
            const auto deleted = store.write(kDatabase, docPath(QStringLiteral("notes/n2")),
                                             cloud::WriteMode::Delete, {});
            QVERIFY(deleted && deleted->before && !deleted->after);

            // A second put is an update: the creation time stays, the rest follows.
            QVERIFY(store.putObject(object(100, QStringLiteral("image/png"))));
            QVERIFY(store.putObject(object(200, QStringLiteral("image/jpeg"))));
            QVERIFY(store.putObject(StoredObject{QStringLiteral("uploads"),
                                                 QStringLiteral("user/bob/b.png"),
                                                 1,
                                                 {},
                                                 {},
                                                 {},
                                                 QStringLiteral("blob-2"),
                                                 5,
                                                 5}));
            QVERIFY(
                store.deleteObject(QStringLiteral("uploads"), QStringLiteral("user/bob/b.png")));

            QVERIFY(store.addRefreshToken(
                tokenHash, Principal{QStringLiteral("alice"), QStringLiteral("a@example.com")}));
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
        QVERIFY(!store.refreshToken("never issued"));
    }

    // A data folder from before objects kept their uploader opens with its objects, which have
    // none; new objects keep theirs.
    // A message id is its first user's across a restart; each user holds a bounded number, and
    // only a meeting's erasure gives its ids up.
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
            QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), alice, 2).value(),
                     Claim::Held);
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
            QVERIFY(!store.idOwner(QStringLiteral("m2"), QStringLiteral("third")));
        }
        auto reopened = BackendStore::open(path);
        QVERIFY(reopened);
        BackendStore& store = **reopened;
        QCOMPARE(store.idOwner(QStringLiteral("m1"), QStringLiteral("rec")).value_or(QString()),
                 alice);
        QCOMPARE(store.claimId(QStringLiteral("m1"), QStringLiteral("rec"), bob, 2).value(),
                 Claim::Taken);
        QVERIFY(store.dropIdClaims(QStringLiteral("m1")));
        QVERIFY(!store.idOwner(QStringLiteral("m1"), QStringLiteral("rec")));
        QCOMPARE(store.idOwner(QStringLiteral("m2"), QStringLiteral("rec")).value_or(QString()),
                 bob);
        QCOMPARE(store.claimId(QStringLiteral("m2"), QStringLiteral("third"), alice, 2).value(),
                 Claim::Held);
    }

    void opensAFolderFromBeforeUploaders() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        {
            auto old = db::Connection::openUnencrypted(path);
            QVERIFY(old);
            QVERIFY((*old)->exec(QStringLiteral(
                "CREATE TABLE objects (bucket TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT "
                "NULL, content_type TEXT NOT NULL, custom_metadata TEXT NOT NULL, download_token "
                "TEXT NOT NULL, blob TEXT NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT "
                "NULL, PRIMARY KEY (bucket, path));"
                "INSERT INTO objects VALUES ('uploads', 'old.png', 1, 'image/png', '{}', 't', "
                "'b', 1, 1);")));
        }
        for (int opening = 0; opening < 2; ++opening) {
            auto opened = BackendStore::open(path);
            QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().toString()));
            const auto old =
                (*opened)->object(QStringLiteral("uploads"), QStringLiteral("old.png"));
            QVERIFY(old);
            QCOMPARE(old->uploader, QString());
            QVERIFY((*opened)->putObject(object(300, QStringLiteral("image/png"))));
            QCOMPARE((*opened)
                         ->object(QStringLiteral("uploads"), QStringLiteral("user/alice/a.png"))
                         ->uploader,
                     QStringLiteral("alice"));
        }
    }

    void fileIsPlainAndServedBySqlCipher() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend.db"));
        QVERIFY(BackendStore::open(path));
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

QTEST_GUILESS_MAIN(BackendStoreTest)
#include "test_backend_store.moc"
