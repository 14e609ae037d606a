#pragma once

#include "models/meeting/live_transcription_chunk.h"

#include <QHash>
#include <QList>
#include <QString>

namespace mavunt::state::live {

// Chunks ascending by createdAt, one per id, kept in order one upsert at a time so that a new
// chunk costs a search, not a sort of the whole meeting.
class SortedChunks {
public:
    using Chunk = models::JLiveTranscriptionChunk;

    // Where an upsert took a chunk from (-1: it was new) and where it put it.
    struct Move {
        int from = -1;
        int to = -1;
    };

    // Replaces everything; the list need not be sorted.
    void reset(QList<Chunk> chunks);
    Move upsert(const Chunk& chunk);
    // Takes the chunk out; its index before, or -1.
    int remove(const QString& id);

    const QList<Chunk>& list() const { return m_list; }
    int size() const { return int(m_list.size()); }
    bool isEmpty() const { return m_list.isEmpty(); }
    const Chunk& at(int index) const { return m_list[index]; }
    int indexOf(const QString& id) const;
    bool contains(const QString& id) const { return m_times.contains(id); }

private:
    QList<Chunk> m_list;
    QHash<QString, qint64> m_times; // id to createdAt, to find a chunk by a search
};

} // namespace mavunt::state::live
