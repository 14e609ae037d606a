#include "access_rules.h"

namespace mavunt::backend {

namespace {
const QString kUser = QStringLiteral("user");
const QString kMeeting = QStringLiteral("meeting");
} // namespace

bool AccessRules::isParticipant(const Principal& caller, const core::DocMap& meeting) {
    const QString byEmail =
        caller.email.isEmpty() ? QString() : QStringLiteral("em:") + caller.email;
    for (const core::DocValue& id : meeting.value(QStringLiteral("participantIds")).array()) {
        const auto text = id.toString();
        if (text && (*text == caller.uid || (!byEmail.isEmpty() && *text == byEmail)))
            return true;
    }
    return false;
}

std::optional<core::DocMap> AccessRules::meeting(const QString& database,
                                                 const QString& meetingId) {
    const QString key = database + QLatin1Char('\n') + meetingId;
    if (auto it = m_meetingCache.constFind(key); it != m_meetingCache.constEnd())
        return *it;
    std::optional<core::DocMap> fields;
    if (auto doc = m_store->document(database, kMeeting + QLatin1Char('/') + meetingId))
        fields = doc->fields;
    m_meetingCache.insert(key, fields);
    return fields;
}

bool AccessRules::canRead(const std::optional<Principal>& caller, const QString& database,
                          const QString& path) {
    if (!caller)
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return false;
    if (segments[0] == kUser)
        return segments[1] == caller->uid;
    if (segments[0] == kMeeting) {
        const auto fields = meeting(database, segments[1]);
        return fields && isParticipant(*caller, *fields);
    }
    return false;
}

bool AccessRules::canWrite(const std::optional<Principal>& caller, const QString& database,
                           const QString& path, const std::optional<core::DocMap>& newFields) {
    // Whoever may read a document may write it.
    if (canRead(caller, database, path))
        return true;
    // Besides, creating a meeting: only one that lists the writer.
    const QStringList segments = path.split(QLatin1Char('/'));
    return caller && segments.size() == 2 && segments[0] == kMeeting &&
           !meeting(database, segments[1]) && newFields && isParticipant(*caller, *newFields);
}

bool AccessRules::canUseObject(const std::optional<Principal>& caller, const QString& objectPath) {
    if (!caller)
        return false;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // "user/{uid}/..." or, under an environment folder, "prod/user/{uid}/...".
    for (qsizetype i = 0; i < 2 && i + 1 < segments.size(); ++i) {
        if (segments[i] == kUser)
            return segments[i + 1] == caller->uid;
    }
    return true;
}

} // namespace mavunt::backend
