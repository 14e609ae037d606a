/*
 * Evaluates queries against documents held locally and translates them to and from their protobuf
 * form. A document is tested for its place in the path tree, then for its filters and ordered
 * fields, and then against the start cursor; evaluateQuery() does this for a list and also sorts
 * and trims it, while queryAdmits() answers for one document. Both turn a document into a cursor
 * with cursorAfter(), so that sorting and paging share one comparison. That comparison needs one
 * cursor value per order, a rule that validateQuery() checks and that fromProto() enforces on what
 * it reads.
 */
#include "cloud/query_description.h"

#include "cloud/doc_value_proto.h"
#include "cloud/documents.pb.h"

#include <algorithm>
#include <vector>

namespace mavunt::cloud {

namespace {

// Longest list allowed for In and ArrayContainsAny: 30 values pass validateQuery(), 31 do not.
constexpr int kMaxListValues = 30;

// Integer and Double count as one kind, so an integer field can be compared with a fractional
// limit. Other types are comparable only with themselves.
bool sameRank(const core::DocValue& a, const core::DocValue& b) {
    using Type = core::DocValue::Type;
    auto numeric = [](Type t) { return t == Type::Integer || t == Type::Double; };
    return a.type() == b.type() || (numeric(a.type()) && numeric(b.type()));
}

// The kind is checked first, so values of different kinds are unequal whatever compare() says of
// them.
bool valuesEqual(const core::DocValue& a, const core::DocValue& b) {
    return sameRank(a, b) && core::DocValue::compare(a, b) == 0;
}

// Tests one filter. A missing field fails whatever the operator, NotEqual included, and so does a
// filter on the document id when documentId is null.
bool filterPasses(const QueryFilter& filter, const core::DocMap& fields,
                  const core::DocValue* documentId) {
    const core::DocValue* value = filter.field == QLatin1String(kDocumentIdField)
                                      ? documentId
                                      : fieldValue(fields, filter.field);
    if (!value)
        return false;
    switch (filter.op) {
    case FilterOp::Equal:
        return valuesEqual(*value, filter.value);
    case FilterOp::NotEqual:
        // A null value does not pass, but a value of another kind does: the text "5" is not equal
        // to the number 5, so it matches.
        return !value->isNull() && !valuesEqual(*value, filter.value);
    case FilterOp::LessThan:
        // The four range operators match within one kind only. A text field is neither below nor
        // above a number, so it fails both ways.
        return sameRank(*value, filter.value) && core::DocValue::compare(*value, filter.value) < 0;
    case FilterOp::LessThanOrEqual:
        return sameRank(*value, filter.value) && core::DocValue::compare(*value, filter.value) <= 0;
    case FilterOp::GreaterThan:
        return sameRank(*value, filter.value) && core::DocValue::compare(*value, filter.value) > 0;
    case FilterOp::GreaterThanOrEqual:
        return sameRank(*value, filter.value) && core::DocValue::compare(*value, filter.value) >= 0;
    case FilterOp::ArrayContains:
        return std::any_of(value->array().begin(), value->array().end(),
                           [&](const core::DocValue& e) { return valuesEqual(e, filter.value); });
    case FilterOp::ArrayContainsAny:
        return std::any_of(
            value->array().begin(), value->array().end(), [&](const core::DocValue& e) {
                // One common element is enough: a field of [1, 2] passes for the wanted list [2,
                // 3] because of the 2.
                return std::any_of(
                    filter.value.array().begin(), filter.value.array().end(),
                    [&](const core::DocValue& wanted) { return valuesEqual(e, wanted); });
            });
    case FilterOp::In:
        // The reverse of ArrayContains: here the filter holds the list and the field's value as a
        // whole is looked up in it.
        return std::any_of(
            filter.value.array().begin(), filter.value.array().end(),
            [&](const core::DocValue& wanted) { return valuesEqual(*value, wanted); });
    }
    return false;
}

// There is no default case, so a compiler that warns about unhandled enumerators will point here
// when an operator is added. fromProtoOp() has a default and gives no such hint; keep the two in
// step.
FieldFilter::Op toProtoOp(FilterOp op) {
    switch (op) {
    case FilterOp::Equal:
        return FieldFilter::EQUAL;
    case FilterOp::NotEqual:
        return FieldFilter::NOT_EQUAL;
    case FilterOp::LessThan:
        return FieldFilter::LESS_THAN;
    case FilterOp::LessThanOrEqual:
        return FieldFilter::LESS_THAN_OR_EQUAL;
    case FilterOp::GreaterThan:
        return FieldFilter::GREATER_THAN;
    case FilterOp::GreaterThanOrEqual:
        return FieldFilter::GREATER_THAN_OR_EQUAL;
    case FilterOp::ArrayContains:
        return FieldFilter::ARRAY_CONTAINS;
    case FilterOp::ArrayContainsAny:
        return FieldFilter::ARRAY_CONTAINS_ANY;
    case FilterOp::In:
        return FieldFilter::IN;
    }
    // Reached only for a value outside the enum. fromProtoOp() has no case for the unspecified
    // operator, so a receiver using fromProto() refuses the query.
    return FieldFilter::OP_UNSPECIFIED;
}

// Takes a plain int, so a number that this build does not know lands in the default case and can
// be reported as an error.
std::optional<FilterOp> fromProtoOp(int op) {
    switch (op) {
    case FieldFilter::EQUAL:
        return FilterOp::Equal;
    case FieldFilter::NOT_EQUAL:
        return FilterOp::NotEqual;
    case FieldFilter::LESS_THAN:
        return FilterOp::LessThan;
    case FieldFilter::LESS_THAN_OR_EQUAL:
        return FilterOp::LessThanOrEqual;
    case FieldFilter::GREATER_THAN:
        return FilterOp::GreaterThan;
    case FieldFilter::GREATER_THAN_OR_EQUAL:
        return FilterOp::GreaterThanOrEqual;
    case FieldFilter::ARRAY_CONTAINS:
        return FilterOp::ArrayContains;
    case FieldFilter::ARRAY_CONTAINS_ANY:
        return FilterOp::ArrayContainsAny;
    case FieldFilter::IN:
        return FilterOp::In;
    default:
        return std::nullopt;
    }
}

} // namespace

// Gives for example "teams/t1/members", or "group:members" for a query over all descendants.
// Filters, orders and limit are left out, as is the parent of a group query, so different queries
// can share one text.
QString QueryDescription::describe() const {
    if (allDescendants)
        return QStringLiteral("group:") + collectionId;
    return parent.isEmpty() ? collectionId : parent.joined() + QLatin1Char('/') + collectionId;
}

// Walks a dotted path through nested maps: "a.b" in {a: {b: 5}} finds the 5. The result points
// into fields, so it is valid only while that map lives unchanged. A key that itself contains a
// dot cannot be reached.
const core::DocValue* fieldValue(const core::DocMap& fields, const QString& fieldPath) {
    const core::DocMap* current = &fields;
    const QStringList parts = fieldPath.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto it = current->constFind(parts[i]);
        if (it == current->constEnd())
            return nullptr;
        // The last part may have whatever type it likes, null included. Earlier parts must be
        // maps, or the path leads nowhere.
        if (i + 1 == parts.size())
            return &*it;
        if (it->type() != core::DocValue::Type::Map)
            return nullptr;
        current = &it->map();
    }
    return nullptr;
}

