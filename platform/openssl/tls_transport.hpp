#pragma once
#include <memory>

#include "base/asio_executor.hpp"
#include "core/channel/transport.hpp"

namespace orvia {

// The Transport of the program over OpenSSL and Asio on one NetworkContext.
// Listeners accept on the network queue "dev.orvia.network"; channels made on
// its connections get strands of the same context as their queues.
class TlsTransport final : public Transport {
public:
    static constexpr const char* networkQueueLabel = "dev.orvia.network";

    // `network` must outlive the transport and everything it made: its
    // listeners, their connections, the channels on them and their queues
    // (Asio objects must not outlive their io_context). Release those first.
    explicit TlsTransport(NetworkContext& network);

    std::shared_ptr<Listener> listen(std::uint16_t port, const LocalIdentity& identity,
                                     TrustDecision trust) override;
    std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port, const LocalIdentity& identity,
                                        TrustDecision trust) override;

    const std::shared_ptr<AsioStrandExecutor>& networkQueue() const { return networkQueue_; }

private:
    NetworkContext& network_;
    std::shared_ptr<AsioStrandExecutor> networkQueue_;
};

}  // namespace orvia
