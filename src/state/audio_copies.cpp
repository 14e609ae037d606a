/*
 * Fetches a recording through the program's file cache, filed under the audio download kind.
 */
#include "state/audio_copies.h"

#include "media/file_cache.h"

namespace mavunt::state {

QCoro::Task<core::Result<QString>> CachedAudioCopies::localCopyOf(QString link) {
    co_return co_await m_cache.getSingleFile(std::move(link), media::DownloadKind::audio);
}

} // namespace mavunt::state
