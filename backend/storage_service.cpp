/*
 * Stores clients' files, hands out links to them, and lists, describes and removes them. Bytes
 * live in one folder as files with random names, and the store's records tie a bucket and path to
 * such a file. An upload is checked from its header, streamed into a ".part" file, renamed to its
 * final name and only then recorded; a replaced file goes after that. Reads find the record first
 * and ask the access rules before they answer. Uploads in flight share a table of reserved bytes
 * per user, and reads draw on a shared budget that is asked before the work and charged by its
 * cost.
 */
#include "storage_service.h"

#include "access_rules.h"
#include "document_service.h"
#include "input_limits.h"
#include "token_service.h"

#include "core/clock.h"
#include "core/error_code.h"
#include "core/logger.h"

#include <google/protobuf/io/coded_stream.h>

#include <openssl/crypto.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace mavunt::backend {

namespace {

// Also the answer to a link whose signature does not match and to one whose holder may no longer
// read the object, so the two cannot be told apart by their text.
constexpr QLatin1StringView kDenied{"missing or insufficient permissions"};

QByteArray serialize(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

// Copies what a client may see of a record. The blob's name, the uploader and the download token
// are left out: the token goes into link signatures, so it must not be added here.
void fillMetadata(cloud::ObjectMetadata* out, const StoredObject& object) {
    out->set_bucket(object.bucket.toStdString());
    out->set_full_path(object.path.toStdString());
    // Section -1 is the last part of the path: "prod/user/u1/a.txt" gives "a.txt".
    out->set_name(object.path.section(QLatin1Char('/'), -1).toStdString());
    out->set_size(object.size);
    out->set_content_type(object.contentType.toStdString());
    for (auto it = object.customMetadata.constBegin(); it != object.customMetadata.constEnd(); ++it)
        (*out->mutable_custom_metadata())[it.key().toStdString()] = it.value().toStdString();
    out->set_created_micros(object.createdMicros);
    out->set_updated_micros(object.updatedMicros);
}

// Gives two lower-case digits per byte, so 16 bytes make the 32 digits of a blob name.
// removeLeftovers recognises blobs by exactly that form; change the two together.
QString randomHex(int bytes) {
    return QString::fromLatin1(TokenService::randomBytes(bytes).toHex());
}

// Answers the call, so the handler has to return straight after. A call without a caller gets
// UNAUTHENTICATED, one whose caller lacks the right PERMISSION_DENIED.
void refuse(const std::shared_ptr<ServerCall>& call) {
    call->fail(call->caller() ? grpc::StatusCode::PERMISSION_DENIED
                              : grpc::StatusCode::UNAUTHENTICATED,
               kDenied);
}

// Parses an object request and checks the path; fails the call otherwise.
std::optional<cloud::ObjectRequest> objectRequest(const std::shared_ptr<ServerCall>& call,
                                                  const QByteArray& request) {
    cloud::ObjectRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size()))) {
        call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
        return std::nullopt;
    }
    const QString path = QString::fromStdString(req.full_path());
    // The looser path rule is enough here, since a request can only name what is already stored.
    // The bucket is checked just for being there; the strict rules for both apply when a client
    // uploads.
    if (req.bucket().empty() || !StorageService::isValidObjectPath(path)) {
        call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("invalid object path"));
        return std::nullopt;
    }
    return req;
}

// The bytes of an UploadRequest that holds a chunk, as a view into the message: read in place
// rather than parsed into a copy, since uploads are mostly this. Any other message gives none.
std::optional<QByteArrayView> chunkOf(const QByteArray& message) {
    // A protobuf tag is the field number shifted left by three, with the wire type in the low
    // bits: (2 << 3) | 2 is 18. It has to follow the chunk field's number in the message
    // definition.
    constexpr quint32 kChunkTag = (2 << 3) | 2; // field 2, length-delimited
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const quint8*>(message.constData()),
                                              int(message.size()));
    quint32 length = 0;
    // An empty message gives tag 0, which does not match and so counts as no chunk.
    if (in.ReadTag() != kChunkTag || !in.ReadVarint32(&length))
        return std::nullopt;
    // The position after the tag and the length. For a chunk of 300 bytes the length takes two
    // bytes, so the offset is 3 and the whole message must be 303 bytes.
    const qsizetype offset = in.CurrentPosition();
    // The chunk has to fill the message exactly. One that is cut short, or carries another field
    // after the chunk, is turned down rather than half read.
    if (offset + qsizetype(length) != message.size())
        return std::nullopt;
    // Points into the message, so it is good only as long as the message is; the upload's message
    // handler writes it out before it returns.
    return QByteArrayView(message.constData() + offset, qsizetype(length));
}

