/*
 * Turns a QR code from the camera, a picked file or the clipboard into a participant id and hands
 * it to a callback. Pictures are decoded on the widget's worker thread and the text goes to
 * handleBarcode, where outcomeOf resolves it: an email directly, a short link by lookup, a
 * LinkedIn profile after asking the user. m_scanning says whether frames count now, m_decoding
 * that one is being read, and m_processed with m_releases keeps a code in view from being handled
 * repeatedly. The note box must exist before the camera starts, since its signals show and hide
 * it.
 */
#include "ui/meeting/qr/qr_scanner_widget.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/extras/meeting_extras.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/meeting/qr/qr_decoder.h"
#include "ui/meeting/qr/qr_payload_rules.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/network_image.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QCamera>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>

namespace mavunt::ui {

namespace {

const char* const kArea = "[QRScanner] ";

// Runs on the decoder thread, so that loading a large file does not hold up the UI either. It has
// to be a QImage: a QPixmap belongs to the GUI thread.
QString decodeFile(const QString& path) {
    return decodeQrImage(QImage(path));
}

} // namespace

QRScannerWidget::QRScannerWidget(QrScanContext context, OnScanned onScanned, QWidget* bottomContent,
                                 int bottomBarHeight, QWidget* parent)
    : QWidget(parent), m_ctx(std::move(context)), m_onScanned(std::move(onScanned)) {
    setObjectName(QStringLiteral("qrScanner"));
    if (!m_ctx.timers)
        m_ctx.timers = core::TimerSource::system();
    m_decoder.setMaxThreadCount(1);
    m_decoder.setExpiryTimeout(-1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stage = new QWidget(this);
    stage->setObjectName(QStringLiteral("qrScannerStage"));
    stage->setStyleSheet(QStringLiteral("QWidget#qrScannerStage { background: #101012; }"));
    auto* stageLayout = new QVBoxLayout(stage);
    stageLayout->setContentsMargins(16, 16, 16, 16);
    // The decoder listens to this sink and not to the view's own, so the frame road exists without
    // a camera too and frames can be pushed in by hand.
    m_sink = new QVideoSink(this);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &QRScannerWidget::submitFrame);
    const QList<QCameraDevice> cameras = m_ctx.desktop.cameras();
    const bool hasCamera = !cameras.isEmpty();
    // The camera's view comes from the meeting's module; without it the scanner reads pictures
    // only, as without a camera.
    const MeetingExtrasModule extras;
    if (m_ctx.useCamera && hasCamera && !extras.get())
        core::logger.warning(QLatin1String(kArea) + QStringLiteral("No camera view: ") +
                             extras.error());
    // m_view stays null when the camera is not wanted, not there or has no view. startCamera and
    // the "Settings" button both go by that pointer, so it has to be settled before buildCameraBox
    // runs.
    if (m_ctx.useCamera && hasCamera && extras.get()) {
        m_view = extras.get()->createVideoView(stage);
        m_viewSink = extras.get()->videoSinkOf(m_view);
        stageLayout->addWidget(m_view, 1);
    } else {
        stageLayout->addStretch(1);
    }
    buildCameraBox(stage, hasCamera);
    stageLayout->addWidget(m_cameraBox, 0, Qt::AlignBottom);
    column->addWidget(stage, 1);

    QWidget* bar = buildBottomBar(bottomContent, bottomBarHeight);
    column->addWidget(bar);
    // Shown first and hidden by activeChanged once the camera runs. The other way round, a camera
    // that turns active at once would end up under the box.
    showCameraBox(true);
    startCamera();
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &QRScannerWidget::handleApplicationState);
}