// Decides by path alone whether a document belongs to the queried collection. With parent teams/t1
// and collection members, "teams/t1/members/m7" is covered. "teams/t1/old/o1/members/m7" is
// covered only when allDescendants is set.
bool queryCovers(const QueryDescription& query, const QString& documentPath) {
    const QStringList segments = documentPath.split(QLatin1Char('/'));
    // Document paths alternate collection and id, so they have an even number of segments; an odd
    // number names a collection.
    if (segments.size() < 2 || segments.size() % 2 != 0)
        return false;
    const QStringList& parent = query.parent.segments();
    // At least a collection and an id must follow the parent. This also keeps the indexes used
    // below within range.
    if (segments.size() < parent.size() + 2)
        return false;
    for (qsizetype i = 0; i < parent.size(); ++i) {
        if (segments[i] != parent[i])
            return false;
    }
    // For a group query the collection is the segment just before the id, at whatever depth below
    // the parent.
    if (query.allDescendants)
        return segments[segments.size() - 2] == query.collectionId;
    return segments.size() == parent.size() + 2 && segments[parent.size()] == query.collectionId;
}

// Checks fields, not the place in the tree; pair it with queryCovers(). With an empty path there
// is no id to test, so filters on the document id fail.
bool queryMatches(const QueryDescription& query, const core::DocMap& fields,
                  const QString& documentPath) {
    const core::DocValue documentId(documentPath.section(QLatin1Char('/'), -1));
    for (const QueryFilter& filter : query.filters) {
        if (!filterPasses(filter, fields, documentPath.isEmpty() ? nullptr : &documentId))
            return false;
    }
    // A document without an ordered field is left out of the result altogether. A field that is
    // present with a null value stays in.
    for (const QueryOrder& order : query.orders) {
        if (!fieldValue(fields, order.field))
            return false;
    }
    return true;
}

