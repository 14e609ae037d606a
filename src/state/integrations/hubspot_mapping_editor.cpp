/*
 * Holds the mapping being edited, together with the load state and the list of HubSpot keys to
 * choose from, and reports each step through signals. `start` fetches the stored preset, then the
 * account's properties, and only then replaces the default mapping, dropping keys that are no
 * longer offered. Row edits change the mapping in memory and emit `changed`; the server sees them
 * when `confirm` validates and saves. Coroutines that touch members after a wait check a
 * `QPointer` first, because the editor can be destroyed meanwhile.
 */
#include "state/integrations/hubspot_mapping_editor.h"

#include "api/crm_client_service.h"
#include "core/logger.h"
#include "wire/method_table.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>

namespace mavunt::state {

namespace {

// A task that fails once awaited, so that `loadCustomProperties` can treat a missing service like
// any other failed answer.
QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>> noProperties() {
    co_return core::Error::make(core::errc::kUninitialized, QStringLiteral("no CRM service"));
}

} // namespace

// These seed `m_hubspotFields`, and loads only append to that list, so a stored mapping for one of
// these keys survives the pruning in `runStart` even if the account's property answer doesn't name
// it. All keys of `HubSpotMapping::defaults()` are included.
const QStringList HubSpotMappingEditor::kKnownHubSpotKeys = {
    QStringLiteral("email"),       QStringLiteral("firstname"),       QStringLiteral("lastname"),
    QStringLiteral("company"),     QStringLiteral("jobtitle"),        QStringLiteral("phone"),
    QStringLiteral("mobilephone"), QStringLiteral("hs_linkedin_url"), QStringLiteral("linkedin"),
    QStringLiteral("full_name"),   QStringLiteral("hs_role"),         QStringLiteral("hs_sub_role"),
};

// Contains every app field used by `HubSpotMapping::defaults()`, plus role and sub_role, which
// have no default row.
const QStringList HubSpotMappingEditor::kAppFields = {
    QStringLiteral("email"),     QStringLiteral("first_name"),   QStringLiteral("last_name"),
    QStringLiteral("full_name"), QStringLiteral("company"),      QStringLiteral("jobtitle"),
    QStringLiteral("phone"),     QStringLiteral("mobile_phone"), QStringLiteral("linkedin"),
    QStringLiteral("role"),      QStringLiteral("sub_role"),
};

// The client is built from `m_parts`, not from the moved-from `parts`. This relies on `m_parts`
// being declared before `m_client`, since members are initialized in declaration order.
HubSpotMappingEditor::HubSpotMappingEditor(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)),
      m_client(std::make_unique<api::CrmIntegrationServiceClient>(
          m_parts.crm ? m_parts.crm->client() : api::CrmIntegrationServiceClient())) {
    // Filled in once here so that `addCustomRow` can call it without checking.
    if (!m_parts.nowMs)
        m_parts.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Defined here and not in the header, where the client type is only forward declared: `unique_ptr`
// needs the complete type to delete it.
HubSpotMappingEditor::~HubSpotMappingEditor() = default;

void HubSpotMappingEditor::start() {
    m_tasks.start(runStart());
}

QCoro::Task<void> HubSpotMappingEditor::runStart() {
    QPointer<HubSpotMappingEditor> self(this);
    // Set before the preset call so that loading covers both requests; `loadCustomProperties`
    // clears it when its answer arrives.
    m_loading = true;
    emit changed();
    auto loadingPreset = loadServerPreset();
    const std::optional<HubSpotMapping> stored = co_await std::move(loadingPreset);
    if (!self)
        co_return;
    auto loadingProperties = loadCustomProperties();
    co_await std::move(loadingProperties);
    // With nothing stored, the mapping stays as it is, which is the defaults unless the user has
    // edited it.
    if (!self || !stored || stored->isEmpty())
        co_return;
    if (!m_lastLoadOk) {
        // Without HubSpot's answer nothing says which keys are gone: keep the stored mapping.
        m_mapping = *stored;
        emit changed();
        co_return;
    }
    const QStringList fields = m_hubspotFields;
    // For example, stored keys email, phone and old_field with only the first two still offered
    // give two kept entries and a notice about 1 removed mapping.
    const HubSpotMapping kept =
        stored->filtered([&fields](const QString& key) { return fields.contains(key); });
    // If no stored key survives, the current mapping stays in place of an empty one, and the
    // notice still counts the lost entries.
    if (!kept.isEmpty())
        m_mapping = kept;
    emit changed();
    if (const qsizetype lost = stored->size() - kept.size(); lost > 0)
        emit notice(QString::number(lost) +
                        QStringLiteral(" mapping(s) removed (field no longer exists in HubSpot)."),
                    false);
}

// A missing user id, a failed call and an answer without success all end as `nullopt`, so the
// caller can't tell them apart and goes on without a stored preset.
QCoro::Task<std::optional<HubSpotMapping>> HubSpotMappingEditor::loadServerPreset() {
    const QString uid = m_parts.uid ? m_parts.uid() : QString();
    if (uid.isEmpty())
        co_return std::nullopt;
    crm::GetPropertyPresetRequest request;
    request.set_userid(uid.toStdString());
    request.set_provider(kHubSpotProvider);
    auto calling = m_client->call(wire::methods::getPropertyPreset, std::move(request));
    const auto answer = co_await std::move(calling);
    if (!answer || !answer->success())
        co_return std::nullopt;
    co_return fromProto(answer->mappings());
}

QCoro::Task<void> HubSpotMappingEditor::loadCustomProperties() {
    // A second caller returns at once; it does not wait for the load already running.
    if (m_propertyLoadRunning)
        co_return;
    QPointer<HubSpotMappingEditor> self(this);
    m_propertyLoadRunning = true;
    m_loading = true;
    m_loadError.reset();
    emit changed();
    crm::GetUserDefinedPropertiesRequest request;
    request.set_accesstoken(m_parts.accessToken.value_or(QString()).toStdString());
    std::function<QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>>(
        api::CrmIntegrationServiceClient)>
        call = [request](api::CrmIntegrationServiceClient client) {
            return client.call(wire::methods::getUserDefinedProperties, request);
        };
    // `propertySource` wins over the service when both are given. The lambda is moved only in the
    // branch that uses it.
    auto retrying = m_parts.propertySource ? m_parts.propertySource()
                    : m_parts.crm
                        ? api::grpcWithRetry(*m_parts.crm, std::move(call), m_parts.ensureAuth)
                        : noProperties();
    const auto answer = co_await std::move(retrying);
    if (!self)
        co_return;
    m_propertyLoadRunning = false;
    m_loading = false;
    // On failure the properties and keys of an earlier load are kept; only the error and the flags
    // change.
    if (!answer || !answer->success()) {
        QString why =
            answer ? QString::fromStdString(answer->errormessage()) : answer.error().toString();
        if (why.isEmpty())
            why = QStringLiteral("Failed to load properties");
        m_loadError = why;
        m_lastLoadOk = false;
        emit changed();
        co_return;
    }
    m_customProperties =
        QList<crm::ContactProperty>(answer->properties().begin(), answer->properties().end());
    // The property list is replaced by each load, but the key list only grows: known keys first,
    // then new names in the server's order, without blanks or repeats.
    for (const crm::ContactProperty& property : m_customProperties) {
        const QString name = QString::fromStdString(property.name());
        if (!name.isEmpty() && !m_hubspotFields.contains(name))
            m_hubspotFields.append(name);
    }
    m_lastLoadOk = true;
    emit changed();
}

// A property named "abc" with the label "Example" gives "abc  —  Example"; a key without a
// property or a label is shown alone.
QString HubSpotMappingEditor::hubspotItemText(const QString& key) const {
    for (const crm::ContactProperty& property : m_customProperties) {
        if (QString::fromStdString(property.name()) != key)
            continue;
        const QString label = QString::fromStdString(property.label());
        if (!key.isEmpty() && !label.isEmpty())
            return key + QStringLiteral("  —  ") + label;
        break;
    }
    return key;
}

// Choosing a key that another row already uses merges the two: with phone=phone and
// mobilephone=mobile_phone, changing the first row to mobilephone leaves just mobilephone=phone.
void HubSpotMappingEditor::chooseKey(const QString& rowKey, const QString& chosen) {
    if (chosen.isEmpty())
        return;
    m_mapping.moveKey(rowKey, chosen);
    emit changed();
}

void HubSpotMappingEditor::chooseAppField(const QString& rowKey, const QString& field) {
    m_mapping.set(rowKey, field);
    emit changed();
}

// The timestamp gives the new row a key of its own until `chooseKey` replaces it. Its app field is
// blank, so `toProto` skips the row until one is chosen.
void HubSpotMappingEditor::addCustomRow() {
    m_mapping.set(QStringLiteral("custom_") + QString::number(m_parts.nowMs()), QString());
    emit changed();
}

void HubSpotMappingEditor::removeRow(const QString& rowKey) {
    m_mapping.remove(rowKey);
    emit changed();
}

// Changes the mapping in memory only; the stored preset stays as it was until `confirm`.
void HubSpotMappingEditor::resetToDefaults() {
    m_mapping = HubSpotMapping::defaults();
    emit changed();
    // Read as UTF-8 because this text has characters outside Latin-1, unlike the other two
    // notices.
    emit notice(QString::fromUtf8(kResetDone), false);
}

// Email is the one required row. Other rows may be left blank, as they are dropped on saving.
bool HubSpotMappingEditor::validate() const {
    return m_mapping.contains(QStringLiteral("email")) &&
           !m_mapping.value(QStringLiteral("email")).isEmpty();
}

QCoro::Task<bool> HubSpotMappingEditor::saveServerPreset(HubSpotMapping mapping) {
    const QString uid = m_parts.uid ? m_parts.uid() : QString();
    if (uid.isEmpty())
        co_return false;
    auto saving = savePresetMapping(*m_client, uid, std::move(mapping));
    const core::Result<bool> saved = co_await std::move(saving);
    // True only if the call went through and the server also reported success; the reason for a
    // failure is not passed on.
    co_return saved&&* saved;
}

QCoro::Task<void> HubSpotMappingEditor::confirm() {
    QPointer<HubSpotMappingEditor> self(this);
    if (!validate()) {
        emit notice(QString::fromLatin1(kEmailRequired), true);
        co_return;
    }
    // A snapshot, so that `confirmed` carries exactly what was sent even if rows are edited while
    // the save is running.
    const HubSpotMapping mapping = m_mapping;
    auto saving = saveServerPreset(mapping);
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (!saved) {
        emit notice(m_parts.saveFailedText.isEmpty() ? QString::fromLatin1(kSaveFailed)
                                                     : m_parts.saveFailedText,
                    true);
        co_return;
    }
    emit confirmed(mapping);
}

} // namespace mavunt::state
