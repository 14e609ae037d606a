/*
 * Builds what the live transcript panel, its full-window screen and the summary and answer pages
 * need from the root's services. The screen's context contains the panel's, so a change to the
 * panel's parts reaches both. Most fields point into the root, which must outlive the widgets
 * using them, and the stored chunks are read only when their callback is called.
 */
#include "app/live_transcription_wiring.h"

#include "api/meeting_grpc_interface.h"
#include "app/app_root.h"
#include "app/storage_hosts.h"
#include "cloud/firebase_settings.h"
#include "db/queries/chunk_queries.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "ui/meeting/room/bubbles/text_bubble.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"
#include "wire/proto_utils.h"

namespace mavunt::app {

ui::LiveTranscriptionContext liveTranscriptionContext(AppRoot& root) {
    ui::LiveTranscriptionContext context;
    context.feed.db = &root.db();
    // Read at each panel: the cloud handles are made again after a failed start.
    context.feed.documents = root.cloud().baseFSRef;
    context.feed.timers = root.recording().timers();
    context.recording = &root.recording();
    context.uid = &root.state().navigation->uid;
    context.delivery = &root.recordingDelivery();
    context.localization = &root.localization();
    return context;
}

ui::LiveTranscriptionScreenContext liveTranscriptionScreenContext(AppRoot& root) {
    ui::LiveTranscriptionScreenContext context;
    context.panel = liveTranscriptionContext(root);
    context.controllers = &root.transcripts();
    db::DbServices* db = &root.db();
    context.storedChunks = [db](const QString& meetingId) {
        QList<models::JLiveTranscriptionChunk> chunks;
        // The lambda holds the services object, not its realm, so each call checks the realm as it
        // is at that moment; while there is none, the list is empty.
        if (!db->realm)
            return chunks;
        for (const auto& row : db->realm->objects(db::queries::chunksOfMeeting(meetingId)))
            chunks.append(models::JLiveTranscriptionChunk::fromRealm(row));
        return chunks;
    };
    // The host's button while recording; its sheet's save needs nothing more from the screen.
    ui::MeetingLanguageSheetServices sheetServices =
        ui::MeetingLanguageSheetServices::of(root.state());
    // Must be set before the move below, because the button gets its services from the moved copy.
    sheetServices.localization = &root.localization();
    context.languageButton =
        [sheet = std::move(sheetServices)](std::function<models::JMeeting()> meeting,
                                           QWidget* parent) -> QWidget* {
        return new ui::MeetingLanguageButton(sheet, std::move(meeting), true, {}, parent);
    };
    context.currentMeeting = &root.state().meetingTab->currentMeeting;
    return context;
}

ui::SummaryPagesContext summaryPagesContext(AppRoot& root) {
    ui::SummaryPagesContext context;
    context.network = &root.network();
    context.storageHosts = storageHostsOf(root.downloadHosts());
    context.translateSummary =
        [meetings = &root.api().meetings](
            QString meetingId, QString messageId,
            QString language) -> QCoro::Task<core::Result<models::JMeetingMessage>> {
        co_return co_await meetings->translateSummary(std::move(meetingId), std::move(messageId),
                                                      std::move(language));
    };
    context.localization = &root.localization();
    return context;
}

QString answerPageTitle(const models::JMeetingMessage& message) {
    return ui::prettyModelName(message.llmModel());
}

} // namespace mavunt::app
