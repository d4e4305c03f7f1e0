#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvia::mediaDiagnostics {

// "Orvia transport: frame 0, 1234 bytes at 12.5"
std::string transportLine(std::uint64_t sequence, std::size_t payloadBytes, double uptime);

// "Orvia receiver: 59.5 renderer handoffs/sec, 42 ms feedback, 3500000 bps, 2 outstanding / 6 capacity"
std::string receiverLine(double framesPerSecond, double latencyMilliseconds, std::int64_t bitrate,
                         std::int64_t outstanding, std::int64_t capacity);

// Writes one line to standard output and flushes it.
void printLine(const std::string& line);

}  // namespace orvia::mediaDiagnostics
