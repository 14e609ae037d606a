/*
 * Shows the meetings column: a header, a search bar that opens on demand, and below them the list
 * or one of two empty pages, with a round create button floating on top. Changes to the meetings,
 * the current meeting, the typed text and the search results all end in rebuildRows, which refills
 * the model and picks the page. Typed text waits in a debounce timer, then goes through runSearch
 * into the searchFor coroutine. The counter m_search ties an answer to its run: it goes up when a
 * run starts or is given up, so a late answer no longer matches and is dropped.
 */
#include "ui/shell/desktop_meeting_list_panel.h"

#include "core/awaiting.h"
#include "core/clock.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/settings/settings_widgets.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/painted_button.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[DesktopMeetingListPanel] "};
constexpr qint64 kDayMicros = 86'400'000'000LL;
// Diameter and gap also set the space kept free under the content: the list gets 56 + 24 + 8 = 88
// pixels and the empty pages 56 + 24 = 80. Change them together with placeCreateButton in mind.
constexpr int kCreateDiameter = 56;
constexpr int kCreateBottomGap = 24;

// The round record button floating over the list.
class CreateMeetingButton : public PaintedButton {
public:
    CreateMeetingButton(const l10n::Lt& lt, QWidget* parent) : PaintedButton(QString(), parent) {
        setObjectName(QStringLiteral("createMeetingButton"));
        setFixedSize(kCreateDiameter, kCreateDiameter);
        setCursor(Qt::PointingHandCursor);
        setToolTip(lt.meeting_createMeeting());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2-pixel inset makes room for the shadow: in a 56-pixel button the disc spans 2 to
        // 54, and its shadow, moved down by 2, ends exactly at the lower edge.
        const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawEllipse(disc.translated(0, 2));
        painter.setBrush(tokensOf(this).primary);
        painter.drawEllipse(disc);
        QSvgRenderer icon(QStringLiteral(":/assets/icons/ic-add-record-32.svg"));
        icon.render(&painter, QRectF(disc.center() - QPointF(16, 16), QSizeF(32, 32)));
    }
};

// Needs a valid date: Qt counts Monday as 1 to Sunday as 7, hence the minus 1, and returns 0 for
// an invalid date.
QString weekday(const QDateTime& local) {
    static const char* const kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return QString::fromLatin1(kNames[local.date().dayOfWeek() - 1]);
}

} // namespace

ThemeSwitcherButton::ThemeSwitcherButton(std::function<void(AppThemePreference)> setPreference,
                                         std::shared_ptr<core::TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_setPreference(std::move(setPreference)), m_timers(std::move(timers)) {
    setObjectName(QStringLiteral("themeSwitcherButton"));
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Tap: Light/Dark • Long-press: System"));
    // A theme switch restyles every widget, and the style change repaints this one too.
}

void ThemeSwitcherButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = tokensOf(this).iconPrimary;
    const QPointF c = QRectF(rect()).center();
    // The picture shows the brightness in force now, not the one a tap would switch to.
    if (brightnessOf(this) == Brightness::dark) {
        // A crescent moon.
        QPainterPath moon;
        moon.addEllipse(c, 8, 8);
        QPainterPath bite;
        // Cutting a slightly smaller circle, moved to the upper right, out of the first one leaves
        // the crescent open on that side.
        bite.addEllipse(c + QPointF(4.5, -3.5), 7, 7);
        painter.fillPath(moon.subtracted(bite), ink);
    } else {
        // A sun: a disc and eight rays.
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(ink);
        painter.drawEllipse(c, 4.5, 4.5);
        for (int i = 0; i < 8; ++i) {
            // Steps of 45 degrees. The rays run from 7.5 to 10 pixels off the centre, clear of the
            // disc, whose radius is 4.5.
            const qreal angle = i * M_PI / 4;
            const QPointF dir(std::cos(angle), std::sin(angle));
            painter.drawLine(c + dir * 7.5, c + dir * 10);
        }
    }
}

// A press starts the long-press timer, and what happens first decides the gesture. If the timer
// fires while the button is held, the theme follows the system and m_longPressed tells the release
// to do nothing more. If the release comes first, it drops the timer and counts as a tap.
void ThemeSwitcherButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_longPressed = false;
    m_longPress = m_timers->after(std::chrono::milliseconds(kLongPressMs), [this] {
        m_longPressed = true;
        m_setPreference(AppThemePreference::system);
        const QString text = QStringLiteral("Theme: Follow System");
        emit snackbarShown(text);
        customToast(this, text, {}, 4);
    });
}

void ThemeSwitcherButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_longPress.reset();
    // Letting go outside the button cancels the tap. Qt still delivers the release here, because
    // the widget that took the press keeps the mouse until then.
    if (m_longPressed || !rect().contains(event->position().toPoint()))
        return;
    // Decided by the brightness on screen rather than by the stored preference, so a tap while
    // following a dark system theme picks light.
    m_setPreference(brightnessOf(this) == Brightness::dark ? AppThemePreference::light
                                                           : AppThemePreference::dark);
}

// The order matters: the empty pages and the list are children of m_body, and rebuildRows uses the
// search field, the model and the three pages, so the subscriptions come after these exist. The
// services are called further down without a null check, so timers, search, cancelSearch and
// meetingDefaults must be set by the time the member is initialised.
DesktopMeetingListPanel::DesktopMeetingListPanel(MeetingSource& meetings,
                                                 core::Observable<QString>& uid,
                                                 MeetingListServices services, QWidget* parent)
    : QWidget(parent), m_meetings(meetings), m_uid(uid),
      m_services(withListDefaults(std::move(services))) {
    auto* column = makePaneColumn(this, QStringLiteral("desktopMeetingListPanel"), kWidth);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildSearchBar());

    // The pages share one place. A stacked widget would turn updates off and on through every
    // row each time the page changes; here only the page's own visibility changes.
    m_body = new QWidget(this);
    auto* pages = new QGridLayout(m_body);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);
    m_promptPage = buildEmptyPage(
        QStringLiteral("assets/icons/icon-meeting-room-outline-64.svg"),
        l10n::textsOf(m_services.localization).meetingRoom_startMeetingPrompt(), &m_promptText);
    pages->addWidget(m_promptPage, 0, 0);
    m_noMatchPage =
        buildEmptyPage({}, QStringLiteral("No meetings match your search."), &m_noMatchText);
    pages->addWidget(m_noMatchPage, 0, 0);
    // The user id and the texts go in as functions, so the model can ask for the current ones
    // after an account or language change instead of keeping copies from now.
    m_model = new MeetingListModel(
        m_services.participantNames, [this] { return m_uid.get(); },
        [this]() -> const l10n::Lt& { return l10n::textsOf(m_services.localization); },
        &DesktopMeetingListPanel::formatTime, this);
    // The floating button must not cover the last row.
    m_list = new MeetingListView(kCreateDiameter + kCreateBottomGap + 8, m_body);
    m_list->setModel(m_model);
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        // Held as a copy because setCurrentMeeting can notify the currentMeeting subscriber, which
        // rebuilds the model's rows before the log line reads the id.
        const models::JMeeting meeting = m_model->meeting(index.row());
        m_meetings.setCurrentMeeting(meeting);
        core::logger.debug(kTag + QStringLiteral("Selected meeting: ") + meeting.id());
    });
    pages->addWidget(m_list, 0, 0);
    column->addWidget(m_body, 1);

    // Without a createMeeting callback there is no button, and m_create stays null.
    if (m_meetings.createMeeting) {
        auto* create = new CreateMeetingButton(l10n::textsOf(m_services.localization), this);
        create->setOnTap(m_meetings.createMeeting);
        m_create = create;
        placeCreateButton();
    }

    m_meetings.meetings->subscribe(this, [this](const auto&) { rebuildRows(); });
    m_meetings.currentMeeting->subscribe(this, [this](const auto&) { rebuildRows(); });
    uid.subscribe(
        this, [this](const QString& id) { startListening(id); }, true);
    if (m_services.localization) {
        connect(m_services.localization, &l10n::Localization::textsChanged, this, [this] {
            const l10n::Lt& lt = l10n::textsOf(m_services.localization);
            m_title->setText(lt.bottomNavigation_meeting());
            m_promptText->setText(lt.meetingRoom_startMeetingPrompt());
            m_model->retranslate();
        });
    }
    // Fills the model for the first time and leaves just one of the three overlapping pages
    // showing.
    rebuildRows();
}

// The service may still be busy with a search for this panel. Should its answer arrive anyway,
// searchFor notices through its QPointer that the panel is gone.
DesktopMeetingListPanel::~DesktopMeetingListPanel() {
    m_services.cancelSearch();
}

