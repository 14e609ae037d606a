/*
 * Puts a user's profile and cover images into file storage, clears out older ones, and removes one
 * leftover database row. The public image calls only choose file names, sizes and folders;
 * uploadParts and deleteAllBut do the work. An upload is all or nothing: the image is compressed
 * in full before the first file is sent, and a later failure triggers removal of the files already
 * stored. The services come from an ApiPorts object held by reference across the waits, so it has
 * to outlive each task.
 */
#include "api/user_utils.h"

#include "api/image_uploads.h"
#include "api/user_storage_utils.h"
#include "api/wrapper_log.h"
#include "core/logger.h"
#include "db/crypto_utils.h"
#include "db/db_services.h"
#include "db/schema/user_objects.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>
#include <vector>

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{UserUtils::kArea};

// One file to make from the image: its name inside the folder and the side limit handed to the
// JPEG conversion.
struct Part {
    QString name;
    int maxSide = 0;
};

// Needs a session, a user record and a non-empty id. The storage folders are built from that id,
// so uploads and deletions both check this first.
bool signedIn(const ApiPorts& ports) {
    const std::shared_ptr<SessionInfo> session = ports.session;
    return session && session->hasUserRecord() && !session->uid().isEmpty();
}

// Compresses the image once per part off the UI thread, then uploads the parts in the given
// order and gets each download URL. Any failure removes what this call stored.
QCoro::Task<UploadedImages> uploadParts(const ApiPorts& ports, QByteArray image, QString folder,
                                        std::vector<Part> parts) {
    if (!signedIn(ports))
        co_return UploadedImages{};
    // Only the numbers go to the worker thread, which then shares no data with this coroutine.
    std::vector<int> sides;
    for (const Part& part : parts)
        sides.push_back(part.maxSide);
    auto compressAll = [image = std::move(image), sides] {
        QList<QByteArray> jpegs;
        for (const int side : sides) {
            QByteArray jpeg = ImageUploads::toJpeg(image, side);
            // One failed size spoils the whole set, so an empty list is returned rather than a
            // shorter one.
            if (jpeg.isEmpty())
                return QList<QByteArray>{};
            jpegs.append(std::move(jpeg));
        }
        return jpegs;
    };
    QFuture<QList<QByteArray>> compressing = QtConcurrent::run(std::move(compressAll));
    const QList<QByteArray> jpegs = co_await compressing;
    // With two parts, success gives 2 images and any failure gives 0, so the mismatch marks the
    // failure.
    if (jpegs.size() != qsizetype(parts.size())) {
        logDebug(kArea, QStringLiteral("Failed to compress the image"));
        co_return UploadedImages{};
    }
    // The local shared pointer keeps the storage object alive through all the waits below.
    const std::shared_ptr<FileUploads> storage = ports.uploads;
    if (!storage || !storage->isReady()) {
        logDebug(kArea, QStringLiteral("Failed to upload the image: file storage is not set up"));
        co_return UploadedImages{};
    }
    UploadedImages result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // For example, folder "prod/user/u1/profile-image" and name "a.jpg" give
        // "prod/user/u1/profile-image/a.jpg".
        const QString path = folder + QLatin1Char('/') + parts[i].name;
        const core::Status uploaded =
            co_await storage->upload(path, jpegs[qsizetype(i)], QStringLiteral("image/jpeg"));
        if (!uploaded) {
            logDebug(kArea, QStringLiteral("Failed to upload ") + parts[i].name +
                                QStringLiteral(": ") + uploaded.error().toString());
            // The path that just failed is not in the list yet, so only the earlier parts are
            // removed: for a failure at the second of two parts, that is one file.
            co_await UserUtils::removeFiles(ports, result.paths);
            co_return UploadedImages{};
        }
        // Noted before the URL is asked for, so that if the URL fails this file is removed too. At
        // the second of two parts the list then holds both.
        result.paths.append(path);
        const core::Result<QString> url = co_await storage->downloadUrl(path);
        if (!url || url->isEmpty()) {
            logDebug(kArea, QStringLiteral("Failed to get the download URL of ") + parts[i].name);
            co_await UserUtils::removeFiles(ports, result.paths);
            co_return UploadedImages{};
        }
        result.urls.append(url.value());
    }
    co_return result;
}

