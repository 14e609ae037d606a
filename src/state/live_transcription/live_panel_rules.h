#pragma once

#include "core/doc_value.h"
#include "models/meeting/live_transcription_chunk.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// The rules of the live transcription panel that need no widget: how chunk lists merge and are
// ordered for drawing, the language choices, the meeting document's live fields and the summary
// texts' plain forms.
namespace mavunt::state::live {

using Chunk = models::JLiveTranscriptionChunk;

// Every chunk of both lists once, the incoming one winning on an equal id, ascending by
// createdAt. Nothing is ever removed.
QList<Chunk> mergeChunks(const QList<Chunk>& existing, const QList<Chunk>& incoming);
// What the list draws: the final chunks in their order, then the interim ones.
QList<Chunk> displayOrder(const QList<Chunk>& chunks);

// The speaker's palette entry for a key: "speaker_<n>" takes entry n (0 when n does not parse;
// beyond 0..19: -1, the grey); any other key a stable entry of its own.
int speakerPaletteIndex(const QString& key);

// A language the host can choose: code and display name.
struct LanguageOption {
    QString code;
    QString name;
};
// The six languages in menu order: en, ko, ja, zh, es, hi.
const QList<LanguageOption>& languageOptions();
// The option's display name, else the code in upper case.
QString displayLanguage(const QString& code);
// The first three input languages' names joined by " · ", "--" when none.
QString inputLabel(const QStringList& inputLanguages);

// The app's language: the locale's language code with deprecated codes replaced ("iw" is "he",
// "in" is "id", "ji" is "yi"), without region, lower case; "en" for the C locale.
QString deviceLanguage(const QLocale& locale = QLocale());

// The input languages after a chip changed: a fourth choice drops the oldest, an empty set
// becomes "en". `order` keeps the order the languages were chosen in.
struct InputLanguages {
    QStringList languages;
    QStringList order;
};
InputLanguages toggleInputLanguage(InputLanguages current, const QString& code, bool selected);
// The target a translation switched on gets when it has none: the first option that is not an
// input language, else the device language.
QString targetWhenEnabled(const QStringList& inputLanguages, const QString& deviceLang);

// The live fields of the meeting document as the panel applies them.
struct MeetingLanguages {
    QStringList inputLanguages;
    bool translationEnabled = false;
    std::optional<QString> translationTarget;
    QStringList summaryTexts;
};
MeetingLanguages readMeetingLanguages(const core::DocMap& fields, const QString& deviceLang);
// The fields the host's panel writes ("updatedAt" is the server's time).
core::DocMap meetingLanguageFields(const QStringList& inputLanguages, bool translationEnabled,
                                   const std::optional<QString>& translationTarget);

// "01:15", "01:02:05": hours only from one hour on.
QString formatRecordingTime(int seconds);

// The summary card's preview: the texts joined by lines without heading marks, "**", "*" and
// backticks, trimmed; "No summary yet" without texts.
QString summaryPreview(const QStringList& texts);
// A Markdown summary as plain text for the clipboard: no heading or quote marks, bold as
// *text*, links as "label (target)", rules as empty lines, at most one empty line in a row.
QString markdownToPlainText(const QString& markdown);

} // namespace mavunt::state::live