// Negative means that a comes first. Both cursors must hold one value per order, since the loop
// indexes them without a check.
int compareInQueryOrder(const QueryDescription& query, const QueryCursor& a, const QueryCursor& b) {
    for (qsizetype i = 0; i < query.orders.size(); ++i) {
        const int c = core::DocValue::compare(a.values[i], b.values[i]);
        if (c != 0)
            return query.orders[i].descending ? -c : c;
    }
    const int byPath = a.path.compare(b.path);
    // Ties are broken by path in the direction of the last order. With one descending order and
    // equal values, "c/y" comes before "c/x"; with no orders the path alone sorts ascending. This
    // makes the order total for distinct paths, so a cursor marks one exact place.
    const bool tieDescending = !query.orders.isEmpty() && query.orders.last().descending;
    return tieDescending ? -byPath : byPath;
}

// Applies the same tests as evaluateQuery() to one document, except the limit, which depends on
// the other documents. The cursor must lie strictly before the document, so the one it was taken
// from is not admitted again.
bool queryAdmits(const QueryDescription& query, const StoredDocument& doc) {
    if (!queryCovers(query, doc.path) || !queryMatches(query, doc.fields, doc.path))
        return false;
    return !query.startAfter || compareInQueryOrder(query, *query.startAfter,
                                                    cursorAfter(query, doc.fields, doc.path)) < 0;
}

// Candidates may come in whatever order and may include documents from other collections; those
// that do not fit are dropped. The query is not validated here, so the cursor must already fit the
// orders.
QList<StoredDocument> evaluateQuery(const QueryDescription& query,
                                    QList<StoredDocument> candidates) {
    // Each document's place is taken once, not at every comparison of the sort.
    struct Placed {
        QueryCursor place;
        StoredDocument doc;
    };
    std::vector<Placed> matched;
    for (StoredDocument& doc : candidates) {
        if (!queryCovers(query, doc.path) || !queryMatches(query, doc.fields, doc.path))
            continue;
        // Taken before the document is moved into the vector, which leaves the candidate empty.
        QueryCursor place = cursorAfter(query, doc.fields, doc.path);
        // Documents up to the cursor go before the limit is applied, so they do not use it up.
        // With places 1 to 5, a cursor at 2 and a limit of 2, the candidates 3, 4 and 5 are
        // trimmed to 3 and 4.
        if (query.startAfter && compareInQueryOrder(query, *query.startAfter, place) >= 0)
            continue;
        matched.push_back({std::move(place), std::move(doc)});
    }
    std::stable_sort(matched.begin(), matched.end(), [&](const Placed& a, const Placed& b) {
        return compareInQueryOrder(query, a.place, b.place) < 0;
    });
    // Trimming has to wait for the sort, or it would keep the first candidates instead of the
    // first results. The size test means resize() only shrinks; a limit of 0 gives an empty
    // result, and a negative one is ignored.
    if (query.limit && *query.limit >= 0 && qsizetype(matched.size()) > *query.limit)
        matched.resize(size_t(*query.limit));
    QList<StoredDocument> result;
    result.reserve(qsizetype(matched.size()));
    for (Placed& placed : matched)
        result.append(std::move(placed.doc));
    return result;
}

// Gives the place of a document in the query's order; set as startAfter, the place of the last
// document on a page makes the next page begin behind it.
QueryCursor cursorAfter(const QueryDescription& query, const core::DocMap& fields,
                        const QString& documentPath) {
    QueryCursor cursor;
    for (const QueryOrder& order : query.orders) {
        const core::DocValue* value = fieldValue(fields, order.field);
        // A missing field adds a default value instead of being skipped, so the values stay lined
        // up with the orders.
        cursor.values.append(value ? *value : core::DocValue());
    }
    cursor.path = documentPath;
    return cursor;
}

