#pragma once

#include "core/task_scope.h"
#include "ui/audio_player/audio_player_context.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QHBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class CustomAppBar;
class PlaybackSeekBar;

// One recorded audio message of a meeting: the "Transcription" tab (the transcript following the
// playback, with the seek bar and the play, back and forward buttons below it) and the "Live" tab
// (the live chunks captured during this recording). While the recording is still being made or
// transcribed it shows that instead; a message that did not reach the server offers a resend.
// The app bar's tools follow the tab: copy, the host's transcript retry, search and the
// translation language on "Transcription"; copy of the live chunks on "Live".
class AudioPlayerScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { TranscriptionTab = 0, LiveTab = 1 };
    // What the "Transcription" tab shows, first match wins.
    enum class Content { Generating, Processing, Resend, Transcript, LoadingTranscript, Error };

    AudioPlayerScreen(AudioPlayerContext context, models::JMeetingMessage message,
                      QString localFilePath = {}, QString audioUrl = {}, QWidget* parent = nullptr);
    ~AudioPlayerScreen() override;

    state::AudioPlayerController& controller() { return *m_controller; }
    state::AudioPlayerTranscript& transcript() { return *m_transcript; }
    const models::JMeetingMessage& message() const;
    const std::optional<models::JMeeting>& meeting() const { return m_meeting; }

    // The conditions of the views, from the message, the meeting and the clock.
    bool hasTranscript() const;
    bool isAudioGenerating() const;
    bool isTranscriptProcessing() const;
    bool shouldShowResendButton() const;
    bool isHost() const;

    // Whole-screen spinner while neither audio nor transcript has settled.
    bool isShowingSpinner() const;
    int currentTab() const;
    void selectTab(int tab);
    Content content() const { return m_content; }
    bool controlsVisible() const;
    bool isShowingLiveLoading() const;
    QWidget* livePanel() const { return m_livePanel; }
    PlaybackSeekBar* seekBar() const { return m_seekBar; }
    QString positionText() const;
    QString durationText() const;
    QString errorText() const;
    TranscriptionWidget* transcriptionWidget() const { return m_transcriptView; }
    CustomAppBar* appBar() const { return m_appBar; }

    // The app-bar tools shown now, left to right, by name: "copyTranscript", "retryTranscript",
    // "retrying", "search", "translation", "copyLive".
    QStringList toolNames() const;
    QToolButton* tool(const QString& name) const;
    QString translationChipText() const;
    QMenu* translationMenu() const { return m_languageMenu; }

    // The back control: playback stops and the page leaves its stack (and is deleted).
    void leave();

    // Controls.
    void togglePlayPause();
    void seekToPosition(double fraction);
    void seekBack();
    void seekForward();
    void seekToUtterance(const PUtterance& utterance);
    QString hoverTime(double fraction) const;
    // Minutes (two digits at least, not wrapped at an hour) and seconds: 3,725 s is "62:05".
    static QString formatDuration(qint64 ms);

    // The resend button. Ignored while a resend runs.
    QCoro::Task<void> resendMessage();

    // Tools.
    const QString& targetLanguage() const { return m_targetLanguage; }
    void chooseTargetLanguage(const QString& code);
    void copyAllTranscripts();
    QCoro::Task<void> copyLiveTranscription();
    QCoro::Task<void> updateSpeakerTags(QList<models::JSpeakerTag> tags);
    QList<models::RecipientTag> recipients() const;
    void openRecipient(const models::RecipientTag& recipient);

signals:
    // A toast was shown (its text), for the tests and the logs.
    void toastShown(const QString& text);

private:
    void buildUi();
    CustomAppBar* buildAppBar();
    QWidget* buildTabsPage();
    QWidget* buildTranscriptionPage();
    void buildStateViews();
    TranscriptionWidget* buildTranscriptView();
    QWidget* buildControls();
    QWidget* centredView(QWidget* top, const QString& title, const QString& body);
    void refresh();
    void refreshContent();
    void refreshControls();
    void refreshTools();
    // The app bar's tools for the tab and the transcript, by name.
    QStringList wantedTools() const;
    QToolButton* buildTool(const QString& name);
    QToolButton* buildTranslationChip();
    void fillLanguageMenu();
    void refreshLive();
    void refreshMinuteTick();
    void loadMeeting();
    void loadTargetLanguagePreference();
    void pushTranscriptInputs();
    void toast(const QString& text, bool longToast = false);
    const l10n::Lt& texts() const;
    qint64 minutesSinceCreated() const;
    qint64 nowMicros() const;

    AudioPlayerContext m_context;
    QString m_localFilePath;
    QString m_audioUrl;
    std::unique_ptr<state::AudioPlayerSession> m_session;
    // The session's.
    state::AudioPlayerController* m_controller = nullptr;
    state::AudioPlayerTranscript* m_transcript = nullptr;

    std::optional<models::JMeeting> m_meeting;
    bool m_isMeetingLoading = false;
    bool m_isSearchVisible = false;
    QString m_targetLanguage;
    Content m_content = Content::LoadingTranscript;
    bool m_copyBusy = false;
    bool m_tagsBusy = false;
    std::unique_ptr<core::TimerSource::Handle> m_minuteTick;

    CustomAppBar* m_appBar = nullptr;
    QWidget* m_tools = nullptr;
    QHBoxLayout* m_toolsLayout = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QWidget* m_tabsPage = nullptr;
    QTabBar* m_tabBar = nullptr;
    QStackedWidget* m_tabPages = nullptr;
    QStackedWidget* m_contentStack = nullptr;
    QWidget* m_generatingView = nullptr;
    QWidget* m_processingView = nullptr;
    QWidget* m_resendView = nullptr;
    QWidget* m_loadingTranscriptView = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorLabel = nullptr;
    QToolButton* m_errorResend = nullptr;
    QList<QToolButton*> m_resendButtons;
    TranscriptionWidget* m_transcriptView = nullptr;
    QWidget* m_controls = nullptr;
    PlaybackSeekBar* m_seekBar = nullptr;
    QLabel* m_positionLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QToolButton* m_playButton = nullptr;
    QStackedWidget* m_liveStack = nullptr;
    QWidget* m_liveLoading = nullptr;
    QWidget* m_livePanel = nullptr;
    QMenu* m_languageMenu = nullptr;

    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