// Blob files and the objects folder are the owner's alone, whatever the process's umask.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// The state of one upload in flight.
struct Upload {
    // Filled in two steps: bucket, path, type, uploader, metadata and blob name from the header;
    // size, download token and times once the bytes are all there.
    StoredObject object;
    // The size the header announced. Received bytes may not pass it while they come and must equal
    // it at the end.
    qint64 expected = 0;
    qint64 received = 0;
    QFile part;
    // The part file became the object's blob: it is the store's now.
    bool kept = false;
    bool failed = false;
    // The uploader's bytes in flight, where this upload's announced footprint is counted.
    std::shared_ptr<QHash<QString, qint64>> reserved;

    // However the upload ends (a call dropped without its end, the server stopping), its part
    // file goes with it.
    ~Upload() {
        // After a successful rename the QFile goes by the blob's name, so discarding without
        // looking at kept would delete the stored object's bytes.
        if (!kept)
            discard();
        // Does nothing when discard or the end of the upload has already released the bytes.
        release();
    }

    // Remembered so that release takes off exactly what reserve added.
    qint64 reservedBytes = 0;

    // Needs object.uploader set already and unchanged until release, since it is the key on both
    // sides. Reservations add up: two uploads of 30 MB by one user stand as 60 MB.
    void reserve(std::shared_ptr<QHash<QString, qint64>> table, qint64 bytes) {
        reserved = std::move(table);
        reservedBytes = bytes;
        (*reserved)[object.uploader] += reservedBytes;
    }
    void release() {
        if (!reserved)
            return;
        // The entry goes when the user's last reservation does, so the table holds only users with
        // uploads in flight.
        if (((*reserved)[object.uploader] -= reservedBytes) <= 0)
            reserved->remove(object.uploader);
        // Dropping the table marks the bytes as given back, which lets several ways of ending run
        // release without taking them off twice.
        reserved.reset();
    }
    // May run more than once: a handler that refuses the upload calls it, and the destructor calls
    // it again for an upload that was not kept.
    void discard() {
        release();
        part.close();
        part.remove();
    }
};

// A file or folder name of a client's upload: a file's own name may be anything a person gave
// it, but nothing that hides (control and format characters, a direction override, a leading
// dot) and no more than a name needs.
constexpr int kMaxNameLength = 255;
// Judges one segment of a path, so a slash needs no test here. The ban on a leading dot covers "."
// and ".." too. The length counts UTF-16 units, so a character outside the basic plane counts as
// two.
bool isClientName(const QString& name) {
    return !name.isEmpty() && name.size() <= kMaxNameLength && name.front() != QLatin1Char('.') &&
           std::none_of(name.begin(), name.end(), [](QChar c) {
               // The line and paragraph separators have Unicode categories of their own, neither
               // control nor format, and so are named one by one.
               return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                      c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
                      c == QLatin1Char('\\');
           });
}

// A bucket's name: letters, digits, "-", "_" and dots, as storage services name them.
bool isBucketName(const QString& name) {
    return !name.isEmpty() && name.size() <= 222 && name.front() != QLatin1Char('.') &&
           std::all_of(name.begin(), name.end(), [](QChar c) {
               return limits::isClientIdCharacter(c) || c == QLatin1Char('.');
           });
}

} // namespace

// Takes the held bytes from the caller rather than looking them up: upload has already taken off
// the object being replaced, and the message shows the figure the refusal was based on.
QString StorageQuota::exhausted(qint64 held) const {
    return QStringLiteral("the storage quota is used up: a user's files, their metadata and "
                          "documents may hold %1 MB in all, %2 MB are held")
        .arg(m_quotaBytes / limits::kMegabyte)
        .arg(held / limits::kMegabyte);
}

