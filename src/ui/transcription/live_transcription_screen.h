#pragma once

#include "core/observable.h"
#include "models/meeting/live_transcription_chunk.h"
#include "ui/transcription/live_transcription_widget.h"
#include "ui/transcription/transcription_batch_controller.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

class LiveStatusIndicator;

// Makes the meeting's language settings button for the host's app bar; the button reads the
// meeting through `meeting` when it is pressed. The meetings list provides it; unset, the screen
// shows a disabled placeholder in its place.
using MeetingLanguageButtonFactory =
    std::function<QWidget*(std::function<models::JMeeting()> meeting, QWidget* parent)>;

struct LiveTranscriptionScreenContext {
    LiveTranscriptionContext panel;
    // The meeting's transcript helper is made (and kept) when the screen opens; it keeps the
    // list at its end and drives the floating status indicator. None: neither.
    TranscriptionBatchControllers* controllers = nullptr;
    MeetingLanguageButtonFactory languageButton;
    // The meeting the room shows now, whose languages the button edits; none: the screen's own.
    core::Observable<std::optional<models::JMeeting>>* currentMeeting = nullptr;
    // The stored chunks of a meeting, oldest first.
    std::function<QList<models::JLiveTranscriptionChunk>(const QString& meetingId)> storedChunks;
    // Puts text on the clipboard. Unset: the application's clipboard.
    std::function<void(const QString&)> copyText;
};

// The full-window live transcript of a meeting: the live panel for every chunk of the meeting,
// the floating status of the speech-to-text stream over it, a copy of the whole transcript
// (interim chunks marked) and, for the host while this meeting records, the meeting's language
// button.
class LiveTranscriptionScreen : public QWidget {
    Q_OBJECT
public:
    LiveTranscriptionScreen(LiveTranscriptionScreenContext context, models::JMeeting meeting,
                            QWidget* parent = nullptr);

    LiveTranscriptionWidget* panel() const { return m_panel; }
    // The whole stored transcript as plain text; "" without chunks.
    QString formatTranscriptionForCopy() const;
    // Copies it and says so; false when there was nothing to copy.
    bool copyTranscriptionToClipboard();
    // The host's language button while this meeting records here, else none.
    QWidget* languageButton() const;
    // The meeting the language button edits: the room's current one, else the screen's.
    models::JMeeting languageMeeting() const;
    TranscriptionBatchController* controller() const { return m_controller; }
    LiveStatusIndicator* statusIndicator() const { return m_indicator; }

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    void snackbarShown(const QString& title, const QString& message);

private:
    void refreshLanguageButton();
    void placeIndicator();

    LiveTranscriptionScreenContext m_context;
    models::JMeeting m_meeting;
    LiveTranscriptionWidget* m_panel;
    QWidget* m_buttonSlot;
    QWidget* m_languageButton = nullptr;
    QPointer<TranscriptionBatchController> m_controller;
    LiveStatusIndicator* m_indicator = nullptr;
};

} // namespace mavunt::ui
