#pragma once

// The desktop a test gives the QR scanner (link Qt Multimedia).

#include "ui/meeting/qr/qr_scanner_widget.h"

#include <QMediaDevices>

#include <functional>

namespace mavunt::testing {

// The scanner's desktop: the system's cameras unless the test gives its own, no page of camera
// settings unless the test gives one, and the file the test chose for "Open image…" (none: the
// user cancelled).
class TestScannerDesktop : public ui::ScannerDesktop {
public:
    std::function<QList<QCameraDevice>()> cameraList;
    std::function<bool()> settingsPage;
    std::function<QString(QWidget* parent)> imageFile;

    QList<QCameraDevice> cameras() override {
        return cameraList ? cameraList() : QMediaDevices::videoInputs();
    }
    bool openCameraSettings() override { return settingsPage && settingsPage(); }
    QString chooseImageFile(QWidget* parent) override {
        return imageFile ? imageFile(parent) : QString();
    }
};

} // namespace mavunt::testing
