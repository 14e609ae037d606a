/*
 * Turns each logging call into one finished string, tag first, and passes it to the shared logger.
 * The rendered message or error follows the text with no separator, so the caller's text must
 * bring its own, as "failed: " does.
 */
#include "api/wrapper_log.h"

#include "core/logger.h"
#include "wire/proto_utils.h"

namespace mavunt::api {

using namespace wire;

namespace {

// An empty tag still leaves the leading space.
QString line(const QString& tag, const QString& text) {
    return tag + QLatin1Char(' ') + text;
}

} // namespace

void logRequest(const QString& tag, const QString& text, const google::protobuf::Message& request) {
    core::logger.debug(line(tag, text + toLogText(request)));
}

void logResponse(const QString& tag, const QString& text,
                 const google::protobuf::Message& response) {
    core::logger.debug(line(tag, text + toLogText(response)));
}

void logDebug(const QString& tag, const QString& text) {
    core::logger.debug(line(tag, text));
}

void logSuccess(const QString& tag, const QString& text) {
    core::logger.info(line(tag, text));
}

void logFailure(const QString& tag, const QString& text) {
    core::logger.error(line(tag, text));
}

// Only this overload adds the error's own text.
void logFailure(const QString& tag, const QString& text, const core::Error& error) {
    core::logger.error(line(tag, text + error.toString()));
}

} // namespace mavunt::api
