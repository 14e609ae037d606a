/*
 * Shows how much local storage the meetings' files take and lets the user delete them, for one
 * meeting or file by file. StorageManagementScreen scans the storage, rebuilds its whole column
 * from m_scan and then loads the meetings for the list in a second step; a tap opens
 * MeetingFilesDetailScreen, whose closed signal starts a new scan. Both pages follow one cycle:
 * show the spinner, wait for the service, store the result, rebuild. Deletions ask through
 * confirm() first, and unless the page closes they end in a fresh load, so the page shows what is
 * really left.
 */
#include "ui/settings/storage_screens.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/storage_list.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::ui {

using core::logger;
using state::storage::formatBytes;

namespace {

constexpr QColor kTempBlue(0x21, 0x96, 0xF3);
constexpr QColor kOrphanOrange(0xFF, 0x98, 0x00);

// A small coloured mark ("Temp", "Orphaned"): the colour at 20 % behind bold text of that colour.
class Badge : public QLabel {
public:
    // The alpha of 0.2 becomes 33 in hexadecimal, so the blue mark gets "#332196f3" as its
    // background and the opaque "#2196f3" for text and border.
    Badge(const QString& value, QColor colour, QWidget* parent) : QLabel(value, parent) {
        QColor fill = colour;
        fill.setAlphaF(0.2);
        setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %2; "
                                     "border-radius: 4px; padding: 1px 6px; font-weight: 700; "
                                     "font-size: 11px; }")
                          .arg(fill.name(QColor::HexArgb), colour.name()));
    }
};

// A yes/no question; true only for the red button.
QCoro::Task<bool> confirm(QWidget* context, QString title, QString body, QString yes) {
    // The texts are taken by value because the coroutine goes on after its caller's temporaries
    // are gone. Button 1 is the "Cancel" passed below, button 2 the confirming one.
    AlertDialog extras;
    extras.buttonText2 = std::move(yes);
    extras.dismissable = true;
    extras.onPressed1 = [](ModalOverlay& dialog) { dialog.finish(false); };
    extras.onPressed2 = [](ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant answer = co_await customAlertDialog(QStringLiteral("Cancel"), context,
                                                       std::move(body), std::move(title), extras);
    // An invalid QVariant converts to false, so an answer that carries no value counts as a no.
    co_return answer.toBool();
}

// The tail of a success toast. It brings its own line break and is empty when nothing was kept, so
// callers append it without a check; two kept files give a second line that starts with "2 kept".
QString keptNote(const state::DeletionOutcome& outcome) {
    if (outcome.kept == 0)
        return {};
    return QStringLiteral("\n%1 kept: not on the server yet or still needed by a recording")
        .arg(outcome.kept);
}

// Returns the scroll area and hands its content's layout back through column, which the pages fill
// and clear on every rebuild.
QScrollArea* scrollColumn(QWidget* parent, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    setFillRole(content, Token::background);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(16, 16, 16, 16);
    (*column)->setSpacing(12);
    // The content gets its layout before it is handed over; a layout added after setWidget() would
    // not make the content visible by itself.
    scroll->setWidget(content);
    return scroll;
}

// A page's spinner, and the scrolling column (hidden) that takes its place once loaded.
void addLoadingAndContent(QVBoxLayout* page, QWidget** loading, QWidget** content,
                          QVBoxLayout** column) {
    // The layout must already be installed on the page, as buildPageFrame() does; otherwise there
    // is no parent widget to own the spinner and the scroll area.
    QWidget* owner = page->parentWidget();
    *loading = new LoadingWidget(48, owner);
    page->addWidget(*loading, 1, Qt::AlignCenter);
    *content = scrollColumn(owner, column);
    page->addWidget(*content, 1);
    (*content)->hide();
}

// Empties a column before a rebuild. takeAt() hands over the layout item but not its widget, so
// the two are released separately; the widget goes through deleteLater() and stays valid until
// control is back in the event loop. Only direct widgets and stretches are handled, so the pages
// put nested layouts inside a card or header widget, not straight into the column.
void clearColumn(QVBoxLayout* column) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// The placeholder for a list without entries: an icon, one main line and any number of smaller
// lines below it.
QWidget* emptyState(const QString& line, const QStringList& more, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 32, 0, 32);
    column->setSpacing(8);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-info-outline-48.svg"), QSize(48, 48), box);
    icon->setTint(Token::iconSecondary);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(line, Typo::title2, Token::textSecondary, box), 0,
                      Qt::AlignHCenter);
    for (const QString& extra : more)
        column->addWidget(plainLabel(extra, Typo::body2, Token::textTertiary, box), 0,
                          Qt::AlignHCenter);
    return box;
}

} // namespace