// Keeps the pointers without owning them, so what they point to must outlive the service. The
// cleaning up runs here, before this service takes an upload. The folder must belong to one
// service alone: another's part files would be deleted as leftovers.
StorageService::StorageService(BackendStore* store, AccessRules* rules, const TokenService* tokens,
                               QString objectsDir, std::function<QString()> downloadBase,
                               StorageQuota* quota, ReadBudget* reads)
    : m_store(store), m_rules(rules), m_tokens(tokens), m_objectsDir(std::move(objectsDir)),
      m_downloadBase(std::move(downloadBase)), m_quota(quota), m_reads(reads) {
    QDir().mkpath(m_objectsDir);
    // A folder needs the execute bit for its owner to open files in it; the files themselves get
    // only read and write.
    QFile::setPermissions(m_objectsDir, kOwnerOnly | QFile::ExeOwner);
    removeLeftovers();
}

// Only for a time when no upload runs, as it removes each ".part" file without asking whose it is.
void StorageService::removeLeftovers() {
    // A run that was killed leaves its uploads' part files, and a blob whose object it was
    // storing or removing at that moment; nothing names either.
    static const QRegularExpression kBlobName(QStringLiteral("^[0-9a-f]{32}$"));
    const QSet<QString> named = m_store->blobNames();
    int removed = 0;
    const QStringList files = QDir(m_objectsDir).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : files) {
        // A finished blob goes only if it has the form randomHex(16) gives and no record names it.
        // A file with another kind of name is left alone.
        const bool leftover = name.endsWith(QLatin1String(".part")) ||
                              (kBlobName.match(name).hasMatch() && !named.contains(name));
        if (leftover && QFile::remove(blobPath(name)))
            ++removed;
    }
    if (removed > 0)
        core::logger.info(
            QStringLiteral("[storage] removed %1 files of unfinished uploads and removals")
                .arg(removed));
}

// The rule for where clients may upload, stricter than isValidObjectPath. It looks only at the
// form of the path; whether this caller may write there is for the access rules.
bool StorageService::isClientObjectPath(const QString& bucket, const QString& path) {
    if (!isBucketName(bucket) || !isValidObjectPath(path))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    // Four segments are the least, so that a file lies below the user's or meeting's folder:
    // "prod/user/u1/a.txt" passes, "prod/user/u1" does not.
    if (segments.size() < 4 || segments[0] != QLatin1String("prod") ||
        (segments[1] != QLatin1String("user") && segments[1] != QLatin1String("meeting")))
        return false;
    // Starts at the third segment, so the user or meeting id and the sub-folders must be proper
    // names as well as the file.
    return std::all_of(segments.begin() + 2, segments.end(), isClientName);
}

