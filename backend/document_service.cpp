/*
 * Serves document reads, writes, queries and live listens, and keeps each open listen stream up to
 * date as documents are written. A call is parsed, its target checked, its key admitted by the
 * read budget, the rules asked, and the cost charged. Writes pass through applyWrite, whose commit
 * goes to notify; noteChange marks what a listener must look at again, and enqueue lines the
 * listener up under its client. fanOut later works through those lines in short slices and calls
 * refresh, which builds a new snapshot and sends the difference. A Listener carries both what its
 * client already holds (sent, sentVersions, complete) and what is still to be looked at (changed,
 * changedBelow, whole), so these must stay in step with what went out.
 */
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
    // Arrays and maps are walked to the bottom, so one timestamp out of range at any depth refuses
    // the whole value. Kinds that hold no timestamp pass.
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

// Builds a document path from the request's segments. Segments that make no path give
// fromSegments' own error; a path that names something other than a document is refused here, so
// callers can hand joined() to the store and the rules as a document's path.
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

// A kind without a case of its own is written as Set, and that includes enum numbers this server
// does not know.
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

} // namespace

// A signed-in user has one key on every connection, while callers without a user share the key of
// their address. The same key also counts a client's open listens and gives it its turn in fanOut.
QString readerKey(const ServerCall& call) {
    if (call.caller())
        return userReadKey(call.caller()->uid);
    return addressReadKey(peerAddressKey(call.info().peer));
}

// An empty name and the default's name written out give the same string. notify compares database
// names as text, so a listener and a write that spell the default differently still meet.
QString databaseName(const std::string& requested) {
    return requested.empty() ? QString::fromLatin1(DocumentService::kDefaultDatabase)
                             : QString::fromStdString(requested);
}

// A code without a branch here goes out as INTERNAL. The error's message reaches the client
// whatever the code is.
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
    // admit only asks whether budget is left and spends nothing; the charge below does. It comes
    // before the rules are asked, so a refused or missing document costs one just as a found one
    // does.
    if (!m_reads->admit(readerKey(*call)))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED, QString(kTooManyReads));
    m_reads->charge(readerKey(*call), 1);
    // Drops what the rules remember from earlier calls, so this decision rests on the documents as
    // they are now.
    m_rules->forgetCache();
    // Asked before the lookup, so a refused caller gets the same answer whether or not the
    // document exists.
    if (!m_rules->canRead(call->caller(), database, path->joined()))
        return call->fail(grpc::StatusCode::PERMISSION_DENIED, kDenied);
    cloud::GetDocumentResponse response;
    if (auto doc = m_store->document(database, path->joined())) {
        response.set_exists(true);
        // present changes the document in place for this caller, so it has to run before the
        // fields are copied into the response.
        present(call->caller(), database, *doc);
        fillDocument(response.mutable_document(), *doc);
    } else {
        // A missing document is a successful answer: exists stays unset and only the path is
        // filled in.
        response.mutable_document()->set_path(path->joined().toStdString());
    }
    response.set_read_time_micros(core::Clock::system().nowMicros());
    call->reply(serialize(response));
}

