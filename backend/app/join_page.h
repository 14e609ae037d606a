#pragma once

#include "app_data.h"
#include "download_server.h"

#include "core/clock.h"

#include <QHash>
#include <QString>

#include <deque>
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
//   kept.
// A person has at most one pending request per meeting; a meeting takes at most
// kMaxRequestsPerWindow new requests per window and holds at most kMaxPendingPerMeeting pending
// ones. Everything the page shows is HTML-escaped.
class JoinPage {
public:
    static constexpr qint64 kMaxBodyBytes = 4096;
    static constexpr int kMaxNameLength = 80;
    static constexpr int kMaxEmailLength = 254;
    static constexpr int kMaxMeetingIdLength = 128;
    static constexpr int kMaxPendingPerMeeting = 20;
    static constexpr int kMaxRequestsPerWindow = 10;
    static constexpr qint64 kWindowMicros = 60LL * 1000000;
    // Meetings whose recent requests are remembered; beyond it, new meetings wait for room.
    static constexpr int kMaxTrackedMeetings = 1000;
    static constexpr int kStatusRefreshSeconds = 3;
    static constexpr const char* kPath = "/record/open";
    static constexpr const char* kStatusPath = "/record/open/status";

    JoinPage(AppData& data, const TokenService& tokens, const core::Clock& clock)
        : m_data(data), m_tokens(tokens), m_clock(clock) {}

    std::optional<HttpResponse> answer(const HttpRequest& request);

private:
    HttpResponse form(const QString& meetingId);
    HttpResponse submit(const HttpRequest& request);
    HttpResponse status(const HttpRequest& request);
    // Whether the meeting may take one more request now; counts it when so.
    bool admit(const QString& meetingId);

    AppData& m_data;
    const TokenService& m_tokens;
    const core::Clock& m_clock;
    QHash<QString, std::deque<qint64>> m_recent;
};

void registerJoinPage(AppService& service);

} // namespace mavunt::backend::app
