#pragma once

namespace orvia {

// Seconds an outbound connection may take to be established; the caller
// arms its own timer for it.
inline constexpr double connectionTimeoutSeconds = 8;

// The TCP options of every connection: no delay, keepalive after 10 s idle,
// probes every 3 s, given up after 3 probes. Throws std::system_error.
void configureSocket(int fd);

}  // namespace orvia
