#pragma once

#include "core/task_scope.h"
#include "models/email/recipient_tag.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "state/email/mail_composer.h"
#include "state/signature_block.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mavunt::state {

// The body editor on the screen, as the e-mail model sees it.
class EmailEditorSurface {
public:
    virtual ~EmailEditorSurface() = default;
    // The content; an editor holding only an empty paragraph reads as the empty text.
    virtual QString html() const = 0;
    virtual void setHtml(const QString& html) = 0;
};

// The follow-up e-mail as the user reviews it: the recipients of the meeting, the base template
// and each recipient's own body, the signature kept apart from the edited text, and the send that
// opens the mail program once per recipient. No widgets: the screen shows what it holds.
//
// The base template and the recipients' bodies never hold a signature block: every text read
// from the editor loses its block before it is kept, and every text put into the editor gets the
// current signature appended.
class FollowUpEmailEditor : public QObject {
    Q_OBJECT
public:
    struct Sources {
        // The meeting the room shows; none when no meeting is open.
        std::function<std::optional<models::JMeeting>()> meeting;
        // The signed-in user; none before sign-in.
        std::function<std::optional<models::JUser>()> me;
        // Where the signature is kept; a default one: always the default signature.
        SignatureStore signature;
        MailComposer* composer = nullptr;
    };

    FollowUpEmailEditor(QString subject, QString bodyHtml, EmailEditorSurface& surface,
                        Sources sources, QObject* parent = nullptr);

    // Loads the recipients and the signature; the editor gets base template and signature once
    // both the signature is there and editorReady() was called, whichever comes last.
    void start();
    void editorReady();

    const QString& subject() const { return m_subject; }
    const QList<models::RecipientTag>& recipients() const { return m_recipients; }
    bool allSelected() const { return m_allSelected; }
    bool isSelected(const QString& id) const;
    const QStringList& selectedIds() const { return m_selectedIds; }
    bool loadingRecipients() const { return m_loadingRecipients; }
    bool signatureLoading() const { return m_signatureLoading; }
    // A mail program is being prepared (its body converted) for the current send.
    bool openingComposer() const { return m_openingComposer; }
    const std::optional<QString>& editingId() const { return m_editingId; }
    const std::optional<QString>& signatureHtml() const { return m_signatureHtml; }
    const QString& baseHtml() const { return m_baseHtml; }
    const QMap<QString, QString>& bodyByRecipient() const { return m_bodyByRecipient; }
    const QList<QueuedEmail>& queue() const { return m_queue; }
    int queueIndex() const { return m_queueIndex; }
    // What the editor shows with its signature block: what Copy and Share take.
    QString currentHtml() const;

    void tapRecipient(const QString& id);
    void tapAll();
    // Sends to the selected recipients: opens the mail program for the first and offers the
    // next through progressShown.
    QCoro::Task<void> send(QString subject);
    // Opens the mail program for the next e-mail of the send.
    QCoro::Task<void> next();
    // A new signature from the signature editor; a blank one changes nothing.
    QCoro::Task<void> applySignature(QString html);
    // The signature editor's four starting values from the signed-in user's profile.
    struct SenderDetails {
        QString fullName;
        QString email;
        QString company;
        QString title;
    };
    SenderDetails senderDetails() const;

    // Both placeholder forms with and without the closing colon get the recipient's name and the
    // sender's given name, HTML-escaped; without a given name ":sender_name" stays for the user.
    static QString personalizeTemplate(const QString& html, const models::RecipientTag& recipient,
                                       const QString& senderGivenName);
    static QString extractRecipientName(const models::RecipientTag& recipient);
    // The next selected recipient after `id` in list order, wrapping to the start.
    std::optional<models::RecipientTag> nextSelectedAfter(const QString& id) const;

    core::TaskScope& tasks() { return m_tasks; }

signals:
    // Recipients, selection, loading flags or the signature changed.
    void changed();
    void toastRequested(const QString& text);
    // The progress of a send: the text and whether "Next" is offered.
    void progressShown(const QString& text, bool showNext);

private:
    QCoro::Task<void> loadSignature();
    void trySetInitialHtml();
    void setEditorWithSignature(const QString& html);
    void saveCurrentEditing();
    QString bodyOf(const models::RecipientTag& recipient, bool keep);
    // The signed-in user's given name; empty when there is none.
    QString senderName() const;
    void recomputeAllSelected();
    void showProgressOrDone();
    QCoro::Task<bool> openComposer(QueuedEmail email);

    QString m_subject;
    EmailEditorSurface& m_surface;
    Sources m_sources;
    QList<models::RecipientTag> m_recipients;
    bool m_allSelected = true;
    QStringList m_selectedIds;
    bool m_loadingRecipients = true;
    QString m_baseHtml;
    QMap<QString, QString> m_bodyByRecipient;
    std::optional<QString> m_editingId;
    std::optional<QString> m_signatureHtml;
    bool m_signatureLoading = true;
    bool m_openingComposer = false;
    bool m_editorReady = false;
    bool m_signatureReady = false;
    int m_queueIndex = 0;
    QList<QueuedEmail> m_queue;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