// Goes by the type the client states, not by the bytes. Case and outer spaces do not matter, so "
// Audio/MPEG" gets the audio limit; an empty or unknown type falls to the limit for other files.
qint64 StorageService::maxObjectBytes(const QString& contentType) {
    const QString type = contentType.trimmed().toLower();
    if (type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/")))
        return limits::kMaxAudioBytes;
    if (type.startsWith(QLatin1String("image/")))
        return limits::kMaxPictureBytes;
    return limits::kMaxOtherFileBytes;
}

// The least a path must meet, for reads and the server's own files too. An empty segment stands
// for a leading, trailing or doubled slash, so "/a", "a/" and "a//b" are all refused.
bool StorageService::isValidObjectPath(const QString& path) {
    if (path.isEmpty() || path.size() > 1024)
        return false;
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// Used both to make a link and to check one. Changing the fields, their order or the separators
// would end the links already handed out. The holder's uid is signed too, so a link cannot be
// passed off as somebody else's by swapping the uid in its token.
QByteArray StorageService::linkSignature(const StoredObject& object,
                                         const QString& holderUid) const {
    // The object's own token is in it: a new upload over the object, or its removal, ends every
    // link made before.
    return m_tokens->mac("download-link", object.bucket.toUtf8() + '\n' + object.path.toUtf8() +
                                              '\n' + object.downloadToken.toLatin1() + '\n' +
                                              holderUid.toUtf8());
}

QString StorageService::downloadUrl(const StoredObject& object, const QString& holderUid) const {
    constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    // The token is the uid and the signature, each in base64url, with a dot between: uid "u1"
    // begins it with "dTE.". That alphabet has no dot, so link can split there, and nothing in it
    // needs escaping in a query.
    const QByteArray token = holderUid.toUtf8().toBase64(kBase64Url) + '.' +
                             linkSignature(object, holderUid).toBase64(kBase64Url);
    // Percent-encoding turns the slashes of the path into %2F, which keeps the whole object path
    // in one segment of the URL. linkOfUrl counts on that.
    return m_downloadBase() + QStringLiteral("/v0/b/") +
           QString::fromLatin1(QUrl::toPercentEncoding(object.bucket)) + QStringLiteral("/o/") +
           QString::fromLatin1(QUrl::toPercentEncoding(object.path)) +
           QStringLiteral("?alt=media&token=") + QString::fromLatin1(token);
}

// Tells only that the token was made for this object and holder. It does not ask whether the
// holder may still read the object; openLink does that before it gives the object out.
std::optional<StorageService::Link> StorageService::link(const QString& bucket, const QString& path,
                                                         const QString& token) {
    constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 2)
        return std::nullopt;
    const auto subject = QByteArray::fromBase64Encoding(parts[0], kBase64Url);
    const auto signature = QByteArray::fromBase64Encoding(parts[1], kBase64Url);
    if (!subject || !signature || subject.decoded.isEmpty())
        return std::nullopt;
    auto object = m_store->object(bucket, path);
    if (!object)
        return std::nullopt;
    const QString uid = QString::fromUtf8(subject.decoded);
    // Computed from the record as it stands now, with the uid the token claims; nothing about the
    // links given out is stored.
    const QByteArray expected = linkSignature(*object, uid);
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    // It takes the same time wherever the bytes differ, so timing does not tell how much of a
    // guessed signature was right.
    if (signature.decoded.size() != expected.size() ||
        CRYPTO_memcmp(signature.decoded.constData(), expected.constData(),
                      size_t(expected.size())) != 0)
        return std::nullopt;
    return Link{std::move(*object), Principal{uid, m_emailOf ? m_emailOf(uid) : QString()}};
}

// The way back from downloadUrl. The host is not compared: the signature decides whether the link
// is one of this server's.
std::optional<StorageService::Link> StorageService::linkOfUrl(const QString& url) {
    if (url.size() > limits::kUrlLength)
        return std::nullopt;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return std::nullopt;
    // Split while still encoded, since decoding first would turn each %2F into a slash and break
    // the count. "/v0/b/bk/o/prod%2Fuser%2Fu1%2Fa.txt" gives six parts, the first empty. The
    // download base must therefore have no path of its own.
    const QStringList segments =
        QString::fromLatin1(parsed.path(QUrl::FullyEncoded).toLatin1()).split(QLatin1Char('/'));
    if (segments.size() != 6 || !segments[0].isEmpty() || segments[1] != QLatin1String("v0") ||
        segments[2] != QLatin1String("b") || segments[4] != QLatin1String("o"))
        return std::nullopt;
    const QUrlQuery query(parsed);
    if (query.queryItemValue(QStringLiteral("alt")) != QLatin1String("media"))
        return std::nullopt;
    return link(QUrl::fromPercentEncoding(segments[3].toLatin1()),
                QUrl::fromPercentEncoding(segments[5].toLatin1()),
                query.queryItemValue(QStringLiteral("token")));
}

// Gives a reader links in their own name in place of those made for whoever wrote the document,
// since a link is opened with its holder's rights. No right is checked here; that happens when the
// link is opened.
void StorageService::presentLinks(const QString& readerUid, core::DocMap& fields) {
    static const QStringList kLinks{QStringLiteral("downloadUrl"), QStringLiteral("thumbnailUrl"),
                                    QStringLiteral("transcriptDownloadUrl"),
                                    QStringLiteral("processedTranscriptDownloadUrl")};
    if (readerUid.isEmpty())
        return;
    for (const QString& key : kLinks) {
        const auto url = fields.value(key).toString();
        if (!url || url->isEmpty())
            continue;
        // Text that is not a valid link to a stored object, such as an outside address or a link
        // to a replaced file, stays as it is.
        const auto opened = linkOfUrl(*url);
        if (opened && opened->holder.uid != readerUid)
            fields.insert(key, downloadUrl(opened->object, readerUid));
    }
}

core::Result<StoredObject> StorageService::openLink(const QString& bucket, const QString& path,
                                                    const QString& token,
                                                    const QHostAddress& peer) {
    const auto denied = core::Error::make(core::errc::kPermissionDenied, QString(kDenied));
    // Resolved before the budget is asked, because the result decides whose budget pays.
    auto opened = link(bucket, path, token);
    // A link is its holder's read, as a call of the holder's would be; a link that opens nothing
    // is its client address's.
    const QString reader =
        opened ? userReadKey(opened->holder.uid) : addressReadKey(clientAddressKey(peer));
    if (!m_reads->admit(reader))
        return core::Error::make(core::errc::kResourceExhausted, QString(kTooManyReads));
    if (!opened) {
        m_reads->charge(reader, 1);
        // A missing object is told apart from a bad token: the first gives "not found", the second
        // the common refusal.
        if (!m_store->object(bucket, path))
            return core::Error::make(core::errc::kNotFound, QStringLiteral("no such object"));
        return denied;
    }
    // The rule of the moment, not of when the link was made: a holder who left the meeting, or
    // whose file went with a message that became another's private one, is refused.
    const bool readable = m_rules->canReadObject(opened->holder, opened->object);
    // Charged before the verdict is acted on, so a refusal costs as much as a success: one for the
    // object and one for each document the rule read, so 3 when it read two.
    m_reads->charge(reader, 1 + m_rules->documentsRead());
    if (!readable)
        return denied;
    return std::move(opened->object);
}

// Runs in three stages. The header is checked here in full before a file is made; each later
// message must be a chunk, appended to the part file; the end of the stream turns that file into a
// stored object. The handlers share the Upload through its pointer, which keeps it alive between
// messages.
void StorageService::upload(const std::shared_ptr<ServerCall>& call, const QByteArray& first) {
    cloud::UploadRequest req;
    if (!req.ParseFromArray(first.constData(), int(first.size())) || !req.has_header())
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("an upload starts with its header"));
    // Refers into req, which ends with this function. The handlers below must use what was copied
    // into upload, not this.
    const cloud::UploadHeader& header = req.header();
    auto upload = std::make_shared<Upload>();
    upload->object.bucket = QString::fromStdString(header.bucket());
    upload->object.path = QString::fromStdString(header.full_path());
    if (upload->object.bucket.isEmpty() || !isValidObjectPath(upload->object.path))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("invalid object path"));
    // Nothing lands outside the folders the program uses: no shared scratch space for anybody.
    if (!isClientObjectPath(upload->object.bucket, upload->object.path))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("uploads go into \"prod/user/<uid>/\" or "
                                         "\"prod/meeting/<id>/\", under names of at most 255 "
                                         "characters without control or format characters"));
    // Has to turn away a call without a caller, as the claim below reads the caller's uid without
    // a check.
    if (!m_rules->canStoreObject(call->caller(), upload->object.path,
                                 m_store->object(upload->object.bucket, upload->object.path)))
        return refuse(call);
    // A name made of a message id is the id's first user's: nobody takes another's recording,
    // segments or file names by uploading under them first.
    if (const grpc::Status claimed = AccessRules::claimStatus(
            m_rules->claimObjectPath(upload->object.path, call->caller()->uid));
        !claimed.ok()) {
        // A name claimed by somebody else gets the same wording as a missing right; other failures
        // keep their own code and message.
        if (claimed.error_code() == grpc::StatusCode::PERMISSION_DENIED)
            return refuse(call);
        return call->fail(claimed.error_code(), QString::fromStdString(claimed.error_message()));
    }
    upload->object.contentType = QString::fromStdString(header.content_type());
    if (upload->object.contentType.size() > limits::kMimeTypeLength)
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("a content type longer than %1 characters")
                              .arg(limits::kMimeTypeLength));
    // Messages name only objects their sender uploaded.
    upload->object.uploader = call->caller() ? call->caller()->uid : QString();
    // Metadata is stored with the object and counted against the quota; bounded on its own, so
    // that an empty file carries no pile of it.
    qint64 metadataBytes = 0;
    for (const auto& [key, value] : header.custom_metadata()) {
        // Counted in bytes as sent, before the conversion to QString: key "title" with value
        // "Notes" makes 10.
        metadataBytes += qint64(key.size() + value.size());
        upload->object.customMetadata.insert(QString::fromStdString(key),
                                             QString::fromStdString(value));
    }
    if (metadataBytes > limits::kMaxObjectMetadataBytes)
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("custom metadata of more than %1 bytes (keys and values)")
                              .arg(limits::kMaxObjectMetadataBytes));
    // The announced size is how a cut-off stream is told from a finished one.
    if (header.total_bytes() < 0)
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("negative size"));
    upload->expected = header.total_bytes();
    // Refused from its header on, before a byte is stored.
    const qint64 cap = maxObjectBytes(upload->object.contentType);
    if (upload->expected > cap)
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("the file is too large: %1 MB at most for its kind (%2)")
                              .arg(cap / limits::kMegabyte)
                              .arg(upload->object.contentType.isEmpty()
                                       ? QStringLiteral("no content type")
                                       : upload->object.contentType));
    // Only the uploader's own earlier object makes room. With 90 MB held, 30 of them in the object
    // being replaced, the new one is weighed against 60; replacing an object someone else uploaded
    // takes nothing off.
    const auto previous = m_store->object(upload->object.bucket, upload->object.path);
    const qint64 replaced = previous && previous->uploader == upload->object.uploader
                                ? BackendStore::objectFootprint(*previous)
                                : 0;
    // What the object will hold: the announced bytes, its metadata and path.
    StoredObject announced = upload->object;
    // The size is still unset in the upload's own record, so the footprint is worked out on a copy
    // that carries the announced one.
    announced.size = upload->expected;
    const qint64 footprint = BackendStore::objectFootprint(announced);
    const qint64 held = m_quota->held(upload->object.uploader) - replaced;
    if (!m_quota->fits(held, footprint))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, m_quota->exhausted(held));
    // A fresh name for each upload, even over an existing path, so the old object stays readable
    // until the new one is recorded.
    upload->object.blob = randomHex(16);
    upload->part.setFileName(blobPath(upload->object.blob + QStringLiteral(".part")));
    // NewOnly makes the open fail if the file exists, so two uploads cannot write into one file.
    if (!upload->part.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
        return call->fail(grpc::StatusCode::INTERNAL, QStringLiteral("cannot store the upload"));
    // Reserved only now, when the checks are past and the file is open. The bytes count from here
    // until the upload ends, whether it is stored or discarded.
    upload->reserve(m_quota->reservations(), footprint);

    call->onCancel([upload] { upload->discard(); });
    call->onMessage([call, upload](const QByteArray& message) {
        const auto chunk = chunkOf(message);
        if (!chunk) {
            upload->discard();
            return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                              QStringLiteral("expected a chunk"));
        }
        // Added up before the write, so bytes past the announced size do not reach the file: with
        // 10 announced, chunks of 6 and 5 make 11 and the second is not written.
        upload->received += chunk->size();
        if (upload->received > upload->expected) {
            upload->discard();
            return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                              QStringLiteral("more bytes than announced"));
        }
        if (upload->part.write(chunk->data(), chunk->size()) != chunk->size()) {
            upload->discard();
            return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                              QStringLiteral("cannot store the upload"));
        }
    });
    call->onReadEnd([this, call, upload] {
        // The reading side can end because the call was cancelled; there is nobody to answer then.
        if (call->isCancelled()) {
            upload->discard();
            return;
        }
        if (upload->received != upload->expected) {
            upload->discard();
            return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                              QStringLiteral("the upload is incomplete"));
        }
        // Closed before the rename, so that what the file object still buffers is written out
        // under the old name.
        upload->part.close();
        // From here on the bytes are the store's to count, or gone.
        upload->release();
        StoredObject& object = upload->object;
        // Asked again at the end: the meeting may have been deleted, or the object made by
        // somebody else, while the bytes came.
        if (!m_rules->canStoreObject(call->caller(), object.path,
                                     m_store->object(object.bucket, object.path))) {
            upload->discard();
            return refuse(call);
        }
        // The file gets its final name before the record is made. A stop in between leaves a blob
        // no record names, which the next start removes; the other order could leave a record
        // without its bytes.
        if (!upload->part.rename(blobPath(object.blob))) {
            upload->discard();
            return call->fail(grpc::StatusCode::INTERNAL,
                              QStringLiteral("cannot store the upload"));
        }
        // From here the destructor leaves the file alone, so a failure further down has to remove
        // the blob itself.
        upload->kept = true;
        object.size = upload->received;
        object.downloadToken = randomHex(24);
        object.updatedMicros = core::Clock::system().nowMicros();
        // Looked up afresh, not taken from the check at the header: another upload to this path
        // may have finished meanwhile, and its blob is the one to remove. The creation time
        // carries over from it.
        const auto previous = m_store->object(object.bucket, object.path);
        object.createdMicros = previous ? previous->createdMicros : object.updatedMicros;
        // An upload under a message's names that was deleted while the bytes came (its
        // segment, its recording) stays out, as does one into a meeting deleted meanwhile.
        if (auto status = m_store->putObject(object, AccessRules::objectWrittenFor(object.path));
            !status) {
            QFile::remove(blobPath(object.blob));
            // The deletion that keeps this upload out is no server error: it is logged, and the
            // client gets the ordinary refusal.
            if (status.error().code == BackendStore::kDeletedId) {
                core::logger.info(QStringLiteral("[storage] upload dropped: ") +
                                  status.error().message);
                return refuse(call);
            }
            return call->fail(grpc::StatusCode::INTERNAL, status.error().toString());
        }
        if (previous)
            QFile::remove(blobPath(previous->blob));
        cloud::UploadResponse response;
        fillMetadata(response.mutable_metadata(), object);
        call->reply(serialize(response));
    });
    call->readAhead();
}