// Shown in the time zone of the computer: 22:30 UTC reads 07:30 of the next day at UTC+9. An
// invalid time gives an empty text.
QString storageDateText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// ---- swipe row

SwipeToDeleteRow::SwipeToDeleteRow(QWidget* content, std::function<void()> onDelete,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_content(content), m_onDelete(std::move(onDelete)),
      m_onTap(std::move(onTap)) {
    // The row takes ownership of the content, so fileRow() can create its card without a parent.
    m_content->setParent(this);
    // The content is placed by hand, not by a layout, so its height has to be passed on here or
    // the column could squeeze the row flat.
    setMinimumHeight(m_content->sizeHint().height());
    setCursor(Qt::PointingHandCursor);
}

void SwipeToDeleteRow::resizeEvent(QResizeEvent*) {
    place();
}

void SwipeToDeleteRow::setDeleteButton(QWidget* button) {
    m_deleteButton = button;
    button->setParent(this);
    button->raise();
    place();
}

// Puts the content, and the delete button if there is one, at the current drag offset. Both move
// left together, and the part of the row they leave free shows the red ground of paintEvent().
void SwipeToDeleteRow::place() {
    m_content->setGeometry(-m_offset, 0, width(), height());
    if (m_deleteButton) {
        const QSize size = m_deleteButton->sizeHint();
        // For a button 20 wide in a row 360 wide at rest, x is 360 - 20 - 14 = 326.
        m_deleteButton->setGeometry(width() - size.width() - 14 - m_offset,
                                    (height() - size.height()) / 2, size.width(), size.height());
    }
    update();
}

void SwipeToDeleteRow::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    m_pressX = int(event->position().x());
}

void SwipeToDeleteRow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed)
        return;
    // Travel to the left of the press, from 0 to the full width; a move to the right leaves the
    // content at rest.
    m_offset = std::clamp(m_pressX - int(event->position().x()), 0, width());
    place();
}

void SwipeToDeleteRow::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed)
        return;
    m_pressed = false;
    const int dragged = m_offset;
    // The row springs back before a callback runs, whatever the outcome. The callback may ask a
    // question first, and the row looks untouched while the user decides.
    m_offset = 0;
    place();
    // More than half the width deletes: in a row 360 wide, 181 does and 180 does not. From 8 up to
    // the half nothing happens, and below 8 it is a tap, provided the release is inside the row
    // and a tap callback was given.
    if (dragged > width() / 2) {
        if (m_onDelete)
            m_onDelete();
    } else if (dragged < 8 && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap();
    }
}

void SwipeToDeleteRow::paintEvent(QPaintEvent*) {
    // At rest the content covers the row, so there is nothing to paint. During a drag this ground
    // is drawn before the child widgets and shows where the content has moved away.
    if (m_offset <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tokensOf(this).danger);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    const QPixmap icon = renderSvgIcon(QStringLiteral("assets/icons/icon-close-24.svg"),
                                       QSize(24, 24), QColor(Qt::white), devicePixelRatioF());
    p.drawPixmap(width() - 40, (height() - 24) / 2, icon);
}

// ---- storage management

StorageManagementScreen::StorageManagementScreen(state::StorageService& storage,
                                                 StorageHousekeeping& housekeeping, QWidget* parent)
    : QWidget(parent), m_storage(storage), m_housekeeping(housekeeping) {
    const PageFrame frame = buildPageFrame(this, QStringLiteral("storageManagementScreen"),
                                           QStringLiteral("Storage Management"));
    auto* refresh = new TapIcon(
        QStringLiteral("assets/icons/icon-refresh-20.svg"), 20, Token::iconSecondary,
        [this] { m_tasks.start(calculateStorage()); }, frame.appBar);
    refresh->setToolTip(QStringLiteral("Refresh"));
    frame.appBar->setTrailing(refresh);
    addLoadingAndContent(frame.column, &m_loading, &m_content, &m_column);
    // Started after addLoadingAndContent() has set the three pointers: the coroutine runs at once
    // up to its first wait and already uses m_loading and m_content.
    m_tasks.start(calculateStorage());
}

