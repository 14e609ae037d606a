/*
 * Loads and saves one user's meeting settings, with the cloud document first and a database row as
 * its copy. Both operations go through the same steps in order: take the signed-in id, build a
 * checked document reference from it, do the cloud work, and store the row last, so a cloud
 * failure leaves the row as it was. A failure up to the end of the cloud work is logged and
 * returned at once. Loading waits for the row and fails with it, while saving only queues it.
 */
#include "state/meeting_settings_grpc_interface.h"

#include "api/local_store.h"
#include "api/wrapper_log.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "core/error_code.h"
#include "db/schema/transcript_objects.h"
#include "state/navigation_service.h"

#include <QStringList>

namespace mavunt::state {

using api::logDebug;
using api::logFailure;
using api::logSuccess;
using api::storeLocally;
using api::storeLocallyLater;

namespace {

constexpr QLatin1StringView kTag{MeetingSettingsGrpcInterface::kArea};

// Gives log text such as {a: 1, b: 2}; an empty map gives {}.
QString mapText(const core::DocMap& map) {
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(it.key() + QStringLiteral(": ") + it.value().toDebugString());
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Stores the setting as a database row. With `wait` the result is that of the write; without it
// the result is success as soon as the write is queued, so the caller learns nothing of a later
// failure.
QCoro::Task<core::Status> storeSetting(db::RealmUtils& realmUtils,
                                       const models::JUserMeetingSetting& setting, bool wait) {
    // The row is made now and held by the closure, since `setting` is only a reference and a
    // queued write can run after this coroutine has ended.
    db::RealmUtils::Body store = [row = setting.toRealm()](db::WriteTxn& txn) {
        txn.addOrUpdate(row);
    };
    const QString what = QStringLiteral("the meeting settings of ") + setting.userId();
    if (!wait) {
        storeLocallyLater(realmUtils, kTag, what, std::move(store));
        co_return core::Status();
    }
    co_return co_await storeLocally(realmUtils, kTag, what, std::move(store));
}

} // namespace

MeetingSettingsGrpcInterface::MeetingSettingsGrpcInterface(NavigationService& navigation,
                                                           cloud::FirebaseSettings& cloud,
                                                           db::RealmUtils& realmUtils)
    : m_navigation(navigation), m_cloud(cloud), m_realmUtils(realmUtils) {}

// An empty id counts as nobody signed in, which keeps an empty segment out of the document path.
core::Result<QString> MeetingSettingsGrpcInterface::signedInUid() const {
    if (m_navigation.uid.get().isEmpty())
        return core::Error::make(core::errc::kSignedOut, QStringLiteral("nobody is signed in"));
    return m_navigation.uid.get();
}

// Only the language is taken, so a Brazilian Portuguese locale gives "pt" without the territory.
std::optional<QString> MeetingSettingsGrpcInterface::appLocaleLanguage() const {
    if (!m_navigation.currentLocale.get())
        return std::nullopt;
    return QLocale::languageToCode(m_navigation.currentLocale.get()->language());
}

namespace {

// Turns a missing store or an invalid reference into an error before anything is sent, so both
// operations can use the result without checking it again.
core::Result<cloud::DocumentReference> settingsDocument(const cloud::FirebaseSettings& cloud,
                                                        const QString& uid) {
    cloud::DocumentStore* store = cloud.baseFSRef;
    if (!store)
        return core::Error::make(core::errc::kUninitialized,
                                 QStringLiteral("the document store is not set up"));
    cloud::DocumentReference ref = store->doc(MeetingSettingsGrpcInterface::documentPath(uid));
    if (auto invalid = ref.invalidReason())
        return *invalid;
    return ref;
}

} // namespace

QString MeetingSettingsGrpcInterface::documentPath(const QString& uid) {
    return QStringLiteral("user/%1/setting/meeting").arg(uid);
}

QCoro::Task<core::Result<models::JUserMeetingSetting>>
MeetingSettingsGrpcInterface::getUserMeetingSettings() {
    const QString failure = QStringLiteral("Error getting user meeting settings: ");
    // Held as a copy for the whole load, so a change of user during one of the waits does not move
    // the later steps to another document.
    const core::Result<QString> uid = signedInUid();
    if (!uid) {
        logFailure(kTag, failure, uid.error());
        co_return uid.error();
    }
    const core::Result<cloud::DocumentReference> ref = settingsDocument(m_cloud, *uid);
    if (!ref) {
        logFailure(kTag, failure, ref.error());
        co_return ref.error();
    }
    const core::Result<cloud::DocumentSnapshot> snapshot = co_await ref->get();
    if (!snapshot) {
        logFailure(kTag, failure, snapshot.error());
        co_return snapshot.error();
    }

    models::JUserMeetingSetting setting;
    bool mustWrite = false;
    if (!snapshot->exists()) {
        setting = models::JUserMeetingSetting::defaultSettings(*uid, appLocaleLanguage());
        mustWrite = true;
    } else {
        // A document that cannot be read ends the load here. It is not replaced by the defaults,
        // which would overwrite what the user had.
        auto read = models::JUserMeetingSetting::fromFirestore(snapshot->data());
        if (!read) {
            logFailure(kTag, failure, read.error());
            co_return read.error();
        }
        setting = *read;
        // Only an empty language is filled in; a document that names one is not written back.
        if (setting.viewLanguage().isEmpty()) {
            const QString language =
                models::JUserMeetingSetting::defaultLanguage(appLocaleLanguage());
            setting = setting.withViewLanguage(language);
            logDebug(kTag, QStringLiteral("Auto-setting view_language to: ") + language);
            mustWrite = true;
        }
    }
    // Made after the defaults or the language were filled in, so the log and the cloud write show
    // the same values as the row stored below.
    const core::DocMap map = setting.toFirestore();
    logDebug(kTag, QStringLiteral("User meeting settings: ") + mapText(map));

    if (mustWrite) {
        logDebug(kTag, QStringLiteral("Updating Firestore with settings: ") + mapText(map));
        const core::Status written = co_await ref->set(map, true);
        if (!written) {
            logFailure(kTag, failure, written.error());
            co_return written.error();
        }
        logDebug(kTag, QStringLiteral("User meeting settings written"));
    } else {
        logDebug(kTag, QStringLiteral("No update needed, viewLanguage: ") + setting.viewLanguage());
    }

    // The row is written after a plain read too, since the document may differ from the stored
    // copy. A failure here fails the whole load, although the cloud part is already done.
    const core::Status stored = co_await storeSetting(m_realmUtils, setting, true);
    if (!stored) {
        logFailure(kTag, failure, stored.error());
        co_return stored.error();
    }
    co_return setting;
}

// Takes the setting by value so that the coroutine owns it across its waits.
QCoro::Task<core::Status>
MeetingSettingsGrpcInterface::saveUserMeetingSettings(models::JUserMeetingSetting setting) {
    const QString failure = QStringLiteral("Error saving user meeting settings: ");
    const core::Result<QString> uid = signedInUid();
    if (!uid) {
        logFailure(kTag, failure, uid.error());
        co_return uid.error();
    }
    // The path comes from who is signed in, never from the value, so one user's settings
    // can never be written over another's.
    if (setting.userId() != *uid) {
        logFailure(kTag, failure + QStringLiteral("the settings belong to another user"));
        co_return core::Status::failure(core::errc::kPermissionDenied,
                                        QStringLiteral("the settings belong to another user"));
    }
    const core::Result<cloud::DocumentReference> ref = settingsDocument(m_cloud, *uid);
    if (!ref) {
        logFailure(kTag, failure, ref.error());
        co_return ref.error();
    }
    const core::Status written = co_await ref->set(setting.toFirestore(), true);
    if (!written) {
        logFailure(kTag, failure, written.error());
        co_return written.error();
    }
    // Not waited for: the write is queued and logs its own failure; the server holds the setting.
    [[maybe_unused]] const core::Status queued =
        co_await storeSetting(m_realmUtils, setting, false);
    logSuccess(kTag, QStringLiteral("Saved the meeting settings of ") + *uid);
    co_return core::Status();
}

} // namespace mavunt::state
