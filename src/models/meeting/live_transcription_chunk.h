#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// The wire types, declared here and defined in "meeting.pb.h": only the conversions need them.
class PLiveTranscriptionChunk;

namespace mavunt::db {
struct RLiveTranscriptionChunk;
} // namespace mavunt::db

namespace mavunt::models {

// One piece of live caption text of a recording.
class JLiveTranscriptionChunk {
public:
    struct Fields {
        QString id;
        QString meetingId;
        QString meetingMessageId;
        QString text;
        QString language;
        core::Instant createdAt;
        double startDuration = 0;
        double endDuration = 0;
        bool isFinal = false;
        std::optional<core::Instant> updatedAt;
        std::optional<bool> isRecordingEnded;
        qint64 speaker = 0;
        QString speakerV2;
        QMap<QString, QString> texts; // language code to translation

        bool operator==(const Fields&) const = default;
    };

    JLiveTranscriptionChunk() = default;
    explicit JLiveTranscriptionChunk(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JLiveTranscriptionChunk copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JLiveTranscriptionChunk(std::move(f));
    }

    const QString& id() const { return m_f.id; }
    const QString& meetingId() const { return m_f.meetingId; }
    const QString& meetingMessageId() const { return m_f.meetingMessageId; }
    const QString& text() const { return m_f.text; }
    const QString& language() const { return m_f.language; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    double startDuration() const { return m_f.startDuration; }
    double endDuration() const { return m_f.endDuration; }
    bool isFinal() const { return m_f.isFinal; }
    const std::optional<core::Instant>& updatedAt() const { return m_f.updatedAt; }
    const std::optional<bool>& isRecordingEnded() const { return m_f.isRecordingEnded; }
    qint64 speaker() const { return m_f.speaker; }
    const QString& speakerV2() const { return m_f.speakerV2; }
    const QMap<QString, QString>& texts() const { return m_f.texts; }

    bool operator==(const JLiveTranscriptionChunk&) const = default;

    // `meetingId` is the meeting being recorded; the message's own meeting id is not read.
    static JLiveTranscriptionChunk fromProto(const PLiveTranscriptionChunk& proto,
                                             const QString& meetingId);
    // `updatedAt` is not written; no `isRecordingEnded` is written as false.
    db::RLiveTranscriptionChunk toRealm() const;
    static JLiveTranscriptionChunk fromRealm(const db::RLiveTranscriptionChunk& row);
    // A "createdAt" text is parsed as ISO-8601. Fails when a duration is not a number, a flag not
    // a flag, "speaker" not an integer, "texts" not a map of texts, or a "createdAt" text does
    // not parse.
    // A missing or numeric "createdAt" is the clock's now.
    static core::Result<JLiveTranscriptionChunk>
    fromFirestore(const core::DocMap& map, const core::Clock& clock = core::Clock::system());

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

} // namespace mavunt::models
