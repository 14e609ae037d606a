#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting_message.h"
#include "state/room_service.h"
#include "ui/meeting/room/meeting_room_context.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

// What the composer's send button does: a note to the meeting, or a question to the AI.
enum class SendMode { chat, ai };

// How the send button looks for the composer's text and the busy flags.
struct SendButtonLook {
    bool hasText = false;
    bool enabled = false;
    // The progress indicator instead of the arrow: only while a note is on its way.
    bool spinner = false;

    bool operator==(const SendButtonLook&) const = default;
};

// The send button for the composer's text: it has text when the trimmed text is not empty; it is
// busy while a note is on its way, or in AI mode while a question is; enabled with text when not
// busy.
SendButtonLook sendButtonLook(const QString& composerText, SendMode mode, bool isSending,
                              bool isAskingAI);

// The composer's side of a meeting room, without widgets: the send mode, the model that answers
// questions, the busy flags, and the two ways of sending. A note is stored as "sending" with the
// tab's visibility before it goes out, so a refused one stays "failed" in its list and is sent
// again once the connection comes back. A question carries the recent live transcript of the
// meeting as context and its model on the stored row, so its retry asks the AI again.
class RoomComposerState : public QObject {
    Q_OBJECT
public:
    static constexpr int kContextChunks = state::kTranscriptContextChunks;
    static constexpr int kContextMaxLength = state::kTranscriptContextMaxLength;
    // The longest text of a note or a question, its context included, that the service takes.
    static constexpr int kMaxTextLength = 20000;

    // What the composer uses, from its room's services; they outlive it.
    struct Services {
        // Where a note is stored before it goes, the failed notes and the question's context;
        // the sends, whether the device is online, and whether the meeting records (a question
        // then carries the live transcript).
        RoomEngine engine;
        // Asks the AI.
        RoomBackend& backend;
        l10n::Localization* localization = nullptr;
    };

    // `tabIndex` is the room's (0 Public, 1 Private); it outlives this object.
    RoomComposerState(QString meetingId, Services services, core::Observable<int>& tabIndex,
                      QObject* parent = nullptr);
    ~RoomComposerState() override;

    core::Observable<SendMode> sendMode{SendMode::chat};
    core::Observable<ELLMModel> selectedModel{ELLMM_GPT_5_MINI};
    core::Observable<bool> isSending{false};
    core::Observable<bool> isAskingAI{false};

    SendButtonLook sendButton(const QString& composerText) const;
    // The visibility a note gets from the selected tab.
    PMeetingMessage_EVisibilityType currentVisibility() const;

    // Sends the composer's text as a note or a question, by the send mode. Blanks and a send
    // while a note is on its way do nothing; a text over kMaxTextLength is refused with a toast
    // and stays in the composer. `composerCleared` is emitted once the message is built, before
    // it goes out.
    QCoro::Task<void> sendTextMessage(QString text);
    // The recent final live transcript of this meeting, one line per run of a speaker, at most
    // kContextMaxLength characters; none while nothing records (also while paused), when there
    // are no final chunks, or when they cannot be read.
    std::optional<QString> recentTranscriptContext() const;
    // Sends this meeting's notes of the signed-in user that failed, once each.
    QCoro::Task<void> resendFailedNotes();
    // The toast of a note that did not go out: refused for good, waiting for the connection
    // (only while offline), or failed.
    QString failedNoteText(const core::Error& error) const;

    // The question as stored: the context, the separator and the question; the bare question
    // without context. The context loses its front as far as the whole must stay within
    // kMaxTextLength, and goes when none of it fits.
    static QString questionText(const std::optional<QString>& context, const QString& question);
    // "GPT 5 MINI" for ELLMM_GPT_5_MINI.
    static QString modelLabel(ELLMModel model);
    static QString contextSeparator();

    core::TaskScope& tasks() { return m_tasks; }

signals:
    void toastRequested(const QString& text, bool isLong);
    void composerCleared();
    // Anything the send button or the toolbar reads changed.
    void changed();

private:
    QCoro::Task<void> askAI(QString question);
    QCoro::Task<void> sendNote(QString text);
    QString userId() const;

    QString m_meetingId;
    Services m_ctx;
    core::Observable<int>& m_tabIndex;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
