/*
 * Translates between the program's accounts, follows and documents and the paths and field maps of
 * the backend's store. Records are read and written directly in the backend's own database, while
 * writeDocument sends its change through the document service, so that listeners on the program's
 * database hear of it. Account lookups by e-mail, handle or profile id first query for a matching
 * record, then take the user id from its path and load it through account(). saveAccount writes
 * the lookup keys those queries depend on, so the two sides must normalise values alike.
 */
#include "app_data.h"

#include "proto_documents.h"

#include "cloud/doc_value_proto.h"
#include "cloud/documents.pb.h"

#include <QCryptographicHash>
#include <QUuid>

#include <openssl/crypto.h>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kAccounts{"accounts"};
// Keys of an account record next to the user record's own fields.
constexpr QLatin1StringView kEmailKey{"emailKey"};
constexpr QLatin1StringView kMarketingAgreed{"marketingAgreed"};
constexpr QLatin1StringView kBanEndsAt{"banEndsAt"};
constexpr QLatin1StringView kBanReason{"banReason"};
constexpr QLatin1StringView kWithdrawCompleteAt{"withdrawCompleteAt"};

cloud::QueryFilter equals(const QString& field, const core::DocValue& value) {
    return cloud::QueryFilter{field, cloud::FilterOp::Equal, value};
}

// The backend's own keys lie in the same map as the user record's fields. A missing banEndsAt
// stays empty, which isBanned reads as a ban without end, and not as a ban that is over.
Account accountFrom(const core::DocMap& fields) {
    Account account;
    fromDocument(fields, &account.user);
    account.marketingAgreed = fields.value(kMarketingAgreed).toBool().value_or(false);
    account.banEndsAt = fields.value(kBanEndsAt).toTimestamp();
    account.banReason = fields.value(kBanReason).toString().value_or(QString());
    account.withdrawCompleteAt = fields.value(kWithdrawCompleteAt).toTimestamp();
    return account;
}

} // namespace

core::Instant toInstant(const google::protobuf::Timestamp& timestamp) {
    // Saturates, as the program's own reading of wire timestamps does.
    return core::Instant::fromSecs(timestamp.seconds()).addMicros(timestamp.nanos() / 1000);
}

google::protobuf::Timestamp toTimestamp(const core::Instant& instant) {
    google::protobuf::Timestamp out;
    // Division rounds towards zero, but a protobuf timestamp needs nanos that are not negative, so
    // times before 1970 with a fraction step one second back. For -1500000 microseconds the
    // quotient -1 becomes -2, and the remaining 500000 microseconds give 500000000 nanos.
    qint64 seconds = instant.micros() / 1000000;
    if (instant.micros() % 1000000 < 0)
        --seconds;
    out.set_seconds(seconds);
    out.set_nanos(int((instant.micros() - seconds * 1000000) * 1000));
    return out;
}

bool Account::isBanned() const {
    // The end time is compared on each call, so a ban lapses by itself even though the stored
    // status still says banned.
    return user.status() == EUS_BANNED && (!banEndsAt || *banEndsAt > core::Instant::nowUtc());
}

bool Account::hasCompleteProfile() const {
    return !user.defaultprofile().handle().empty() && !user.defaultprofile().name().empty();
}

core::Result<cloud::DocPath> AppData::path(const QString& text) const {
    return cloud::DocPath::parse(text);
}

std::optional<core::DocMap> AppData::record(const QString& path) {
    auto doc = m_server.store().document(QString::fromLatin1(kDatabase), path);
    if (!doc)
        return std::nullopt;
    return doc->fields;
}

// A path that does not parse is returned as an error before the store is touched. This write does
// not go through the document service, unlike writeDocument.
core::Status AppData::putRecord(const QString& text, const core::DocMap& fields,
                                cloud::WriteMode mode) {
    auto docPath = path(text);
    if (!docPath)
        return docPath.error();
    auto commit = m_server.store().write(QString::fromLatin1(kDatabase), *docPath, mode, fields);
    if (!commit)
        return commit.error();
    return {};
}

core::Status AppData::deleteRecord(const QString& text) {
    return putRecord(text, {}, cloud::WriteMode::Delete);
}

QList<cloud::StoredDocument>
AppData::records(const QString& collection, const QList<cloud::QueryFilter>& filters, bool group) {
    cloud::QueryDescription query;
    // A group query takes a bare collection id and matches it under any parent, so no path is
    // parsed. Otherwise "accounts/u1/following" splits into the parent "accounts/u1" and the id
    // "following"; a path that is not a collection gives an empty list, just as a query without
    // matches does.
    if (group) {
        query.collectionId = collection;
        query.allDescendants = true;
    } else {
        auto collectionPath = path(collection);
        if (!collectionPath || !collectionPath->isCollection())
            return {};
        query.parent = collectionPath->parent();
        query.collectionId = collectionPath->lastSegment();
    }
    query.filters = filters;
    return cloud::evaluateQuery(query,
                                m_server.store().candidates(QString::fromLatin1(kDatabase), query));
}

