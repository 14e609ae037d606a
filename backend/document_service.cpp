#include "document_service.h"
#include "input_limits.h"
#include "storage_service.h"

#include "cloud/doc_value_proto.h"
#include "core/clock.h"
#include "core/logger.h"

#include <QElapsedTimer>

namespace mavunt::backend {

namespace {

constexpr QLatin1StringView kDenied{"missing or insufficient permissions"};

void fillDocument(cloud::Document* out, const cloud::StoredDocument& doc) {
    out->set_path(doc.path.toStdString());
    *out->mutable_fields() = cloud::toProtoMap(doc.fields);
    out->set_create_time_micros(doc.createMicros);
    out->set_update_time_micros(doc.updateMicros);
}

// Timestamps beyond what an instant can hold are refused rather than stored clamped.
bool timestampsInRange(const cloud::Value& value) {
    switch (value.kind_case()) {
    case cloud::Value::kTimestampMicros:
        return core::Instant::isInRange(value.timestamp_micros());
    case cloud::Value::kArrayValue:
        for (const cloud::Value& element : value.array_value().values()) {
            if (!timestampsInRange(element))
                return false;
        }
        return true;
    case cloud::Value::kMapValue:
        for (const auto& [key, element] : value.map_value().fields()) {
            if (!timestampsInRange(element))
                return false;
        }
        return true;
    default:
        return true;
    }
}

QByteArray serialize(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

core::Result<cloud::DocPath>
documentPath(const google::protobuf::RepeatedPtrField<std::string>& segments) {
    QStringList list;
    for (const std::string& s : segments)
        list.append(QString::fromStdString(s));
    auto path = cloud::DocPath::fromSegments(list);
    if (!path)
        return path.error();
    if (!path->isDocument())
        return core::Error::make(cloud::errc::kInvalidArgument,
                                 QStringLiteral("'%1' is no document path").arg(path->joined()));
    return path;
}

cloud::WriteMode writeMode(cloud::WriteKind kind) {
    switch (kind) {
    case cloud::WRITE_MERGE:
        return cloud::WriteMode::Merge;
    case cloud::WRITE_UPDATE:
        return cloud::WriteMode::Update;
    case cloud::WRITE_DELETE:
        return cloud::WriteMode::Delete;
    default:
        return cloud::WriteMode::Set;
    }
}

// The user whose quota a document counts against: the owner of "user/<uid>/...".
QString quotaOwner(const QString& path) {
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() >= 2 && segments[0] == QLatin1String("user") ? segments[1] : QString();
}

} // namespace

QString readerKey(const ServerCall& call) {
    if (call.caller())
        return QStringLiteral("uid:") + call.caller()->uid;
    return QStringLiteral("peer:") + peerAddressKey(call.info().peer);
}

QString databaseName(const std::string& requested) {
    return requested.empty() ? QString::fromLatin1(DocumentService::kDefaultDatabase)
                             : QString::fromStdString(requested);
}

grpc::Status toGrpcStatus(const core::Error& error) {
    using namespace cloud::errc;
    grpc::StatusCode code = grpc::StatusCode::INTERNAL;
    if (error.code == kInvalidArgument)
        code = grpc::StatusCode::INVALID_ARGUMENT;
    else if (error.code == kNotFound)
        code = grpc::StatusCode::NOT_FOUND;
    else if (error.code == kPermissionDenied)
        code = grpc::StatusCode::PERMISSION_DENIED;
    else if (error.code == kUnauthenticated)
        code = grpc::StatusCode::UNAUTHENTICATED;
    else if (error.code == kFailedPrecondition)
        code = grpc::StatusCode::FAILED_PRECONDITION;
    else if (error.code == kResourceExhausted)
        code = grpc::StatusCode::RESOURCE_EXHAUSTED;
    return grpc::Status(code, error.message.toStdString());
}

void DocumentService::get(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    cloud::GetDocumentRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size())))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
    auto path = documentPath(req.path());
    if (!path)
        return call->finish(toGrpcStatus(path.error()));
    const QString database = databaseName(req.database());
    if (!m_reads->admit(readerKey(*call)))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, QString(kTooManyReads));
    m_reads->charge(readerKey(*call), 1);
    m_rules->forgetCache();
    if (!m_rules->canRead(call->caller(), database, path->joined()))
        return call->fail(grpc::StatusCode::PERMISSION_DENIED, kDenied);
    cloud::GetDocumentResponse response;
    if (auto doc = m_store->document(database, path->joined())) {
        response.set_exists(true);
        present(call->caller(), database, *doc);
        fillDocument(response.mutable_document(), *doc);
    } else {
        response.mutable_document()->set_path(path->joined().toStdString());
    }
    response.set_read_time_micros(core::Clock::system().nowMicros());
    call->reply(serialize(response));
}

