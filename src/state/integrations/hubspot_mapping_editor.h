#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "state/integrations/hubspot_mapping.h"

#include "crm_integration.pb.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class CrmClientService;
class CrmIntegrationServiceClient;
} // namespace mavunt::api

namespace mavunt::state {

// What the mapping screen edits and how: the user's stored preset, the account's custom
// properties, the rows, the checks and the save. Updates after the screen went are dropped.
class HubSpotMappingEditor : public QObject {
    Q_OBJECT
public:
    static const QStringList kKnownHubSpotKeys;
    static const QStringList kAppFields;
    static constexpr const char* kEmailRequired = "Email mapping is required.";
    static constexpr const char* kSaveFailed = "Failed to save preset on server";
    static constexpr const char* kResetDone = "매핑이 기본값으로 초기화되었습니다.";

    struct Parts {
        // None: properties come only from `propertySource`, and the preset calls fail. The
        // preset calls go straight through `crm`'s client as it is when the editor is made; the
        // property load retries through `crm`'s app-wide client.
        api::CrmClientService* crm = nullptr;
        std::optional<QString> accessToken;
        EnsureAuth ensureAuth;
        std::function<QString()> uid;
        // Epoch milliseconds, for the names of added rows.
        std::function<qint64()> nowMs;
        // Where the custom properties come from instead of the service (the screen's pictures).
        std::function<QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>>()>
            propertySource;
        // What a failed save on Confirm says, in the words of the screen that opened the editor;
        // kSaveFailed when empty.
        QString saveFailedText;
    };

    explicit HubSpotMappingEditor(Parts parts, QObject* parent = nullptr);
    ~HubSpotMappingEditor() override;

    // The start: the stored preset, then the custom properties; stored keys HubSpot no longer
    // knows are pruned only after a successful property load.
    void start();
    // The reload button's load. Does nothing while a load runs.
    QCoro::Task<void> loadCustomProperties();

    bool isLoading() const { return m_loading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const QList<crm::ContactProperty>& customProperties() const { return m_customProperties; }
    const QStringList& hubspotFields() const { return m_hubspotFields; }
    const HubSpotMapping& mapping() const { return m_mapping; }
    // The dropdown's text of a HubSpot key: the key, "  —  " and the custom property's label.
    QString hubspotItemText(const QString& key) const;

    void chooseKey(const QString& rowKey, const QString& chosen);
    void chooseAppField(const QString& rowKey, const QString& field);
    void addCustomRow();
    void removeRow(const QString& rowKey);
    void resetToDefaults();
    bool validate() const;
    // Validates and stores the mapping as the user's preset; says confirmed(mapping) when the
    // server took it, else why not (notice).
    QCoro::Task<void> confirm();

signals:
    void changed();
    void notice(const QString& text, bool error);
    void confirmed(const state::HubSpotMapping& mapping);

private:
    QCoro::Task<void> runStart();
    QCoro::Task<std::optional<HubSpotMapping>> loadServerPreset();
    QCoro::Task<bool> saveServerPreset(HubSpotMapping mapping);

    Parts m_parts;
    // The preset calls' client (an unset one without `crm`).
    std::unique_ptr<api::CrmIntegrationServiceClient> m_client;
    QStringList m_hubspotFields = kKnownHubSpotKeys;
    HubSpotMapping m_mapping = HubSpotMapping::defaults();
    QList<crm::ContactProperty> m_customProperties;
    bool m_loading = true;
    bool m_propertyLoadRunning = false;
    bool m_lastLoadOk = false;
    std::optional<QString> m_loadError;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
