/*
 * Exercises translations that are downloaded at run time and laid over the built-in message
 * tables. A client made by OtaTranslations asks a source for a bundle, keeps it in a store on disk
 * and answers message requests from it before the tables do. Most cases replace the source with a
 * scripted fake; others drive the HTTP source against a small local server. The usual order is to
 * store a bundle if one is wanted, start the client, load a language, set the next answer, run an
 * update and read the texts again. Each case has its own Intl and temporary directory.
 */
#include "core/app_paths.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "l10n/http_ota_bundle_source.h"
#include "l10n/intl.h"
#include "l10n/localization.h"
#include "l10n/lt.h"
#include "l10n/messages_all_locales.h"
#include "l10n/ota_translations.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace mavunt;
using namespace mavunt::l10n;

// Lets the enum be a column of a data table, whose values Qt handles by meta type. The macro
// specialises a Qt template, so it has to stand outside the namespaces.
Q_DECLARE_METATYPE(OtaFetchResult::Kind)

namespace {

// These match the defaults of makeBundle() and start(), so a stored bundle fits the started client
// unless a row names another project or version.
const QString kProject = QStringLiteral("proj-1");
const QString kVersion = QStringLiteral("2.1.0");
// A distinctive text, so that the log checks can search for it without matching something else by
// chance.
const QString kToken = QStringLiteral("tok-4f9a-very-secret");

// The project and version parameters come last because few cases need to change them; version is
// the bundle's own number, unrelated to appVersion.
OtaBundle makeBundle(int version, QList<OtaLanguage> languages, QString project = kProject,
                     QString appVersion = kVersion) {
    OtaBundle bundle;
    bundle.projectId = std::move(project);
    bundle.appVersion = std::move(appVersion);
    bundle.version = version;
    bundle.languages = std::move(languages);
    return bundle;
}

OtaLanguage language(const QString& name, QHash<QString, QString> texts) {
    return OtaLanguage{name, std::move(texts)};
}

// Answers every fetch with the result set last and remembers what it was asked.
class FakeSource : public OtaBundleSource {
public:
    // currentVersion is the number of the bundle the client holds at that moment, 0 when it holds
    // none.
    struct Call {
        QString projectId;
        QString appVersion;
        int currentVersion;
    };

    // Starts as Unchanged, so a client whose case sets nothing keeps what it has. A case sets it
    // before calling update(), and it stays set for later updates.
    OtaFetchResult next = OtaFetchResult::of(OtaFetchResult::Kind::Unchanged);
    QList<Call> calls;

    // The strings are taken by value, so the coroutine owns them however long it lives. The call
    // is recorded before the answer is given, and nothing in the body waits.
    QCoro::Task<OtaFetchResult> fetchBundle(QString projectId, QString appVersion,
                                            int currentVersion) override {
        calls.append({projectId, appVersion, currentVersion});
        // A copy: QCoro moves from an lvalue that is co_returned.
        co_return OtaFetchResult(next);
    }
};

// A stand-in for the backend's bundle endpoint: bundles published per project, the token
// checked, every request recorded. A forced status answers every request instead.
class BundleServer : public QObject {
public:
    BundleServer() {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The
        // address keeps the traffic on this machine.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is waiting, in case more than one has queued up by the
            // time the signal is handled.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket deletes itself after it has closed; deleteLater is used because the
                // signal comes from that same socket.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    // The port is known only while the server listens, so a case that closes the server must take
    // the address first.
    QUrl baseUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
    }
    // The projectId argument decides which request gets the bundle, not the id inside it.
    // Publishing again for the same project replaces the earlier bundle.
    void publish(const QString& projectId, const OtaBundle& bundle) {
        m_published.insert(projectId, QJsonDocument(bundle.toJson()).toJson());
    }
    // From here on each request gets this answer, with no look at token or path; a status of 0
    // returns to normal answers. Each header line must end with "\r\n", because the text goes
    // straight in front of the blank line that ends the head.
    void force(int status, QByteArray body = {}, QByteArray headers = {}) {
        m_forcedStatus = status;
        m_forcedBody = std::move(body);
        m_forcedHeaders = std::move(headers);
    }
    // Stops listening, so later connections to this port are refused.
    void close() { m_server.close(); }

