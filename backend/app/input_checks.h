#pragma once

#include "call_rates.h"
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

// A participant's text as the server quotes it in its Markdown (summaries, AI answers): every
// ASCII punctuation character escaped with a backslash and line breaks made spaces, so that it
// reads as the same words and can add no picture, link, autolink, heading, list or HTML.
QString escapeMarkdown(QStringView text);
// The words again: the backslashes escapeMarkdown added taken out.
QString unescapeMarkdown(QStringView text);

using backend::RateLimiter;

// The limiters of the calls whose rate is bounded, one per kind of call: per user, and per
// client address (all of loopback one) for what needs no user (sign-ups, the anonymous pages,
// anonymous guests' join requests).
struct RateLimits {
    RateLimits(const core::Clock& clock, const CallRateLimits& perAddress)
        : follows(clock, limits::kRequestsPerMinute, limits::kRateWindowMicros),
          reports(clock, limits::kRequestsPerMinute, limits::kRateWindowMicros),
          inquiries(clock, limits::kRequestsPerMinute, limits::kRateWindowMicros),
          invitations(clock, limits::kRequestsPerMinute, limits::kRateWindowMicros),
          signUps(clock, perAddress.signUps, CallRateLimits::kHour),
          pages(clock, perAddress.pages, CallRateLimits::kMinute),
          joinRequests(clock, perAddress.joinRequests, CallRateLimits::kMinute) {}

    RateLimiter follows;
    RateLimiter reports;
    RateLimiter inquiries;
    RateLimiter invitations;
    RateLimiter signUps;
    RateLimiter pages;
    RateLimiter joinRequests;
};

} // namespace mavunt::backend::app
