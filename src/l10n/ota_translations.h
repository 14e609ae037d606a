#pragma once

#include "core/dot_env.h"
#include "core/result.h"
#include "l10n/intl.h"
#include "l10n/message_metadata.h"
#include "l10n/ota_bundle.h"
#include "l10n/ota_bundle_source.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace mavunt::l10n {

// The over-the-air layer: texts downloaded from the translation service take precedence over the
// built-in tables. Installed as the lookup of a formatting state, it wraps the lookup that was
// there before and answers from the bundle in use first.
class OtaTranslations : public MessageResolver,
                        public std::enable_shared_from_this<OtaTranslations> {
public:
    static constexpr const char* kProjectIdKey = "LOKALISE_PROJECT_ID";
    static constexpr const char* kTokenKey = "LOKALISE_OTA_TOKEN";
    // The address of the service; the local backend in development.
    static constexpr const char* kBaseUrlKey = "LOKALISE_OTA_URL";

    // Makes the single client: restores the stored bundle when it was made for the same project
    // and app version (otherwise deletes it), and installs the layer as the lookup of intl.
    // Without a source the layer serves the built-in tables only and Update does nothing.
    static std::shared_ptr<OtaTranslations> init(Intl& intl, QString projectId, QString appVersion,
                                                 std::unique_ptr<OtaBundleSource> source,
                                                 std::unique_ptr<OtaBundleStore> store);
    // init() with the project id, token and service address from the environment asset `env`
    // and the application's version. A missing id, token or address is logged and leaves the
    // program on its built-in tables.
    static std::shared_ptr<OtaTranslations> initFromEnvironment(Intl& intl,
                                                                const core::DotEnv& env);
    // "1.4.0-beta+12" -> "1.4.0".
    static QString normalizedAppVersion(const QString& version);

    // Puts the metadata in front of the metadata given before.
    void setMetadata(std::shared_ptr<const MessageMetadata> metadata);

    // Asks the service for the newest bundle. A new version is stored and used; "no bundle" and a
    // refused token delete the stored bundle and leave only the built-in tables; any other
    // failure is returned and keeps the bundle in use.
    QCoro::Task<core::Status> update();

    const OtaBundle& bundle() const { return m_bundle; }
    const QString& projectId() const { return m_projectId; }
    const QString& appVersion() const { return m_appVersion; }
    bool isConfigured() const { return m_source != nullptr; }

    QString lookupMessage(const QString& localeName, const QString& defaultText,
                          const QString& name, const MessageArgs& args) override;
    void addLocale(const QString& localeName, const Finder& finder) override;
    bool localeExists(const QString& localeName) const override;

    // Fills "{name}" placeholders from the values; anything else stays as written.
    static QString formatDownloaded(const QString& text, const QHash<QString, QString>& values);

private:
    OtaTranslations(QString projectId, QString appVersion, std::unique_ptr<OtaBundleSource> source,
                    std::unique_ptr<OtaBundleStore> store,
                    std::shared_ptr<MessageResolver> wrapped);

    const OtaLanguage* languageFor(const QString& localeName) const;
    std::optional<QString> downloadedText(const QString& localeName, const QString& key,
                                          const MessageArgs& args) const;
    void useStoredOrEmpty();
    OtaBundle emptyBundle() const;

    QString m_projectId;
    QString m_appVersion;
    std::unique_ptr<OtaBundleSource> m_source;
    std::unique_ptr<OtaBundleStore> m_store;
    std::shared_ptr<MessageResolver> m_wrapped;
    QList<std::shared_ptr<const MessageMetadata>> m_metadata; // newest first
    OtaBundle m_bundle;
    bool m_updating = false;
};

} // namespace mavunt::l10n
