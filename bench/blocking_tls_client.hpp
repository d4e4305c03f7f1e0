#pragma once
// A TLS client that does all its work on the calling thread: one socket,
// blocking writes and reads, no threads of its own. Benchmarks that compare
// a server's cost per message with a reference server's talk to both through
// it, so that the two servers meet the same client. That matters on a
// virtual machine: how many threads the client wakes, and on which cores,
// changes what a wake-up costs the server that makes it (a trivial echo
// server was charged twice as much per message against a client that hands
// each reply from an I/O thread to a waiting one, as against a client that
// reads its reply itself).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "base/unique_fd.hpp"

namespace orvia::bench {

class BlockingTlsClient {
public:
    // Connects to 127.0.0.1:`port` and completes the handshake with
    // `context` (whose settings decide the certificates on both sides). A
    // read that waits `timeoutSeconds` fails, so that a server that went
    // quiet ends the benchmark instead of holding it.
    BlockingTlsClient(std::uint16_t port, SSL_CTX* context, int timeoutSeconds = 10) {
        socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket_.valid()) throw std::runtime_error("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the server");
        ssl_ = SSL_new(context);
        if (!ssl_ || SSL_set_fd(ssl_, socket_.get()) != 1 || SSL_connect(ssl_) != 1)
            throw std::runtime_error("no TLS with the server");
    }
    ~BlockingTlsClient() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    BlockingTlsClient(const BlockingTlsClient&) = delete;
    BlockingTlsClient& operator=(const BlockingTlsClient&) = delete;

    void write(const void* data, std::size_t size) {
        if (SSL_write(ssl_, data, static_cast<int>(size)) != static_cast<int>(size))
            throw std::runtime_error("the server refused a write");
    }

    // Waits for at least one byte; fails when the server went away or was
    // silent for the timeout.
    std::size_t read(void* buffer, std::size_t size) {
        const int count = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (count <= 0) throw std::runtime_error("the server went away or went quiet");
        return static_cast<std::size_t>(count);
    }

    // True when a read would find bytes now (decrypted or on the socket).
    bool readable() const {
        if (SSL_pending(ssl_) > 0) return true;
        pollfd ready{socket_.get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }

private:
    UniqueFd socket_;
    SSL* ssl_ = nullptr;
};

}  // namespace orvia::bench