// Scans the storage and rebuilds the page. It serves the first load, the refresh icon, the end of
// a clean-up or deletion, and the return from the detail page.
QCoro::Task<void> StorageManagementScreen::calculateStorage() {
    m_isLoading = true;
    m_loading->show();
    m_content->hide();
    state::StorageScan scanned = co_await core::guarded(this, m_storage.calculateStorage());
    // m_scan keeps the previous scan until the new one is complete.
    m_scan = std::move(scanned);
    m_isLoading = false;
    rebuild();
}

// Builds the page anew from m_scan. The totals are ready at once, while the list needs the
// meetings themselves and is filled later by loadRows().
void StorageManagementScreen::rebuild() {
    clearColumn(m_column);
    // These point into the widgets just handed to deleteLater(). Cleared, they keep loadRows() and
    // shownMeetingIds() away from a list that is going.
    m_list = nullptr;
    m_view = nullptr;
    m_rowsLoading = nullptr;
    m_loading->setVisible(m_isLoading);
    m_content->setVisible(!m_isLoading);
    QWidget* host = m_column->parentWidget();

    auto* summary = new RoundedCard(Token::surface, host);
    auto* summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(16, 16, 16, 16);
    summaryColumn->addWidget(plainLabel(QStringLiteral("Total Storage Used"), Typo::label2,
                                        Token::textTertiary, summary));
    auto* total = plainLabel(formatBytes(double(m_scan.totalAudioSize + m_scan.totalImageSize)),
                             Typo::headline2, Token::textPrimary, summary);
    total->setObjectName(QStringLiteral("totalSize"));
    summaryColumn->addWidget(total);
    auto* split = new QHBoxLayout;
    for (const auto& [name, size] :
         {std::pair{QStringLiteral("Audio Files"), m_scan.totalAudioSize},
          std::pair{QStringLiteral("Image Files"), m_scan.totalImageSize}}) {
        auto* part = new QVBoxLayout;
        part->addWidget(plainLabel(name, Typo::caption2, Token::textTertiary, summary));
        part->addWidget(
            plainLabel(formatBytes(double(size)), Typo::title2, Token::textPrimary, summary));
        split->addLayout(part, 1);
    }
    summaryColumn->addLayout(split);
    m_column->addWidget(summary);

    // The text and the busy state come from the flag because cleanupTempFiles() rescans while it
    // is still set; the button made by that rebuild has to look busy as well.
    m_cleanup = new DefaultButton(m_isCleaningUp ? QStringLiteral("Cleaning Up...")
                                                 : QStringLiteral("Clean Up Temp Files"),
                                  tokensOf(this).buttonFill, host);
    m_cleanup->setObjectName(QStringLiteral("cleanupButton"));
    m_cleanup->setBusy(m_isCleaningUp);
    m_cleanup->setOnTap([this] { m_tasks.start(cleanupTempFiles()); });
    m_column->addWidget(m_cleanup);
    m_column->addWidget(
        plainLabel(QStringLiteral("Storage by Meeting"), Typo::title2, Token::textPrimary, host));
    m_list = new QWidget(host);
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_view = new MeetingStorageListView(m_list);
    connect(m_view, &MeetingStorageListView::deleteRequested, this,
            [this](const QString& id) { m_tasks.start(deleteMeetingFiles(id)); });
    connect(m_view, &MeetingStorageListView::opened, this,
            [this](const models::JMeeting& meeting) { m_tasks.start(openMeeting(meeting)); });
    listColumn->addWidget(m_view);
    if (m_scan.meetingIds.isEmpty()) {
        listColumn->addWidget(emptyState(QStringLiteral("No local files found"), {}, m_list));
    } else {
        // Stands below the list view, which has no height until its rows arrive.
        m_rowsLoading = new LoadingWidget(24, m_list);
        listColumn->addWidget(m_rowsLoading, 0, Qt::AlignHCenter);
        // Started once m_view and m_rowsLoading exist, since loadRows() may reach showRows()
        // before it returns here. The raised number marks this load as the current one.
        m_tasks.start(loadRows(++m_generation));
    }
    m_column->addWidget(m_list);
    m_column->addStretch(1);
}