    // The target as it came over the wire, still percent-encoded, so that cases can check the
    // encoding.
    QByteArray lastTarget;
    QByteArray lastAuthorization;
    int requests = 0;

private:
    // Collects bytes until the head is complete, records the request, then answers and closes.
    // Only the head is looked at, which is enough for requests without a body.
    void read(QTcpSocket* socket) {
        // A head may arrive in several pieces, and several sockets may be open, so each has its
        // own buffer. The reference points into the hash and must not be used after the entry is
        // removed below.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        ++requests;
        // Splitting at "\n" leaves a "\r" at the end of each line. It does no harm: the target is
        // the second of three words in the first line, and the header value is trimmed.
        const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
        lastTarget = lines.value(0).split(' ').value(1);
        // Without this, a request that sends no authorization would show the value of the one
        // before it.
        lastAuthorization.clear();
        for (const QByteArray& line : lines) {
            // Header names ignore case, so the line is lowered for the comparison only. The value
            // is cut from the original line, since the token's case matters.
            if (line.toLower().startsWith("authorization:"))
                lastAuthorization = line.mid(line.indexOf(':') + 1).trimmed();
        }
        m_buffers.remove(socket);

        // The answer for any path or project the branches below do not recognise, which the client
        // reads as having no bundle.
        int status = 404;
        QByteArray body;
        QByteArray headers;
        if (m_forcedStatus) {
            status = m_forcedStatus;
            body = m_forcedBody;
            headers = m_forcedHeaders;
        } else if (lastAuthorization != "Bearer " + kToken.toUtf8()) {
            status = 401;
        } else {
            // "/ota/proj-1/bundle" splits into four parts, the first empty because of the leading
            // slash. Decoding happens before the split, so the id of a published project must not
            // contain a slash; the case that asks for such an id forces its answer.
            const QList<QByteArray> segments =
                QUrl(QString::fromLatin1(lastTarget)).path(QUrl::FullyDecoded).toUtf8().split('/');
            // "", "ota", project, "bundle"
            const QString project = QString::fromUtf8(segments.value(2));
            if (segments.size() == 4 && segments[3] == "bundle" && m_published.contains(project)) {
                status = 200;
                body = m_published.value(project);
            }
        }
        // The length is taken from the body, so an empty one still gives a complete answer. The
        // reason phrase is the same for all codes; the number carries the meaning.
        socket->write(
            "HTTP/1.1 " + QByteArray::number(status) + " Answer\r\n" +
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n" + headers + "\r\n" + body);
        // Qt sends the bytes still waiting before it closes, so the answer is not cut short.
        // Closing then triggers the deletion set up in the constructor.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Holds only requests whose head is incomplete; an entry goes away as soon as its request is
    // parsed.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QString, QByteArray> m_published;
    // 0 means that nothing is forced.
    int m_forcedStatus = 0;
    QByteArray m_forcedBody;
    QByteArray m_forcedHeaders;
};

// Asks the Intl directly, with a fixed English text to fall back on. A result of "Confirm"
// therefore can mean that neither bundle nor table answered.
QString confirmText(const Intl& intl) {
    return intl.message(QStringLiteral("Confirm"), QStringLiteral("common_confirm"), {});
}

} // namespace

// Runs the client through its life: first download, matching of texts and languages, restart from
// disk, failed updates, missing settings and real HTTP.
class OtaTest : public QObject {
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(); deleting it removes the files of the case.
    QTemporaryDir* m_dir = nullptr;
    // Set by start() and usable only while the client it returned is alive, so the cases keep that
    // client in a local variable.
    FakeSource* m_source = nullptr; // owned by the client
    std::unique_ptr<Intl> m_intl;   // each case's own formatting state

    // The "ota" directory does not exist at first. Saving is expected to create it, while the case
    // that writes a damaged file creates it by hand.
    QString storePath() const { return m_dir->filePath(QStringLiteral("ota/bundle.json")); }

