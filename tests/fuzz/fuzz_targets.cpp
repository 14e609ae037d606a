/*
 * Runs raw fuzzer bytes through the program's readers and aborts when a reader breaks a promise,
 * so that the fuzzer records the input. The targets up to otaBundle() look for crashes only: they
 * read the bytes and write out whatever was accepted. From htmlToText() on, they also check time,
 * output size and the form of the result. Being refused is a normal outcome for an input. The
 * bytes can arrive through QByteArray::fromRawData(), without a terminating null, so code here has
 * to go by size().
 */
#include "fuzz_targets.h"

#include "cloud/doc_value_proto.h"
#include "db/engine/ejson.h"
#include "db/schema/schema.h"
#include "l10n/ota_bundle.h"
#include "l10n/ota_translations.h"
#include "models/announcement/announcement.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/meeting/user_meeting_setting.h"
#include "models/user/user.h"
#include "state/audio_player/transcript_file.h"
#include "state/email/html_to_text_utils.h"
#include "ui/meeting/qr/qr_payload_rules.h"
#include "ui/widgets/link_utils.h"
#include "ui/widgets/markdown_document.h"

#include "announcement.pb.h"
#include "common.pb.h"
#include "meeting.pb.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace mavunt::fuzz {

namespace {

// A value that does not fit T is simply skipped. One that does is written back, so the writer
// meets the same odd values as the reader.
template <class T> void readStored(const QJsonValue& value) {
    if (const auto object = db::ejson::read<T>(value))
        (void)db::ejson::writeText(*object);
}

// A reader past its bounds is a finding like a crash: the fuzzer stops on the abort.
void bound(bool held, const char* what) {
    if (!held)
        qFatal("bound broken: %s", what);
}

// Far above what any input of the fuzzers' sizes takes; a reader past it has lost its bound.
constexpr qint64 kMaxMs = 5000;
// A bound broken is a crash, so the fuzzer keeps the input and the replay test fails on it.
void require(bool holds, const char* what, qsizetype inputSize) {
    // The cast matches %lld on each platform, as the width of qsizetype varies.
    if (!holds)
        qFatal("fuzz bound broken: %s (input of %lld bytes)", what, qlonglong(inputSize));
}

// The time a reader may take: generous for a slow sanitized build, yet far below what a
// quadratic path takes on a large input.
void requireTime(const QElapsedTimer& clock, qsizetype inputSize) {
    // In milliseconds: 2 seconds plus 1 ms per 1000 bytes, so an input of 1,000,000 bytes may take
    // 3 seconds.
    require(clock.elapsed() <= 2000 + inputSize / 1000, "time", inputSize);
}

// Writes what was read, so that every value a reader let through is also formatted.
template <class T> void show(const core::Result<T>& read) {
    // A refusal passes silently, since there is nothing to format.
    if (read)
        (void)read->toJson();
}

} // namespace

void ejson(const QByteArray& input) {
    // Bytes that are not JSON give a null document, whose object() is empty, so the readers below
    // then get {} instead of the target ending early.
    const QJsonDocument document = QJsonDocument::fromJson(input);
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    core::Instant instant;
    if (db::ejson::readDate(value, instant))
        (void)db::ejson::writeDate(instant);
    // The same value is offered to unrelated types, so they also meet fields that are missing or
    // of another kind.
    readStored<db::RMeetingMessage>(value);
    readStored<db::RMeeting>(value);
    readStored<db::RUser>(value);
    readStored<db::RAnnouncement>(value);
}

void documents(const QByteArray& input) {
    cloud::MapValue map;
    // Bytes that are not a protobuf map never reach the readers, so they end the run without being
    // a finding.
    if (!map.ParseFromArray(input.constData(), int(input.size())))
        return;
    const core::DocMap fields = cloud::fromProtoMap(map);
    // No stored rows are supplied, which leaves the result depending on the input alone and lets a
    // finding be replayed.
    const auto rows = models::StoredRows::none();
    // One map goes to all the models, whatever it was shaped for. Those that return a Result go
    // through show(); the last one returns a plain object and is written directly.
    show(models::JMeeting::fromFirestore(QStringLiteral("m1"), fields, rows));
    show(models::JMeetingMessage::fromFirestore(fields, rows));
    show(models::JProfile::fromFirestore(fields));
    show(models::JGuestProfile::fromFirestore(fields));
    show(models::JLiveTranscriptionChunk::fromFirestore(fields));
    show(models::JSpeakerTag::fromFirestore(fields));
    show(models::JUserMeetingSetting::fromFirestore(fields));
    (void)models::JEmailFollowUp::fromFirestore(fields).toJson();
}

