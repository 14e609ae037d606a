/*
 * Paints and drives two meeting actions, the HubSpot sync and the upload to Notion, each as a
 * self-painted button and as a drawer row over a hidden button. A tap on a row starts its run(),
 * which marks the row busy, rebuilds it, awaits the button's coroutine and rebuilds it again. The
 * button hands the work to its flow object and paints from the flow's state, while the row keeps a
 * running flag of its own. Without integrations there is no flow, so taps come to nothing.
 */
#include "ui/integrations/integration_tiles.h"

#include "core/awaiting.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/svg_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// Asset paths (SvgIcon reads them from the resources).
const QString kHubIcon = QStringLiteral("assets/icons/icon-hub-18.svg");
const QString kNotionIcon = QStringLiteral("assets/icons/notion.svg");
const QString kChevron = QStringLiteral("assets/icons/icon-chevron-right-20.svg");
const QString kCheckCircle = QStringLiteral("assets/icons/icon-check-circle-16.svg");

// The widget comes back without a parent; the caller has to pass it on to an owner.
QWidget* icon(const QString& path, int side, Token tint = Token::iconPrimary) {
    auto* widget = new SvgIcon(path, QSize(side, side));
    widget->setTint(tint);
    return widget;
}

QWidget* trailing(bool busy) {
    if (busy)
        return new LoadingWidget(20);
    return icon(kChevron, 20, Token::iconSecondary);
}

void toast(QWidget* context, const QString& text, bool error) {
    customToast(context, text, error ? QStringLiteral("assets/icons/icon-error-20.svg") : QString(),
                3);
}

// An SVG drawn in one colour.
void drawTinted(QPainter& painter, const QString& path, const QRectF& box, const QColor& color) {
    // The asset paths are written without the ":/" that Qt needs to find them among the resources.
    QSvgRenderer renderer(QStringLiteral(":/") + path);
    // Twice the box in each direction, so a 16 by 16 icon is rendered at 32 by 32 and scaled down
    // on drawing, which keeps it sharp on dense screens.
    QImage image(box.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this they would show around the icon.
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn below.
        QPainter inner(&image);
        renderer.render(&inner);
        // SourceIn keeps the fill only where the icon left opacity, so the colour replaces the
        // SVG's own colours and the soft edges survive.
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(image.rect(), color);
    }
    painter.drawImage(box, image);
}

} // namespace

// ---- SyncHubSpotButton

SyncHubSpotButton::SyncHubSpotButton(models::JMeeting meeting,
                                     const IntegrationTilesContext& context, QWidget* parent)
    : QAbstractButton(parent), m_meeting(std::move(meeting)),
      m_flow(context.integrations ? new state::HubSpotSyncFlow(context.integrations->hubspotParts(),
                                                               context.chooseParticipants, this)
                                  : nullptr),
      m_tasks(new core::TaskScope(this)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Sync HubSpot"));
    // With no flow nothing is connected: clicks do nothing and paintEvent shows the idle look.
    if (!m_flow)
        return;
    // Label and ink are worked out from the flow at paint time, so a repaint is all a change
    // needs.
    connect(m_flow, &state::HubSpotSyncFlow::changed, this, [this] { update(); });
    connect(m_flow, &state::HubSpotSyncFlow::notice, this, [this](const QString& text, bool error) {
        toast(this, text, error);
        emit noticeShown(text, error);
    });
    // This check covers clicks only. SyncHubSpotTile calls onTap() directly and relies on its own
    // m_syncing instead.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_flow->isSyncing())
            m_tasks->start(onTap());
    });
}

// Uses the meeting held at the moment of the tap, so setMeeting() has to come before it to count.
QCoro::Task<void> SyncHubSpotButton::onTap() {
    if (!m_flow)
        co_return;
    auto tapping = m_flow->onTap(m_meeting);
    co_await std::move(tapping);
}