// The one road for clients' writes and the server's own. All checks come before m_store->write, so
// a refused write changes no document and wakes no listener. checkRules turns on both the access
// rules and the size limit for a single document; the quota check depends on its own argument.
core::Result<BackendStore::Commit>
DocumentService::applyWrite(const cloud::WriteRequest& request,
                            const std::optional<Principal>& caller, bool checkRules,
                            const std::optional<ForId>& forId, QuotaCheck quota) {
    auto path = documentPath(request.path());
    if (!path)
        return path.error();
    const QString database = databaseName(request.database());
    const QString joined = path->joined();
    const cloud::WriteMode mode = writeMode(request.kind());
    // Checked on the request's raw values, before fromProtoMap turns them into instants, because
    // afterwards an out-of-range time could no longer be told from a valid one.
    for (const auto& [key, value] : request.fields().fields()) {
        if (!timestampsInRange(value))
            return core::Error::make(cloud::errc::kInvalidArgument,
                                     QStringLiteral("a timestamp of '%1' lies outside the years "
                                                    "1 to 9999")
                                         .arg(QString::fromStdString(key)));
    }
    const core::DocMap fields = cloud::fromProtoMap(request.fields());
    // The rules and the quota look at the document as it is and as the write would leave it.
    const auto before = m_store->document(database, joined);
    const auto beforeFields = before ? std::optional(before->fields) : std::nullopt;
    // Works out the result in memory without storing it. A preview that succeeds may still hold no
    // document, as after a delete; then afterBytes is 0 and the owner empty, so neither the size
    // limit nor the quota stands in the way of removing something.
    auto preview = cloud::applyWrite(mode, beforeFields, fields, core::Instant::nowUtc());
    if (!preview)
        return preview.error();
    if (checkRules) {
        m_rules->forgetCache();
        if (!m_rules->canWrite(caller, database, joined, beforeFields, *preview, fields))
            return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
    }
    const qint64 afterBytes = *preview ? BackendStore::documentFootprint(joined, **preview) : 0;
    // A document a client writes has a size of its own.
    if (checkRules && afterBytes > limits::kMaxDocumentBytes)
        return core::Error::make(
            cloud::errc::kInvalidArgument,
            QStringLiteral("a document of more than %1 bytes").arg(limits::kMaxDocumentBytes));
    // What a document holds counts against its owner's quota with the owner's files, whoever
    // wrote it (the user, or a method of the user's): a write that grows it past is refused.
    const QString owner = *preview ? m_store->ownerOf(joined, **preview) : QString();
    if (quota == QuotaCheck::Refuse && !owner.isEmpty()) {
        // The old size counts only when the same owner already had the document. If the write
        // hands it to another owner, ownBefore is 0 and the new owner has to have room for all of
        // it.
        const qint64 ownBefore = before && m_store->ownerOf(joined, before->fields) == owner
                                     ? BackendStore::documentFootprint(joined, before->fields)
                                     : 0;
        // A write that keeps or shrinks the owner's share passes even when the owner is already
        // over quota, so a full account can still be tidied up.
        if (afterBytes > ownBefore) {
            // The old version is taken out before the new one is added, or it would count twice.
            // With 1000 bytes held, 300 of them this document, and 500 after the write, fits is
            // asked about 700 held and 500 more.
            const qint64 held = m_quota->held(owner) - ownBefore;
            if (!m_quota->fits(held, afterBytes))
                return core::Error::make(cloud::errc::kResourceExhausted, m_quota->exhausted(held));
        }
    }
    auto commit = m_store->write(database, *path, mode, fields, forId);
    // notify only marks and queues listeners, so the writer gets its answer without waiting for
    // their snapshots to be built.
    if (commit)
        notify(database, joined, *commit);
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

// Writes on the server's own behalf, with no caller, no access rules and no size limit for the
// document. The quota still applies when asked for, and listeners are told as for any other write.
core::Result<qint64> DocumentService::serverWrite(const cloud::WriteRequest& request,
                                                  const std::optional<ForId>& forId,
                                                  QuotaCheck quota) {
    auto commit = applyWrite(request, std::nullopt, false, forId, quota);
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
    // A throwaway listener that is never added to m_listeners. It lets a single query share
    // evaluate with the listen streams.
    Listener once{call, databaseName(req.database()), call->caller()};
    once.query = *query;
    qint64 read = 0;
    m_rules->forgetCache();
    auto docs = evaluate(once, &read);
    // Charged before the result is looked at, so a refused or oversized query still pays. With 40
    // candidates, 3 documents read by the rules and 5 results, the cost is 43; a query that read
    // nothing costs 1.
    m_reads->charge(reader, std::max<qint64>(1, read + m_rules->documentsRead()));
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
    // Streams that are finishing or done can linger in the list until notify sweeps them out, so
    // they are left out of the count and a client that reconnects is not held back by its old
    // streams.
    for (const auto& other : m_listeners) {
        if (other->client == client && !other->call->isFinishing() && !other->call->isDone())
            ++open;
    }
    if (open >= kMaxListensPerClient)
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          QStringLiteral("too many open listen streams"));
    listener->client = client;
    // The listener owns the call and the call keeps this callback, so a strong pointer here would
    // make a ring that keeps both alive. If the listener is already gone, the callback does
    // nothing.
    std::weak_ptr<Listener> weak = listener;
    call->onCancel([this, weak] {
        if (auto l = weak.lock())
            m_listeners.remove(l);
    });
    // The client's half-close is no cancel: the stream lives until the client drops it.
    call->onMessage([call](const QByteArray&) { call->read(); });
    call->onReadEnd([] {});
    // Starts the reading; the handler above asks for the next message after each one and ignores
    // what it says.
    call->read();
    // Listed before the first snapshot is made. If refresh ends the call instead, for lack of
    // access for example, the entry stays until notify or the cancel callback removes it.
    m_listeners.push_back(listener);
    refresh(*listener, client);
}

