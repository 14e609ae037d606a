#pragma once

#include <QString>

class QWidget;

namespace mavunt::ui {

class ModalOverlay;

// The user's own short profile link as a QR code for the other person to scan: a bottom sheet
// at 60 % of the window's height, "Scan to join" over the code (none for an empty link), a
// close button in the corner.
ModalOverlay* buildConsentQrSheet(QWidget* context, const QString& link);

} // namespace mavunt::ui
