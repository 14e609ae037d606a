#include "media/media_playback.h"

#include "core/error_code.h"

namespace mavunt::media {

QCoro::Task<core::Result<std::optional<qint64>>> probePlayback(MediaPlaybackFactory players,
                                                               QString path) {
    std::unique_ptr<MediaPlayback> player = players ? players() : nullptr;
    if (!player)
        co_return core::Error::make(core::errc::kUninitialized,
                                    QStringLiteral("no player for the check"));
    auto loading = player->loadFile(std::move(path));
    auto loaded = co_await loading;
    player->dispose();
    co_return loaded;
}

} // namespace mavunt::media
