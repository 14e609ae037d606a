/*
 * Runs the sending side of a meeting room's composer without widgets. A text passes the checks in
 * sendTextMessage and then goes, by the send mode, to askAI or sendNote, which build the message,
 * announce that the composer may be cleared and wait for the outcome. The two busy flags drive the
 * button and also keep a second send out. A coroutine can still be waiting when the object goes,
 * so it holds a QPointer and tests it after the wait before it touches a member again.
 */
#include "ui/meeting/room/room_composer_state.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "recording/meeting_recording_service.h"
#include "state/room_service.h"
#include "sync/meeting_message_sync_service.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace mavunt::ui {

using core::logger;

namespace {

// Clears a busy flag on every way out of a send, while its owner is there.
class FlagGuard {
public:
    // The flag must be a member of the owner: the reference is only good while the owner lives,
    // and the QPointer tells the destructor whether it does.
    FlagGuard(QObject* owner, core::Observable<bool>& flag) : m_owner(owner), m_flag(flag) {
        m_flag.set(true);
    }
    ~FlagGuard() {
        if (m_owner)
            m_flag.set(false);
    }
    // A copy would clear the flag while the send still runs.
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    QPointer<QObject> m_owner;
    core::Observable<bool>& m_flag;
};

} // namespace

RoomComposerState::RoomComposerState(QString meetingId, Services services,
                                     core::Observable<int>& tabIndex, QObject* parent)
    : QObject(parent), m_meetingId(std::move(meetingId)), m_ctx(std::move(services)),
      m_tabIndex(tabIndex) {
    // The casts give the list one element type, as the observables hold different ones.
    for (core::ObservableBase* value : {static_cast<core::ObservableBase*>(&sendMode),
                                        static_cast<core::ObservableBase*>(&selectedModel),
                                        static_cast<core::ObservableBase*>(&isSending),
                                        static_cast<core::ObservableBase*>(&isAskingAI)}) {
        connect(value, &core::ObservableBase::changed, this, &RoomComposerState::changed);
    }
    if (sync::MeetingMessageSyncService* messages = m_ctx.engine.messages) {
        // Back online: the notes that failed meanwhile go out once more.
        messages->isOnline.subscribe(this, [this](bool online) {
            if (online)
                m_tasks.start(resendFailedNotes());
        });
    }
}

RoomComposerState::~RoomComposerState() = default;

QString RoomComposerState::contextSeparator() {
    return QStringLiteral("\n\n___AI_CONTEXT_SEPARATOR___\n\n");
}

QString RoomComposerState::questionText(const std::optional<QString>& context,
                                        const QString& question) {
    if (!context)
        return question;
    // The question is what the user wrote; the context is only help, so it gives way.
    const qsizetype room = kMaxTextLength - question.size() - contextSeparator().size();
    if (context->size() <= room)
        return *context + contextSeparator() + question;
    // Example: a question of 1000 characters and the separator's 30 leave room for 18970, so a
    // context of 25000 keeps its last 18970, less any blanks at the ends. A question of 19980
    // makes room -10, which counts as 0, and goes alone.
    const QString kept = context->right(std::max<qsizetype>(0, room)).trimmed();
    return kept.isEmpty() ? question : kept + contextSeparator() + question;
}