QCoro::Task<void> StorageManagementScreen::loadRows(int generation) {
    const QList<models::JMeeting> meetings =
        co_await core::guarded(this, m_storage.meetingsFor(m_scan.meetingIds));
    // If load 1 answers after load 2 has begun, 1 differs from 2 and the late answer is dropped.
    // The new list then waits for its own rows.
    if (generation != m_generation || !m_view)
        co_return;
    showRows(meetings);
}

QStringList StorageManagementScreen::shownMeetingIds() const {
    return m_view ? m_view->rows().ids() : QStringList();
}

QListView* StorageManagementScreen::meetingList() const {
    return m_view;
}

// Turns the meetings into finished rows, largest first. All texts are made here, so the delegate
// only draws strings while the list scrolls.
void StorageManagementScreen::showRows(const QList<models::JMeeting>& found) {
    QList<models::JMeeting> meetings = found;
    // The stable sort keeps meetings of equal size in the order they were found: sizes 5, 9 and 5
    // come out as 9, the first 5, the second 5.
    std::stable_sort(meetings.begin(), meetings.end(),
                     [this](const models::JMeeting& a, const models::JMeeting& b) {
                         return m_scan.meetings.value(a.id()).totalSize() >
                                m_scan.meetings.value(b.id()).totalSize();
                     });
    if (m_rowsLoading) {
        m_rowsLoading->deleteLater();
        m_rowsLoading = nullptr;
    }
    // The scan can name meetings for which no record is found. With no record at all the page
    // shows the same placeholder as for an empty scan.
    if (meetings.isEmpty()) {
        m_list->layout()->addWidget(emptyState(QStringLiteral("No local files found"), {}, m_list));
        return;
    }
    QList<MeetingStorageRow> rows;
    rows.reserve(meetings.size());
    for (const models::JMeeting& meeting : meetings) {
        const state::MeetingStorage usage = m_scan.meetings.value(meeting.id());
        MeetingStorageRow row;
        row.meeting = meeting;
        row.title = m_housekeeping.meetingTitle(meeting);
        // The rows are plain texts, so this stands until the list is filled again.
        if (row.title.isEmpty())
            row.title = QStringLiteral("Loading...");
        row.when = storageDateText(meeting.startAt().toDateTime());
        row.files = QString::number(usage.fileCount()) + QStringLiteral(" files");
        // The total has to be the first entry: the delegate draws entry 0 in the larger font and
        // the others as captions. A meeting with audio but no images gets two lines, the total and
        // "Audio: ".
        row.sizes.append(formatBytes(double(usage.totalSize())));
        if (usage.audioSize > 0)
            row.sizes.append(QStringLiteral("Audio: ") + formatBytes(double(usage.audioSize)));
        if (usage.imageSize > 0)
            row.sizes.append(QStringLiteral("Image: ") + formatBytes(double(usage.imageSize)));
        rows.append(std::move(row));
    }
    m_view->setRows(std::move(rows));
}

// Recovers interrupted recordings, rescans, and reports at the end. The flag turns away a second
// call while the first is waiting.
QCoro::Task<void> StorageManagementScreen::cleanupTempFiles() {
    if (m_isCleaningUp)
        co_return;
    m_isCleaningUp = true;
    if (m_cleanup) {
        m_cleanup->setBusy(true);
        m_cleanup->setText(QStringLiteral("Cleaning Up..."));
    }
    // Held until the rescan is done, so the sizes on the page are refreshed even when the recovery
    // failed, and the toast comes after them.
    core::Status recovered;
    recovered = co_await core::guarded(this, m_housekeeping.recoverIncompleteRecordings());
    co_await core::guarded(this, calculateStorage());
    m_isCleaningUp = false;
    // This is no longer the button from the start: the rescan has rebuilt the page and m_cleanup
    // points to the new one, which was made busy.
    if (m_cleanup) {
        m_cleanup->setBusy(false);
        m_cleanup->setText(QStringLiteral("Clean Up Temp Files"));
    }
    if (!recovered) {
        const QString error = recovered.error().message.isEmpty() ? recovered.error().toString()
                                                                  : recovered.error().message;
        logger.error(QLatin1String(state::storage::kArea) +
                     QStringLiteral(" Error cleaning up temp files: ") + error);
        customToast(this, QStringLiteral("Error cleaning up temp files: ") + error,
                    QStringLiteral("assets/icons/icon-error-20.svg"));
        co_return;
    }
    customToast(this, QStringLiteral("Temporary files cleaned up successfully"), {}, 2);
}

