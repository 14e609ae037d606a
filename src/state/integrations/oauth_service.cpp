/*
 * Takes a Notion connect from the consent page to the backend's code exchange, and uploads
 * meetings through the same backend. connectNotion() opens the browser and suspends on a
 * completion; handleDeepLink() later matches the returning link by its state and fills the
 * completion with the code, which lets the connect go on. One connect at most is registered, in
 * m_pending, m_pendingState and m_pendingLimit, and completePending() clears the three together.
 * HubSpot returns are handed to their own connection. Connects reduce every failure to false,
 * while uploads keep the error for the caller.
 */
#include "state/integrations/oauth_service.h"

#include "api/notion_grpc_interface.h"
#include "core/logger.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <cstdio>

namespace mavunt::state {

using core::logger;

namespace {

// The code and the state travel in the query, so log lines take the link without it.
QString withoutQuery(const QUrl& link) {
    return link.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

// Scheme, host and path must all match exactly; a path of "/oauth/" with a trailing slash is not a
// return.
bool isReturn(const QUrl& link, const char* host) {
    return link.scheme() == QLatin1String("mavunt") && link.host() == QLatin1String(host) &&
           link.path() == QLatin1String("/oauth");
}

} // namespace

QString newOAuthState() {
    // The 16 bytes are filled as four 32-bit words and become 22 characters: Base64 gives 24, of
    // which the two padding signs are dropped. The URL alphabet has no "+" or "/", so the state
    // comes back from the query unchanged and can be compared as text.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

NotionOAuthConfig NotionOAuthConfig::fromEnvironment(const core::DotEnv& env) {
    const auto read = [&env](const char* key) {
        return env.value(QString::fromLatin1(key)).trimmed();
    };
    NotionOAuthConfig config;
    config.clientId = read("NOTION_CLIENT_ID");
    config.apiOrigin = read("NOTION_API_HOST");
    // A bare host gets https, while a value that names its scheme is kept, so a local http origin
    // works too. Neither host should end in a slash, because the paths added to them begin with
    // one.
    if (config.apiOrigin.isEmpty())
        config.apiOrigin = QStringLiteral("https://api.notion.com");
    else if (!config.apiOrigin.contains(QLatin1String("://")))
        config.apiOrigin.prepend(QStringLiteral("https://"));
    QString web = read("WEB_APP_HOST");
    if (web.isEmpty())
        web = QStringLiteral("app.mavunt.app");
    if (!web.contains(QLatin1String("://")))
        web.prepend(QStringLiteral("https://"));
    config.redirectUri = web + QStringLiteral("/oauth/notion/callback");
    return config;
}

MavuntOAuthService::MavuntOAuthService(api::NotionGrpcInterface* notion,
                                       std::function<NotionOAuthConfig()> config, OpenUrl openUrl,
                                       std::shared_ptr<core::TimerSource> timers,
                                       HubSpotConnection* hubspot, QObject* parent)
    : QObject(parent), m_notion(notion), m_config(std::move(config)), m_openUrl(std::move(openUrl)),
      m_timers(std::move(timers)), m_hubspot(hubspot) {
    // connectNotion() uses m_timers without a check and relies on this fallback.
    if (!m_timers)
        m_timers = core::TimerSource::system();
}

MavuntOAuthService* MavuntOAuthService::init() {
    std::fputs("MavuntOAuthService ready!\n", stdout);
    // Flushed so that the line shows at once even when stdout is a pipe, which is buffered in
    // blocks.
    std::fflush(stdout);
    return this;
}

void MavuntOAuthService::completePending(std::optional<QString> code) {
    if (!m_pending)
        return;
    m_pendingLimit.reset();
    // The members are emptied before set(), since set() may resume the waiting connect and its
    // caller may start a new one; clearing them afterwards would wipe the new connect's state.
    const auto pending = std::exchange(m_pending, nullptr);
    m_pendingState.clear();
    pending->set(std::move(code));
}

void MavuntOAuthService::handleDeepLink(const QUrl& link) {
    const bool notion = isReturn(link, "notion");
    const bool hubspot = isReturn(link, "hubspot");
    if (!notion && !hubspot)
        return;
    logger.debug(QLatin1String(kArea) + QStringLiteral(" Received deep link: ") +
                 withoutQuery(link));
    // Sent before the state is compared, so listeners also get Notion returns that are ignored
    // below.
    emit oauthReturned(link.host(), link);
    const QUrlQuery query(link);
    if (notion) {
        const QString state = query.queryItemValue(QStringLiteral("state"));
        // Only the state of the connect now waiting counts, so a return meant for an earlier
        // connect can't complete a later one. The first return with an error or a code clears
        // m_pending, and a repeat of the same link is then ignored.
        if (!m_pending || state.isEmpty() || state != m_pendingState) {
            logger.warning(QLatin1String(kArea) +
                           QStringLiteral(" A Notion return without its pending connect was "
                                          "ignored"));
            return;
        }
        // An error wins over a code in the same link. A link with neither leaves the connect
        // waiting until its time limit.
        if (query.hasQueryItem(QStringLiteral("error"))) {
            // The text comes from the link, so at most 64 characters of it reach the log.
            logger.error(QLatin1String(kArea) + QStringLiteral(" OAuth error: ") +
                         query.queryItemValue(QStringLiteral("error")).left(64));
            completePending(std::nullopt);
        } else if (const QString code = query.queryItemValue(QStringLiteral("code"));
                   !code.isEmpty()) {
            logger.debug(QLatin1String(kArea) + QStringLiteral(" OAuth code received"));
            completePending(code);
        }
    }
    // This method can't wait for the task, so m_tasks takes it over.
    if (hubspot && m_hubspot)
        m_tasks.start(m_hubspot->handleOAuthReturn(link));
}

QCoro::Task<bool> MavuntOAuthService::connectNotion() {
    QPointer<MavuntOAuthService> self(this);
    const QString state = newOAuthState();
    // Read anew for each connect; without a provider the fields stay empty.
    const NotionOAuthConfig config = m_config ? m_config() : NotionOAuthConfig{};
    QUrl url(config.apiOrigin + QStringLiteral("/v1/oauth/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), config.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), config.redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("owner"), QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);
    logger.debug(QLatin1String(kArea) + QStringLiteral(" Opening Notion OAuth URL: ") +
                 withoutQuery(url));

    // A connect still waiting ends now: its state no longer counts.
    completePending(std::nullopt);
    // Shared by the member, the timer and the wait below, so it lives on when completePending()
    // lets go of the member.
    auto pending = std::make_shared<core::Completion<std::optional<QString>>>();
    // Registered before the browser opens, so that even a very quick return finds its connect.
    m_pending = pending;
    m_pendingState = state;
    m_pendingLimit = m_timers->after(kConnectTimeout, [self, pending] {
        logger.warning(QLatin1String(kArea) + QStringLiteral(" Notion OAuth timed out"));
        // If a newer connect has taken over m_pending, completePending() would end that one; the
        // timer then sets only its own completion.
        if (self && self->m_pending == pending)
            self->completePending(std::nullopt);
        else
            pending->set(std::nullopt);
    });
    if (!m_openUrl || !m_openUrl(url)) {
        logger.error(QLatin1String(kArea) + QStringLiteral(" Could not open the Notion OAuth URL"));
        // Without this, hasPendingConnect() would stay true for a page that never opened, until
        // the time limit.
        completePending(std::nullopt);
        co_return false;
    }
    auto waiting = core::Completion<std::optional<QString>>::wait(pending, this);
    const std::optional<std::optional<QString>> code = co_await waiting;
    if (!self)
        co_return false;
    // The outer optional is the wait's result, the inner one the code. An error return, the time
    // limit and a later connect all fill in an empty inner value and end here.
    if (!code || !code->has_value()) {
        logger.warning(QLatin1String(kArea) + QStringLiteral(" No Notion authorisation code"));
        co_return false;
    }
    if (!m_notion)
        co_return false;
    auto exchanging = m_notion->notionExchangeCodeForToken(**code);
    const auto answer = co_await std::move(exchanging);
    if (!self)
        co_return false;
    // No value means the call itself failed; an answer that did arrive can still refuse the code,
    // which success() tells below.
    if (!answer) {
        logger.error(QLatin1String(kArea) + QStringLiteral(" Error in Notion OAuth flow: ") +
                     answer.error().toString());
        co_return false;
    }
    logger.debug(QLatin1String(kArea) +
                 QStringLiteral(" Exchange response: %1 %2")
                     .arg(answer->success() ? QStringLiteral("true") : QStringLiteral("false"),
                          QString::fromStdString(answer->errormessage())));
    if (answer->success())
        co_return true;
    logger.error(QLatin1String(kArea) + QStringLiteral(" Failed to exchange code: ") +
                 QString::fromStdString(answer->errormessage()));
    co_return false;
}

QCoro::Task<core::Result<QString>> MavuntOAuthService::uploadMeetingToNotion(QString meetingId) {
    logger.debug(QLatin1String(kArea) + QStringLiteral(" Uploading meeting ") + meetingId +
                 QStringLiteral(" to Notion..."));
    if (!m_notion)
        co_return core::Error::make(core::errc::kUninitialized);
    auto uploading = m_notion->uploadMeetingToNotion(meetingId);
    const auto answer = co_await std::move(uploading);
    if (!answer) {
        logger.error(QLatin1String(kArea) + QStringLiteral(" Error uploading meeting to Notion: ") +
                     answer.error().toString());
        co_return answer.error();
    }
    // Looked at before success(), because NotionUploadFlow reacts to this error code by connecting
    // and uploading once more.
    if (answer->shouldconnectnotion()) {
        logger.debug(QLatin1String(kArea) + QStringLiteral(" Notion must be connected first"));
        co_return core::Error::make(core::errc::kNotionConnectionRequired);
    }
    // Success without a page URL counts as a failure, since the URL is what callers get; they then
    // receive the server's message, which may be empty.
    if (answer->success() && !answer->notionpageurl().empty()) {
        logger.debug(QLatin1String(kArea) + QStringLiteral(" Meeting uploaded successfully"));
        co_return QString::fromStdString(answer->notionpageurl());
    }
    logger.error(QLatin1String(kArea) + QStringLiteral(" Failed to upload meeting: ") +
                 QString::fromStdString(answer->errormessage()));
    co_return core::Error::make(core::errc::kFailedPrecondition,
                                QString::fromStdString(answer->errormessage()));
}

} // namespace mavunt::state
