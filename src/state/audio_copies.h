#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>

namespace mavunt::media {
class FileCache;
}

namespace mavunt::state {

// The local copies of recordings that are known by their download links.
class AudioCopies {
public:
    virtual ~AudioCopies() = default;

    // The local file of the link's recording, downloaded into the cache when it is not there.
    virtual QCoro::Task<core::Result<QString>> localCopyOf(QString link) = 0;
};

// The copies in the program's file cache.
class CachedAudioCopies final : public AudioCopies {
public:
    explicit CachedAudioCopies(media::FileCache& cache) : m_cache(cache) {}

    QCoro::Task<core::Result<QString>> localCopyOf(QString link) override;

private:
    media::FileCache& m_cache;
};

} // namespace mavunt::state
