#pragma once

#include "models/announcement/announcement.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// How the app state shows something to the user. The UI installs these through the composition
// root; the state layer knows no widget.
namespace mavunt::state {

// An alert with one button; completes when it has closed.
struct AlertRequest {
    QString title;
    QString body;
    QString buttonText;
};
using AlertPresenter = std::function<QCoro::Task<void>(AlertRequest)>;

// Shows one announcement and completes when it has closed. Without one installed nothing can be
// shown (a program without windows).
using AnnouncementPresenter = std::function<QCoro::Task<void>(models::JAnnouncement)>;

// Asks whether a follow carries a greeting: true to write one, false to follow without, none when
// the question was dismissed.
using FollowGreetingChoicePresenter = std::function<QCoro::Task<std::optional<bool>>()>;
// The greeting sheet: the text sent, none when it was closed without sending.
using GreetingSheetPresenter = std::function<QCoro::Task<std::optional<QString>>()>;

} // namespace mavunt::state