QWidget* DesktopMeetingListPanel::buildHeader() {
    QHBoxLayout* headerRow = nullptr;
    QWidget* header = makePaneHeader(this, &headerRow, 20, 12);
    headerRow->setSpacing(4);
    m_title = new QLabel(l10n::textsOf(m_services.localization).bottomNavigation_meeting(), header);
    setTextRole(m_title, Typo::headline2, Token::textPrimary);
    // A label otherwise refuses to become narrower than its text. With this minimum a long
    // translation is cut off instead of pushing the icons out of the fixed-width header.
    m_title->setMinimumWidth(1);
    headerRow->addWidget(m_title, 1);
    m_searchIcon = new TapIcon(
        QStringLiteral("assets/icons/icon-search-24.svg"), 24, Token::iconPrimary,
        [this] { startSearch(); }, header);
    m_searchIcon->setObjectName(QStringLiteral("searchTranscriptsButton"));
    m_searchIcon->setToolTip(QStringLiteral("Search transcripts"));
    headerRow->addWidget(m_searchIcon);
    headerRow->addSpacing(4);
    m_theme = new ThemeSwitcherButton(m_services.setThemePreference, m_services.timers, header);
    headerRow->addWidget(m_theme);
    m_settingsIcon = new TapIcon(
        QStringLiteral("assets/icons/ic-setting-outlined-24.svg"), 24, Token::iconPrimary,
        [this] { openDefaults(); }, header);
    m_settingsIcon->setObjectName(QStringLiteral("meetingDefaultsButton"));
    headerRow->addWidget(m_settingsIcon);
    return header;
}

QWidget* DesktopMeetingListPanel::buildSearchBar() {
    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("meetingSearchBar"));
    setBottomBorderRole(m_searchBar, Token::border);
    auto* row = new QHBoxLayout(m_searchBar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    m_field = new QLineEdit(m_searchBar);
    m_field->setObjectName(QStringLiteral("meetingSearchField"));
    m_field->setPlaceholderText(QStringLiteral("Search in transcripts…"));
    m_field->addAction(QIcon(QStringLiteral(":/assets/icons/icon-search-20.svg")),
                       QLineEdit::LeadingPosition);
    // The handler uses m_clear, which is created a few lines further down. That works because the
    // text does not change before then.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        onSearchChanged(text);
        // A blank field shows the whole list at once; other text keeps the last matches until
        // its own run.
        rebuildRows();
    });
    row->addWidget(m_field, 1);
    // Empties the field and leaves the bar open. The change runs through textChanged like typed
    // text, whereas the cancel icon below ends the search altogether.
    m_clear = new TapIcon(
        QStringLiteral("assets/icons/icon-close-24.svg"), 18, Token::iconSecondary,
        [this] { m_field->clear(); }, m_searchBar);
    m_clear->setToolTip(QStringLiteral("Clear"));
    m_clear->hide();
    row->addWidget(m_clear);
    m_cancel = new TapIcon(
        QStringLiteral("assets/icons/ic-cancel-outlined-24.svg"), 22, Token::iconPrimary,
        [this] { stopSearch(); }, m_searchBar);
    m_cancel->setToolTip(QStringLiteral("Cancel"));
    row->addWidget(m_cancel);
    m_searchBar->hide();
    return m_searchBar;
}

// Builds a centred message, with a picture above it unless the icon path is empty. The label is
// handed back through `label` so that its text can be replaced on a language change and read by
// emptyText. m_body must already exist, as it becomes the parent.
QWidget* DesktopMeetingListPanel::buildEmptyPage(const QString& icon, const QString& text,
                                                 QLabel** label) {
    auto* page = new QWidget(m_body);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, kCreateDiameter + kCreateBottomGap);
    column->addStretch(1);
    if (!icon.isEmpty()) {
        auto* picture = new SvgIcon(icon, QSize(64, 64), page);
        picture->setTint(Token::iconSecondary);
        column->addWidget(picture, 0, Qt::AlignHCenter);
        column->addSpacing(12);
    }
    *label = plainLabel(text, Typo::body2, Token::textTertiary, page);
    (*label)->setWordWrap(true);
    (*label)->setAlignment(Qt::AlignCenter);
    column->addWidget(*label);
    column->addStretch(1);
    return page;
}

