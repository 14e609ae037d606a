#pragma once

// The room's end drawer and the tile frames it shares with the tiles other parts build.
//
// Seams, filled by the parts that own them (through DrawerTiles in room_participants.h, which
// the room calls when it builds the drawer, or directly through the setters):
// - setCrmSyncTile: the CRM sync tile, host only (a DrawerActionTile).
// - setNotesUploadTile: the notes upload tile, for everyone (a DrawerActionTile).
// - setQuickJoinTile: the Quick-Join switch, host only (an AutoInviteSwitchTile).
// - setLanguageSettingsAction: the host's "Language Settings" bottom action; the drawer closes
//   before it runs and it is hidden until set. titleText()/refreshTitle() serve its "saved" road.
// The drawer decides the host-only visibility itself; a tile follows the meeting through
// meetingChanged. The rows' taps, long presses and the bottom actions are signals the room acts
// on (MeetingRoomScreen).

#include "models/meeting/meeting.h"
#include "models/meeting/participant_info.h"
#include "ui/meeting/room/participant_rows.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class NetworkImageCache;
class ToggleSwitch;

// A bordered row 48 high: a leading control, the title filling the row, a trailing control; the
// whole row is tappable.
class DrawerActionTile : public QWidget {
    Q_OBJECT
public:
    DrawerActionTile(QWidget* leading, const QString& title, std::function<void()> onTap,
                     QWidget* trailing, QWidget* parent = nullptr);
    QString title() const;
    // A list tile of the drawer's foot: the same row without the border.
    void setBordered(bool bordered);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_title;
    std::function<void()> m_onTap;
    bool m_bordered = true;
};

// The same frame with a switch as its trailing control; a tap anywhere flips it.
class DrawerSwitchTile : public DrawerActionTile {
    Q_OBJECT
public:
    DrawerSwitchTile(const QString& iconPath, const QString& title, bool value,
                     std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    ToggleSwitch* toggle() const { return m_switch; }
    void setValue(bool value);

private:
    ToggleSwitch* m_switch = nullptr;
};

// The Quick-Join tile: the equaliser icon, "Quick-Join" and the room's flag. The switch does not
// keep its own value: the room flips its flag and sets the tile's value.
class AutoInviteSwitchTile : public DrawerSwitchTile {
    Q_OBJECT
public:
    AutoInviteSwitchTile(bool value, std::function<void()> onToggle, QWidget* parent = nullptr);
};

// One participant row: avatar, name (with "  You" on the viewer's own) and a chevron; a name
// of any length is elided within the row, whole in its tool tip. A hidden row is blurred, half
// transparent and takes no taps. A row given a remove text offers it in its context menu (the
// mouse's form of the long press).
class ParticipantRow : public QWidget {
    Q_OBJECT
public:
    ParticipantRow(const models::ParticipantInfo& info, bool own, bool hidden,
                   NetworkImageCache* images, QWidget* parent = nullptr);
    const models::ParticipantInfo& info() const { return m_info; }
    bool isHiddenRow() const { return m_hidden; }
    QString nameText() const;
    // The context menu's one action; empty: no context menu.
    void setRemoveText(const QString& text) { m_removeText = text; }

signals:
    void tapped();
    void longPressed();
    void removeChosen();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    models::ParticipantInfo m_info;
    bool m_hidden;
    QLabel* m_name = nullptr;
    QString m_removeText;
    qint64 m_pressedAt = -1;
};

class MeetingRoomDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    // How long a press must last to count as a long press.
    static constexpr int kLongPressMs = 500;

    // `title` is the room's title (possibly empty: the meeting's is shown); the texts are lt's;
    // the avatars' pictures come through `images` (none: addresses are not fetched).
    MeetingRoomDrawer(const models::JMeeting& meeting, const QString& title,
                      ParticipantViewer viewer, const l10n::Lt& lt,
                      NetworkImageCache* images = nullptr, QWidget* parent = nullptr);

    // A new copy of the meeting or of the viewer: the rows, the count and the host-only parts
    // follow; the title stays.
    void setMeeting(const models::JMeeting& meeting);
    void setViewer(ParticipantViewer viewer);
    const models::JMeeting& meeting() const { return m_meeting; }
    bool isHost() const;

    // The title shown; the room's title when given, else the meeting's.
    QString titleText() const { return m_title; }
    void setTitleText(const QString& title);
    // Runs the title rule again with the room's title (after the language sheet saved).
    void refreshTitle(const QString& roomTitle);

    void setCrmSyncTile(QWidget* tile);
    void setNotesUploadTile(QWidget* tile);
    void setQuickJoinTile(QWidget* tile);
    void setLanguageSettingsAction(std::function<void()> action);

    QList<ParticipantRow*> rows() const { return m_rows; }

signals:
    void meetingChanged(const models::JMeeting& meeting);
    void addParticipantRequested();
    void participantOpened(const models::ParticipantInfo& info);
    // Host only: a long press on any row, the host's own included, or its context menu's
    // "Remove Participant".
    void removeParticipantRequested(const QString& participantId);
    void renameRequested();
    void deleteRequested();
    void leaveRequested();

private:
    QWidget* buildBottomActions();
    QWidget* bottomAction(const QString& name, const QString& icon, const QString& text,
                          bool danger, std::function<void()> onTap);
    void render();
    void renderRows();
    static void fillSlot(QWidget* slot, QWidget* tile);

    models::JMeeting m_meeting;
    ParticipantViewer m_viewer;
    const l10n::Lt& m_lt;
    NetworkImageCache* m_images;
    QString m_title;
    QLabel* m_titleLabel = nullptr;
    QWidget* m_crmSlot = nullptr;
    QWidget* m_notesSlot = nullptr;
    QWidget* m_quickJoinSlot = nullptr;
    QLabel* m_countLabel = nullptr;
    QWidget* m_addButton = nullptr;
    QVBoxLayout* m_rowColumn = nullptr;
    QList<ParticipantRow*> m_rows;
    QWidget* m_language = nullptr;
    QWidget* m_rename = nullptr;
    QWidget* m_delete = nullptr;
    QWidget* m_leave = nullptr;
    std::function<void()> m_languageAction;
};

} // namespace mavunt::ui