    // Has to run before start() when the client should find the bundle. A failed save is recorded
    // as a failure, but QVERIFY leaves only this helper.
    void store(const OtaBundle& bundle) { QVERIFY(OtaBundleStore(storePath()).save(bundle).ok()); }

    // Makes a client on the case's Intl with the fake source and the store at storePath(). The raw
    // pointer is taken before the source is moved into the client, since the local one is empty
    // afterwards.
    std::shared_ptr<OtaTranslations> start(const QString& appVersion = kVersion,
                                           const QString& projectId = kProject) {
        auto source = std::make_unique<FakeSource>();
        m_source = source.get();
        return OtaTranslations::init(*m_intl, projectId, appVersion, std::move(source),
                                     std::make_unique<OtaBundleStore>(storePath()));
    }

private slots:
    void init() {
        m_intl = std::make_unique<Intl>();
        m_dir = new QTemporaryDir();
        // Set before a client or a store without an explicit path is made, so that those cases
        // work in the temporary directory too.
        qputenv("MAVUNT_DATA_DIR", m_dir->path().toLocal8Bit());
    }

    // Runs after each row, failed ones included, so neither the variable nor the directory
    // outlives its row. The directory goes last.
    void cleanup() {
        m_intl.reset();
        qunsetenv("MAVUNT_DATA_DIR");
        delete m_dir;
        m_dir = nullptr;
    }

    void newBundleIsStoredAndUsed() {
        // The pre-release and build parts are dropped, so "2.1.0-beta+7" counts as "2.1.0". One
        // bundle thus serves every build of that version.
        auto ota = start(QStringLiteral("2.1.0-beta+7"));
        QCOMPARE(ota->appVersion(), kVersion);
        // Registers the Korean table and makes it the language of m_intl. Each Lt built on the
        // same Intl below then reads the current texts.
        Lt::load(*m_intl, QStringLiteral("ko"));
        QCOMPARE(Lt(*m_intl).common_confirm(), QStringLiteral("확인"));

        // The language is written "KO" to show that case does not matter. The project and version
        // in the answer are wrong on purpose.
        m_source->next = OtaFetchResult::newBundle(
            makeBundle(3,
                       {language(QStringLiteral("KO"),
                                 {{QStringLiteral("common_confirm"), QStringLiteral("좋아요")}})},
                       QStringLiteral("ignored"), QStringLiteral("ignored")));
        // waitFor runs the event loop until the task is done, so the check below sees the finished
        // update.
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        QCOMPARE(Lt(*m_intl).common_confirm(), QStringLiteral("좋아요"));
        QCOMPARE(Lt(*m_intl).common_cancel(), QStringLiteral("취소")); // not in the bundle

        // Stored for this project and app version, whatever the answer claimed.
        const auto stored = OtaBundleStore(storePath()).load();
        QVERIFY(stored);
        QCOMPARE(stored->version, 3);
        QCOMPARE(stored->projectId, kProject);
        QCOMPARE(stored->appVersion, kVersion);

        // The source still gives the same bundle. What counts here is the question: the first call
        // reports version 0 because nothing was held, the second reports 3.
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        QCOMPARE(m_source->calls.size(), 2);
        QCOMPARE(m_source->calls[0].projectId, kProject);
        QCOMPARE(m_source->calls[0].appVersion, kVersion);
        QCOMPARE(m_source->calls[0].currentVersion, 0);
        QCOMPARE(m_source->calls[1].currentVersion, 3);
        QCOMPARE(Lt(*m_intl).common_confirm(), QStringLiteral("좋아요"));
    }