void wire(const QByteArray& input) {
    if (input.isEmpty())
        return;
    // The first byte only chooses the message type; the message itself starts after it.
    const char* bytes = input.constData() + 1;
    const int size = int(input.size() - 1);
    const auto rows = models::StoredRows::none();
    // The cast matters where char is signed: byte 0xFF would be -1 and give a negative remainder,
    // while as quint8 it is 255 and picks case 0. A first byte of 7 gives 2, the user message.
    // Changing the divisor or the order of cases changes what saved inputs test.
    switch (quint8(input[0]) % 5) {
    case 0:
        if (PMeeting proto; proto.ParseFromArray(bytes, size))
            (void)models::JMeeting::fromProto(proto, rows).toJson();
        break;
    case 1:
        // This one is turned back into a protobuf message instead of JSON, so the writer for the
        // wire is covered too.
        if (PMeetingMessage proto; proto.ParseFromArray(bytes, size))
            (void)models::JMeetingMessage::fromProto(proto, rows).toProto();
        break;
    case 2:
        if (PUser proto; proto.ParseFromArray(bytes, size))
            (void)models::JUser::fromProto(proto, rows).toJson();
        break;
    case 3:
        if (PAnnouncement proto; proto.ParseFromArray(bytes, size))
            show(models::JAnnouncement::fromProto(proto));
        break;
    default:
        if (PLiveTranscriptionChunk proto; proto.ParseFromArray(bytes, size))
            (void)models::JLiveTranscriptionChunk::fromProto(proto, QStringLiteral("m1")).toJson();
        break;
    }
}

void otaBundle(const QByteArray& input) {
    // JSON that is not an object becomes an empty one here, and the bundle reader decides what to
    // make of it.
    const auto bundle = l10n::OtaBundle::fromJson(QJsonDocument::fromJson(input).object());
    if (!bundle)
        return;
    // Gives the formatter two names it can fill in; downloaded texts with other placeholders show
    // how it copes with names that have no value.
    const QHash<QString, QString> values{{QStringLiteral("name"), QStringLiteral("A")},
                                         {QStringLiteral("count"), QStringLiteral("3")}};
    // Accepting the bundle is not enough: its texts are formatted later with real values, so each
    // one is tried here.
    for (const l10n::OtaLanguage& language : bundle->languages) {
        for (const QString& text : language.texts)
            (void)l10n::OtaTranslations::formatDownloaded(text, values);
    }
    (void)bundle->toJson();
}

void htmlToText(const QByteArray& input) {
    const QString html = QString::fromUtf8(input);
    QElapsedTimer clock;
    clock.start();
    const auto text = state::HtmlToTextUtils::convertHtmlToPlainText(html);
    // Checked before looking at the result, so a slow refusal counts as well.
    bound(clock.elapsed() < kMaxMs, "time");
    if (!text) {
        // Running into a resource limit is the only accepted reason to refuse; any other error
        // code is a finding.
        bound(text.error().code == core::errc::kResourceExhausted, "refusal");
        return;
    }
    // Measured against the decoded text and not the raw input, because fromUtf8() replaces invalid
    // bytes with a character that takes three. For 100 bytes of HTML the limit is 1664 characters.
    bound(text->size() <= 16 * html.toUtf8().size() + 64, "text size");
    bound(*text == text->trimmed(), "no blank at the ends");
}

void markdownDocument(const QByteArray& input) {
    const QString markdown = QString::fromUtf8(input);
    QElapsedTimer clock;
    clock.start();
    QTextDocument document;
    // A fixed width makes the layout wrap lines, and the size() call after building forces that
    // layout, so its cost falls within the measured time.
    document.setTextWidth(400);
    int refused = 0;
    ui::MarkdownLook look;
    // Refuses every picture, so an image found in the finished document got there without
    // respecting the answer.
    look.allowPicture = [&refused](const QUrl&) {
        ++refused;
        return false;
    };
    ui::buildMarkdownDocument(document, markdown, look);
    (void)document.size();
    bound(clock.elapsed() < kMaxMs, "time");
    // A fixed limit, not one relative to the input: it has to hold however long the Markdown is.
    bound(document.characterCount() <= ui::kMaxMarkdownBytes + 1024, "text size");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            bound(!it.fragment().charFormat().isImageFormat(), "no refused picture");
    }
}

