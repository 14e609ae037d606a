#pragma once

// A listen stream read on a thread of its own; a test or benchmark looks at what came so far.

#include "backend/backend_test_support.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mavunt::testing {

class ListenWatch {
public:
    // Everything: every snapshot is kept. Paths: only the paths seen and the count, for many
    // long-lived listeners of a benchmark.
    enum class Keep { Everything, Paths };

    ListenWatch(BackendClient& client, const Caller& who, const cloud::ListenRequest& request,
                Keep keep = Keep::Everything,
                std::chrono::milliseconds deadline = std::chrono::minutes(10))
        : m_keep(keep) {
        BackendClient::prepare(m_context, who, deadline);
        m_reader = client.documents().Listen(&m_context, request);
        m_thread = std::thread([this] {
            cloud::ListenResponse response;
            while (m_reader->Read(&response)) {
                const std::lock_guard lock(m_mutex);
                for (const std::string& path : response.result())
                    m_seen.insert(path);
                ++m_count;
                if (m_keep == Keep::Everything)
                    m_snapshots.append(response);
                m_changed.notify_all();
            }
            const grpc::Status status = m_reader->Finish();
            const std::lock_guard lock(m_mutex);
            m_status = status;
            m_ended = true;
            m_changed.notify_all();
        });
    }
    ~ListenWatch() {
        m_context.TryCancel();
        m_thread.join();
    }
    ListenWatch(const ListenWatch&) = delete;
    ListenWatch& operator=(const ListenWatch&) = delete;

    QList<cloud::ListenResponse> snapshots() {
        const std::lock_guard lock(m_mutex);
        return m_snapshots;
    }
    // The result as a client holds it: each path of the last snapshot with the document it last
    // received for it.
    QList<cloud::Document> held() {
        QHash<std::string, cloud::Document> latest;
        QList<cloud::Document> out;
        const auto all = snapshots();
        for (const cloud::ListenResponse& snapshot : all) {
            for (const cloud::Document& doc : snapshot.changed())
                latest.insert(doc.path(), doc);
        }
        if (all.isEmpty())
            return out;
        for (const std::string& path : all.last().result())
            out.append(latest.value(path));
        return out;
    }
    // Whether a snapshot named the path within the time (false at once when the stream ended).
    bool waitFor(const std::string& path, int ms) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return m_ended || m_seen.count(path) > 0;
        }) && m_seen.count(path) > 0;
    }
    // Whether the first snapshot came within the time.
    bool waitForFirst(int ms) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return m_ended || m_count > 0;
        }) && m_count > 0;
    }

private:
    const Keep m_keep;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReader<cloud::ListenResponse>> m_reader;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<cloud::ListenResponse> m_snapshots;
    std::set<std::string> m_seen;
    int m_count = 0;
    bool m_ended = false;
    grpc::Status m_status;
};

} // namespace mavunt::testing