    // A downloaded text is used only if a metadata map lists its key with as many names as the
    // request has values. The names then say which value goes into which placeholder; otherwise
    // the built-in text stays.
    void downloadedTextNeedsMatchingArgumentNames_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two names, two values")
            << "meetingRoom_recordingTooShort" << QVariantList{5, "s"} << "Too short: 5s!";
        QTest::newRow("wrong count keeps the table text")
            << "meetingRoom_recordingTooShort" << QVariantList{7}
            << "Recording too short. Please record for at least 7 second.";
        // The newer map names "extra" and "length", so the values 1 and 2 pair up in that order
        // and {length} becomes 2.
        QTest::newRow("newest map first")
            << "follow_writeGreetingLimit" << QVariantList{1, 2} << "max 2";
        // One value does not fit the newer map's two names, so the older map with the single name
        // "length" is used and gives "max 100".
        QTest::newRow("newest map skipped on count")
            << "follow_writeGreetingLimit" << QVariantList{100} << "max 100";
        // A value is inserted as it is. If the result were searched again, "{length}" inside the
        // value would be replaced once more.
        QTest::newRow("value with braces stays")
            << "follow_writeGreetingLimit" << QVariantList{"{length}"} << "max {length}";
        QTest::newRow("constant") << "common_confirm" << QVariantList{} << "OK!";
        // The map lists this key with no names, so one value is one too many and the downloaded
        // "OK!" is passed over.
        QTest::newRow("constant asked with a value")
            << "common_confirm" << QVariantList{1} << "Confirm";
        // The bundle does hold a text for this key, but without metadata nothing tells which
        // arguments it takes.
        QTest::newRow("key in no map keeps the table text")
            << "common_cancel" << QVariantList{} << "Cancel";
    }

    void downloadedTextNeedsMatchingArgumentNames() {
        QFETCH(QString, key);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        auto ota = start();
        auto older = std::make_shared<MessageMetadata>();
        older->insert(QStringLiteral("follow_writeGreetingLimit"), {QStringLiteral("length")});
        older->insert(QStringLiteral("common_confirm"), {});
        auto newer = std::make_shared<MessageMetadata>();
        newer->insert(QStringLiteral("meetingRoom_recordingTooShort"),
                      {QStringLiteral("minSeconds"), QStringLiteral("plural")});
        newer->insert(QStringLiteral("follow_writeGreetingLimit"),
                      {QStringLiteral("extra"), QStringLiteral("length")});
        // A second call adds a map in front of the first instead of replacing it; the rows for the
        // greeting limit need both. The order of these two calls decides which one is newest.
        ota->setMetadata(older);
        ota->setMetadata(newer);

        m_source->next = OtaFetchResult::newBundle(makeBundle(
            1, {language(
                   QStringLiteral("en"),
                   {{QStringLiteral("meetingRoom_recordingTooShort"),
                     QStringLiteral("Too short: {minSeconds}{plural}!")},
                    {QStringLiteral("follow_writeGreetingLimit"), QStringLiteral("max {length}")},
                    {QStringLiteral("common_confirm"), QStringLiteral("OK!")},
                    {QStringLiteral("common_cancel"), QStringLiteral("Nope")}})}));
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        // The built-in English table must be there too, or the rows that reject the downloaded
        // text would have no table to fall back to.
        initializeMessages(*m_intl, QStringLiteral("en"));
        m_intl->setDefaultLocale(QStringLiteral("en"));
        // The same text a caller would pass along: the table's own English, filled with the same
        // values.
        const QString english = englishMessages().message(key, args).value_or(QString());
        QCOMPARE(m_intl->message(english, key, args), expected);
    }

    // The bundle's languages are tried from the most exact name down: whole name, language with
    // script, language with region, then language alone. Each text is its language's own name, so
    // the result tells which one was chosen.
    void downloadedLanguageFollowsTheLocaleName_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("bundleLanguages"); // each gets the text "<its name>"
        QTest::addColumn<QString>("expected");
        QTest::newRow("case ignored") << "ko" << QStringList{"KO"} << "KO";
        // "ko_kr" equals "ko_KR" apart from case and wins, although "ko" comes first in the
        // bundle.
        QTest::newRow("whole name first") << "ko_KR" << QStringList{"ko", "ko_kr"} << "ko_kr";
        QTest::newRow("language part") << "ko_KR" << QStringList{"ko"} << "ko";
        // The script counts for more than the bare language, so "zh_Hant" is taken before "zh".
        QTest::newRow("script part") << "zh_Hant_TW" << QStringList{"zh", "zh_Hant"} << "zh_Hant";
        QTest::newRow("region part") << "zh_Hant_TW" << QStringList{"zh", "zh_TW"} << "zh_TW";
        // An exact match without texts must not block the search; it goes on to "ko".
        QTest::newRow("empty language skipped")
            << "ko_KR" << QStringList{"ko_KR:empty", "ko"} << "ko";
        // Even a bundle language with exactly this name is not used, and "en" is not tried in its
        // place.
        QTest::newRow("not a locale name") << "en_ISO" << QStringList{"en", "en_ISO"} << "Confirm";
        QTest::newRow("no such language, no table") << "de" << QStringList{"ko"} << "Confirm";
        QTest::newRow("no such language, table") << "ko" << QStringList{"en"} << "확인";
    }

