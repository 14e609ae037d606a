#pragma once

#include "core/error_code.h"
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

// The cloud layer speaks the program's one error vocabulary.
namespace errc = core::errc;

} // namespace mavunt::cloud
