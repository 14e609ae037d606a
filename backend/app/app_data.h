#pragma once

#include "backend_server.h"

#include "cloud/doc_path.h"
#include "cloud/doc_writes.h"
#include "cloud/query_description.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include "common.pb.h"

#include <QList>
#include <QString>

#include <optional>

namespace mavunt::backend::app {

// One account as the backend keeps it: the user record in its own full view, plus what only the
// backend knows.
struct Account {
    PUser user;
    bool marketingAgreed = false;
    // A ban lasts until banEndsAt (for good without one).
    std::optional<core::Instant> banEndsAt;
    QString banReason;
    std::optional<core::Instant> withdrawCompleteAt;

    QString uid() const { return QString::fromStdString(user.id()); }
    QString email() const { return QString::fromStdString(user.email()); }
    QString handle() const { return QString::fromStdString(user.defaultprofile().handle()); }
    QString profileId() const { return QString::fromStdString(user.defaultprofile().id()); }
    bool isBanned() const;
    bool isWithdrawn() const { return user.status() == EUS_WITHDRAWN; }
    // Both the handle and the name set: the program then leaves the profile set-up.
    bool hasCompleteProfile() const;
};

// The program's data as the local backend keeps it, all in the backend's store:
// - its own records (accounts, follows, blocks, join decisions, inquiries, reports, integrations,
//   announcements, configuration, translation bundles) in a database of their own that the
//   cloud access rules close to every client;
// - the meeting and message documents in the program's document database, written as the
//   server side so that snapshot listeners see every change.
// Tests may write records with the control service's document writes into kDatabase.
class AppData {
public:
    static constexpr const char* kDatabase = "(backend)";

    explicit AppData(BackendServer& server) : m_server(server) {}

    // ---- The backend's own records ----
    std::optional<core::DocMap> record(const QString& path);
    core::Status putRecord(const QString& path, const core::DocMap& fields,
                           cloud::WriteMode mode = cloud::WriteMode::Set);
    core::Status deleteRecord(const QString& path);
    // The records of a collection ("accounts/u1/following"), or of every collection with that id
    // when group is true, that pass the filters; in path order.
    QList<cloud::StoredDocument> records(const QString& collection,
                                         const QList<cloud::QueryFilter>& filters = {},
                                         bool group = false);

    // ---- Documents the program reads ----
    std::optional<core::DocMap> document(const QString& path);
    // A write for a message id (forId) is refused with BackendStore::kDeletedId once the id's
    // message, or its meeting, is deleted: asked by the store with the write itself.
    // What it stores counts against the document's owner's quota; past it, the write is refused
    // (RESOURCE_EXHAUSTED) unless `quota` says it only counts.
    core::Status writeDocument(const QString& path, cloud::WriteMode mode,
                               const core::DocMap& fields,
                               const std::optional<ForId>& forId = std::nullopt,
                               QuotaCheck quota = QuotaCheck::Refuse);
    QList<cloud::StoredDocument> documents(const QString& collection,
                                           const QList<cloud::QueryFilter>& filters = {});

    // ---- Accounts ----
    std::optional<Account> account(const QString& uid);
    // By the account's e-mail address, compared without case.
    std::optional<Account> accountByEmail(const QString& email);
    std::optional<Account> accountByHandle(const QString& handle);
    std::optional<Account> accountByProfileId(const QString& profileId);
    QList<Account> accountsByPhoneNumberHash(const QString& hash);
    core::Status saveAccount(const Account& account);
    // A verified caller always has an account: one is made on its first call.
    core::Result<Account> ensureAccount(const Principal& principal);
    // A new account that signed in with an e-mail address.
    Account newAccount(const QString& uid, const QString& email) const;

    // ---- Follows and blocks ----
    bool follows(const QString& follower, const QString& followee);
    // The follow's greeting, when the follow exists.
    std::optional<QString> followMessage(const QString& follower, const QString& followee);
    QStringList followingOf(const QString& uid);
    QStringList followersOf(const QString& uid);
    // Users who follow each other.
    QStringList friendsOf(const QString& uid);
    QStringList blockedProfileIds(const QString& uid);

    BackendServer& server() { return m_server; }

    // Random identifiers and secrets from the system's generator.
    static QString newId(); // 32 hexadecimal digits
    // A random (version 4) UUID in its lower-case 36-character form: the form of the meeting and
    // message ids the program makes and expects. Ids made before in the 32-digit form stay valid.
    static QString newUuid();
    static QString newObjectId();                     // 24 hexadecimal digits
    static QString newSecret();                       // 32 random bytes, base64url
    static QString hashSecret(const QString& secret); // SHA-256, hexadecimal
    static bool sameSecret(const QByteArray& a, const QByteArray& b);

private:
    core::Result<cloud::DocPath> path(const QString& text) const;

    BackendServer& m_server;
};

core::Instant toInstant(const google::protobuf::Timestamp& timestamp);
google::protobuf::Timestamp toTimestamp(const core::Instant& instant);

} // namespace mavunt::backend::app
