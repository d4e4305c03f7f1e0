/*
 * Builds the text of the media route's diagnostic lines from plain values and prints finished
 * lines; it keeps no state between calls.
 */
#include "screen/route/media_route_diagnostics.hpp"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace orvia::mediaDiagnostics {
namespace {

// The shortest decimal that reads back to the same value, always with a
// fractional part ("12.0", "12.25").
std::string shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A whole number comes out bare, so 12 becomes "12.0". Text with a point or an exponent stays
    // as it is, and the "n" does the same for "inf" and "nan".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string transportLine(std::uint64_t sequence, std::size_t payloadBytes, double uptime) {
    return "Orvia transport: frame " + std::to_string(sequence) + ", " + std::to_string(payloadBytes) +
           " bytes at " + shortestDecimal(uptime);
}

std::string receiverLine(double framesPerSecond, double latencyMilliseconds, std::int64_t bitrate,
                         std::int64_t outstanding, std::int64_t capacity) {
    char buffer[256];
    // Rounds for reading: 59.46 prints as 59.5 and 41.7 ms as 42. Text beyond the buffer is cut
    // off, not written past it.
    std::snprintf(buffer, sizeof buffer,
                  "Orvia receiver: %.1f renderer handoffs/sec, %.0f ms feedback, %" PRId64 " bps, %" PRId64
                  " outstanding / %" PRId64 " capacity",
                  framesPerSecond, latencyMilliseconds, bitrate, outstanding, capacity);
    return buffer;
}

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Makes the line appear at once even when standard output is a pipe and buffered in blocks.
    std::fflush(stdout);
}

}  // namespace orvia::mediaDiagnostics
