#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "state/live_transcription/live_chunk_feed.h"
#include "state/recording_delivery.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::ui {

class AutoScrollPill;
class CardCarousel;
class ConnectionAccessory;
class FloatingTransport;
class LanguageCard;
class LiveChunkItems;
class LoadingWidget;
class ModalOverlay;
class PositionedList;
class ReconnectChip;
class SummaryFloatingCard;

// What a live panel uses, built by the root (tests build their own). Every reference outlives
// the panels made with it.
struct LiveTranscriptionContext {
    state::live::LiveChunkFeedDeps feed;
    // The recording engine: the host's controls follow and drive it. None: no controls.
    recording::MeetingRecordingService* recording = nullptr;
    // The signed-in user, who is the host when the meeting says so.
    core::Observable<QString>* uid = nullptr;
    // The one road that stops and delivers a recording, shared with the room. None: the
    // transport's stop does nothing.
    state::RecordingDelivery* delivery = nullptr;
    // The texts of the stop's outcome. None: the built-in English ones.
    const l10n::Localization* localization = nullptr;
    // Opens the live summary page with its texts. Unset: pushed on the panel's page stack.
    std::function<void(QWidget* from, const QStringList& texts)> openSummary;
};

// The live transcript of a meeting, or of one recording of it: the chunks with speaker labels
// and translations, the loading and empty states, auto-scroll with its pill; for the host the
// language card (or the card and summary carousel), the "Reconnect" chip and, while this
// meeting records here, pause, resume and stop; for everyone else the live summary's card.
class LiveTranscriptionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 300;
    static constexpr int kStartScrollMs = 300;
    static constexpr int kNearEdgePx = 100;

    LiveTranscriptionWidget(LiveTranscriptionContext context, models::JMeeting meeting,
                            QString meetingMessageId = {}, QWidget* parent = nullptr);
    ~LiveTranscriptionWidget() override;

    state::live::LiveChunkFeed& feed() { return *m_feed; }
    LiveChunkItems& items() { return *m_items; }
    PositionedList* list() const { return m_list; }

    bool isHost() const;
    bool recordingHere() const;
    bool recordingNow() const;
    bool autoScrollEnabled() const { return m_autoScroll; }
    void scrollToBottom(int durationMs = kScrollMs);

    // What is shown: "loading", "list" or "empty"; the empty state's text.
    QString contentState() const;
    QString emptyText() const;
    AutoScrollPill* pill() const { return m_pill; }
    LanguageCard* languageCard() const { return m_languageCard; }
    CardCarousel* carousel() const { return m_carousel; }
    SummaryFloatingCard* summaryCard() const { return m_summaryCard; }
    SummaryFloatingCard* carouselSummaryCard() const { return m_carouselSummary; }
    ReconnectChip* reconnectChip() const { return m_reconnect; }
    FloatingTransport* transport() const { return m_transport; }
    ConnectionAccessory* accessory() const { return m_accessory; }

    // The sheets: they complete when closed. The open one, if any.
    QCoro::Task<void> openInputLanguageSheet();
    QCoro::Task<void> openTargetLanguageSheet();
    ModalOverlay* openSheet() const;
    // The stop from the transport, through the delivery road (a second one while it runs does
    // nothing); its outcome is told as the room tells it, while the panel is shown.
    QCoro::Task<state::RecordingDelivery::Outcome> stopRecording();
    void pauseOrResume();
    core::TaskScope& tasks() { return m_tasks; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildEmptyState();
    void buildControls();
    void followFeed();
    void followRecording();
    void refresh();
    void refreshLanguages();
    void placeLayers();
    void onScrolled();
    void onChunksMerged(const QList<models::JLiveTranscriptionChunk>& changed);
    void openSummaryPage(const QStringList& texts);

    LiveTranscriptionContext m_context;
    std::unique_ptr<state::live::LiveChunkFeed> m_feed;
    std::unique_ptr<LiveChunkItems> m_items;
    PositionedList* m_list = nullptr;
    LoadingWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_emptyIcon = nullptr;
    AutoScrollPill* m_pill = nullptr;
    QWidget* m_topColumn = nullptr;
    LanguageCard* m_languageCard = nullptr;
    LanguageCard* m_carouselCard = nullptr;
    CardCarousel* m_carousel = nullptr;
    SummaryFloatingCard* m_summaryCard = nullptr;
    SummaryFloatingCard* m_carouselSummary = nullptr;
    ConnectionAccessory* m_accessory = nullptr;
    ConnectionAccessory* m_carouselAccessory = nullptr;
    ReconnectChip* m_reconnect = nullptr;
    FloatingTransport* m_transport = nullptr;
    QPointer<ModalOverlay> m_sheet;
    bool m_autoScroll = true;
    int m_topSpace = 8;
    std::unique_ptr<core::TimerSource::Handle> m_startScroll;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
