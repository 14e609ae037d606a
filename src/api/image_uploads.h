#pragma once

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "wire/proto_utils.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace mavunt::api {

// Images attached to inquiries and reports: each is re-encoded as JPEG and uploaded under the
// signed-in user's folder, one after the other.
class ImageUploads {
public:
    // The longer side of an uploaded image is at most this many pixels.
    static constexpr int kMaxSide = 2048;
    static constexpr int kJpegQuality = 85;

    // The download URLs in the order of the images; empty when nobody is signed in or any image
    // fails (images uploaded before the failure stay in storage).
    static QCoro::Task<QStringList> upload(const ApiPorts& ports, QList<QByteArray> images,
                                           QString folder, QString area);
    // The image as JPEG with its longer side at most maxSide, or an empty array when the bytes
    // are no image.
    static QByteArray toJpeg(const QByteArray& image, int maxSide = kMaxSide);
};

// The one path of inquiries and reports: logs the request, sends it with the user's credentials
// and, when the server took it, logs the analytics event `event` with the answer's text form
// under `eventKey`. A failed call is logged as "<failure><error>". Succeeds when the server took
// it.
template <class Method>
QCoro::Task<core::Status> sendSupportRequest(const WrapperContext& context, QString area,
                                             QString event, QString eventKey, QString failure,
                                             Method method, typename Method::Request request) {
    logRequest(area, event + QStringLiteral(": "), request);
    core::Result<typename Method::Response> response =
        co_await callMainService(context, method, std::move(request));
    if (!response) {
        logDebug(area, failure + response.error().toString());
        co_return response.error();
    }
    logResponse(area, event + QStringLiteral(": answered "), response.value());
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not take the ") + eventKey);
    if (const EventLogger& logEvent = context.ports.logEvent)
        logEvent(event, QVariantMap{{eventKey, wire::toTextFormat(response.value())}});
    co_return core::Status();
}

} // namespace mavunt::api
