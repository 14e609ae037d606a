#pragma once

#include <QCoroTask>

class QWidget;

namespace mavunt::ui {

class ModalOverlay;

enum class EProfileImageSettingOption { album, camera, none };

// Asks where a new profile picture comes from. Completes with none when the program shows no
// window, or when the sheet is closed by Cancel, a click outside, a drag down or Escape.
QCoro::Task<EProfileImageSettingOption> openProfileImageSettingSheet();

// The sheet itself (closing with the option's value), for the screenshot run and tests.
ModalOverlay* buildProfileImageSettingSheet(QWidget* context);

} // namespace mavunt::ui
