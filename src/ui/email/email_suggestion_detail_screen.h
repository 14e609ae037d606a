#pragma once

#include "core/task_scope.h"
#include "state/email/follow_up_email_editor.h"
#include "ui/email/email_screens_context.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class HtmlBodyEditor;
class HtmlEditorToolbar;
class LoadingWidget;
class ModalOverlay;

// A recipient chip of the follow-up e-mail: accent colours and a dot when selected, neutral
// otherwise; a person icon for the sender's own chip.
class RecipientChip : public QAbstractButton {
    Q_OBJECT
public:
    RecipientChip(QString text, bool selected, bool isMe, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_selected;
    bool m_isMe;
};

// The follow-up e-mail of a meeting under review: recipient chips, the subject, the body in a
// rich-text editor with the signature shown read-only under it, Copy, Share and Send. Send opens
// the user's mail program once per selected recipient, one after the other, with a small sheet
// between them.
class EmailSuggestionDetailScreen : public QWidget {
    Q_OBJECT
public:
    EmailSuggestionDetailScreen(EmailScreensContext context, QString subject, QString bodyHtml,
                                QWidget* parent = nullptr);
    ~EmailSuggestionDetailScreen() override;

    state::FollowUpEmailEditor& model() { return *m_model; }
    HtmlBodyEditor* editor() const { return m_editor; }
    HtmlBodyEditor* signatureView() const { return m_signature; }
    QLineEdit* subjectField() const { return m_subject; }
    QList<RecipientChip*> chips() const;
    QToolButton* sendButton() const { return m_send; }
    QToolButton* shareButton() const { return m_share; }
    QPushButton* signatureButton() const { return m_editSignature; }
    HtmlEditorToolbar* toolbar() const { return m_toolbar; }
    // The progress sheet while it is open.
    ModalOverlay* progressSheet() const { return m_sheet; }

    void copySubject();
    // The body is converted to plain text on a worker thread; the screen shows it is busy
    // meanwhile.
    QCoro::Task<void> copyBody();
    QCoro::Task<void> share();
    QCoro::Task<void> editSignature();
    // Converting the body or preparing the mail program.
    bool isBusy() const;

signals:
    void toastShown(const QString& text);

private:
    class Surface;
    QWidget* buildAppBar(const l10n::Lt& lt);
    void buildSubject(QVBoxLayout* content, QWidget* body, const QString& subject,
                      const l10n::Lt& lt);
    void buildBody(QVBoxLayout* content, QWidget* body, const QString& bodyHtml,
                   const l10n::Lt& lt);
    void buildModel(QString subject, QString bodyHtml);
    void buildRecipients(QWidget* parent);
    void renderRecipients();
    void showToast(const QString& text);
    void showProgress(const QString& text, bool showNext);
    void copyText(const QString& text);
    void renderBusy();
    // The body as plain text, or nothing (with a toast when it could not be converted).
    QCoro::Task<std::optional<QString>> bodyAsText();

    EmailScreensContext m_context;
    std::unique_ptr<Surface> m_surface;
    HtmlBodyEditor* m_editor = nullptr;
    HtmlBodyEditor* m_signature = nullptr;
    HtmlEditorToolbar* m_toolbar = nullptr;
    QLineEdit* m_subject = nullptr;
    QToolButton* m_send = nullptr;
    QToolButton* m_share = nullptr;
    QPushButton* m_copyBody = nullptr;
    LoadingWidget* m_bodySpinner = nullptr;
    int m_converting = 0;
    QPushButton* m_editSignature = nullptr;
    LoadingWidget* m_recipientsSpinner = nullptr;
    QWidget* m_chipRow = nullptr;
    QWidget* m_chipScroll = nullptr;
    QLabel* m_noRecipients = nullptr;
    QPointer<ModalOverlay> m_sheet;
    state::FollowUpEmailEditor* m_model = nullptr;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