QString RoomComposerState::modelLabel(ELLMModel model) {
    QString name = QString::fromStdString(ELLMModel_Name(model));
    // The prefix goes first, before its underscore would turn into a space.
    if (name.startsWith(QStringLiteral("ELLMM_")))
        name.remove(0, 6);
    return name.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString RoomComposerState::userId() const {
    return m_ctx.engine.uid.get();
}

// Tab 0 is shared; any other index counts as private, so an unexpected value does not publish a
// note.
PMeetingMessage_EVisibilityType RoomComposerState::currentVisibility() const {
    return m_tabIndex() == 0 ? PMeetingMessage_EVisibilityType_EVT_SHARED
                             : PMeetingMessage_EVisibilityType_EVT_PRIVATE;
}

// Example: while a question runs, AI mode disables the button without a spinner, and chat mode
// leaves it enabled for a note.
SendButtonLook sendButtonLook(const QString& composerText, SendMode mode, bool isSending,
                              bool isAskingAI) {
    SendButtonLook look;
    look.hasText = !composerText.trimmed().isEmpty();
    const bool busy = isSending || (mode == SendMode::ai && isAskingAI);
    look.enabled = look.hasText && !busy;
    look.spinner = isSending;
    return look;
}

SendButtonLook RoomComposerState::sendButton(const QString& composerText) const {
    return sendButtonLook(composerText, sendMode(), isSending(), isAskingAI());
}

QCoro::Task<void> RoomComposerState::sendTextMessage(QString text) {
    const QString trimmed = text.trimmed();
    // A note on its way blocks a question too, since isSending is tested before the mode.
    if (trimmed.isEmpty() || isSending())
        co_return;
    // Measured without the context, which questionText shortens to fit.
    if (trimmed.size() > kMaxTextLength) {
        // The service refuses it; the text stays in the composer to be shortened.
        emit toastRequested(
            l10n::textsOf(m_ctx.localization).follow_writeGreetingLimit(kMaxTextLength), false);
        co_return;
    }
    if (sendMode() == SendMode::ai) {
        // A question in flight disables the button; a call that gets here anyway waits its turn
        // no more than a tap would.
        if (isAskingAI())
            co_return;
        co_await askAI(trimmed);
    } else {
        co_await sendNote(trimmed);
    }
}

QCoro::Task<void> RoomComposerState::askAI(QString question) {
    QPointer<RoomComposerState> self(this);
    // The question is stored as private, so the room moves to the Private tab.
    if (m_tabIndex() != 1)
        m_tabIndex.set(1);
    // Set before the first wait and held in the coroutine's frame, so the flag stays up until the
    // request has ended and its toast is out, also when an exception ends it.
    FlagGuard busy(this, isAskingAI);
    try {
        models::JMeetingMessage::Fields f;
        f.id = state::RoomService::newMessageId();
        f.meetingId = m_meetingId;
        f.senderId = userId();
        f.text = questionText(recentTranscriptContext(), question);
        f.type = MT_TEXT;
        f.visibilityType = PMeetingMessage_EVisibilityType_EVT_PRIVATE;
        f.createdAt = core::clockOr(m_ctx.engine.clock).now();
        // Stored with the question, so the list shows its card and a retry asks the AI again.
        f.llmModel = selectedModel();
        const models::JMeetingMessage message(std::move(f));
        emit composerCleared();
        core::Status asked = core::Status::failure(core::errc::kUninitialized,
                                                   QStringLiteral("no way to ask the AI"));
        // Model and sender come from the message, so the request and the row it belongs to agree.
        asked = co_await m_ctx.backend.askAIForMeeting(m_meetingId, message, message.llmModel(),
                                                       message.senderId());
        if (!self)
            co_return;
        emit toastRequested(
            asked ? QStringLiteral("Question Sent") : QStringLiteral("AI Request Failed"), false);
    } catch (const std::exception& e) {
        if (self)
            emit toastRequested(QStringLiteral("AI Error: ") + QString::fromUtf8(e.what()), false);
    }
}

QCoro::Task<void> RoomComposerState::sendNote(QString text) {
    QPointer<RoomComposerState> self(this);
    FlagGuard busy(this, isSending);
    try {
        models::JMeetingMessage::Fields f;
        f.id = state::RoomService::newMessageId();
        f.meetingId = m_meetingId;
        f.senderId = userId();
        f.text = text;
        f.type = MT_TEXT;
        // Taken once here: a change of tab during the send does not move the note.
        f.visibilityType = currentVisibility();
        f.createdAt = core::clockOr(m_ctx.engine.clock).now();
        f.status = sync::messageStateName(sync::EMessageState::sending);
        const models::JMeetingMessage note(std::move(f));
        emit composerCleared();
        // The room keeps its copy: a note that does not get through stays in its list as
        // "failed" and goes out again when the connection is back.
        core::Status delivered =
            core::Status::failure(core::errc::kUninitialized, QStringLiteral("no way to send"));
        // The store is awaited before the send, so the attempt to put the note in the room's list
        // comes first. A failed store is only logged, and the send still goes out.
        const core::Status stored = co_await m_ctx.engine.room.storeMessage(note);
        if (!self)
            co_return;
        if (!stored)
            logger.error(QStringLiteral("[MeetingRoom] Could not store note ") + note.id() +
                         QStringLiteral(": ") + stored.error().toString());
        // Without the sync service `delivered` keeps its first value, a failure, and the toast
        // below tells the user.
        if (sync::MeetingMessageSyncService* messages = m_ctx.engine.messages) {
            delivered = co_await messages->sendMessage(note);
            if (!self)
                co_return;
        }
        if (!delivered)
            emit toastRequested(failedNoteText(delivered.error()), false);
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("[MeetingRoom] Failed to send meeting message: ") +
                     QString::fromUtf8(e.what()));
        if (self)
            emit toastRequested(l10n::textsOf(m_ctx.localization).meetingRoom_failedToSendMessage(),
                                false);
    }
}

std::optional<QString> RoomComposerState::recentTranscriptContext() const {
    // Paused, or nothing recording: the question goes alone.
    if (!m_ctx.engine.recording.isRecording())
        return std::nullopt;
    // A context that cannot be read must not stop the question, so the error is logged and the
    // question goes alone.
    try {
        return m_ctx.engine.room.transcriptContext(m_meetingId);
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("Error getting transcript context: ") +
                     QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QString RoomComposerState::failedNoteText(const core::Error& error) const {
    const l10n::Lt& lt = l10n::textsOf(m_ctx.localization);
    // A refusal is final and says so; only a note that waits for the connection says it will
    // go out later.
    if (error.code == core::errc::kPermissionDenied)
        return lt.meetingRoom_messageRefused();
    if (m_ctx.engine.messages && !m_ctx.engine.messages->isOnline.get())
        return lt.meetingRoom_messageSendingOffline();
    return lt.meetingRoom_failedToSendMessage();
}

QCoro::Task<void> RoomComposerState::resendFailedNotes() {
    QPointer<RoomComposerState> self(this);
    if (!m_ctx.engine.messages || userId().isEmpty())
        co_return;
    const QStringList ids = m_ctx.engine.room.failedNoteIds(m_meetingId, userId());
    if (!ids.isEmpty())
        logger.info(QStringLiteral("[MeetingRoom] Back online: sending %1 failed notes again")
                        .arg(ids.size()));
    // The ids are a copy read before the first wait, and the retries run one after another. A
    // retry's result is dropped, so one that fails does not hold up the rest and is not tried
    // again in this pass.
    for (const QString& id : ids) {
        (void)co_await m_ctx.engine.messages->retryMessage(id);
        if (!self)
            co_return;
    }
}

} // namespace mavunt::ui