// The id is taken by value: the signal's reference ends when the handler returns, long before the
// question is answered.
QCoro::Task<void> StorageManagementScreen::deleteMeetingFiles(QString meetingId) {
    const bool yes = co_await core::guarded(
        this, confirm(this, QStringLiteral("Delete Files"),
                      QStringLiteral(
                          "Are you sure you want to delete all local files for this meeting? Files "
                          "can be re-downloaded from the server if needed."),
                      QStringLiteral("Delete")));
    if (!yes)
        co_return;
    const core::Result<state::DeletionOutcome> outcome =
        co_await core::guarded(this, m_storage.deleteMeetingFiles(meetingId));
    // A failed deletion leaves the page as it is, without a rescan.
    if (!outcome) {
        logger.error(QLatin1String(state::storage::kArea) +
                     QStringLiteral(" Error deleting files: ") + outcome.error().message);
        customToast(this, QStringLiteral("Error deleting files: ") + outcome.error().message);
        co_return;
    }
    // The rescan comes before the toast, so the message appears over the new sizes.
    co_await core::guarded(this, calculateStorage());
    customToast(this, QStringLiteral("Files deleted successfully") + keptNote(*outcome), {}, 2);
}

// Cleans up the meeting's uploaded audio and then opens its files. The clean-up is awaited first
// so that the detail page does not list files that are just being removed.
QCoro::Task<void> StorageManagementScreen::openMeeting(models::JMeeting meeting) {
    logger.info(QLatin1String(state::storage::kArea) +
                QStringLiteral(" Running cleanup before entering meeting ") + meeting.id());
    co_await core::guarded(this, m_housekeeping.cleanupUploadedFilesForMeeting(meeting.id()));
    // Looked up after the wait, when the page is about to be pushed; outside a page stack nothing
    // opens.
    PageStack* stack = PageStack::of(this);
    if (!stack)
        co_return;
    auto* files = new MeetingFilesDetailScreen(m_storage, m_housekeeping, meeting);
    // Any way of closing starts a rescan, whether or not everything was deleted, because single
    // files may have gone too.
    connect(files, &MeetingFilesDetailScreen::closed, this,
            [this] { m_tasks.start(calculateStorage()); });
    stack->push(files);
}

// ---- meeting files

MeetingFilesDetailScreen::MeetingFilesDetailScreen(state::StorageService& storage,
                                                   StorageHousekeeping& housekeeping,
                                                   models::JMeeting meeting, QWidget* parent)
    : QWidget(parent), m_storage(storage), m_housekeeping(housekeeping),
      m_meeting(std::move(meeting)) {
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("meetingFilesScreen"), QStringLiteral("Meeting Files"));
    // The back action goes through close() so that the page below hears of it and rescans.
    frame.appBar->setBackAction([this] { close(false); });
    m_deleteAll = new TapIcon(
        QStringLiteral("assets/icons/icon-close-24.svg"), 24, Token::iconSecondary,
        [this] { m_tasks.start(deleteAllFiles()); }, frame.appBar);
    m_deleteAll->setObjectName(QStringLiteral("deleteAllButton"));
    frame.appBar->setTrailing(m_deleteAll);
    addLoadingAndContent(frame.column, &m_loading, &m_content, &m_column);
    m_deleteAll->hide();
    m_tasks.start(loadFiles());
}

void MeetingFilesDetailScreen::close(bool allDeleted) {
    // Sent while this page is still on the stack; the pop comes last and nothing here is used
    // after it.
    emit closed(allDeleted);
    // Pops only when this page is on top; otherwise the call would take away a different page.
    if (PageStack* stack = PageStack::of(this); stack && stack->top() == this)
        stack->pop();
}

// Loads the file list and rebuilds the page. The delete-all icon is hidden meanwhile, so it cannot
// act on a list that is being replaced.
QCoro::Task<void> MeetingFilesDetailScreen::loadFiles() {
    m_isLoading = true;
    m_loading->show();
    m_content->hide();
    m_deleteAll->hide();
    state::MeetingFileList files =
        co_await core::guarded(this, m_storage.loadFiles(m_meeting.id()));
    m_files = std::move(files);
    m_isLoading = false;
    rebuild();
}

