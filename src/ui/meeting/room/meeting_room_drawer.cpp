/*
 * Lays out the room's side drawer: the title on top, a scrolling list with optional tiles and the
 * participants, and the actions at the bottom. The setters for the meeting, the viewer and the
 * tiles store what they get and call render, which works out whether the viewer is the host, shows
 * or hides the parts by that and builds the participant rows anew. The tile and row classes turn
 * mouse events into taps, and these leave the drawer as signals or through stored callbacks, so it
 * changes no meeting on the backend itself.
 */
#include "ui/meeting/room/meeting_room_drawer.h"

#include "l10n/lt.h"
#include "state/meeting_actions.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/toggle_switch.h"

#include <QDateTime>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>

namespace mavunt::ui {

namespace {

// A one-line plain-text label that elides its text to the width it is given instead of asking
// for the text's width: a name is as long as its writer made it, the drawer is 280 px.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setToolTip(text);
    }

    // A width of 0 lets the layout squeeze the label below its text's width; with QLabel's own
    // minimum a long name would make the row wider than the drawer.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Elides at paint time, for the width of the moment, and leaves text() whole, so
    // ParticipantRow::nameText returns the full name.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    setFillRole(line, Token::border);
    return line;
}

// Makes a hidden place for a tile that may come later. While hidden it takes no height and no
// spacing in the list; fillSlot fills it and render shows it.
QWidget* emptySlot(const QString& name, QWidget* parent) {
    auto* slot = new QWidget(parent);
    slot->setObjectName(name);
    auto* column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    slot->hide();
    return slot;
}

// An icon in the theme's icon colour, so it shows in both themes.
SvgIcon* themedIcon(const QString& path, int side) {
    auto* icon = new SvgIcon(path, QSize(side, side));
    icon->setTint(Token::iconPrimary);
    return icon;
}

// Qt sends the release to the widget where the button went down, so the rect test drops a press
// that was dragged off before letting go.
bool isTap(QMouseEvent* event, const QWidget* widget) {
    return event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

} // namespace

// ---- tiles

DrawerActionTile::DrawerActionTile(QWidget* leading, const QString& title,
                                   std::function<void()> onTap, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    // Both side widgets may be null. They become children of the tile, which deletes them with
    // itself; the title's stretch pushes the trailing one to the right edge.
    if (leading) {
        leading->setParent(this);
        row->addWidget(leading);
    }
    m_title = new QLabel(title, this);
    setTextRole(m_title, Typo::label2, Token::textPrimary);
    row->addWidget(m_title, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing);
    }
}

QString DrawerActionTile::title() const {
    return m_title->text();
}

