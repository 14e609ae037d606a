#pragma once

#include "core/result.h"

#include <QString>

#include <google/protobuf/message.h>

// How the call wrappers log: the request's text form at debug level before a call, a success
// line at info level, a failure line at error level. The request is logged in its redacted form
// (credentials, codes, links and personal data masked), and the logger cuts the query part off
// every link, so no token, code or signed link reaches the log.
namespace mavunt::api {

// "<tag> <text><redacted text form of the request>" at debug level.
void logRequest(const QString& tag, const QString& text, const google::protobuf::Message& request);
// "<tag> <text><redacted text form of the response>" at debug level.
void logResponse(const QString& tag, const QString& text,
                 const google::protobuf::Message& response);
void logDebug(const QString& tag, const QString& text);
void logSuccess(const QString& tag, const QString& text);
void logFailure(const QString& tag, const QString& text);
// "<tag> <text><error>", e.g. "Failed to leave meeting: unavailable: connection refused".
void logFailure(const QString& tag, const QString& text, const core::Error& error);

} // namespace mavunt::api
