/*
 * Turns the selected participant ids of a meeting into HubSpot contacts and sends them. Each id is
 * resolved to an email, the email to a profile, and the profile to properties according to the
 * mapping; ids without an email are set aside and counted. These steps work on plain values
 * without any network access. `syncToHubSpot` runs them first, then fetches an access token and
 * makes the call, so a selection with no usable contact fails before anything is sent.
 */
#include "state/integrations/hubspot_sync.h"

#include "api/crm_client_service.h"
#include "core/logger.h"
#include "wire/method_table.h"

#include <QPointer>
#include <QUrl>

namespace mavunt::state {

namespace {

// An id with the first prefix carries the email itself; with the second, a LinkedIn id that still
// has to be looked up in the meeting's profiles.
constexpr QLatin1StringView kEmailPrefix{"em:"};
constexpr QLatin1StringView kLinkedInPrefix{"li:"};

// Leaves blank values out altogether, so an empty profile field produces no property instead of an
// empty one.
void putIfNonEmpty(QMap<QString, QString>& out, const QString& key, const QString& value) {
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        out.insert(key, trimmed);
}

bool isLinkedInHost(const QString& host) {
    const QString h = host.toLower();
    return h == QLatin1String("linkedin.com") || h.endsWith(QLatin1String(".linkedin.com"));
}

} // namespace

// Tries the sources in order: the email inside the id, user profiles by id, guests by id, then
// both lists by LinkedIn id. A match without an email ends only its own loop, so a later source
// can still supply one.
std::optional<QString> resolveEmailFromPid(const QString& pid, const models::JMeeting& meeting) {
    if (pid.startsWith(kEmailPrefix))
        return pid.mid(kEmailPrefix.size());
    for (const models::JProfile& profile : meeting.userProfiles()) {
        if (profile.id() == pid) {
            if (!profile.email().isEmpty())
                return profile.email();
            break;
        }
    }
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        if (guest.id() == pid) {
            if (!guest.email().isEmpty())
                return guest.email();
            break;
        }
    }
    if (pid.startsWith(kLinkedInPrefix)) {
        const QString linkedinId = pid.mid(kLinkedInPrefix.size());
        for (const models::JProfile& profile : meeting.userProfiles()) {
            if (profile.linkedinId() == linkedinId) {
                if (!profile.email().isEmpty())
                    return profile.email();
                break;
            }
        }
        for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
            if (guest.linkedinId() == linkedinId) {
                if (!guest.email().isEmpty())
                    return guest.email();
                break;
            }
        }
    }
    return std::nullopt;
}

// Looks for the exact email among user profiles first, then guests, and otherwise builds a minimal
// profile that uses the email as its name. A guest is returned unchanged, with its own id and
// timestamps.
models::JGuestProfile profileForEmail(const QString& email, const models::JMeeting& meeting,
                                      const core::Instant& now) {
    models::JGuestProfile::Fields view;
    view.id = kEmailPrefix + email;
    view.email = email;
    view.createdAt = now;
    view.updatedAt = now;
    for (const models::JProfile& profile : meeting.userProfiles()) {
        if (profile.email() == email) {
            // Only the id, name and LinkedIn id are copied from a user profile. The name falls
            // back to the given name and then to the email, so it is blank only if the email is.
            view.userId = profile.id();
            view.name = !profile.name().isEmpty()        ? profile.name()
                        : !profile.givenName().isEmpty() ? profile.givenName()
                                                         : email;
            view.linkedinId = profile.linkedinId();
            return models::JGuestProfile(view);
        }
    }
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        if (guest.email() == email)
            return guest;
    }
    view.name = email;
    return models::JGuestProfile(view);
}

