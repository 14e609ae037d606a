#pragma once

#include "cloud_test_support.h"
#include "local_backend.h"
#include "wait_for.h"

#include "app/app_root.h"
#include "cloud/cloud_app.h"
#include "cloud/test_control.pb.h"
#include "db/engine/database.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::testing {

// The value of a result, none for its failure: for comparing with what a test expects.
template <typename T> std::optional<T> valueOf(core::Result<T> result) {
    if (!result)
        return std::nullopt;
    return std::move(result).value();
}

// Everything a call wrapper needs, wired to a backend of the test program's own: "release.env"
// naming the backend, the app settings in a temporary folder, the cloud app (signed out) as the
// program's cloud handles, the app-wide services, an open database with its write queue, and the
// channels built by the GrpcClient's init().
class ApiFixture {
public:
    // Empty when everything is up; the reason otherwise.
    // `options` adds the caller's parts to the root (its cloud app is the fixture's); `backend`
    // is how the backend starts (in memory unless it names a data folder).
    QString start(app::AppRootOptions options = {}, LocalBackend::Options backend = {});
    // Drops the root and everything it owns; the backend stops with the fixture.
    void stop();

    app::AppRoot& root() const { return *m_root; }
    // The root's "release.env"; start() loads envText() into it.
    core::DotEnv& env() const { return m_root->env(); }
    db::DbServices& db() const { return m_root->db(); }
    api::ApiServices& api() const { return m_root->api(); }
    state::StateServices& state() const { return m_root->state(); }
    state::NavigationService& navigation() const { return *m_root->state().navigation; }

    LocalBackend& backend() { return *m_backend; }
    ControlClient& control() { return m_backend->control(); }
    cloud::CloudApp& app() { return *m_app; }
    // The time the root and the cloud app read: the computer's until a test gives it a function.
    core::FunctionClock& clock() { return m_clock; }

    // The release.env text that names the backend for every service.
    QString envText() const;

    bool signIn(const QString& uid, const QString& email = {});
    void signOut();
    // start() and then signIn(); empty when both went through, the reason otherwise.
    QString startSignedIn(const QString& uid, const QString& email = {});
    // Forgets the backend's scripted answers and its journal of calls; false when either stays.
    bool clearScriptsAndJournal();

    // A fresh, empty database (and write queue) for the next test.
    bool resetDatabase();
    // Runs the event loop until the write queue has nothing left.
    void drainWriteQueue();

    // Scripts the next answer of a method ("/ApiService/...") with a message.
    bool scriptAnswer(const QString& method, const google::protobuf::Message& response,
                      int times = 1);
    // The calls of a method since the last clearJournal().
    QList<cloud::JournalEntry> calls(const QString& method);
    // The request of a journal entry parsed as T.
    template <class T> static T request(const cloud::JournalEntry& entry) {
        T message;
        message.ParseFromString(entry.request());
        return message;
    }

private:
    std::unique_ptr<LocalBackend> m_backend;
    core::FunctionClock m_clock;
    std::shared_ptr<cloud::CloudApp> m_app;
    std::unique_ptr<app::AppRoot> m_root;
    QTemporaryDir m_dir;
    int m_databaseNumber = 0;
};

// Spins the event loop until the condition holds or the time is up; gives the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

} // namespace mavunt::testing
