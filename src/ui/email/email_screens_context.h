#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "state/signature_block.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class MailComposer;
}

namespace mavunt::ui {

// What the follow-up e-mail editor and the signature editor use, built by the root (tests build
// their own).
struct EmailScreensContext {
    // The meeting the room shows; unset or none: no recipients.
    std::function<std::optional<models::JMeeting>()> currentMeeting;
    // The signed-in user; none: the placeholders of a signature without a profile.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    // Where the signature is kept; a default one: the default signature, never stored.
    state::SignatureStore signature;
    // The mail program each e-mail of a send opens in; none: sends fail with a toast.
    std::shared_ptr<state::MailComposer> composer;
    // Puts text on the clipboard. Unset: the application's clipboard.
    std::function<void(const QString&)> copyText;
    // Hands the body as text to the desktop. Unset: a save dialog writing a ".txt" file.
    std::function<core::Status(const QString& subject, const QString& text, QWidget* from)> share;
    // Opens the profile editor over `from` and completes when it closes. Unset: no editor.
    std::function<QCoro::Task<void>(QWidget* from)> editProfile;
    // The language of the screens' catalogue texts; none: the built-in English texts.
    l10n::Localization* localization = nullptr;
};

} // namespace mavunt::ui
