#pragma once

#include "core/task_scope.h"
#include "models/email/recipient_tag.h"
#include "models/meeting/meeting_message.h"
#include "ui/transcription/transcription_widget.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace mavunt::ui {

class BottomButton;
class ModalOverlay;

// The sheet that names the numbered speakers of a transcript: one block per speaker of the
// utterances (ascending), each with a coloured label, a name field and the meeting's participants
// as chips that fill the field. "Save" hands the non-empty names over in the order the speakers
// first speak, then asks to close; × closes without saving.
class SpeakerTagBottomSheet : public QWidget {
    Q_OBJECT
public:
    // The violet of speaker 0 and of the chosen chip.
    static constexpr QColor kViolet{0x5B, 0x0F, 0xE3};

    // Its texts are read from `lt`.
    SpeakerTagBottomSheet(SpeakerSheetRequest request, const l10n::Lt& lt,
                          QWidget* parent = nullptr);
    ~SpeakerTagBottomSheet() override;

    // The speakers in the order they first speak, and as the blocks show them.
    const QList<int>& speakerNumbers() const { return m_speakerNumbers; }
    QList<int> shownSpeakers() const;
    QLineEdit* nameField(int speaker) const { return m_fields.value(speaker); }
    static QString speakerLabel(int speaker);
    static QColor labelColor(int speaker);
    // The participant id chosen for the speaker; empty when none is.
    QString chosenParticipant(int speaker) const { return m_chosen.value(speaker); }
    // A tap on the recipient's chip in the speaker's row.
    void tapChip(int speaker, int recipientIndex);
    // What "Save" hands over now.
    QList<models::JSpeakerTag> tagsToSave() const;
    BottomButton* saveButton() const { return m_save; }
    QWidget* closeButton() const { return m_close; }
    bool isSaving() const { return m_saving; }

    // Hands the names over, waits for the caller, then asks to close.
    QCoro::Task<void> saveTags();

signals:
    // The sheet is done: saved (true) or closed with × (false).
    void closeRequested(bool saved);

private:
    QWidget* buildBlock(int speaker, QWidget* parent);
    QWidget* buildChipRow(int speaker, QWidget* parent);
    void refreshChips(int speaker);

    SpeakerSheetRequest m_request;
    QList<int> m_speakerNumbers;
    QHash<int, QLineEdit*> m_fields;
    QHash<int, QString> m_chosen;
    QHash<int, QList<QWidget*>> m_chips;
    BottomButton* m_save = nullptr;
    QWidget* m_close = nullptr;
    bool m_saving = false;
    core::TaskScope m_tasks;
};

// The sheet over the window of `context`, closed when the sheet asks.
ModalOverlay* buildSpeakerTagBottomSheet(QWidget* context, SpeakerSheetRequest request,
                                         const l10n::Lt& lt);
// Opens the sheet over the host's window (the transcript view's opener, bound to its texts).
void openSpeakerTagBottomSheet(QWidget* host, SpeakerSheetRequest request, const l10n::Lt& lt);

} // namespace mavunt::ui