// Ages are counted in full 24-hour spans, not calendar dates. 10 hours gives 0 and shows the clock
// time, even with midnight in between; 30 hours gives 1 and shows "Yesterday"; 2 to 6 show the
// weekday; from 7 on it is month/day, such as 3/14. Division cuts toward zero, so a time less than
// a day ahead also counts as 0.
QString DesktopMeetingListPanel::formatTime(const core::Instant& time, qint64 nowMicros) {
    const qint64 days = (nowMicros - time.micros()) / kDayMicros;
    const QDateTime local = time.toLocal().toDateTime().toLocalTime();
    if (days == 0)
        return local.toString(QStringLiteral("HH:mm"));
    if (days == 1)
        return QStringLiteral("Yesterday");
    if (days >= 7)
        return QStringLiteral("%1/%2").arg(local.date().month()).arg(local.date().day());
    return weekday(local);
}

void DesktopMeetingListPanel::startListening(const QString& uid) {
    // A sign-out ends the listener, so the same account signing in again must start it anew.
    if (uid.isEmpty())
        m_listeningFor.clear();
    // A repeated notification for the same account must not start a second listener.
    if (uid.isEmpty() || uid == m_listeningFor || !m_meetings.startListeningToMeetings)
        return;
    m_listeningFor = uid;
    m_meetings.startListeningToMeetings(uid);
}

void DesktopMeetingListPanel::startSearch() {
    if (m_searching)
        return;
    m_searching = true;
    m_searchBar->show();
    m_field->setFocus();
    rebuildRows();
}

// Ends the search in whatever state it is: a waiting timer is dropped, a running search is
// cancelled and its number outdated, and both match sets are emptied so that the next search does
// not begin with old results.
void DesktopMeetingListPanel::stopSearch() {
    m_debounce.reset();
    ++m_search;
    m_searchRunning = false;
    m_services.cancelSearch();
    {
        // Without the blocker, clearing the field would reach onSearchChanged and start a new
        // timer. As textChanged stays silent, the clear icon has to be hidden by hand below.
        const QSignalBlocker quiet(m_field);
        m_field->clear();
    }
    m_clear->hide();
    m_searching = false;
    m_searchBar->hide();
    m_matching.clear();
    m_lastFound.clear();
    rebuildRows();
}

void DesktopMeetingListPanel::onSearchChanged(const QString& text) {
    // What a running search finds no longer counts; the list keeps the last matches until the
    // next run answers.
    if (m_searchRunning) {
        ++m_search;
        m_searchRunning = false;
        m_services.cancelSearch();
    }
    // Storing the new handle drops the previous timer, so quick typing leads to a single run,
    // kSearchDelayMs after the last change.
    m_debounce = m_services.timers->after(std::chrono::milliseconds(kSearchDelayMs),
                                          [this, text] { runSearch(text); });
}

void DesktopMeetingListPanel::runSearch(QString text) {
    // The timer's handle stays until the next keystroke: dropping it here would free the callback
    // that is running this.
    ++m_searchRuns;
    const quint64 search = ++m_search;
    const QString query = text.trimmed();
    // Covers text of nothing but spaces too. The number has already gone up, so an earlier search
    // that still answers cannot refill the sets emptied here.
    if (query.isEmpty()) {
        m_searchRunning = false;
        m_services.cancelSearch();
        m_matching.clear();
        m_lastFound.clear();
        rebuildRows();
        return;
    }
    // Set before the start, because a coroutine task runs at once up to its first suspension and
    // may even finish inside start(). Set afterwards, the flag would stay true with nothing
    // running.
    m_searchRunning = true;
    m_tasks.start(searchFor(search, query));
}

// The arguments are taken by value since the coroutine outlives the call from runSearch. Example:
// search 3 is waiting when a keystroke raises m_search to 4; both the early ids and the final
// answer of 3 then fail the comparison and change nothing.
QCoro::Task<void> DesktopMeetingListPanel::searchFor(quint64 search, QString query) {
    QPointer<DesktopMeetingListPanel> self(this);
    // What comes first (the meetings' own fields) shows at once, beside the last matches until
    // the whole set replaces them, so a row that still matches does not blink out and back.
    const MeetingListServices::SearchFound found = [self, search](const QSet<QString>& ids) {
        if (!self || self->m_search != search)
            return;
        self->m_matching.unite(ids);
        self->rebuildRows();
    };
    QCoro::Task<core::Result<QSet<QString>>> running =
        m_services.search(query, m_meetings.meetings->get(), found);
    const core::Result<QSet<QString>> result = co_await running;
    // The pointer is tested first, as m_search can be read only while the panel exists. An
    // outdated run also leaves m_searchRunning alone, since the flag may by now belong to a newer
    // one.
    if (!self || m_search != search)
        co_return;
    m_searchRunning = false;
    if (result) {
        // The full answer replaces the mixture of old and early ids, and is remembered as the
        // state to return to if a later search fails.
        m_matching = *result;
        m_lastFound = m_matching;
    } else {
        core::logger.error(kTag + QStringLiteral("Search failed: ") + result.error().message);
        // Takes back early ids from the failed run: with {a, b} from the last success and c added
        // meanwhile, the list returns to {a, b}.
        m_matching = m_lastFound;
    }
    rebuildRows();
}

