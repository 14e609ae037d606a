#pragma once

#include "media_test_support.h"

#include "core/error_code.h"
#include "media/media_playback.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <optional>

namespace mavunt::testing {

// A player that answers loads from a script and records them ("file:<path>", "url:<link>").
// Without a script a file that exists loads with a length of 60 s, a link loads without one.
class FakePlayback : public media::MediaPlayback {
public:
    using Answer = core::Result<std::optional<qint64>>;
    std::function<Answer(const QString& source, bool isUrl)> answer;
    QStringList loads;
    int plays = 0;
    int disposals = 0;
    int pauses = 0;

    QCoro::Task<Answer> loadFile(QString path) override {
        loads.append(QStringLiteral("file:") + path);
        co_return respond(path, false);
    }
    QCoro::Task<Answer> loadUrl(QString url) override {
        loads.append(QStringLiteral("url:") + url);
        co_return respond(url, true);
    }
    void play() override { ++plays; }
    void pause() override { ++pauses; }
    void seek(qint64) override {}
    void dispose() override { ++disposals; }

    static Answer refuse(const QString& why = QStringLiteral("Source error")) {
        return core::Error::make(core::errc::kInvalidArgument, why);
    }

private:
    Answer respond(const QString& source, bool isUrl) const {
        if (answer)
            return answer(source, isUrl);
        if (isUrl)
            return std::optional<qint64>();
        if (!QFileInfo(source).isFile())
            return refuse(QStringLiteral("No such file"));
        return std::optional<qint64>(60000);
    }
};

// The length ffprobe reads from a file, in milliseconds; none when it states none or cannot be
// read.
inline std::optional<qint64> probedMs(const QString& path) {
    bool ok = false;
    const double seconds = ffprobe(path, QStringLiteral("format=duration")).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return qint64(seconds * 1000.0);
}

// A player that opens what FFmpeg can read, with the length ffprobe finds.
inline std::unique_ptr<media::MediaPlayback> ffprobePlayer() {
    auto player = std::make_unique<FakePlayback>();
    player->answer = [](const QString& source, bool) -> FakePlayback::Answer {
        if (!QFileInfo(source).isFile())
            return FakePlayback::refuse(QStringLiteral("No such file"));
        const auto ms = probedMs(source);
        if (!ms)
            return FakePlayback::refuse(QStringLiteral("Cannot decode"));
        return std::optional<qint64>(*ms);
    };
    return player;
}

} // namespace mavunt::testing