// The note over the stage: the camera permission, the system's camera settings and the other
// ways in.
void QRScannerWidget::buildCameraBox(QWidget* stage, bool hasCamera) {
    m_cameraBox = new RoundedBox(QColor(0x2F, 0x30, 0x33), 14, stage);
    m_cameraBox->setObjectName(QStringLiteral("cameraBox"));
    auto* boxColumn = new QVBoxLayout(m_cameraBox);
    boxColumn->setContentsMargins(18, 14, 18, 14);
    const l10n::Lt& lt = l10n::textsOf(m_ctx.localization);
    // Without any camera there is no permission to give: say so, and the ways that do work.
    auto* boxText = new QLabel(hasCamera ? lt.qrScannerWidget_cameraPermissionRequired()
                                         : lt.setProfile_noCamera(),
                               m_cameraBox);
    boxText->setObjectName(QStringLiteral("cameraBoxText"));
    boxText->setWordWrap(true);
    boxText->setAlignment(Qt::AlignCenter);
    setFixedTextColor(boxText, Qt::white);
    auto* boxHint = new QLabel(lt.qrScannerWidget_openImageHint(), m_cameraBox);
    boxHint->setAlignment(Qt::AlignCenter);
    setTextRole(boxHint, Typo::caption2, Token::textTertiary);
    // Grey, so that the accent "Settings" above it reads as the box's one action.
    setFixedTextColor(boxHint, QColor(0xB8, 0xB8, 0xBD));
    boxColumn->addWidget(boxText);
    // The desktop's form of the phone's app settings page: the system's camera settings, and
    // the camera is asked for again on the return.
    auto* settings = new QPushButton(lt.qrScannerWidget_settings(), m_cameraBox);
    settings->setObjectName(QStringLiteral("cameraSettingsButton"));
    settings->setFlat(true);
    settings->setCursor(Qt::PointingHandCursor);
    settings->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                       "font-weight: 700; padding: 2px 8px; }")
            .arg(tokensOf().primary.name()));
    connect(settings, &QPushButton::clicked, this, &QRScannerWidget::openCameraSettings);
    // Without a view startCamera makes no camera, so there would be nothing to try again after a
    // visit to the settings.
    settings->setVisible(m_view != nullptr);
    m_settings = settings;
    boxColumn->addWidget(settings, 0, Qt::AlignHCenter);
    boxColumn->addWidget(boxHint);
}

// Open and paste, around what the caller shows at the bottom.
QWidget* QRScannerWidget::buildBottomBar(QWidget* bottomContent, int bottomBarHeight) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("qrScannerBar"));
    bar->setStyleSheet(QStringLiteral("QWidget#qrScannerBar { background: #1B1B1D; }"));
    bar->setFixedHeight(bottomBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 16, 8);
    barRow->setSpacing(10);
    const l10n::Lt& lt = l10n::textsOf(m_ctx.localization);
    auto* open = new DefaultButton(lt.qrScannerWidget_openImage(), QColor(0x2F, 0x30, 0x33), bar);
    open->setObjectName(QStringLiteral("openImageButton"));
    open->setTextColor(Qt::white);
    open->setOnTap([this] { openImageFromDialog(); });
    auto* paste = new DefaultButton(lt.qrScannerWidget_pasteImage(), QColor(0x2F, 0x30, 0x33), bar);
    paste->setObjectName(QStringLiteral("pasteImageButton"));
    paste->setTextColor(Qt::white);
    paste->setOnTap([this] { pasteImage(); });
    barRow->addWidget(open);
    // The caller's widget is moved into the bar, which then owns it as a Qt parent. Content or
    // stretch, the middle takes the spare width, so "open" stays at the left edge and "paste" at
    // the right.
    if (bottomContent) {
        bottomContent->setParent(bar);
        barRow->addWidget(bottomContent, 1);
    } else {
        barRow->addStretch(1);
    }
    barRow->addWidget(paste);
    return bar;
}

QRScannerWidget::~QRScannerWidget() {
    // Tasks end before anything else is taken down, while the members their coroutines use are
    // still there.
    m_tasks.cancel();
    // The pool waits for a picture still decoding; what it gives is dropped.
    if (m_camera)
        m_camera->stop();
}

