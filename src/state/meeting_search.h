#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::db {
class RealmUtils;
}

namespace mavunt::state {

// The meeting list's search: plain case-insensitive containment, no ranking.
namespace MeetingSearch {

// Whether one of the meeting's own fields contains the lowered query: its title, the title the
// user set, a tag, a participant id, a member's or guest's name, e-mail or company.
bool meetingMatches(const models::JMeeting& meeting, const QString& loweredQuery);

// The same test as meetingMatches for a whole list and many queries: the fields of every meeting
// are case folded once, into one text, and a query is one pass over it.
class MeetingFields {
public:
    MeetingFields() = default;
    explicit MeetingFields(const QList<models::JMeeting>& meetings);

    // Whether this was made from `meetings` itself (the same shared list, not a copy that
    // changed since).
    bool isOf(const QList<models::JMeeting>& meetings) const;
    // The places in the list of the meetings that meetingMatches would take, in list order;
    // nothing when `stop` said so on the way.
    std::optional<QList<int>> matching(const QString& loweredQuery,
                                       const std::function<bool()>& stop = {}) const;

private:
    // Kept so that isOf() can tell the list by its data.
    QList<models::JMeeting> m_meetings;
    // Each field folded and followed by kEnd; a meeting's part ends at its place in m_ends.
    QString m_text;
    QList<qsizetype> m_ends;
};

// The ids of the meetings any of whose stored transcript chunks holds the trimmed query in its
// text or speaker name (every such meeting, however many chunks match), and of the listed
// meetings that match by their own fields. Fails when the database cannot be read; a blank query
// gives no ids.
core::Result<QSet<QString>> search(db::RealmUtils& rows, const QString& query,
                                   const QList<models::JMeeting>& meetings);

} // namespace MeetingSearch

// The meeting list's search away from the UI thread. It reads through a connection of its own to
// the open database, on a worker thread of its own: one statement finds the meetings of all
// matching transcript chunks while a second thread tests the listed meetings by their own fields
// (folded once per list, see MeetingFields). A newer search, or cancel(), stops the one running
// (its statement is interrupted) and it gives kCancelled. Deleting the worker cancels and waits
// for both threads.
class MeetingSearchWorker : public QObject {
    Q_OBJECT
public:
    // Called on this object's thread with the matches found so far, before the whole set.
    using Found = std::function<void(const QSet<QString>& ids)>;

    explicit MeetingSearchWorker(db::RealmUtils& rows, QObject* parent = nullptr);
    ~MeetingSearchWorker() override;

    // What MeetingSearch::search gives, worked out on the worker. `found` hears the meetings
    // whose own fields match first, when any do.
    QCoro::Task<core::Result<QSet<QString>>> search(QString query, QList<models::JMeeting> meetings,
                                                    Found found = {});
    void cancel();

private:
    struct Reader;

    db::RealmUtils& m_rows;
    std::shared_ptr<Reader> m_reader;
    // The statements, one at a time on the one connection.
    QThreadPool m_pool;
    // The meetings' own fields.
    QThreadPool m_fieldPool;
};

} // namespace mavunt::state
