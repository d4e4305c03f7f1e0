// Throughput of 4 MB `videoFrame` messages over one loopback TLS channel:
// the host's accepted channel sends, a client channel receives, each end on
// its own network context with one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/asio_executor.hpp"
#include "core/channel/channel.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia {
namespace {

struct End {
    End()
        : vault(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.bench"),
          identity(vault, SystemClocks::shared()) {}
    std::unique_ptr<NetworkContext> network = std::make_unique<NetworkContext>(1);
    std::unique_ptr<TlsTransport> transport = std::make_unique<TlsTransport>(*network);
    Vault vault;
    LocalIdentity identity;
};

class Loopback {
public:
    Loopback() {
        listener_ = mac_.transport->listen(0, mac_.identity, [pin = phone_.identity.pin()](const std::string& peer) {
            return peer == pin;
        });
        listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            auto channel = Channel::create(std::move(connection));
            channel->setOnReady([this, weak = std::weak_ptr<Channel>(channel)] {
                std::lock_guard lock(mutex_);
                sender_ = weak.lock();
                changed_.notify_all();
            });
            channel->start();
            std::lock_guard lock(mutex_);
            accepted_ = channel;
        });
        listener_->start();

        receiver_ = Channel::create(phone_.transport->connect(
            "127.0.0.1", listener_->port(), phone_.identity,
            [pin = mac_.identity.pin()](const std::string& peer) { return peer == pin; }));
        receiver_->setOnMessage([this](WireMessage message) {
            std::lock_guard lock(mutex_);
            receivedBytes_ += message.body.size();
            ++receivedFrames_;
            changed_.notify_all();
        });
        receiver_->start();

        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sender_ != nullptr; }))
            throw std::runtime_error("the loopback channel did not become ready");
    }

    ~Loopback() {
        receiver_.reset();
        {
            std::lock_guard lock(mutex_);
            sender_.reset();
            accepted_.reset();
        }
        listener_->cancel();
        listener_.reset();
        phone_.transport.reset();
        phone_.network.reset();
        mac_.transport.reset();
        mac_.network.reset();
    }

    Channel& sender() { return *sender_; }

    void awaitFrames(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return receivedFrames_ >= count; });
    }

    std::uint64_t receivedBytes() {
        std::lock_guard lock(mutex_);
        return receivedBytes_;
    }

private:
    End mac_;
    End phone_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Channel> accepted_;
    std::shared_ptr<Channel> receiver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Channel> sender_;
    std::uint64_t receivedBytes_ = 0;
    std::uint64_t receivedFrames_ = 0;
};

// The sender keeps one frame handed to the network at a time (the backlog
// limit admits no second 4 MB frame), and the next leaves as soon as the
// previous one is in the socket, as an encoder's output would; each iteration
// also waits for the frame before to have arrived, so the figure is
// end-to-end.
void BM_TlsChannelVideoFrames(benchmark::State& state) {
    Loopback loopback;
    const Bytes body(4'194'304, 0x5a);
    std::uint64_t sent = 0;
    Bytes next = body;
    for (auto _ : state) {
        std::promise<void> handedOver;
        loopback.sender().send(MessageKind::videoFrame, std::move(next), [&] { handedOver.set_value(); });
        next = body;  // the producer makes the next frame while this one travels
        handedOver.get_future().wait();
        ++sent;
        loopback.awaitFrames(sent - 1);
    }
    loopback.awaitFrames(sent);
    state.SetBytesProcessed(static_cast<std::int64_t>(loopback.receivedBytes()));
    state.counters["frames"] = static_cast<double>(sent);
}
BENCHMARK(BM_TlsChannelVideoFrames)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orvia
