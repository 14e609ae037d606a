#pragma once

#include "ui/shell/desktop_shell_context.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The room of a meeting as far as the frame knows it: its title bar. It makes its meeting current
// when it opens and clears it when it goes, unless another meeting has become current meanwhile.
class BasicMeetingRoom : public MeetingRoomView {
    Q_OBJECT
public:
    BasicMeetingRoom(const models::JMeeting& meeting, bool autoStart, MeetingSource& source,
                     QWidget* parent = nullptr);
    ~BasicMeetingRoom() override;

    QString meetingId() const override { return m_meetingId; }
    bool autoStartRecording() const override { return m_autoStart; }
    void setAutoStartRecording(bool on) override { m_autoStart = on; }

private:
    MeetingSource& m_source;
    QString m_meetingId;
    bool m_autoStart;
};

// Takes the free width of the meetings tab and shows the current meeting's room, or a hint to
// choose one. The same meeting keeps its room; another builds a new one.
class DesktopMeetingViewPanel : public QWidget {
    Q_OBJECT
public:
    // The hint's texts are read from `lt`.
    DesktopMeetingViewPanel(MeetingSource& meetings, ShellScreens& screens, const l10n::Lt& lt,
                            QWidget* parent = nullptr);
    ~DesktopMeetingViewPanel() override;

    MeetingRoomView* room() const { return m_room; }

private:
    void rebuild();
    QWidget* buildEmptyState();

    MeetingSource& m_meetings;
    ShellScreens& m_screens;
    const l10n::Lt& m_lt;
    QStackedLayout* m_layout;
    QWidget* m_empty;
    QPointer<MeetingRoomView> m_room;
    QMetaObject::Connection m_meetingConnection;
    QMetaObject::Connection m_flagConnection;
};

} // namespace mavunt::ui
