#pragma once

#include "app_data.h"
#include "download_server.h"
#include "input_checks.h"

#include <QString>

#include <optional>

namespace mavunt::backend::app {

class AppService;

// The page where a person who is not in a meeting asks to join it, standing in for the guests'
// web service. It lives where the meeting's link points, on the backend's HTTP origin: the
// program's link "mavunt://record/open?mid=<id>" is "<origin>/record/open?mid=<id>" here.
// - GET shows a form for a name or an e-mail address;
// - POST (form-encoded, at most kMaxBodyBytes) writes the join request
//   "meeting/{id}/join_request/{requestId}" (`participantId` "em:<address>", "nm:<name>", or the
//   user id of a caller whose ID token verifies; `status` "pending"; `createdAt`), then sends the
//   browser to the request's status page;
// - GET "/record/open/status?mid=..&request=..&key=.." shows whether the host has decided,
//   refreshing itself while the request waits. The key is the person's alone: only its hash is
//   kept, in a record ("joinPages/{requestId}") that lasts kRecordLifetimeSeconds.
// The page tells an anonymous visitor nothing about the meeting's people: a name or address that
// is already in the meeting, or already waiting, gets the same answer as any other (a status
// page that waits), and no second request is written. A signed-in user, who asks as themselves,
// is told. Limits, none of which one visitor can fill for the others: one pending request per
// person and meeting; per client address (all of loopback one: the people on this machine share
// it), the anonymous pages' rate, kMaxPendingPerAddress waiting requests per meeting of guests
// who are not signed in, and their join requests' rate (RateLimits), which a signed-in guest's
// requests count per account instead; kMaxPendingPerMeeting bounds what a meeting stores, well
// above what one address may fill. Everything the page shows is HTML-escaped.
class JoinPage {
public:
    static constexpr qint64 kMaxBodyBytes = 4096;
    static constexpr int kMaxNameLength = 80;
    static constexpr int kMaxEmailLength = 254;
    static constexpr int kMaxMeetingIdLength = 128;
    static constexpr int kMaxPendingPerMeeting = 200;
    static constexpr int kMaxPendingPerAddress = 20;
    // A request's record, and the request while still pending, go a day after it was left.
    static constexpr qint64 kRecordLifetimeSeconds = 24 * 3600;
    static constexpr int kPurgeIntervalMs = 60 * 1000;
    static constexpr int kStatusRefreshSeconds = 3;
    static constexpr const char* kPath = "/record/open";
    static constexpr const char* kStatusPath = "/record/open/status";

    JoinPage(AppData& data, const TokenService& tokens, RateLimits& rates)
        : m_data(data), m_tokens(tokens), m_rates(rates) {}

    std::optional<HttpResponse> answer(const HttpRequest& request);

private:
    HttpResponse form(const QString& meetingId);
    HttpResponse submit(const HttpRequest& request);
    HttpResponse status(const HttpRequest& request);
    // The client's requests of the meeting that still wait (or seem to).
    int pendingFrom(const QString& meetingId, const QString& address);

    AppData& m_data;
    const TokenService& m_tokens;
    RateLimits& m_rates;
};

// Removes the join pages' records that expired by `now` (UNIX seconds), and the requests among
// them still pending; gives how many records went.
int purgeExpiredJoinPages(AppData& data, qint64 now);
// Removes the join pages' records of a meeting (its requests go with its documents).
void removeJoinPagesOf(AppData& data, const QString& meetingId);

void registerJoinPage(AppService& service);

} // namespace mavunt::backend::app
