/*
 * Builds the announcement dialog and lets a coroutine wait until it has closed. The constructor
 * puts the texts into a scrolling column with the confirm button below it. A click runs confirm(),
 * which waits for the read flag to be written, emits the outcome and accepts the dialog.
 * showAndWait creates the dialog, opens it without blocking and resumes on its finish or its
 * destruction, whichever comes first.
 */
#include "ui/announcement/announcement_view.h"

#include "core/awaiting.h"
#include "l10n/lt.h"
#include "state/user_startup.h"
#include "ui/ui_colors.h"

#include <QCoroSignal>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// Relays the end of a dialog through an object that does not die with it. As a Q_OBJECT class
// defined in a source file, it needs the .moc include at the end.
class DialogClosed : public QObject {
    Q_OBJECT
signals:
    void done();
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Backend text is data, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// `startup` is kept by reference and used on confirm, so it must outlive the dialog; `lt` is read
// only during construction.
AnnouncementView::AnnouncementView(models::JAnnouncement announcement, state::UserStartup& startup,
                                   const l10n::Lt& lt, QWidget* parent)
    : QDialog(parent), m_announcement(std::move(announcement)), m_startup(startup) {
    setObjectName(QStringLiteral("announcementView"));
    setModal(true);
    setMaximumSize(kMaxWidth, kMaxHeight);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(QLatin1String(colors::kDialogBackground)));
    setPalette(background);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // The body follows the viewport's width, so long texts wrap and only vertical scrolling is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel* title = plainLabel(m_announcement.title(), body);
    title->setObjectName(QStringLiteral("announcementTitle"));
    title->setAlignment(Qt::AlignLeft);
    QFont heading = title->font();
    heading.setBold(true);
    // Scales the inherited size: a 10 pt font gives a 13 pt title.
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    title->setFont(heading);
    column->addWidget(title);
    column->addSpacing(20);

    QLabel* content = plainLabel(m_announcement.content(), body);
    content->setObjectName(QStringLiteral("announcementContent"));
    content->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colors::kTextSecondary)));
    column->addWidget(content);
    column->addSpacing(12);

    auto* popupBox = new QFrame(body);
    popupBox->setObjectName(QStringLiteral("announcementPopups"));
    // The id selector keeps the background and the rounded corners off the labels inside the
    // frame.
    popupBox->setStyleSheet(
        QStringLiteral("#announcementPopups { background: %1; border-radius: 16px; }")
            .arg(QLatin1String(colors::kPanelBackground)));
    auto* popups = new QVBoxLayout(popupBox);
    popups->setContentsMargins(12, 20, 12, 20);
    popups->setSpacing(0);
    // Each page adds 8 pixels above and below itself, so two neighbours are 16 apart. Without
    // pages the frame stays, with only its margins.
    for (const models::JAnnouncementPopup& popup : m_announcement.popup()) {
        popups->addSpacing(8);
        QLabel* popupTitle = plainLabel(popup.title(), popupBox);
        popupTitle->setAlignment(Qt::AlignCenter);
        popupTitle->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colors::kAccent)));
        popups->addWidget(popupTitle);
        QLabel* popupContent = plainLabel(popup.content(), popupBox);
        popupContent->setAlignment(Qt::AlignCenter);
        popupContent->setStyleSheet(
            QStringLiteral("color: %1;").arg(QLatin1String(colors::kTextSecondary)));
        popups->addWidget(popupContent);
        popups->addSpacing(8);
    }
    column->addWidget(popupBox);
    column->addSpacing(20);
    // Takes up spare height, so short texts stay at the top.
    column->addStretch(1);
    scroll->setWidget(body);
    // The button is outside the scroll area and stays visible however long the text is.
    outer->addWidget(scroll, 1);

    m_confirm = new QPushButton(lt.common_confirm(), this);
    m_confirm->setObjectName(QStringLiteral("announcementConfirm"));
    m_confirm->setDefault(true);
    outer->addWidget(m_confirm);
    connect(m_confirm, &QPushButton::clicked, this, [this] { m_tasks.start(confirm()); });
}

QCoro::Task<void> AnnouncementView::confirm() {
    // Keeps a second click from starting a second write. It is not enabled again because the
    // dialog closes whatever the result.
    m_confirm->setEnabled(false);
    const core::Status stored =
        co_await core::guarded(this, m_startup.markAnnouncementRead(m_announcement));
    // Emitted before accept(), so receivers hear the outcome ahead of the finished signal.
    emit confirmed(stored.ok());
    accept();
}

QCoro::Task<void> AnnouncementView::showAndWait(models::JAnnouncement announcement,
                                                state::UserStartup& startup, const l10n::Lt& lt,
                                                QWidget* parent) {
    // The parent may delete the dialog during the wait; the QPointer then turns null.
    QPointer<AnnouncementView> view =
        new AnnouncementView(std::move(announcement), startup, lt, parent);
    // The wait follows an object of its own: an awaited signal of the dialog itself would never
    // arrive once the dialog is gone (its parent closed, or a deferred delete ran first).
    DialogClosed watch;
    // Both connections are made before open(), so no end is missed. `watch` lives in the coroutine
    // frame, and its destruction removes them.
    QObject::connect(view, &QDialog::finished, &watch, &DialogClosed::done);
    QObject::connect(view, &QObject::destroyed, &watch, &DialogClosed::done);
    view->open();
    co_await qCoro(&watch, &DialogClosed::done);
    // Deleted later, not at once: the coroutine may be resumed from within the dialog's own
    // finished signal.
    if (view)
        view->deleteLater();
}

} // namespace mavunt::ui

#include "announcement_view.moc"
