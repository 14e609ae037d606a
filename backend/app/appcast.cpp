// The desktop update feed on the backend's HTTP server:
//   GET /mavunt/downloads/windows/appcast.xml
// An RSS channel with one item per published release. Tests and the developer publish one by
// writing the record "releases/windows" (fields "version", "url", optional "notes") with the
// control service; without it the channel has no items, so nothing is offered.
#include "app_service.h"

#include <QXmlStreamWriter>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kFeedPath{"/mavunt/downloads/windows/appcast.xml"};
constexpr QLatin1StringView kReleaseRecord{"releases/windows"};
constexpr QLatin1StringView kNamespace{"urn:mavunt:appcast"};

QByteArray feed(const std::optional<core::DocMap>& release) {
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeNamespace(kNamespace, QStringLiteral("mavunt"));
    writer.writeStartElement(QStringLiteral("rss"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    writer.writeStartElement(QStringLiteral("channel"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Mavunt"));
    if (release) {
        const QString version =
            release->value(QStringLiteral("version")).toString().value_or(QString());
        const QString url = release->value(QStringLiteral("url")).toString().value_or(QString());
        writer.writeStartElement(QStringLiteral("item"));
        writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Version ") + version);
        writer.writeTextElement(
            QStringLiteral("description"),
            release->value(QStringLiteral("notes")).toString().value_or(QString()));
        writer.writeTextElement(kNamespace, QStringLiteral("version"), version);
        writer.writeStartElement(QStringLiteral("enclosure"));
        writer.writeAttribute(QStringLiteral("url"), url);
        writer.writeAttribute(kNamespace, QStringLiteral("version"), version);
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("application/octet-stream"));
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

} // namespace

void registerAppcast(AppService& service) {
    AppData& data = service.data();
    service.server().downloadServer()->addRoute(
        [&data](const HttpRequest& request) -> std::optional<HttpResponse> {
            if (request.url.path() != kFeedPath)
                return std::nullopt;
            return HttpResponse{200, "OK", "application/rss+xml; charset=utf-8",
                                feed(data.record(kReleaseRecord))};
        });
}

} // namespace mavunt::backend::app
