#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "db/app_settings.h"
#include "models/user/user.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// What the call wrappers need from beside and above them: the signed-in session as the app state
// holds it, the cloud sign-in's ID token, file uploads and analytics of the cloud layer, and the
// app state that follows what the calls learn. The composition root gives the implementations, so
// the API includes neither the cloud layer nor the app state.
namespace mavunt::api {

// The signed-in session as the app state holds it.
class SessionInfo {
public:
    virtual ~SessionInfo() = default;
    // The signed-in user's id; empty while nobody is signed in.
    virtual QString uid() const = 0;
    // Whether the signed-in user's record is loaded.
    virtual bool hasUserRecord() const = 0;
    // The device id the request metadata carries; none when no service holds one.
    virtual std::optional<QString> deviceId() const = 0;
};

// The cloud sign-in's ID token for the calls' credentials.
class IdTokenSource {
public:
    virtual ~IdTokenSource() = default;
    virtual bool hasSignedInUser() const = 0;
    virtual QCoro::Task<core::Result<QString>> idToken(bool forceRefresh) = 0;
};

// What the calls learnt that the app state follows; called on the UI thread as it happens.
class CallEvents {
public:
    virtual ~CallEvents() = default;
    // A search for these users started (true) or ended (false).
    virtual void usersLoading(const QStringList& ids, bool loading) = 0;
    // A user asked for by a search that the server no longer has.
    virtual void userDeleted(const QString& id) = 0;
    // The signed-in user's friends as the server gave them.
    virtual void friendsFetched(const QList<models::JUser>& friends) = 0;
    // The signed-in user's record as the server gave it.
    virtual void meFetched(const models::JUser& me) = 0;
    virtual void appConfigFetched(const db::JAppConfig& config) = 0;
};

// The file storage of uploaded images.
class FileUploads {
public:
    virtual ~FileUploads() = default;
    virtual bool isReady() const = 0;
    virtual QCoro::Task<core::Status> upload(QString path, QByteArray data,
                                             QString contentType) = 0;
    virtual QCoro::Task<core::Result<QString>> downloadUrl(QString path) = 0;
    // The paths of the files directly inside a folder.
    virtual QCoro::Task<core::Result<QStringList>> list(QString folder) = 0;
    virtual QCoro::Task<core::Status> remove(QString path) = 0;
};

// Sends one analytics event; never fails towards the caller.
using EventLogger = std::function<void(const QString& name, const QVariantMap& parameters)>;

// The ports the root fills once the parts beside and above the API exist; read at each call, so
// a port filled (or emptied) later is what the next call sees.
struct ApiPorts {
    // The time the wrappers read (connection ages, fetch stamps, time-ordered ids); ApiServices
    // sets the one it is given.
    const core::Clock* clock = nullptr;
    std::shared_ptr<SessionInfo> session;
    std::shared_ptr<IdTokenSource> tokens;
    std::shared_ptr<CallEvents> events;
    std::shared_ptr<FileUploads> uploads;
    EventLogger logEvent;

    const core::Clock& clockOrSystem() const { return core::clockOr(clock); }
};

} // namespace mavunt::api
