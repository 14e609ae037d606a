#pragma once

#include <QString>

#include <functional>

class StreamTranscribeResponse;

namespace mavunt::recording {

// The state of the live speech-to-text stream. `error` is never set by the engine; views treat it
// like `disconnected`.
enum class STTConnectionState { disconnected, connecting, connected, error };

// What a speech-to-text stream reports, on the UI thread.
struct SttStreamCallbacks {
    std::function<void()> onConnected;
    std::function<void()> onDone;
    std::function<void()> onError;
    std::function<void(const StreamTranscribeResponse&)> onTranscription;
};

// "STTConnectionState.connected", as log lines show it.
inline QString stateName(STTConnectionState state) {
    switch (state) {
    case STTConnectionState::disconnected:
        return QStringLiteral("STTConnectionState.disconnected");
    case STTConnectionState::connecting:
        return QStringLiteral("STTConnectionState.connecting");
    case STTConnectionState::connected:
        return QStringLiteral("STTConnectionState.connected");
    case STTConnectionState::error:
        return QStringLiteral("STTConnectionState.error");
    }
    return {};
}

} // namespace mavunt::recording
