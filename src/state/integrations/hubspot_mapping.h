#pragma once

#include "core/result.h"

#include "crm_integration.pb.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace mavunt::api {
class CrmClientService;
class CrmIntegrationServiceClient;
} // namespace mavunt::api

namespace mavunt::state {

// Which app field feeds which HubSpot contact property: HubSpot key to app field, in the order
// the entries were added, one entry per key.
class HubSpotMapping {
public:
    using Entry = std::pair<QString, QString>;

    HubSpotMapping() = default;
    explicit HubSpotMapping(QList<Entry> entries);
    // email, firstname, lastname, company, jobtitle, phone, mobilephone, hs_linkedin_url,
    // full_name, each to its app field.
    static HubSpotMapping defaults();

    const QList<Entry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    QString value(const QString& key) const;
    QStringList keys() const;

    // Replaces the value of a present key in its place; a new key goes to the end.
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    // A row's HubSpot key changed: its value goes to `to` (a row `to` already had takes it and
    // the edited row disappears; a new key goes to the end). An empty `to` changes nothing.
    void moveKey(const QString& from, const QString& to);
    // Keeps the entries whose key `keep` accepts, in their order.
    HubSpotMapping filtered(const std::function<bool(const QString&)>& keep) const;

    bool operator==(const HubSpotMapping&) const = default;

private:
    qsizetype indexOf(const QString& key) const;

    QList<Entry> m_entries;
};

inline constexpr const char* kHubSpotProvider = "hubspot";

// The wire form: entries with both sides non-blank, trimmed, as appField = value, crmField = key.
QList<crm::PropertyMapping> toProto(const HubSpotMapping& mapping);
// Back: both sides trimmed, blank ones skipped, a later crmField replacing an earlier one.
HubSpotMapping fromProto(const google::protobuf::RepeatedPtrField<crm::PropertyMapping>& mappings);

using EnsureAuth = std::function<QCoro::Task<bool>()>;

// Stores `mapping` as the user's preset straight through `client`; the server's success flag.
QCoro::Task<core::Result<bool>> savePresetMapping(api::CrmIntegrationServiceClient client,
                                                  QString uid, HubSpotMapping mapping);

// The user's stored preset (through the retry); none when the server answers without success.
QCoro::Task<core::Result<std::optional<HubSpotMapping>>>
loadPreset(api::CrmClientService& crm, EnsureAuth ensureAuth, QString uid);
// Stores the default mapping as the user's preset; the server's success flag.
QCoro::Task<core::Result<bool>> savePreset(api::CrmClientService& crm, EnsureAuth ensureAuth,
                                           QString uid);
// The stored preset, or (none or empty stored) the default mapping after saving it once.
QCoro::Task<core::Result<HubSpotMapping>> getOrCreatePreset(api::CrmClientService& crm,
                                                            EnsureAuth ensureAuth, QString uid);

} // namespace mavunt::state
