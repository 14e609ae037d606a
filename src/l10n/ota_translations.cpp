#include "l10n/ota_translations.h"

#include "core/logger.h"
#include "l10n/composite_message_lookup.h"
#include "l10n/http_ota_bundle_source.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace mavunt::l10n {

using core::logger;

namespace {

constexpr QLatin1StringView kTag{"[OTA]"};

// Two to four letters, an optional four-letter script, an optional two-letter or three-digit
// region.
bool hasLocaleNameForm(const QString& name) {
    static const QRegularExpression kForm(
        QStringLiteral("^[a-zA-Z]{2,4}(_[a-zA-Z]{4})?(_([a-zA-Z]{2}|[0-9]{3}))?$"));
    return kForm.match(name).hasMatch();
}

} // namespace

OtaTranslations::OtaTranslations(QString projectId, QString appVersion,
                                 std::unique_ptr<OtaBundleSource> source,
                                 std::unique_ptr<OtaBundleStore> store,
                                 std::shared_ptr<MessageResolver> wrapped)
    : m_projectId(std::move(projectId)), m_appVersion(normalizedAppVersion(appVersion)),
      m_source(std::move(source)), m_store(std::move(store)), m_wrapped(std::move(wrapped)) {
    m_bundle = emptyBundle();
}

std::shared_ptr<OtaTranslations> OtaTranslations::init(Intl& intl, QString projectId,
                                                       QString appVersion,
                                                       std::unique_ptr<OtaBundleSource> source,
                                                       std::unique_ptr<OtaBundleStore> store) {
    std::shared_ptr<MessageResolver> wrapped = intl.sharedMessageLookup();
    // A second init wraps what the first one wrapped, never the first client itself.
    if (const auto previous = std::dynamic_pointer_cast<OtaTranslations>(wrapped))
        wrapped = previous->m_wrapped;
    if (!wrapped)
        wrapped = std::make_shared<CompositeMessageLookup>();

    std::shared_ptr<OtaTranslations> client(
        new OtaTranslations(std::move(projectId), std::move(appVersion), std::move(source),
                            std::move(store), std::move(wrapped)));
    if (client->m_source && client->m_store) {
        const std::optional<OtaBundle> stored = client->m_store->load();
        if (stored && stored->projectId == client->m_projectId &&
            stored->appVersion == client->m_appVersion) {
            client->m_bundle = *stored;
            logger.info(kTag + QStringLiteral(" Restored bundle version ") +
                        QString::number(stored->version));
        } else if (stored || QFile::exists(client->m_store->path())) {
            client->m_store->remove();
            logger.info(kTag + QStringLiteral(" Dropped a stored bundle of another project or "
                                              "app version"));
        }
    }
    intl.setMessageLookup(client);
    return client;
}

std::shared_ptr<OtaTranslations> OtaTranslations::initFromEnvironment(Intl& intl,
                                                                      const core::DotEnv& env) {
    const QString projectId = env.value(QString::fromLatin1(kProjectIdKey)).trimmed();
    const QString token = env.value(QString::fromLatin1(kTokenKey)).trimmed();
    const QString baseUrl = env.value(QString::fromLatin1(kBaseUrlKey)).trimmed();
    const QString appVersion = QCoreApplication::applicationVersion();

    QStringList missing;
    if (projectId.isEmpty())
        missing << QString::fromLatin1(kProjectIdKey);
    if (token.isEmpty())
        missing << QString::fromLatin1(kTokenKey);
    if (baseUrl.isEmpty())
        missing << QString::fromLatin1(kBaseUrlKey);
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!baseUrl.isEmpty() && (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()))
        missing << QString::fromLatin1(kBaseUrlKey) + QStringLiteral(" (not a valid address)");
    if (!missing.isEmpty()) {
        logger.warning(kTag +
                       QStringLiteral(" Over-the-air texts are off, built-in texts only; "
                                      "not set: ") +
                       missing.join(QStringLiteral(", ")));
        return init(intl, projectId, appVersion, nullptr, nullptr);
    }
    return init(intl, projectId, appVersion, std::make_unique<HttpOtaBundleSource>(url, token),
                std::make_unique<OtaBundleStore>());
}

QString OtaTranslations::normalizedAppVersion(const QString& version) {
    qsizetype end = version.size();
    for (const QChar separator : {u'-', u'+'}) {
        const qsizetype at = version.indexOf(separator);
        if (at >= 0 && at < end)
            end = at;
    }
    return version.left(end);
}

void OtaTranslations::setMetadata(std::shared_ptr<const MessageMetadata> metadata) {
    if (!metadata)
        return;
    m_metadata.removeAll(metadata);
    m_metadata.prepend(std::move(metadata));
}

OtaBundle OtaTranslations::emptyBundle() const {
    OtaBundle bundle;
    bundle.projectId = m_projectId;
    bundle.appVersion = m_appVersion;
    return bundle;
}

