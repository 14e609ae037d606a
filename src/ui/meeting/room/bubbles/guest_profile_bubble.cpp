/*
 * Shows guest profile messages to the meeting's host, either as a card with the profile's rows or
 * as a one-line system notice with the guest's name coloured; other system messages become plain
 * grey lines. Both widgets look the host up in the observable meetings list and run refresh()
 * whenever that list changes, so they can appear or vanish after they were built. While not shown
 * they report a height of 0. A click on the card or on the notice opens the guest's page in the
 * detail pane, if there is one.
 */
#include "ui/meeting/room/bubbles/guest_profile_bubble.h"

#include "l10n/lt.h"
#include "ui/meeting/room/message_bubble.h"

#include "meeting.pb.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

const QColor kHeaderInk(0x5B, 0x0F, 0xE3);
const QColor kLabelInk(0x4D, 0x4E, 0x61);
const QColor kValueInk(0x4E, 0x4B, 0x51);
const QColor kTimeInk(0x81, 0x7C, 0x86);
const QColor kSystemGrey(0x90, 0x90, 0x93);
const QColor kHighlight(0x77, 0x43, 0xF1);

// A person with a plus, for the card's header.
class PersonAddIcon : public QWidget {
public:
    explicit PersonAddIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kHeaderInk);
        p.drawEllipse(QRectF(4, 3, 7, 7));
        p.drawRoundedRect(QRectF(1, 11.5, 13, 6.5), 3, 3);
        // The plus is centred on (16, 8) with arms 3 long. Round caps add half the pen width, 0.9,
        // so the right arm ends at 19.9, just inside the 20 pixel widget.
        p.setPen(QPen(kHeaderInk, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 5), QPointF(16, 11));
        p.drawLine(QPointF(13, 8), QPointF(19, 8));
    }
};

QLabel* inkLabel(const QString& text, Typo typo, const QColor& ink, QWidget* parent) {
    auto* label = bubbleLabel(text, typo, Token::textPrimary, parent);
    setFixedTextColor(label, ink);
    return label;
}

// An unknown host comes back empty and must not count as a match: without the first test, an empty
// userId would equal it and the profile would show before the list holds the meeting.
bool hostSees(const ContentBubbleDeps& deps, const models::JMeetingMessage& message,
              const QString& userId) {
    const QString host = meetingHostOf(deps.services.meetings, message.meetingId());
    return !host.isEmpty() && host == userId;
}

} // namespace

// Empty when the profile has none of the three; splitNotice then leaves the whole notice
// unhighlighted.
QString guestDisplayName(const models::JGuestProfile& profile) {
    if (!profile.name().isEmpty())
        return profile.name();
    if (!profile.email().isEmpty())
        return profile.email();
    return profile.linkedinId();
}

NoticeParts splitNotice(const QString& text, const QString& name) {
    // indexOf finds an empty string at 0, so an empty name is turned into "not found" by hand. For
    // "AI found Ann today" and "Ann" the index is 9, which gives "AI found ", "Ann" and " today".
    const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
    if (at < 0)
        return {text, {}, {}};
    return {text.left(at), name, text.mid(at + name.size())};
}

QList<QPair<QString, QString>> guestProfileRows(const models::JGuestProfile& profile,
                                                const l10n::Lt& lt) {
    const QList<QPair<QString, QString>> all = {
        {lt.guestProfileDetailScreen_name(), profile.name()},
        {lt.guestProfileDetailScreen_email(), profile.email()},
        {lt.guestProfileDetailScreen_companyName(), profile.companyName()},
        {lt.guestProfileDetailScreen_position(), profile.companyPosition()},
        {lt.guestProfileDetailScreen_linkedIn(), profile.linkedinId()},
    };
    QList<QPair<QString, QString>> rows;
    for (const auto& row : all) {
        if (!row.second.isEmpty())
            rows.append(row);
    }
    return rows;
}

// ---- GuestProfileBubble