core::Result<BackendStore::Commit>
DocumentService::applyWrite(const cloud::WriteRequest& request,
                            const std::optional<Principal>& caller, bool checkRules,
                            const std::optional<ForId>& forId) {
    auto path = documentPath(request.path());
    if (!path)
        return path.error();
    const QString database = databaseName(request.database());
    const cloud::WriteMode mode = writeMode(request.kind());
    for (const auto& [key, value] : request.fields().fields()) {
        if (!timestampsInRange(value))
            return core::Error::make(cloud::errc::kInvalidArgument,
                                     QStringLiteral("a timestamp of '%1' lies outside the years "
                                                    "1 to 9999")
                                         .arg(QString::fromStdString(key)));
    }
    const core::DocMap fields = cloud::fromProtoMap(request.fields());
    if (checkRules) {
        m_rules->forgetCache();
        // The rules look at the document as it is and as the write would leave it.
        const auto before = m_store->document(database, path->joined());
        const auto beforeFields = before ? std::optional(before->fields) : std::nullopt;
        auto preview = cloud::applyWrite(mode, beforeFields, fields, core::Instant::nowUtc());
        if (!preview)
            return preview.error();
        if (!m_rules->canWrite(caller, database, path->joined(), beforeFields, *preview, fields))
            return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
        // What a client stores counts: a document has a size of its own, and a user's documents
        // count against the user's storage quota with their files.
        const qint64 afterBytes =
            *preview ? BackendStore::documentFootprint(path->joined(), **preview) : 0;
        if (afterBytes > limits::kMaxDocumentBytes)
            return core::Error::make(
                cloud::errc::kInvalidArgument,
                QStringLiteral("a document of more than %1 bytes").arg(limits::kMaxDocumentBytes));
        const qint64 beforeBytes =
            beforeFields ? BackendStore::documentFootprint(path->joined(), *beforeFields) : 0;
        const QString owner = quotaOwner(path->joined());
        if (!owner.isEmpty() && afterBytes > beforeBytes) {
            const qint64 held = m_quota->held(owner) - beforeBytes;
            if (!m_quota->fits(held, afterBytes))
                return core::Error::make(cloud::errc::kResourceExhausted, m_quota->exhausted(held));
        }
    }
    auto commit = m_store->write(database, *path, mode, fields, forId);
    if (commit)
        notify(database, path->joined());
    return commit;
}

void DocumentService::write(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    cloud::WriteRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size())))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
    auto commit = applyWrite(req, call->caller(), true);
    if (!commit)
        return call->finish(toGrpcStatus(commit.error()));
    cloud::WriteResponse response;
    response.set_commit_time_micros(commit->commitMicros);
    call->reply(serialize(response));
}

core::Result<qint64> DocumentService::serverWrite(const cloud::WriteRequest& request,
                                                  const std::optional<ForId>& forId) {
    auto commit = applyWrite(request, std::nullopt, false, forId);
    if (!commit)
        return commit.error();
    return commit->commitMicros;
}