int DesktopMeetingListPanel::rowCount() const {
    return m_model->rowCount();
}

QList<MeetingRow> DesktopMeetingListPanel::rows() const {
    QList<MeetingRow> rows;
    rows.reserve(m_model->rowCount());
    for (int i = 0; i < m_model->rowCount(); ++i)
        rows.append(MeetingRow(m_model, i));
    return rows;
}

QWidget* DesktopMeetingListPanel::clearButton() const {
    return m_clear;
}

QWidget* DesktopMeetingListPanel::searchButton() const {
    return m_searchIcon;
}

QWidget* DesktopMeetingListPanel::cancelButton() const {
    return m_cancel;
}

QWidget* DesktopMeetingListPanel::settingsButton() const {
    return m_settingsIcon;
}

// Asks isHidden rather than isVisible, so the answer is also right while the window itself is not
// shown. While the list is up, the result is empty.
QString DesktopMeetingListPanel::emptyText() const {
    if (!m_promptPage->isHidden())
        return m_promptText->text();
    if (!m_noMatchPage->isHidden())
        return m_noMatchText->text();
    return {};
}

void DesktopMeetingListPanel::showPage(QWidget* page) {
    for (QWidget* each : {m_promptPage, m_noMatchPage, static_cast<QWidget*>(m_list)}) {
        // True just when the state has to change: the wanted page is hidden, or another one is
        // not. Pages already in the right state are left untouched.
        if (each->isHidden() == (each == page))
            each->setVisible(each == page);
    }
}

void DesktopMeetingListPanel::rebuildRows() {
    const QList<models::JMeeting>& all = m_meetings.meetings->get();
    const bool filtering = m_searching && !m_field->text().trimmed().isEmpty();
    const auto& current = m_meetings.currentMeeting->get();
    // No set at all means no filter, while an empty set means a search without matches. With 5
    // meetings and an empty set the model ends up with no rows and the no-match page appears.
    m_model->show(all, filtering ? std::optional<QSet<QString>>(m_matching) : std::nullopt,
                  current ? current->id() : QString(), core::clockOr(m_services.clock).nowMicros());
    // The prompt is tested first, so with no meetings at all it wins over the no-match page even
    // during a search. The row count is valid only after show() above.
    showPage(all.isEmpty()              ? m_promptPage
             : m_model->rowCount() == 0 ? m_noMatchPage
                                        : static_cast<QWidget*>(m_list));
}

// Opens the defaults page once; further taps do nothing while m_defaults is set. The page is
// created without a parent, then goes to the surrounding page stack or, failing that, becomes a
// child of the window. A null page means there is nothing to open.
void DesktopMeetingListPanel::openDefaults() {
    if (m_defaults)
        return;
    QWidget* page = m_services.meetingDefaults(nullptr);
    if (!page)
        return;
    m_defaults = page;
    if (PageStack* stack = PageStack::of(this)) {
        stack->push(page);
        return;
    }
    // No navigator around the shell (a host of its own): the page covers the window.
    QWidget* host = window();
    page->setParent(host);
    page->setGeometry(host->rect());
    // closeRequested is not part of QWidget, so it is looked up by name and connected only when
    // the page has it. deleteLater lets the page finish emitting the signal before it is
    // destroyed.
    if (page->metaObject()->indexOfSignal("closeRequested()") >= 0)
        connect(page, SIGNAL(closeRequested()), page, SLOT(deleteLater()));
    page->raise();
    page->show();
}

void DesktopMeetingListPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCreateButton();
}

// The button belongs to no layout, so it has to be placed again after each resize. In a panel of
// 280 x 900 it lands at (280 - 56) / 2 = 112 and 900 - 56 - 24 = 820.
void DesktopMeetingListPanel::placeCreateButton() {
    if (!m_create)
        return;
    m_create->move((width() - m_create->width()) / 2,
                   height() - m_create->height() - kCreateBottomGap);
    // Keeps the button above m_body, which covers the same area.
    m_create->raise();
}

} // namespace mavunt::ui
