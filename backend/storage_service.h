#pragma once

#include "access_rules.h"
#include "backend_store.h"
#include "call_rates.h"
#include "server_call.h"
#include "token_service.h"

#include "cloud/storage.pb.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::backend {

// What one user may store in all, and what each holds: the objects the user uploaded (their
// bytes, custom metadata and paths), the documents under "user/<uid>/" in every database, and the
// uploads in flight, counted by the size their header announced until they are stored or dropped,
// so that uploads side by side cannot pass the quota together.
class StorageQuota {
public:
    StorageQuota(BackendStore* store, qint64 quotaBytes)
        : m_store(store), m_quotaBytes(quotaBytes) {}

    qint64 quotaBytes() const { return m_quotaBytes; }
    qint64 held(const QString& uid) const {
        return m_store->bytesHeldBy(uid) + m_reserved->value(uid);
    }
    // Whether `held` bytes, grown by `adding`, stay within the quota.
    bool fits(qint64 held, qint64 adding) const { return held + adding <= m_quotaBytes; }
    // The refusal's text, naming the quota and what is held.
    QString exhausted(qint64 held) const;
    // Each user's bytes in flight; an upload holds the table while it runs.
    const std::shared_ptr<QHash<QString, qint64>>& reservations() const { return m_reserved; }

private:
    BackendStore* m_store;
    qint64 m_quotaBytes;
    std::shared_ptr<QHash<QString, qint64>> m_reserved = std::make_shared<QHash<QString, qint64>>();
};

// File storage: uploads land in a part file and become an object only when complete, so a
// cancelled or broken upload leaves nothing behind (a killed run's part files go at the next
// start). Bytes live in blob files of the objects
// folder; their names are random, never derived from object paths.
class StorageService {
public:
    // quota: what one user may store in all; reads: each caller's read budget. Both outlive it.
    StorageService(BackendStore* store, AccessRules* rules, const TokenService* tokens,
                   QString objectsDir, std::function<QString()> downloadBase, StorageQuota* quota,
                   ReadBudget* reads);

    void upload(const std::shared_ptr<ServerCall>& call, const QByteArray& first);
    void getMetadata(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void getDownloadUrl(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void list(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void remove(const std::shared_ptr<ServerCall>& call, const QByteArray& request);

    // Stores bytes the backend made itself as the object at bucket/path, replacing any object
    // there (and its bytes); readers see the old object or the whole new one. Nothing is stored
    // in a meeting's folder once the meeting, or the message its name follows, is deleted
    // (BackendStore::kDeletedId).
    core::Result<StoredObject> putBytes(const QString& bucket, const QString& path,
                                        const QByteArray& bytes, const QString& contentType);

    // Removes the object and its bytes: its download URL answers "not found" from now on.
    core::Status removeObject(const StoredObject& object);

    QString blobPath(const QString& blob) const { return m_objectsDir + QLatin1Char('/') + blob; }
    // "http://127.0.0.1:<port>/v0/b/<bucket>/o/<escaped path>?alt=media&token=<token>", a link
    // issued to one user: it opens the object, as it is now, while that user may read it.
    QString downloadUrl(const StoredObject& object, const QString& holderUid) const;
    // Where a link's holder's e-mail address is looked up when the link is used (a meeting may
    // list a participant by address); without it a holder counts by user id alone.
    void setHolderEmails(std::function<QString(const QString& uid)> emailOf) {
        m_emailOf = std::move(emailOf);
    }

    // The object a link's token opens and the user it was issued to; none for a token this
    // backend did not make for the object as it is now (another object, an older upload).
    struct Link {
        StoredObject object;
        Principal holder;
    };
    std::optional<Link> link(const QString& bucket, const QString& path, const QString& token);
    // The same for a whole download URL of this backend ("http(s)://<any host>/v0/b/<bucket>/o/
    // <escaped path>?alt=media&token=<token>", also one made while it listened on another port);
    // none for every other address.
    std::optional<Link> linkOfUrl(const QString& url);
    // A message document as one reader gets it: every link of this backend in it is issued to
    // that reader, so that a link a reader holds serves only while that reader may read the file
    // (a participant removed later keeps no other participant's link).
    void presentLinks(const QString& readerUid, core::DocMap& fields);
    // What a download by link serves: the object, while the link's holder may still read it.
    // NotFound for a missing object, PermissionDenied for any other refusal. The check counts
    // against the holder's read budget (against the client's address for a link that names
    // nobody): the object and the messages it is attached to; ResourceExhausted once spent.
    core::Result<StoredObject> openLink(const QString& bucket, const QString& path,
                                        const QString& token, const QHostAddress& peer);

    static bool isValidObjectPath(const QString& path);
    // Where a client may upload: into a user's folder ("prod/user/{uid}/...") or a meeting's
    // ("prod/meeting/{id}/..."), each name below it at most 255 characters, without control or
    // format characters (NUL, a direction override) or a leading dot; a bucket named with
    // letters, digits, "-", "_" and dots.
    static bool isClientObjectPath(const QString& bucket, const QString& path);
    // The largest object of the content type's kind (limits::kMax...Bytes).
    static qint64 maxObjectBytes(const QString& contentType);
    // The most objects one listing looks through (the folder and its sub-folders); a listing of
    // a folder that holds more is refused with RESOURCE_EXHAUSTED rather than cut short, since the
    // program's listings (a user's pictures, a recording's segments) take the whole answer.
    static constexpr int kMaxListedObjects = 10000;

private:
    // Whether the caller has read budget left; the call has failed otherwise.
    bool admitRead(const std::shared_ptr<ServerCall>& call);
    void chargeRead(const std::shared_ptr<ServerCall>& call, qint64 cost);
    // The object a request names, once the caller may use it; the call has failed otherwise.
    std::optional<StoredObject> requestedObject(const std::shared_ptr<ServerCall>& call,
                                                const QByteArray& request);

    QByteArray linkSignature(const StoredObject& object, const QString& holderUid) const;
    // Removes what an earlier run left in the objects folder: part files of uploads it did not
    // finish, and blobs no object names. Run at start, before any upload.
    void removeLeftovers();

    BackendStore* m_store;
    AccessRules* m_rules;
    const TokenService* m_tokens;
    QString m_objectsDir;
    std::function<QString()> m_downloadBase;
    std::function<QString(const QString&)> m_emailOf;
    StorageQuota* m_quota;
    ReadBudget* m_reads;
};

} // namespace mavunt::backend
