#pragma once

#include "models/meeting/live_transcription_chunk.h"
#include "ui/transcription/live_transcription_widget.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace mavunt::ui {

class TranscriptionBatchControllers;

// Makes the meeting's language settings button for the host's app bar. The meetings list
// provides it; unset, the screen shows a disabled placeholder in its place.
using MeetingLanguageButtonFactory =
    std::function<QWidget*(const models::JMeeting& meeting, QWidget* parent)>;

struct LiveTranscriptionScreenContext {
    LiveTranscriptionContext panel;
    // The meeting's transcript helper is made (and kept) when the screen opens. None: not made.
    TranscriptionBatchControllers* controllers = nullptr;
    MeetingLanguageButtonFactory languageButton;
    // The stored chunks of a meeting, oldest first.
    std::function<QList<models::JLiveTranscriptionChunk>(const QString& meetingId)> storedChunks;
    // Puts text on the clipboard. Unset: the application's clipboard.
    std::function<void(const QString&)> copyText;
};

// The full-window live transcript of a meeting: the live panel for every chunk of the meeting,
// a copy of the whole transcript (interim chunks marked) and, for the host while this meeting
// records, the meeting's language button.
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

signals:
    void snackbarShown(const QString& title, const QString& message);

private:
    void refreshLanguageButton();

    LiveTranscriptionScreenContext m_context;
    models::JMeeting m_meeting;
    LiveTranscriptionWidget* m_panel;
    QWidget* m_buttonSlot;
    QWidget* m_languageButton = nullptr;
};

} // namespace mavunt::ui