void DocumentService::runQuery(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    cloud::RunQueryRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size())))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
    auto query = cloud::fromProto(req.query());
    if (!query)
        return call->finish(toGrpcStatus(query.error()));
    const QString reader = readerKey(*call);
    if (!m_reads->admit(reader))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, QString(kTooManyReads));
    Listener once{call, databaseName(req.database()), call->caller()};
    once.query = *query;
    qint64 readable = 0;
    auto docs = evaluate(once, &readable);
    m_reads->charge(reader, std::max<qint64>(1, readable));
    if (!docs)
        return call->finish(toGrpcStatus(docs.error()));
    cloud::RunQueryResponse response;
    for (auto& doc : *docs) {
        present(once.caller, once.database, doc);
        fillDocument(response.add_documents(), doc);
    }
    response.set_read_time_micros(core::Clock::system().nowMicros());
    call->reply(serialize(response));
}

void DocumentService::listen(const std::shared_ptr<ServerCall>& call, const QByteArray& request) {
    cloud::ListenRequest req;
    if (!req.ParseFromArray(request.constData(), int(request.size())))
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
    auto listener = std::make_shared<Listener>();
    listener->call = call;
    listener->database = databaseName(req.database());
    listener->caller = call->caller();
    if (req.has_document()) {
        auto path = documentPath(req.document().path());
        if (!path)
            return call->finish(toGrpcStatus(path.error()));
        listener->isDocument = true;
        listener->documentPath = path->joined();
    } else if (req.has_query()) {
        auto query = cloud::fromProto(req.query());
        if (!query)
            return call->finish(toGrpcStatus(query.error()));
        listener->query = *query;
    } else {
        return call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("no target"));
    }
    const QString client = readerKey(*call);
    if (!m_reads->admit(client))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, QString(kTooManyReads));
    int open = 0;
    for (const auto& other : m_listeners) {
        if (other->client == client && !other->call->isFinishing() && !other->call->isDone())
            ++open;
    }
    if (open >= kMaxListensPerClient)
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          QStringLiteral("too many open listen streams"));
    listener->client = client;
    std::weak_ptr<Listener> weak = listener;
    call->onCancel([this, weak] {
        if (auto l = weak.lock())
            m_listeners.remove(l);
    });
    // The client's half-close is no cancel: the stream lives until the client drops it.
    call->onMessage([call](const QByteArray&) { call->read(); });
    call->onReadEnd([] {});
    call->read();
    m_listeners.push_back(listener);
    // The first answer is the caller's read; later ones follow others' writes and are not charged.
    refresh(*listener, client);
}

core::Result<QList<cloud::StoredDocument>> DocumentService::evaluate(Listener& listener,
                                                                     qint64* charged) {
    m_rules->forgetCache();
    QList<cloud::StoredDocument> docs;
    if (listener.isDocument) {
        if (!m_rules->canRead(listener.caller, listener.database, listener.documentPath))
            return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
        if (auto doc = m_store->document(listener.database, listener.documentPath))
            docs.append(std::move(*doc));
        return docs;
    }
    const cloud::QueryDescription& query = listener.query;
    if (!listener.caller)
        return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
    // A collection below a document is governed by that document's path, even while it is empty.
    if (!query.allDescendants && !query.parent.isEmpty() &&
        !m_rules->canRead(listener.caller, listener.database,
                          query.describe() + QStringLiteral("/-")))
        return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
    // The query runs over the documents the caller may read, filters and limit included, so that
    // neither the answer nor a refusal tells anything about the others.
    QList<cloud::StoredDocument> readable;
    for (auto& doc : m_store->candidates(listener.database, query)) {
        if (m_rules->canRead(listener.caller, listener.database, doc.path, &doc.fields))
            readable.append(std::move(doc));
    }
    if (charged)
        *charged = readable.size();
    auto results = cloud::evaluateQuery(query, std::move(readable));
    if (results.size() > kMaxQueryResults)
        return core::Error::make(cloud::errc::kResourceExhausted,
                                 QStringLiteral("the query matches more than %1 documents: give it "
                                                "a limit")
                                     .arg(kMaxQueryResults));
    return results;
}

