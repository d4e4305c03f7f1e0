// Throughput of 4 MB `videoFrame` messages over one loopback TLS channel:
// the host's accepted channel sends, a client channel receives, each end on
// its own network context with one thread. And the host's processor time
// per small message answered: a plain OpenSSL client sends a `ping` and
// reads the `pong` that the host's channel sends from its queue, back to
// back or paced; the figure is the host network thread's own time (its
// schedstat) per round trip, `host_us_per_ping`.
#include <benchmark/benchmark.h>

#include <asio/post.hpp>

#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_executor.hpp"
#include "bench/blocking_tls_client.hpp"
#include "core/channel/channel.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/openssl_handles.hpp"
#include "core/identity/vault.hpp"
#include "core/wire/frame.hpp"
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

// The processor time a thread of this process has had, in nanoseconds.
double threadNanoseconds(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds;
}

// A plain OpenSSL client on a blocking loopback socket that pings and
// reads each pong.
class PingClient {
public:
    PingClient(std::uint16_t port, const LocalIdentity& identity) {
        TlsContext context(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        SSL_CTX_use_certificate(context.get(), identity.x509());
        SSL_CTX_use_PrivateKey(context.get(), identity.privateKey());
        client_.emplace(port, context.get());
    }

    void roundTrip() {
        client_->write(ping_.data(), ping_.size());
        for (std::size_t have = 0; have < reply_.size();)
            have += client_->read(reply_.data() + have, reply_.size() - have);
    }

private:
    std::optional<bench::BlockingTlsClient> client_;
    const Bytes ping_ = writeFrame(MessageKind::ping, Bytes(8, 1));
    Bytes reply_ = Bytes(writeFrame(MessageKind::pong, Bytes(8, 1)).size());
};

// Each iteration is a new connection (a channel takes at most 600 messages
// a second): after a few round trips to warm it, 500 back to back, or with
// the argument's gap in microseconds between them (at 2,000 each round trip
// wakes a network thread that has slept, as a phone's pings do).
void BM_TlsChannelPingPong(benchmark::State& state) {
    const auto gap = std::chrono::microseconds(state.range(0));
    End mac;
    End phone;
    auto listener = mac.transport->listen(0, mac.identity, [pin = phone.identity.pin()](const std::string& peer) {
        return peer == pin;
    });
    std::mutex mutex;
    std::vector<std::shared_ptr<Channel>> channels;
    listener->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
        auto channel = Channel::create(std::move(connection));
        channel->setOnMessage([weak = std::weak_ptr<Channel>(channel)](WireMessage message) {
            if (auto self = weak.lock()) self->sendFromQueue(MessageKind::pong, message.body);
        });
        channel->start();
        std::lock_guard lock(mutex);
        channels.push_back(std::move(channel));
    });
    listener->start();
    std::promise<pid_t> threadFound;
    asio::post(mac.network->io(), [&] { threadFound.set_value(::gettid()); });
    const pid_t networkThread = threadFound.get_future().get();

    constexpr int measured = 500;
    std::uint64_t trips = 0;
    double spent = 0;
    for (auto _ : state) {
        try {
            state.PauseTiming();
            PingClient client(listener->port(), phone.identity);
            for (int i = 0; i < 20; ++i) client.roundTrip();
            state.ResumeTiming();
            const double before = threadNanoseconds(networkThread);
            for (int i = 0; i < measured; ++i) {
                client.roundTrip();
                if (gap.count() > 0) std::this_thread::sleep_for(gap);
            }
            spent += threadNanoseconds(networkThread) - before;
            trips += measured;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.counters["host_us_per_ping"] = trips ? spent / 1e3 / static_cast<double>(trips) : 0;
    listener->cancel();
    std::lock_guard lock(mutex);
    for (auto& channel : channels) channel->close("Disconnected");
}
BENCHMARK(BM_TlsChannelPingPong)->Arg(0)->Arg(2'000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orvia
