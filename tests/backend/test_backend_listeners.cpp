// Listeners and download links over real gRPC and HTTP: after every change a listener holds what a
// fresh query of the same documents answers (added, modified, removed; orders, limits, cursors
// and filters), its first snapshot all added; a listener is woken, and charged, only by what its
// caller may see; a download link's check counts against its holder's read budget, the same
// whatever else the meeting holds.
#include "backend_test_support.h"
#include "http_from.h"
#include "listen_watch.h"
#include "real_work.h"

#include <QtTest>

#include <mutex>
#include <thread>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

cloud::StructuredQuery collectionQuery(const QString& collection) {
    cloud::StructuredQuery query;
    QStringList segments = collection.split(QLatin1Char('/'));
    query.set_collection_id(segments.takeLast().toStdString());
    for (const QString& segment : segments)
        query.add_parent(segment.toStdString());
    return query;
}

std::optional<QList<cloud::Document>> runQuery(BackendClient& client, const Caller& who,
                                               const cloud::StructuredQuery& query) {
    cloud::RunQueryRequest req;
    *req.mutable_query() = query;
    cloud::RunQueryResponse res;
    if (!client
             .as(who,
                 [&](grpc::ClientContext* c) { return client.documents().RunQuery(c, req, &res); })
             .ok())
        return std::nullopt;
    return QList<cloud::Document>(res.documents().begin(), res.documents().end());
}

bool sameDocuments(const QList<cloud::Document>& a, const QList<cloud::Document>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].path() != b[i].path() || a[i].update_time_micros() != b[i].update_time_micros() ||
            a[i].SerializeAsString() != b[i].SerializeAsString())
            return false;
    }
    return true;
}

QString describe(const QList<cloud::Document>& docs) {
    QStringList out;
    for (const cloud::Document& doc : docs) {
        const auto fields = cloud::fromProtoMap(doc.fields());
        out.append(QStringLiteral("%1:%2").arg(
            text(doc.path()).section(QLatin1Char('/'), -1),
            fields.value(QStringLiteral("n"))
                .toString()
                .value_or(
                    QString::number(fields.value(QStringLiteral("n")).toInt().value_or(-1)))));
    }
    return out.join(QLatin1Char(' '));
}

grpc::StatusCode getOwnDocument(BackendClient& client, const Caller& who) {
    cloud::GetDocumentRequest req;
    for (const QString& segment :
         QStringLiteral("user/%1/own/d").arg(who.uid).split(QLatin1Char('/')))
        req.add_path(segment.toStdString());
    cloud::GetDocumentResponse res;
    return client
        .as(who, [&](grpc::ClientContext* c) { return client.documents().Get(c, req, &res); })
        .error_code();
}

std::unique_ptr<LocalBackend> backendWithReads(int reads) {
    LocalBackend::Options options;
    options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("reads=%1").arg(reads)};
    return LocalBackend::start(options);
}

} // namespace

