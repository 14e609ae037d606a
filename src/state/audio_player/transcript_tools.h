#pragma once

#include "models/email/recipient_tag.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"

#include "meeting.pb.h"

#include <QList>
#include <QString>

#include <optional>

namespace mavunt::state {

// The plain-text copy of a transcript: "SPEAKER n:" headings (speaker number + 1) before each
// change of speaker, every utterance on a line of its own, one empty line between utterances of
// one speaker and two before a new heading. The raw utterances, not the merged paragraphs.
QString formatTranscriptForCopy(const QList<PUtterance>& utterances);

// The key that groups live chunks into speaker blocks: `speakerV2`, else "speaker_<number>".
QString liveSpeakerKey(const models::JLiveTranscriptionChunk& chunk);
// The label of a block: "Speaker <n + 1>" for "speaker_<n>" (0 when n does not parse), else the
// key itself.
QString liveSpeakerLabel(const QString& key);
// The plain-text copy of live chunks in the order given: a label line per speaker block, blocks
// apart by an empty line, "[INTERIM] " before chunks that are not final; blank chunks are left
// out and start no block. No line break at the end; "" without chunks.
QString formatLiveTranscriptionForCopy(const QList<models::JLiveTranscriptionChunk>& chunks);

// The recipients the transcript's speaker sheet offers: every participant of the meeting with a
// known e-mail address in participant order (one record per address, the later participant's,
// in the earlier one's place), then the signed-in user when their address is not among them yet.
QList<models::RecipientTag> buildRecipients(const models::JMeeting& meeting,
                                            const QString& signedInUserId,
                                            const std::optional<models::JProfile>& myProfile);

// The LinkedIn id a recipient's guest profile page is opened with: the participant id without
// its "li:" prefix, or "" when it is not a LinkedIn participant.
QString linkedinIdOf(const models::RecipientTag& recipient);

// One entry of the translation menu.
struct TranslationChoice {
    QString code; // "" for no translation
    QString name;
    QString flag;
};
// The six entries in menu order: none, English, Korean, Japanese, Chinese, Spanish.
const QList<TranslationChoice>& translationChoices();
// Whether the transcript's own language is this entry's ("en" for "en-US").
bool isDetectedLanguage(const QString& code, const QString& transcriptLanguage);
// The settings key of the chosen target language, shared by every player.
inline constexpr const char* kTargetLanguageKey = "transcriptionTargetLanguage";

} // namespace mavunt::state