void SyncHubSpotButton::paintEvent(QPaintEvent*) {
    const AppTokens& tokens = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the 1 px outline on pixel centres and inside the widget: at a
    // width of 148 it runs from 0.5 to 147.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(tokenColor(tokens, Token::border), 1));
    painter.setBrush(tokenColor(tokens, Token::surface));
    painter.drawRoundedRect(box, 4, 4);
    const bool syncing = m_flow && m_flow->isSyncing();
    const QColor ink = tokenColor(tokens, syncing ? Token::textDisabled : Token::textPrimary);
    // At the hinted height of 36 the icon sits at y = (36 - 16) / 2 = 10. It ends at x = 28, and
    // the text starts 6 px further on.
    drawTinted(painter, kHubIcon, QRectF(12, (height() - 16) / 2.0, 16, 16), ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     syncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync HubSpot"));
}

// ---- SyncHubSpotTile

SyncHubSpotTile::SyncHubSpotTile(models::JMeeting meeting, const IntegrationTilesContext& context,
                                 QWidget* parent)
    : QWidget(parent), m_column(new QVBoxLayout(this)),
      m_button(new SyncHubSpotButton(std::move(meeting), context, this)),
      m_tasks(new core::TaskScope(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    // Offstage: the tile drives it.
    m_button->hide();
    rebuild();
}

QString SyncHubSpotTile::title() const {
    return m_tile ? m_tile->title() : QString();
}

// Replaces the whole tile instead of changing it, so title, callback and object name come from the
// same state.
void SyncHubSpotTile::rebuild() {
    if (m_tile) {
        m_column->removeWidget(m_tile);
        // run() starts inside the old tile's tap callback, and a QCoro task runs at once up to its
        // first suspension. Deleting the tile directly would destroy it while that callback is
        // still on the stack.
        m_tile->deleteLater();
    }
    // The sync shows in the title alone; the chevron stays. The callback reads m_syncing when
    // tapped, not when built.
    m_tile = new DrawerActionTile(
        icon(kHubIcon, 18), m_syncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync HubSpot"),
        [this] {
            if (!m_syncing)
                m_tasks->start(run());
        },
        trailing(false), this);
    m_tile->setObjectName(m_syncing ? QStringLiteral("hubSpotSyncingTile")
                                    : QStringLiteral("hubSpotSyncTile"));
    m_column->addWidget(m_tile);
}

QCoro::Task<void> SyncHubSpotTile::run() {
    if (m_syncing)
        co_return;
    // Set before the first suspension, so a second call made during the sync returns at the check
    // above.
    m_syncing = true;
    rebuild();
    QPointer<SyncHubSpotButton> button(m_button);
    if (button) {
        auto tapping = button->onTap();
        co_await core::guarded(this, std::move(tapping));
    }
    // Cleared whatever the outcome, and before rebuild(), which takes the title from it. Without a
    // flow onTap() returns at once and the row goes straight back to idle.
    m_syncing = false;
    rebuild();
}

// ---- NotionUploadButton

NotionUploadButton::NotionUploadButton(QString meetingId, const IntegrationTilesContext& context,
                                       QWidget* parent)
    : QAbstractButton(parent),
      m_flow(context.integrations ? new state::NotionUploadFlow(context.integrations->oauth,
                                                                std::move(meetingId), this)
                                  : nullptr),
      m_links(context.links), m_localization(context.localization),
      m_tasks(new core::TaskScope(this)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Save to Notion"));
    if (!m_flow)
        return;
    connect(m_flow, &state::NotionUploadFlow::changed, this, [this] { update(); });
    // The flag means success here, the reverse of the error flag in the HubSpot notice.
    connect(m_flow, &state::NotionUploadFlow::notice, this,
            [this](const QString& text, bool success) {
                showOutcome(text, success);
                emit noticeShown(text, success);
            });
    // A click does one of three things: nothing during an upload, opening the page after one, and
    // otherwise starting one. A failed upload can thus be tried again with another click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_flow->isUploading())
            return;
        if (m_flow->isUploaded())
            openInNotion();
        else
            m_tasks->start(handleNotionUpload());
    });
}

// Hands the page address or the error back to the caller, which NotionUploadTile needs for its own
// state; the click handler above ignores it.
QCoro::Task<core::Result<QString>> NotionUploadButton::handleNotionUpload() {
    if (!m_flow)
        co_return core::Error::make(core::errc::kUninitialized);
    auto uploading = m_flow->handleNotionUpload();
    co_return co_await std::move(uploading);
}

void NotionUploadButton::showOutcome(const QString& text, bool success) {
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    if (!success) {
        showSnackbar(this, lt.common_error(), text, kSnackbarFailure, 3);
        return;
    }
    // The snackbar may outlive the drawer that holds this button: it keeps its own page link.
    const QString page = m_flow->pageUrl();
    showSnackbar(this, lt.common_success(), text, kSnackbarSuccess, 3, QStringLiteral("Open"),
                 [links = m_links, page] {
                     // The address was copied when the notice came in; if it was empty then,
                     // "Open" does nothing.
                     if (!page.isEmpty())
                         links.openLink(page);
                 });
}

