#pragma once

#include "core/task_scope.h"
#include "models/announcement/announcement.h"

#include <QCoroTask>
#include <QDialog>

class QPushButton;

namespace mavunt::l10n {
class Lt;
}
namespace mavunt::state {
class UserStartup;
}

namespace mavunt::ui {

// The dialog for one announcement of the service: its title, its text and its pop-up pages.
// Every text is shown as plain text, so markup sent by the backend is never interpreted. The
// confirm button has the announcement stored as read (by the announcement service) and closes the
// dialog, also when the write fails (the announcement then stays unread and is shown again by a
// later start).
class AnnouncementView : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[AnnouncementView]";
    static constexpr int kMaxWidth = 310;
    static constexpr int kMaxHeight = 500;

    // The read flag is written through `startup`; the button's text is read from `lt`.
    AnnouncementView(models::JAnnouncement announcement, state::UserStartup& startup,
                     const l10n::Lt& lt, QWidget* parent = nullptr);

    const models::JAnnouncement& announcement() const { return m_announcement; }
    QPushButton* confirmButton() const { return m_confirm; }

    // Completes when the dialog has closed, however it closed.
    static QCoro::Task<void> showAndWait(models::JAnnouncement announcement,
                                         state::UserStartup& startup, const l10n::Lt& lt,
                                         QWidget* parent);

signals:
    // The read flag has been written (or the write failed) and the dialog is about to close.
    void confirmed(bool stored);

private:
    QCoro::Task<void> confirm();

    models::JAnnouncement m_announcement;
    state::UserStartup& m_startup;
    QPushButton* m_confirm = nullptr;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
