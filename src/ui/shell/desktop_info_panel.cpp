/*
 * Shows the current meeting in a side pane, as a page stack whose home page is either a hint, when
 * there is no meeting, or a strip with three tabs. The constructor fills an InfoPanelNavigatorKey
 * through which other code can replace the top page or return to the first one, and the destructor
 * empties it again. buildInitialPage records which meeting the home page was built for and whether
 * it was listed. The two subscriptions compare the meeting source with that record and send the
 * stack home when the meeting changes or disappears, so detail pages do not outlast their meeting.
 */
#include "ui/shell/desktop_info_panel.h"

#include "l10n/lt.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mavunt::ui {

// The tab strip of the info panel: background fill, bottom border, the indicator in primary.
class InfoTabStrip : public QWidget {
public:
    static constexpr int kHeight = kPaneHeaderHeight;

    InfoTabStrip(QStringList labels, QWidget* parent)
        : QWidget(parent), m_labels(std::move(labels)) {
        setFixedHeight(kHeight);
        setCursor(Qt::PointingHandCursor);
    }
    // A tap only reports the index here and leaves m_current alone; the highlight moves when the
    // owner calls setCurrent in response.
    std::function<void(int)> onSelect;
    int current() const { return m_current; }
    void setCurrent(int index) {
        m_current = index;
        update();
    }
    void setLabels(QStringList labels) {
        m_labels = std::move(labels);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTokens& t = tokensOf(this);
        const TypoTheme& typo = typoOf(this);
        QPainter painter(this);
        painter.fillRect(rect(), t.background);
        painter.fillRect(QRect(0, height() - 1, width(), 1), t.border);
        const int n = int(m_labels.size());
        for (int i = 0; i < n; ++i) {
            // Multiplying before dividing spreads the rounding over the strip: at a width of 320
            // with three labels the cells start at 0, 106 and 213, each 106 wide. With no labels
            // the loop never runs, so n is not a zero divisor.
            const QRect cell(i * width() / n, 0, width() / n, height() - 1);
            const bool selected = i == m_current;
            painter.setFont(typo.label1.font());
            painter.setPen(selected ? t.textBrand : t.textSecondary);
            painter.drawText(cell, Qt::AlignCenter, m_labels[i]);
            if (selected)
                painter.fillRect(QRect(cell.left(), height() - 3, cell.width(), 2), t.primary);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_labels.isEmpty())
            return;
        // Inverts the cell layout: with three labels over 320 pixels, x = 150 gives 450 / 320 = 1,
        // the middle tab. A release at x = 320 or further right gives 3 or more and is dropped
        // below. The max keeps a zero width from dividing by zero.
        const int index = int(event->position().x()) * int(m_labels.size()) / std::max(1, width());
        if (index >= 0 && index < m_labels.size() && onSelect)
            onSelect(index);
    }

private:
    QStringList m_labels;
    int m_current = 0;
};

