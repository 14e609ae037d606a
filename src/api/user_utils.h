#pragma once

#include "api/api_ports.h"
#include "core/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace mavunt::db {
class DbServices;
}

namespace mavunt::api {

// What one image upload left in storage: the download URLs (photo first, then thumbnail) and the
// storage paths of the files, so a later step can keep them or take them back.
struct UploadedImages {
    QStringList urls;
    QStringList paths;
    bool ok() const { return !urls.isEmpty(); }
};

// The signed-in user's profile and cover images in file storage. Each photo is re-encoded as JPEG
// and stored under a new version-7 UUID: "<uuid>.jpg" (and, for the profile photo,
// "<uuid>-thumb.jpg"). Uploading never removes the earlier images: the profile still points at
// them until it is saved, so the caller removes them after a successful save.
class UserUtils {
public:
    static constexpr const char* kArea = "[UserUtils]";
    // Longest side of the stored pictures.
    static constexpr int kPhotoSide = 1024;
    static constexpr int kThumbnailSide = 256;
    static constexpr int kCoverSide = 2048;

    // Nothing (empty) when nobody is signed in or any step fails; a half-done upload is removed.
    // The signed-in user and the file storage are the ports' session and uploads.
    static QCoro::Task<UploadedImages> uploadProfileImages(const ApiPorts& ports, QByteArray image);
    static QCoro::Task<UploadedImages> uploadCoverImage(const ApiPorts& ports, QByteArray image);

    // Removes every file of the user's profile-image (cover-image) folder but those in keep, one
    // after the other. Fails without a signed-in user or on a failure (logged).
    static QCoro::Task<core::Status> deletePrevProfileImages(const ApiPorts& ports,
                                                             QStringList keep = {});
    static QCoro::Task<core::Status> deletePrevCoverImages(const ApiPorts& ports,
                                                           QStringList keep = {});
    // Removes the given files; failures are logged.
    static QCoro::Task<void> removeFiles(const ApiPorts& ports, QStringList paths);

    // Deletes a stored user whose id is empty (a half-written answer of an earlier version
    // leaves one, and every look-up of "me" before sign-in finds it). Started once by the root
    // after the database opened; nothing to do without an open database; failures are logged.
    static QCoro::Task<void> realmBatch(db::DbServices& db);
};

} // namespace mavunt::api