// Stores a file without a call: no access rule, name claim, size limit or quota is checked, so
// that is up to the code that calls it. No uploader is set. The order is that of an upload: part
// file, rename, record, then the old blob's removal.
core::Result<StoredObject> StorageService::putBytes(const QString& bucket, const QString& path,
                                                    const QByteArray& bytes,
                                                    const QString& contentType) {
    if (bucket.isEmpty() || !isValidObjectPath(path))
        return core::Error::make(core::errc::kInvalidArgument,
                                 QStringLiteral("invalid object path"));
    StoredObject object;
    object.bucket = bucket;
    object.path = path;
    object.contentType = contentType;
    object.blob = randomHex(16);
    QFile part(blobPath(object.blob + QStringLiteral(".part")));
    // The flush brings out a failed write, such as on a full disk, while the file is still a part
    // file and no record names it.
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly) ||
        part.write(bytes) != bytes.size() || !part.flush()) {
        part.remove();
        return core::Error::make(core::errc::kInternal, QStringLiteral("cannot store the object"));
    }
    part.close();
    if (!part.rename(blobPath(object.blob))) {
        part.remove();
        return core::Error::make(core::errc::kInternal, QStringLiteral("cannot store the object"));
    }
    object.size = bytes.size();
    object.downloadToken = randomHex(24);
    object.updatedMicros = core::Clock::system().nowMicros();
    const auto previous = m_store->object(bucket, path);
    object.createdMicros = previous ? previous->createdMicros : object.updatedMicros;
    if (auto status = m_store->putObject(object, AccessRules::objectWrittenFor(path)); !status) {
        QFile::remove(blobPath(object.blob));
        return status.error();
    }
    if (previous)
        QFile::remove(blobPath(previous->blob));
    // Carries the new download token, so the result can go straight to downloadUrl.
    return object;
}

