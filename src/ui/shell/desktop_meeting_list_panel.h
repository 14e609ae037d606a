#pragma once

#include "ui/shell/desktop_shell_context.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace mavunt::ui {

// The 280-pixel list of the signed-in user's meetings: its title and one row per meeting; a click
// makes that meeting current. It starts the meetings listener once the user id is known.
class DesktopMeetingListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    DesktopMeetingListPanel(MeetingSource& meetings, core::Observable<QString>& uid,
                            QWidget* parent = nullptr);

    int rowCount() const;

private:
    void rebuildRows();
    void startListening(const QString& uid);

    MeetingSource& m_meetings;
    QLabel* m_title;
    QWidget* m_rows;
    QVBoxLayout* m_rowLayout;
    QString m_listeningFor;
};

} // namespace mavunt::ui