class BackendListenersTest : public BackendTestBase {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(startBackend(), QString()); }

    // Ten documents d0..d9 with n = 0, 10, ..., 90; after each change the listener's result (the
    // documents it received, in its order) is the fresh query's.
    void listenersHoldWhatAFreshQueryAnswers_data() {
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("after");   // the n of a cursor to start after; -1 for none
        QTest::addColumn<int>("atLeast"); // a filter n >= atLeast; -1 for none
        QTest::addColumn<QStringList>("changes");
        const QStringList mixed{QStringLiteral("set d3 35"),  QStringLiteral("delete d1"),
                                QStringLiteral("set d10 5"),  QStringLiteral("set d0 95"),
                                QStringLiteral("delete d10"), QStringLiteral("set d2 1"),
                                QStringLiteral("delete d2"),  QStringLiteral("delete d3")};
        QTest::newRow("whole collection") << false << false << -1 << -1 << -1 << mixed;
        QTest::newRow("ordered") << true << false << -1 << -1 << -1 << mixed;
        QTest::newRow("limit, a document leaves the window")
            << true << false << 3 << -1 << -1
            << QStringList{QStringLiteral("delete d1"), QStringLiteral("set d0 99"),
                           QStringLiteral("delete d2"), QStringLiteral("set d9 -5")};
        QTest::newRow("limit, documents come in before the last")
            << true << false << 3 << -1 << -1
            << QStringList{QStringLiteral("set d11 15"), QStringLiteral("set d12 -1"),
                           QStringLiteral("set d11 12"), QStringLiteral("delete d12")};
        QTest::newRow("limit, descending") << true << true << 4 << -1 << -1 << mixed;
        QTest::newRow("cursor and limit") << true << false << 2 << 20 << -1 << mixed;
        QTest::newRow("filter, in and out") << true << false << -1 << -1 << 30 << mixed;
        QTest::newRow("filter and limit") << true << false << 2 << -1 << 30 << mixed;
        QTest::newRow("limit larger than the result") << true << false << 20 << -1 << -1 << mixed;
    }
    void listenersHoldWhatAFreshQueryAnswers() {
        QFETCH(bool, ordered);
        QFETCH(bool, descending);
        QFETCH(int, limit);
        QFETCH(int, after);
        QFETCH(int, atLeast);
        QFETCH(QStringList, changes);
        const QString uid = QStringLiteral("fresh-%1")
                                .arg(QTest::currentDataTag())
                                .replace(QLatin1Char(' '), QLatin1Char('-'))
                                .remove(QLatin1Char(','));
        const Caller who = m_client->caller(uid);
        const QString collection = QStringLiteral("user/%1/items").arg(uid);
        const auto write = [&](const QString& id, std::optional<int> n) {
            return m_backend->control()
                .writeDocument(collection + QLatin1Char('/') + id,
                               n ? cloud::WriteMode::Set : cloud::WriteMode::Delete,
                               n ? core::DocMap{{QStringLiteral("n"), *n}} : core::DocMap{})
                .ok();
        };
        for (int i = 0; i < 10; ++i)
            QVERIFY(write(QStringLiteral("d%1").arg(i), i * 10));

        cloud::StructuredQuery query = collectionQuery(collection);
        if (ordered) {
            auto* order = query.add_order_by();
            order->set_field("n");
            order->set_descending(descending);
        }
        if (limit >= 0)
            query.set_limit(limit);
        if (after >= 0) {
            auto* cursor = query.mutable_start_after();
            cursor->add_values()->set_integer_value(after);
            cursor->set_path(
                QStringLiteral("%1/d%2").arg(collection).arg(after / 10).toStdString());
        }
        if (atLeast >= 0) {
            auto* filter = query.add_filters();
            filter->set_field("n");
            filter->set_op(cloud::FieldFilter::GREATER_THAN_OR_EQUAL);
            filter->mutable_value()->set_integer_value(atLeast);
        }
        cloud::ListenRequest req;
        *req.mutable_query() = query;
        ListenWatch watch(*m_client, who, req);
        const auto matches = [&] {
            const auto fresh = runQuery(*m_client, who, query);
            return fresh && sameDocuments(watch.held(), *fresh);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!watch.snapshots().isEmpty(), kRealWorkWaitMs);
        const cloud::ListenResponse first = watch.snapshots().first();
        QCOMPARE(first.changed_size(), first.result_size());
        QTRY_VERIFY2_WITH_TIMEOUT(matches(), qPrintable(describe(watch.held())), kRealWorkWaitMs);
        for (const QString& change : changes) {
            const QStringList parts = change.split(QLatin1Char(' '));
            QVERIFY(write(parts[1], parts[0] == QLatin1String("set")
                                        ? std::optional(parts[2].toInt())
                                        : std::nullopt));
            QTRY_VERIFY2_WITH_TIMEOUT(
                matches(),
                qPrintable(
                    change + QStringLiteral(": held ") + describe(watch.held()) +
                    QStringLiteral(", fresh ") +
                    describe(runQuery(*m_client, who, query).value_or(QList<cloud::Document>()))),
                kRealWorkWaitMs);
        }
    }

    // A user follows every message they may read (a collection-group listener, as a hand-off
    // looks a message up) on a backend of 150 reads a minute, while 200 messages are written: a
    // listener pays for what its snapshots read, so the messages of a meeting the user reads
    // spend the budget, while another meeting's, or another's private messages in the user's
    // own meeting, neither wake nor charge it.
    void listenersAreWokenOnlyByWhatTheyMaySee_data() {
        QTest::addColumn<bool>("participant");
        QTest::addColumn<bool>("privateMessages");
        QTest::addColumn<bool>("charged");
        QTest::newRow("another meeting's messages") << false << false << false;
        QTest::newRow("another's private messages") << true << true << false;
        QTest::newRow("messages the user reads") << true << false << true;
    }
    void listenersAreWokenOnlyByWhatTheyMaySee() {
        QFETCH(bool, participant);
        QFETCH(bool, privateMessages);
        QFETCH(bool, charged);
        auto backend = backendWithReads(150);
        QVERIFY(backend);
        BackendClient client(*backend);
        const Caller watcher = client.caller(QStringLiteral("watcher"));
        const Caller writer = client.caller(QStringLiteral("writer"));
        const QString meeting =
            meetingWith(client, writer, participant ? QStringList{watcher.uid} : QStringList{});
        QVERIFY(!meeting.isEmpty());
        cloud::ListenRequest group;
        group.mutable_query()->set_collection_id("message");
        group.mutable_query()->set_all_descendants(true);
        ListenWatch watching(client, watcher, group);
        cloud::ListenRequest own;
        *own.mutable_query() = collectionQuery(QStringLiteral("meeting/%1/message").arg(meeting));
        ListenWatch writing(client, writer, own);
        QTRY_VERIFY_WITH_TIMEOUT(!watching.snapshots().isEmpty() && !writing.snapshots().isEmpty(),
                                 kRealWorkWaitMs);

        constexpr int kMessages = 200;
        for (int i = 0; i < kMessages; ++i)
            QVERIFY(backend->control()
                        .writeDocument(QStringLiteral("meeting/%1/message/m%2").arg(meeting).arg(i),
                                       cloud::WriteMode::Set,
                                       {{QStringLiteral("senderId"), writer.uid},
                                        {QStringLiteral("text"), QStringLiteral("a note")},
                                        {QStringLiteral("visibilityType"),
                                         privateMessages ? QStringLiteral("EVT_PRIVATE")
                                                         : QStringLiteral("EVT_SHARED")}})
                        .ok());
        // Every write went out to whoever may see it.
        QTRY_COMPARE_WITH_TIMEOUT(writing.held().size(), kMessages, kRealWorkWaitMs);
        if (charged)
            QTRY_COMPARE_WITH_TIMEOUT(watching.held().size(), kMessages, kRealWorkWaitMs);
        QCOMPARE(watching.held().size(), charged ? kMessages : 0);
        // What is left of the watcher's minute: a few gets, unless its listener spent it.
        int served = 0;
        while (served < 20 && getOwnDocument(client, watcher) == grpc::StatusCode::OK)
            ++served;
        QCOMPARE(served < 20, charged);
        // The writer's own listener read the 200 messages too; a bystander's minute is whole.
        QCOMPARE(getOwnDocument(client, writer), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QCOMPARE(getOwnDocument(client, client.caller(QStringLiteral("bystander"))),
                 grpc::StatusCode::OK);
    }

    // A download link's check is its holder's read: HEADs of one link spend the holder's budget
    // (60 a minute here; the object and the few messages the file goes with cost each), the same
    // beside 300 other messages of the meeting, until the port answers 429 and the holder's own
    // calls are refused too. A link that names nobody counts against the client's address and
    // leaves the holder's budget alone.
    void aDownloadLinksCheckCountsAgainstItsReader_data() {
        QTest::addColumn<int>("messagesBeside");
        QTest::addColumn<bool>("madeUp");
        QTest::newRow("alone") << 0 << false;
        QTest::newRow("beside 300 messages") << 300 << false;
        QTest::newRow("a made-up token") << 300 << true;
    }
    void aDownloadLinksCheckCountsAgainstItsReader() {
        QFETCH(int, messagesBeside);
        QFETCH(bool, madeUp);
        auto backend = backendWithReads(60);
        QVERIFY(backend);
        BackendClient client(*backend);
        const Caller host = client.caller(QStringLiteral("host"));
        const Caller other = client.caller(QStringLiteral("other"));
        const QString meeting = meetingWith(client, host, {});
        const QString path = QStringLiteral("prod/meeting/%1/rec.bin").arg(meeting);
        QVERIFY(client.upload(host, path, "recorded").ok());
        for (int i = 0; i < messagesBeside; ++i)
            QVERIFY(backend->control()
                        .writeDocument(
                            QStringLiteral("meeting/%1/message/n%2").arg(meeting).arg(i),
                            cloud::WriteMode::Set,
                            {{QStringLiteral("senderId"), host.uid},
                             {QStringLiteral("visibilityType"), QStringLiteral("EVT_SHARED")},
                             {QStringLiteral("storagePath"),
                              QStringLiteral("gs://bucket/prod/meeting/%1/n%2.bin")
                                  .arg(meeting)
                                  .arg(i)}})
                        .ok());
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse res;
        QVERIFY(client
                    .as(host,
                        [&](grpc::ClientContext* c) {
                            return client.storage().GetDownloadUrl(c, req, &res);
                        })
                    .ok());
        QUrl url(text(res.url()));
        if (madeUp) {
            QUrlQuery query(url);
            query.removeQueryItem(QStringLiteral("token"));
            query.addQueryItem(QStringLiteral("token"), QStringLiteral("aG9zdA.bWFkZS11cA"));
            url.setQuery(query);
        }
        const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        int answered = 0;
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            status =
                httpFrom(QStringLiteral("127.0.0.1"), backend->httpPort(), "HEAD", target).status;
            if (status != (madeUp ? 404 : 200))
                break;
            ++answered;
        }
        QCOMPARE(status, 429);
        // A minute's budget, at one to a few documents a check, whatever the meeting holds.
        QVERIFY2(answered >= 15 && answered <= 70, qPrintable(QString::number(answered)));
        QCOMPARE(getOwnDocument(client, host),
                 madeUp ? grpc::StatusCode::OK : grpc::StatusCode::RESOURCE_EXHAUSTED);
        QCOMPARE(getOwnDocument(client, other), grpc::StatusCode::OK);
    }
};

QTEST_GUILESS_MAIN(BackendListenersTest)
#include "test_backend_listeners.moc"
