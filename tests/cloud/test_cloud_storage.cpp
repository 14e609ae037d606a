// File storage over real gRPC: uploads with progress, pause, cancel, download URLs over HTTP,
// listing and deletion.
#include "cloud_test_support.h"

#include "cloud/file_storage.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// The fixed seed gives the same bytes for the same size on every run. fillRange() counts 32-bit
// words, so 5 MiB becomes 1,310,720 words; pass a size divisible by four, or the last bytes stay
// uninitialised.
QByteArray randomBytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

// A status of 0 means that no HTTP response arrived, since a missing attribute converts to 0.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Makes a blocking GET by running the event loop until the reply finishes or 20 seconds pass. The
// finished signal is delivered from the event loop, so attaching the spy after get() does not miss
// it. After a timeout the result holds whatever has arrived, and the caller's status check fails.
HttpReply httpGet(const QString& url, const QByteArray& range = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    // Without a range the header is left out and the whole object is requested.
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = manager.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(20000);
    HttpReply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll(),
                  reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    reply->deleteLater();
    return out;
}

// Gives an empty string on success, so a comparison with an expected code fails with both texts
// visible when the call unexpectedly worked. The overload below does the same for results that
// carry a value.
QString errorCode(const core::Status& status) {
    return status.ok() ? QString() : core::errcToString(status.error().code);
}

template <typename T> QString errorCode(const core::Result<T>& result) {
    return result.ok() ? QString() : core::errcToString(result.error().code);
}

// Sorted so that the expected lists do not depend on the order in which the backend returns
// entries.
QStringList paths(const QList<cloud::StorageReference>& refs) {
    QStringList out;
    for (const auto& ref : refs)
        out.append(ref.fullPath());
    out.sort();
    return out;
}

} // namespace

