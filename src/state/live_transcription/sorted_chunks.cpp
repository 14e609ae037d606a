/*
 * Keeps the chunks in time order and finds them by binary search. A lookup takes the id's time
 * from m_times, searches m_list for that time and then walks the chunks that share it. The two
 * containers therefore have to change together, with the same microsecond value in both, or a
 * chunk that is present can't be found.
 */
#include "state/live_transcription/sorted_chunks.h"

#include <algorithm>

namespace mavunt::state::live {

namespace {

// Two overloads because std::lower_bound compares element with value and std::upper_bound value
// with element.
struct ByTime {
    bool operator()(const models::JLiveTranscriptionChunk& a, qint64 t) const {
        return a.createdAt().micros() < t;
    }
    bool operator()(qint64 t, const models::JLiveTranscriptionChunk& a) const {
        return t < a.createdAt().micros();
    }
};

} // namespace

void SortedChunks::reset(QList<Chunk> chunks) {
    m_list.clear();
    m_times.clear();
    // Later duplicates win, as in a merge.
    QHash<QString, qsizetype> at;
    // Ids a, b, a leave the second a in the first one's place, which still counts after the stable
    // sort when times are equal.
    for (Chunk& chunk : chunks) {
        const auto found = at.constFind(chunk.id());
        if (found != at.constEnd()) {
            m_list[*found] = std::move(chunk);
        } else {
            at.insert(chunk.id(), m_list.size());
            m_list.append(std::move(chunk));
        }
    }
    std::stable_sort(m_list.begin(), m_list.end(), [](const Chunk& a, const Chunk& b) {
        return a.createdAt().micros() < b.createdAt().micros();
    });
    // Filled after the merge, so a replaced duplicate leaves no outdated time behind.
    for (const Chunk& chunk : m_list)
        m_times.insert(chunk.id(), chunk.createdAt().micros());
}

int SortedChunks::indexOf(const QString& id) const {
    const auto time = m_times.constFind(id);
    if (time == m_times.constEnd())
        return -1;
    auto it = std::lower_bound(m_list.begin(), m_list.end(), *time, ByTime());
    for (; it != m_list.end() && it->createdAt().micros() == *time; ++it) {
        if (it->id() == id)
            return int(it - m_list.begin());
    }
    return -1;
}

int SortedChunks::remove(const QString& id) {
    const int index = indexOf(id);
    if (index < 0)
        return -1;
    m_list.removeAt(index);
    m_times.remove(id);
    return index;
}

SortedChunks::Move SortedChunks::upsert(const Chunk& chunk) {
    Move move;
    const int existing = indexOf(chunk.id());
    if (existing >= 0 && m_list[existing].createdAt().micros() == chunk.createdAt().micros()) {
        m_list[existing] = chunk;
        move.from = move.to = existing;
        return move;
    }
    if (existing >= 0) {
        // Taken out before the search, so move.to counts in the shortened list: with times 10, 20,
        // 30, moving 10 to 25 gives from 0 and to 1.
        m_list.removeAt(existing);
        move.from = existing;
    }
    const qint64 time = chunk.createdAt().micros();
    // The upper bound puts the chunk after those with the same time, so equal times keep their
    // order of arrival.
    const auto it = std::upper_bound(m_list.begin(), m_list.end(), time, ByTime());
    move.to = int(it - m_list.begin());
    m_list.insert(move.to, chunk);
    m_times.insert(chunk.id(), time);
    return move;
}

} // namespace mavunt::state::live
