#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mavunt::wire {

// How a channel is set up. What is left unset keeps gRPC's default.
struct ChannelSettings {
    struct KeepAlive {
        // How often a ping goes out; kNever sends none.
        std::chrono::milliseconds interval{0};
        std::chrono::milliseconds timeout{0};
        bool withoutCalls = false;
        // Pings gRPC may send without data in between; 0 is no limit.
        std::optional<int> maxPingsWithoutData;
    };
    static constexpr std::chrono::milliseconds kNever{INT_MAX};

    std::optional<std::chrono::milliseconds> idleTimeout;
    std::optional<std::chrono::milliseconds> initialReconnectBackoff;
    std::optional<std::chrono::milliseconds> maxReconnectBackoff;
    std::optional<KeepAlive> keepAlive;
    // Identity only: nothing compressed either way.
    bool uncompressed = false;
    // gRPC would otherwise follow the http_proxy variables of the environment.
    bool ignoreProxy = false;
    // A subchannel pool of the channel's own: a new channel is a new connection.
    bool ownConnection = false;
    std::optional<int> maxReceiveBytes;
};

// The one maker of the program's gRPC channels. gRPC 1.51 shuts its callback completion queue
// down when the last channel that used it goes, and doing that again and again (one channel
// after another, one cloud app after another) races inside gRPC and aborts. So the maker keeps
// the first channel it made for as long as it lives, and the channels it shares (one per target)
// as well: the channels replaced and dropped meanwhile are never the last one. The composition
// root owns one maker and hands it to every client; whoever holds it must outlive the channels'
// users' last call.
class ChannelMaker {
public:
    ChannelMaker() = default;
    ChannelMaker(const ChannelMaker&) = delete;
    ChannelMaker& operator=(const ChannelMaker&) = delete;
    ~ChannelMaker();

    // A new channel. Thread-safe.
    std::shared_ptr<grpc::Channel> make(const std::string& target,
                                        std::shared_ptr<grpc::ChannelCredentials> credentials,
                                        const ChannelSettings& settings);
    // The one channel to target, made on first use and kept: its connection too is shared.
    std::shared_ptr<grpc::Channel> shared(const std::string& target,
                                          std::shared_ptr<grpc::ChannelCredentials> credentials,
                                          const ChannelSettings& settings);

    // Whether a channel made here is still held by anyone but the maker (a client, or a call in
    // flight whose context holds its channel). Thread-safe.
    bool channelsInUse();

private:
    std::shared_ptr<grpc::Channel> makeLocked(const std::string& target,
                                              std::shared_ptr<grpc::ChannelCredentials> credentials,
                                              const ChannelSettings& settings);

    std::mutex m_mutex;
    std::shared_ptr<grpc::Channel> m_anchor;
    std::map<std::string, std::shared_ptr<grpc::Channel>> m_shared;
    std::vector<std::weak_ptr<grpc::Channel>> m_made;
};

} // namespace mavunt::wire
