// Throughput of the receive-side frame parser against a plain memory copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/wire/frame.hpp"

namespace orvia {
namespace {

// Measures how fast MessageReader turns a byte stream back into messages. Each benchmark builds
// its input with writeFrame before the timed loop, then passes it on in slices of at most
// receiveSize bytes, as a socket would deliver it. The large-frame run and the plain copy use the
// same bytes and slicing, so their rates compare directly; the small-message run stresses the cost
// per message instead.
constexpr std::size_t receiveSize = 65'536;

Bytes videoStream(std::size_t bodySize) {
    // The factor 7 is odd, so the bytes run through all 256 values before repeating; i = 37 gives
    // 259, stored as 3.
    Bytes body(bodySize);
    for (std::size_t i = 0; i < bodySize; ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    return writeFrame(MessageKind::videoFrame, body);
}

// Video frames delivered in receive-sized chunks; bytes per second of frames.
void videoFrames(benchmark::State& state) {
    const Bytes frame = videoStream(static_cast<std::size_t>(state.range(0)));
    // One reader serves all passes, which works because each pass ends exactly at the end of a
    // frame.
    MessageReader reader;
    for (auto _ : state) {
        for (std::size_t at = 0; at < frame.size(); at += receiveSize) {
            auto messages = reader.append(frame.data() + at, std::min(receiveSize, frame.size() - at));
            benchmark::DoNotOptimize(messages.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(videoFrames)->Arg(1 << 20)->Arg(4 << 20);

// The baseline: the same bytes copied once into a fresh, uninitialised buffer,
// chunk by chunk.
void plainCopy(benchmark::State& state) {
    const Bytes frame = videoStream(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Allocated anew in each pass, so the allocation is timed too, but no zeroing is.
        auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(frame.size());
        for (std::size_t at = 0; at < frame.size(); at += receiveSize)
            std::memcpy(copy.get() + at, frame.data() + at, std::min(receiveSize, frame.size() - at));
        benchmark::DoNotOptimize(copy.get());
        // Together with the escaped pointer above, this keeps the compiler from dropping copies
        // nobody reads.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(plainCopy)->Arg(1 << 20)->Arg(4 << 20);

// Small messages (40-byte bodies) arriving in receive-sized chunks; messages
// per second.
void smallMessages(benchmark::State& state) {
    const Bytes one = writeFrame(MessageKind::videoAck, Bytes(40, 'x'));
    Bytes stream;
    while (stream.size() < 64 * receiveSize) stream.insert(stream.end(), one.begin(), one.end());
    // Divides without remainder, since only whole messages were appended.
    const std::size_t perPass = stream.size() / one.size();
    MessageReader reader;
    for (auto _ : state) {
        std::size_t received = 0;
        for (std::size_t at = 0; at < stream.size(); at += receiveSize) {
            auto messages = reader.append(stream.data() + at, std::min(receiveSize, stream.size() - at));
            received += messages.size();
            benchmark::DoNotOptimize(messages.data());
        }
        if (received != perPass) state.SkipWithError("lost messages");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perPass));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(smallMessages);

}  // namespace
}  // namespace orvia
