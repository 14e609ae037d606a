#include "ui/shell/desktop_meeting_list_panel.h"

#include "l10n/localization.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// One meeting of the list; the current one drawn like a selected sidebar item.
class MeetingRow : public QLabel {
public:
    MeetingRow(const QString& title, bool selected, std::function<void()> onTap, QWidget* parent)
        : QLabel(title, parent), m_title(title), m_selected(selected), m_onTap(std::move(onTap)) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        setToolTip(title);
        setContentsMargins(20, 14, 16, 14);
        setCursor(Qt::PointingHandCursor);
        setTextRole(this, Typo::body1, selected ? Token::textBrand : Token::textPrimary);
        if (selected)
            setTextWeight(this, 600);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (m_selected) {
            QPainter painter(this);
            paintSelectedRow(painter, rect(), tokensOf(this));
        }
        QLabel::paintEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap();
    }

    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            elide();
    }

private:
    // Long titles end in an ellipsis instead of being cut at the panel's edge.
    void elide() {
        const QString shown =
            fontMetrics().elidedText(m_title, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
    }

    QString m_title;
    bool m_selected;
    std::function<void()> m_onTap;
};

} // namespace

DesktopMeetingListPanel::DesktopMeetingListPanel(MeetingSource& meetings,
                                                 core::Observable<QString>& uid, QWidget* parent)
    : QWidget(parent), m_meetings(meetings) {
    auto* column = makePaneColumn(this, QStringLiteral("desktopMeetingListPanel"), kWidth);
    column->setSpacing(0);

    QHBoxLayout* headerRow = nullptr;
    QWidget* header = makePaneHeader(this, &headerRow);
    m_title = new QLabel(l10n::Lt::of().bottomNavigation_meeting(), header);
    setTextRole(m_title, Typo::headline2, Token::textPrimary);
    m_title->setMinimumWidth(1);
    headerRow->addWidget(m_title, 1);
    if (m_meetings.createMeeting) {
        auto* create =
            new DefaultButton(l10n::Lt::of().meeting_createMeeting(), tokensOf().primary, header);
        create->setBorderColor(tokensOf().primary);
        create->setInsets(8, 12);
        // The pane is narrow: a compact label, and the title gives way before the button does.
        create->setTextStyle(typoOf(this).label1.withColor(fixed::kWhite));
        create->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        create->setOnTap(m_meetings.createMeeting);
        headerRow->addWidget(create);
    }
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget;
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_rowLayout->addStretch(1);
    scroll->setWidget(m_rows);
    column->addWidget(scroll, 1);

    m_meetings.meetings->subscribe(this, [this](const auto&) { rebuildRows(); });
    m_meetings.currentMeeting->subscribe(this, [this](const auto&) { rebuildRows(); });
    uid.subscribe(
        this, [this](const QString& id) { startListening(id); }, true);
    connect(&l10n::Localization::instance(), &l10n::Localization::textsChanged, this, [this] {
        m_title->setText(l10n::Lt::of().bottomNavigation_meeting());
        rebuildRows();
    });
    rebuildRows();
}

void DesktopMeetingListPanel::startListening(const QString& uid) {
    // A sign-out ends the listener, so the same account signing in again must start it anew.
    if (uid.isEmpty())
        m_listeningFor.clear();
    if (uid.isEmpty() || uid == m_listeningFor || !m_meetings.startListeningToMeetings)
        return;
    m_listeningFor = uid;
    m_meetings.startListeningToMeetings(uid);
}

int DesktopMeetingListPanel::rowCount() const {
    return m_rowLayout->count() - 1;
}

void DesktopMeetingListPanel::rebuildRows() {
    while (m_rowLayout->count() > 1) {
        QLayoutItem* item = m_rowLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto& current = m_meetings.currentMeeting->get();
    int at = 0;
    for (const models::JMeeting& meeting : m_meetings.meetings->get()) {
        const bool selected = current && current->id() == meeting.id();
        auto* row = new MeetingRow(
            meetingDisplayTitle(meeting), selected,
            [this, meeting] { m_meetings.setCurrentMeeting(meeting); }, m_rows);
        m_rowLayout->insertWidget(at++, row);
    }
}

} // namespace mavunt::ui