void DrawerActionTile::mouseReleaseEvent(QMouseEvent* event) {
    if (isTap(event, this) && m_onTap) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DrawerActionTile::setBordered(bool bordered) {
    m_bordered = bordered;
    update();
}

void DrawerActionTile::paintEvent(QPaintEvent*) {
    if (!m_bordered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tokensOf(this).border, 1));
    p.setBrush(Qt::NoBrush);
    // The 1 px pen is centred on its path, so half a pixel of inset keeps the line inside: on a 48
    // px high tile it covers y 0 to 1 and 47 to 48.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// The whole tile works as the switch. A tap on it emits the switch's own signal with the opposite
// value, so both ways of toggling reach onChanged by one road: while the value is false, onChanged
// gets true. The tap handler doesn't store the new value; setValue does that.
DrawerSwitchTile::DrawerSwitchTile(const QString& iconPath, const QString& title, bool value,
                                   std::function<void(bool)> onChanged, QWidget* parent)
    : DrawerActionTile(
          themedIcon(iconPath, 18), title,
          [this] {
              if (m_switch)
                  emit m_switch->toggledByUser(!m_switch->value());
          },
          new ToggleSwitch(value), parent) {
    // The base constructor has made the switch a child of the tile, so it can be found here; the
    // tap lambda reads m_switch later, when it is set.
    m_switch = findChild<ToggleSwitch*>();
    connect(m_switch, &ToggleSwitch::toggledByUser, this,
            [onChanged = std::move(onChanged)](bool next) {
                if (onChanged)
                    onChanged(next);
            });
}

void DrawerSwitchTile::setValue(bool value) {
    m_switch->setValue(value);
}

// Drops the new value: onToggle learns just that the user wants a change and has to know the
// current state itself.
AutoInviteSwitchTile::AutoInviteSwitchTile(bool value, std::function<void()> onToggle,
                                           QWidget* parent)
    : DrawerSwitchTile(
          QStringLiteral("assets/icons/icon-equalizer-18.svg"), QStringLiteral("Quick-Join"), value,
          [onToggle = std::move(onToggle)](bool) {
              if (onToggle)
                  onToggle();
          },
          parent) {
    setObjectName(QStringLiteral("quickJoinTile"));
}

// ---- rows

ParticipantRow::ParticipantRow(const models::ParticipantInfo& info, bool own, bool hidden,
                               NetworkImageCache* images, QWidget* parent)
    : QWidget(parent), m_info(info), m_hidden(hidden) {
    setObjectName(QStringLiteral("participantRow"));
    setFixedHeight(44);
    auto* content = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);
    auto* avatar = new ProfileImageWidget(info.userProfile(), 24, images, content);
    // A guest's own picture wins over the one from the user profile; an empty URL leaves the
    // avatar as it is.
    if (info.guestProfile() && !info.guestProfile()->profileImgUrl().isEmpty())
        avatar->setImageUrl(info.guestProfile()->profileImgUrl());
    row->addWidget(avatar);
    // Another user wrote the name: it shows as written, never as markup.
    m_name = new ElidedLabel(participantDisplayName(info), content);
    m_name->setObjectName(QStringLiteral("participantName"));
    setTextRole(m_name, Typo::label2, Token::textPrimary);
    // On the viewer's own row the name takes its natural width and "You" gets the free space, so
    // it stands right after the name. On other rows the name takes that space itself; the chevron
    // ends up at the right edge in both.
    row->addWidget(m_name, own ? 0 : 1);
    if (own) {
        auto* you = new QLabel(QStringLiteral("You"), content);
        you->setObjectName(QStringLiteral("participantYou"));
        setTextRole(you, Typo::caption2, Token::textTertiary);
        row->addSpacing(4);
        row->addWidget(you, 1);
    }
    auto* chevron = new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"),
                                QSize(20, 20), content);
    chevron->setObjectName(QStringLiteral("participantChevron"));
    chevron->setTint(Token::iconSecondary);
    row->addWidget(chevron);
    if (hidden) {
        // Blurred inside, half transparent outside: one effect per widget.
        auto* blur = new QGraphicsBlurEffect(content);
        blur->setBlurRadius(5);
        content->setGraphicsEffect(blur);
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.5);
        setGraphicsEffect(fade);
        // The mouse passes through a hidden row, so it can't be opened or removed from here; the
        // handlers test m_hidden as well.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

QString ParticipantRow::nameText() const {
    return m_name->text();
}

void ParticipantRow::mousePressEvent(QMouseEvent* event) {
    if (!m_hidden && event->button() == Qt::LeftButton)
        m_pressedAt = QDateTime::currentMSecsSinceEpoch();
    QWidget::mousePressEvent(event);
}

// Offers the removal by context menu. The text doubles as the permission: renderRows sets it just
// for a host, and without it the event goes on to the parent.
void ParticipantRow::contextMenuEvent(QContextMenuEvent* event) {
    if (m_hidden || m_removeText.isEmpty()) {
        QWidget::contextMenuEvent(event);
        return;
    }
    event->accept();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("participantRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(m_removeText);
    remove->setObjectName(QStringLiteral("removeParticipantAction"));
    connect(remove, &QAction::triggered, this, &ParticipantRow::removeChosen);
    // popup returns at once, unlike exec, so this handler isn't waiting on the stack if a render
    // replaces the row while the menu is open.
    menu->popup(event->globalPos());
}

// Tells a tap from a long press by the time between press and release, so a long press is reported
// when the button comes up, not while it is held. Exactly kLongPressMs counts as long. An
// m_pressedAt below 0 means that no press is being timed.
void ParticipantRow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_hidden || m_pressedAt < 0 || !isTap(event, this)) {
        m_pressedAt = -1;
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const qint64 held = QDateTime::currentMSecsSinceEpoch() - m_pressedAt;
    m_pressedAt = -1;
    event->accept();
    if (held >= MeetingRoomDrawer::kLongPressMs)
        emit longPressed();
    else
        emit tapped();
}

// ---- the drawer