    void downloadedLanguageFollowsTheLocaleName() {
        QFETCH(QString, locale);
        QFETCH(QStringList, bundleLanguages);
        QFETCH(QString, expected);
        auto ota = start();
        // Lt::load is not called in this case, so the argument names are given by hand. A
        // downloaded text whose key is in no map would be ignored, and the rows would show
        // nothing.
        ota->setMetadata(Lt::metadata());
        QList<OtaLanguage> languages;
        for (const QString& name : bundleLanguages) {
            if (name.endsWith(QLatin1String(":empty")))
                languages.append(language(name.chopped(6), {}));
            else
                languages.append(language(name, {{QStringLiteral("common_confirm"), name}}));
        }
        m_source->next = OtaFetchResult::newBundle(makeBundle(1, languages));
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        // Only the Korean table is registered. A row for "de" or "en_ISO" that misses the bundle
        // therefore ends at the "Confirm" passed in by confirmText().
        initializeMessages(*m_intl, QStringLiteral("ko"));
        m_intl->setDefaultLocale(locale);
        QCOMPARE(confirmText(*m_intl), expected);
    }

    // Texts made for one app version may not fit another, so project and version must both match.
    // The running version is shortened first, which lets "2.1.0+55" accept a bundle stored for
    // "2.1.0".
    void storedBundleIsRestoredOnlyForTheSameProjectAndVersion_data() {
        QTest::addColumn<QString>("storedProject");
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<bool>("restored");
        QTest::newRow("same") << kProject << kVersion << kVersion << true;
        QTest::newRow("build suffix ignored") << kProject << kVersion << "2.1.0+55" << true;
        QTest::newRow("older app version") << kProject << "2.0.9" << kVersion << false;
        QTest::newRow("other project") << "proj-2" << kVersion << kVersion << false;
    }

    void storedBundleIsRestoredOnlyForTheSameProjectAndVersion() {
        QFETCH(QString, storedProject);
        QFETCH(QString, storedVersion);
        QFETCH(QString, appVersion);
        QFETCH(bool, restored);
        // Saved before the client starts, as an earlier run of the app would have left it.
        store(makeBundle(4,
                         {language(QStringLiteral("ko"), {{QStringLiteral("common_confirm"),
                                                           QStringLiteral("저장된 확인")}})},
                         storedProject, storedVersion));
        auto ota = start(appVersion);
        Lt::load(*m_intl, QStringLiteral("ko"));
        QCOMPARE(ota->bundle().version, restored ? 4 : 0);
        // A bundle that does not fit is deleted from disk, not just passed over, and the client
        // then holds version 0.
        QCOMPARE(QFile::exists(storePath()), restored);
        QCOMPARE(Lt(*m_intl).common_confirm(),
                 restored ? QStringLiteral("저장된 확인") : QStringLiteral("확인"));
    }

    void damagedStoreIsDropped() {
        QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The closing brace is missing, so the text does not parse as JSON.
        file.write("{\"version\": \"three\"");
        // Writes the buffered text out before the client reads the file.
        file.close();
        auto ota = start();
        QCOMPARE(ota->bundle().version, 0);
        // The broken file is removed, so the next start does not meet it again.
        QVERIFY(!QFile::exists(storePath()));
    }

