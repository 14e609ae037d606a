#pragma once

#include "core/result.h"

#include <QString>

namespace mavunt::media {

// Where a meeting's audio lives on disk and in file storage. Meeting and message ids arrive from
// cloud documents and links, so every id is checked before it becomes part of a path.
class AudioPaths {
public:
    static constexpr int kMaxIdLength = 128;

    // Letters, digits, "-" and "_", 1 to 128 characters.
    static bool isValidId(const QString& id);
    // Fails with "invalid-argument" naming what the id is for ("meeting id", "message id").
    static core::Status checkId(const QString& id, const QString& what);

    // "<documents>/audio".
    static QString audioRoot(const QString& documentsDir);
    // True for "<audio root>/<meeting id>/<name>" with a valid id and name, once "." and ".."
    // are resolved: where the files of a recording live. Relative paths are refused, since they
    // would be read against whatever the working folder is.
    static bool isRecordingPath(const QString& path, const QString& documentsDir);

    // "prod/meeting/<meeting id>"; the id must be valid.
    static QString storageFolder(const QString& meetingId);
};

} // namespace mavunt::media