// Called once, from the constructor; later starts and stops reuse the same camera through
// startScanner and stopScanner. value(0) gives an empty device instead of reading past the end if
// the list has become empty since the constructor looked.
void QRScannerWidget::startCamera() {
    if (!m_view)
        return;
    const QList<QCameraDevice> cameras = m_ctx.desktop.cameras();
    m_camera = new QCamera(cameras.value(0), this);
    m_session = new QMediaCaptureSession(this);
    m_session->setCamera(m_camera);
    m_session->setVideoSink(m_viewSink);
    // The session feeds the view's sink, so the picture is drawn there, and each frame is passed
    // on from it to m_sink, whose own signal calls submitFrame.
    connect(m_viewSink, &QVideoSink::videoFrameChanged, m_sink, &QVideoSink::setVideoFrame);
    // An error leaves m_scanning as it is: the file and paste roads do not depend on it, and the
    // next startScanner simply tries the camera again.
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& error) {
        core::logger.warning(QLatin1String(kArea) + QStringLiteral("Failed to start scanner: ") +
                             error);
        m_cameraActive = false;
        showCameraBox(true);
    });
    // The box follows both flags: hidden while the camera is active, shown when it went inactive
    // although scanning is wanted, hidden when stopScanner was the cause.
    connect(m_camera, &QCamera::activeChanged, this, [this](bool active) {
        m_cameraActive = active;
        // A camera stopped with the program is no failure to report.
        showCameraBox(!active && m_scanning);
    });
    // Started last, so that an error or a change of state during the start already finds its
    // handlers connected.
    startScanner();
}

// Also the way to try again after an error or a visit to the settings. The signal goes out on each
// call, whether or not there is a camera or scanning was already on.
void QRScannerWidget::startScanner() {
    m_scanning = true;
    if (m_camera)
        m_camera->start();
    emit scannerStarted();
}

void QRScannerWidget::stopScanner() {
    // The flag must fall before stop(): the activeChanged handler reads it, and with the flag
    // still set an ordinary pause would bring up the permission box.
    m_scanning = false;
    if (m_camera)
        m_camera->stop();
}

// One of two gates for the camera; eventFilter is the other, and each checks the other's condition
// before starting. If the program becomes active while its window is still minimised, nothing
// starts here, and the start comes with the window's own state change.
void QRScannerWidget::handleApplicationState(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        // m_window is null until the first show, and that counts as not minimised.
        if (!m_window || !m_window->isMinimized())
            startScanner();
        break;
    case Qt::ApplicationInactive:
    case Qt::ApplicationSuspended:
        stopScanner();
        break;
    case Qt::ApplicationHidden:
        break;
    }
}

void QRScannerWidget::openCameraSettings() {
    // Nothing is started on success. The start is left to handleApplicationState, when the user
    // comes back and the program turns active again.
    if (m_ctx.desktop.openCameraSettings()) {
        core::logger.info(QLatin1String(kArea) +
                          QStringLiteral("Opened the camera settings; the camera is tried again "
                                         "on the return"));
        return;
    }
    core::logger.info(QLatin1String(kArea) +
                      QStringLiteral("No camera settings to open; trying the camera again"));
    startScanner();
}

// The top-level window is looked up on each show, because the scanner may be built before it is
// placed in its final window or be moved to another one later.
void QRScannerWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followWindow();
}

void QRScannerWidget::followWindow() {
    QWidget* window = this->window();
    if (window == m_window)
        return;
    // The filter is taken off the former window first; otherwise minimising a window the scanner
    // has left would still stop the camera.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

bool QRScannerWidget::eventFilter(QObject* watched, QEvent* event) {
    // This event also comes for maximising and full screen, so startScanner may be called while
    // scanning is already on. The event is passed on afterwards, as the scanner only watches.
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        if (m_window->isMinimized())
            stopScanner();
        else if (QGuiApplication::applicationState() == Qt::ApplicationActive)
            startScanner();
    }
    return QWidget::eventFilter(watched, event);
}