    // The rows separate two questions: whether the update counts as successful, and whether the
    // texts survive it. A clear answer from the server that there is nothing to use is a success
    // and empties memory and disk; a failure says nothing about the bundle, so it is kept.
    void updateOutcomes_data() {
        QTest::addColumn<OtaFetchResult::Kind>("answer");
        QTest::addColumn<bool>("stored"); // a bundle was stored and in use before
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("versionAfter");
        QTest::addColumn<bool>("storeAfter");
        QTest::addColumn<QString>("text");
        using K = OtaFetchResult::Kind;
        QTest::newRow("no bundle empties") << K::NoBundle << true << true << 0 << false << "확인";
        // Refusal is treated like having no bundle: version 0, no file and the built-in text
        // again, yet the status is ok.
        QTest::newRow("refused token empties")
            << K::TokenRefused << true << true << 0 << false << "확인";
        QTest::newRow("failure keeps") << K::Failed << true << false << 2 << true << "받았어요";
        QTest::newRow("unchanged keeps") << K::Unchanged << true << true << 2 << true << "받았어요";
        // With nothing held, Unchanged creates neither a bundle nor a file.
        QTest::newRow("unchanged, nothing stored")
            << K::Unchanged << false << true << 0 << false << "확인";
    }

    void updateOutcomes() {
        QFETCH(OtaFetchResult::Kind, answer);
        QFETCH(bool, stored);
        QFETCH(bool, ok);
        QFETCH(int, versionAfter);
        QFETCH(bool, storeAfter);
        QFETCH(QString, text);
        if (stored)
            store(makeBundle(2, {language(QStringLiteral("ko"), {{QStringLiteral("common_confirm"),
                                                                  QStringLiteral("받았어요")}})}));
        // Picks up the bundle of version 2 if the row stored one, so the update starts from texts
        // already in use.
        auto ota = start();
        Lt::load(*m_intl, QStringLiteral("ko"));
        // A failure carries an error text and has its own factory; the other answers in the rows
        // need only their kind.
        m_source->next = answer == OtaFetchResult::Kind::Failed
                             ? OtaFetchResult::failed(QStringLiteral("connection reset"))
                             : OtaFetchResult::of(answer);
        const core::Status status = QCoro::waitFor(ota->update());
        QCOMPARE(status.ok(), ok);
        QCOMPARE(ota->bundle().version, versionAfter);
        QCOMPARE(QFile::exists(storePath()), storeAfter);
        QCOMPARE(Lt(*m_intl).common_confirm(), text);
    }

