#pragma once

#include "input_limits.h"

#include "core/clock.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::backend::app {

// The program's shared e-mail pattern over the whole text (no trimming, no line breaks), at most
// limits::kEmailLength characters.
bool isEmailAddress(const QString& text);

// Why a participant id is not one of the forms a meeting lists (a plain user id, or "em:" with an
// e-mail address, "li:" with a LinkedIn id, "pn:" with a phone number, "nm:" with a name); none
// for a usable id.
std::optional<QString> participantIdProblem(const QString& id);
// The same for every id of a request, and for their number (limits::kParticipantIdsPerCall).
std::optional<QString> participantIdsProblem(const QStringList& ids);

bool hasControlCharacters(QStringView text);

// Counts each user's calls of one kind over a sliding minute. Users whose last call is older than
// the window are forgotten as others call, so the table holds only the users of the last minute.
class RateLimiter {
public:
    explicit RateLimiter(const core::Clock& clock, int perWindow = limits::kRequestsPerMinute,
                         qint64 windowMicros = limits::kRateWindowMicros)
        : m_clock(clock), m_perWindow(perWindow), m_windowMicros(windowMicros) {}

    // Counts the call and says whether it is within the user's allowance; a refused call is not
    // counted, so a user who keeps calling is let in again once the window has moved on.
    bool admit(const QString& uid);

    int trackedUsers() const { return int(m_calls.size()); }

private:
    void forgetIdle(qint64 now);

    const core::Clock& m_clock;
    int m_perWindow;
    qint64 m_windowMicros;
    QHash<QString, QList<qint64>> m_calls;
    qint64 m_lastSweep = 0;
};

// The limiters of the calls whose rate is bounded, one per kind of call.
struct RateLimits {
    explicit RateLimits(const core::Clock& clock)
        : follows(clock), reports(clock), inquiries(clock), invitations(clock) {}

    RateLimiter follows;
    RateLimiter reports;
    RateLimiter inquiries;
    RateLimiter invitations;
};

} // namespace mavunt::backend::app
