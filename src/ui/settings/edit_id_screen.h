#pragma once

#include "core/task_scope.h"
#include "ui/settings/settings_services.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace mavunt::ui {

class DefaultButton;

// A labelled single-line field in a bordered box; input past the maximum length is refused.
class TextInputField : public QWidget {
    Q_OBJECT
public:
    TextInputField(const QString& label, const QString& hint, int maxLength, bool readOnly,
                   QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* m_edit;
    bool m_readOnly;
};

// Changes the signed-in user's ID: the ID rule on the device, then the backend's check, then the
// change, each outcome in a dialog.
class EditIdScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 15;

    EditIdScreen(core::Observable<std::optional<models::JUser>>& me, HandleChange& handles,
                 l10n::Localization* localization, QWidget* parent = nullptr);

    bool isValidId() const;
    QCoro::Task<void> save();
    QLineEdit* newIdField() const { return m_newId->edit(); }
    QLineEdit* currentIdField() const { return m_current->edit(); }
    DefaultButton* saveButton() const { return m_save; }
    bool errorShown() const;

private:
    void refresh();
    QString currentHandle() const;

    core::Observable<std::optional<models::JUser>>& m_me;
    HandleChange& m_handles;
    l10n::Localization* m_localization;
    core::TaskScope m_tasks;
    TextInputField* m_current;
    TextInputField* m_newId;
    QWidget* m_error;
    DefaultButton* m_save;
    bool m_busy = false;
};

} // namespace mavunt::ui