// Looks the listener's target up afresh and returns what its caller may see. read may be null; it
// is set once the rules have let the lookup go ahead, so an earlier refusal leaves it as the
// caller initialised it.
core::Result<QList<cloud::StoredDocument>> DocumentService::evaluate(Listener& listener,
                                                                     qint64* read) {
    QList<cloud::StoredDocument> docs;
    if (listener.isDocument) {
        if (!m_rules->canRead(listener.caller, listener.database, listener.documentPath))
            return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
        if (read)
            *read = 1;
        // A readable document that does not exist gives an empty list, not an error, so a listener
        // can wait for it to appear.
        if (auto doc = m_store->document(listener.database, listener.documentPath))
            docs.append(std::move(*doc));
        return docs;
    }
    const cloud::QueryDescription& query = listener.query;
    // A query needs a signed-in user. Callers without one can reach single documents only, where
    // the rules allow it.
    if (!listener.caller)
        return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
    // A collection below a document is governed by that document's path, even while it is empty.
    if (!query.allDescendants && !query.parent.isEmpty() &&
        !m_rules->canRead(listener.caller, listener.database,
                          query.describe() + QStringLiteral("/-")))
        return core::Error::make(cloud::errc::kPermissionDenied, kDenied);
    // The query runs over the documents the caller may read, filters and limit included, so that
    // neither the answer nor a refusal tells anything about the others.
    QList<cloud::StoredDocument> candidates = m_store->candidates(listener.database, query);
    // Counts the candidates before rules and filters thin them out, since these are what the store
    // had to load. A query with few results over a large collection is charged for the large
    // collection.
    if (read)
        *read = candidates.size();
    QList<cloud::StoredDocument> readable;
    for (auto& doc : candidates) {
        if (m_rules->canRead(listener.caller, listener.database, doc.path, &doc.fields))
            readable.append(std::move(doc));
    }
    auto results = cloud::evaluateQuery(query, std::move(readable));
    // Applied after the query's own limit, so a query over a huge collection is fine as long as
    // its limit keeps the result within the cap.
    if (results.size() > kMaxQueryResults)
        return core::Error::make(cloud::errc::kResourceExhausted,
                                 QStringLiteral("the query matches more than %1 documents: give it "
                                                "a limit")
                                     .arg(kMaxQueryResults));
    return results;
}

// Gives the position by which results are ordered and merged. A single document has nothing to be
// ordered against, so its path is enough; for a query the cursor also carries the values it sorts
// by.
cloud::QueryCursor DocumentService::placeOf(const Listener& listener,
                                            const cloud::StoredDocument& doc) const {
    if (listener.isDocument)
        return cloud::QueryCursor{{}, doc.path};
    return cloud::cursorAfter(listener.query, doc.fields, doc.path);
}

// Builds a snapshot from a full evaluation: order lists the whole result, fresh only the documents
// the client lacks or holds in another version.
core::Result<DocumentService::Snapshot> DocumentService::evaluateWhole(Listener& listener,
                                                                       qint64* read) {
    qint64 looked = 0;
    auto docs = evaluate(listener, &looked);
    *read += looked;
    if (!docs)
        return docs.error();
    Snapshot next;
    for (cloud::StoredDocument& doc : *docs) {
        // The place has to be taken before the document is moved into fresh below.
        next.order.append(Placed{placeOf(listener, doc), doc.updateMicros});
        const auto sent = listener.sentVersions.constFind(doc.path);
        if (sent == listener.sentVersions.constEnd() || *sent != doc.updateMicros)
            next.fresh.append(std::move(doc));
    }
    const std::optional<int>& limit = listener.query.limit;
    // complete means that no match lies beyond the result. With a limit of 10, 9 results prove
    // that, while 10 may have more behind them and count as cut off.
    next.complete = listener.isDocument || !limit || next.order.size() < *limit;
    return next;
}