// Leaves access rules to the caller. The record goes first: if that fails, the object is still
// whole, and if only the file stays behind, the next start clears it away.
core::Status StorageService::removeObject(const StoredObject& object) {
    if (auto status = m_store->deleteObject(object.bucket, object.path); !status)
        return status;
    QFile::remove(blobPath(object.blob));
    return {};
}

// Only asks whether the reader has budget left; chargeRead takes the cost. On false the call has
// been answered already, and the handler must just return.
bool StorageService::admitRead(const std::shared_ptr<ServerCall>& call) {
    if (m_reads->admit(readerKey(*call)))
        return true;
    call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, QString(kTooManyReads));
    return false;
}

void StorageService::chargeRead(const std::shared_ptr<ServerCall>& call, qint64 cost) {
    m_reads->charge(readerKey(*call), cost);
}

// Finds the object a call asks for and checks that the caller may read it. When it gives nothing
// the call has been answered, so handlers return without a reply of their own.
std::optional<StoredObject> StorageService::requestedObject(const std::shared_ptr<ServerCall>& call,
                                                            const QByteArray& request) {
    const auto req = objectRequest(call, request);
    if (!req)
        return std::nullopt;
    const QString path = QString::fromStdString(req->full_path());
    // Asked before the store is, so a caller with no business in the folder gets the same refusal
    // whether or not the object exists.
    if (!m_rules->canUseFolder(call->caller(), path)) {
        refuse(call);
        return std::nullopt;
    }
    auto object = m_store->object(QString::fromStdString(req->bucket()), path);
    // An object hidden from the caller is answered as a missing one: its name tells nothing.
    if (!object || !m_rules->canReadObject(call->caller(), *object)) {
        call->fail(grpc::StatusCode::NOT_FOUND, QStringLiteral("no such object"));
        return std::nullopt;
    }
    return object;
}

