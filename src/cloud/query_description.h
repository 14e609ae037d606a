#pragma once

#include "cloud/doc_path.h"
#include "core/doc_value.h"
#include "core/result.h"

#include <QList>
#include <QString>

#include <optional>

namespace mavunt::cloud {

class StructuredQuery;

enum class FilterOp {
    Equal,
    NotEqual,
    LessThan,
    LessThanOrEqual,
    GreaterThan,
    GreaterThanOrEqual,
    ArrayContains,
    ArrayContainsAny,
    In,
};

// The field path that stands for a document's id (the last segment of its path), for filters.
inline constexpr const char* kDocumentIdField = "__name__";

struct QueryFilter {
    QString field; // a dotted field path, or kDocumentIdField
    FilterOp op = FilterOp::Equal;
    core::DocValue value;
    bool operator==(const QueryFilter&) const = default;
};

struct QueryOrder {
    QString field;
    bool descending = false;
    bool operator==(const QueryOrder&) const = default;
};

// A place in a query's order: the values of a document's ordered fields (one per order, in the
// same order) and its path, which breaks ties the way the result does.
struct QueryCursor {
    QList<core::DocValue> values;
    QString path;
    bool operator==(const QueryCursor&) const = default;
};

// What a query asks for, shared by the program's cache and the backend so that both give the same
// result for the same documents.
struct QueryDescription {
    DocPath parent;       // the document that holds the collection; empty for the top level
    QString collectionId; // the collection (or, for a group, every collection) with this id
    bool allDescendants = false;
    QList<QueryFilter> filters;
    QList<QueryOrder> orders;
    std::optional<int> limit;
    // Only documents that come after this place in the order (pages of a long result).
    std::optional<QueryCursor> startAfter;

    bool operator==(const QueryDescription&) const = default;

    // The collection path of a plain query ("meeting/m1/message"); a group query gives its id.
    QString describe() const;
};

// One stored document as the query engine sees it.
struct StoredDocument {
    QString path;
    core::DocMap fields;
    qint64 createMicros = 0;
    qint64 updateMicros = 0;
    bool operator==(const StoredDocument&) const = default;
};

// The value at a dotted field path ("a.b"), or nullptr when any part is missing.
const core::DocValue* fieldValue(const core::DocMap& fields, const QString& fieldPath);

// Whether a document at this path belongs to the query's collection (or group).
bool queryCovers(const QueryDescription& query, const QString& documentPath);
// Whether the document's fields pass every filter and hold every ordered field. A filter on
// kDocumentIdField needs the document's path.
bool queryMatches(const QueryDescription& query, const core::DocMap& fields,
                  const QString& documentPath = {});
// The query's result among the candidates: covered, matching, ordered (ties by path, in the
// direction of the last order), past the cursor, limited.
QList<StoredDocument> evaluateQuery(const QueryDescription& query, QList<StoredDocument> candidates);

// How two places compare in the query's order (ties by path, in the direction of the last
// order): negative when a comes first.
int compareInQueryOrder(const QueryDescription& query, const QueryCursor& a, const QueryCursor& b);
// Whether the document belongs to the query's result but for its limit: covered, matching and
// past the cursor.
bool queryAdmits(const QueryDescription& query, const StoredDocument& doc);

// The cursor that starts a page right after this document of the query's result.
QueryCursor cursorAfter(const QueryDescription& query, const core::DocMap& fields,
                        const QString& documentPath);

// Refuses what the engine cannot answer: no collection id, an empty field, a list operator
// without a list, more than 30 values in a list, a cursor whose values do not match the orders.
core::Status validateQuery(const QueryDescription& query);

StructuredQuery toProto(const QueryDescription& query);
core::Result<QueryDescription> fromProto(const StructuredQuery& query);

} // namespace mavunt::cloud