GuestProfileBubble::GuestProfileBubble(const models::JMeetingMessage& message,
                                       const QString& userId,
                                       std::shared_ptr<const MessageBubbleEnv> env,
                                       std::shared_ptr<const ContentBubbleDeps> deps,
                                       QWidget* parent)
    : BubbleRow(parent), m_message(message), m_userId(userId), m_env(std::move(env)),
      m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("guestProfileBubble"));
    if (m_deps->services.meetings) {
        // The meeting may reach the list after the room opened.
        connect(m_deps->services.meetings, &core::ObservableBase::changed, this,
                &GuestProfileBubble::refresh);
    }
    refresh();
}

// Runs at every change of the meetings list, but rebuilds only when visibility flips; otherwise
// the present card, or its absence, is kept. At construction there is no card yet, so a viewer who
// is not the host leaves at the early return.
void GuestProfileBubble::refresh() {
    const bool shown = m_message.guestProfile() && hostSees(*m_deps, m_message, m_userId);
    if (shown == isShown())
        return;
    delete bubble();
    delete status();
    // buildCard appends to m_rows, so without this a card shown a second time would list its rows
    // twice.
    m_rows.clear();
    if (!shown) {
        // With no bubble set, isShown() is false and heightForWidth() gives 0, so the row takes no
        // height.
        setParts({}, nullptr, nullptr);
        return;
    }
    const bool own = m_message.senderId() == m_userId;
    QWidget* card = buildCard(own);
    auto* time =
        inkLabel(m_message.createdAt().toLocal().toDateTime().toString(QStringLiteral("HH:mm")),
                 Typo::caption2, kTimeInk, this);
    time->setWordWrap(false);
    time->setObjectName(QStringLiteral("guestTime"));
    setParts({own, own, 0.70, true, 4}, card, time);
    // The flip can come while the row is already on screen, where new children stay hidden until
    // shown.
    card->show();
    time->show();
}

// The message must hold a guest profile, as it is dereferenced below; refresh() calls this only
// after checking that.
QWidget* GuestProfileBubble::buildCard(bool own) {
    BubbleBox::Look look;
    look.own = own;
    look.padding = 16;
    look.fillColor = own ? QColor(0xD7, 0xC3, 0xFB) : QColor(0xE2, 0xE2, 0xE5);
    look.borderColor = own ? QColor(0x97, 0x63, 0xF5) : QColor(0xB4, 0xB1, 0xB7);
    auto* card = new BubbleBox(look, this);
    card->setObjectName(QStringLiteral("guestCard"));
    card->setCursor(Qt::PointingHandCursor);
    connect(card, &BubbleBox::clicked, this, &GuestProfileBubble::openProfile);
    QVBoxLayout* column = card->column();
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PersonAddIcon(card));
    header->addWidget(inkLabel(m_env->texts().guestProfileBubble_aiDiscoveredInfo(), Typo::label1,
                               kHeaderInk, card),
                      1);
    column->addLayout(header);
    column->addSpacing(12);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // The same 80 pixels as the labels' fixed width, so the values start at one edge in every row
    // and take all the remaining width.
    grid->setColumnMinimumWidth(0, 80);
    grid->setColumnStretch(1, 1);
    int line = 0;
    for (const auto& [label, value] : guestProfileRows(*m_message.guestProfile(), m_env->texts())) {
        auto* name = inkLabel(label + QLatin1Char(':'), Typo::label2, kLabelInk, card);
        name->setFixedWidth(80);
        auto* text = inkLabel(value, Typo::body2, kValueInk, card);
        // Top alignment keeps the label beside the first line of a value that wraps.
        grid->addWidget(name, line, 0, Qt::AlignTop);
        grid->addWidget(text, line, 1);
        // Keeps the row as one string for rowTexts(): label "Name" with value "Ann" is stored as
        // "Name: Ann".
        m_rows.append(name->text() + QLatin1Char(' ') + value);
        ++line;
    }
    column->addLayout(grid);
    return card;
}

QStringList GuestProfileBubble::rowTexts() const {
    return m_rows;
}

int GuestProfileBubble::heightForWidth(int width) const {
    return isShown() ? BubbleRow::heightForWidth(width) : 0;
}

