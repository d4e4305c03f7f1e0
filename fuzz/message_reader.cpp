// Feeds arbitrary bytes to MessageReader in chunks whose sizes come from the
// input, and checks it against a plain reader that copies its buffer after
// every frame.
//
// Input layout: byte 0 selects how many chunk sizes follow (1 to 8); each is
// 16-bit big-endian (0 gives an empty chunk); the rest is the received stream,
// cut into chunks by cycling through those sizes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/orvia_error.hpp"
#include "core/wire/frame.hpp"

using namespace orvia;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// The plain reader, step by step as the protocol describes it.
struct PlainReader {
    Bytes buffer;

    std::vector<WireMessage> append(const std::uint8_t* data, std::size_t size) {
        if (buffer.size() + size > receiveBufferLimit) throw OrviaError::invalid("Receive buffer exceeded.");
        buffer.insert(buffer.end(), data, data + size);
        std::vector<WireMessage> messages;
        for (;;) {
            if (buffer.size() < 12) return messages;
            const std::uint8_t* p = buffer.data();
            if (std::memcmp(p, "ORV1", 4) != 0 || p[10] != 0 || p[11] != 0)
                throw OrviaError::invalid("Unsupported Orvia protocol header.");
            const auto kind = messageKindFromCode(static_cast<std::uint16_t>(p[8] << 8 | p[9]));
            if (!kind) throw OrviaError::invalid("Unsupported Orvia protocol header.");
            const std::size_t length = std::size_t{p[4]} << 24 | std::size_t{p[5]} << 16 | std::size_t{p[6]} << 8 | p[7];
            if (length > bodyLimit(*kind)) throw OrviaError::invalid("Invalid message length.");
            if (buffer.size() < 12 + length) return messages;
            messages.emplace_back(*kind, Bytes(p + 12, p + 12 + length));
            buffer = Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(12 + length), buffer.end());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t count = data[0] % 8 + 1;
    if (size < 1 + 2 * count) return 0;
    std::vector<std::size_t> chunkSizes;
    for (std::size_t i = 0; i < count; ++i) chunkSizes.push_back(std::size_t{data[1 + 2 * i]} << 8 | data[2 + 2 * i]);
    const std::uint8_t* stream = data + 1 + 2 * count;
    const std::size_t streamSize = size - 1 - 2 * count;

    MessageReader reader;
    PlainReader plain;
    std::size_t at = 0;
    std::size_t emptyInARow = 0;
    int failures = 0;
    for (std::size_t i = 0;; ++i) {
        std::size_t n = std::min(chunkSizes[i % count], streamSize - at);
        if (n != 0) {
            emptyInARow = 0;
        } else if (++emptyInARow > count) {
            n = streamSize - at;  // every size is 0: deliver the rest at once
        }
        const std::size_t before = reader.bufferedSize();

        std::optional<std::vector<WireMessage>> got, expected;
        std::string gotError, expectedError;
        try {
            got = reader.append(stream + at, n);
        } catch (const OrviaError& e) {
            gotError = e.what();
        }
        try {
            expected = plain.append(stream + at, n);
        } catch (const OrviaError& e) {
            expectedError = e.what();
        }
        at += n;
        if (!expected) ++failures;

        check(gotError == expectedError, "same outcome as the plain reader");
        check(!got || *got == *expected, "same messages as the plain reader");
        check(reader.bufferedSize() <= receiveBufferLimit, "buffer within its limit");
        check(reader.bufferedSize() == plain.buffer.size(), "same buffered size as the plain reader");
        // Comparing the held bytes costs their size: do it where it matters.
        const bool last = at >= streamSize;
        if (last || !got) check(reader.bufferedBytes() == plain.buffer, "same buffered bytes as the plain reader");
        if (got) {
            std::size_t consumed = 0;
            for (const auto& m : *got) {
                check(m.body.size() <= bodyLimit(m.kind), "body within its kind's limit");
                consumed += frameHeaderSize + m.body.size();
            }
            check(before + n == consumed + reader.bufferedSize(), "every byte either consumed or held");
        } else {
            check(reader.bufferedSize() >= frameHeaderSize || gotError == "Receive buffer exceeded.",
                  "a failed reader holds the offending header");
        }
        // After a failure the owner drops the reader; one more chunk checks
        // that it stays consistent, then the run ends.
        if (last || failures == 2) break;
    }
    return 0;
}