// Brings the result the client holds up to date by reading only what may have changed. An empty
// optional means that the held places cannot tell which documents fill the limit; refresh then
// evaluates the whole query.
core::Result<std::optional<DocumentService::Snapshot>>
DocumentService::evaluateChanges(Listener& listener, qint64* read) {
    const cloud::QueryDescription& query = listener.query;
    // What to look at again: the documents written, and every document of the group below a
    // path whose access changed, held or not.
    QSet<QString> paths = listener.changed;
    // Keeps the documents loaded by the group lookup, so the loop over paths neither reads nor
    // charges them a second time.
    QHash<QString, cloud::StoredDocument> found;
    for (const QString& below : std::as_const(listener.changedBelow)) {
        for (cloud::StoredDocument& doc :
             m_store->groupDocumentsUnder(listener.database, query.collectionId, below)) {
            ++*read;
            paths.insert(doc.path);
            found.insert(doc.path, std::move(doc));
        }
        // Held documents below the path are looked at again even if the store no longer returns
        // them, or a deleted one would stay in the result. The added slash keeps "meeting/1" from
        // matching "meeting/10/...".
        for (const Placed& held : std::as_const(listener.sent)) {
            if (held.place.path.startsWith(below + QLatin1Char('/')))
                paths.insert(held.place.path);
        }
    }
    struct Entering {
        Placed placed;
        cloud::StoredDocument doc;
    };
    std::vector<Entering> entering;
    for (const QString& path : std::as_const(paths)) {
        std::optional<cloud::StoredDocument> doc;
        if (auto it = found.find(path); it != found.end()) {
            doc = std::move(*it);
        } else {
            ++*read;
            doc = m_store->document(listener.database, path);
        }
        // A path that is gone, unreadable or no longer matching is just not added to entering. As
        // the merge below skips every held entry in paths, such a document drops out of the
        // result.
        if (!doc || !m_rules->canRead(listener.caller, listener.database, path, &doc->fields) ||
            !cloud::queryAdmits(query, *doc))
            continue;
        // Braced initialisers are evaluated left to right, so the place and version are read
        // before doc is moved away.
        entering.push_back({Placed{placeOf(listener, *doc), doc->updateMicros}, std::move(*doc)});
    }
    const auto before = [&](const Placed& a, const Placed& b) {
        return cloud::compareInQueryOrder(query, a.place, b.place) < 0;
    };
    // The merge below walks both lists once and relies on both being in query order.
    std::sort(entering.begin(), entering.end(),
              [&](const Entering& a, const Entering& b) { return before(a.placed, b.placed); });

    // The documents held and not changed keep their order; the changed ones go in at theirs.
    Snapshot next;
    auto in = entering.begin();
    // Example: the client holds A, B, C and B changes so that it now sorts last. The old B is
    // skipped, A and C are kept as they were, and the loop after this one appends the new B,
    // giving A, C, B.
    for (const Placed& held : std::as_const(listener.sent)) {
        if (paths.contains(held.place.path))
            continue;
        for (; in != entering.end() && before(in->placed, held); ++in) {
            next.order.append(in->placed);
            next.fresh.append(in->doc);
        }
        next.order.append(held);
    }
    for (; in != entering.end(); ++in) {
        next.order.append(in->placed);
        next.fresh.append(in->doc);
    }
    const std::optional<int>& limit = query.limit;
    if (!listener.complete && limit) {
        // A limit cut the result: what lies up to the last place the client held is known,
        // beyond it lie documents never looked at.
        const cloud::QueryCursor& boundary =
            listener.sent.isEmpty() ? cloud::QueryCursor{} : listener.sent.last().place;
        // Counts the entries up to the old last place. Say the limit is 3 and the client holds
        // places 1, 2, 3. If 2 moves to 9, the merge gives 1, 3, 9 but only 2 are known: an unseen
        // document at 5 may belong before 9, so the query runs whole. If one enters at 1.5, 4 are
        // known and the first 3 are right.
        qsizetype known = 0;
        while (known < next.order.size() && !listener.sent.isEmpty() &&
               cloud::compareInQueryOrder(query, next.order[known].place, boundary) <= 0)
            ++known;
        if (known < *limit)
            return std::optional<Snapshot>();
        next.complete = false;
    } else {
        // All matches were held before, so the merged list has them all too. Exactly as many as
        // the limit still counts as complete here, unlike in evaluateWhole, which cannot see past
        // the limit.
        next.complete = !limit || next.order.size() <= *limit;
    }
    // The matches cut off here are no longer held, so the next update must not assume that it
    // knows everything.
    if (limit && *limit >= 0 && next.order.size() > *limit) {
        next.order.resize(*limit);
        next.complete = false;
    }
    // The same cap as in evaluate, needed here because a result can grow past it through single
    // changes.
    if (next.order.size() > kMaxQueryResults)
        return core::Error::make(cloud::errc::kResourceExhausted,
                                 QStringLiteral("the query matches more than %1 documents: give it "
                                                "a limit")
                                     .arg(kMaxQueryResults));
    // Only what the client does not hold as it is goes out.
    QSet<QString> kept;
    for (const Placed& placed : std::as_const(next.order))
        kept.insert(placed.place.path);
    // Drops documents that the limit cut off, and those looked at again only because access
    // changed while their version stayed the one already sent.
    next.fresh.removeIf([&](const cloud::StoredDocument& doc) {
        const auto sent = listener.sentVersions.constFind(doc.path);
        return !kept.contains(doc.path) ||
               (sent != listener.sentVersions.constEnd() && *sent == doc.updateMicros);
    });
    return std::optional(std::move(next));
}