// One backend and one app, signed in as alice, serve all the tests, and nothing is cleared between
// them. The tests therefore keep to separate object paths, and the exact listing of the m3 folder
// holds only while no other test writes there.
class CloudStorageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::shared_ptr<cloud::CloudApp> m_app;

    cloud::FileStorage* storage() { return m_app->storage(); }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        m_app = makeApp(*m_backend);
        QVERIFY(signIn(*m_app, *m_backend, QStringLiteral("alice")));
        // Meeting files belong to the meeting's participants.
        for (const char* meeting : {"m1", "m2", "m3", "m4"})
            QVERIFY(m_backend->control()
                        .writeDocument(QStringLiteral("meeting/") + QLatin1String(meeting),
                                       cloud::WriteMode::Set,
                                       {{"participantIds", QStringList{QStringLiteral("alice")}}})
                        .ok());
    }

    // The app is dropped here while the backend is still running; m_backend is released later,
    // with the test object.
    void cleanupTestCase() { m_app.reset(); }

    // The leading slash and the doubled one both vanish from the path, so differently written
    // forms name the same object.
    void references() {
        const auto ref = storage()->ref(QStringLiteral("/prod//meeting/m1/a.ogg"));
        QCOMPARE(ref.fullPath(), QStringLiteral("prod/meeting/m1/a.ogg"));
        QCOMPARE(ref.name(), QStringLiteral("a.ogg"));
        QCOMPARE(ref.parent().fullPath(), QStringLiteral("prod/meeting/m1"));
        QCOMPARE(ref.toGsUri(), QStringLiteral("gs://mavunt-uploads/prod/meeting/m1/a.ogg"));
        // A gs address may name a bucket other than the app's own. The part up to the first slash
        // is the bucket and the rest is the path; a web address that is not a storage URL is
        // refused.
        const auto parsed = storage()->refFromUrl(QStringLiteral("gs://other-bucket/x/y.jpg"));
        QVERIFY(parsed);
        QCOMPARE(parsed->bucket(), QStringLiteral("other-bucket"));
        QCOMPARE(parsed->fullPath(), QStringLiteral("x/y.jpg"));
        QVERIFY(!storage()->refFromUrl(QStringLiteral("https://example.com/x")));
    }

    void fileUploadReportsProgressAndServesItsBytes() {
        QTemporaryDir dir;
        const QByteArray content = randomBytes(5 * 1024 * 1024);
        const QString path = dir.filePath(QStringLiteral("m1.ogg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes QFile's buffer. putFile() is given only the path, so bytes still held in
        // the buffer would be missing from the upload.
        file.close();

        const auto ref = storage()->ref(QStringLiteral("prod/meeting/m1/m1.ogg"));
        auto task = ref.putFile(path, {QStringLiteral("audio/ogg"), {{"messageId", "m1"}}});
        QList<cloud::TaskSnapshot> events;
        // Connected before waitTask() runs the event loop, which is what delivers the progress
        // signals to this thread.
        connect(task.get(), &cloud::UploadTask::progress, this,
                [&](const cloud::TaskSnapshot& snapshot) { events.append(snapshot); });
        const auto result = waitTask(task->result());
        QVERIFY2(result.ok(), qPrintable(errorCode(result)));
        QCOMPARE(result->state, cloud::TaskState::Success);
        QCOMPARE(result->metadata->size, content.size());
        QCOMPARE(result->metadata->contentType, QStringLiteral("audio/ogg"));
        QCOMPARE(result->metadata->customMetadata.value("messageId"), QStringLiteral("m1"));

        // Counts waiting on a busy event loop are folded into the newest, so a loaded machine
        // can see a single count before the success; they never go back.
        QVERIFY(events.size() >= 2);
        // Each snapshot is compared with the one before it, so the loop starts at 1. Equal counts
        // are allowed, as a change of state can be reported without new bytes.
        for (int i = 1; i < events.size(); ++i)
            QVERIFY(events[i].bytesTransferred >= events[i - 1].bytesTransferred);
        QCOMPARE(events.last().state, cloud::TaskState::Success);
        QCOMPARE(events.last().bytesTransferred, content.size());
        QCOMPARE(events.last().totalBytes, content.size());

        const auto url = waitTask(ref.getDownloadUrl());
        QVERIFY2(url.ok(), qPrintable(errorCode(url)));
        QVERIFY(url->startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(m_backend->httpPort())));
        const HttpReply download = httpGet(*url);
        QCOMPARE(download.status, 200);
        QCOMPARE(download.contentType, QByteArray("audio/ogg"));
        QVERIFY(download.body == content);

        // Both ends of an HTTP range are inclusive, so 100-199 is 100 bytes and matches mid(100,
        // 100). Status 206 marks a partial reply, where the full download gave 200.
        const HttpReply part = httpGet(*url, "bytes=100-199");
        QCOMPARE(part.status, 206);
        QVERIFY(part.body == content.mid(100, 100));

        // The token is the only credential of the URL; without it the object reads as missing.
        QString wrong = *url;
        // The token ends the URL, so overwriting the last four characters spoils it and leaves the
        // object path intact. The next request cuts the URL at the question mark and so sends no
        // token at all.
        wrong.replace(wrong.size() - 4, 4, QStringLiteral("0000"));
        QCOMPARE(httpGet(wrong).status, 404);
        QCOMPARE(httpGet(url->section(QLatin1Char('?'), 0, 0)).status, 404);
    }

    void cancelledUploadLeavesNoObject() {
        const auto ref = storage()->ref(QStringLiteral("prod/meeting/m1/cancelled.ogg"));
        // Cancelling happens in a progress handler, so the upload must be large enough to be still
        // running when the first report is handled.
        auto task = ref.putData(randomBytes(32 * 1024 * 1024), {QStringLiteral("audio/ogg"), {}});
        // The lambda takes a raw pointer that hides the owning one of the same name. The owner
        // stays in scope until the end of the test, and keeping it inside the task's own
        // connection would make the task hold on to itself. The Running check stops the handler
        // from cancelling again when the Canceled snapshot arrives.
        connect(task.get(), &cloud::UploadTask::progress, this,
                [task = task.get()](const cloud::TaskSnapshot& s) {
                    if (s.bytesTransferred > 0 && s.state == cloud::TaskState::Running)
                        task->cancel();
                });
        const auto result = waitTask(task->result());
        QCOMPARE(errorCode(result), core::errcToString(cloud::errc::kCancelled));
        QCOMPARE(task->snapshot().state, cloud::TaskState::Canceled);
        // The result only says how the call ended; asking for the metadata shows that no partial
        // object was stored.
        QCOMPARE(errorCode(waitTask(ref.getMetadata())),
                 core::errcToString(cloud::errc::kNotFound));

        // Cancelled while paused as well.
        const auto paused = storage()->ref(QStringLiteral("prod/meeting/m1/paused.ogg"));
        auto second = paused.putData(randomBytes(8 * 1024 * 1024));
        QVERIFY(second->pause());
        QTest::qWait(100);
        // Cancelling must work straight from the paused state, with no resume in between, and the
        // waiting result must still complete.
        QVERIFY(second->cancel());
        QCOMPARE(errorCode(waitTask(second->result())),
                 core::errcToString(cloud::errc::kCancelled));
        QCOMPARE(errorCode(waitTask(paused.getMetadata())),
                 core::errcToString(cloud::errc::kNotFound));
        // The m1 folder also holds the file uploaded by an earlier test, so only the absence of
        // the cancelled one is checked, not the whole list.
        const auto listing = waitTask(storage()->ref(QStringLiteral("prod/meeting/m1")).listAll());
        QVERIFY(!paths(listing->items).contains(QStringLiteral("prod/meeting/m1/cancelled.ogg")));
    }

    void pausedUploadWaitsAndResumes() {
        const QByteArray content = randomBytes(16 * 1024 * 1024);
        const auto ref = storage()->ref(QStringLiteral("prod/meeting/m2/resumed.ogg"));
        auto task = ref.putData(content);
        // Paused at once: progress reaches this thread through the event loop, and on a busy
        // machine the whole upload can be on the wire before the first report is handled.
        QVERIFY(task->pause());
        QCOMPARE(task->snapshot().state, cloud::TaskState::Paused);
        QTest::qWait(300);
        // The first wait lets chunks that were already under way settle into the count. The second
        // shows that the count then stands still, and being below 16,777,216 shows that the upload
        // stopped before its end.
        const qint64 atPause = task->snapshot().bytesTransferred;
        QTest::qWait(300);
        QCOMPARE(task->snapshot().bytesTransferred, atPause);
        QVERIFY(atPause < content.size());
        QVERIFY(task->resume());
        const auto result = waitTask(task->result());
        QVERIFY2(result.ok(), qPrintable(errorCode(result)));
        // A chunk lost or sent twice around the pause would change the length of the stored
        // object.
        QCOMPARE(httpGet(*waitTask(ref.getDownloadUrl())).body.size(), content.size());
    }

    void listAndDelete() {
        const QString folder = QStringLiteral("prod/meeting/m3");
        for (const QString& name :
             {QStringLiteral("msg_temp_seg0.ogg"), QStringLiteral("msg_temp_seg1.ogg"),
              QStringLiteral("msg.ogg"), QStringLiteral("images/a.jpg")}) {
            const auto result =
                waitTask(storage()->ref(folder + QLatin1Char('/') + name).putData("x")->result());
            QVERIFY(result.ok());
        }
        // listAll() looks one level deep: the three files directly in the folder come back as
        // items, while images/a.jpg appears only through its folder, as the prefix "images".
        auto listing = waitTask(storage()->ref(folder).listAll());
        QVERIFY(listing.ok());
        // In sorted order msg.ogg comes first because a dot has a lower character code than an
        // underscore.
        QCOMPARE(paths(listing->items),
                 QStringList({folder + "/msg.ogg", folder + "/msg_temp_seg0.ogg",
                              folder + "/msg_temp_seg1.ogg"}));
        QCOMPARE(paths(listing->prefixes), QStringList({folder + "/images"}));

        // The loop walks the listing fetched earlier, so removals do not disturb it; a new listing
        // is needed to see their effect.
        for (const auto& item : listing->items) {
            if (item.name().startsWith(QStringLiteral("msg_temp_seg")))
                QVERIFY(waitTask(item.remove()));
        }
        listing = waitTask(storage()->ref(folder).listAll());
        QCOMPARE(paths(listing->items), QStringList({folder + "/msg.ogg"}));
        // Deleting is not repeatable: a second removal of the same object reports kNotFound, which
        // callers must expect when they clean up twice.
        QCOMPARE(errorCode(waitTask(storage()->ref(folder + "/msg_temp_seg0.ogg").remove())),
                 core::errcToString(cloud::errc::kNotFound));
    }

    // Covers three outcomes: alice may write below her own user folder, is denied below bob's, and
    // an app without a signed-in user is refused with a different code.
    void uploadsNeedTheOwnerOrASignedInUser() {
        const auto own = waitTask(storage()
                                      ->ref(QStringLiteral("prod/user/alice/inquiry-image/a.jpg"))
                                      .putData("img")
                                      ->result());
        QVERIFY(own.ok());
        const auto other = waitTask(storage()
                                        ->ref(QStringLiteral("prod/user/bob/inquiry-image/a.jpg"))
                                        .putData("img")
                                        ->result());
        QCOMPARE(errorCode(other), core::errcToString(cloud::errc::kPermissionDenied));

        // The target is in a meeting folder where alice may write, so this refusal comes from the
        // missing sign-in and not from the path.
        auto anonymous = makeApp(*m_backend);
        const auto refused = waitTask(anonymous->storage()
                                          ->ref(QStringLiteral("prod/meeting/m1/x.ogg"))
                                          .putData("x")
                                          ->result());
        QCOMPARE(errorCode(refused), core::errcToString(cloud::errc::kUnauthenticated));
    }

    void emptyAndReplacedObjects() {
        const auto ref = storage()->ref(QStringLiteral("prod/meeting/m4/empty.txt"));
        // An upload of no bytes still creates an object, with size 0, which differs from an object
        // that does not exist.
        QVERIFY(waitTask(ref.putData({})->result()).ok());
        QCOMPARE(waitTask(ref.getMetadata())->size, 0);
        // Uploading to an occupied path replaces the content without a prior delete, and a new
        // download URL serves the new bytes.
        QVERIFY(waitTask(ref.putData("second version")->result()).ok());
        QCOMPARE(httpGet(*waitTask(ref.getDownloadUrl())).body, QByteArray("second version"));

        // A local file that cannot be read does not make putFile() itself fail. It still returns a
        // task, and the error arrives through the task's result with the state Error, not
        // Canceled.
        auto missing = ref.parent()
                           .child(QStringLiteral("missing.ogg"))
                           .putFile(QStringLiteral("/nonexistent/file.ogg"));
        QCOMPARE(errorCode(waitTask(missing->result())),
                 core::errcToString(cloud::errc::kInvalidArgument));
        QCOMPARE(missing->snapshot().state, cloud::TaskState::Error);
    }
};

QTEST_GUILESS_MAIN(CloudStorageTest)
#include "test_cloud_storage.moc"