void qrPayload(const QByteArray& input) {
    const QString text = QString::fromUtf8(input);
    QElapsedTimer clock;
    clock.start();
    const ui::QrPayload payload = ui::classifyQrPayload(text, QStringLiteral("mavunt.app"));
    requireTime(clock, input.size());
    const qsizetype n = input.size();
    if (payload.kind == ui::QrPayload::Kind::unsupported) {
        // A caller that overlooks the kind must not find anything usable in a refused payload.
        require(payload.value.isEmpty() && payload.participantId().isEmpty(), "empty refusal", n);
        return;
    }
    // Counted in characters of the decoded text, not in bytes of the input.
    require(text.size() <= ui::kMaxProfileLinkLength, "accepted text length", n);
    switch (payload.kind) {
    case ui::QrPayload::Kind::email:
        require(payload.value.size() <= ui::kMaxEmailLength, "address length", n);
        require(payload.participantId() == QStringLiteral("em:") + payload.value, "em: id", n);
        break;
    case ui::QrPayload::Kind::linkedin:
        require(ui::isValidLinkedinId(payload.value), "LinkedIn id", n);
        // The only address fetched is the one rebuilt from the id.
        require(payload.url == ui::linkedinProfileUrl(payload.value), "canonical link", n);
        break;
    case ui::QrPayload::Kind::shortLink:
        // A short link names no participant yet, so it carries a handle but no id.
        require(payload.value.size() <= 15 && payload.participantId().isEmpty(), "handle", n);
        (void)ui::consentLink(QStringLiteral("mavunt.app"), payload.value);
        break;
    // Already returned above; listed so that the switch names this kind as well.
    case ui::QrPayload::Kind::unsupported:
        break;
    }
}

void links(const QByteArray& input) {
    const QString text = QString::fromUtf8(input);
    QElapsedTimer clock;
    clock.start();
    // The three helpers share one time limit, so a slow one shows up whichever it is.
    const ui::LinkUtils::Linkified linked = ui::LinkUtils::linkify(text);
    const QString id = ui::LinkUtils::extractLinkedinId(text);
    (void)ui::LinkUtils::hostMatches(text, QStringLiteral("linkedin.com"));
    requireTime(clock, input.size());
    const qsizetype n = input.size();
    // Escaping takes at most 6 characters per character; a link's address at most 9 per
    // character (percent-encoded UTF-8) and its tags a fixed few.
    require(linked.html.size() <= 16 * text.size() + 32 * linked.links.size(), "markup size", n);
    // Allows one link per three characters, plus one: 9 characters may give at most 4.
    require(linked.links.size() <= text.size() / 3 + 1, "link count", n);
    // Only the helper's own links are markup: everything else was escaped.
    static const QRegularExpression ownTags(QStringLiteral(R"(<a href="[^"<>]*">|</a>)"));
    // Works on a copy, as remove() changes its string. Once the helper's own tags are gone, a
    // remaining '<' must come from the input: a typed <b> has to appear as &lt;b&gt;.
    require(!QString(linked.html).remove(ownTags).contains(QLatin1Char('<')), "escaping", n);
    require(id.size() <= text.size(), "id length", n);
}

void transcriptFile(const QByteArray& input) {
    QElapsedTimer clock;
    clock.start();
    const auto file = state::parseTranscriptFile(input);
    requireTime(clock, input.size());
    if (!file)
        return;
    const qsizetype n = input.size();
    // Every element takes at least "{}" and a separator.
    const qsizetype parsed = file->utterances ? file->utterances->size() : 0;
    // Skipped elements count as well, since they take up input too. For 10 bytes the limit is 6.
    require(parsed + file->skipped <= n / 2 + 1, "utterance count", n);
    // Adds up the text that came out, to compare it with the bytes that went in.
    qsizetype characters = file->language.value_or(QString()).size();
    if (file->utterances) {
        for (const PUtterance& utterance : *file->utterances)
            characters += qsizetype(utterance.transcript().size());
    }
    require(characters <= n, "text size", n);
}

// Maps a name to its function for callers that choose a target at run time. The names are in snake
// case while the functions are not, so "html_to_text" is htmlToText(). The list is built on the
// first call and then shared; a new target is found here only once it has an entry.
const QList<NamedTarget>& targets() {
    static const QList<NamedTarget> all{{"ejson", &ejson},
                                        {"documents", &documents},
                                        {"wire", &wire},
                                        {"ota_bundle", &otaBundle},
                                        {"html_to_text", &htmlToText},
                                        {"markdown_document", &markdownDocument},
                                        {"qr_payload", &qrPayload},
                                        {"links", &links},
                                        {"transcript_file", &transcriptFile}};
    return all;
}

} // namespace mavunt::fuzz