// Returns the first rule that is broken. An empty parent is valid and means a collection at the
// root.
core::Status validateQuery(const QueryDescription& query) {
    if (!DocPath::isValidSegment(query.collectionId))
        return core::Error::make(errc::kInvalidArgument, QStringLiteral("no valid collection id"));
    if (!query.parent.isEmpty() && !query.parent.isDocument())
        return core::Error::make(errc::kInvalidArgument,
                                 QStringLiteral("the parent of a collection must be a document"));
    for (const QueryFilter& filter : query.filters) {
        // Splitting at the dots and looking for an empty part also catches "a..b", ".a" and "a.".
        if (filter.field.isEmpty() || filter.field.split(QLatin1Char('.')).contains(QString()))
            return core::Error::make(errc::kInvalidArgument, QStringLiteral("empty field path"));
        if (filter.op == FilterOp::ArrayContainsAny || filter.op == FilterOp::In) {
            if (filter.value.type() != core::DocValue::Type::Array ||
                filter.value.array().isEmpty())
                return core::Error::make(
                    errc::kInvalidArgument,
                    QStringLiteral("'%1' needs a non-empty list").arg(filter.field));
            if (filter.value.array().size() > kMaxListValues)
                return core::Error::make(errc::kInvalidArgument,
                                         QStringLiteral("'%1' lists more than %2 values")
                                             .arg(filter.field)
                                             .arg(kMaxListValues));
        }
    }
    for (const QueryOrder& order : query.orders) {
        if (order.field.isEmpty() || order.field.split(QLatin1Char('.')).contains(QString()))
            return core::Error::make(errc::kInvalidArgument, QStringLiteral("empty order field"));
    }
    // Zero is accepted and asks for no documents; no limit at all is expressed by leaving it
    // unset.
    if (query.limit && *query.limit < 0)
        return core::Error::make(errc::kInvalidArgument, QStringLiteral("negative limit"));
    // compareInQueryOrder() reads one cursor value per order, so a shorter list would be read past
    // its end.
    if (query.startAfter && query.startAfter->values.size() != query.orders.size())
        return core::Error::make(errc::kInvalidArgument,
                                 QStringLiteral("the cursor needs one value per order"));
    return {};
}

// Copies the query as it stands, without validating it. Filters and orders keep their sequence,
// which matters for the orders: the first decides before the second.
StructuredQuery toProto(const QueryDescription& query) {
    StructuredQuery out;
    for (const QString& segment : query.parent.segments())
        out.add_parent(segment.toStdString());
    out.set_collection_id(query.collectionId.toStdString());
    out.set_all_descendants(query.allDescendants);
    for (const QueryFilter& filter : query.filters) {
        auto* f = out.add_filters();
        f->set_field(filter.field.toStdString());
        f->set_op(toProtoOp(filter.op));
        *f->mutable_value() = toProto(filter.value);
    }
    for (const QueryOrder& order : query.orders) {
        auto* o = out.add_order_by();
        o->set_field(order.field.toStdString());
        o->set_descending(order.descending);
    }
    // Limit and cursor are written only when set, so the reader can tell a limit of 0 from none.
    if (query.limit)
        out.set_limit(*query.limit);
    if (query.startAfter) {
        Cursor* cursor = out.mutable_start_after();
        for (const core::DocValue& value : query.startAfter->values)
            *cursor->add_values() = toProto(value);
        cursor->set_path(query.startAfter->path.toStdString());
    }
    return out;
}

// The reverse of toProto(), for input that may break the rules: a bad parent path, an unknown
// operator or a query that fails validation gives an error instead of a description.
core::Result<QueryDescription> fromProto(const StructuredQuery& query) {
    QueryDescription out;
    QStringList parent;
    for (const std::string& segment : query.parent())
        parent.append(QString::fromStdString(segment));
    auto path = DocPath::fromSegments(parent);
    if (!path)
        return path.error();
    out.parent = *path;
    out.collectionId = QString::fromStdString(query.collection_id());
    out.allDescendants = query.all_descendants();
    for (const FieldFilter& f : query.filters()) {
        const auto op = fromProtoOp(f.op());
        if (!op)
            return core::Error::make(errc::kInvalidArgument,
                                     QStringLiteral("unknown filter operator"));
        out.filters.append({QString::fromStdString(f.field()), *op, fromProto(f.value())});
    }
    for (const Order& o : query.order_by())
        out.orders.append({QString::fromStdString(o.field()), o.descending()});
    if (query.has_limit())
        out.limit = query.limit();
    // Presence is tested, not content: a query without orders has a cursor with no values, and its
    // path alone marks the place.
    if (query.has_start_after()) {
        QueryCursor cursor;
        for (const Value& value : query.start_after().values())
            cursor.values.append(fromProto(value));
        cursor.path = QString::fromStdString(query.start_after().path());
        out.startAfter = std::move(cursor);
    }
    // Runs last because its checks compare parts with each other, such as the cursor with the
    // orders. A description returned from here therefore meets what the evaluation code expects.
    if (auto status = validateQuery(out); !status)
        return status.error();
    return out;
}

} // namespace mavunt::cloud