namespace {

// A full-width box holding a placeholder text.
QWidget* placeholderCard(const QString& text, int minHeight, QWidget* parent) {
    auto* card = new QLabel(text, parent);
    card->setObjectName(QStringLiteral("placeholderCard"));
    card->setWordWrap(true);
    card->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // This is only a floor: 0 lets the card take the height of its text, and longer text can still
    // grow past a larger value.
    card->setMinimumHeight(minHeight);
    setTextRole(card, Typo::body2, Token::textTertiary);
    setTextItalic(card, true);
    card->setProperty("card", true);
    return card;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    setTextRole(label, Typo::title1, Token::textPrimary);
    return label;
}

// One scrolling tab page with an inset of 20.
QScrollArea* tabPage(const std::function<void(QVBoxLayout*, QWidget*)>& fill) {
    auto* scroll = new QScrollArea;
    // The content follows the viewport's width, which lets the labels wrap; with the horizontal
    // bar off, wider content could not be reached by a scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // Runs before tabPage returns, so a caller's lambda may capture its locals by reference.
    fill(column, content);
    // Added after the filled widgets, so spare height collects below them and they stay at the
    // top.
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// Takes over the page in either case: without a panel it is deleted here, so after a false result
// the caller must not touch the pointer.
bool InfoPanelNavigatorKey::replaceTop(QWidget* page) const {
    if (!m_stack) {
        delete page;
        return false;
    }
    m_stack->replaceTop(page);
    return true;
}

// True means a panel was there to handle the request, even if it was already on its first page.
bool InfoPanelNavigatorKey::showFirstPage() const {
    if (!m_stack || !m_firstPage)
        return false;
    m_firstPage();
    return true;
}

DesktopInfoPanel::DesktopInfoPanel(MeetingSource& meetings, InfoPanelNavigatorKey& key,
                                   const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_meetings(meetings), m_key(key), m_lt(lt), m_stack(new PageStack(this)) {
    auto* column = makePaneColumn(this, QStringLiteral("desktopInfoPanel"), kWidth, true);
    column->addWidget(m_stack);
    m_stack->setHomePage([this] { return buildInitialPage(); });
    m_key.m_stack = m_stack;
    m_key.m_firstPage = [this] {
        // Leaves a home page that is already on top as it is, rather than resetting the stack for
        // nothing.
        if (m_stack->top() != m_stack->homePage())
            m_stack->resetToHome();
    };
    m_meetings.currentMeeting->subscribe(this, [this](const auto&) { onCurrentMeetingChanged(); });
    // The meeting list is optional, unlike currentMeeting, which is used without a check and must
    // be set.
    if (m_meetings.meetings)
        m_meetings.meetings->subscribe(this, [this](const auto&) { onMeetingsChanged(); });
}

DesktopInfoPanel::~DesktopInfoPanel() {
    // Clears the key only if it still points at this panel's stack. If another panel has filled it
    // since, its entries must survive. Without the clearing, the stored callback would keep a
    // dangling this.
    if (m_key.m_stack == m_stack) {
        m_key.m_stack = nullptr;
        m_key.m_firstPage = nullptr;
    }
}

// This is the only place that sets the record both change handlers compare against; having no
// meeting is stored as an empty id.
QWidget* DesktopInfoPanel::buildInitialPage() {
    const auto& current = m_meetings.currentMeeting->get();
    m_stackMeetingId = current ? current->id() : QString();
    m_stackMeetingListed = current && isListed(m_stackMeetingId);
    QWidget* page = current ? buildTabs() : buildHint();
    return page;
}

bool DesktopInfoPanel::isListed(const QString& meetingId) const {
    // Without a list no meeting ever counts as listed, so none can count as removed either.
    if (!m_meetings.meetings)
        return false;
    for (const models::JMeeting& meeting : m_meetings.meetings->get()) {
        if (meeting.id() == meetingId)
            return true;
    }
    return false;
}

void DesktopInfoPanel::onCurrentMeetingChanged() {
    // Detail views belong to the meeting they were opened in: another meeting, or none, starts
    // the stack over. A refreshed copy of the same meeting keeps what is shown.
    const auto& current = m_meetings.currentMeeting->get();
    if ((current ? current->id() : QString()) == m_stackMeetingId)
        return;
    m_stack->resetToHome();
}

// Only the step from listed to missing resets the stack. A meeting opened before the list contains
// it stays open through updates that lack it; once an update includes it the flag turns true, and
// the next update without it sends the stack home.
void DesktopInfoPanel::onMeetingsChanged() {
    if (m_stackMeetingId.isEmpty())
        return;
    if (isListed(m_stackMeetingId)) {
        m_stackMeetingListed = true;
        return;
    }
    // The meeting was listed and is gone (deleted, or the user left it): its pages go with it.
    if (m_stackMeetingListed)
        m_stack->resetToHome();
}

QWidget* DesktopInfoPanel::buildHint() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("infoPanelHint"));
    setFillRole(page, Token::surface);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-info-outline-48.svg"), QSize(48, 48), page);
    icon->setTint(Token::iconSecondary);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(m_lt.desktopInfoPanel_noMeetingSelected(), page);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setTextRole(text, Typo::body2, Token::textSecondary);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

QWidget* DesktopInfoPanel::buildTabs() {
    const l10n::Lt& lt = m_lt;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("infoPanelTabs"));
    setFillRole(page, Token::surface);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The labels must be in the same order as the pages added below, since selectTab uses one
    // index for both.
    m_strip = new InfoTabStrip(
        {lt.desktopInfoPanel_summary(), lt.desktopInfoPanel_script(), lt.desktopInfoPanel_email()},
        page);
    column->addWidget(m_strip);
    m_pages = new QStackedWidget(page);
    column->addWidget(m_pages, 1);

    m_pages->addWidget(tabPage([&lt](QVBoxLayout* c, QWidget* p) {
        c->addWidget(sectionHeader(lt.meeting_summary(), p));
        c->addWidget(placeholderCard(lt.desktopInfoPanel_noSummaryYet(), 0, p));
        c->addSpacing(12);
        c->addWidget(sectionHeader(lt.desktopInfoPanel_keyPoints(), p));
        c->addWidget(placeholderCard(lt.desktopInfoPanel_keyPointsPlaceholder(), 0, p));
        c->addSpacing(12);
        c->addWidget(sectionHeader(lt.desktopInfoPanel_actionItems(), p));
        c->addWidget(placeholderCard(lt.desktopInfoPanel_actionItemsPlaceholder(), 0, p));
    }));
    m_pages->addWidget(tabPage([&lt](QVBoxLayout* c, QWidget* p) {
        c->addWidget(sectionHeader(lt.meeting_transcript(), p));
        c->addWidget(placeholderCard(lt.desktopInfoPanel_transcriptPlaceholder(), 400, p));
    }));
    m_pages->addWidget(tabPage([&lt](QVBoxLayout* c, QWidget* p) {
        c->addWidget(sectionHeader(lt.desktopInfoPanel_followUpEmail(), p));
        c->addWidget(placeholderCard(lt.desktopInfoPanel_emailPlaceholder(), 300, p));
        c->addSpacing(4);
        // Sending is not wired yet: the button is enabled and does nothing.
        auto* send = new DefaultButton(lt.desktopInfoPanel_sendEmail(), tokensOf().primary, p);
        send->setObjectName(QStringLiteral("sendEmailButton"));
        send->setBorderColor(tokensOf().primary);
        send->setTextColor(tokensOf().onPrimary);
        send->setLeadingIcon(QStringLiteral("assets/icons/icon-send-20.svg"));
        c->addWidget(send);
    }));
    m_strip->onSelect = [this](int index) { selectTab(index); };
    return page;
}

// Moves the highlight and the page together, so a tab change should go through here. The index is
// not checked: it has to be 0 to 2, which is what the strip reports for its three labels.
void DesktopInfoPanel::selectTab(int index) {
    if (!m_strip || !m_pages)
        return;
    m_strip->setCurrent(index);
    m_pages->setCurrentIndex(index);
}

int DesktopInfoPanel::currentTab() const {
    // The -1 tells callers that there are no tabs to speak of.
    return m_pages ? m_pages->currentIndex() : -1;
}

} // namespace mavunt::ui
