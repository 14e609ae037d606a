#pragma once

#include "recording/stt_connection_state.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace mavunt::ui {

class TranscriptionBatchController;

// The floating pill over the live transcript that says how the speech-to-text stream is doing.
// It follows a controller's state and fades with its floating animation; shown on its own (no
// controller) it keeps the state and opacity it is given.
class LiveStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LiveStatusIndicator(QWidget* parent = nullptr);

    void follow(TranscriptionBatchController* controller);
    void setState(std::optional<recording::STTConnectionState> state);
    void setOpacity(double opacity);
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TranscriptionBatchController> m_controller;
    std::optional<recording::STTConnectionState> m_state;
    double m_opacity = 0.0;
};

} // namespace mavunt::ui
