#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"
#include "ui/meeting/room/message_bubble_env.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QHBoxLayout;
class QScrollArea;

namespace mavunt::ui {

class MessageStatusWidget;
class AudioCard;
class RecordingPill;
class ShareButton;

// The progress line of a recording's card: "Transcribing..." until its transcript is stored,
// then "Post-processing..." until the processed one is, and nothing once three minutes have
// passed since createdAt. The texts are lt's.
QString audioProgressLine(const models::JMeetingMessage& message, qint64 nowMicros,
                          const l10n::Lt& lt);
// The chip labels under an own card: "Set speakers" for a transcript without tags, else one
// label per tag (an unnamed speaker counts from 1, as everywhere else in the program).
QStringList speakerChipLabels(const models::JMeetingMessage& message);

// The system's save dialog for a shared recording, over the window of `parent`, suggesting
// `suggestedName`; empty when the user cancels.
QCoro::Task<QString> askAudioSavePath(QWidget* parent, QString suggestedName);

// One MT_AUDIO message: the live recording pill while the engine records this very message, and
// afterwards the player card with its status line, share button and, under the user's own
// recordings, the speaker chips.
class AudioBubble : public QWidget {
    Q_OBJECT
public:
    AudioBubble(models::JMeetingMessage message, QString userId,
                std::shared_ptr<const MessageBubbleEnv> env, QWidget* parent = nullptr);
    ~AudioBubble() override;

    void setMessage(const models::JMeetingMessage& message);
    const models::JMeetingMessage& message() const { return m_message; }
    bool isOwn() const { return m_message.senderId() == m_userId; }

    // What is shown, for tests and the pictures.
    bool showsPill() const { return m_pill != nullptr; }
    QString pillText() const;
    QString cardTitle() const;
    QString durationText() const;
    QString sizeText() const;
    QString progressText() const;
    int durationColumnWidth() const;
    QStringList chipTexts() const;
    bool isSharing() const { return m_sharing; }
    MessageStatusWidget* statusWidget() const { return m_status; }

    // A tap on the card (or a chip): opens the player of the message in the detail pane.
    void openPlayer();
    // A tap on the share button; nothing while a share runs.
    void share();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void buildPill();
    void buildCard();
    void refreshPill();
    void refreshCard();
    bool isRecordingThis() const;
    void setSharing(bool sharing);
    static QCoro::Task<void> runOpenPlayer(QPointer<AudioBubble> self,
                                           models::JMeetingMessage message);
    static QCoro::Task<void> runShare(QPointer<AudioBubble> self, models::JMeetingMessage message);

    models::JMeetingMessage m_message;
    QString m_userId;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    QWidget* m_body = nullptr;
    RecordingPill* m_pill = nullptr;
    AudioCard* m_card = nullptr;
    ShareButton* m_share = nullptr;
    MessageStatusWidget* m_status = nullptr;
    QWidget* m_chips = nullptr;
    bool m_sharing = false;
    // Takes the progress line away when its three minutes are up.
    std::unique_ptr<core::TimerSource::Handle> m_progressEnd;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