void NotionUploadButton::openInNotion() const {
    if (m_flow && !m_flow->pageUrl().isEmpty())
        m_links.openLink(m_flow->pageUrl());
}

void NotionUploadButton::paintEvent(QPaintEvent*) {
    const AppTokens& tokens = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Checked before the upload state, so the finished look wins.
    if (m_flow && m_flow->isUploaded()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Qt::black));
        painter.drawRoundedRect(box, 6, 6);
        drawTinted(painter, kCheckCircle, QRectF(12, (height() - 16) / 2.0, 16, 16), Qt::white);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignVCenter,
                         QStringLiteral("View in Notion"));
        return;
    }
    painter.setPen(QPen(tokenColor(tokens, Token::border), 1));
    painter.setBrush(tokenColor(tokens, Token::surface));
    const bool uploading = m_flow && m_flow->isUploading();
    painter.drawRoundedRect(box, uploading ? 6 : 4, uploading ? 6 : 4);
    const QColor ink = tokenColor(tokens, Token::textPrimary);
    if (uploading) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Shrinking the 20 px ring by 2 on each side leaves 16 px for the arc, so its 2 px pen
        // stays inside the ring.
        const QRectF ring(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // starts at the top (90 * 16 = 1440) and runs 270 degrees clockwise to nine o'clock,
        // leaving the upper left quarter open.
        painter.drawArc(ring.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
        return;
    }
    drawTinted(painter, kNotionIcon, QRectF(12, (height() - 18) / 2.0, 18, 18), ink);
    painter.setPen(ink);
    painter.drawText(QRectF(36, 0, width() - 42, height()), Qt::AlignVCenter,
                     QStringLiteral("Save to Notion"));
}

// ---- NotionUploadTile

NotionUploadTile::NotionUploadTile(QString meetingId, const IntegrationTilesContext& context,
                                   QWidget* parent)
    : QWidget(parent), m_column(new QVBoxLayout(this)),
      m_button(new NotionUploadButton(std::move(meetingId), context, this)), m_links(context.links),
      m_tasks(new core::TaskScope(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    // Hidden, the button gets no clicks, but its flow's notices still raise the snackbars.
    m_button->hide();
    rebuild();
}

QString NotionUploadTile::title() const {
    return m_tile ? m_tile->title() : QString();
}

// The title follows isDone() and the trailing widget m_running, so a first upload reads "Save to
// Notion" beside a spinner.
void NotionUploadTile::rebuild() {
    if (m_tile) {
        m_column->removeWidget(m_tile);
        m_tile->deleteLater();
    }
    m_tile = new DrawerActionTile(
        icon(kNotionIcon, 18),
        isDone() ? QStringLiteral("Open in Notion") : QStringLiteral("Save to Notion"),
        [this] {
            if (m_running)
                return;
            if (isDone())
                openIfDone();
            else
                m_tasks->start(run());
        },
        trailing(m_running), this);
    // Named by what a tap does, for tools that drive the program from outside.
    m_tile->setObjectName(isDone() ? QStringLiteral("notionOpenTile")
                                   : QStringLiteral("notionSaveTile"));
    m_column->addWidget(m_tile);
}

void NotionUploadTile::openIfDone() const {
    if (!m_pageUrl.isEmpty())
        m_links.openLink(m_pageUrl);
}

// Does not look at isDone() itself; the tap callback keeps a finished row from uploading again.
QCoro::Task<void> NotionUploadTile::run() {
    if (m_running)
        co_return;
    m_running = true;
    rebuild();
    // Null if the button is gone; page then keeps the error it starts with.
    QPointer<NotionUploadButton> button(m_button);
    core::Result<QString> page =
        core::Error::make(core::errc::kUninitialized, QStringLiteral("no upload button"));
    if (button) {
        auto uploading = button->handleNotionUpload();
        page = co_await core::guarded(this, std::move(uploading));
    }
    // A failure leaves m_pageUrl alone, so a row not yet done still offers "Save to Notion" and
    // the next tap tries again.
    if (page)
        m_pageUrl = *page;
    m_running = false;
    rebuild();
}

} // namespace mavunt::ui