// The last failed removal's error when any failed; the others are logged.
QCoro::Task<core::Status> deleteAllBut(const ApiPorts& ports, QString folder, QStringList keep) {
    if (!signedIn(ports))
        co_return core::Status::failure(core::errc::kNoCurrentUser);
    const std::shared_ptr<FileUploads> storage = ports.uploads;
    if (!storage || !storage->isReady()) {
        logDebug(kArea, QStringLiteral("Error deleting images: file storage is not set up"));
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("file storage is not set up"));
    }
    // Without a listing nothing is removed, and the listing's error is the result.
    const core::Result<QStringList> listed = co_await storage->list(folder);
    if (!listed) {
        logDebug(kArea, QStringLiteral("Error deleting images: ") + listed.error().toString());
        co_return listed.error();
    }
    // Starts as success, so an empty folder, or one where every file is kept, counts as done.
    core::Status allRemoved;
    for (const QString& path : listed.value()) {
        // Whole paths are compared, so the keep list must hold paths as the storage lists them,
        // not file names or download URLs.
        if (keep.contains(path))
            continue;
        core::Status removed = co_await storage->remove(path);
        if (!removed) {
            logDebug(kArea, QStringLiteral("Error deleting images: ") + removed.error().toString());
            // The loop goes on after a failure, so one stubborn file does not keep the others from
            // being removed.
            allRemoved = std::move(removed);
        }
    }
    co_return allRemoved;
}

} // namespace

// Makes two files from one image under a shared id, such as "X-thumb.jpg" and "X.jpg", which keeps
// the pair recognisable. They are uploaded thumbnail first but returned photo first.
QCoro::Task<UploadedImages> UserUtils::uploadProfileImages(const ApiPorts& ports,
                                                           QByteArray image) {
    const QString uuid = db::CryptoUtils::genUuidV7(ports.clockOrSystem());
    // The thumbnail goes first: a photo without its thumbnail never shows in lists.
    std::vector<Part> parts{{uuid + QStringLiteral("-thumb.jpg"), kThumbnailSide},
                            {uuid + QStringLiteral(".jpg"), kPhotoSide}};
    UploadedImages uploaded = co_await uploadParts(
        ports, std::move(image), UserStorageUtils(ports).profileImageRefPath(), parts);
    // A failed upload comes back with empty lists, where indexes 0 and 1 do not exist. After the
    // swap, index 0 is the photo and index 1 the thumbnail in both lists, so URLs and paths still
    // match.
    if (uploaded.ok()) {
        std::swap(uploaded.urls[0], uploaded.urls[1]);
        std::swap(uploaded.paths[0], uploaded.paths[1]);
    }
    co_return uploaded;
}

// A single file, so index 0 is the cover in both lists and no reordering is needed.
QCoro::Task<UploadedImages> UserUtils::uploadCoverImage(const ApiPorts& ports, QByteArray image) {
    std::vector<Part> parts{
        {db::CryptoUtils::genUuidV7(ports.clockOrSystem()) + QStringLiteral(".jpg"), kCoverSide}};
    co_return co_await uploadParts(ports, std::move(image),
                                   UserStorageUtils(ports).coverImageRefPath(), parts);
}

// The new image's paths belong in the keep list, because every other file in the folder is
// removed, thumbnails included. An empty list empties the folder.
QCoro::Task<core::Status> UserUtils::deletePrevProfileImages(const ApiPorts& ports,
                                                             QStringList keep) {
    co_return co_await deleteAllBut(ports, UserStorageUtils(ports).profileImageRefPath(),
                                    std::move(keep));
}

QCoro::Task<core::Status> UserUtils::deletePrevCoverImages(const ApiPorts& ports,
                                                           QStringList keep) {
    co_return co_await deleteAllBut(ports, UserStorageUtils(ports).coverImageRefPath(),
                                    std::move(keep));
}

// Clean-up that reports nothing: a failure is logged and the next file is tried. It does not check
// for a signed-in user, so an upload can still be undone when the session ended midway.
QCoro::Task<void> UserUtils::removeFiles(const ApiPorts& ports, QStringList paths) {
    const std::shared_ptr<FileUploads> storage = ports.uploads;
    if (!storage)
        co_return;
    for (const QString& path : paths) {
        const core::Status removed = co_await storage->remove(path);
        if (!removed)
            logDebug(kArea,
                     QStringLiteral("Failed to remove an image: ") + removed.error().toString());
    }
}

// Deletes the user row whose key is the empty string, if there is one.
QCoro::Task<void> UserUtils::realmBatch(db::DbServices& db) {
    if (!db.realm || !db.realm->isOpen()) {
        core::logger.debug(kArea + QStringLiteral(" realmBatch: no open database"));
        co_return;
    }
    // Looking first avoids opening a write transaction when there is nothing to delete.
    if (!db.realm->find<db::RUser>(QString()))
        co_return;
    const db::RealmUtils::Body remove = [](db::WriteTxn& txn) {
        txn.removeByKey<db::RUser>(QString());
    };
    if (const core::Status removed = co_await db.realmUtils.write(remove); !removed)
        core::logger.debug(kArea + QStringLiteral(" realmBatch failed"),
                           removed.error().toString());
}

} // namespace mavunt::api
