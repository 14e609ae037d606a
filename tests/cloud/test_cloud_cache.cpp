// The offline cache's key lives in the program's one secret store, and the cache file goes
// through the database engine's SQLCipher connection. No server is needed for either.
#include "support/wait_for.h"

#include "cloud/cloud_app.h"
#include "cloud/document_cache.h"
#include "db/secure_storage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kDatabase = QStringLiteral("(default)");
const QString kDocPath = QStringLiteral("user/alice/notes/n1");
const QString kKeyName = QString::fromLatin1(cloud::CloudApp::kCacheKeyName);

std::shared_ptr<cloud::CloudApp> makeApp(std::shared_ptr<db::SecureStorageBackend> secrets,
                                         const QString& cachePath) {
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    // Nothing here reaches the server; the address only names the shared channel.
    options.host = QStringLiteral("127.0.0.1");
    options.port = 9;
    cloud::CloudAppDependencies dependencies;
    dependencies.credentials = std::move(secrets);
    dependencies.cachePath = cachePath;
    return cloud::CloudApp::initialize(options, dependencies);
}

bool putNote(const QString& path, const QByteArray& key) {
    auto cache = cloud::DocumentCache::open(path, key);
    if (!cache)
        return false;
    (*cache)->put(kDatabase, {kDocPath, {{"text", "kept"}}, 1, 2});
    return true;
}

// Whether the file opens with the key and still holds the note.
std::optional<bool> holdsNote(const QString& path, const QByteArray& key) {
    auto cache = cloud::DocumentCache::open(path, key);
    if (!cache)
        return std::nullopt;
    const auto entry = (*cache)->lookup(kDatabase, kDocPath);
    return entry && entry->exists;
}

} // namespace

class CloudCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("cloud_cache.db"));
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
    }

    void keyIsMadeOnceAndKeptInTheSecretStore() {
        auto secrets = std::make_shared<db::MemorySecureStorage>();
        {
            auto app = makeApp(secrets, m_path);
            QVERIFY(waitTask(app->enablePersistence()).ok());
            QVERIFY(app->isPersistenceEnabled());
        }
        const QString stored = secrets->values().value(kKeyName);
        QCOMPARE(stored.size(), 64);
        const QByteArray key = QByteArray::fromHex(stored.toLatin1());
        QVERIFY(putNote(m_path, key));

        // The next start reads the same key and keeps the file with what it holds.
        {
            auto app = makeApp(secrets, m_path);
            QVERIFY(waitTask(app->enablePersistence()).ok());
        }
        QCOMPARE(secrets->writeCount(), 1);
        QCOMPARE(secrets->values().value(kKeyName), stored);
        QCOMPARE(holdsNote(m_path, key), std::optional<bool>(true));
        QVERIFY(!holdsNote(m_path, QByteArray(32, '\x11')));
    }

    void unreachableStoreIsNotAnEmptyOne() {
        auto secrets = std::make_shared<db::MemorySecureStorage>();
        secrets->setAvailable(false);
        auto app = makeApp(secrets, m_path);
        QVERIFY(!waitTask(app->enablePersistence()).ok());
        QVERIFY(!app->isPersistenceEnabled());
        // No key was made in place of the one that could not be read, and no file either.
        QCOMPARE(secrets->writeCount(), 0);
        QVERIFY(!QFile::exists(m_path));
    }

    void fileTheStoredKeyCannotOpenIsMadeAnew() {
        const QByteArray otherKey(32, '\x11');
        QVERIFY(putNote(m_path, otherKey));
        const QByteArray key(32, '\x22');
        auto secrets = std::make_shared<db::MemorySecureStorage>();
        QVERIFY(waitTask(secrets->write(kKeyName, QString::fromLatin1(key.toHex()))).ok());
        {
            auto app = makeApp(secrets, m_path);
            QVERIFY(waitTask(app->enablePersistence()).ok());
        }
        // The stored key stays; the unreadable cache is gone and a new, empty one took its place.
        QCOMPARE(secrets->values().value(kKeyName), QString::fromLatin1(key.toHex()));
        QCOMPARE(holdsNote(m_path, key), std::optional<bool>(false));
        QVERIFY(!holdsNote(m_path, otherKey));
    }
};

QTEST_GUILESS_MAIN(CloudCacheTest)
#include "test_cloud_cache.moc"