void DocumentService::refresh(Listener& listener, const QString& chargeTo) {
    if (listener.call->isFinishing())
        return;
    m_rules->forgetCache();
    qint64 read = 0;
    std::optional<core::Result<Snapshot>> next;
    // The incremental way needs an earlier snapshot to build on. Document listeners always take
    // the full way, which is a single lookup for them.
    if (!listener.whole && listener.sentFirst && !listener.isDocument) {
        auto changes = evaluateChanges(listener, &read);
        // An error counts as the outcome and is not tried again in full. An empty optional leaves
        // next unset, so the full evaluation runs and its reads are added to those already made.
        if (!changes)
            next = changes.error();
        else if (*changes)
            next = std::move(**changes);
    }
    if (!next)
        next = evaluateWhole(listener, &read);
    // Cleared only now, as evaluateChanges works from them. Whatever is noted after this point
    // belongs to the next snapshot.
    listener.changed.clear();
    listener.changedBelow.clear();
    listener.whole = false;
    // Every snapshot costs what it made the backend read, the rules' reads included; the first
    // at least one, as any read.
    const qint64 cost = read + m_rules->documentsRead();
    // The charge may take the budget below zero but never stops a running stream; it holds back
    // the client's next read instead. A later snapshot that read nothing costs nothing.
    m_reads->charge(chargeTo.isEmpty() ? listener.client : chargeTo,
                    listener.sentFirst ? cost : std::max<qint64>(1, cost));
    if (!*next) {
        // A listener that loses its access (its meeting deleted, its user removed) sees what it
        // held go first, as a client sees documents removed, then the refusal.
        if (listener.sentFirst && !listener.sent.isEmpty()) {
            // A response with no result paths says that the result is now empty.
            cloud::ListenResponse emptied;
            emptied.set_read_time_micros(core::Clock::system().nowMicros());
            listener.call->write(serialize(emptied));
        }
        listener.call->finish(toGrpcStatus(next->error()));
        return;
    }
    Snapshot& snapshot = **next;
    bool changed = !listener.sentFirst || !snapshot.fresh.isEmpty() ||
                   snapshot.order.size() != listener.sent.size();
    // With nothing fresh and equal sizes, the paths are still compared place by place, so a mere
    // change of order goes out too.
    for (qsizetype i = 0; !changed && i < snapshot.order.size(); ++i)
        changed = snapshot.order[i].place.path != listener.sent[i].place.path;
    // Stored even when nothing is sent, because the next evaluateChanges decides by it whether the
    // limit hides further matches.
    listener.complete = snapshot.complete;
    if (!changed) {
        listener.sent = std::move(snapshot.order);
        return;
    }
    cloud::ListenResponse response;
    QHash<QString, qint64> versions;
    versions.reserve(snapshot.order.size());
    // The response names every path of the result in order but carries contents only for the fresh
    // documents. The client fills in the rest from what it holds, so sentVersions must match
    // exactly what was sent.
    for (const Placed& placed : std::as_const(snapshot.order)) {
        versions.insert(placed.place.path, placed.updateMicros);
        response.add_result(placed.place.path.toStdString());
    }
    // Only what goes out is made the reader's: the rest stays as the store holds it.
    for (cloud::StoredDocument& outgoing : snapshot.fresh) {
        present(listener.caller, listener.database, outgoing);
        fillDocument(response.add_changed(), outgoing);
    }
    response.set_read_time_micros(core::Clock::system().nowMicros());
    listener.sentFirst = true;
    listener.sent = std::move(snapshot.order);
    listener.sentVersions = std::move(versions);
    listener.call->write(serialize(response));
}

