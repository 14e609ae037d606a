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
#include "state/email/html_to_text_utils.h"
#include "ui/widgets/markdown_document.h"

#include "announcement.pb.h"
#include "common.pb.h"
#include "meeting.pb.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace mavunt::fuzz {

namespace {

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

// Writes what was read, so that every value a reader let through is also formatted.
template <class T> void show(const core::Result<T>& read) {
    if (read)
        (void)read->toJson();
}

} // namespace

void ejson(const QByteArray& input) {
    const QJsonDocument document = QJsonDocument::fromJson(input);
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    core::Instant instant;
    if (db::ejson::readDate(value, instant))
        (void)db::ejson::writeDate(instant);
    readStored<db::RMeetingMessage>(value);
    readStored<db::RMeeting>(value);
    readStored<db::RUser>(value);
    readStored<db::RAnnouncement>(value);
}

void documents(const QByteArray& input) {
    cloud::MapValue map;
    if (!map.ParseFromArray(input.constData(), int(input.size())))
        return;
    const core::DocMap fields = cloud::fromProtoMap(map);
    const auto rows = models::StoredRows::none();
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
    const char* bytes = input.constData() + 1;
    const int size = int(input.size() - 1);
    const auto rows = models::StoredRows::none();
    switch (quint8(input[0]) % 5) {
    case 0:
        if (PMeeting proto; proto.ParseFromArray(bytes, size))
            (void)models::JMeeting::fromProto(proto, rows).toJson();
        break;
    case 1:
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
    const auto bundle = l10n::OtaBundle::fromJson(QJsonDocument::fromJson(input).object());
    if (!bundle)
        return;
    const QHash<QString, QString> values{{QStringLiteral("name"), QStringLiteral("A")},
                                         {QStringLiteral("count"), QStringLiteral("3")}};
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
    bound(clock.elapsed() < kMaxMs, "time");
    if (!text) {
        bound(text.error().code == core::errc::kResourceExhausted, "refusal");
        return;
    }
    bound(text->size() <= 16 * html.toUtf8().size() + 64, "text size");
    bound(*text == text->trimmed(), "no blank at the ends");
}

void markdownDocument(const QByteArray& input) {
    const QString markdown = QString::fromUtf8(input);
    QElapsedTimer clock;
    clock.start();
    QTextDocument document;
    document.setTextWidth(400);
    int refused = 0;
    ui::MarkdownLook look;
    look.allowPicture = [&refused](const QUrl&) {
        ++refused;
        return false;
    };
    ui::buildMarkdownDocument(document, markdown, look);
    (void)document.size();
    bound(clock.elapsed() < kMaxMs, "time");
    bound(document.characterCount() <= ui::kMaxMarkdownBytes + 1024, "text size");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            bound(!it.fragment().charFormat().isImageFormat(), "no refused picture");
    }
}

const QList<NamedTarget>& targets() {
    static const QList<NamedTarget> all{{"ejson", &ejson},
                                        {"documents", &documents},
                                        {"wire", &wire},
                                        {"ota_bundle", &otaBundle},
                                        {"html_to_text", &htmlToText},
                                        {"markdown_document", &markdownDocument}};
    return all;
}

} // namespace mavunt::fuzz