void QRScannerWidget::showCameraBox(bool show) {
    m_cameraBox->setVisible(show);
}

void QRScannerWidget::submitFrame(const QVideoFrame& frame) {
    // One picture at a time: frames that come while one decodes are dropped, and so are those
    // of a stopped scanner.
    if (!m_scanning || m_decoding || !frame.isValid())
        return;
    // Set before the task starts, so that the next frame finds it set even while this one is still
    // queued behind an opened picture. It holds back frames only: opened and pasted pictures wait
    // in the pool's queue instead of being dropped.
    m_decoding = true;
    m_tasks.start(decodeFrame(frame));
}

// The frame is taken by value because the coroutine goes on after submitFrame's reference has
// ended.
QCoro::Task<void> QRScannerWidget::decodeFrame(QVideoFrame frame) {
    auto work = core::workerResult(QtConcurrent::run(&m_decoder, decodeQrFrame, frame), this);
    const std::optional<QString> text = co_await core::guarded(this, std::move(work));
    // Cleared before the checks below, since a return with the flag still set would block all
    // later frames. It is also cleared before handleBarcode, so frames are read on while a lookup
    // or a dialog is open, and m_processed is what holds back the same code then.
    m_decoding = false;
    // A frame of a camera stopped meanwhile is not acted on.
    if (!text || !m_scanning)
        co_return;
    emit decoded(*text);
    // A frame without a code is passed over quietly; an opened or pasted picture without one gets
    // a toast.
    if (!text->isEmpty())
        co_await handleBarcode(*text);
}

void QRScannerWidget::openImageFromDialog() {
    const QString path = m_ctx.desktop.chooseImageFile(this);
    if (!path.isEmpty())
        openImageFile(path);
}

void QRScannerWidget::openImageFile(const QString& path) {
    // The lambda captures nothing and gets the widget and the path as parameters. Parameters are
    // copied into the coroutine's frame, whereas captures would die with the temporary lambda at
    // the first wait.
    m_tasks.start([](QRScannerWidget* self, QString file) -> QCoro::Task<void> {
        auto work = core::workerResult(QtConcurrent::run(&self->m_decoder, decodeFile, file), self);
        const std::optional<QString> text = co_await core::guarded(self, std::move(work));
        if (!text)
            co_return;
        emit self->decoded(*text);
        if (text->isEmpty()) {
            self->unsupported({});
            co_return;
        }
        // Unlike decodeFrame, this does not look at m_scanning: the user chose the picture, so it
        // counts even if the file dialog made the program inactive and stopped the scanner.
        co_await self->handleBarcode(*text);
    }(this, path));
}

void QRScannerWidget::pasteImage() {
    const QImage image = QGuiApplication::clipboard()->image();
    // With no picture on the clipboard nothing reaches the decoder, so the toast comes without a
    // decoded signal.
    if (image.isNull()) {
        unsupported({});
        return;
    }
    submitImage(image);
}

void QRScannerWidget::submitImage(const QImage& image) {
    m_tasks.start(decodeImage(image, true));
}

// fromUser decides only whether a picture without a code is answered with a toast; a code that was
// found is handled the same either way.
QCoro::Task<void> QRScannerWidget::decodeImage(QImage image, bool fromUser) {
    auto work = core::workerResult(QtConcurrent::run(&m_decoder, decodeQrImage, image), this);
    const std::optional<QString> text = co_await core::guarded(this, std::move(work));
    if (!text)
        co_return;
    emit decoded(*text);
    if (text->isEmpty()) {
        if (fromUser)
            unsupported({});
        co_return;
    }
    co_await handleBarcode(*text);
}

void QRScannerWidget::unsupported(const QString& text) {
    customToast(this, l10n::textsOf(m_ctx.localization).qrScannerWidget_unsupportedQrFormat(), {},
                2);
    // An empty text never entered m_processed, so there is nothing to release.
    if (!text.isEmpty())
        releaseLater(text, kReleaseAfterUnsupported, true);
}

