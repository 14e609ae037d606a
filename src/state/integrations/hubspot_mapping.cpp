/*
 * Keeps an ordered list of HubSpot key to app field pairs and carries it to and from the server's
 * preset messages. Edits find their entry by a linear search, and new keys come in through `set`,
 * which keeps a key from appearing twice. `toProto` and `fromProto` stand between the list and the
 * requests. `getOrCreatePreset` chains `loadPreset` and `savePreset`, so its caller gets a mapping
 * to work with unless the load itself fails.
 */
#include "state/integrations/hubspot_mapping.h"

#include "api/crm_client_service.h"
#include "wire/method_table.h"

namespace mavunt::state {

// Goes through `set` rather than taking the list as it is, so a repeated key collapses to one
// entry: the first position with the last value.
HubSpotMapping::HubSpotMapping(QList<Entry> entries) {
    for (const auto& [key, value] : entries)
        set(key, value);
}

HubSpotMapping HubSpotMapping::defaults() {
    return HubSpotMapping({
        {QStringLiteral("email"), QStringLiteral("email")},
        {QStringLiteral("firstname"), QStringLiteral("first_name")},
        {QStringLiteral("lastname"), QStringLiteral("last_name")},
        {QStringLiteral("company"), QStringLiteral("company")},
        {QStringLiteral("jobtitle"), QStringLiteral("jobtitle")},
        {QStringLiteral("phone"), QStringLiteral("phone")},
        {QStringLiteral("mobilephone"), QStringLiteral("mobile_phone")},
        {QStringLiteral("hs_linkedin_url"), QStringLiteral("linkedin")},
        {QStringLiteral("full_name"), QStringLiteral("full_name")},
    });
}

// The comparison is exact, including case and surrounding blanks. The first hit is enough because
// keys are unique.
qsizetype HubSpotMapping::indexOf(const QString& key) const {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key)
            return i;
    }
    return -1;
}

QString HubSpotMapping::value(const QString& key) const {
    const qsizetype at = indexOf(key);
    // A missing key and a key with a blank value both read as empty here; `contains` tells them
    // apart.
    return at >= 0 ? m_entries[at].second : QString();
}

QStringList HubSpotMapping::keys() const {
    QStringList out;
    for (const auto& entry : m_entries)
        out.append(entry.first);
    return out;
}

// Blank values are accepted, since a freshly added row has no app field yet; `toProto` leaves such
// rows out.
void HubSpotMapping::set(const QString& key, const QString& value) {
    if (const qsizetype at = indexOf(key); at >= 0)
        m_entries[at].second = value;
    else
        m_entries.append({key, value});
}

void HubSpotMapping::remove(const QString& key) {
    if (const qsizetype at = indexOf(key); at >= 0)
        m_entries.removeAt(at);
}

void HubSpotMapping::moveKey(const QString& from, const QString& to) {
    // Without the `to == from` check, the remove and set below would push an unchanged row to the
    // end of the list.
    if (to.isEmpty() || to == from)
        return;
    // The value has to be read before the removal, which would lose it. With a=1, b=2, moving "a"
    // to "b" leaves the single entry b=1.
    const QString moved = value(from);
    remove(from);
    set(to, moved);
}

HubSpotMapping HubSpotMapping::filtered(const std::function<bool(const QString&)>& keep) const {
    HubSpotMapping out;
    for (const auto& entry : m_entries) {
        // Appends directly instead of calling `set`: the source keys are already unique, so the
        // subset is too.
        if (keep(entry.first))
            out.m_entries.append(entry);
    }
    return out;
}

QList<crm::PropertyMapping> toProto(const HubSpotMapping& mapping) {
    QList<crm::PropertyMapping> out;
    for (const auto& [key, value] : mapping.entries()) {
        const QString crmField = key.trimmed();
        const QString appField = value.trimmed();
        // Half-filled rows stay in the local mapping and are simply not sent.
        if (crmField.isEmpty() || appField.isEmpty())
            continue;
        crm::PropertyMapping entry;
        entry.set_appfield(appField.toStdString());
        entry.set_crmfield(crmField.toStdString());
        out.append(entry);
    }
    return out;
}