void MeetingFilesDetailScreen::rebuild() {
    clearColumn(m_column);
    m_loading->setVisible(m_isLoading);
    m_content->setVisible(!m_isLoading);
    m_deleteAll->setVisible(!m_isLoading);
    // Visible but off for a meeting without files, where there is nothing to ask about.
    m_deleteAll->setEnabled(m_files.size() > 0);
    QWidget* host = m_column->parentWidget();

    QWidget* info = buildInfoCard(host);
    m_column->addWidget(info);

    addSection(QStringLiteral("Audio Files"), m_files.audio, host);
    addSection(QStringLiteral("Image Files"), m_files.image, host);
    if (m_files.size() == 0)
        m_column->addWidget(
            emptyState(QStringLiteral("No files found"),
                       {QStringLiteral("All files for this meeting have been deleted"),
                        QStringLiteral("or moved to the server.")},
                       host));
    m_column->addStretch(1);
}

// The meeting's title and date, and the size and count of its files.
QWidget* MeetingFilesDetailScreen::buildInfoCard(QWidget* host) {
    // Added up from the loaded list, not taken from the other page's scan, so it matches the rows
    // below after each reload.
    qint64 total = 0;
    for (const auto* list : {&m_files.audio, &m_files.image}) {
        for (const state::StoredFileInfo& file : *list)
            total += file.size;
    }
    auto* info = new RoundedCard(Token::surface, host);
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(16, 16, 16, 16);
    const QString title = m_housekeeping.meetingTitle(m_meeting);
    infoColumn->addWidget(plainLabel(title.isEmpty() ? QStringLiteral("Loading...") : title,
                                     Typo::title2, Token::textPrimary, info));
    infoColumn->addWidget(plainLabel(storageDateText(m_meeting.startAt().toDateTime()),
                                     Typo::caption2, Token::textTertiary, info));
    auto* split = new QHBoxLayout;
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("Total Size"), formatBytes(double(total))},
          std::pair{QStringLiteral("Total Files"),
                    QString::number(m_files.size()) + QStringLiteral(" files")}}) {
        auto* part = new QVBoxLayout;
        part->addWidget(plainLabel(name, Typo::caption2, Token::textTertiary, info));
        part->addWidget(plainLabel(value, Typo::label1, Token::textPrimary, info));
        split->addLayout(part, 1);
    }
    infoColumn->addLayout(split);
    return info;
}

// A heading with the count, and a row for each file; nothing without files.
void MeetingFilesDetailScreen::addSection(const QString& heading,
                                          const QList<state::StoredFileInfo>& files,
                                          QWidget* host) {
    if (files.isEmpty())
        return;
    auto* header = new QWidget(host);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 8, 0, 0);
    line->addWidget(plainLabel(heading, Typo::title2, Token::textPrimary, header));
    line->addWidget(new Badge(QString::number(files.size()), tokensOf(this).textTertiary, header));
    line->addStretch(1);
    m_column->addWidget(header);
    for (const state::StoredFileInfo& file : files)
        m_column->addWidget(fileRow(file, host));
}