void QRScannerWidget::releaseLater(const QString& text, std::chrono::milliseconds delay,
                                   bool whileSeen) {
    // With whileSeen, handleBarcode calls this again at each sighting and the wait starts over. A
    // code refused at 0 s and last seen at 1.5 s is released at 3.5 s, not at 2 s. Without it the
    // time runs on, whether or not the code is still in view.
    QPointer<QRScannerWidget> self(this);
    // A text has one release: a later one replaces it, and a release that ran is dropped.
    m_releases[text] = {m_ctx.timers->after(delay,
                                            [self, text] {
                                                if (!self)
                                                    return;
                                                // This callback goes with its timer.
                                                const QString released = text;
                                                self->m_processed.remove(released);
                                                // This must stay the last statement: erasing the
                                                // entry destroys the timer and with it this lambda
                                                // and its captures, so neither self nor text may be
                                                // used afterwards.
                                                self->m_releases.erase(released);
                                            }),
                        whileSeen};
}

QCoro::Task<void> QRScannerWidget::handleBarcode(QString text) {
    if (text.isEmpty())
        co_return;
    if (m_processed.contains(text)) {
        // A code nothing can be done with stays quiet while it stays in view: it is released
        // only once it has been out of sight for a while, so it is not refused (and toasted)
        // again every two seconds.
        if (const auto release = m_releases.find(text);
            release != m_releases.end() && release->second.whileSeen)
            releaseLater(text, kReleaseAfterUnsupported, true);
        co_return;
    }
    // Entered before the first wait. The camera keeps reading the same code while a lookup or
    // dialog runs, and without the entry each of those frames would start another one.
    m_processed.insert(text);
    // The text itself may be an address or a profile: it is not logged.
    core::logger.debug(QLatin1String(kArea) +
                       QStringLiteral("Scanned QR code (%1 characters)").arg(text.size()));
    // outcomeOf writes both through pointers, so they have to live in this frame for as long as it
    // is awaited.
    QString linkedInUrl;
    bool confirmed = false;
    auto deciding = outcomeOf(text, &linkedInUrl, &confirmed);
    const std::optional<QString> id = co_await core::guarded(this, std::move(deciding));
    if (!id) {
        customToast(this, l10n::textsOf(m_ctx.localization).qrScannerWidget_unsupportedQrFormat(),
                    {}, 2);
        // A refused code waits until it is out of view. After the LinkedIn question confirmed is
        // true, so a declined profile is released 2 s later even in view and can be asked about
        // again.
        releaseLater(text, kReleaseAfterUnsupported, !confirmed);
        co_return;
    }
    if (m_onScanned) {
        auto scanned = m_onScanned(*id, linkedInUrl);
        co_await core::guarded(this, std::move(scanned));
    }
    // A LinkedIn code's release was counted from its dialog.
    if (!confirmed)
        releaseLater(text, kReleaseAfterHandled);
}