    // Each row spoils one of the three settings and expects its key to be named in the log, so
    // that a user can tell what to fill in.
    void missingConfigurationLeavesTheBuiltInTables_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("named");
        const QString url = QStringLiteral("LOKALISE_OTA_URL=http://127.0.0.1:9\n");
        const QString token = QStringLiteral("LOKALISE_OTA_TOKEN=") + kToken + u'\n';
        const QString project = QStringLiteral("LOKALISE_PROJECT_ID=") + kProject + u'\n';
        // A key that is present with an empty value counts as missing.
        QTest::newRow("no project id")
            << "LOKALISE_PROJECT_ID=\n" + token + url << "LOKALISE_PROJECT_ID";
        QTest::newRow("no token") << project + url << "LOKALISE_OTA_TOKEN";
        QTest::newRow("no address") << project + token << "LOKALISE_OTA_URL";
        // An address that is no valid URL is handled like one that is absent.
        QTest::newRow("bad address") << project + token + "LOKALISE_OTA_URL=not a url\n"
                                     << "LOKALISE_OTA_URL";
    }

    void missingConfigurationLeavesTheBuiltInTables() {
        QFETCH(QString, env);
        QFETCH(QString, named);
        // A bundle from an earlier, configured run stays on disk but is not used.
        QVERIFY(OtaBundleStore()
                    .save(makeBundle(
                        5, {language(QStringLiteral("ko"), {{QStringLiteral("common_confirm"),
                                                             QStringLiteral("옛 번역")}})}))
                    .ok());
        // The settings come from a text, so the case needs no file on disk.
        core::DotEnv dotEnv;
        dotEnv.loadFromText(env);
        // Has to exist before the client is made, because the message about the missing setting is
        // logged during creation.
        core::LogCapture log;
        auto ota = OtaTranslations::initFromEnvironment(*m_intl, dotEnv);
        QVERIFY(ota);
        QVERIFY(!ota->isConfigured());
        // Even without settings the client is installed as the Intl's lookup, and the built-in
        // tables keep working behind it. The cast gives both sides the same pointer type.
        QCOMPARE(m_intl->messageLookup(), static_cast<MessageResolver*>(ota.get()));
        Lt::load(*m_intl, QStringLiteral("ko"));
        QCOMPARE(Lt(*m_intl).common_confirm(), QStringLiteral("확인"));
        // Updating without settings is no error: it returns ok and leaves the texts alone.
        QVERIFY(QCoro::waitFor(ota->update()).ok());
        QCOMPARE(Lt(*m_intl).common_confirm(), QStringLiteral("확인"));
        // Unlike a bundle for another version, this one stays on disk, so a missing setting does
        // not cost the user the downloaded texts.
        QVERIFY(QFile::exists(OtaBundleStore::defaultPath()));
        QVERIFY(log.contains(named));
        QVERIFY(!log.contains(kToken));
    }

    // Lists how each HTTP status and body maps to a result. The slot asks as a client holding
    // version 4, which makes the bundle with 5 new and the one with 4 unchanged.
    void httpSourceAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<OtaFetchResult::Kind>("kind");
        using K = OtaFetchResult::Kind;
        const QByteArray bundle =
            QJsonDocument(
                makeBundle(5, {language(QStringLiteral("ko"), {{QStringLiteral("common_confirm"),
                                                                QStringLiteral("네")}})})
                    .toJson())
                .toJson();
        // Status 200 alone does not mean news: the version inside the body is compared with the
        // one held.
        const QByteArray sameVersion = QJsonDocument(makeBundle(4, {}).toJson()).toJson();
        QTest::newRow("new bundle") << 200 << bundle << QByteArray() << K::NewBundle;
        QTest::newRow("same version") << 200 << sameVersion << QByteArray() << K::Unchanged;
        QTest::newRow("not modified") << 304 << QByteArray() << QByteArray() << K::Unchanged;
        QTest::newRow("unauthorised") << 401 << QByteArray() << QByteArray() << K::TokenRefused;
        QTest::newRow("forbidden") << 403 << QByteArray() << QByteArray() << K::TokenRefused;
        QTest::newRow("no bundle") << 404 << QByteArray() << QByteArray() << K::NoBundle;
        QTest::newRow("server error") << 500 << QByteArray() << QByteArray() << K::Failed;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QByteArray() << K::Failed;
        // Valid JSON that lacks the other parts of a bundle is a failure, not an empty bundle.
        QTest::newRow("wrong shape")
            << 200 << QByteArray("{\"version\": 1}") << QByteArray() << K::Failed;
        // Following the redirect would carry the request to an address the settings do not name.
        // The row expects a failure, and the request count in the slot stays at one.
        QTest::newRow("redirect not followed")
            << 302 << QByteArray() << QByteArray("Location: http://127.0.0.1:9/elsewhere\r\n")
            << K::Failed;
    }

    void httpSourceAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headers);
        QFETCH(OtaFetchResult::Kind, kind);
        BundleServer server;
        server.force(status, body, headers);
        HttpOtaBundleSource source(server.baseUrl(), kToken);
        // The project id holds a space and a slash on purpose. They must arrive as "%20" and
        // "%2F", so that the id remains one part of the path, as the target check below demands.
        const OtaFetchResult result =
            QCoro::waitFor(source.fetchBundle(QStringLiteral("my project/x"), kVersion, 4));
        QCOMPARE(result.kind, kind);
        QCOMPARE(server.requests, 1);
        QCOMPARE(server.lastTarget,
                 QByteArray("/ota/my%20project%2Fx/bundle?appVersion=2.1.0&currentVersion=4"));
        QCOMPARE(server.lastAuthorization, "Bearer " + kToken.toUtf8());
        // Only this kind carries a bundle; the text proves that the body was read down to its
        // messages.
        if (kind == OtaFetchResult::Kind::NewBundle)
            QCOMPARE(result.bundle.languages.value(0).texts.value(QStringLiteral("common_confirm")),
                     QStringLiteral("네"));
    }

    void httpSourceWithoutServerFails() {
        BundleServer server;
        // Taken before closing, since a closed server reports port 0. The address then points to a
        // port where nobody listens.
        const QUrl url = server.baseUrl();
        server.close();
        HttpOtaBundleSource source(url, kToken);
        const OtaFetchResult result = QCoro::waitFor(source.fetchBundle(kProject, kVersion, 0));
        QCOMPARE(result.kind, OtaFetchResult::Kind::Failed);
        // Without any HTTP status, the failure must still come with a text that says what went
        // wrong.
        QVERIFY(!result.error.isEmpty());
    }

    // The whole road: a bundle published on the server replaces a text once the app updates,
    // and the screens are told to read their texts again.
    void publishedBundleReplacesATextAfterUpdate() {
        BundleServer server;
        server.publish(kProject,
                       makeBundle(7, {language(QStringLiteral("ko"),
                                               {{QStringLiteral("common_tryAgain"),
                                                 QStringLiteral("한 번 더 해 볼까요?")}})}));
        // The address is known only once the server runs, so the settings are put together here,
        // in the form a settings file would have.
        core::DotEnv env;
        env.loadFromText(QStringLiteral("LOKALISE_PROJECT_ID=%1\nLOKALISE_OTA_TOKEN=%2\n"
                                        "LOKALISE_OTA_URL=%3\n")
                             .arg(kProject, kToken, server.baseUrl().toString()));
        core::LogCapture log;
        auto ota = OtaTranslations::initFromEnvironment(*m_intl, env);
        QVERIFY(ota->isConfigured());
        // Without a layer there is nothing to update.
        const core::Status without = QCoro::waitFor(Localization().refreshOverTheAir());
        // The temporary Localization lives until the end of its statement, so it is still there
        // while waitFor runs. Its failure has a code of its own, which callers can tell from a
        // network error.
        QVERIFY(!without.ok());
        QCOMPARE(without.error().code, core::errc::kOtaNotInitialised);
        Localization localization;
        // The client was made on m_intl, so the texts below are read there. The Localization is
        // what starts the refresh and sends the signal.
        localization.useOverTheAir(ota);
        localization.setAppLocale(QLocale(QStringLiteral("ko_KR")));
        Lt::load(*m_intl, QStringLiteral("ko"));
        // Starting the client fetches nothing by itself: the published text appears only after the
        // refresh.
        QCOMPARE(Lt(*m_intl).common_tryAgain(), QStringLiteral("다시 시도하기"));

        // Created after setAppLocale, so the signal of that language switch is not counted.
        QSignalSpy changed(&localization, &Localization::textsChanged);
        QVERIFY(QCoro::waitFor(localization.refreshOverTheAir()).ok());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Lt(*m_intl).common_tryAgain(), QStringLiteral("한 번 더 해 볼까요?"));
        // Read with a store of its own at the default path, which shows that the bundle reached
        // the disk and not just memory.
        QCOMPARE(OtaBundleStore().load()->version, 7);

        // A token the server no longer accepts clears the downloaded texts.
        server.force(401);
        // The refresh succeeds although the texts go away, in line with the refused token row of
        // updateOutcomes_data.
        QVERIFY(QCoro::waitFor(localization.refreshOverTheAir()).ok());
        QCOMPARE(Lt(*m_intl).common_tryAgain(), QStringLiteral("다시 시도하기"));
        QVERIFY(!QFile::exists(OtaBundleStore::defaultPath()));

        // A server failure is reported and changes nothing on screen.
        server.force(503);
        QVERIFY(!QCoro::waitFor(localization.refreshOverTheAir()).ok());
        // One signal came from the new bundle and one from clearing it; the failed refresh added
        // none, so screens are not redrawn for nothing.
        QCOMPARE(changed.count(), 2);
        // Checked at the end, so it covers the download, the refusal and the server failure.
        QVERIFY(!log.contains(kToken));
    }
};

// No widgets are used, so a QCoreApplication is enough. It supplies the event loop that the
// sockets and waitFor depend on.
QTEST_GUILESS_MAIN(OtaTest)
#include "test_ota.moc"
