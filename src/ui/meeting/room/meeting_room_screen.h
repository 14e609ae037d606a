#pragma once

#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/record_controls.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/painted_button.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace mavunt::ui {

class CustomAppBar;
class ModalOverlay;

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
};

// The room's frame: the title bar, the Public and Private tabs, the message area, the
// live-transcript bar with the host's recording buttons and the minimal input row with the
// record button. It shows a look and reports taps; the screen decides what they do.
class MeetingRoomBody : public QWidget {
    Q_OBJECT
public:
    explicit MeetingRoomBody(QWidget* parent = nullptr);

    void setLook(const MeetingRoomLook& look);
    const MeetingRoomLook& look() const { return m_look; }
    CustomAppBar* appBar() const { return m_bar; }
    RoomRoundButton* recordButton() const { return m_record; }
    RoomRoundButton* barPrimaryButton() const { return m_barPrimary; }
    RoomRoundButton* barStopButton() const { return m_barStop; }

signals:
    void tabSelected(int index);
    void recordTapped();
    // The bar's first button: the microphone, pause or resume.
    void barPrimaryTapped();
    void barStopTapped();
    void liveTranscriptTapped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTabs();
    QWidget* buildTranscriptBar();
    QWidget* buildInputRow();

    MeetingRoomLook m_look;
    CustomAppBar* m_bar;
    QList<QLabel*> m_tabs;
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

    // Back while the host records asks first; "Yes" cancels the recording and leaves. Gives
    // whether the room may go now.
    bool requestLeave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void showToast(const QString& text, bool isLong);
    QCoro::Task<void> confirmLeave();
    QCoro::Task<void> offerSettings();
    void leave();

    MeetingRoomScreenState* m_state;
    MeetingRoomBody* m_body;
    std::function<void()> m_openSettings;
    bool m_firstFrameSeen = false;
    // The question while it is open: a second back does not ask again.
    QPointer<ModalOverlay> m_leaveDialog;
};

// The question before leaving a recording room, for the screen and the pictures.
ModalOverlay* buildRecordingInProgressDialog(QWidget* context);
// The offer to open the system settings after the microphone was refused.
ModalOverlay* buildMicrophoneSettingsDialog(QWidget* context, std::function<void()> openSettings);

} // namespace mavunt::ui