QCoro::Task<std::optional<QString>> QRScannerWidget::outcomeOf(QString text, QString* linkedInUrl,
                                                               bool* confirmed) {
    // Yields the participant id, or nothing for a code that leads to nobody. A failed user lookup
    // ends the same way as an unknown kind of code, so the user sees the same toast for both.
    const QrPayload payload = classifyQrPayload(text, m_ctx.shortLinkHost);
    switch (payload.kind) {
    case QrPayload::Kind::email:
        co_return payload.participantId();
    case QrPayload::Kind::shortLink: {
        auto lookup = m_ctx.users.getUserWithHandle(payload.value);
        const core::Result<models::JUser> user = co_await std::move(lookup);
        // A user without an id counts as not found, because the id is what the callback is given.
        if (!user.ok() || user->id().isEmpty())
            co_return std::nullopt;
        co_return user->id();
    }
    case QrPayload::Kind::linkedin: {
        auto asking = confirmLinkedin(payload.value, payload.url);
        std::optional<QString> id = co_await core::guarded(this, std::move(asking));
        *confirmed = true;
        releaseLater(text, kReleaseAfterUnsupported);
        // The address is passed on for an accepted profile only; for the other kinds of code the
        // callback gets an empty string.
        if (id)
            *linkedInUrl = payload.url.toString();
        co_return id;
    }
    case QrPayload::Kind::unsupported:
        break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> QRScannerWidget::confirmLinkedin(QString id, QUrl url) {
    std::optional<LinkPreview> preview;
    // Without a preview reader the question comes at once, with the logo and the bare id.
    if (m_ctx.previews) {
        auto progress = std::make_unique<ProgressDialog>(this);
        auto reading = m_ctx.previews->read(url);
        const core::Result<LinkPreview> read = co_await core::guarded(this, std::move(reading));
        // The progress dialog has to go before the question is shown, or the two would lie over
        // each other.
        progress.reset();
        if (read.ok())
            preview = read.value();
        else
            core::logger.warning(QLatin1String(kArea) +
                                 QStringLiteral("Failed to fetch LinkedIn OGP data: ") +
                                 read.error().toString());
    }
    // A failed preview still asks: nothing is added unasked.
    QPointer<ModalOverlay> dialog = buildLinkedinDetectedDialog(
        this, l10n::textsOf(m_ctx.localization), id, preview, m_ctx.images);
    const QVariant answer = co_await core::guarded(this, ModalOverlay::showAndWait(dialog, this));
    // Closing the dialog without a button gives an invalid QVariant and counts as "Cancel".
    if (!answer.isValid() || !answer.toBool())
        co_return std::nullopt;
    // The prefix marks ids that come from LinkedIn, so id "jane" becomes "li:jane".
    co_return QStringLiteral("li:") + id;
}

// ---- the dialog

ModalOverlay* buildLinkedinDetectedDialog(QWidget* context, const l10n::Lt& lt, const QString& id,
                                          const std::optional<LinkPreview>& preview,
                                          NetworkImageCache* images) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("linkedinDetectedDialog"));
    // The button handlers check this pointer, since a tap may arrive after the overlay has been
    // destroyed.
    QPointer<ModalOverlay> guard(overlay);
    auto* card = new RoundedBox(Token::surface, 16);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    auto* title = new QLabel(lt.qrScannerWidget_detectedLinkedIn(), card);
    setTextRole(title, Typo::title1, Token::textPrimary);
    column->addWidget(title);

    auto* picture = new QLabel(card);
    picture->setObjectName(QStringLiteral("linkedinPicture"));
    picture->setFixedSize(100, 100);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QStringLiteral("background: #0A66C2; border-radius: 12px;"));
    // The logo stands until a picture arrives, and for good if there is no preview or no picture
    // address. A picture that fails to load is replaced by a grey person mark instead.
    picture->setPixmap(renderSvgIcon(QStringLiteral("assets/icons/icon-linkedin-24.svg"),
                                     QSize(56, 56), QColor(Qt::white)));
    column->addWidget(picture, 0, Qt::AlignHCenter);
    if (preview && !preview->imageUrl.isEmpty()) {
        QPointer<QLabel> target(picture);
        loadPicture(preview->imageUrl, images, picture, [target](QPixmap pixmap) {
            if (!target)
                return;
            if (pixmap.isNull()) {
                target->setStyleSheet(QStringLiteral("background: #C6C6C9; border-radius: 12px;"));
                target->setPixmap(renderSvgIcon(QStringLiteral("assets/icons/icon-person-20.svg"),
                                                QSize(48, 48), QColor(Qt::white)));
                return;
            }
            target->setStyleSheet({});
            // Scaled to cover the square, with the overhang cut off: a 400×200 picture becomes
            // 200×100, and the centred label shows its middle 100 pixels.
            target->setPixmap(
                pixmap.scaled(100, 100, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        });
    }
    auto* name = new QLabel(preview && !preview->title.isEmpty() ? preview->title : id, card);
    name->setObjectName(QStringLiteral("linkedinTitle"));
    // The title comes from a web page. Plain text shows it letter for letter, where QLabel would
    // otherwise guess whether it is rich text and format it.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    setTextRole(name, Typo::title2, Token::textPrimary);
    column->addWidget(name);
    if (preview && !preview->description.isEmpty()) {
        auto* about = new QLabel(preview->description, card);
        about->setTextFormat(Qt::PlainText);
        about->setWordWrap(true);
        about->setAlignment(Qt::AlignCenter);
        setTextRole(about, Typo::caption2, Token::textTertiary);
        // Room for three lines and 2 pixels; with a line spacing of 16 that is 50 pixels, and a
        // longer description is cut off there.
        about->setMaximumHeight(about->fontMetrics().lineSpacing() * 3 + 2);
        column->addWidget(about);
    }
    auto* question = new QLabel(lt.qrScannerWidget_addLinkedInProfile(), card);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignCenter);
    setTextRole(question, Typo::body2, Token::textSecondary);
    column->addWidget(question);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new DefaultButton(lt.common_cancel(), tokensOf().surfaceMuted, card);
    cancel->setObjectName(QStringLiteral("linkedinCancel"));
    cancel->setTextColor(tokensOf().textPrimary);
    cancel->setOnTap([guard] {
        if (guard)
            guard->finish(false);
    });
    auto* add = new DefaultButton(lt.qrScannerWidget_add(), tokensOf().primary, card);
    add->setObjectName(QStringLiteral("linkedinAdd"));
    add->setTextColor(tokensOf().onPrimary);
    add->setOnTap([guard] {
        if (guard)
            guard->finish(true);
    });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(add, 1);
    column->addLayout(buttons);
    overlay->setCard(card, 340, 24);
    return overlay;
}