std::optional<core::DocMap> AppData::document(const QString& path) {
    auto doc =
        m_server.store().document(QString::fromLatin1(DocumentService::kDefaultDatabase), path);
    if (!doc)
        return std::nullopt;
    return doc->fields;
}

core::Status AppData::writeDocument(const QString& text, cloud::WriteMode mode,
                                    const core::DocMap& fields, const std::optional<ForId>& forId,
                                    QuotaCheck quota) {
    auto docPath = path(text);
    if (!docPath)
        return docPath.error();
    cloud::WriteRequest request;
    // The request carries the path as separate segments, not as one joined text.
    for (const QString& segment : docPath->segments())
        request.add_path(segment.toStdString());
    switch (mode) {
    case cloud::WriteMode::Set:
        request.set_kind(cloud::WRITE_SET);
        break;
    case cloud::WriteMode::Merge:
        request.set_kind(cloud::WRITE_MERGE);
        break;
    case cloud::WriteMode::Update:
        request.set_kind(cloud::WRITE_UPDATE);
        break;
    case cloud::WriteMode::Delete:
        request.set_kind(cloud::WRITE_DELETE);
        break;
    }
    *request.mutable_fields() = cloud::toProtoMap(fields);
    // As the server side: listeners hear of it, and no client access rule applies.
    auto commit = m_server.documents().serverWrite(request, forId, quota);
    if (!commit)
        return commit.error();
    return {};
}

QList<cloud::StoredDocument> AppData::documents(const QString& collection,
                                                const QList<cloud::QueryFilter>& filters) {
    auto collectionPath = path(collection);
    if (!collectionPath || !collectionPath->isCollection())
        return {};
    cloud::QueryDescription query;
    query.parent = collectionPath->parent();
    query.collectionId = collectionPath->lastSegment();
    query.filters = filters;
    return cloud::evaluateQuery(
        query,
        m_server.store().candidates(QString::fromLatin1(DocumentService::kDefaultDatabase), query));
}

std::optional<Account> AppData::account(const QString& uid) {
    // The uid is joined into a path, so it has to be a single segment; text such as
    // "u1/following/u2" would otherwise name a follow record instead of an account.
    if (!cloud::DocPath::isValidSegment(uid))
        return std::nullopt;
    const auto fields = record(kAccounts + QLatin1Char('/') + uid);
    if (!fields)
        return std::nullopt;
    Account out = accountFrom(*fields);
    // The id comes from the record's path and replaces whatever the fields held, so the account is
    // saved back under the same key.
    out.user.set_id(uid.toStdString());
    return out;
}

std::optional<Account> AppData::accountByEmail(const QString& email) {
    const QString key = email.trimmed().toLower();
    if (key.isEmpty())
        return std::nullopt;
    const auto found = records(kAccounts, {equals(kEmailKey, key)});
    if (found.isEmpty())
        return std::nullopt;
    // Section 1 of "accounts/u1" is "u1". If several records match, the first in path order wins.
    return account(found.first().path.section(QLatin1Char('/'), 1, 1));
}

std::optional<Account> AppData::accountByHandle(const QString& handle) {
    // The key is lower-cased but saveAccount keeps the handle as given, so the lookup relies on
    // handles being stored in lower case. New accounts start with an empty handle, which must not
    // be searched for.
    const QString key = handle.trimmed().toLower();
    if (key.isEmpty())
        return std::nullopt;
    const auto found = records(kAccounts, {equals(QStringLiteral("defaultProfile.handle"), key)});
    if (found.isEmpty())
        return std::nullopt;
    return account(found.first().path.section(QLatin1Char('/'), 1, 1));
}

std::optional<Account> AppData::accountByProfileId(const QString& profileId) {
    if (profileId.isEmpty())
        return std::nullopt;
    const auto found = records(kAccounts, {equals(QStringLiteral("defaultProfile.id"), profileId)});
    if (found.isEmpty())
        return std::nullopt;
    return account(found.first().path.section(QLatin1Char('/'), 1, 1));
}

// Unlike the other lookups this returns each match, since several accounts can carry the same
// hash.
QList<Account> AppData::accountsByPhoneNumberHash(const QString& hash) {
    QList<Account> out;
    if (hash.isEmpty())
        return out;
    for (const auto& doc : records(kAccounts, {equals(QStringLiteral("phoneNumberHash"), hash)})) {
        if (auto found = account(doc.path.section(QLatin1Char('/'), 1, 1)))
            out.append(std::move(*found));
    }
    return out;
}

// Writes the whole account in Set mode. The optional keys are left out when empty, so clearing
// banEndsAt and saving drops the old date; a Merge would leave it behind.
core::Status AppData::saveAccount(const Account& account) {
    core::DocMap fields = toDocument(account.user);
    fields.insert(kEmailKey, account.email().trimmed().toLower());
    fields.insert(kMarketingAgreed, account.marketingAgreed);
    if (account.banEndsAt)
        fields.insert(kBanEndsAt, *account.banEndsAt);
    if (!account.banReason.isEmpty())
        fields.insert(kBanReason, account.banReason);
    if (account.withdrawCompleteAt)
        fields.insert(kWithdrawCompleteAt, *account.withdrawCompleteAt);
    return putRecord(kAccounts + QLatin1Char('/') + account.uid(), fields);
}

