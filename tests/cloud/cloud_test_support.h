#pragma once

#include "cloud/cloud_app.h"
#include "db/secure_storage.h"
#include "local_backend.h"
#include "wait_for.h"

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include <QByteArray>
#include <QList>
#include <QPair>

#include <chrono>
#include <memory>
#include <optional>

namespace mavunt::testing {

// A cloud app that talks to the test's backend, with an in-memory cache and credentials unless
// given, reading the time from clock (which outlives it; the computer's clock when none).
std::shared_ptr<cloud::CloudApp> makeApp(LocalBackend& backend,
                                         std::shared_ptr<db::SecureStorageBackend> credentials = {},
                                         QString cachePath = QStringLiteral(":memory:"),
                                         const core::Clock* clock = nullptr);

// Signs the app in as uid with a custom token minted by the backend; false when that fails.
bool signIn(cloud::CloudApp& app, LocalBackend& backend, const QString& uid,
            const QString& email = {});

// What a test of a meeting's files starts from: a backend, an app signed in as uid, and the
// meeting's document with uid among its participants (a meeting's files belong to them). The
// failure's text; empty when all is there.
QString startAsParticipant(std::unique_ptr<LocalBackend>& backend,
                           std::shared_ptr<cloud::CloudApp>& app, const QString& uid,
                           const QString& meetingId);

struct GenericReply {
    grpc::Status status;
    QByteArray response;
};

// One unary call of any method with raw bytes, as the program's generated clients would make it.
GenericReply
callMethod(const std::shared_ptr<grpc::Channel>& channel, const QString& method,
           const QByteArray& request, const QList<QPair<QByteArray, QByteArray>>& metadata = {},
           std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10));

} // namespace mavunt::testing
