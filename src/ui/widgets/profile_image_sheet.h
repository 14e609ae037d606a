#pragma once

#include <QCoroTask>

class QWidget;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class ModalOverlay;

enum class EProfileImageSettingOption { album, camera, none };

// Asks where a new profile picture comes from. Completes with none when the program shows no
// window, or when the sheet is closed by Cancel, a click outside, a drag down or Escape. Its texts
// are read from `lt`.
QCoro::Task<EProfileImageSettingOption> openProfileImageSettingSheet(const l10n::Lt& lt);

// The sheet itself (closing with the option's value), for the screenshot run and tests.
ModalOverlay* buildProfileImageSettingSheet(QWidget* context, const l10n::Lt& lt);

} // namespace mavunt::ui