namespace {

// What the caller may read below a meeting (as participant, as host) or of a message, in the
// meeting's or message's fields as they were or are (none: missing).
int meetingAccess(const Principal& caller, const core::DocMap* meeting) {
    if (!meeting)
        return 0;
    // Setting deletedAt ends a participant's access but not the host's. A meeting without the
    // field counts as not deleted.
    const bool participant = meeting->value(QStringLiteral("deletedAt")).isNull() &&
                             AccessRules::isParticipant(caller, *meeting);
    // A missing hostUserId reads as an empty string, so without the uid check a caller with an
    // empty uid would pass as the host of such a meeting.
    const bool host = !caller.uid.isEmpty() &&
                      meeting->value(QStringLiteral("hostUserId")).toString() == caller.uid;
    // Bit 1 stands for participant and bit 2 for host, so noteChange can compare access before and
    // after as plain numbers. A host who also takes part goes from 3 to 2 when deletedAt is set.
    return (participant ? 1 : 0) | (host ? 2 : 0);
}

bool messageAccess(const Principal& caller, const core::DocMap* message) {
    // A missing message hides nothing of what would go with it.
    return !message || AccessRules::canReadMessage(caller, *message);
}

} // namespace

// Says whether a written document concerns the listener and records what refresh has to look at
// again. before and after are the fields around the write, null where the document did not exist.
// One write can matter twice: as a result of its own, and by changing access to documents below
// it.
bool DocumentService::noteChange(Listener& listener, const QString& path,
                                 const core::DocMap* before, const core::DocMap* after) {
    bool woken = false;
    // The document itself, when it is the listener's to see: one it holds, or may read now.
    const bool covered = listener.isDocument ? listener.documentPath == path
                                             : cloud::queryCovers(listener.query, path);
    // A document the client holds wakes the listener even if it was deleted or became unreadable,
    // because it must then leave the result. One it does not hold counts only if the caller may
    // read it now.
    if (covered && (listener.isDocument || listener.sentVersions.contains(path) ||
                    (after && m_rules->canRead(listener.caller, listener.database, path, after)))) {
        listener.changed.insert(path);
        woken = true;
    }
    if (!listener.caller)
        return woken;
    // A meeting decides who may read what lies under it, and a message what goes with it: the
    // documents under it and the live chunks that name it. Only a change of what this caller
    // may read there is looked at again.
    const QStringList written = path.split(QLatin1Char('/'));
    // A meeting's path has two parts, as in meeting/m1, and a message's four, as in
    // meeting/m1/message/x. Writes to other paths change no access here.
    const bool meeting = written.size() == 2 && written[0] == QLatin1String("meeting");
    const bool message = written.size() == 4 && written[0] == QLatin1String("meeting") &&
                         written[2] == QLatin1String("message");
    if (!meeting && !message)
        return woken;
    const QString meetingPath = written.mid(0, 2).join(QLatin1Char('/'));
    // Most edits of a meeting, such as a new title, leave both sides equal and end here, which
    // spares its listeners a costly second look.
    if (meeting &&
        meetingAccess(*listener.caller, before) == meetingAccess(*listener.caller, after))
        return woken;
    if (message &&
        (messageAccess(*listener.caller, before) == messageAccess(*listener.caller, after) ||
         !m_rules->canRead(listener.caller, listener.database, meetingPath)))
        return woken;
    QStringList roots{path};
    // Live chunks lie beside the messages and not under them, so they need a root of their own.
    if (message)
        roots.append(meetingPath + QStringLiteral("/live_transcription_chunk"));
    for (const QString& root : std::as_const(roots)) {
        const QString prefix = root + QLatin1Char('/');
        // Three ways to mark the work. A document listener looks at its one document again, a
        // query over all descendants only at the part below root, and a query on a collection
        // under root at everything. A query on meeting/m1/message is such a case when meeting/m1
        // changes.
        if (listener.isDocument) {
            if (!listener.documentPath.startsWith(prefix))
                continue;
            listener.changed.insert(listener.documentPath);
        } else if (listener.query.allDescendants) {
            listener.changedBelow.append(root);
        } else if ((listener.query.describe() + QLatin1Char('/')).startsWith(prefix)) {
            listener.whole = true;
        } else {
            continue;
        }
        woken = true;
    }
    return woken;
}