// Accepts either a bare id or a full URL and returns an empty string for whatever it can't use,
// which `putIfNonEmpty` then leaves out.
QString toLinkedInUrl(const QString& linkedinId) {
    const QString id = linkedinId.trimmed();
    if (id.isEmpty())
        return {};
    // Anything starting with "http" is judged as a URL and never falls back to being an id.
    if (id.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        const QUrl url(id, QUrl::StrictMode);
        const bool linkedIn = url.isValid() && url.scheme() == QLatin1String("https") &&
                              isLinkedInHost(url.host()) && url.userInfo().isEmpty();
        return linkedIn ? url.toString(QUrl::FullyEncoded) : QString();
    }
    // Percent-encoding keeps the id within one path segment: "a b" becomes "a%20b" and "a/b"
    // becomes "a%2Fb".
    return QStringLiteral("https://www.linkedin.com/in/") +
           QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// A row counts only if its key and its app field form one of the pairs below; other rows add
// nothing. The nine default rows therefore yield at most four properties: full_name,
// hs_linkedin_url, company and jobtitle. The email travels separately, in the contact's own field.
QMap<QString, QString> buildHubSpotProperties(const models::JGuestProfile& profile,
                                              const HubSpotMapping& mapping) {
    QMap<QString, QString> out;
    for (const auto& [key, field] : mapping.entries()) {
        if (key == QLatin1String("full_name") && field == QLatin1String("full_name")) {
            putIfNonEmpty(out, key, profile.name());
        } else if ((key == QLatin1String("hs_linkedin_url") || key == QLatin1String("linkedin")) &&
                   field == QLatin1String("linkedin")) {
            // Both accepted keys write to the same property. If the mapping has both rows, the
            // second insert just repeats the same value.
            putIfNonEmpty(out, QStringLiteral("hs_linkedin_url"),
                          toLinkedInUrl(profile.linkedinId()));
        } else if (key == QLatin1String("company") && field == QLatin1String("company")) {
            putIfNonEmpty(out, key, profile.companyName());
        } else if (key == QLatin1String("jobtitle") && field == QLatin1String("jobtitle")) {
            putIfNonEmpty(out, key, profile.companyPosition());
        }
    }
    return out;
}

// Each id ends up in exactly one of the two lists, in the given order: three ids of which one has
// no email give two contacts and one entry in `withoutEmail`. Repeated ids are not merged.
HubSpotContacts buildHubSpotContacts(const HubSpotMapping& mapping, const models::JMeeting& meeting,
                                     const QStringList& pids, const core::Instant& now) {
    HubSpotContacts out;
    for (const QString& pid : pids) {
        const std::optional<QString> resolved = resolveEmailFromPid(pid, meeting);
        // Trimmed before the check, so an email made only of blanks counts as missing and the
        // profile lookup gets the trimmed form.
        const QString email = resolved ? resolved->trimmed() : QString();
        if (email.isEmpty()) {
            out.withoutEmail.append(pid);
            continue;
        }
        crm::ContactData contact;
        contact.set_email(email.toStdString());
        const QMap<QString, QString> properties =
            buildHubSpotProperties(profileForEmail(email, meeting, now), mapping);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            (*contact.mutable_properties())[it.key().toStdString()] = it.value().toStdString();
        out.contacts.append(contact);
    }
    return out;
}

QCoro::Task<core::Status> syncToHubSpot(HubSpotConnection& connection, HubSpotMapping mapping,
                                        models::JMeeting meeting, QStringList pids) {
    // The connection is held by reference only, so this pointer is what shows after the token wait
    // whether it still exists.
    QPointer<HubSpotConnection> self(&connection);
    const QString uid = connection.uid();
    const HubSpotContacts built =
        buildHubSpotContacts(mapping, meeting, pids, core::Instant::nowUtc());
    if (built.contacts.isEmpty()) {
        core::logger.debug(QStringLiteral("HubSpot sync: all selected PIDs missing email → %1")
                               .arg(built.withoutEmail.size()));
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("No valid contacts to sync (missing email)."));
    }
    auto fetching = connection.getFreshHubSpotToken(uid);
    const core::Result<QString> token = co_await std::move(fetching);
    if (!self)
        co_return core::Error::make(core::errc::kCancelled);
    // Whatever made the token fetch fail is reported as "not connected"; the underlying error is
    // not passed on.
    if (!token)
        co_return core::Error::make(
            core::errc::kUnauthenticated,
            QStringLiteral("HubSpot not connected (access token missing)."));
    crm::SyncContactsToHubSpotRequest request;
    request.set_userid(uid.toStdString());
    request.set_accesstoken(token->toStdString());
    request.set_meetingid(meeting.id().toStdString());
    for (const crm::ContactData& contact : built.contacts)
        *request.add_contacts() = contact;
    std::function<QCoro::Task<core::Result<crm::SyncContactsToHubSpotResponse>>(
        api::CrmIntegrationServiceClient)>
        call = [request](api::CrmIntegrationServiceClient client) {
            // The sync passes its own timeout, unlike the preset calls.
            return client.call(wire::methods::syncContactsToHubSpot, request,
                               api::CrmIntegrationServiceClient::kSyncTimeout);
        };
    // This is the last use of `connection`. What follows the wait reads only locals of the
    // coroutine, so no second check of `self` is needed.
    auto retrying = api::grpcWithRetry(connection.crm(), std::move(call), connection.ensureAuth());
    const auto answer = co_await std::move(retrying);
    core::logger.info(QStringLiteral("HubSpot sync: %1 contacts, missing email for %2 PIDs")
                          .arg(built.contacts.size())
                          .arg(built.withoutEmail.size()));
    // A failed call keeps its own error, while an answer without success becomes a failed
    // precondition with the server's message. Ids without an email don't affect the status once at
    // least one contact was sent; they appear only in the log.
    if (!answer)
        co_return answer.error();
    if (!answer->success())
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("Sync Failed: ") +
                                        QString::fromStdString(answer->errormessage()));
    co_return core::Status();
}

} // namespace mavunt::state