// Public, so it checks for the profile itself and does not rely on a card being shown.
void GuestProfileBubble::openProfile() {
    if (!m_message.guestProfile() || !m_env->surface.hasDetailPane())
        return;
    m_env->surface.showDetailPage(m_deps->pages.guestProfile(*m_message.guestProfile(), nullptr));
}

// ---- SystemMessageBubble

SystemMessageBubble::SystemMessageBubble(const models::JMeetingMessage& message,
                                         const QString& userId,
                                         std::shared_ptr<const MessageBubbleEnv> env,
                                         std::shared_ptr<const ContentBubbleDeps> deps,
                                         QWidget* parent)
    : QWidget(parent), m_message(message), m_userId(userId), m_env(std::move(env)),
      m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("systemMessage"));
    // Both conditions are needed: later code dereferences the profile on the strength of m_notice
    // alone. A guest message without a profile falls back to its plain text.
    m_notice = message.type() == MT_GUEST_PROFILE && message.guestProfile().has_value();
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("systemText"));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    // Lets clicks pass through the label to this widget, whose mouseReleaseEvent handles them.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextRole(m_label, Typo::caption2, Token::textDisabled);
    setFixedTextColor(m_label, kSystemGrey);
    if (m_notice) {
        m_parts = splitNotice(
            m_env->texts().systemMessage_aiFoundGuest(guestDisplayName(*message.guestProfile())),
            guestDisplayName(*message.guestProfile()));
        // The name comes from outside: escaped, so it is only ever text.
        m_label->setTextFormat(Qt::RichText);
        QString html = m_parts.before.toHtmlEscaped();
        // The two-argument arg() fills both places in one pass, so a name that contains "%1" stays
        // as it is.
        if (!m_parts.name.isEmpty())
            html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(kHighlight.name(), m_parts.name.toHtmlEscaped());
        html += m_parts.after.toHtmlEscaped();
        m_label->setText(html);
        setCursor(Qt::PointingHandCursor);
        if (m_deps->services.meetings)
            connect(m_deps->services.meetings, &core::ObservableBase::changed, this,
                    &SystemMessageBubble::refresh);
    } else {
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(message.text());
    }
    // The label starts out not hidden, so this first call hides a notice from anyone but the host
    // and changes nothing for a plain line.
    refresh();
}

// Asks for the label's own hidden flag. isVisible() would also be false while a parent is not on
// screen yet, and the height is needed before that.
bool SystemMessageBubble::isShown() const {
    return !m_label->isHidden();
}

void SystemMessageBubble::refresh() {
    const bool shown = !m_notice || (m_message.type() == MT_GUEST_PROFILE &&
                                     hostSees(*m_deps, m_message, m_userId));
    if (shown == isShown())
        return;
    m_label->setVisible(shown);
    // The height changes between 0 and the text's height, so the layout has to ask again.
    updateGeometry();
}

int SystemMessageBubble::heightForWidth(int width) const {
    if (m_label->isHidden())
        return 0;
    // The margins are those of resizeEvent: 16 on each side and 8 above and below. At width 360
    // the label is measured at 328, and a 15 pixel text gives 31. At least 1 is passed for very
    // narrow widths.
    return m_label->heightForWidth(std::max(1, width - 32)) + 16;
}

QSize SystemMessageBubble::sizeHint() const {
    return {360, heightForWidth(360)};
}

// No layout manages the label, so it is placed by hand; these margins and those in heightForWidth
// must change together, or the text is cut off.
void SystemMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_label->setGeometry(16, 8, std::max(1, width() - 32), std::max(0, height() - 16));
}

void SystemMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    // Plain lines have no page to open, and a notice hidden from this user must not react.
    if (event->button() == Qt::LeftButton && m_notice && isShown())
        openProfile();
    QWidget::mouseReleaseEvent(event);
}

// m_notice also stands for the profile being there, so the dereference below needs no check of its
// own.
void SystemMessageBubble::openProfile() {
    if (!m_notice || !m_env->surface.hasDetailPane())
        return;
    m_env->surface.showDetailPage(m_deps->pages.guestProfile(*m_message.guestProfile(), nullptr));
}

} // namespace mavunt::ui