// ---- the screen

ModalOverlay* buildLinkedinScannerScreen(QWidget* context, QrScanContext scanContext) {
    const l10n::Lt& lt = l10n::textsOf(scanContext.localization);
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("linkedinScannerScreen"));
    overlay->setBackClosable(true);
    // The desktop's way out besides Esc: a click beside the scanner.
    overlay->setDismissOnOutsideTap(true);
    QPointer<ModalOverlay> guard(overlay);
    auto* page = new RoundedBox(Token::background, 12);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new CustomAppBar(lt.qrScannerScreen_title(), page);
    bar->setBackAction([guard] {
        if (guard)
            guard->finish();
    });
    column->addWidget(bar);
    // Made without a parent on purpose: the scanner's bottom bar adopts it.
    auto* hint = new QWidget;
    auto* hintColumn = new QVBoxLayout(hint);
    hintColumn->setContentsMargins(0, 0, 0, 0);
    hintColumn->setSpacing(4);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-qr-scanner-32.svg"), QSize(28, 28), hint);
    icon->setTintColor(Qt::white);
    auto* label = new QLabel(lt.qrScannerScreen_scanLinkedInQR(), hint);
    label->setAlignment(Qt::AlignCenter);
    setFixedTextColor(label, Qt::white);
    hintColumn->addWidget(icon, 0, Qt::AlignHCenter);
    hintColumn->addWidget(label);
    auto* scanner = new QRScannerWidget(
        std::move(scanContext),
        [guard](QString participantId, QString linkedInUrl) -> QCoro::Task<void> {
            // Any accepted code closes the screen, an email or a short link too; linkedInUrl is
            // then empty. The guard covers an overlay that was closed while the code was still
            // being looked up.
            if (guard) {
                guard->finish(QVariantMap{{QStringLiteral("participantId"), participantId},
                                          {QStringLiteral("linkedInUrl"), linkedInUrl}});
            }
            co_return;
        },
        hint, 80, page);
    column->addWidget(scanner, 1);
    page->setMinimumHeight(560);
    overlay->setCard(page, 720, 24);
    return overlay;
}

} // namespace mavunt::ui