// Only builds the account; nothing is stored until saveAccount. A non-empty address is taken as
// already verified, so the caller must have checked it. The empty handle and name keep
// hasCompleteProfile false until both are filled in.
Account AppData::newAccount(const QString& uid, const QString& email) const {
    const auto now = toTimestamp(core::Instant::nowUtc());
    Account account;
    PUser& user = account.user;
    user.set_id(uid.toStdString());
    user.set_email(email.toStdString());
    user.set_emailverified(!email.isEmpty());
    if (!email.isEmpty())
        user.add_signinproviders(ESP_EMAIL);
    user.set_status(EUS_NOT_REGISTERED);
    *user.mutable_createdat() = now;
    *user.mutable_updatedat() = now;
    user.mutable_config()->set_systemnoti(true);
    user.mutable_config()->set_chatallowstatus(ECS_ALL);
    PProfile* profile = user.mutable_defaultprofile();
    profile->set_id(newObjectId().toStdString());
    *profile->mutable_createdat() = now;
    profile->set_handle("");
    profile->set_name("");
    return account;
}

core::Result<Account> AppData::ensureAccount(const Principal& principal) {
    // Checked first because account() also returns nothing for an unusable id, which would look
    // like a first call and lead to a new account being made. An existing account is returned as
    // stored, without taking over the principal's e-mail.
    if (!cloud::DocPath::isValidSegment(principal.uid))
        return core::Error::make(cloud::errc::kInvalidArgument, QStringLiteral("unusable user id"));
    if (auto existing = account(principal.uid))
        return std::move(*existing);
    Account created = newAccount(principal.uid, principal.email);
    if (auto status = saveAccount(created); !status)
        return status.error();
    return created;
}

// Follows live under the follower: accounts/{follower}/following/{followee}.
bool AppData::follows(const QString& follower, const QString& followee) {
    return followMessage(follower, followee).has_value();
}

// Empty optional and empty text differ: the first means there is no follow, the second a follow
// without a greeting. follows() relies on that.
std::optional<QString> AppData::followMessage(const QString& follower, const QString& followee) {
    if (!cloud::DocPath::isValidSegment(follower) || !cloud::DocPath::isValidSegment(followee))
        return std::nullopt;
    const auto fields = record(QStringLiteral("accounts/%1/following/%2").arg(follower, followee));
    if (!fields)
        return std::nullopt;
    return fields->value(QStringLiteral("message")).toString().value_or(QString());
}

QStringList AppData::followingOf(const QString& uid) {
    QStringList out;
    if (!cloud::DocPath::isValidSegment(uid))
        return out;
    for (const auto& doc : records(QStringLiteral("accounts/%1/following").arg(uid)))
        out.append(doc.path.section(QLatin1Char('/'), -1));
    return out;
}

QStringList AppData::followersOf(const QString& uid) {
    QStringList out;
    // Searches the "following" collections of all accounts, so each follow record must carry a
    // "followee" field as well as being named after that user. From "accounts/u2/following/u1",
    // section 1 gives the follower "u2". The uid serves only as a filter value here, so it needs
    // no segment check.
    for (const auto& doc :
         records(QStringLiteral("following"), {equals(QStringLiteral("followee"), uid)}, true))
        out.append(doc.path.section(QLatin1Char('/'), 1, 1));
    return out;
}

// Keeps the order of followingOf: following b and c while followed by b and d gives just b.
QStringList AppData::friendsOf(const QString& uid) {
    const QStringList followers = followersOf(uid);
    QStringList out;
    for (const QString& other : followingOf(uid)) {
        if (followers.contains(other))
            out.append(other);
    }
    return out;
}

QStringList AppData::blockedProfileIds(const QString& uid) {
    QStringList out;
    if (!cloud::DocPath::isValidSegment(uid))
        return out;
    // The ids come from the "profileId" field, not from the record's path as in followingOf.
    for (const auto& doc : records(QStringLiteral("accounts/%1/blocked").arg(uid)))
        out.append(doc.fields.value(QStringLiteral("profileId")).toString().value_or(QString()));
    return out;
}

QString AppData::newId() {
    return QString::fromLatin1(TokenService::randomBytes(16).toHex());
}

QString AppData::newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString AppData::newObjectId() {
    return QString::fromLatin1(TokenService::randomBytes(12).toHex());
}

// 32 bytes make 43 characters once the padding is omitted, and the alphabet needs no escaping in a
// URL.
QString AppData::newSecret() {
    return QString::fromLatin1(TokenService::randomBytes(32).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The same secret gives the same 64 digits, so hashes can be compared in place of the secrets.
QString AppData::hashSecret(const QString& secret) {
    return QString::fromLatin1(
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The sizes must agree first because CRYPTO_memcmp reads the same number of bytes from both sides.
// Its running time does not depend on where the contents differ, as an ordinary comparison's may;
// a difference in length does return early.
bool AppData::sameSecret(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() &&
           CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace mavunt::backend::app
