/*
 * Draws the meeting room and connects it to its state. The body widget lays out the bar, tabs,
 * toolbar, composer and drawer from one MeetingRoomLook and reports taps as signals; the screen
 * holds the state object, builds that look in render() and turns the signals into state calls or
 * coroutines. Data thus runs in a circle: a tap changes the state, the state signals a change, and
 * render() hands the body a whole new look. Coroutines that touch the screen after waiting on a
 * dialog or a request check a guarded pointer first. Leaving goes through requestLeave(), which
 * asks about a running recording, before leave() removes the room.
 */
#include "ui/meeting/room/meeting_room_screen.h"

#include "state/meeting_actions.h"
#include "ui/email/follow_up_email_button.h"
#include "ui/meeting/attachment_sheet.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/meeting/room/join_request_overlay.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/room_join_requests.h"
#include "ui/meeting/room/room_participant_actions.h"
#include "ui/meeting/room/room_toolbar.h"
#include "ui/widgets/tap_area.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_message_lists.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/rounded_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::ui {

namespace {

constexpr qreal kRecordDiameter = 36;
// Not a whole number, so the button's widget is 33 wide while its circle keeps a diameter of 32.4.
constexpr qreal kBarDiameter = 32.4;
constexpr int kComposerMinHeight = 36;
// A second bound beside the four lines: it takes effect once three extra lines add more than 92
// pixels to the least height of 36, which needs a line spacing of 31 or more.
constexpr int kComposerMaxHeight = 128;
constexpr int kComposerMaxLines = 4;
// The drawer slot is sized and placed from this constant, while MeetingRoomDrawer::kWidth holds
// the same 280 separately, so a change of one calls for the other.
constexpr int kDrawerWidth = 280;

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Every shape is placed in fractions of the box's width, so one set of numbers serves both button
// sizes. The box is expected to be square; the caller passes two thirds of the diameter, e.g. 24
// for a 36 button. Filled shapes use the brush set here, line shapes set their own pen.
void drawGlyph(QPainter& p, RoomRoundButton::Glyph glyph, const QRectF& box, const QColor& ink) {
    const qreal s = box.width();
    const QPointF c = box.center();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (glyph) {
    case RoomRoundButton::Glyph::microphone: {
        const QRectF capsule(c.x() - s * 0.14, box.top() + s * 0.08, s * 0.28, s * 0.5);
        p.drawRoundedRect(capsule, s * 0.14, s * 0.14);
        // Strokes scale with the box but stop thinning at 1.5: a box of 24 gives 1.92, while one
        // below 18.75 would fall under the limit.
        QPen pen(ink, std::max<qreal>(1.5, s * 0.08), Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF cup(c.x() - s * 0.26, box.top() + s * 0.2, s * 0.52, s * 0.52);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 200 and sweeping 140 degrees passes through 270, the bottom, so the cup is
        // open at the top. Its lowest point lies at 0.2 + 0.52 = 0.72 of the box, which is where
        // the stem begins.
        p.drawArc(cup, 200 * 16, 140 * 16);
        p.drawLine(QPointF(c.x(), box.top() + s * 0.72), QPointF(c.x(), box.top() + s * 0.88));
        p.drawLine(QPointF(c.x() - s * 0.16, box.top() + s * 0.9),
                   QPointF(c.x() + s * 0.16, box.top() + s * 0.9));
        break;
    }
    case RoomRoundButton::Glyph::stop: {
        const qreal side = s * 0.5;
        p.drawRoundedRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side), s * 0.08,
                          s * 0.08);
        break;
    }
    case RoomRoundButton::Glyph::pause: {
        const qreal w = s * 0.16;
        const qreal h = s * 0.56;
        // The bars span -1.5w to -0.5w and 0.5w to 1.5w around the centre, so the gap between them
        // is exactly one bar wide.
        p.drawRoundedRect(QRectF(c.x() - w * 1.5, c.y() - h / 2, w, h), w / 3, w / 3);
        p.drawRoundedRect(QRectF(c.x() + w * 0.5, c.y() - h / 2, w, h), w / 3, w / 3);
        break;
    }
    case RoomRoundButton::Glyph::play: {
        QPainterPath path;
        // The tip reaches further right (0.32) than the base lies left (0.2) because a triangle's
        // weight sits a third of the way from its base; with these corners the centre of mass is
        // within 0.03 of the box's centre.
        path.moveTo(c.x() - s * 0.2, c.y() - s * 0.3);
        path.lineTo(c.x() + s * 0.32, c.y());
        path.lineTo(c.x() - s * 0.2, c.y() + s * 0.3);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case RoomRoundButton::Glyph::plus:
    case RoomRoundButton::Glyph::send: {
        // The plus and the arrow share this pen; the plus is two crossing lines, the arrow a shaft
        // with two strokes meeting at its upper end.
        QPen pen(ink, std::max<qreal>(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        if (glyph == RoomRoundButton::Glyph::plus) {
            p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - s * 0.3), QPointF(c.x(), c.y() + s * 0.3));
        } else {
            p.drawLine(QPointF(c.x(), c.y() + s * 0.32), QPointF(c.x(), c.y() - s * 0.3));
            p.drawLine(QPointF(c.x() - s * 0.24, c.y() - s * 0.06),
                       QPointF(c.x(), c.y() - s * 0.3));
            p.drawLine(QPointF(c.x() + s * 0.24, c.y() - s * 0.06),
                       QPointF(c.x(), c.y() - s * 0.3));
        }
        break;
    }
    }
}

// The waveform mark at the start of the live-transcript bar.
class WaveformMark : public QWidget {
public:
    explicit WaveformMark(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).iconBrand, 2, Qt::SolidLine, Qt::RoundCap));
        // Six bars centred on y = 9, at x = 2 to 16. The tallest runs from 2 to 16, and the pen's
        // round caps add one pixel at each end, so everything stays within the 18 by 18 widget.
        const qreal heights[] = {4, 10, 14, 8, 12, 5};
        for (int i = 0; i < 6; ++i) {
            const qreal x = 2 + i * 2.8;
            p.drawLine(QPointF(x, 9 - heights[i] / 2), QPointF(x, 9 + heights[i] / 2));
        }
    }
};

// The forward chevron at the end of the bar.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).iconSecondary, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 3), QPointF(11, 8));
        p.drawLine(QPointF(11, 8), QPointF(6, 13));
    }
};

// The app bar's menu button: three lines.
class MenuButton : public TapArea {
public:
    explicit MenuButton(std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent) {
        setObjectName(QStringLiteral("roomMenuButton"));
        // The tap area is much larger than the mark: the lines painted below cover only 16 by 12
        // in its middle, at y = 16, 22 and 28.
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).iconPrimary, 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(14, 22 + i * 6), QPointF(30, 22 + i * 6));
    }
};

// The rounded box of the live-transcript bar.
class BarBox : public QWidget {
public:
    explicit BarBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).border, 1));
        p.setBrush(tokensOf(this).surfaceMuted);
        // The half-pixel inset centres the one-pixel pen inside the widget; drawn on the bare
        // rectangle, half of the outline would fall outside and be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// ---- RoomRoundButton

RoomRoundButton::RoomRoundButton(Glyph glyph, qreal diameter, QWidget* parent)
    : PaintedButton(QString(), parent), m_glyph(glyph), m_diameter(diameter),
      m_fill(Qt::transparent), m_glyphColor(Qt::white) {
    // Rounded up so that a fractional diameter is not cut off at the right and bottom: 32.4 gives
    // a side of 33.
    const int side = int(std::ceil(diameter));
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
}

// The setters only store and schedule a repaint; the widget's size is fixed by the diameter, so no
// new layout is needed.
void RoomRoundButton::setGlyph(Glyph glyph) {
    m_glyph = glyph;
    update();
}

void RoomRoundButton::setFill(QColor fill) {
    m_fill = std::move(fill);
    update();
}

void RoomRoundButton::setGlyphColor(QColor color) {
    m_glyphColor = std::move(color);
    update();
}

QSize RoomRoundButton::sizeHint() const {
    const int side = int(std::ceil(m_diameter));
    return {side, side};
}

void RoomRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle uses the exact diameter, not the rounded-up widget size, and the glyph is centred
    // on the circle.
    const QRectF circle(0, 0, m_diameter, m_diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawEllipse(circle);
    const qreal icon = m_diameter * 2 / 3;
    const QRectF box(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon);
    // While busy the spinner takes the glyph's place and its colour. setLook therefore gives a
    // busy button a transparent fill and the primary colour, since the usual glyph colour is meant
    // to sit on a filled circle.
    if (isBusy())
        paintSpinnerAt(p, box, m_glyphColor, 2);
    else
        drawGlyph(p, m_glyph, box, m_glyphColor);
}

// ---- MeetingRoomBody

MeetingRoomBody::MeetingRoomBody(const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_lt(lt), m_bar(new CustomAppBar(QString(), this)) {
    // The stage below the app bar has no layout of its own: its layers overlap and are placed by
    // layoutLayers(). The order in which the layers are created is also their stacking order, so
    // moving a block here changes what covers what.
    setObjectName(QStringLiteral("meetingRoomBody"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar->setTabBar(buildTabs());
    m_bar->setCenterTitle(false);
    setBottomBorderRole(m_bar, Token::border);
    column->addWidget(m_bar);

    m_stage = new QWidget(this);
    m_stage->setObjectName(QStringLiteral("roomStage"));
    // A resize of the stage reaches layoutLayers() through this filter; without it the layers
    // would keep their old geometry.
    m_stage->installEventFilter(this);
    column->addWidget(m_stage, 1);
    // Created from the bottom layer up: the later sibling is drawn over the earlier one.
    for (int tab = 0; tab < 2; ++tab) {
        m_tabLayers[tab] = new QWidget(m_stage);
        m_tabLayers[tab]->setObjectName(tab == 0 ? QStringLiteral("publicTabLayer")
                                                 : QStringLiteral("privateTabLayer"));
        auto* fill = new QVBoxLayout(m_tabLayers[tab]);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->setSpacing(0);
    }
    m_toolbar = buildToolbar(m_stage);
    m_inputBar = buildInputBar(m_stage);
    // The input row grows with the composer. The filter catches the layout request this causes, so
    // that the row and the toolbar above it are moved up.
    m_inputBar->installEventFilter(this);
    m_noticeBar = new QWidget(m_stage);
    m_noticeBar->setObjectName(QStringLiteral("roomClosedNoticeBar"));
    setFillRole(m_noticeBar, Token::surfaceMuted);
    auto* noticeColumn = new QVBoxLayout(m_noticeBar);
    noticeColumn->setContentsMargins(20, 16, 20, 20);
    m_notice = new QLabel(m_noticeBar);
    m_notice->setObjectName(QStringLiteral("roomClosedNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    setTextRole(m_notice, Typo::label2, Token::textSecondary);
    noticeColumn->addWidget(m_notice);
    // setLook compares the wanted state with this bar's hidden flag, so it must start hidden to
    // match the toolbar and input row, which start shown.
    m_noticeBar->hide();
    m_transcriptLayer = buildTranscriptBar(m_stage);
    m_transcriptLayer->installEventFilter(this);
    m_joinSlot = new QWidget(m_stage);
    m_joinSlot->setObjectName(QStringLiteral("joinRequestSlot"));
    new QVBoxLayout(m_joinSlot);
    m_joinSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_joinSlot->hide();

    auto* trailing = new QWidget(m_bar);
    auto* actions = new QHBoxLayout(trailing);
    actions->setContentsMargins(0, 0, 8, 0);
    actions->setSpacing(4);
    m_actionsSlot = new QWidget(trailing);
    m_actionsSlot->setObjectName(QStringLiteral("roomActionsSlot"));
    (new QHBoxLayout(m_actionsSlot))->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(m_actionsSlot);
    m_menuButton = new MenuButton([this] { openDrawer(); }, trailing);
    // Stays hidden until setDrawer supplies something to open.
    m_menuButton->hide();
    actions->addWidget(m_menuButton);
    m_bar->setTrailing(trailing);
    // The title can be tapped for everyone; the host check happens at the tap and uses the latest
    // look, so a change of host needs no new action here.
    m_bar->setTitleTapAction([this] {
        if (m_look.isHost)
            emit renameRequested();
    });
    m_drawerHost = buildDrawerHost();
    // Applies the default look, so texts, colours and visibility are consistent before the screen
    // sends its first one. It has to come last because it touches the widgets built above. As it
    // compares the look with itself, it reports no tab change.
    setLook(m_look);
}

QWidget* MeetingRoomBody::buildTabs() {
    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("roomTabs"));
    auto* row = new QHBoxLayout(tabs);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    // The order sets the tab index used throughout: 0 is Public and 1 is Private, matching
    // m_tabLayers and the value tabSelected carries.
    for (const QString& name : {QStringLiteral("Public"), QStringLiteral("Private")}) {
        auto* tab = new QLabel(name, tabs);
        tab->setAlignment(Qt::AlignCenter);
        tab->setFixedHeight(40);
        tab->setCursor(Qt::PointingHandCursor);
        // Plain labels have no tap signal, so eventFilter recognises the release on them and looks
        // up the index in m_tabs.
        tab->installEventFilter(this);
        row->addWidget(tab, 1);
        m_tabs.append(tab);
    }
    return tabs;
}

// The outer holder supplies the margins around the bar and is what layoutLayers() places; the
// inner box paints the frame and takes the taps. It also sets m_transcriptBar, m_barButtons and
// the two recording buttons, which setLook needs.
QWidget* MeetingRoomBody::buildTranscriptBar(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("liveTranscriptLayer"));
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(16, 8, 16, 0);
    m_transcriptBar = new BarBox(holder);
    m_transcriptBar->setObjectName(QStringLiteral("liveTranscriptBar"));
    m_transcriptBar->setCursor(Qt::PointingHandCursor);
    m_transcriptBar->installEventFilter(this);
    auto* row = new QHBoxLayout(m_transcriptBar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    row->addWidget(new WaveformMark(m_transcriptBar));
    row->addSpacing(8);
    auto* text = new QLabel(QStringLiteral("View Live Transcript"), m_transcriptBar);
    setTextRole(text, Typo::label1, Token::textPrimary);
    row->addWidget(text, 1);
    // The two buttons share a container so that setLook can hide them together with their margins,
    // leaving the text the full width.
    m_barButtons = new QWidget(m_transcriptBar);
    auto* buttons = new QHBoxLayout(m_barButtons);
    buttons->setContentsMargins(8, 0, 4, 0);
    buttons->setSpacing(8);
    m_barPrimary =
        new RoomRoundButton(RoomRoundButton::Glyph::microphone, kBarDiameter, m_barButtons);
    m_barPrimary->setObjectName(QStringLiteral("barPrimaryButton"));
    m_barStop = new RoomRoundButton(RoomRoundButton::Glyph::stop, kBarDiameter, m_barButtons);
    m_barStop->setObjectName(QStringLiteral("barStopButton"));
    buttons->addWidget(m_barPrimary);
    buttons->addWidget(m_barStop);
    row->addWidget(m_barButtons);
    row->addWidget(new Chevron(m_transcriptBar));
    // One signal for several meanings: the button may show a microphone, a pause or a play mark,
    // and the screen picks the action from the current look.
    m_barPrimary->setOnTap([this] { emit barPrimaryTapped(); });
    m_barStop->setOnTap([this] { emit barStopTapped(); });
    outer->addWidget(m_transcriptBar);
    return holder;
}

QWidget* MeetingRoomBody::buildToolbar(QWidget* parent) {
    auto* toolbar = new QScrollArea(parent);
    toolbar->setObjectName(QStringLiteral("roomToolbar"));
    toolbar->setFrameShape(QFrame::NoFrame);
    toolbar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolbar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the toolbar's size when there is room and keeps its minimum width when
    // there is not; the surplus can then be scrolled although no scroll bar is shown.
    toolbar->setWidgetResizable(true);
    // The selectors name the two objects, so the transparent background does not spread to the
    // switch, the badge or the widgets put into the slots.
    toolbar->setStyleSheet(QStringLiteral("QScrollArea#roomToolbar, QWidget#roomToolbarRow "
                                          "{ background: transparent; }"));
    auto* content = new QWidget(toolbar);
    content->setObjectName(QStringLiteral("roomToolbarRow"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(0);
    m_sparkle = new AiSparkleSwitch(QSize(48, 28), content);
    // The switch reports the wish only. The mode is kept in the composer's state, and setLook sets
    // the switch from there.
    m_sparkle->setOnChanged([this](bool on) { emit sendModeToggled(on); });
    m_sparkle->setOnLongPress([this] { emit modelPickRequested(); });
    row->addWidget(m_sparkle, 0, Qt::AlignVCenter);
    // A widget rather than layout spacing, because it has to disappear together with the badge
    // when the composer is not in AI mode.
    m_badgeGap = new QWidget(content);
    m_badgeGap->setFixedWidth(8);
    row->addWidget(m_badgeGap);
    m_badge = new ModelBadge(content);
    m_badge->setOnTap([this] { emit modelPickRequested(); });
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    m_participantSlot = new QWidget(content);
    m_participantSlot->setObjectName(QStringLiteral("participantButtonSlot"));
    (new QHBoxLayout(m_participantSlot))->setContentsMargins(0, 0, 8, 0);
    row->addWidget(m_participantSlot, 0, Qt::AlignVCenter);
    m_followUpSlot = new QWidget(content);
    m_followUpSlot->setObjectName(QStringLiteral("followUpEmailSlot"));
    (new QHBoxLayout(m_followUpSlot))->setContentsMargins(0, 0, 8, 0);
    row->addWidget(m_followUpSlot, 0, Qt::AlignVCenter);
    // Takes up the remaining width, so the controls stay together on the left.
    row->addStretch(1);
    toolbar->setWidget(content);
    // A wheel turned over the toolbar moves it sideways.
    toolbar->horizontalScrollBar()->setSingleStep(24);
    return toolbar;
}

QWidget* MeetingRoomBody::buildInputBar(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("roomInputRow"));
    setFillRole(holder, Token::background);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(0);
    // Everything is held to the top edge, so the round buttons stay beside the first line while
    // the composer grows to several lines.
    row->setAlignment(Qt::AlignTop);
    auto* attach = new RoomRoundButton(RoomRoundButton::Glyph::plus, kRecordDiameter, holder);
    attach->setObjectName(QStringLiteral("attachButton"));
    attach->setFill(tokensOf(this).surfaceMuted);
    attach->setGlyphColor(tokensOf(this).iconSecondary);
    attach->setOnTap([this] { emit attachTapped(); });
    row->addWidget(attach, 0, Qt::AlignTop);
    row->addSpacing(8);
    m_composer = new QPlainTextEdit(holder);
    m_composer->setObjectName(QStringLiteral("roomComposer"));
    m_composer->setPlaceholderText(m_lt.meetingRoom_addNoteOrPhoto());
    m_composer->setFixedHeight(kComposerMinHeight);
    m_composer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_composer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus on to the next control instead of typing a tab character into the note.
    m_composer->setTabChangesFocus(true);
    m_composer->setStyleSheet(
        QStringLiteral("QPlainTextEdit#roomComposer { border: 1px solid %1; border-radius: 18px; "
                       "padding: 2px 10px; background: transparent; }"
                       "QPlainTextEdit#roomComposer:focus { border-color: %2; }")
            .arg(tokensOf(this).border.name(QColor::HexArgb),
                 tokensOf(this).primary.name(QColor::HexArgb)));
    // The send button is refreshed at once with each change of the text, whereas the height waits
    // for the next turn of the event loop. The timer is bound to this widget, so it does nothing
    // if the body is gone by then.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] {
        renderComposer();
        // After the text's layout has settled.
        QTimer::singleShot(0, this, [this] { fitComposer(); });
    });
    row->addWidget(m_composer, 1, Qt::AlignTop);
    // Hidden together with the record button, so that no double gap remains between the composer
    // and the send button.
    m_recordGap = new QWidget(holder);
    m_recordGap->setFixedWidth(8);
    row->addWidget(m_recordGap);
    m_record = new RoomRoundButton(RoomRoundButton::Glyph::microphone, kRecordDiameter, holder);
    m_record->setObjectName(QStringLiteral("recordButton"));
    m_record->setOnTap([this] { emit recordTapped(); });
    row->addWidget(m_record, 0, Qt::AlignTop);
    row->addSpacing(8);
    m_send = new RoomRoundButton(RoomRoundButton::Glyph::send, kRecordDiameter, holder);
    m_send->setObjectName(QStringLiteral("sendButton"));
    // The look is worked out again at the moment of the tap from the composer's current text, so
    // sending does not depend on how the button was last drawn.
    m_send->setOnTap([this] {
        if (sendButtonLook().enabled)
            emit sendTapped();
    });
    row->addWidget(m_send, 0, Qt::AlignTop);
    return holder;
}

QWidget* MeetingRoomBody::buildDrawerHost() {
    auto* host = new QWidget(this);
    host->setObjectName(QStringLiteral("roomDrawerHost"));
    host->setAttribute(Qt::WA_StyledBackground);
    // The alpha counts to 255, so 60 dims the room by a little under a quarter.
    host->setStyleSheet(
        QStringLiteral("QWidget#roomDrawerHost { background: rgba(0, 0, 0, 60); }"));
    // The host must be able to hold the focus: openDrawer gives it the keyboard, which is how
    // Escape arrives at the event filter.
    host->setFocusPolicy(Qt::StrongFocus);
    host->installEventFilter(this);
    // The dimmed host covers the whole body and the slot only its right edge. The filter compares
    // presses with the slot's geometry to tell the drawer from the area beside it.
    m_drawerSlot = new QWidget(host);
    m_drawerSlot->setObjectName(QStringLiteral("roomDrawer"));
    setFillRole(m_drawerSlot, Token::surface);
    (new QVBoxLayout(m_drawerSlot))->setContentsMargins(0, 0, 0, 0);
    host->hide();
    return host;
}

// Replaces whatever a slot holds. The slot becomes the parent, and so the owner, of the new
// content; null just empties it. The slot must already have a layout.
void MeetingRoomBody::fillSlot(QWidget* slot, QWidget* content) {
    QLayout* layout = slot->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The old widget is deleted later, not at once, because the replacement may be running
        // inside one of its own handlers. Passing in the widget that is already there keeps it
        // alive.
        if (QWidget* old = item->widget(); old && old != content)
            old->deleteLater();
        // takeAt hands over the layout item but not its widget, so the item has to be deleted
        // separately.
        delete item;
    }
    if (content) {
        content->setParent(slot);
        layout->addWidget(content);
        // Giving a widget a new parent hides it, so it has to be shown again explicitly.
        content->show();
    }
}

void MeetingRoomBody::setActions(QWidget* actions) {
    fillSlot(m_actionsSlot, actions);
    // The slot's own size first, then the bar's trailing area around it.
    m_actionsSlot->layout()->activate();
    m_actionsSlot->adjustSize();
    m_bar->refitTrailing();
}

void MeetingRoomBody::setParticipantButton(QWidget* button) {
    fillSlot(m_participantSlot, button);
    // Whether this slot shows depends on both the host flag and its content, so the last look is
    // applied again after the content changes.
    setLook(m_look);
}

void MeetingRoomBody::setFollowUpEmailButton(QWidget* button) {
    fillSlot(m_followUpSlot, button);
    // Unlike the participant slot, this one is tied only to having a button; setLook does not
    // touch it.
    m_followUpSlot->setVisible(button != nullptr);
}

void MeetingRoomBody::setJoinRequestView(QWidget* view) {
    fillSlot(m_joinSlot, view);
    m_joinSlot->setVisible(view != nullptr);
    if (view)
        m_joinSlot->raise();
    // The card's height comes from the size hint of its content, so the layers are placed again
    // after each change of the view.
    layoutLayers();
}

void MeetingRoomBody::setDrawer(QWidget* drawer) {
    fillSlot(m_drawerSlot, drawer);
    // The menu button needs both a drawer to open and a room that is still open; setLook repeats
    // the same rule when the notice appears or goes.
    m_menuButton->setVisible(drawer != nullptr && m_look.closedNotice.isEmpty());
    m_bar->refitTrailing();
    if (!drawer)
        closeDrawer();
}

void MeetingRoomBody::openDrawer() {
    // Does nothing in a closed room, nor when the slot is empty and the menu button is not
    // visible. A filled slot is enough to open the drawer even while the button itself is not on
    // screen.
    if ((!m_menuButton->isVisible() && m_drawerSlot->layout()->count() == 0) ||
        !m_look.closedNotice.isEmpty())
        return;
    // layoutLayers() only moves the drawer while it is visible, so its place has to be worked out
    // anew on each opening.
    m_drawerHost->setGeometry(rect());
    m_drawerSlot->setGeometry(width() - kDrawerWidth, 0, kDrawerWidth, height());
    m_drawerHost->show();
    m_drawerHost->raise();
    m_drawerHost->setFocus(Qt::OtherFocusReason);
}

void MeetingRoomBody::closeDrawer() {
    m_drawerHost->hide();
}

bool MeetingRoomBody::isDrawerOpen() const {
    return m_drawerHost->isVisible();
}

SendButtonLook MeetingRoomBody::sendButtonLook() const {
    // Text comes straight from the field and the mode and progress flags from the last look, so
    // the answer is current between two calls of setLook.
    return ui::sendButtonLook(m_composer->toPlainText(), m_look.sendMode, m_look.isSending,
                              m_look.isAskingAI);
}

void MeetingRoomBody::renderComposer() {
    const AppTokens& t = tokensOf(this);
    const SendButtonLook send = sendButtonLook();
    // The colours follow whether there is text, while the tap and the cursor follow whether
    // sending is allowed. A button can therefore look active and still refuse taps.
    m_send->setFill(send.hasText ? t.primary : t.surfaceMuted);
    m_send->setGlyphColor(send.hasText ? t.onPrimary : t.textDisabled);
    m_send->setBusy(send.spinner);
    m_send->setInert(!send.enabled);
    m_send->setCursor(send.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Runs after the text has changed. A new height makes the input row ask for a layout, and the
// event filter turns that into layoutLayers(), which reports the row's height to the message
// lists.
void MeetingRoomBody::fitComposer() {
    // One line at the box's least height, each further one a line's spacing more, up to four;
    // beyond that the field scrolls.
    const int lines =
        std::max(1, int(m_composer->document()->documentLayout()->documentSize().height()));
    // A plain text document reports its height in lines, wrapped ones included, not in pixels.
    // With a line spacing of 17, three lines give 36 + 2 * 17 = 70, and six lines stop at 36 + 3 *
    // 17 = 87 with scrolling allowed.
    const int lineHeight = m_composer->fontMetrics().lineSpacing();
    const int shown = std::min(lines, kComposerMaxLines);
    const int height = std::min(kComposerMinHeight + (shown - 1) * lineHeight, kComposerMaxHeight);
    m_composer->setVerticalScrollBarPolicy(lines > kComposerMaxLines ? Qt::ScrollBarAsNeeded
                                                                     : Qt::ScrollBarAlwaysOff);
    // An unchanged height is left alone, so ordinary typing does not set off a new layout of the
    // stage.
    if (m_composer->height() != height)
        m_composer->setFixedHeight(height);
    // After the height has changed, the line being typed could lie outside the field; this scrolls
    // it back into view.
    m_composer->ensureCursorVisible();
}

// A layer holds at most one view, which the layer then owns; the previous one is deleted later
// unless it is the same widget. For an index other than 0 or 1 nothing happens and the view stays
// with the caller.
void MeetingRoomBody::setTabView(int tab, QWidget* view) {
    if (tab < 0 || tab > 1)
        return;
    auto* fill = static_cast<QVBoxLayout*>(m_tabLayers[tab]->layout());
    if (QLayoutItem* item = fill->takeAt(0)) {
        if (QWidget* old = item->widget(); old && old != view)
            old->deleteLater();
        delete item;
    }
    if (view) {
        view->setParent(m_tabLayers[tab]);
        fill->addWidget(view);
        view->show();
    }
}

QWidget* MeetingRoomBody::tabView(int tab) const {
    // Null stands for both a bad index and a tab that has no view yet.
    if (tab < 0 || tab > 1)
        return nullptr;
    QLayoutItem* item = m_tabLayers[tab]->layout()->itemAt(0);
    return item ? item->widget() : nullptr;
}

// Places the stage's layers by hand. It runs on a resize of the stage, on a layout request of the
// input row or the transcript bar, and directly when a notice or join card changes.
void MeetingRoomBody::layoutLayers() {
    const int w = m_stage->width();
    const int h = m_stage->height();
    // Both tabs cover the full stage and so run beneath the input area and the transcript bar; the
    // lists learn the input row's height through inputAreaHeightChanged.
    for (QWidget* layer : m_tabLayers)
        layer->setGeometry(0, 0, w, h);
    // The row's layout is asked for the height at this width if it depends on it. With a one-line
    // composer that is 8 + 36 + 12 = 56, so on a stage 700 high the row starts at 644 and the
    // toolbar directly above it.
    const int inputHeight = m_inputBar->layout()->hasHeightForWidth()
                                ? m_inputBar->layout()->totalHeightForWidth(w)
                                : m_inputBar->sizeHint().height();
    m_inputBar->setGeometry(0, h - inputHeight, w, inputHeight);
    m_toolbar->setGeometry(0, h - inputHeight - kToolbarHeight, w, kToolbarHeight);
    if (!m_noticeBar->isHidden()) {
        // The notice wraps, so its height depends on its font; polishing first makes sure the
        // style is applied before the height is measured.
        m_notice->ensurePolished();
        const int noticeHeight = m_noticeBar->layout()->totalHeightForWidth(w);
        m_noticeBar->setGeometry(0, h - noticeHeight, w, noticeHeight);
    }
    const int barHeight = m_transcriptLayer->sizeHint().height();
    m_transcriptLayer->setGeometry(0, 0, w, barHeight);
    // The join request's card comes below the live-transcript bar, never over it: the host's
    // pause and stop stay in reach while requests wait.
    const int cardTop = m_transcriptLayer->isHidden() ? 0 : barHeight;
    // The card takes the height it wants but no more than is left. With a stage of 300, a bar of
    // 50 and a hint of 400 it gets 250; on a stage shorter than the bar the outer limit keeps the
    // height from going negative.
    m_joinSlot->setGeometry(0, cardTop, w,
                            std::max(0, std::min(h - cardTop, m_joinSlot->sizeHint().height())));
    // An open drawer follows the body's new size here; a closed one is placed by openDrawer.
    if (m_drawerHost->isVisible()) {
        m_drawerHost->setGeometry(rect());
        m_drawerSlot->setGeometry(width() - kDrawerWidth, 0, kDrawerWidth, height());
    }
    // Reported only when it differs from the last value. A listener that connects later has to
    // read inputAreaHeight() once for itself.
    if (inputHeight != m_inputAreaHeight) {
        m_inputAreaHeight = inputHeight;
        emit inputAreaHeightChanged(inputHeight);
    }
}

// Applies a complete look and can be called as often as wanted: only the notice switch, the
// composer's hint and the tab signal depend on what changed. Callers may pass m_look itself to
// have the rules run again after a slot was filled.
void MeetingRoomBody::setLook(const MeetingRoomLook& look) {
    // Must be compared before m_look is overwritten in the next line, or a change of tab would go
    // unnoticed.
    const bool tabChanged = look.tabIndex != m_look.tabIndex;
    m_look = look;
    const bool closed = !look.closedNotice.isEmpty();
    // Read from the label before its text is replaced; a longer or shorter notice needs a new
    // height even though the room was closed already.
    const bool noticeChanged = look.closedNotice != m_notice->text();
    m_notice->setText(look.closedNotice);
    // True exactly when the bar's state is the wrong one: closed but still hidden, or open but
    // still shown. The hidden flag is used rather than visibility because it is also correct
    // before the room is on screen.
    if (closed == m_noticeBar->isHidden()) {
        m_noticeBar->setVisible(closed);
        m_toolbar->setVisible(!closed);
        m_inputBar->setVisible(!closed);
        // A room its viewer no longer takes part in offers nothing of the meeting: neither its
        // live transcript nor the drawer with its title, participants and integrations.
        m_transcriptLayer->setVisible(!closed);
        // When the room opens again, the button returns only if there is a drawer behind it.
        m_menuButton->setVisible(!closed && m_drawerSlot->layout()->count() > 0);
        m_bar->refitTrailing();
        if (closed)
            closeDrawer();
        layoutLayers();
    } else if (closed && noticeChanged) {
        layoutLayers();
    }
    // Both layers keep their views; the other tab is only hidden, so switching builds nothing
    // anew.
    for (int tab = 0; tab < 2; ++tab)
        m_tabLayers[tab]->setVisible(tab == look.tabIndex);
    const AppTokens& t = tokensOf(this);
    m_bar->titleLabel()->setText(look.title.isEmpty() ? m_lt.meetingRoom_newMeeting() : look.title);
    for (int i = 0; i < m_tabs.size(); ++i) {
        const bool selected = i == look.tabIndex;
        setTextRole(m_tabs[i], Typo::label1, selected ? Token::textPrimary : Token::textDisabled);
        m_tabs[i]->setStyleSheet(
            selected ? QStringLiteral("border-bottom: 2px solid %1;").arg(t.primary.name())
                     : QStringLiteral("border-bottom: 2px solid transparent;"));
    }

    // The record button of the input row.
    const RecordButtonLook record = look.controls.recordButton;
    m_recordGap->setVisible(record != RecordButtonLook::hidden);
    m_record->setVisible(record != RecordButtonLook::hidden);
    m_record->setBusy(record == RecordButtonLook::busy);
    // Busy and inert are set separately: the first brings the spinner, the second stops the taps,
    // and a microphone that may not be used is inert without a spinner.
    m_record->setInert(record == RecordButtonLook::busy ||
                       record == RecordButtonLook::microphoneInert);
    m_record->setGlyph(record == RecordButtonLook::stop ? RoomRoundButton::Glyph::stop
                                                        : RoomRoundButton::Glyph::microphone);
    if (record == RecordButtonLook::stop)
        m_record->setFill(withAlpha(t.danger, 0.8));
    else if (record == RecordButtonLook::microphone)
        m_record->setFill(withAlpha(t.primary, 0.9));
    else
        m_record->setFill(Qt::transparent);
    // Inert gives a grey glyph and busy a primary spinner, both on a transparent fill; on the
    // coloured fills of microphone and stop the glyph takes the contrasting colour.
    m_record->setGlyphColor(record == RecordButtonLook::microphoneInert
                                ? t.textDisabled
                                : (record == RecordButtonLook::busy ? t.primary : t.onPrimary));

    // The recording buttons of the live-transcript bar.
    const TranscriptBarLook bar = look.controls.transcriptBar;
    m_barButtons->setVisible(bar != TranscriptBarLook::hidden);
    m_barPrimary->setBusy(bar == TranscriptBarLook::busy);
    m_barPrimary->setInert(bar == TranscriptBarLook::busy ||
                           bar == TranscriptBarLook::microphoneInert);
    // Stop belongs to a recording that is running or paused; in the other states only the first
    // button remains.
    m_barStop->setVisible(bar == TranscriptBarLook::pauseAndStop ||
                          bar == TranscriptBarLook::resumeAndStop);
    m_barStop->setFill(t.danger);
    switch (bar) {
    case TranscriptBarLook::pauseAndStop:
        m_barPrimary->setGlyph(RoomRoundButton::Glyph::pause);
        break;
    case TranscriptBarLook::resumeAndStop:
        m_barPrimary->setGlyph(RoomRoundButton::Glyph::play);
        break;
    // Covers the microphone states, and also busy and hidden, where the glyph is not seen.
    default:
        m_barPrimary->setGlyph(RoomRoundButton::Glyph::microphone);
        break;
    }
    m_barPrimary->setFill(bar == TranscriptBarLook::microphoneInert ? t.primaryContainer
                          : bar == TranscriptBarLook::busy          ? Qt::transparent
                                                                    : t.primary);
    m_barPrimary->setGlyphColor(bar == TranscriptBarLook::busy ? t.primary : t.onPrimary);
    // The title renames for the host only.
    m_bar->titleLabel()->setCursor(look.isHost ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The host flag alone is not enough: an empty slot would still take up its right margin of 8
    // in the toolbar.
    m_participantSlot->setVisible(look.isHost && m_participantSlot->layout()->count() > 0);

    // The composer's mode.
    const bool ai = look.sendMode == SendMode::ai;
    m_sparkle->setValue(ai);
    m_badgeGap->setVisible(ai);
    m_badge->setVisible(ai);
    m_badge->setLabel(look.modelLabel);
    const QString hint =
        ai ? QStringLiteral("Ask AI a question...") : m_lt.meetingRoom_addNoteOrPhoto();
    if (m_composer->placeholderText() != hint) {
        m_composer->setPlaceholderText(hint);
        // The field repaints its hint only when its text changes.
        m_composer->viewport()->update();
    }
    // Comes after the mode and the sending flags are in m_look, because the send button's state is
    // worked out from them.
    renderComposer();

    // Sent last, so a listener finds the body already showing the new tab.
    if (tabChanged)
        emit currentTabChanged(look.tabIndex);
}

// Collects the events of widgets that have no signals of their own: the drawer's host, the layers
// that need placing, and the tabs and transcript bar used as buttons. Returning true consumes the
// event.
bool MeetingRoomBody::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_drawerHost) {
        // Presses the drawer's content leaves unused also travel up to the host, so the position
        // decides: inside the slot the drawer stays open. A press beside it closes the drawer and
        // is swallowed, so nothing else acts on it.
        if (event->type() == QEvent::MouseButtonPress &&
            !m_drawerSlot->geometry().contains(
                static_cast<QMouseEvent*>(event)->position().toPoint())) {
            closeDrawer();
            return true;
        }
        // Swallowing Escape keeps it from reaching the screen's keyPressEvent, where the same key
        // means going back out of the room.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            closeDrawer();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // The event is passed on afterwards, since the widgets still need it for their own layout.
    if ((watched == m_stage && event->type() == QEvent::Resize) ||
        ((watched == m_inputBar || watched == m_transcriptLayer) &&
         event->type() == QEvent::LayoutRequest)) {
        layoutLayers();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        for (int i = 0; i < m_tabs.size(); ++i) {
            if (watched == m_tabs[i]) {
                emit tabSelected(i);
                return true;
            }
        }
        if (watched == m_transcriptBar) {
            emit liveTranscriptTapped();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingRoomBody::mousePressEvent(QMouseEvent* event) {
    // A press that no control took: the composer lets go of the keyboard.
    m_composer->clearFocus();
    QWidget::mousePressEvent(event);
}

// ---- the dialogs

ModalOverlay* buildRecordingInProgressDialog(QWidget* context, const l10n::Lt& lt) {
    AlertDialog dialog;
    dialog.title = lt.meetingRoom_recordingInProgressTitle();
    dialog.body = lt.meetingRoom_recordingInProgressMessage();
    dialog.buttonText = lt.common_no();
    dialog.buttonText2 = lt.common_yes();
    // No finishes with false and Yes with true. Closing the dialog in another way gives neither,
    // and confirmLeave treats a missing answer like No.
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(false); };
    dialog.onPressed2 = [](ModalOverlay& overlay) { overlay.finish(true); };
    dialog.dismissable = true;
    ModalOverlay* overlay = buildAlertDialog(context, dialog);
    overlay->setObjectName(QStringLiteral("recordingInProgressDialog"));
    return overlay;
}

ModalOverlay* buildMicrophoneSettingsDialog(QWidget* context, const l10n::Lt& lt,
                                            std::function<void()> openSettings) {
    AlertDialog dialog;
    dialog.title = lt.meetingRoom_micPermissionDeniedTitle();
    dialog.body = lt.meetingRoom_micPermissionDeniedMessage();
    dialog.buttonText = lt.common_cancel();
    dialog.buttonText2 = lt.meetingRoom_openSettings();
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(false); };
    dialog.onPressed2 = [open = std::move(openSettings)](ModalOverlay& overlay) {
        // The dialog is finished before the settings open, so its waiting coroutine is already
        // released when the other window comes up. The callback may be empty.
        overlay.finish(true);
        if (open)
            open();
    };
    dialog.dismissable = true;
    ModalOverlay* overlay = buildAlertDialog(context, dialog);
    overlay->setObjectName(QStringLiteral("microphoneSettingsDialog"));
    return overlay;
}

ModalOverlay* buildNoMicrophoneDialog(QWidget* context, const l10n::Lt& lt,
                                      recording::MicrophoneFault fault) {
    AlertDialog dialog;
    const bool stalled = fault == recording::MicrophoneFault::stalled;
    // Only a microphone that stopped while in use has its own title; a missing and a silent one
    // share the other title and differ in the message.
    dialog.title =
        stalled ? lt.meetingRoom_microphoneStoppedTitle() : lt.meetingRoom_microphoneMissingTitle();
    // There is no default case, so a new kind of fault needs its own case here or the dialog
    // appears without a message.
    switch (fault) {
    case recording::MicrophoneFault::missing:
        dialog.body = lt.meetingRoom_microphoneMissingMessage();
        break;
    case recording::MicrophoneFault::silent:
        dialog.body = lt.meetingRoom_microphoneSilentMessage();
        break;
    case recording::MicrophoneFault::stalled:
        dialog.body = lt.meetingRoom_microphoneStoppedMessage();
        break;
    }
    dialog.buttonText = lt.common_close();
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(true); };
    dialog.dismissable = true;
    ModalOverlay* overlay = buildAlertDialog(context, dialog);
    overlay->setObjectName(QStringLiteral("noMicrophoneDialog"));
    return overlay;
}

namespace {

// One row of the model sheet: a radio mark and the label; a tap closes the sheet with its model.
class ModelTile : public TapArea {
public:
    ModelTile(const QString& label, bool checked, std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent), m_checked(checked) {
        setFixedHeight(52);
        auto* row = new QHBoxLayout(this);
        // The wide left margin keeps the label clear of the radio mark, which is painted around x
        // = 32 with a radius of 9.
        row->setContentsMargins(56, 0, 20, 0);
        auto* text = new QLabel(label, this);
        setTextRole(text, Typo::body1, Token::textPrimary);
        row->addWidget(text, 1);
    }
    bool isChecked() const { return m_checked; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        const QPointF c(32, height() / 2.0);
        p.setPen(QPen(m_checked ? t.primary : t.iconSecondary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 9, 9);
        if (m_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.primary);
            p.drawEllipse(c, 5, 5);
        }
    }

private:
    bool m_checked;
};

} // namespace

// Builds the sheet without showing it. It finishes with the chosen model as an integer, which
// pickModel turns back into the enum; closing it without a choice gives no valid value.
ModalOverlay* buildModelPickerSheet(QWidget* context, ELLMModel current) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("modelPickerSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    // The tiles sit inside the overlay's own card, so their callbacks hold a guarded pointer
    // instead of relying on the overlay still being there.
    QPointer<ModalOverlay> guard(overlay);
    auto* sheet = new RoundedBox(Token::surface, 16);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    // Each pair makes one tile, and the label is also part of the tile's object name, so renaming
    // a label changes that name too.
    const std::pair<QString, ELLMModel> models[] = {
        {QStringLiteral("Claude"), ELLMM_CLAUDE_SONNET_4_5},
        {QStringLiteral("GPT"), ELLMM_GPT_5_MINI},
    };
    for (const auto& [label, model] : models) {
        auto* tile = new ModelTile(
            label, model == current,
            [guard, model = model] {
                if (guard)
                    guard->finish(int(model));
            },
            sheet);
        tile->setObjectName(QStringLiteral("modelTile") + label);
        column->addWidget(tile);
    }
    overlay->setCard(sheet, 560, 0, 0);
    return overlay;
}

// ---- MeetingRoomScreen

namespace {

// What the room's lists use, from the room's context.
RoomListsContext listsContext(const MeetingRoomContext& room) {
    const RoomEngine& engine = room.engine;
    return {.messages = engine.messages,
            .recording = &engine.recording,
            .room = engine.room,
            .uid = engine.uid,
            .timers = engine.timers,
            .clock = engine.clock,
            .localization = room.localization,
            .pages = room.pages,
            .services = room.lists};
}

} // namespace

MeetingRoomScreen::MeetingRoomScreen(const models::JMeeting& meeting, bool autoStart,
                                     MeetingRoomContext context, MeetingSource source,
                                     QWidget* parent)
    : MeetingRoomView(parent) {
    setObjectName(QStringLiteral("meetingRoom"));
    setFillRole(this, Token::background);
    // Has to run first, because it adds an entry to the context, which the state takes over by
    // move a few lines below. The lists likewise take what they need before that move.
    addLanguageSettingsTile(context);
    m_lists = new RoomMessageLists(meeting, listsContext(context), this);
    m_state =
        new MeetingRoomScreenState(meeting, autoStart, std::move(context), std::move(source), this);
    // Built after the state, whose texts it uses.
    m_body = new MeetingRoomBody(m_state->texts(), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body);
    m_body->setTabView(0, m_lists->view(0));
    m_body->setTabView(1, m_lists->view(1));
    // The signal connected next reports only later changes, so the present height is handed over
    // once here.
    m_lists->setInputAreaHeight(m_body->inputAreaHeight());
    connect(m_body, &MeetingRoomBody::inputAreaHeightChanged, m_lists,
            &RoomMessageLists::setInputAreaHeight);
    connect(m_body, &MeetingRoomBody::scrollToBottomRequested, m_lists,
            &RoomMessageLists::scrollToBottom);

    followState();
    followRecordingTaps();
    followComposer();
    // When a recording is running, requestLeave() returns false and opens the question; the room
    // then leaves, if at all, from confirmLeave.
    m_body->appBar()->setBackAction([this] {
        if (requestLeave())
            leave();
    });
    installFollowUpEmailButton();
    connect(&m_state->joinRequests(), &RoomJoinRequests::requestsChanged, this,
            &MeetingRoomScreen::renderJoinRequest);
    // The shown request is looked up again whenever the controls change, not just when the list of
    // requests does.
    connect(m_state, &MeetingRoomScreenState::controlsChanged, this,
            &MeetingRoomScreen::renderJoinRequest);
    // The callback leaves the room directly, without asking about a recording, and then has the
    // meeting actions forget this meeting if it is the current one.
    m_participants = new RoomParticipantActions(*m_state, *m_body, *this, [this] {
        leave();
        m_state->context().actions.meeting.forgetIfCurrent(m_state->meetingId());
    });
    installQuickJoinTile(m_participants->installDrawer());
    // The connections above only report changes, so the first picture has to be drawn explicitly.
    render();
    renderJoinRequest();
}

void MeetingRoomScreen::addLanguageSettingsTile(MeetingRoomContext& context) {
    // The drawer's "Language Settings" opens the host's sheet and refreshes the drawer's title
    // after each save.
    const MeetingLanguageSheetServices& sheet = context.actions.languageSheet;
    // Without a save service there is nothing to open, and an entry the caller has already
    // supplied takes precedence.
    if (!sheet.save || context.participants.tiles.languageSettings)
        return;
    // The services are captured as a copy. The name is a reference into the constructor's context,
    // which is moved away and ends with the constructor, while this function runs later.
    context.participants.tiles.languageSettings = [this, sheet](MeetingRoomDrawer& drawer,
                                                                const models::JMeeting& current) {
        // A save can finish after the drawer or the room has gone, so both are guarded and checked
        // before the title is refreshed.
        QPointer<MeetingRoomDrawer> guard(&drawer);
        QPointer<MeetingRoomScreen> self(this);
        MeetingSettingsBottomSheet::open(this, sheet, current, [guard, self] {
            if (guard && self)
                guard->refreshTitle(self->m_state->meetingTitle());
        });
    };
}

// Connects the state's signals to the screen. Title, tab and controls all lead to the same
// render(), which reads the whole state again, so it does not matter which of them changed or in
// what order.
void MeetingRoomScreen::followState() {
    connect(m_state, &MeetingRoomScreenState::controlsChanged, this, &MeetingRoomScreen::render);
    connect(&m_state->meetingTitle, &core::ObservableBase::changed, this,
            &MeetingRoomScreen::render);
    connect(&m_state->tabIndex, &core::ObservableBase::changed, this, &MeetingRoomScreen::render);
    connect(&m_state->access, &core::ObservableBase::changed, this, [this] {
        // Pages opened from a room that is no longer open are closed before the notice is drawn,
        // so the viewer ends up on the notice and not on a page above it.
        if (m_state->access() != RoomAccess::open)
            closePages();
        render();
    });
    connect(m_state, &MeetingRoomScreenState::toastRequested, this, &MeetingRoomScreen::showToast);
    connect(m_state, &MeetingRoomScreenState::microphoneSettingsRequested, this,
            [this] { m_state->tasks().start(offerSettings()); });
    connect(m_state, &MeetingRoomScreenState::microphoneUnavailable, this,
            [this](recording::MicrophoneFault fault) {
                m_state->tasks().start(tellNoMicrophone(fault));
            });
    // The signal hands over the page. With a stack it is pushed and noted in m_pages for
    // closePages(); without one nobody would take it, so it is deleted.
    connect(m_state, &MeetingRoomScreenState::pageRequested, this, [this](QWidget* page) {
        if (PageStack* stack = PageStack::of(this)) {
            stack->push(page);
            m_pages.append(page);
        } else {
            delete page;
        }
    });
    // The body does not switch tabs by itself: the tap sets the state's index, and its change
    // signal brings the new tab back through render().
    connect(m_body, &MeetingRoomBody::tabSelected, this,
            [this](int index) { m_state->tabIndex.set(index); });
}

void MeetingRoomScreen::followRecordingTaps() {
    connect(m_body, &MeetingRoomBody::recordTapped, this,
            [this] { m_state->tasks().start(m_state->tapRecordButton()); });
    connect(m_body, &MeetingRoomBody::barPrimaryTapped, this, [this] {
        // The look the viewer saw at the tap decides: a microphone starts a recording, and the
        // pause or play mark goes to tapPauseOrResume().
        if (m_body->look().controls.transcriptBar == TranscriptBarLook::microphone)
            m_state->tasks().start(m_state->tapTranscriptBarMicrophone());
        else
            m_state->tasks().start(m_state->tapPauseOrResume());
    });
    connect(m_body, &MeetingRoomBody::barStopTapped, this,
            [this] { m_state->tasks().start(m_state->stopRecording()); });
    connect(m_body, &MeetingRoomBody::liveTranscriptTapped, this,
            [this] { m_state->openLiveTranscription(); });
}

void MeetingRoomScreen::followComposer() {
    RoomComposerState& composer = m_state->composer();
    connect(&composer, &RoomComposerState::changed, this, &MeetingRoomScreen::render);
    // The text lives in the body's field and not in the state, so the state has to ask for it to
    // be emptied.
    connect(&composer, &RoomComposerState::composerCleared, this,
            [this] { m_body->composer()->clear(); });
    connect(m_body, &MeetingRoomBody::sendTapped, this, [this] {
        RoomComposerState& c = m_state->composer();
        c.tasks().start(c.sendTextMessage(m_body->composer()->toPlainText()));
    });
    // Only the state is changed here; the switch, the badge and the hint follow when the state's
    // change is rendered.
    connect(m_body, &MeetingRoomBody::sendModeToggled, this, [this](bool ai) {
        m_state->composer().sendMode.set(ai ? SendMode::ai : SendMode::chat);
    });
    connect(m_body, &MeetingRoomBody::modelPickRequested, this,
            [this] { m_state->tasks().start(pickModel()); });
    connect(m_body, &MeetingRoomBody::renameRequested, this,
            [this] { m_state->tasks().start(rename()); });
    connect(m_body, &MeetingRoomBody::attachTapped, this, &MeetingRoomScreen::attach);
}

void MeetingRoomScreen::installFollowUpEmailButton() {
    // The callback brings the Private tab, index 1, to the front.
    QWidget* button = m_state->context().actions.followUpEmail.button(
        m_state->liveMeeting(), [this] { m_state->tabIndex.set(1); }, m_body);
    if (!button)
        return;
    // The request names a participant of the meeting as it is now.
    if (auto* followUp = qobject_cast<FollowUpEmailButton*>(button)) {
        // The button is the receiver, so the connection ends with it. Another kind of widget is
        // still accepted, but gets no updates of the meeting.
        connect(&m_state->liveMeeting, &core::ObservableBase::changed, followUp,
                [this, followUp] { followUp->setMeeting(m_state->liveMeeting()); });
    }
    m_body->setFollowUpEmailButton(button);
}

MeetingRoomScreen::~MeetingRoomScreen() {
    // The state and the body are children, deleted by the widget base after this part of the
    // room has gone; what they emit then (the state's join listener stops and clears its list)
    // must not reach this screen's slots.
    disconnect(m_state, nullptr, this, nullptr);
    // Disconnecting the state covers only the signals it sends itself; its title, tab index,
    // composer and join requests are separate senders and are named one by one.
    disconnect(&m_state->meetingTitle, nullptr, this, nullptr);
    disconnect(&m_state->tabIndex, nullptr, this, nullptr);
    disconnect(&m_state->composer(), nullptr, this, nullptr);
    disconnect(&m_state->joinRequests(), nullptr, this, nullptr);
    disconnect(m_body, nullptr, this, nullptr);
}

// Removes what this room put on the page stack, from the top down. With room, A, B on the stack, B
// and then A are popped and the room remains; a foreign page on top stops the loop at once.
void MeetingRoomScreen::closePages() {
    m_pages.removeAll(nullptr);
    PageStack* stack = PageStack::of(this);
    // The pages are popped without asking their guards, since the viewer has no choice here. A pop
    // that fails ends the loop, which would otherwise spin on the same page.
    while (stack && stack->top() && m_pages.contains(stack->top()) && stack->popUnguarded()) {
    }
    m_pages.clear();
    // The detail pane beside the room shows what its bubbles opened (a player, a summary, a
    // recording's live transcript): it starts over too, also when no meetings list told it.
    m_state->context().lists.surface.closeDetailPage();
}

// Copies the state into a fresh look, so a field not set here falls back to its default instead of
// keeping an old value.
void MeetingRoomScreen::render() {
    const RoomComposerState& composer = m_state->composer();
    MeetingRoomLook look;
    look.title = m_state->meetingTitle();
    look.tabIndex = m_state->tabIndex();
    look.controls = m_state->controls();
    look.isHost = m_state->isHost();
    look.sendMode = composer.sendMode();
    look.modelLabel = RoomComposerState::modelLabel(composer.selectedModel());
    look.isSending = composer.isSending();
    look.isAskingAI = composer.isAskingAI();
    const l10n::Lt& lt = m_state->texts();
    // For an open room the notice stays empty, and that emptiness is what the body reads as open;
    // a new way of being closed must set a text here.
    switch (m_state->access()) {
    case RoomAccess::open:
        break;
    case RoomAccess::removed:
        look.closedNotice = lt.meetingRoom_removedFromMeetingNotice();
        break;
    case RoomAccess::deleted:
        look.closedNotice = lt.meetingRoom_meetingDeletedNotice();
        break;
    }
    m_body->setLook(look);
    // The host's language button, for the meeting as the room follows it.
    const MeetingLanguageSheetServices& sheet = m_state->context().actions.languageSheet;
    // The button is made once, when the viewer is the host and the service exists, and kept over
    // later renders. It is taken away again when the viewer stops being host.
    if (look.isHost && sheet.save && !m_languageButton) {
        auto* button = new MeetingLanguageButton(
            sheet,
            [state = QPointer(m_state)] {
                // The button asks for the meeting when it needs it and so gets the latest copy; if
                // the state has gone, it gets an empty meeting.
                return state ? state->liveMeeting.get() : models::JMeeting();
            },
            true,
            [this, guard = QPointer(this)] {
                if (guard)
                    render();
            });
        m_languageButton = button;
        m_body->setActions(button);
    } else if (!look.isHost && m_languageButton) {
        m_body->setActions(nullptr);
    }
}

void MeetingRoomScreen::installQuickJoinTile(MeetingRoomDrawer* drawer) {
    // A tile the composition root gives wins; otherwise the room's own switch (the drawer shows
    // it to the host only; the toggle does nothing for anyone else).
    if (!drawer || m_state->context().participants.tiles.quickJoin)
        return;
    RoomJoinRequests& joins = m_state->joinRequests();
    // The tap only starts the toggle. The switch follows through the connection below, when the
    // room's flag has really changed, so it does not run ahead of the request.
    auto* tile = new AutoInviteSwitchTile(
        joins.autoInvite(), [&joins] { joins.tasks().start(joins.onToggleAutoInvite()); });
    // The tile is the receiver, so the updates end when the drawer deletes it.
    connect(&joins.autoInvite, &core::ObservableBase::changed, tile,
            [tile, &joins] { tile->setValue(joins.autoInvite()); });
    drawer->setQuickJoinTile(tile);
}

void MeetingRoomScreen::renderJoinRequest() {
    const std::optional<models::JMeetingJoinRequest> shown = m_state->joinRequests().shownRequest();
    // Three cases: no request removes the card, a request with a card present updates that card,
    // and a first request creates one. Updating in place matters because this also runs on every
    // change of the controls.
    if (!shown) {
        if (m_joinOverlay)
            m_body->setJoinRequestView(nullptr);
        // The body deletes the old card only later, so the pointer is cleared now; the next
        // request then builds a new card instead of filling one about to disappear.
        m_joinOverlay = nullptr;
        return;
    }
    if (m_joinOverlay) {
        m_joinOverlay->setRequest(*shown);
        return;
    }
    m_joinOverlay =
        new JoinRequestOverlay(*shown, m_state->meetingId(), m_state->joinRequests().source());
    // The room's toasts, with the state's own.
    m_joinOverlay->setToastHandler([state = QPointer(m_state)](const QString& text) {
        if (state)
            emit state->toastRequested(text, false);
    });
    m_body->setJoinRequestView(m_joinOverlay);
}

QCoro::Task<void> MeetingRoomScreen::pickModel() {
    QPointer<MeetingRoomScreen> self(this);
    QPointer<ModalOverlay> sheet = buildModelPickerSheet(this, m_state->composer().selectedModel());
    const QVariant chosen = co_await ModalOverlay::showAndWait(sheet, this);
    // The room may have been closed while the sheet was open, so the guard is checked before any
    // member is used. An invalid value means the sheet was closed without a choice, and the model
    // stays as it was.
    if (!self || !chosen.isValid())
        co_return;
    m_state->composer().selectedModel.set(ELLMModel(chosen.toInt()));
}

QCoro::Task<void> MeetingRoomScreen::rename() {
    QPointer<MeetingRoomScreen> self(this);
    // The body checked the host flag of its last look; this checks the state itself before the
    // sheet opens.
    if (!m_state->isHost())
        co_return;
    // An empty result means the sheet was cancelled. Both waits in this method are followed by a
    // check of the guard, as the room can go during either.
    const std::optional<QString> title = co_await openRenameSheet(this, m_state->meetingTitle());
    if (!self || !title)
        co_return;
    const bool saved =
        co_await m_state->context().actions.meeting.rename(this, m_state->meetingId(), *title);
    // The title changes only after a successful save, and without surrounding blanks: "  Plan " is
    // shown as "Plan". Setting it also triggers render() through the title's change signal.
    if (self && saved)
        m_state->meetingTitle.set(title->trimmed());
}

void MeetingRoomScreen::attach() {
    QPointer<MeetingRoomBody> body(m_body);
    // The visibility is read when the action starts, so switching tabs while the attachment is
    // under way does not change where it was meant to go.
    m_state->tasks().start(m_state->context().actions.meeting.attach(
        this, m_state->texts(), m_state->meetingId(),
        [body] {
            if (body)
                body->requestScrollToBottom();
        },
        m_state->userId(), m_state->currentVisibility()));
}

// Runs on every showing of the room, but only the first one announces the first frame to the
// state.
void MeetingRoomScreen::showEvent(QShowEvent* event) {
    MeetingRoomView::showEvent(event);
    // A room pushed as a page guards its pops; in the meeting view pane it is no page.
    if (PageStack* stack = PageStack::of(this); stack && stack->indexOf(this) >= 0)
        stack->setPopGuard(this, [this] { return requestLeave(); });
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the frame that shows the room.
    QTimer::singleShot(0, this, [this] { m_state->onFirstFrame(); });
}

void MeetingRoomScreen::showToast(const QString& text, bool isLong) {
    core::logger.info(QStringLiteral("[MeetingRoom] Toast: ") + text);
    showPlainToast(this, text, isLong ? ToastLength::Long : ToastLength::Short);
}

// Returns true when the room can be left at once; the caller then does the leaving. On false a
// dialog has been opened or is still open, and confirmLeave leaves later if the answer is yes, so
// the caller must do nothing more.
bool MeetingRoomScreen::requestLeave() {
    if (m_state->mayLeave())
        return true;
    // Repeated back presses while the question is open do not stack up further dialogs.
    if (!m_leaveDialog || m_leaveDialog->isFinished())
        m_state->tasks().start(confirmLeave());
    return false;
}

QCoro::Task<void> MeetingRoomScreen::confirmLeave() {
    QPointer<MeetingRoomScreen> self(this);
    m_leaveDialog = buildRecordingInProgressDialog(this, m_state->texts());
    const QVariant answer = co_await ModalOverlay::showAndWait(m_leaveDialog, this);
    if (!self)
        co_return;
    // Both a dismissed dialog and No keep the room and its recording.
    if (!answer.isValid() || !answer.toBool())
        co_return;
    // The recording is cancelled completely before the room goes, because leaving may destroy the
    // state that is doing it; the guard is checked again afterwards.
    co_await m_state->cancelRecording();
    if (self)
        leave();
}

QCoro::Task<void> MeetingRoomScreen::offerSettings() {
    QPointer<ModalOverlay> dialog = buildMicrophoneSettingsDialog(
        this, m_state->texts(),
        [&microphone = m_state->context().actions.microphone] { microphone.openSystemSettings(); });
    // Nothing of the screen is used after this wait, so no guard is needed as in the other
    // coroutines.
    co_await ModalOverlay::showAndWait(dialog, this);
}

QCoro::Task<void> MeetingRoomScreen::tellNoMicrophone(recording::MicrophoneFault fault) {
    QPointer<ModalOverlay> dialog = buildNoMicrophoneDialog(this, m_state->texts(), fault);
    co_await ModalOverlay::showAndWait(dialog, this);
}

bool MeetingRoomScreen::isPage() const {
    const PageStack* stack = PageStack::of(this);
    // Finding a stack is not enough: the room may sit in a pane within one of its pages, so the
    // room itself must be among the pages.
    return stack && stack->indexOf(this) >= 0;
}

void MeetingRoomScreen::goBack() {
    // requestLeave() comes first, so a recording is asked about in the view pane as well. With
    // nothing being recorded, the pane's room stays where it is, and only a room that is a page
    // goes back.
    if (requestLeave() && isPage())
        leave();
}

void MeetingRoomScreen::keyPressEvent(QKeyEvent* event) {
    // Keys the composer and the controls leave unused come up here.
    if (event->matches(QKeySequence::Back) ||
        (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        // Accepting the key keeps it from travelling on to the parent widgets, which could act on
        // it a second time.
        event->accept();
        goBack();
        return;
    }
    MeetingRoomView::keyPressEvent(event);
}

void MeetingRoomScreen::mousePressEvent(QMouseEvent* event) {
    // The mouse's back button follows the same road as the Back key and Escape.
    if (event->button() == Qt::BackButton) {
        event->accept();
        goBack();
        return;
    }
    MeetingRoomView::mousePressEvent(event);
}

// Does not ask about a recording: callers have been through requestLeave() or confirmLeave(), or
// leave regardless.
void MeetingRoomScreen::leave() {
    if (!isPage()) {
        // In the meeting view pane the room goes with its meeting no longer current.
        m_state->closeInViewPane();
        return;
    }
    // isPage() has already shown that there is a stack. The room is popped only while it is on
    // top, so a page above it is not removed by mistake, and without the guard, which would put
    // the question again.
    if (PageStack* stack = PageStack::of(this); stack->top() == this)
        stack->popUnguarded();
}

} // namespace mavunt::ui
