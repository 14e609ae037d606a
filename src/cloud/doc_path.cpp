#include "cloud/doc_path.h"

namespace mavunt::cloud {

core::Result<DocPath> DocPath::parse(const QString& path) {
    if (path.isEmpty())
        return DocPath();
    return fromSegments(path.split(QLatin1Char('/')));
}

core::Result<DocPath> DocPath::fromSegments(const QStringList& segments) {
    for (const QString& segment : segments) {
        if (!isValidSegment(segment))
            return core::Error::make(errc::kInvalidArgument,
                                     segment.isEmpty()
                                         ? QStringLiteral("a path segment is empty")
                                         : QStringLiteral("a path segment holds \"/\""));
    }
    return DocPath(segments);
}

DocPath DocPath::parent() const {
    if (m_segments.isEmpty())
        return {};
    return DocPath(m_segments.mid(0, m_segments.size() - 1));
}

DocPath DocPath::child(const QString& segment) const {
    QStringList segments = m_segments;
    segments.append(segment);
    return DocPath(std::move(segments));
}

bool DocPath::isValidSegment(const QString& segment) {
    return !segment.isEmpty() && !segment.contains(QLatin1Char('/'));
}

} // namespace mavunt::cloud
