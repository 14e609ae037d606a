#include "state/integrations/hubspot_auth.h"

#include "api/crm_client_service.h"
#include "core/awaiting.h"
#include "core/logger.h"
#include "wire/method_table.h"

#include <QPointer>
#include <QUrlQuery>

namespace mavunt::state {

using core::logger;

namespace {

constexpr std::chrono::milliseconds kPollInterval{2000};
constexpr qint64 kPollingMs = 45'000;
constexpr std::chrono::milliseconds kEventWindow{45'000};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

bool carriesToken(const core::Result<crm::GetHubSpotTokenResponse>& answer) {
    return answer && answer->success() && answer->isconnected() && !answer->accesstoken().empty();
}

} // namespace

QCoro::Task<bool> waitForConnected(std::function<QCoro::Task<bool>()> check,
                                   HubSpotAuthEvents& events, core::TimerSource& timers,
                                   core::Owner owner, QString state) {
    auto done = std::make_shared<core::Completion<bool>>();
    // The checks started by events and polls; they end with the wait.
    auto checks = std::make_shared<core::TaskScope>();
    auto runCheck = [check, done, scope = checks.get()] {
        scope->start([](std::function<QCoro::Task<bool>()> check,
                        std::shared_ptr<core::Completion<bool>> done) -> QCoro::Task<void> {
            auto checking = check();
            if (co_await std::move(checking))
                done->set(true);
        }(check, done));
    };
    QObject::connect(&events, &HubSpotAuthEvents::connected, checks.get(), runCheck);
    QObject::connect(&events, &HubSpotAuthEvents::refused, checks.get(),
                     [done, state](const QString& refused) {
                         if (!state.isEmpty() && refused == state)
                             done->set(false);
                     });
    // Listening already: a return that comes while the first check runs still ends the wait.
    {
        auto first = check();
        if (co_await std::move(first))
            co_return true;
        if (done->isSet())
            co_return done->value();
    }

    struct Timing {
        std::unique_ptr<core::TimerSource::Handle> poll;
        std::unique_ptr<core::TimerSource::Handle> limit;
    };
    auto timing = std::make_shared<Timing>();
    const qint64 start = timers.nowMs();
    timing->poll = timers.every(
        kPollInterval, [&timers, weak = std::weak_ptr<Timing>(timing), done, runCheck, start] {
            runCheck();
            const auto held = weak.lock();
            if (!held || timers.nowMs() - start < kPollingMs)
                return;
            // Polling is over: only a connected event can still end the wait with true.
            held->limit = timers.after(kEventWindow, [done] { done->set(false); });
            held->poll.reset();
        });

    auto waiting = core::Completion<bool>::wait(done, std::move(owner));
    const std::optional<bool> connected = co_await waiting;
    co_return connected.value_or(false);
}

// ---- HubSpotExternalAuth

QCoro::Task<bool> HubSpotExternalAuth::isConnected() {
    core::Owner owner = m_p.owner;
    auto validity = m_p.tokens.isValid();
    const core::Result<bool> valid = co_await std::move(validity);
    if (owner.isGone())
        co_return false;
    if (valid && *valid)
        co_return true;
    if (!m_p.checkServerConnected)
        co_return false;
    auto checking = m_p.checkServerConnected();
    co_return co_await std::move(checking);
}

QCoro::Task<core::Result<bool>> HubSpotExternalAuth::connect(QString uid) {
    core::Owner owner = m_p.owner;
    auto connectedNow = isConnected();
    if (co_await std::move(connectedNow))
        co_return true;
    if (owner.isGone())
        co_return false;
    auto building = m_p.buildAuthUrl(uid, {});
    const core::Result<HubSpotAuthUrl> url = co_await std::move(building);
    if (owner.isGone())
        co_return false;
    if (!url)
        co_return url.error();
    HubSpotAuthEvents* events = &m_p.events;
    events->addPending(url->state);
    if (!m_p.openUrl || !m_p.openUrl(url->url)) {
        logger.error(QStringLiteral("[HubSpot] The browser did not open the consent page"));
        events->endPending(url->state);
        co_return false;
    }
    HubSpotTokenStore* tokens = &m_p.tokens;
    auto check = [tokens]() -> QCoro::Task<bool> {
        auto validity = tokens->isValid();
        const core::Result<bool> valid = co_await std::move(validity);
        co_return valid&&* valid;
    };
    auto waiting = waitForConnected(check, *events, *m_p.timers, owner, url->state);
    const bool connected = co_await std::move(waiting);
    events->endPending(url->state);
    co_return connected;
}

// ---- HubSpotConnection

HubSpotConnection::HubSpotConnection(HubSpotParts parts, QObject* parent)
    : HubSpotConnection(std::move(parts), std::unique_ptr<api::CrmIntegrationServiceClient>(),
                        parent) {}

HubSpotConnection::HubSpotConnection(HubSpotParts parts,
                                     const api::CrmIntegrationServiceClient& ownClient,
                                     QObject* parent)
    : HubSpotConnection(std::move(parts),
                        std::make_unique<api::CrmIntegrationServiceClient>(ownClient), parent) {}

HubSpotConnection::~HubSpotConnection() = default;

HubSpotConnection::HubSpotConnection(HubSpotParts parts,
                                     std::unique_ptr<api::CrmIntegrationServiceClient> ownClient,
                                     QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_ownClient(std::move(ownClient)),
      m_repository(HubSpotExternalAuth(HubSpotExternalAuth::Parts{
          .buildAuthUrl = [this](QString uid,
                                 QStringList scopes) -> QCoro::Task<core::Result<HubSpotAuthUrl>> {
              crm::GetHubSpotAuthUrlRequest request;
              request.set_userid(uid.toStdString());
              for (const QString& scope : scopes)
                  request.add_scopes(scope.toStdString());
              auto calling = client().call(wire::methods::getHubSpotAuthUrl, std::move(request));
              const auto answer = co_await std::move(calling);
              if (!answer)
                  co_return answer.error();
              const QUrl url(text(answer->authorizationurl()), QUrl::StrictMode);
              if (!url.isValid() || url.scheme().isEmpty())
                  co_return core::Error::make(core::errc::kInternal,
                                              QStringLiteral("no usable authorisation URL"));
              co_return HubSpotAuthUrl{url, text(answer->state())};
          },
          .checkServerConnected = [this] { return checkServerConnected(); },
          .tokens = m_parts.tokens,
          .events = m_parts.events,
          .openUrl = m_parts.openUrl,
          .timers = m_parts.timers,
          .owner = this})) {}

api::CrmIntegrationServiceClient HubSpotConnection::client() {
    return m_ownClient ? *m_ownClient : m_parts.crm.client();
}

QCoro::Task<core::Result<crm::GetHubSpotTokenResponse>>
HubSpotConnection::askServerToken(QString uid, bool withRetry) {
    crm::GetHubSpotTokenRequest request;
    request.set_userid(uid.toStdString());
    if (!withRetry) {
        auto calling = client().call(wire::methods::getHubSpotToken, std::move(request));
        co_return co_await std::move(calling);
    }
    std::function<QCoro::Task<core::Result<crm::GetHubSpotTokenResponse>>(
        api::CrmIntegrationServiceClient)>
        call = [request](api::CrmIntegrationServiceClient client) {
            return client.call(wire::methods::getHubSpotToken, request);
        };
    auto retrying = api::grpcWithRetry(m_parts.crm, std::move(call), ensureAuth());
    co_return co_await std::move(retrying);
}

QCoro::Task<void> HubSpotConnection::storeServerToken(crm::GetHubSpotTokenResponse response,
                                                      QString uid) {
    QPointer<HubSpotConnection> self(this);
    HubSpotTokenStore& tokens = m_parts.tokens;
    const qint64 remaining = response.expiresat() - tokens.nowSeconds();
    if (response.expiresat() <= 0 || remaining <= 0)
        co_return;
    auto reading = tokens.getRefreshToken();
    const auto refresh = co_await std::move(reading);
    if (!self)
        co_return;
    const QString refreshToken = refresh && refresh->has_value() ? **refresh : QString();
    auto saving = tokens.save(text(response.accesstoken()), remaining, refreshToken, uid);
    if (const core::Status saved = co_await std::move(saving); !saved)
        logger.error(QLatin1String(kArea) + QStringLiteral(" The token was not stored"),
                     saved.error().toString());
}

QCoro::Task<bool> HubSpotConnection::checkServerConnected() {
    QPointer<HubSpotConnection> self(this);
    const QString uid = this->uid();
    auto asking = askServerToken(uid, false);
    const auto answer = co_await std::move(asking);
    if (!self)
        co_return false;
    // A token without time left is not a connection.
    if (carriesToken(answer) && answer->expiresat() - m_parts.tokens.nowSeconds() > 0) {
        auto storing = storeServerToken(*answer, uid);
        co_await std::move(storing);
        co_return true;
    }
    if (!self)
        co_return false;
    auto validity = m_parts.tokens.isValid();
    const core::Result<bool> valid = co_await std::move(validity);
    co_return valid&&* valid;
}

QCoro::Task<core::Result<bool>> HubSpotConnection::ensureHubSpotOAuth() {
    QPointer<HubSpotConnection> self(this);
    logger.debug(QLatin1String(kArea) + QStringLiteral(" Ensuring HubSpot OAuth..."));
    auto checking = m_repository.isConnected();
    if (co_await std::move(checking))
        co_return true;
    if (!self)
        co_return false;
    auto connecting = m_repository.connect(uid());
    const core::Result<bool> connected = co_await std::move(connecting);
    if (self && connected && !*connected)
        emit notice(QString::fromUtf8(kNotConnected), true);
    co_return connected;
}

std::function<QCoro::Task<bool>()> HubSpotConnection::ensureAuth() {
    return [self = QPointer<HubSpotConnection>(this)]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto ensuring = self->ensureHubSpotOAuth();
        const core::Result<bool> ensured = co_await std::move(ensuring);
        co_return ensured&&* ensured;
    };
}

QCoro::Task<core::Result<QString>> HubSpotConnection::connectAndAskToken(QString uid) {
    QPointer<HubSpotConnection> self(this);
    auto ensuring = ensureHubSpotOAuth();
    const core::Result<bool> ensured = co_await std::move(ensuring);
    if (!self)
        co_return notConnected();
    if (!ensured) {
        logger.error(QLatin1String(kArea) + QStringLiteral(" The authorisation failed"),
                     ensured.error().toString());
        co_return core::Error::make(core::errc::kFailed,
                                    QStringLiteral("the HubSpot authorisation failed: ") +
                                        ensured.error().toString());
    }
    if (!*ensured)
        co_return notConnected();
    auto again = askServerToken(uid, true);
    const auto answer = co_await std::move(again);
    if (carriesToken(answer))
        co_return text(answer->accesstoken());
    co_return core::Error::make(core::errc::kFailed,
                                QStringLiteral("no HubSpot access token after the authorisation"));
}

core::Error HubSpotConnection::notConnected() {
    return core::Error::make(core::errc::kUnauthenticated,
                             QStringLiteral("no HubSpot access token"));
}

QCoro::Task<core::Result<QString>> HubSpotConnection::getFreshHubSpotToken(QString uid) {
    QPointer<HubSpotConnection> self(this);
    auto asking = askServerToken(uid, true);
    const auto answer = co_await std::move(asking);
    if (!self)
        co_return notConnected();
    if (carriesToken(answer) && answer->expiresat() - m_parts.tokens.nowSeconds() > 0) {
        auto storing = storeServerToken(*answer, uid);
        co_await std::move(storing);
        co_return text(answer->accesstoken());
    }
    if (answer && answer->success() && answer->needsreauth()) {
        // The server's connection has ended: a token kept from it would pass the connection
        // check, and the consent page would never open.
        auto forgetting = m_parts.tokens.clear();
        if (const core::Status forgot = co_await std::move(forgetting); !forgot)
            logger.error(QLatin1String(kArea) + QStringLiteral(" The stored token was not removed"),
                         forgot.error().toString());
        if (!self)
            co_return notConnected();
        auto connecting = connectAndAskToken(uid);
        co_return co_await std::move(connecting);
    }
    auto reading = m_parts.tokens.getAccessToken();
    const auto stored = co_await std::move(reading);
    if (!self)
        co_return notConnected();
    if (stored && stored->has_value() && !(*stored)->isEmpty()) {
        auto validity = m_parts.tokens.isValid();
        const core::Result<bool> valid = co_await std::move(validity);
        if (!self)
            co_return notConnected();
        if (valid && *valid)
            co_return **stored;
    }
    auto connecting = connectAndAskToken(uid);
    co_return co_await std::move(connecting);
}

QCoro::Task<void> HubSpotConnection::handleOAuthReturn(QUrl link) {
    QPointer<HubSpotConnection> self(this);
    const QUrlQuery query(link);
    const QString state = query.queryItemValue(QStringLiteral("state"));
    HubSpotAuthEvents& events = m_parts.events;
    if (!events.isPending(state)) {
        logger.info(QLatin1String(kArea) +
                    QStringLiteral(" An OAuth return without a pending connect was ignored"));
        co_return;
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        logger.info(QLatin1String(kArea) + QStringLiteral(" The consent was refused"));
        events.notifyRefused(state);
        events.endPending(state);
        co_return;
    }
    if (uid().isEmpty()) {
        emit notice(QStringLiteral("User not signed in. Cannot connect HubSpot."), true);
        co_return;
    }
    events.endPending(state);
    auto checking = checkServerConnected();
    co_await std::move(checking);
    if (!self)
        co_return;
    auto validity = m_parts.tokens.isValid();
    const core::Result<bool> valid = co_await std::move(validity);
    if (!self || !valid || !*valid)
        co_return;
    events.notifyConnected();
    emit notice(QString::fromUtf8(kConnectedToast), false);
}

} // namespace mavunt::state
