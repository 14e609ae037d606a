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
// person and meeting; per visitor, the join requests' rate (RateLimits) and kMaxPendingPerVisitor
// waiting requests per meeting, where a visitor who is not signed in is the form the page gave
// (a signed token in it) and a request without one counts as its client address's, and a
// signed-in guest is the account; per client address (all of loopback one: the people on this
// machine share it), the anonymous pages' rate and kMaxPendingPerAddress waiting requests per
// meeting of guests who are not signed in, so that the whole of one machine stays bounded;
// kMaxPendingPerMeeting bounds what a meeting stores, above what one address may fill. A refusal
// says when to try again as the limit that refused stands: in so many seconds for a rate, once
// the host has answered for the waiting requests. Everything the page shows is HTML-escaped.
class JoinPage {
public:
    static constexpr qint64 kMaxBodyBytes = 4096;
    static constexpr int kMaxNameLength = 80;
    static constexpr int kMaxEmailLength = 254;
    static constexpr int kMaxMeetingIdLength = 128;
    static constexpr int kMaxPendingPerMeeting = 200;
    static constexpr int kMaxPendingPerVisitor = 20;
    static constexpr int kMaxPendingPerAddress = 100;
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
    // The requests of the meeting whose record's field holds the value (a visitor, an address)
    // that still wait (or seem to).
    int pendingFrom(const QString& meetingId, const QString& field, const QString& value);
    // A new visitor's token for the form: a random name and its signature.
    QString newVisitor() const;
    // The visitor a request counts as: its form's token when the backend signed it, else its
    // client address.
    QString visitorOf(const QString& token, const QString& address) const;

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
