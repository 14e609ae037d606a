/*
 * Lets a user add an image, a video or an audio file to a meeting. showAttachmentOptions shows the
 * sheet from buildAttachmentSheet, waits for it to be finished with a choice, and passes control
 * to sendImage or sendAudio. Both open a file picker, hold a progress dialog over the upload,
 * close it, run afterSend and then show the outcome as a toast. The work spans several waits
 * during which the calling widget may go away, so it is held in a QPointer from the first wait on.
 */
#include "ui/meeting/attachment_sheet.h"

#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kMaxSheetWidth = 480;
constexpr QLatin1StringView kTag{"[MeetingUtils] "};

SvgIcon* makeIcon(const QString& path, QWidget* parent) {
    auto* icon = new SvgIcon(path, QSize(24, 24), parent);
    icon->setTint(Token::iconPrimary);
    return icon;
}

// One tappable row: an icon (when given) and a text, with a divider above when asked.
class OptionRow : public TapArea {
public:
    // A row without an icon centres its text, as the cancel row does; with an icon the text
    // follows it from the left. The label takes all spare width, so the row keeps the icon at its
    // edge.
    OptionRow(const QString& icon, const QString& text, bool divider, std::function<void()> onTap,
              QWidget* parent)
        : TapArea(std::move(onTap), parent), m_label(new QLabel(text, this)), m_divider(divider) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 18, 20, 18);
        row->setSpacing(12);
        if (!icon.isEmpty())
            row->addWidget(makeIcon(icon, this));
        m_label->setTextFormat(Qt::PlainText);
        if (icon.isEmpty())
            m_label->setAlignment(Qt::AlignCenter);
        setTextRole(m_label, Typo::title2, Token::textPrimary);
        setTextWeight(m_label, 400);
        row->addWidget(m_label, 1);
    }
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The divider is a one pixel line along the row's own top edge, so it takes no place in
        // the layout and moves with the row.
        if (!m_divider)
            return;
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), tokensOf(this).border);
    }

private:
    QLabel* m_label;
    bool m_divider;
};

// Builds a QFileDialog filter and accepts extensions with or without a leading dot: the name
// "Audio" with ".mp3" gives "Audio (*.mp3 *.MP3)". The upper-case twin is there for pickers that
// tell case apart; a mixed form such as "Mp3" gets no pattern of its own.
QString filterOf(const QString& name, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        const QString bare = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
        patterns.append(QStringLiteral("*.") + bare);
        patterns.append(QStringLiteral("*.") + bare.toUpper());
    }
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The strings and the callback are taken by value because the coroutine goes on after its caller's
// statement has ended. attachments and lt are references and have to outlive the upload.
QCoro::Task<void> sendAudio(state::AttachmentService& attachments, QPointer<QWidget> context,
                            const l10n::Lt& lt, QString meetingId, std::function<void()> afterSend,
                            QString senderId, state::Visibility visibility) {
    const QString path = QFileDialog::getOpenFileName(context, lt.meetingRoom_uploadAudio(),
                                                      QString(), audioFileFilter());
    // A cancelled picker gives an empty path. Nothing was sent, so neither a toast nor afterSend
    // follows.
    if (path.isEmpty())
        co_return;
    // Held in an optional so that reset() can close the dialog at a chosen point; leaving the
    // coroutine earlier closes it too, through the destructor.
    std::optional<ProgressDialog> progress;
    progress.emplace(context, lt.meetingRoom_processingAudio());
    // The file taken, by its name alone, over the wait for its conversion and upload.
    customToast(context, lt.meetingRoom_uploadedFile(QFileInfo(path).fileName()));
    const core::Status sent =
        co_await attachments.sendMsgWithAudioFile(path, meetingId, senderId, visibility);
    // The dialog goes first, so that afterSend and the closing toast do not run underneath it.
    progress.reset();
    // Runs after a failed upload as well as a good one, so a callback must not take the call as
    // proof that the message was sent.
    if (afterSend)
        afterSend();
    if (!sent)
        core::logger.error(kTag + QStringLiteral("Error processing audio: the upload failed: ") +
                           sent.error().toString());
    customToast(context, sent ? lt.meetingRoom_audioUploadedSuccessfully()
                              : lt.meetingRoom_failedToUploadAudio());
}

// Takes the same steps as sendAudio for pictures and videos alike, since the picker's filter
// offers both. The service returns the message it made, but only success or failure is used here.
QCoro::Task<void> sendImage(state::AttachmentService& attachments, QPointer<QWidget> context,
                            const l10n::Lt& lt, QString meetingId, std::function<void()> afterSend,
                            QString senderId, state::Visibility visibility) {
    const QString path = QFileDialog::getOpenFileName(context, lt.meetingRoom_selectFromAlbum(),
                                                      QString(), imageFileFilter());
    if (path.isEmpty())
        co_return;
    std::optional<ProgressDialog> progress;
    progress.emplace(context, lt.meetingRoom_uploadingImage());
    const core::Result<models::JMeetingMessage> sent =
        co_await attachments.sendImageOrVideo(path, meetingId, senderId, visibility);
    progress.reset();
    // As with audio, this runs whatever the result, and before the toast that tells the user about
    // it.
    if (afterSend)
        afterSend();
    customToast(context, sent ? lt.meetingRoom_imageUploadedSuccessfully()
                              : lt.meetingRoom_failedToUploadImage());
}

} // namespace