void DocumentService::notify(const QString& database, const QString& path,
                             const BackendStore::Commit& commit) {
    m_rules->forgetCache();
    const core::DocMap* before = commit.before ? &commit.before->fields : nullptr;
    const core::DocMap* after = commit.after ? &commit.after->fields : nullptr;
    // Also sweeps out ended streams, which is why the iterator is moved on by hand: erase returns
    // the next one, and a live entry steps forward before it is used.
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        const auto listener = *it;
        if (listener->call->isFinishing() || listener->call->isDone()) {
            it = m_listeners.erase(it);
            continue;
        }
        ++it;
        if (listener->database == database && noteChange(*listener, path, before, after))
            enqueue(listener);
    }
    scheduleFanOut();
}

void DocumentService::enqueue(const std::shared_ptr<Listener>& listener) {
    // A listener waits in line at most once. Further writes only add to its marks and are covered
    // by the same refresh.
    if (listener->queued)
        return;
    listener->queued = true;
    auto& waiting = m_dirty[listener->client];
    // A client stands in m_turns once, and only while it has listeners waiting. Adding it for
    // every listener would give clients with many streams more turns than others.
    if (waiting.empty())
        m_turns.push_back(listener->client);
    waiting.push_back(listener);
}

void DocumentService::scheduleFanOut() {
    // At most one run is posted at a time, however many writes come in before it starts.
    if (m_fanOutScheduled || m_turns.empty())
        return;
    m_fanOutScheduled = true;
    // Queued, so it runs from the event loop after the current call has returned. With m_context
    // as receiver, Qt drops the run if that object is destroyed first.
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            // Reset before fanOut, which calls scheduleFanOut at its end and could not post the
            // next slice while the flag was still set.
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
    // The time is checked between listeners, so one slow snapshot can overrun the slice. If client
    // A has 100 streams waiting and B one, the order is A, B, A, A and so on, and B does not wait
    // for all of A's.
    while (!m_turns.empty() && slice.elapsed() < kFanOutSliceMs) {
        // One listener of each waiting client in turn.
        const QString client = m_turns.front();
        m_turns.pop_front();
        auto waiting = m_dirty.find(client);
        if (waiting == m_dirty.end())
            continue;
        // The queue holds weak pointers, so a stream cancelled while waiting comes up empty here
        // and is passed over.
        const auto listener = waiting->front().lock();
        waiting->pop_front();
        if (waiting->empty())
            m_dirty.erase(waiting);
        else
            m_turns.push_back(client);
        if (!listener)
            continue;
        // Several writes in a row are answered with one snapshot that holds them all.
        listener->queued = false;
        // queued is already reset, so a write that arrives after this snapshot puts the listener
        // in line again. With no chargeTo given, the cost goes to the listener's own client.
        refresh(*listener);
    }
    scheduleFanOut();
}

void DocumentService::closeAll() {
    // The lines are emptied first, so a fan-out that is already posted finds no turns and does
    // nothing.
    m_dirty.clear();
    m_turns.clear();
    for (const auto& listener : m_listeners)
        listener->call->fail(grpc::StatusCode::UNAVAILABLE,
                             QStringLiteral("the backend is stopping"));
    m_listeners.clear();
}

} // namespace mavunt::backend
