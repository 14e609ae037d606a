#include "media/pcm_merge.h"

#include "core/logger.h"
#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <vector>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mavunt::media {

namespace {

using core::logger;

constexpr qint64 kCopyChunk = 8 * 1024 * 1024;

QString tag(const QString& text) {
    return QStringLiteral("[PCM MERGE] ") + text;
}

// The open output of a merge: the kernel copies between the files where it can (no trip through
// user memory), with a read/write loop where it cannot.
class MergeOutput {
public:
    bool open(const QString& path, QString* error) {
#ifdef Q_OS_LINUX
        const core::Result<int> fd = core::openOwnerOnly(path, O_WRONLY | O_CREAT | O_TRUNC);
        if (!fd) {
            *error = fd.error().message;
            return false;
        }
        m_fd = *fd;
        return true;
#else
        m_file.setFileName(path);
        if (const core::Status opened = core::openOwnerOnly(
                m_file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
            !opened) {
            *error = opened.error().message;
            return false;
        }
        return true;
#endif
    }

    // The bytes of the file at path appended, or none with the reason in error.
    std::optional<qint64> append(const QString& path, QString* error) {
#ifdef Q_OS_LINUX
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, errnoText());
            return std::nullopt;
        }
        qint64 copied = 0;
        std::optional<qint64> result;
        for (;;) {
            ssize_t n = -1;
            if (m_kernelCopy) {
                n = ::copy_file_range(in, nullptr, m_fd, nullptr, size_t(kCopyChunk), 0);
                if (n < 0 && copied == 0 &&
                    (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                    m_kernelCopy = false;
                    continue;
                }
            } else {
                m_buffer.resize(size_t(kCopyChunk));
                n = ::read(in, m_buffer.data(), m_buffer.size());
                if (n > 0 && !writeAll(m_buffer.data(), size_t(n))) {
                    *error = QStringLiteral("cannot write the output: ") + errnoText();
                    break;
                }
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = QStringLiteral("cannot copy %1: %2").arg(path, errnoText());
                break;
            }
            if (n == 0) {
                result = copied;
                break;
            }
            copied += n;
        }
        ::close(in);
        return result;
#else
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
            return std::nullopt;
        }
        qint64 copied = 0;
        m_buffer.resize(size_t(kCopyChunk));
        for (;;) {
            const qint64 n = in.read(m_buffer.data(), qint64(m_buffer.size()));
            if (n < 0) {
                *error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
                return std::nullopt;
            }
            if (n == 0)
                return copied;
            if (m_file.write(m_buffer.data(), n) != n) {
                *error = QStringLiteral("cannot write the output: ") + m_file.errorString();
                return std::nullopt;
            }
            copied += n;
        }
#endif
    }

    bool close(bool syncToDisk, QString* error) {
#ifdef Q_OS_LINUX
        bool ok = true;
        if (syncToDisk && ::fdatasync(m_fd) != 0) {
            *error = QStringLiteral("cannot flush the output to disk: ") + errnoText();
            ok = false;
        }
        if (::close(m_fd) != 0 && ok) {
            *error = QStringLiteral("cannot close the output: ") + errnoText();
            ok = false;
        }
        m_fd = -1;
        return ok;
#else
        const bool ok = !syncToDisk || m_file.flush();
        m_file.close();
        if (!ok)
            *error = QStringLiteral("cannot flush the output to disk");
        return ok;
#endif
    }

    ~MergeOutput() {
#ifdef Q_OS_LINUX
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }

private:
#ifdef Q_OS_LINUX
    static QString errnoText() {
        return QString::fromLocal8Bit(std::strerror(errno));
    }

    bool writeAll(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_kernelCopy = true;
#else
    QFile m_file;
#endif
    std::vector<char> m_buffer;
};

// Logs the failure and gives none; the guard of every merge step.
std::optional<QString> failed(const QString& error) {
    logger.error(tag(QStringLiteral("Error merging segments: ")) + error);
    return std::nullopt;
}

} // namespace

std::optional<qint64> PcmMerge::segmentIndex(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral("_seg(\\d+)\\.pcm$"));
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 index = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(index) : std::nullopt;
}

QStringList PcmMerge::sortedBySegment(const QStringList& paths) {
    struct Entry {
        qint64 key;
        QString path;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        const auto index = segmentIndex(path);
        // A name without a number cannot be placed among the others; it must still sort in a
        // consistent way, so it goes after every numbered one.
        if (!index)
            logger.warning(tag(QStringLiteral("Could not extract index from segment name: ")) +
                           path);
        entries.push_back({index.value_or(std::numeric_limits<qint64>::max()), path});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QStringList out;
    out.reserve(paths.size());
    for (Entry& entry : entries)
        out.append(std::move(entry.path));
    return out;
}

std::optional<QString> PcmMerge::merge(const QString& output, const QStringList& segments,
                                       bool syncToDisk) {
    logger.info(tag(QStringLiteral("Merging %1 segments...").arg(segments.size())));
    logger.debug(tag(QStringLiteral("Output: ")) + output);

    if (segments.isEmpty()) {
        logger.warning(tag(QStringLiteral("No segments to merge")));
        return std::nullopt;
    }
    // Truncating the output must never destroy one of its own inputs.
    const QString cleanOutput = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
    for (const QString& segment : segments) {
        if (QDir::cleanPath(QFileInfo(segment).absoluteFilePath()) == cleanOutput)
            return failed(QStringLiteral("the output is one of the segments: ") + output);
    }

    QString error;
    MergeOutput out;
    if (segments.size() == 1) {
        const QString& single = segments.first();
        if (!QFileInfo(single).isFile()) {
            logger.error(tag(QStringLiteral("Single segment file not found: ")) + single);
            return std::nullopt;
        }
        if (!out.open(output, &error) || !out.append(single, &error) ||
            !out.close(syncToDisk, &error))
            return failed(error);
        logger.info(tag(QStringLiteral("Copied the single segment to ")) + output);
        return output;
    }

    const QStringList sorted = sortedBySegment(segments);
    logger.info(tag(QStringLiteral("Sorted %1 segments by index").arg(sorted.size())));

    if (!out.open(output, &error))
        return failed(error);
    int written = 0;
    qint64 bytes = 0;
    for (const QString& segment : sorted) {
        if (!QFileInfo(segment).isFile()) {
            logger.warning(tag(QStringLiteral("Segment not found, skipping: ")) + segment);
            continue;
        }
        const auto copied = out.append(segment, &error);
        if (!copied)
            return failed(error);
        ++written;
        bytes += *copied;
    }
    if (!out.close(syncToDisk, &error))
        return failed(error);
    logger.info(tag(QStringLiteral("Merged %1 segments, total %2 bytes").arg(written).arg(bytes)));
    logger.info(tag(QStringLiteral("Output file: ")) + output);

    const QFileInfo merged(output);
    if (!merged.exists()) {
        logger.error(tag(QStringLiteral("Merged output is missing: ")) + output);
        return std::nullopt;
    }
    if (merged.size() != bytes) {
        logger.error(tag(
            QStringLiteral("Size mismatch: expected %1, got %2").arg(bytes).arg(merged.size())));
        return std::nullopt;
    }
    logger.info(tag(QStringLiteral("Verification passed: %1 bytes").arg(merged.size())));
    return output;
}

} // namespace mavunt::media