void DocumentService::refresh(Listener& listener, const QString& chargeTo) {
    if (listener.call->isFinishing())
        return;
    qint64 readable = 0;
    auto docs = evaluate(listener, &readable);
    if (!chargeTo.isEmpty())
        m_reads->charge(chargeTo, std::max<qint64>(1, readable));
    if (!docs) {
        // A listener that loses its access (its meeting deleted, its user removed) sees what it
        // held go first, as a client sees documents removed, then the refusal.
        if (listener.sentFirst && !listener.sentOrder.isEmpty()) {
            cloud::ListenResponse emptied;
            emptied.set_read_time_micros(core::Clock::system().nowMicros());
            listener.call->write(serialize(emptied));
        }
        listener.call->finish(toGrpcStatus(docs.error()));
        return;
    }
    cloud::ListenResponse response;
    QStringList order;
    QHash<QString, qint64> versions;
    bool changed = !listener.sentFirst;
    for (const auto& doc : *docs) {
        order.append(doc.path);
        versions.insert(doc.path, doc.updateMicros);
        response.add_result(doc.path.toStdString());
        const auto sent = listener.sentVersions.constFind(doc.path);
        if (sent == listener.sentVersions.constEnd() || *sent != doc.updateMicros) {
            // Only what goes out is made the reader's: the rest stays as the store holds it.
            cloud::StoredDocument outgoing = doc;
            present(listener.caller, listener.database, outgoing);
            fillDocument(response.add_changed(), outgoing);
            changed = true;
        }
    }
    if (!changed && order == listener.sentOrder)
        return;
    response.set_read_time_micros(core::Clock::system().nowMicros());
    listener.sentFirst = true;
    listener.sentOrder = std::move(order);
    listener.sentVersions = std::move(versions);
    listener.call->write(serialize(response));
}

bool DocumentService::touches(const Listener& listener, const QString& writtenPath) const {
    if (listener.isDocument) {
        if (listener.documentPath == writtenPath)
            return true;
    } else if (cloud::queryCovers(listener.query, writtenPath)) {
        return true;
    }
    // A meeting document decides who may read what lies under it, and a message what goes with
    // it: the documents under it and the live chunks that name it.
    const QStringList written = writtenPath.split(QLatin1Char('/'));
    const bool meeting = written.size() == 2 && written[0] == QLatin1String("meeting");
    const bool message = written.size() == 4 && written[0] == QLatin1String("meeting") &&
                         written[2] == QLatin1String("message");
    if (!meeting && !message)
        return false;
    const QString target = listener.isDocument ? listener.documentPath : listener.query.describe();
    if (listener.query.allDescendants || target.startsWith(writtenPath + QLatin1Char('/')) ||
        target == writtenPath)
        return true;
    return message && target.startsWith(written.mid(0, 2).join(QLatin1Char('/')) +
                                        QStringLiteral("/live_transcription_chunk"));
}

void DocumentService::notify(const QString& database, const QString& path) {
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        const auto listener = *it;
        if (listener->call->isFinishing() || listener->call->isDone()) {
            it = m_listeners.erase(it);
            continue;
        }
        ++it;
        if (!listener->queued && listener->database == database && touches(*listener, path)) {
            listener->queued = true;
            m_dirty.push_back(listener);
        }
    }
    scheduleFanOut();
}

void DocumentService::scheduleFanOut() {
    if (m_fanOutScheduled || m_dirty.empty())
        return;
    m_fanOutScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_fanOutScheduled = false;
            fanOut();
        },
        Qt::QueuedConnection);
}

void DocumentService::fanOut() {
    // Snapshots go out in slices between other calls: a write to a collection that many streams
    // follow must not hold up the calls waiting behind it.
    QElapsedTimer slice;
    slice.start();
    while (!m_dirty.empty() && slice.elapsed() < kFanOutSliceMs) {
        const auto listener = m_dirty.front().lock();
        m_dirty.pop_front();
        if (!listener)
            continue;
        // Several writes in a row are answered with one snapshot that holds them all.
        listener->queued = false;
        refresh(*listener);
    }
    scheduleFanOut();
}

void DocumentService::closeAll() {
    m_dirty.clear();
    for (const auto& listener : m_listeners)
        listener->call->fail(grpc::StatusCode::UNAVAILABLE,
                             QStringLiteral("the backend is stopping"));
    m_listeners.clear();
}

} // namespace mavunt::backend
