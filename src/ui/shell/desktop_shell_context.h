#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "ui/meeting/meeting_room_view.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

class NetworkImageCache;

// The profile tab's views, in their fixed order.
enum class ProfileViewType { profile, settings, blockedUsers, profileEdit };

// The profile tab's current view, which the profile page changes and the view panel follows.
class ProfileTabService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ProfileTabService* init() { return this; }

    // The view the panel shows (the profile tab's `view`).
    core::Observable<ProfileViewType> currentView{ProfileViewType::profile};
    void navigateToView(ProfileViewType view) { currentView.set(view); }
    void backToProfile() { currentView.set(ProfileViewType::profile); }
};

enum class AppThemePreference;

// What the meeting list uses besides the meetings themselves; withDefaults fills what is unset.
struct MeetingListServices {
    // The ids of the meetings matching a query (transcripts and the meetings' own fields), away
    // from the UI thread; `found` may hear some of them before the whole set comes. An error
    // keeps the last matches. A newer search or cancelSearch supersedes one that runs.
    // Default: the meetings' own fields only.
    using SearchFound = std::function<void(const QSet<QString>& ids)>;
    std::function<QCoro::Task<core::Result<QSet<QString>>>(
        QString query, QList<models::JMeeting> meetings, SearchFound found)>
        search;
    // Stops the search that runs. Default: nothing.
    std::function<void()> cancelSearch;
    // The search's pause and the toasts' timers. Default: the system's.
    std::shared_ptr<core::TimerSource> timers;
    // The time the rows' update times are told against. None: the computer's clock.
    const core::Clock* clock = nullptr;
    // The display names of a meeting's participants other than the signed-in user. Default: the
    // guests' names from the meeting alone.
    std::function<QCoro::Task<QStringList>(models::JMeeting meeting, QString selfId)>
        participantNames;
    // Stores and applies the theme choice. Default: nothing (a host without a theme to switch).
    std::function<void(AppThemePreference)> setThemePreference;
    // The meeting defaults screen, pushed over the whole window. Default: a plain page.
    std::function<QWidget*(QWidget* parent)> meetingDefaults;
    // The language the list follows to read its texts again. None: it keeps them.
    l10n::Localization* localization = nullptr;
};

// Screens that other modules build and the shell hosts; each has a plain default that shows only
// what the frame itself knows.
struct ShellScreens {
    std::function<MeetingRoomView*(const models::JMeeting&, bool autoStart, MeetingSource&,
                                   QWidget* parent)>
        meetingRoom;
    std::function<QWidget*(const QString& userId, QWidget* parent)> userFeed;
    std::function<QWidget*(QWidget* parent)> settings;
    std::function<QWidget*(QWidget* parent)> profileEdit;
};

// Everything the desktop shell reads and writes; the composition root fills it from the app-wide
// services.
struct DesktopShellContext {
    core::Observable<int>* desktopTabIndex = nullptr;
    core::Observable<QString>* uid = nullptr;
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    ProfileTabService* profileTab = nullptr;
    // The language the shell follows to read its texts again. None: it keeps them.
    l10n::Localization* localization = nullptr;
    // Where the avatars' pictures come from. None: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    MeetingSource meetings;
    MeetingListServices meetingList;
    ShellScreens screens;
};

// Owns stand-alone state for the shell (tests, the screenshot run, a host without the services):
// every observable of the context, with the default actions.
class DesktopShellState : public QObject {
    Q_OBJECT
public:
    explicit DesktopShellState(QObject* parent = nullptr);

    core::Observable<int> desktopTabIndex{0};
    core::Observable<QString> uid;
    core::Observable<std::optional<models::JUser>> me;
    core::Observable<QList<models::JMeeting>> meetings;
    core::Observable<std::optional<models::JMeeting>> currentMeeting;
    core::Observable<bool> autoStartRecording{false};
    ProfileTabService profileTab;

    DesktopShellContext context();
};

// Fills the actions and screens a context leaves empty with their defaults.
DesktopShellContext withDefaults(DesktopShellContext context);
MeetingListServices withListDefaults(MeetingListServices list);

} // namespace mavunt::ui
