/*
 * Keeps what a backend's tests need to see and steer: a bounded journal of calls and events,
 * scripted answers queued per method, and the mails that would have been sent. A script handed out
 * by ScriptBook can be played on a call by playScript, which runs on the call's read and write
 * callbacks and, for a delay, on a timer. Outbox feeds the journal too, so calls and mails share
 * one run of sequence numbers and can be read back in order.
 */
#include "test_control.h"

#include "core/clock.h"
#include "core/logger.h"

#include <QFile>
#include <QTimer>

namespace mavunt::backend {

void CallJournal::record(const ServerCall& call, const QByteArray& firstRequest) {
    cloud::JournalEntry entry;
    // Numbers keep rising when the journal is cleared, so a reader's last seen number stays usable
    // as afterSeq.
    entry.set_seq(m_nextSeq++);
    entry.set_method(call.info().method.toStdString());
    for (const auto& [key, value] : call.info().metadata) {
        auto* m = entry.add_metadata();
        m->set_key(key.toStdString());
        m->set_value(value.toStdString());
    }
    if (call.info().deadlineRemainingMs)
        entry.set_deadline_remaining_ms(*call.info().deadlineRemainingMs);
    // A request over 1,048,576 bytes is stored cut off, so it may no longer parse as its message.
    entry.set_request(firstRequest.left(kMaxRequestBytes).toStdString());
    entry.set_received_micros(call.info().receivedMicros);
    if (call.caller())
        entry.set_uid(call.caller()->uid.toStdString());
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > size_t(kMaxEntries))
        m_entries.pop_front();
}

void CallJournal::recordEvent(const QString& method, const QByteArray& payload) {
    cloud::JournalEntry entry;
    entry.set_seq(m_nextSeq++);
    entry.set_method(method.toStdString());
    entry.set_request(payload.toStdString());
    entry.set_received_micros(core::Clock::system().nowMicros());
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > size_t(kMaxEntries))
        m_entries.pop_front();
}

// An empty method matches every entry, and afterSeq itself is excluded: with entries 4, 5 and 6,
// afterSeq 5 returns just 6. Numbering starts at 1, so 0 returns all that is still held.
cloud::GetJournalResponse CallJournal::read(const QString& method, qint64 afterSeq) const {
    cloud::GetJournalResponse out;
    const std::string wanted = method.toStdString();
    for (const auto& entry : m_entries) {
        if (entry.seq() <= afterSeq || (!wanted.empty() && entry.method() != wanted))
            continue;
        *out.add_entries() = entry;
    }
    return out;
}

void ScriptBook::add(const cloud::Script& script) {
    // Several scripts for one method queue up and are used in the order they were added.
    m_scripts[QString::fromStdString(script.method())].append(script);
}

void ScriptBook::clear(const QString& method) {
    if (method.isEmpty())
        m_scripts.clear();
    else
        m_scripts.remove(method);
}

// A script with times 2 answers two calls and is then removed, letting the next in the queue
// through. One with times 0 is not counted down: it answers every call and holds back those behind
// it until clear.
std::optional<cloud::Script> ScriptBook::take(const QString& method) {
    auto it = m_scripts.find(method);
    if (it == m_scripts.end() || it->isEmpty())
        return std::nullopt;
    cloud::Script& first = it->first();
    // Copied before the countdown, because removeFirst destroys the element that first refers to.
    const cloud::Script out = first;
    if (first.times() > 0) {
        first.set_times(first.times() - 1);
        if (first.times() == 0) {
            it->removeFirst();
            if (it->isEmpty())
                m_scripts.erase(it);
        }
    }
    return out;
}

void playScript(const std::shared_ptr<ServerCall>& call, const cloud::Script& script,
                bool streaming) {
    // Whether the client ended its side while the script drained it.
    auto readEnded = std::make_shared<bool>(false);
    // Captures the script by value and shares the call, since a delayed answer runs after
    // playScript has returned and its references may be gone.
    auto answer = [call, script, streaming, readEnded] {
        if (call->isFinishing())
            return;
        const grpc::Status status =
            script.has_status_code()
                ? grpc::Status(grpc::StatusCode(script.status_code()), script.status_message())
                : grpc::Status::OK;
        // A unary call gets at most one message: the first response, or empty bytes if there is
        // none. An error status goes out alone.
        if (!streaming) {
            if (status.ok())
                call->write(script.responses_size() > 0
                                ? QByteArray::fromStdString(script.responses(0))
                                : QByteArray());
            call->finish(status);
            return;
        }
        for (const std::string& response : script.responses())
            call->write(QByteArray::fromStdString(response));
        // A status code that is set ends the stream even if it is OK; an unset one leaves it open
        // unless close_stream is true.
        if (script.has_status_code() || script.close_stream()) {
            call->finish(status);
            return;
        }
        // Left open: keep draining the client until it ends its side.
        if (*readEnded) {
            // The end was already reported during the drain, so waiting for it again would leave
            // the call open.
            call->finish(grpc::Status::OK);
            return;
        }
        call->onMessage([call](const QByteArray&) { call->read(); });
        call->onReadEnd([call] { call->finish(grpc::Status::OK); });
        call->read();
    };
    // Reading starts before the delay, so the client can send meanwhile; its end is just noted
    // here, and the answer decides when to finish.
    if (streaming && script.drain()) {
        call->onMessage([call](const QByteArray&) { call->read(); });
        call->onReadEnd([readEnded] { *readEnded = true; });
        call->read();
    }
    if (script.delay_ms() > 0)
        QTimer::singleShot(std::chrono::milliseconds(script.delay_ms()), std::move(answer));
    else
        answer();
}

void Outbox::send(const QString& to, const QString& subject, const QString& body) {
    cloud::OutboxMail mail;
    mail.set_to(to.toStdString());
    mail.set_subject(subject.toStdString());
    mail.set_body(body.toStdString());
    mail.set_sent_micros(core::Clock::system().nowMicros());
    // A development backend: the mail is shown where its developer looks instead of being sent.
    core::logger.info(QStringLiteral("[OUTBOX] To: %1 | Subject: %2\n%3").arg(to, subject, body));
    // A file that cannot be opened costs only a warning; the mail still reaches the journal and
    // the list.
    if (!m_file.isEmpty()) {
        QFile file(m_file);
        // Made readable by its owner alone: the file holds sign-in codes.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.write(
                QStringLiteral("To: %1\nSubject: %2\n%3\n\n").arg(to, subject, body).toUtf8());
        } else {
            core::logger.warning(QStringLiteral("[OUTBOX] cannot write the outbox file"),
                                 file.errorString());
        }
    }
    if (m_journal)
        m_journal->recordEvent(QStringLiteral("outbox:mail"),
                               QByteArray::fromStdString(mail.SerializeAsString()));
    m_mails.append(mail);
    dropExpired();
}

// Mails are appended as they are sent, so the scan starts at the oldest and stops at the first one
// to keep. With 1,002 fresh mails stale reaches 2, leaving 1,000. Running this from both send and
// mails() keeps expired mails out of what callers read.
void Outbox::dropExpired() {
    const qint64 cutoff = core::Clock::system().nowMicros() - kMailLifetimeMicros;
    qsizetype stale = 0;
    while (stale < m_mails.size() &&
           (m_mails[stale].sent_micros() <= cutoff || m_mails.size() - stale > kMaxMails))
        ++stale;
    m_mails.remove(0, stale);
}

} // namespace mavunt::backend
