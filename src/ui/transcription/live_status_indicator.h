#pragma once

#include "recording/stt_connection_state.h"
#include "ui/transcription/transcription_batch_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

// The floating pill over the live transcript that says how the speech-to-text stream is doing
// and, when the user paused the recording, that nothing is being recorded. It follows a
// controller's state and fades with its floating animation; shown on its own (no controller) it
// keeps the state and opacity it is given. Its texts are in the language of `localization`
// (English without one).
class LiveStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LiveStatusIndicator(const l10n::Localization* localization = nullptr,
                                 QWidget* parent = nullptr);

    void follow(TranscriptionBatchController* controller);
    void setState(std::optional<recording::STTConnectionState> state);
    // pausedAtSeconds counts only for a paused recording.
    void setRecording(LiveRecordingPhase phase, int pausedAtSeconds = 0);
    void setOpacity(double opacity);
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    const l10n::Localization* m_localization;
    QPointer<TranscriptionBatchController> m_controller;
    std::optional<recording::STTConnectionState> m_state;
    LiveRecordingPhase m_phase = LiveRecordingPhase::none;
    int m_pausedAt = 0;
    double m_opacity = 0.0;
};

} // namespace mavunt::ui
