#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/user/user.h"
#include "ui/meeting/qr/link_preview_reader.h"
#include "ui/meeting/qr/user_handle_lookup.h"

#include <QCameraDevice>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QCamera;
class QVideoFrame;
class QLabel;
class QMediaCaptureSession;
class QVideoSink;

namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n

namespace mavunt::ui {

class ModalOverlay;
class NetworkImageCache;

// The desktop under the scanner: its cameras, the system's page where the camera is allowed and
// the picture the user opens.
class ScannerDesktop {
public:
    virtual ~ScannerDesktop() = default;
    // The cameras to choose from, the first being used.
    virtual QList<QCameraDevice> cameras() = 0;
    // Opens the system's page where the camera is allowed; false when there is none to open.
    virtual bool openCameraSettings() = 0;
    // The picture "Open image…" reads, asked over `parent`; empty when the user cancels.
    virtual QString chooseImageFile(QWidget* parent) = 0;
};

// What the scanner uses, from the room's participant parts.
struct QrScanContext {
    std::shared_ptr<core::TimerSource> timers;
    QString shortLinkHost;
    // Finds the user of a short profile link.
    UserHandleLookup& users;
    std::shared_ptr<LinkPreviewReader> previews;
    ScannerDesktop& desktop;
    // Whether to look for a camera at all (the pictures and tests go without).
    bool useCamera = true;
    // Where a preview's picture comes from; none: it is not fetched.
    NetworkImageCache* images = nullptr;
    // The language of the scanner's texts; none: the built-in English texts.
    l10n::Localization* localization = nullptr;
};

// Reads QR codes from the camera, an image file or a pasted picture, all through one road:
// decoded off the UI thread, one picture at a time, then handleBarcode. The camera's frames arrive
// through videoSink(); without a camera (or with a failing one) a box says so and the file and
// paste roads still work. The camera runs only while the program is active and its window is
// not minimised: it stops when either goes and starts again (asking the system again) on the
// return; frames that come meanwhile are dropped. With a camera, the box's "Settings" opens the
// system's camera settings; when there are none to open, the camera is tried again at once.
class QRScannerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReleaseAfterUnsupported{2000};
    static constexpr std::chrono::milliseconds kReleaseAfterHandled{3000};

    using OnScanned = std::function<QCoro::Task<void>(QString participantId, QString linkedInUrl)>;

    QRScannerWidget(QrScanContext context, OnScanned onScanned, QWidget* bottomContent,
                    int bottomBarHeight = 80, QWidget* parent = nullptr);
    ~QRScannerWidget() override;

    // The sink the camera's frames pass through; a test pushes frames into it.
    QVideoSink* videoSink() const { return m_sink; }
    bool cameraActive() const { return m_cameraActive; }
    // Whether frames are taken now (the program is active and the window shown).
    bool isScanning() const { return m_scanning; }
    // The box's "Settings"; shown with the box when there is a camera.
    QAbstractButton* settingsButton() const { return m_settings; }

    // The program's state and the window's: inactive, suspended or minimised stop the camera;
    // back to active (and not minimised) starts it again. A hidden program changes nothing.
    void handleApplicationState(Qt::ApplicationState state);
    void openCameraSettings();
    // Texts handled now or recently, ignored when they come again.
    const QSet<QString>& processed() const { return m_processed; }
    // The release timers held now: one at most per processed text.
    int pendingReleases() const { return int(m_releases.size()); }
    core::TaskScope& tasks() { return m_tasks; }

    // The roads into the decoder.
    void submitFrame(const QVideoFrame& frame);
    void openImageFile(const QString& path);
    void openImageFromDialog();
    void pasteImage();
    void submitImage(const QImage& image);

    // One decoded text through the payload rules.
    QCoro::Task<void> handleBarcode(QString text);

signals:
    // A picture went through the decoder, with what it read (empty: no code).
    void decoded(const QString& text);
    // The scanner started taking frames (and started the camera, when there is one).
    void scannerStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildCameraBox(QWidget* stage, bool hasCamera);
    QWidget* buildBottomBar(QWidget* bottomContent, int bottomBarHeight);
    QCoro::Task<void> decodeFrame(QVideoFrame frame);
    QCoro::Task<void> decodeImage(QImage image, bool fromUser);
    QCoro::Task<std::optional<QString>> outcomeOf(QString text, QString* linkedInUrl,
                                                  bool* confirmed);
    QCoro::Task<std::optional<QString>> confirmLinkedin(QString id, QUrl url);
    void releaseLater(const QString& text, std::chrono::milliseconds delay, bool whileSeen = false);
    void startCamera();
    void startScanner();
    void stopScanner();
    void followWindow();
    void showCameraBox(bool show);
    void unsupported(const QString& text);

    QrScanContext m_ctx;
    OnScanned m_onScanned;
    QSet<QString> m_processed;
    QVideoSink* m_sink = nullptr;
    QCamera* m_camera = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    // The camera's video view and the sink its frames arrive in.
    QWidget* m_view = nullptr;
    QVideoSink* m_viewSink = nullptr;
    QWidget* m_cameraBox = nullptr;
    QAbstractButton* m_settings = nullptr;
    QPointer<QWidget> m_window;
    bool m_cameraActive = false;
    bool m_scanning = true;
    bool m_decoding = false;
    // One thread of its own that stays: pictures are decoded one at a time, on warm caches.
    QThreadPool m_decoder;
    // The text's release; one that waits `whileSeen` starts again each time the text is read.
    struct Release {
        std::unique_ptr<core::TimerSource::Handle> timer;
        bool whileSeen = false;
    };
    std::map<QString, Release> m_releases;
    core::TaskScope m_tasks;
};

// "Scan QR Code": a scanner for a LinkedIn code in a layer over the window. It closes with
// {"participantId", "linkedInUrl"} as a QVariantMap for the first accepted code, or without a
// value when the user leaves it.
ModalOverlay* buildLinkedinScannerScreen(QWidget* context, QrScanContext scanContext);

// The question before a LinkedIn profile is added: its picture (or the logo), its title (or the
// id), its description, "Cancel" and "Add". Closes with true for "Add". The picture comes through
// `images` (none: the logo stays).
ModalOverlay* buildLinkedinDetectedDialog(QWidget* context, const l10n::Lt& lt, const QString& id,
                                          const std::optional<LinkPreview>& preview,
                                          NetworkImageCache* images = nullptr);

} // namespace mavunt::ui
