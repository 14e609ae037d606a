#pragma once

#include "ui/summary/summary_pages.h"
#include "ui/transcription/live_transcription_screen.h"
#include "ui/transcription/live_transcription_widget.h"

namespace mavunt::app {

class AppRoot;

// The live panel's parts from the root: its database, document store, engine and message layer.
ui::LiveTranscriptionContext liveTranscriptionContext(AppRoot& root);
// The full-window live transcript of a meeting (the room's live transcription page).
ui::LiveTranscriptionScreenContext liveTranscriptionScreenContext(AppRoot& root);
// The summary and answer pages: the network for allowed pictures and the summary translation.
ui::SummaryPagesContext summaryPagesContext(AppRoot& root);
// The title of a full answer page: the model that was asked, by its display name.
QString answerPageTitle(const models::JMeetingMessage& message);

} // namespace mavunt::app
