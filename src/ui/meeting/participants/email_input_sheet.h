#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "state/meeting_tab_service.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace mavunt::l10n {
class Lt;
}

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QHBoxLayout;

namespace mavunt::ui {

class DefaultButton;
class ModalOverlay;

// The invite sheet: pick known addresses or type new ones, then invite them all at once. It calls
// back once per address and never talks to the backend itself.
class EmailInputSheet : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        // Adds one address; true only when it was added.
        std::function<QCoro::Task<bool>(QString address)> onSubmitEmail;
        std::function<void()> onConsentQr;
        std::function<void()> onLinkedInInvite;
        // At most 8 known addresses for the query, newest first.
        std::function<QList<state::EmailSuggestion>(QString query)> suggestEmails;
    };
    struct InviteCount {
        int invited = 0;
        int skipped = 0;
    };

    // `meeting` as it is now: addresses invited while the sheet is open are not marked. The
    // texts are lt's.
    EmailInputSheet(models::JMeeting meeting, Callbacks callbacks, const l10n::Lt& lt,
                    QWidget* parent = nullptr);

    const QStringList& selected() const { return m_selected; }
    QLineEdit* field() const { return m_field; }
    DefaultButton* inviteButton() const { return m_invite; }
    // The "em:" id of exactly this address is a participant (letter case counts).
    bool alreadyInMeeting(const QString& address) const;

    void toggleSelect(const QString& address);
    // Selects the trimmed text when it is one valid address; otherwise "Invalid email address"
    // and the field keeps its text.
    bool submitIfEmail(const QString& text);
    // Adds the selected addresses not yet in the meeting one after the other, tells the counts
    // in a toast, clears the selection and asks to be closed.
    QCoro::Task<InviteCount> invite();
    core::TaskScope& tasks() { return m_tasks; }

    // The sheet in a bottom layer over the window of `context`, 82 % of its height; the layer
    // closes when the sheet asks to.
    static ModalOverlay* showSheet(QWidget* context, EmailInputSheet* sheet);

signals:
    void closeRequested();

private:
    QHBoxLayout* buildChips();
    void buildField(const l10n::Lt& lt);
    void render();
    void renderSelection();
    void renderSuggestions();

    models::JMeeting m_meeting;
    Callbacks m_callbacks;
    const l10n::Lt& m_lt;
    QStringList m_selected;
    QString m_query;
    QLineEdit* m_field = nullptr;
    QWidget* m_selectionRow = nullptr;
    QHBoxLayout* m_selectionLayout = nullptr;
    QVBoxLayout* m_suggestionColumn = nullptr;
    QLabel* m_noMatches = nullptr;
    DefaultButton* m_invite = nullptr;
    bool m_inviting = false;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