MeetingRoomDrawer::MeetingRoomDrawer(const models::JMeeting& meeting, const QString& title,
                                     ParticipantViewer viewer, const l10n::Lt& lt,
                                     NetworkImageCache* images, QWidget* parent)
    : QWidget(parent), m_meeting(meeting), m_viewer(std::move(viewer)), m_lt(lt), m_images(images) {
    setObjectName(QStringLiteral("meetingRoomDrawer"));
    setFixedWidth(kWidth);
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("drawerTitle"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setContentsMargins(16, 16, 16, 12);
    setTextRole(m_titleLabel, Typo::title2, Token::textPrimary);
    column->addWidget(m_titleLabel);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    setFillRole(list, Token::background);
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(12, 12, 12, 12);
    items->setSpacing(8);
    m_crmSlot = emptySlot(QStringLiteral("crmSyncSlot"), list);
    m_notesSlot = emptySlot(QStringLiteral("notesUploadSlot"), list);
    m_quickJoinSlot = emptySlot(QStringLiteral("quickJoinSlot"), list);
    items->addWidget(m_crmSlot);
    items->addWidget(m_notesSlot);
    items->addWidget(m_quickJoinSlot);

    m_countLabel = new QLabel(list);
    m_countLabel->setObjectName(QStringLiteral("participantsHeader"));
    m_countLabel->setContentsMargins(4, 8, 4, 0);
    setTextRole(m_countLabel, Typo::label1, Token::textSecondary);
    items->addWidget(m_countLabel);

    m_addButton = new DrawerActionTile(
        themedIcon(QStringLiteral("assets/icons/icon-plus-20.svg"), 20),
        m_lt.meetingRoom_addParticipant(), [this] { emit addParticipantRequested(); }, nullptr,
        list);
    m_addButton->setObjectName(QStringLiteral("drawerAddParticipant"));
    items->addWidget(m_addButton);

    auto* rowBox = new QWidget(list);
    m_rowColumn = new QVBoxLayout(rowBox);
    m_rowColumn->setContentsMargins(0, 0, 0, 0);
    m_rowColumn->setSpacing(0);
    items->addWidget(rowBox);
    items->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));
    column->addWidget(buildBottomActions());

    // These come last because both write to widgets made above: render alone touches the slots,
    // the count, the row column and the bottom actions.
    refreshTitle(title);
    render();
}

QWidget* MeetingRoomDrawer::bottomAction(const QString& name, const QString& icon,
                                         const QString& text, bool danger,
                                         std::function<void()> onTap) {
    auto* glyph = new SvgIcon(icon, QSize(24, 24));
    glyph->setTint(danger ? Token::danger : Token::iconPrimary);
    auto* tile = new DrawerActionTile(glyph, text, std::move(onTap), nullptr);
    tile->setObjectName(name);
    tile->setBordered(false);
    if (danger)
        setTextRole(tile->findChild<QLabel*>(), Typo::label2, Token::danger);
    return tile;
}

QWidget* MeetingRoomDrawer::buildBottomActions() {
    const l10n::Lt& lt = m_lt;
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(4);
    m_language = bottomAction(QStringLiteral("drawerLanguageSettings"),
                              QStringLiteral("assets/icons/icon-setting-24.svg"),
                              QStringLiteral("Language Settings"), false, [this] {
                                  // The member is read at the tap, so setLanguageSettingsAction
                                  // can swap the action without a new tile.
                                  if (m_languageAction)
                                      m_languageAction();
                              });
    m_rename = bottomAction(
        QStringLiteral("drawerRename"), QStringLiteral("assets/icons/icon-edit-24.svg"),
        QStringLiteral("Rename Meeting"), false, [this] { emit renameRequested(); });
    m_delete = bottomAction(
        QStringLiteral("drawerDelete"), QStringLiteral("assets/icons/icon-delete-outline-24.svg"),
        lt.meetingRoom_deleteMeeting(), true, [this] { emit deleteRequested(); });
    m_leave = bottomAction(QStringLiteral("drawerLeave"),
                           QStringLiteral("assets/icons/icon-logout-24.svg"),
                           lt.meetingRoom_leaveMeeting(), true, [this] { emit leaveRequested(); });
    for (QWidget* action : {m_language, m_rename, m_delete, m_leave}) {
        action->setParent(box);
        column->addWidget(action);
    }
    return box;
}

bool MeetingRoomDrawer::isHost() const {
    return isHostOf(m_meeting, m_viewer);
}

