#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::state::live {

// The stop of a recording from the live panel. The engine converts the finished recording and
// hands it to the message layer's upload road itself, so the panel never uploads it a second
// time: it marks the message "processing" before the stop and "failed" only when no file came
// back.
class PanelStop : public QObject {
    Q_OBJECT
public:
    enum class Outcome { AlreadyStopping, TooShort, HandedToUpload, NoFile, NoMessage };

    // Sets a message's state ("processing", "failed") through the message layer.
    using UpdateState = std::function<QCoro::Task<core::Status>(QString messageId, bool failed)>;

    static constexpr int kMinimumSeconds = 5;
    static constexpr int kStopTimeoutSeconds = 60;

    PanelStop(recording::MeetingRecordingService& recording, UpdateState updateState,
              QObject* parent = nullptr);

    bool isStopping() const { return m_stopping; }
    // A second call while one runs ends at once with AlreadyStopping.
    QCoro::Task<Outcome> stop();

signals:
    void stoppingChanged(bool stopping);

private:
    recording::MeetingRecordingService& m_recording;
    UpdateState m_updateState;
    bool m_stopping = false;
};

} // namespace mavunt::state::live
