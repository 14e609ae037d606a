#pragma once

// The room's seams for its message lists live on MeetingRoomBody: setTabView, currentTab with
// tabSelected and currentTabChanged, inputAreaHeight with inputAreaHeightChanged, and
// scrollToBottomRequested.

#include "ui/meeting/meeting_room_view.h"
#include "ui/meeting/room/join_request_overlay.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/record_controls.h"
#include "ui/meeting/room/room_composer_state.h"
#include "ui/widgets/painted_button.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace mavunt::ui {

class AiSparkleSwitch;
class CustomAppBar;
class MeetingRoomDrawer;
class ModalOverlay;
class ModelBadge;
class RoomMessageLists;
class RoomParticipantActions;

// A round button of the room's recording controls: a filled circle with a drawn glyph, or a
// spinner while busy; an inert one ignores taps.
class RoomRoundButton : public PaintedButton {
    Q_OBJECT
public:
    enum class Glyph { microphone, stop, pause, play, plus, send };
    RoomRoundButton(Glyph glyph, qreal diameter, QWidget* parent = nullptr);

    void setGlyph(Glyph glyph);
    Glyph glyph() const { return m_glyph; }
    void setFill(QColor fill);
    void setGlyphColor(QColor color);
    void setInert(bool inert) { m_inert = inert; }
    bool isInert() const { return m_inert; }
    QSize sizeHint() const override;

protected:
    bool acceptsTap() const override { return !m_inert && !isBusy(); }
    void paintEvent(QPaintEvent*) override;

private:
    Glyph m_glyph;
    qreal m_diameter;
    QColor m_fill;
    QColor m_glyphColor;
    bool m_inert = false;
};

// What the room's frame shows: plain values, so the pictures can show every state.
struct MeetingRoomLook {
    QString title;
    int tabIndex = 0;
    RecordControls controls;
    // The host may rename the meeting from its title and sees the participant button.
    bool isHost = false;
    SendMode sendMode = SendMode::chat;
    // The model's name on the badge, shown in AI mode.
    QString modelLabel = RoomComposerState::modelLabel(ELLMM_GPT_5_MINI);
    bool isSending = false;
    bool isAskingAI = false;
    // Set when the room is read-only: the notice saying why takes the place of the toolbar and
    // the input bar.
    QString closedNotice;
};

// The room's frame: the title bar with the Public and Private tabs over a body of five layers,
// from the bottom up: the tab views (the message lists), the toolbar, the input bar, the
// live-transcript bar with the host's recording buttons, and the join-request slot. The toolbar
// and the input bar float over the lower edge of the lists, the live-transcript bar over their
// upper edge. It shows a look and reports taps; the screen decides what they do.
class MeetingRoomBody : public QWidget {
    Q_OBJECT
public:
    // The toolbar's height: the recording controls' 36 and a margin.
    static constexpr int kToolbarHeight = 44;
    // The input bar's height until it has been laid out.
    static constexpr int kInitialInputAreaHeight = 100;

    // The texts are lt's.
    explicit MeetingRoomBody(const l10n::Lt& lt, QWidget* parent = nullptr);

    void setLook(const MeetingRoomLook& look);
    const MeetingRoomLook& look() const { return m_look; }
    CustomAppBar* appBar() const { return m_bar; }
    RoomRoundButton* recordButton() const { return m_record; }
    RoomRoundButton* barPrimaryButton() const { return m_barPrimary; }
    RoomRoundButton* barStopButton() const { return m_barStop; }
    QPlainTextEdit* composer() const { return m_composer; }
    RoomRoundButton* sendButton() const { return m_send; }
    AiSparkleSwitch* sparkleSwitch() const { return m_sparkle; }
    ModelBadge* modelBadge() const { return m_badge; }
    SendButtonLook sendButtonLook() const;

