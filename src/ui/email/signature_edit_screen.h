#pragma once

#include "core/awaiting.h"
#include "core/task_scope.h"
#include "ui/email/email_screens_context.h"

#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace mavunt::ui {

class HtmlBodyEditor;
class LoadingWidget;

// The editor of the signature the follow-up e-mail ends with. It starts from the stored
// signature, or from one built from the opener's four values; "Reset from profile" rebuilds it
// from the current profile; Save stores it and gives it to the opener. Back gives nothing and
// stores nothing.
class SignatureEditScreen : public QWidget {
    Q_OBJECT
public:
    using Result = std::optional<QString>;

    SignatureEditScreen(EmailScreensContext context, QString fullName, QString email,
                        QString company, QString title, QWidget* parent = nullptr);
    ~SignatureEditScreen() override;

    // Set once the screen is left: the saved HTML, or none.
    std::shared_ptr<core::Completion<Result>> result() const { return m_result; }

    bool isLoading() const { return m_loading; }
    HtmlBodyEditor* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }

    QCoro::Task<void> save();
    void leave();
    // Asks first; "Reset" puts the profile's signature in the editor (stored only by Save).
    QCoro::Task<void> resetFromProfileWithConfirm();
    void resetFromProfile();
    QCoro::Task<void> editProfile();
    // The offer after the profile editor: "Profile updated. Reset signature from profile?".
    QWidget* profileUpdatedBanner() const { return m_banner; }

signals:
    void messageShown(const QString& text);

private:
    QHBoxLayout* buildProfileActions();
    void buildBanner();
    QCoro::Task<void> loadInitial();
    void showMessage(const QString& text, int seconds);
    void close(Result result);

    EmailScreensContext m_context;
    QString m_fullName;
    QString m_email;
    QString m_company;
    QString m_title;
    bool m_loading = true;
    HtmlBodyEditor* m_editor;
    LoadingWidget* m_spinner;
    QWidget* m_editing;
    QPushButton* m_save;
    QWidget* m_banner;
    std::shared_ptr<core::Completion<Result>> m_result =
        std::make_shared<core::Completion<Result>>();
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
