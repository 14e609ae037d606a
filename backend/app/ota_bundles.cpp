// The translation service for over-the-air texts, on the backend's HTTP server:
//   GET /ota/<project id>/bundle?appVersion=..&currentVersion=..  with "Authorization: Bearer
//   <token>"
// 200 with {"version": N, "languages": [{"locale": "en", "texts": {key: text}}]}, 304 when
// currentVersion is the newest, 404 when there is no bundle, 401 when the token is refused.
// Tests publish tokens and bundles through the control service.
#include "app_service.h"

#include "cloud/test_control.pb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace mavunt::backend::app {

namespace {

// Matched against the still-encoded path: the project id is exactly one segment, and capture 1
// holds it in its percent-encoded form.
const QRegularExpression kBundlePath(QStringLiteral("^/ota/([^/]+)/bundle$"));
// The bundle for every app version that has none of its own.
constexpr QLatin1StringView kAnyVersion{"*"};

// The record that holds the project's token hash; its bundles lie below it. The id goes into the
// path as it is, so both handlers check it with isValidSegment first.
QString projectPath(const QString& projectId) {
    return QStringLiteral("otaProjects/") + projectId;
}

QString bundlePath(const QString& projectId, const QString& appVersion) {
    return projectPath(projectId) + QStringLiteral("/bundles/") +
           (appVersion.isEmpty() ? kAnyVersion : appVersion);
}

HttpResponse status(int code, const QByteArray& reason) {
    return HttpResponse{code, reason, "text/plain; charset=utf-8", reason + '\n'};
}

// Rebuilds the stored record as the response body. A text that is not a string keeps its key and
// goes out as an empty string, so one bad entry does not cost the client the rest of its language.
QByteArray bundleJson(const core::DocMap& bundle) {
    QJsonArray languages;
    for (const core::DocValue& language : bundle.value(QStringLiteral("languages")).array()) {
        QJsonObject texts;
        const core::DocMap map = language[QStringLiteral("texts")].map();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            texts.insert(it.key(), it.value().toString().value_or(QString()));
        languages.append(
            QJsonObject{{QStringLiteral("locale"),
                         language[QStringLiteral("locale")].toString().value_or(QString())},
                        {QStringLiteral("texts"), texts}});
    }
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
    const QJsonObject object{{QStringLiteral("version"),
                              double(bundle.value(QStringLiteral("version")).toInt().value_or(0))},
                             {QStringLiteral("languages"), languages}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Installs the reading route and the publishing handler, which meet only in the records under
// projectPath and bundlePath. Both lambdas keep a reference to the service's data, so that data
// must outlive them.
void registerOtaBundles(AppService& service) {
    AppData& data = service.data();

    service.server().downloadServer()->addRoute([&data](const HttpRequest& request)
                                                    -> std::optional<HttpResponse> {
        // The encoded form matters: an id with "%2F" in it still counts as one segment here, and
        // is decoded only after the match. Decoding first would let the id change how the path is
        // split.
        const auto match = kBundlePath.match(request.url.path(QUrl::FullyEncoded));
        if (!match.hasMatch())
            return std::nullopt;
        const QString projectId = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
        // Checked after decoding, because the decoded id is what becomes part of a record path.
        if (!cloud::DocPath::isValidSegment(projectId))
            return status(404, "Not Found");
        // An unknown project accepts no token at all.
        const auto project = data.record(projectPath(projectId));
        const QByteArray prefix = "Bearer ";
        const QByteArray authorization = request.headers.value("authorization");
        // Stays empty when the project is unknown or has no token hash; the check below refuses
        // both.
        const QByteArray expected = project ? project->value(QStringLiteral("tokenHash"))
                                                  .toString()
                                                  .value_or(QString())
                                                  .toLatin1()
                                            : QByteArray();
        // The empty hash is tested first, so nothing is ever compared with a missing one. An
        // unknown project and a wrong token get the same 401, so the answer does not tell which
        // projects exist. For "Bearer abc" the text "abc" is hashed and compared with the stored
        // hash.
        if (expected.isEmpty() || !authorization.startsWith(prefix) ||
            !AppData::sameSecret(
                AppData::hashSecret(QString::fromUtf8(authorization.mid(prefix.size()))).toLatin1(),
                expected))
            return status(401, "Unauthorized");

        const QUrlQuery query(request.url);
        const QString appVersion =
            query.queryItemValue(QStringLiteral("appVersion"), QUrl::FullyDecoded);
        // The version's own bundle comes first, then the one for any version. A missing, unusable
        // or "*" version is not refused: it goes straight to the second lookup.
        std::optional<core::DocMap> bundle;
        if (!appVersion.isEmpty() && cloud::DocPath::isValidSegment(appVersion) &&
            appVersion != kAnyVersion)
            bundle = data.record(bundlePath(projectId, appVersion));
        if (!bundle)
            bundle = data.record(bundlePath(projectId, {}));
        if (!bundle)
            return status(404, "Not Found");
        // A missing or non-numeric currentVersion leaves this false, and the full bundle is sent.
        // The comparison is for equality, not order: with version 7 stored, a client at 7 gets
        // 304, while clients at 6 and at 8 both get the bundle, so going back to a lower version
        // reaches them too.
        bool known = false;
        const int current = query.queryItemValue(QStringLiteral("currentVersion")).toInt(&known);
        if (known && current == bundle->value(QStringLiteral("version")).toInt().value_or(-1))
            return HttpResponse{304, "Not Modified", "text/plain; charset=utf-8", {}};
        return HttpResponse{200, "OK", "application/json", bundleJson(*bundle)};
    });

    // One request can set the project's token and also publish or remove one bundle. With a
    // version it stores the bundle; without one it deletes the bundle at that path, even when the
    // request brings a token.
    service.server().setControlHandler(
        QStringLiteral("PublishOtaBundle"),
        [&data](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            cloud::PublishOtaBundleRequest req;
            if (!req.ParseFromArray(bytes.constData(), int(bytes.size())))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("unreadable request"));
            const QString projectId = QString::fromStdString(req.project_id());
            const QString appVersion = QString::fromStdString(req.app_version());
            // The bundle for any version is addressed by an empty version only; a literal "*" is
            // refused, so that there is one way to name it.
            if (!cloud::DocPath::isValidSegment(projectId) ||
                (!appVersion.isEmpty() &&
                 (!cloud::DocPath::isValidSegment(appVersion) || appVersion == kAnyVersion)))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("unusable project or version"));
            // Starts from the stored record, so that a request without a token keeps the present
            // hash.
            core::DocMap project = data.record(projectPath(projectId)).value_or(core::DocMap());
            // Only the hash is stored; the route hashes the token it receives in the same way
            // before comparing.
            if (!req.token().empty())
                project.insert(QStringLiteral("tokenHash"),
                               AppData::hashSecret(QString::fromStdString(req.token())));
            // Without a hash the route would answer 401 to every request for this project, so such
            // a record is not created.
            if (!project.contains(QStringLiteral("tokenHash")))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("a new project needs a token"));
            core::Status stored = data.putRecord(projectPath(projectId), project);
            // The bundle is touched only once the project record is stored; a failure of either
            // step ends in the error answer below.
            if (stored && req.has_version()) {
                core::DocArray languages;
                for (const cloud::OtaLanguage& language : req.languages()) {
                    core::DocMap texts;
                    for (const auto& [key, text] : language.texts())
                        texts.insert(QString::fromStdString(key), QString::fromStdString(text));
                    languages.append(core::DocMap{
                        {QStringLiteral("locale"), QString::fromStdString(language.locale())},
                        {QStringLiteral("texts"), texts}});
                }
                stored = data.putRecord(bundlePath(projectId, appVersion),
                                        {{QStringLiteral("version"), qint64(req.version())},
                                         {QStringLiteral("languages"), languages}});
            } else if (stored) {
                stored = data.deleteRecord(bundlePath(projectId, appVersion));
            }
            if (!stored)
                return call->finish(internalError(stored.error()));
            call->reply(
                QByteArray::fromStdString(cloud::PublishOtaBundleResponse().SerializeAsString()));
        });
}

} // namespace mavunt::backend::app