void StorageService::getMetadata(const std::shared_ptr<ServerCall>& call,
                                 const QByteArray& request) {
    if (!admitRead(call))
        return;
    // Paid before the lookup, so asking for a missing or hidden object costs the same as asking
    // for one that is there.
    chargeRead(call, 1);
    const auto object = requestedObject(call, request);
    if (!object)
        return;
    cloud::ObjectMetadata response;
    fillMetadata(&response, *object);
    call->reply(serialize(response));
}

void StorageService::getDownloadUrl(const std::shared_ptr<ServerCall>& call,
                                    const QByteArray& request) {
    if (!admitRead(call))
        return;
    chargeRead(call, 1);
    const auto object = requestedObject(call, request);
    if (!object)
        return;
    cloud::DownloadUrlResponse response;
    // Made out to the caller, whose rights then decide each time the link is opened.
    response.set_url(downloadUrl(*object, call->caller()->uid).toStdString());
    call->reply(serialize(response));
}

// Answers with one level of a folder, as a file browser shows it: the objects directly in it, and
// each sub-folder once, both as full paths.
void StorageService::list(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    cloud::ListRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size())))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
    const QString folder = QString::fromStdString(req.prefix());
    if (req.bucket().empty() || (!folder.isEmpty() && !isValidObjectPath(folder)))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("invalid folder"));
    if (!m_rules->canUseFolder(call->caller(), folder + QStringLiteral("/-")))
        return refuse(call);
    if (!admitRead(call))
        return;
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const QString bucket = QString::fromStdString(req.bucket());
    // One more than the limit is fetched, which is enough to tell a full folder from one that
    // holds too many.
    QList<StoredObject> found = m_store->objectsUnder(bucket, folder, kMaxListedObjects + 1);
    // Counts what the store gave, before unreadable objects are sorted out and before a folder
    // that is too large is refused. An empty folder still costs one.
    chargeRead(call, std::max<qint64>(1, found.size()));
    if (found.size() > kMaxListedObjects)
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          QStringLiteral("the folder holds more than %1 objects: list one of its "
                                         "sub-folders")
                              .arg(kMaxListedObjects));
    // Only what the caller may read; a sub-folder shows when something in it does.
    cloud::ListResponse response;
    QSet<QString> folders;
    for (const StoredObject& object : m_rules->readableObjects(call->caller(), std::move(found))) {
        const QString& path = object.path;
        // For the folder "prod/user/u1" the object "prod/user/u1/rec/a.wav" leaves "rec/a.wav";
        // the slash shows that it lies deeper, and "prod/user/u1/rec" is listed instead.
        const QString rest = path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            response.add_items(path.toStdString());
        } else {
            const QString sub = prefix + rest.left(slash);
            // Several objects under one sub-folder would otherwise list it once for each of them.
            if (!folders.contains(sub)) {
                folders.insert(sub);
                response.add_prefixes(sub.toStdString());
            }
        }
    }
    call->reply(serialize(response));
}

// Reading comes before removing: an object the caller may not see is answered as missing, and only
// one they can see but not delete as refused.
void StorageService::remove(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    const auto object = requestedObject(call, request);
    if (!object)
        return;
    // A participant's upload is theirs (and the meeting host's) to delete: another participant
    // of the same meeting may read it, not take it away.
    if (!m_rules->canRemoveObject(call->caller(), *object))
        return refuse(call);
    if (auto status = removeObject(*object); !status)
        return call->fail(grpc::StatusCode::INTERNAL, status.error().toString());
    call->reply(serialize(cloud::DeleteObjectResponse()));
}

} // namespace mavunt::backend