    // The slots other parts of the room fill. The body takes each widget and deletes the one it
    // replaces; none empties the slot.
    // The app bar's actions, before the menu button (the meeting's language).
    void setActions(QWidget* actions);
    // The host's participant button on the toolbar; shown for the host only.
    void setParticipantButton(QWidget* button);
    void setFollowUpEmailButton(QWidget* button);
    // The join-request card over the top of the body; none hides it.
    void setJoinRequestView(QWidget* view);
    // The end drawer: a 280-px panel over the room's right edge, opened by the menu button (shown
    // once there is a drawer) and closed by a click beside it or Esc.
    void setDrawer(QWidget* drawer);
    void openDrawer();
    void closeDrawer();
    bool isDrawerOpen() const;

    // The view of a tab (0 Public, 1 Private). The body takes it, deletes the one it replaces,
    // and fills the tab's layer with it; only the current tab's layer is shown. The lists keep a
    // bottom padding of inputAreaHeight() + kToolbarHeight so that their last item stays clear
    // of the toolbar.
    void setTabView(int tab, QWidget* view);
    QWidget* tabView(int tab) const;
    // The tab whose view is shown.
    int currentTab() const { return m_look.tabIndex; }
    // The input bar's real height, kept in step with its layout (1 to 4 lines of text).
    int inputAreaHeight() const { return m_inputAreaHeight; }
    // Asks the lists to show their newest item (after an attachment or a send).
    void requestScrollToBottom() { emit scrollToBottomRequested(); }

signals:
    // A tab was tapped: a request; the tab shown changes when the look says so.
    void tabSelected(int index);
    // The tab shown changed, whatever moved it.
    void currentTabChanged(int index);
    void inputAreaHeightChanged(int height);
    void scrollToBottomRequested();
    void recordTapped();
    // The bar's first button: the microphone, pause or resume.
    void barPrimaryTapped();
    void barStopTapped();
    void liveTranscriptTapped();
    // The host tapped the title.
    void renameRequested();
    void attachTapped();
    // The enabled send button was tapped.
    void sendTapped();
    // The sparkle switch asks for AI mode (true) or chat mode.
    void sendModeToggled(bool ai);
    // A long press on the switch or a tap on the badge.
    void modelPickRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* buildTabs();
    QWidget* buildTranscriptBar(QWidget* parent);
    QWidget* buildToolbar(QWidget* parent);
    QWidget* buildInputBar(QWidget* parent);
    QWidget* buildDrawerHost();
    void layoutLayers();
    void fitComposer();
    void renderComposer();
    static void fillSlot(QWidget* slot, QWidget* content);

    const l10n::Lt& m_lt;
    MeetingRoomLook m_look;
    CustomAppBar* m_bar;
    QList<QLabel*> m_tabs;
    // The body under the app bar; its layers are placed by hand.
    QWidget* m_stage = nullptr;
    QWidget* m_tabLayers[2] = {nullptr, nullptr};
    QWidget* m_toolbar = nullptr;
    QWidget* m_inputBar = nullptr;
    QWidget* m_noticeBar = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_transcriptLayer = nullptr;
    QWidget* m_joinSlot = nullptr;
    QWidget* m_actionsSlot = nullptr;
    QWidget* m_menuButton = nullptr;
    QWidget* m_drawerHost = nullptr;
    QWidget* m_drawerSlot = nullptr;
    AiSparkleSwitch* m_sparkle = nullptr;
    QWidget* m_badgeGap = nullptr;
    ModelBadge* m_badge = nullptr;
    QWidget* m_participantSlot = nullptr;
    QWidget* m_followUpSlot = nullptr;
    RoomRoundButton* m_send = nullptr;
    int m_inputAreaHeight = kInitialInputAreaHeight;
    QWidget* m_transcriptBar = nullptr;
    RoomRoundButton* m_barPrimary = nullptr;
    RoomRoundButton* m_barStop = nullptr;
    QWidget* m_barButtons = nullptr;
    QPlainTextEdit* m_composer = nullptr;
    QWidget* m_recordGap = nullptr;
    RoomRoundButton* m_record = nullptr;
};

