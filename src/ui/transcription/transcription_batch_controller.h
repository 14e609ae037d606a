#pragma once

#include "core/observable.h"
#include "core/timer_source.h"
#include "recording/stt_connection_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QVariantAnimation;

namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::ui {

class TranscriptionBatchController;

// What the recording of a controller's meeting does on this device: nothing (no recording of the
// meeting, or it ended), it records, or the user paused it (no audio reaches the file).
enum class LiveRecordingPhase { none, recording, paused };

// The transcript helpers of one recording service, one per meeting. The root owns one for its
// engine; tests make their own.
class TranscriptionBatchControllers : public QObject {
    Q_OBJECT
public:
    explicit TranscriptionBatchControllers(recording::MeetingRecordingService& service,
                                           QObject* parent = nullptr);
    ~TranscriptionBatchControllers() override;

    // The meeting's controller, made on the first request; it lives as long as the service, or
    // until removeController.
    TranscriptionBatchController* getController(const QString& meetingId);
    void removeController(const QString& meetingId);

private:
    friend class TranscriptionBatchController;

    recording::MeetingRecordingService& m_service;
    QHash<QString, QPointer<TranscriptionBatchController>> m_controllers;
};

// The live transcript view's helper for one meeting: it mirrors the recording's speech-to-text
// state, plays the floating status indicator for two seconds after each change, and keeps the
// transcript list at its end while new text comes in, unless the user has scrolled up. The hold
// runs on the recording service's timers.
class TranscriptionBatchController : public QObject {
    Q_OBJECT
public:
    static constexpr int kFloatingAnimationMs = 300;
    static constexpr int kFloatingHoldMs = 2000;
    static constexpr int kAutoScrollSlackPx = 50;
    static constexpr int kScrollAnimationMs = 200;

    ~TranscriptionBatchController() override;

    const QString& meetingId() const { return m_meetingId; }
    // This device records this meeting.
    bool isHost() const { return m_isHost; }

    core::Observable<std::optional<recording::STTConnectionState>> sttState;
    // This meeting's recording here, and the seconds it holds while paused (the clock stands).
    core::Observable<LiveRecordingPhase> recordingPhase{LiveRecordingPhase::none};
    core::Observable<int> pausedAtSeconds{0};
    core::Observable<bool> isAutoScrollEnabled{true};
    core::Observable<bool> isUserScrolling{false};

    // Drives the floating indicator from 0 (hidden) to 1 (shown), eased in and out.
    QVariantAnimation* floatingAnimation() const { return m_floating; }
    double floatingValue() const;
    bool isFloatingStatusHeld() const;

    // The transcript list whose scroll position this controller keeps. scrollToEnd is how the
    // list goes to its end (a list of items of measured heights knows its foot better than its
    // scroll bar); unset, the controller animates the scroll bar itself. A PositionedList's own
    // report of the user's scrolls (wheel, keys, bar) counts as the user's scrolling too.
    void attachScrollArea(QAbstractScrollArea* list, std::function<void()> scrollToEnd = {});
    void handleScrollEvent();
    // After the current frame, so the list has its new extent; not when the user has scrolled
    // up meanwhile.
    void scrollToBottom();
    void showFloatingStatus();

private:
    friend class TranscriptionBatchControllers;

    TranscriptionBatchController(QString meetingId, recording::MeetingRecordingService& service,
                                 TranscriptionBatchControllers& registry);
    void onInit();
    void followRecording();

    QString m_meetingId;
    QPointer<TranscriptionBatchControllers> m_registry;
    QPointer<recording::MeetingRecordingService> m_service;
    bool m_isHost = false;
    bool m_closed = false;
    QPointer<QAbstractScrollArea> m_list;
    std::function<void()> m_scrollToEnd;
    QVariantAnimation* m_floating = nullptr;
    std::shared_ptr<core::TimerSource> m_timers;
    std::unique_ptr<core::TimerSource::Handle> m_floatingHold;
    QPointer<QVariantAnimation> m_scrollAnimation;
};

} // namespace mavunt::ui
