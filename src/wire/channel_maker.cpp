/*
 * Turns settings into gRPC channel arguments, creates channels from them and keeps track of what
 * it made. Both ways to get a channel take the mutex before they reach makeLocked(), which holds
 * the first channel as an anchor and notes each new one as a weak pointer. Shared channels are
 * also held in a map by target. The in-use check takes the same mutex and compares reference
 * counts with the maker's own holds.
 */
#include "wire/channel_maker.h"

#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <climits>

namespace mavunt::wire {

namespace {

// gRPC takes these times as int: 20 seconds gives 20000, and kNever or anything longer gives
// INT_MAX.
int ms(std::chrono::milliseconds value) {
    return value.count() >= INT_MAX ? INT_MAX : int(value.count());
}

grpc::ChannelArguments arguments(const ChannelSettings& settings) {
    grpc::ChannelArguments args;
    if (settings.idleTimeout)
        args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, ms(*settings.idleTimeout));
    if (settings.initialReconnectBackoff)
        args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, ms(*settings.initialReconnectBackoff));
    if (settings.maxReconnectBackoff)
        args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, ms(*settings.maxReconnectBackoff));
    if (const auto& keepAlive = settings.keepAlive) {
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, ms(keepAlive->interval));
        args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, ms(keepAlive->timeout));
        args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, keepAlive->withoutCalls ? 1 : 0);
        if (keepAlive->maxPingsWithoutData)
            args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, *keepAlive->maxPingsWithoutData);
    }
    if (settings.uncompressed) {
        args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
        // The bitset has one bit for each algorithm, so this leaves just the identity one enabled.
        args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
    }
    if (settings.ignoreProxy)
        args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    if (settings.ownConnection)
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    if (settings.maxReceiveBytes)
        args.SetMaxReceiveMessageSize(*settings.maxReceiveBytes);
    return args;
}

} // namespace

ChannelMaker::~ChannelMaker() = default;

std::shared_ptr<grpc::Channel>
ChannelMaker::make(const std::string& target, std::shared_ptr<grpc::ChannelCredentials> credentials,
                   const ChannelSettings& settings) {
    std::lock_guard lock(m_mutex);
    return makeLocked(target, std::move(credentials), settings);
}

std::shared_ptr<grpc::Channel>
ChannelMaker::shared(const std::string& target,
                     std::shared_ptr<grpc::ChannelCredentials> credentials,
                     const ChannelSettings& settings) {
    std::lock_guard lock(m_mutex);
    // A new target gets a null entry here, filled in below. For a known target the credentials and
    // settings passed in go unused: those of the first call stand.
    auto& channel = m_shared[target];
    if (!channel)
        channel = makeLocked(target, std::move(credentials), settings);
    return channel;
}

// The caller must hold m_mutex; it is not recursive, so this must not lock it again.
std::shared_ptr<grpc::Channel>
ChannelMaker::makeLocked(const std::string& target,
                         std::shared_ptr<grpc::ChannelCredentials> credentials,
                         const ChannelSettings& settings) {
    auto channel = grpc::CreateCustomChannel(target, std::move(credentials), arguments(settings));
    if (!m_anchor)
        m_anchor = channel;
    // Dropped channels are cleared out on each make, so the list does not grow with every channel
    // ever made.
    std::erase_if(m_made, [](const std::weak_ptr<grpc::Channel>& made) { return made.expired(); });
    m_made.push_back(channel);
    return channel;
}

bool ChannelMaker::channelsInUse() {
    std::lock_guard lock(m_mutex);
    for (const std::weak_ptr<grpc::Channel>& made : m_made) {
        const std::shared_ptr<grpc::Channel> channel = made.lock();
        if (!channel)
            continue;
        // For a channel that is both the anchor and shared under one target the maker's holds come
        // to 3, so a use_count() of 4 means that someone else has it.
        long own = 1; // the hold just taken
        if (channel == m_anchor)
            ++own;
        for (const auto& [target, shared] : m_shared)
            own += shared == channel ? 1 : 0;
        if (channel.use_count() > own)
            return true;
    }
    return false;
}

} // namespace mavunt::wire