HubSpotMapping fromProto(const google::protobuf::RepeatedPtrField<crm::PropertyMapping>& mappings) {
    HubSpotMapping out;
    for (const crm::PropertyMapping& entry : mappings) {
        const QString crmField = QString::fromStdString(entry.crmfield()).trimmed();
        const QString appField = QString::fromStdString(entry.appfield()).trimmed();
        if (crmField.isEmpty() || appField.isEmpty())
            continue;
        // Keys are compared after trimming, so "phone" followed by " phone " becomes one entry
        // holding the later app field.
        out.set(crmField, appField);
    }
    return out;
}

// The parameters are taken by value because the coroutine's frame has to own them while it is
// suspended. This path makes a single call, without `grpcWithRetry`.
QCoro::Task<core::Result<bool>> savePresetMapping(api::CrmIntegrationServiceClient client,
                                                  QString uid, HubSpotMapping mapping) {
    crm::SavePropertyPresetRequest request;
    request.set_userid(uid.toStdString());
    request.set_provider(kHubSpotProvider);
    for (const crm::PropertyMapping& entry : toProto(mapping))
        *request.add_mappings() = entry;
    auto calling = client.call(wire::methods::savePropertyPreset, std::move(request));
    const auto answer = co_await std::move(calling);
    if (!answer)
        co_return answer.error();
    co_return answer->success();
}

// `crm` is held by reference across the wait, so it must outlive the task.
QCoro::Task<core::Result<std::optional<HubSpotMapping>>>
loadPreset(api::CrmClientService& crm, EnsureAuth ensureAuth, QString uid) {
    crm::GetPropertyPresetRequest request;
    request.set_userid(uid.toStdString());
    request.set_provider(kHubSpotProvider);
    std::function<QCoro::Task<core::Result<crm::GetPropertyPresetResponse>>(
        api::CrmIntegrationServiceClient)>
        call = [request](api::CrmIntegrationServiceClient client) {
            return client.call(wire::methods::getPropertyPreset, request);
        };
    auto retrying = api::grpcWithRetry(crm, std::move(call), std::move(ensureAuth));
    const auto answer = co_await std::move(retrying);
    if (!answer)
        co_return answer.error();
    // An answer without success is not an error here but "nothing stored", which lets
    // `getOrCreatePreset` go on to write the defaults.
    if (!answer->success())
        co_return std::optional<HubSpotMapping>();
    co_return std::optional<HubSpotMapping>(fromProto(answer->mappings()));
}

QCoro::Task<core::Result<bool>> savePreset(api::CrmClientService& crm, EnsureAuth ensureAuth,
                                           QString uid) {
    crm::SavePropertyPresetRequest request;
    request.set_userid(uid.toStdString());
    request.set_provider(kHubSpotProvider);
    for (const crm::PropertyMapping& entry : toProto(HubSpotMapping::defaults()))
        *request.add_mappings() = entry;
    std::function<QCoro::Task<core::Result<crm::SavePropertyPresetResponse>>(
        api::CrmIntegrationServiceClient)>
        call = [request](api::CrmIntegrationServiceClient client) {
            return client.call(wire::methods::savePropertyPreset, request);
        };
    auto retrying = api::grpcWithRetry(crm, std::move(call), std::move(ensureAuth));
    const auto answer = co_await std::move(retrying);
    if (!answer)
        co_return answer.error();
    co_return answer->success();
}

QCoro::Task<core::Result<HubSpotMapping>> getOrCreatePreset(api::CrmClientService& crm,
                                                            EnsureAuth ensureAuth, QString uid) {
    auto loading = loadPreset(crm, ensureAuth, uid);
    const auto stored = co_await std::move(loading);
    // A failed load ends here, before the save, so an unreachable server never leads to defaults
    // being written over a preset that may exist.
    if (!stored)
        co_return stored.error();
    // Three layers are checked in turn: the call's result, the optional preset, and the entries. A
    // stored preset whose entries were all blank comes back empty and counts as none.
    if (stored->has_value() && !(*stored)->isEmpty())
        co_return **stored;
    auto saving = savePreset(crm, ensureAuth, uid);
    // A default that could not be stored is still the mapping to use.
    (void)co_await std::move(saving);
    co_return HubSpotMapping::defaults();
}

} // namespace mavunt::state