void OtaTranslations::useStoredOrEmpty() {
    const std::optional<OtaBundle> stored = m_store ? m_store->load() : std::nullopt;
    if (stored && stored->projectId == m_projectId && stored->appVersion == m_appVersion)
        m_bundle = *stored;
    else
        m_bundle = emptyBundle();
}

QCoro::Task<core::Status> OtaTranslations::update() {
    if (!m_source) {
        logger.debug(kTag + QStringLiteral(" Update skipped: over-the-air texts are off"));
        co_return core::Status{};
    }
    if (m_updating)
        co_return core::Status::failure(core::errc::kOtaBusy,
                                        QStringLiteral("an update is already running"));
    m_updating = true;
    const std::weak_ptr<OtaTranslations> self = weak_from_this();
    const OtaFetchResult result =
        co_await m_source->fetchBundle(m_projectId, m_appVersion, m_bundle.version);
    const std::shared_ptr<OtaTranslations> alive = self.lock();
    if (!alive)
        co_return core::Status::failure(core::errc::kOtaGone);
    m_updating = false;

    switch (result.kind) {
    case OtaFetchResult::Kind::NewBundle: {
        OtaBundle bundle = result.bundle;
        bundle.projectId = m_projectId;
        bundle.appVersion = m_appVersion;
        if (m_store) {
            if (const core::Status saved = m_store->save(bundle); !saved)
                logger.warning(kTag + QStringLiteral(" Bundle not stored"),
                               saved.error().toString());
        }
        logger.info(kTag + QStringLiteral(" Using bundle version ") +
                    QString::number(bundle.version));
        m_bundle = std::move(bundle);
        co_return core::Status{};
    }
    case OtaFetchResult::Kind::Unchanged:
        useStoredOrEmpty();
        co_return core::Status{};
    case OtaFetchResult::Kind::NoBundle:
    case OtaFetchResult::Kind::TokenRefused:
        logger.info(kTag +
                    (result.kind == OtaFetchResult::Kind::NoBundle
                         ? QStringLiteral(" The project has no bundle")
                         : QStringLiteral(" The service refused the token")) +
                    QStringLiteral("; built-in texts only"));
        if (m_store)
            m_store->remove();
        m_bundle = emptyBundle();
        co_return core::Status{};
    case OtaFetchResult::Kind::Failed:
        break;
    }
    co_return core::Status::failure(core::errc::kOtaUpdate, result.error);
}

const OtaLanguage* OtaTranslations::languageFor(const QString& localeName) const {
    if (m_bundle.languages.isEmpty() || !hasLocaleNameForm(localeName))
        return nullptr;
    const QStringList parts = localeName.split(u'_');
    QStringList candidates;
    if (parts.size() > 1)
        candidates << localeName;
    if (parts.size() == 3)
        candidates << parts[0] + u'_' + parts[1] << parts[0] + u'_' + parts[2];
    candidates << parts[0];
    for (const QString& candidate : candidates) {
        for (const OtaLanguage& language : m_bundle.languages) {
            if (language.localeName.compare(candidate, Qt::CaseInsensitive) != 0)
                continue;
            if (!language.texts.isEmpty())
                return &language;
            break;
        }
    }
    return nullptr;
}

std::optional<QString> OtaTranslations::downloadedText(const QString& localeName,
                                                       const QString& key,
                                                       const MessageArgs& args) const {
    const OtaLanguage* language = languageFor(localeName);
    if (!language)
        return std::nullopt;
    const auto text = language->texts.constFind(key);
    if (text == language->texts.constEnd())
        return std::nullopt;
    if (m_metadata.isEmpty() && args.isEmpty())
        return formatDownloaded(*text, {});
    for (const auto& metadata : m_metadata) {
        const std::optional<QStringList> names = metadata->parameters(key);
        if (!names || names->size() != args.size())
            continue;
        QHash<QString, QString> values;
        for (qsizetype i = 0; i < names->size(); ++i)
            values.insert(names->at(i), argumentText(args.at(i)));
        return formatDownloaded(*text, values);
    }
    return std::nullopt;
}

QString OtaTranslations::lookupMessage(const QString& localeName, const QString& defaultText,
                                       const QString& name, const MessageArgs& args) {
    if (std::optional<QString> text =
            downloadedText(localeName, name.isEmpty() ? defaultText : name, args))
        return *text;
    return m_wrapped ? m_wrapped->lookupMessage(localeName, defaultText, name, args) : defaultText;
}

void OtaTranslations::addLocale(const QString& localeName, const Finder& finder) {
    if (m_wrapped)
        m_wrapped->addLocale(localeName, finder);
}

bool OtaTranslations::localeExists(const QString& localeName) const {
    return m_wrapped && m_wrapped->localeExists(localeName);
}

QString OtaTranslations::formatDownloaded(const QString& text,
                                          const QHash<QString, QString>& values) {
    if (values.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u'{', pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        const auto value = values.constFind(text.mid(open + 1, close - open - 1));
        if (value == values.constEnd()) {
            out += QStringView(text).mid(pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        out += QStringView(text).mid(pos, open - pos);
        out += *value;
        pos = close + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

} // namespace mavunt::l10n