// Listeners to meetingChanged find the drawer already redrawn. The title is left alone here: it
// changes through refreshTitle or setTitleText.
void MeetingRoomDrawer::setMeeting(const models::JMeeting& meeting) {
    m_meeting = meeting;
    render();
    emit meetingChanged(m_meeting);
}

void MeetingRoomDrawer::setViewer(ParticipantViewer viewer) {
    m_viewer = std::move(viewer);
    render();
}

void MeetingRoomDrawer::setTitleText(const QString& title) {
    m_title = title;
    m_titleLabel->setText(title);
}

// The room's title comes first, then the one getMeetingTitle gives for the meeting. When both are
// empty the label keeps its text, so a missing title doesn't blank it.
void MeetingRoomDrawer::refreshTitle(const QString& roomTitle) {
    if (!roomTitle.isEmpty()) {
        setTitleText(roomTitle);
        return;
    }
    const QString title = state::MeetingActions::getMeetingTitle(m_meeting);
    if (!title.isEmpty())
        setTitleText(title);
}

// Replaces what the slot holds; a null tile leaves it empty. The slot owns the new tile and the
// old one is deleted at once, so the caller must drop its pointer to that and must not hand in the
// tile already there. A layout item doesn't own its widget, so the two are deleted separately.
// Callers render afterwards, because visibility depends on the layout's count.
void MeetingRoomDrawer::fillSlot(QWidget* slot, QWidget* tile) {
    while (QLayoutItem* item = slot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (tile) {
        tile->setParent(slot);
        slot->layout()->addWidget(tile);
    }
}

void MeetingRoomDrawer::setCrmSyncTile(QWidget* tile) {
    fillSlot(m_crmSlot, tile);
    render();
}

void MeetingRoomDrawer::setNotesUploadTile(QWidget* tile) {
    fillSlot(m_notesSlot, tile);
    render();
}

void MeetingRoomDrawer::setQuickJoinTile(QWidget* tile) {
    fillSlot(m_quickJoinSlot, tile);
    render();
}

void MeetingRoomDrawer::setLanguageSettingsAction(std::function<void()> action) {
    m_languageAction = std::move(action);
    render();
}

// A host sees add, rename and delete, and the CRM, quick-join and language entries once they are
// supplied; other viewers get leave instead. The notes tile shows for both. A host-only tile given
// to another viewer stays in its slot, hidden, and appears if a later setViewer or setMeeting
// makes the viewer the host.
void MeetingRoomDrawer::render() {
    const bool host = isHost();
    auto filled = [](QWidget* slot) { return slot->layout()->count() > 0; };
    m_crmSlot->setVisible(host && filled(m_crmSlot));
    m_notesSlot->setVisible(filled(m_notesSlot));
    m_quickJoinSlot->setVisible(host && filled(m_quickJoinSlot));
    m_addButton->setVisible(host);
    m_language->setVisible(host && bool(m_languageAction));
    m_rename->setVisible(host);
    m_delete->setVisible(host);
    m_leave->setVisible(!host);
    // Counts the meeting's participant ids, not the rows built below, which come from
    // participantInfoList.
    m_countLabel->setText(m_lt.meeting_participants() + QLatin1Char(' ') +
                          QString::number(m_meeting.participantIds().size()));
    renderRows();
}

// Builds the rows anew each time, so a ParticipantRow pointer is good just until the next render.
// Deleting a row also takes it out of the layout.
void MeetingRoomDrawer::renderRows() {
    for (ParticipantRow* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    const bool host = isHost();
    for (const models::ParticipantInfo& info : participantInfoList(m_meeting, m_viewer)) {
        auto* row = new ParticipantRow(info, isOwnRow(info, m_viewer),
                                       isRowHidden(info, m_meeting, m_viewer), m_images, this);
        // The info is captured by copy: the loop's list is gone when the tap comes.
        connect(row, &ParticipantRow::tapped, this, [this, info] { emit participantOpened(info); });
        if (host) {
            const auto remove = [this, id = info.participantId()] {
                emit removeParticipantRequested(id);
            };
            connect(row, &ParticipantRow::longPressed, this, remove);
            connect(row, &ParticipantRow::removeChosen, this, remove);
            row->setRemoveText(m_lt.meetingRoom_removeParticipantTitle());
        }
        m_rowColumn->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace mavunt::ui
