#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace mavunt::cloud {

// A path in the document store: collection ids and document ids in turn ("meeting/m1/message/x").
// A document path has an even number of segments, a collection path an odd one.
class DocPath {
public:
    DocPath() = default;

    // Splits on "/"; an empty segment (leading, trailing or doubled "/") is refused.
    static core::Result<DocPath> parse(const QString& path);
    // Takes the segments as they are; a segment that is empty or holds "/" is refused.
    static core::Result<DocPath> fromSegments(const QStringList& segments);

    const QStringList& segments() const { return m_segments; }
    bool isEmpty() const { return m_segments.isEmpty(); }
    bool isDocument() const { return !m_segments.isEmpty() && m_segments.size() % 2 == 0; }
    bool isCollection() const { return m_segments.size() % 2 == 1; }
    QString joined() const { return m_segments.join(QLatin1Char('/')); }
    // The last segment: a document or collection id.
    QString lastSegment() const { return m_segments.isEmpty() ? QString() : m_segments.last(); }
    DocPath parent() const;
    // Appends one segment without checking it; callers check with isValidSegment.
    DocPath child(const QString& segment) const;

    static bool isValidSegment(const QString& segment);

    bool operator==(const DocPath& other) const = default;

private:
    explicit DocPath(QStringList segments) : m_segments(std::move(segments)) {}

    QStringList m_segments;
};

// The errors of the cloud layer, named like gRPC codes so both sides speak the same words.
namespace errc {
inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
inline const QString kNotFound = QStringLiteral("not-found");
inline const QString kPermissionDenied = QStringLiteral("permission-denied");
inline const QString kUnauthenticated = QStringLiteral("unauthenticated");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kDeadlineExceeded = QStringLiteral("deadline-exceeded");
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kInternal = QStringLiteral("internal");
inline const QString kFailedPrecondition = QStringLiteral("failed-precondition");
inline const QString kResourceExhausted = QStringLiteral("resource-exhausted");
inline const QString kAlreadyExists = QStringLiteral("already-exists");
inline const QString kUnimplemented = QStringLiteral("unimplemented");
inline const QString kUnknown = QStringLiteral("unknown");
inline const QString kNoCurrentUser = QStringLiteral("no-current-user");
} // namespace errc

} // namespace mavunt::cloud