// The list comes from the service that does the upload, so a format added there shows up in the
// picker without a change here.
QString audioFileFilter() {
    QStringList extensions;
    for (const QLatin1StringView extension : state::AttachmentService::kAudioExtensions)
        extensions.append(extension);
    return filterOf(QStringLiteral("Audio"), extensions);
}

QString imageFileFilter() {
    // The image formats are listed here, while the video formats are added from the service's
    // list; a new image format has to be entered in this list.
    QStringList extensions = {QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                              QStringLiteral("png"),  QStringLiteral("webp"),
                              QStringLiteral("bmp"),  QStringLiteral("gif"),
                              QStringLiteral("tiff"), QStringLiteral("tif"),
                              QStringLiteral("heic"), QStringLiteral("heif")};
    for (const QLatin1StringView extension : state::AttachmentService::kVideoExtensions)
        extensions.append(extension);
    return filterOf(QStringLiteral("Images and videos"), extensions);
}

// Only builds the sheet; showing it and waiting for it is left to the caller. The rows report
// their choice by finishing the overlay with the enum value as an int, which showAttachmentOptions
// turns back into an AttachmentChoice.
ModalOverlay* buildAttachmentSheet(QWidget* context, const l10n::Lt& lt) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("attachmentSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    // The row handlers hold this guard instead of the bare pointer, so a tap that arrives after
    // the overlay is destroyed does nothing.
    QPointer<ModalOverlay> guard(overlay);
    // Makes one handler for each row: the outer call fixes the choice, the inner function runs on
    // the tap.
    const auto closeWith = [guard](AttachmentChoice choice) {
        return [guard, choice] {
            if (guard)
                guard->finish(QVariant::fromValue(int(choice)));
        };
    };

    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* options = new RoundedBox(Token::surface, 12, sheet);
    auto* optionColumn = new QVBoxLayout(options);
    optionColumn->setContentsMargins(0, 16, 0, 0);
    optionColumn->setSpacing(0);
    auto* title = new QLabel(lt.meetingRoom_attachmentOptions(), options);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::label2, Token::textTertiary);
    optionColumn->addWidget(title);
    optionColumn->addSpacing(12);
    auto* album = new OptionRow(QStringLiteral("assets/icons/icon-photo-24.svg"),
                                lt.meetingRoom_selectFromAlbum(), true,
                                closeWith(AttachmentChoice::album), options);
    album->setObjectName(QStringLiteral("attachAlbum"));
    optionColumn->addWidget(album);
    auto* audio = new OptionRow(QStringLiteral("assets/icons/icon-audio-24.svg"),
                                lt.meetingRoom_uploadAudio(), true,
                                closeWith(AttachmentChoice::audio), options);
    audio->setObjectName(QStringLiteral("attachAudio"));
    optionColumn->addWidget(audio);
    column->addWidget(options);

    auto* cancelBox = new RoundedBox(Token::surface, 12, sheet);
    auto* cancelColumn = new QVBoxLayout(cancelBox);
    cancelColumn->setContentsMargins(0, 0, 0, 0);
    // Cancel sits in a box of its own, has neither icon nor divider, and finishes with none, which
    // leads to the same result as closing the sheet without a value.
    auto* cancel =
        new OptionRow({}, lt.common_cancel(), false, closeWith(AttachmentChoice::none), cancelBox);
    cancel->setObjectName(QStringLiteral("attachCancel"));
    setTextRole(cancel->label(), Typo::title2, Token::textBrand);
    cancelColumn->addWidget(cancel);
    column->addWidget(cancelBox);

    overlay->setCard(sheet, kMaxSheetWidth, 12, 20);
    return overlay;
}

QCoro::Task<void> showAttachmentOptions(state::AttachmentService& attachments, QWidget* context,
                                        const l10n::Lt& lt, QString meetingId,
                                        std::function<void()> afterSend, QString senderId,
                                        state::Visibility visibility) {
    // Without a window there is nothing to show the sheet in, so the task ends at once and
    // afterSend is not called.
    if (!ModalOverlay::hasWindow())
        co_return;
    // Taken before the first wait, because context may be destroyed while the sheet is open and a
    // bare pointer would not show it.
    QPointer<QWidget> guard(context);
    QPointer<ModalOverlay> overlay = buildAttachmentSheet(context, lt);
    const QVariant value = co_await ModalOverlay::showAndWait(overlay);
    // The enum counts from none = 0, album = 1, audio = 2, so a sheet closed without a value maps
    // to none and neither branch runs. Reordering the enum has to keep none at 0.
    const auto choice = AttachmentChoice(value.isValid() ? value.toInt() : 0);
    if (choice == AttachmentChoice::album) {
        co_await sendImage(attachments, guard, lt, meetingId, afterSend, senderId, visibility);
    } else if (choice == AttachmentChoice::audio) {
        // Checked after the choice, not when the sheet is built, so it sees the recording state at
        // the moment of the tap. Images are not held back by a recording.
        if (attachments.isRecordingIn(meetingId)) {
            customToast(guard,
                        lt.common_notice() + QStringLiteral(": ") +
                            lt.meetingRoom_cannotUploadWhileRecording(),
                        QStringLiteral("assets/icons/icon-error-20.svg"), 3);
            co_return;
        }
        co_await sendAudio(attachments, guard, lt, meetingId, afterSend, senderId, visibility);
    }
}

} // namespace mavunt::ui
