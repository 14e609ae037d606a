#pragma once

#include "server_call.h"

#include "cloud/test_control.pb.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace mavunt::backend {

// The call journal: what each call carried when it arrived. Bounded, oldest entries go first.
class CallJournal {
public:
    static constexpr int kMaxEntries = 10000;
    static constexpr int kMaxRequestBytes = 1 << 20;

    void record(const ServerCall& call, const QByteArray& firstRequest);
    // A line of the journal that is not a call (an outbox mail).
    void recordEvent(const QString& method, const QByteArray& payload);
    cloud::GetJournalResponse read(const QString& method, qint64 afterSeq) const;
    void clear() { m_entries.clear(); }

private:
    std::deque<cloud::JournalEntry> m_entries;
    qint64 m_nextSeq = 1;
};

// Answers that tests put in place of a method's own handling.
class ScriptBook {
public:
    void add(const cloud::Script& script);
    void clear(const QString& method);
    // The script for the next call of the method, counting it down; none when there is none.
    std::optional<cloud::Script> take(const QString& method);

private:
    QHash<QString, QList<cloud::Script>> m_scripts;
};

// Plays a script on a call: delay, responses, status, stream close.
void playScript(const std::shared_ptr<ServerCall>& call, const cloud::Script& script,
                bool streaming);

// Mails the backend would send. They never leave the machine: each goes to the log, the journal
// and this list, which keeps the latest kMaxMails of the last hour.
class Outbox {
public:
    static constexpr int kMaxMails = 1000;
    static constexpr qint64 kMailLifetimeMicros = 3600LL * 1000000;

    explicit Outbox(CallJournal* journal) : m_journal(journal) {}
    // Every mail is appended to this file as well (made owner-only); empty: none.
    void setFile(QString path) { m_file = std::move(path); }

    void send(const QString& to, const QString& subject, const QString& body);
    const QList<cloud::OutboxMail>& mails() {
        dropExpired();
        return m_mails;
    }

private:
    void dropExpired();

    CallJournal* m_journal;
    QString m_file;
    QList<cloud::OutboxMail> m_mails;
};

} // namespace mavunt::backend