// The file's kind, name, date, marks and size; deleted by its button or a swipe.
QWidget* MeetingFilesDetailScreen::fileRow(const state::StoredFileInfo& file, QWidget* host) {
    // Made without a parent; the SwipeToDeleteRow returned below adopts it.
    auto* card = new RoundedCard(Token::surface);
    card->setObjectName(QStringLiteral("fileRow"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);
    auto* icon = new SvgIcon(file.kind == state::StoredFileKind::audio
                                 ? QStringLiteral("assets/icons/icon-audio-24.svg")
                                 : QStringLiteral("assets/icons/icon-photo-24.svg"),
                             QSize(24, 24), card);
    icon->setTint(Token::iconSecondary);
    row->addWidget(icon);
    auto* middle = new QVBoxLayout;
    auto* name = plainLabel(file.name, Typo::label2, Token::textPrimary, card);
    name->setWordWrap(true);
    // Room for two lines of a wrapped name: with a line spacing of 16 that is 34 pixels, and the
    // rest of a longer name is cut off.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    middle->addWidget(name);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(6);
    marks->addWidget(
        plainLabel(storageDateText(file.modified), Typo::caption2, Token::textTertiary, card));
    if (file.isTemp)
        marks->addWidget(new Badge(QStringLiteral("Temp"), kTempBlue, card));
    if (file.isOrphaned)
        marks->addWidget(new Badge(QStringLiteral("Orphaned"), kOrphanOrange, card));
    marks->addStretch(1);
    middle->addLayout(marks);
    row->addLayout(middle, 1);
    row->addWidget(
        plainLabel(formatBytes(double(file.size)), Typo::label2, Token::textSecondary, card));
    // The file is captured by value, here and for the swipe: a reload replaces m_files, and a
    // reference into it would dangle.
    row->addWidget(new TapIcon(
        QStringLiteral("assets/icons/icon-close-24.svg"), 20, Token::iconSecondary,
        [this, file] { m_tasks.start(deleteFile(file)); }, card));
    // The empty third argument is the tap callback, so a tap on the row itself does nothing.
    return new SwipeToDeleteRow(
        card, [this, file] { m_tasks.start(deleteFile(file)); }, {}, host);
}

QCoro::Task<void> MeetingFilesDetailScreen::deleteFile(state::StoredFileInfo file) {
    const QString question =
        QStringLiteral("Are you sure you want to delete \"") + file.name +
        QStringLiteral("\"?\n\nThis action cannot be undone, but you can re-download from the "
                       "server if needed.");
    const bool yes = co_await core::guarded(
        this, confirm(this, QStringLiteral("Delete File"), question, QStringLiteral("Delete")));
    if (!yes)
        co_return;
    // The list of one limits the deletion to this file; the call without a list, in
    // deleteAllFiles(), covers the whole meeting.
    const QList<state::StoredFileInfo> only{file};
    const core::Result<state::DeletionOutcome> outcome =
        co_await core::guarded(this, m_storage.deleteMeetingFiles(m_meeting.id(), only));
    // The service can succeed and still keep the file. For a single file that means the request
    // was not met, so it is reported like an error, with a reason of its own.
    if (!outcome || outcome->deleted == 0) {
        QString reason = QStringLiteral("the server has no copy of it yet");
        if (!outcome)
            reason = outcome.error().message;
        logger.error(QLatin1String(state::storage::kFilesArea) +
                     QStringLiteral(" Error deleting file: ") + reason);
        customToast(this, QStringLiteral("Error deleting file: ") + reason);
        co_return;
    }
    co_await core::guarded(this, loadFiles());
    // The name comes from the coroutine's own copy of the file, since the reload above has already
    // replaced the list and its rows.
    customToast(this, QStringLiteral("Deleted: ") + file.name, {}, 2);
}

// Asks once for all files. If every one goes, the page closes; if some are kept, it stays open and
// loads what is left.
QCoro::Task<void> MeetingFilesDetailScreen::deleteAllFiles() {
    const QString question =
        QStringLiteral("Are you sure you want to delete all %1 files for this meeting?\n\nFiles "
                       "can be re-downloaded from the server if needed.")
            .arg(m_files.size());
    const bool yes = co_await core::guarded(this, confirm(this, QStringLiteral("Delete All Files"),
                                                          question, QStringLiteral("Delete All")));
    if (!yes)
        co_return;
    const core::Result<state::DeletionOutcome> outcome =
        co_await core::guarded(this, m_storage.deleteMeetingFiles(m_meeting.id()));
    if (!outcome) {
        logger.error(QLatin1String(state::storage::kFilesArea) +
                     QStringLiteral(" Error deleting all files: ") + outcome.error().message);
        customToast(this, QStringLiteral("Error deleting files: ") + outcome.error().message);
        co_return;
    }
    if (outcome->kept > 0) {
        // Some files stay; the list shows which.
        customToast(this, QStringLiteral("Files deleted successfully") + keptNote(*outcome), {}, 2);
        co_await loadFiles();
        co_return;
    }
    // Shown before close(), because the toast is given this page as its context and close() may
    // take the page off the stack.
    customToast(this, QStringLiteral("All files deleted successfully"), {}, 2);
    // True tells the listener that the meeting has no local files left from this page's point of
    // view.
    close(true);
}

} // namespace mavunt::ui