// The meeting room in the desktop meeting view: the frame over its state. Opening, following the
// meeting and closing are the state's; the screen shows the toasts and dialogs it asks for and
// guards the pops of a page stack it sits on while the host records.
class MeetingRoomScreen : public MeetingRoomView {
    Q_OBJECT
public:
    MeetingRoomScreen(const models::JMeeting& meeting, bool autoStart, MeetingRoomContext context,
                      MeetingSource source, QWidget* parent = nullptr);
    ~MeetingRoomScreen() override;

    QString meetingId() const override { return m_state->meetingId(); }
    bool autoStartRecording() const override { return m_state->autoStartRecording(); }
    void setAutoStartRecording(bool on) override { m_state->setAutoStartRecording(on); }

    MeetingRoomScreenState& state() { return *m_state; }
    MeetingRoomBody& body() { return *m_body; }
    // The drawer and the participant roads.
    RoomParticipantActions& participants() { return *m_participants; }

    // Back while the host records asks first; "Yes" cancels the recording and leaves. Gives
    // whether the room may go now.
    bool requestLeave();
    // The desktop's own back in the room: Esc, the Back key and the mouse's back button. A room
    // pushed as a page goes back as its app bar's button does; in the meeting view pane there is
    // no page to go back to, so only the host's recording makes it ask, and "Yes" closes the room.
    void goBack();
    // The card of the join request shown to the host; none while no request waits.
    JoinRequestOverlay* joinRequestOverlay() const { return m_joinOverlay; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isPage() const;
    void addLanguageSettingsTile(MeetingRoomContext& context);
    void followState();
    void followRecordingTaps();
    void followComposer();
    void installFollowUpEmailButton();
    void render();
    void renderJoinRequest();
    void installQuickJoinTile(MeetingRoomDrawer* drawer);
    void showToast(const QString& text, bool isLong);
    QCoro::Task<void> pickModel();
    QCoro::Task<void> rename();
    void attach();
    QCoro::Task<void> confirmLeave();
    QCoro::Task<void> offerSettings();
    QCoro::Task<void> tellNoMicrophone(recording::MicrophoneFault fault);
    void leave();

    MeetingRoomScreenState* m_state;
    MeetingRoomBody* m_body;
    QPointer<QWidget> m_languageButton;
    RoomMessageLists* m_lists;
    RoomParticipantActions* m_participants = nullptr;
    bool m_firstFrameSeen = false;
    // The question while it is open: a second back does not ask again.
    QPointer<ModalOverlay> m_leaveDialog;
    // Cleared when the card goes, also when it goes with the body after this screen.
    QPointer<JoinRequestOverlay> m_joinOverlay;
    // The pages the room opened over itself (the live transcript, a message's details) and the
    // detail pane's: they show the meeting, so they close when its viewer no longer takes part
    // in it.
    QList<QPointer<QWidget>> m_pages;
    void closePages();
};

// The question before leaving a recording room, for the screen and the pictures.
ModalOverlay* buildRecordingInProgressDialog(QWidget* context, const l10n::Lt& lt);
// The sheet of the models that answer questions, "Claude" then "GPT", the current one checked;
// closed with the chosen ELLMModel as an int, or nothing when dismissed.
ModalOverlay* buildModelPickerSheet(QWidget* context, ELLMModel current);
// The offer to open the system settings after the microphone was refused.
ModalOverlay* buildMicrophoneSettingsDialog(QWidget* context, const l10n::Lt& lt,
                                            std::function<void()> openSettings);
// The notice that no recording can be made without a usable microphone, and what to do.
ModalOverlay* buildNoMicrophoneDialog(QWidget* context, const l10n::Lt& lt,
                                      recording::MicrophoneFault fault);

} // namespace mavunt::ui
