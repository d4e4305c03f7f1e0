/*
 * Tests the framing of messages: a 12-byte header with magic, big-endian length, kind code and
 * reserved field, then the body. writeFrame builds a whole frame in one call, while MessageReader
 * collects bytes over many append calls and returns the messages that each call completes. The
 * reader keeps leftover bytes between calls, even after a refusal, so the tests check its buffer
 * as well as its results. rawHeader supplies bad field values, and errorOf turns a thrown
 * OrviaError into text to compare.
 */
#include "core/wire/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This text covers the magic, the kind code and the reserved field; the length error appears only
// once all three have passed.
constexpr const char* unsupportedHeader = "Unsupported Orvia protocol header.";
constexpr const char* invalidLength = "Invalid message length.";
constexpr const char* bufferExceeded = "Receive buffer exceeded.";

// A raw 12-byte header with every field chosen by the test.
Bytes rawHeader(std::uint32_t length, std::uint16_t kindCode, std::uint16_t reserved = 0,
                std::string_view magic = "ORV1") {
    Bytes h(magic.begin(), magic.end());
    // Shifting puts the highest byte first on any host: a length of 0x010203 becomes 0, 1, 2, 3.
    for (int shift : {24, 16, 8, 0}) h.push_back(static_cast<std::uint8_t>(length >> shift));
    h.push_back(static_cast<std::uint8_t>(kindCode >> 8));
    h.push_back(static_cast<std::uint8_t>(kindCode));
    h.push_back(static_cast<std::uint8_t>(reserved >> 8));
    h.push_back(static_cast<std::uint8_t>(reserved));
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes patterned(std::size_t size, std::uint8_t seed = 0) {
    Bytes b(size);
    // 31 is odd, so the bytes repeat only after 256 positions, and a dropped or shifted byte shows
    // up in a comparison. With seed 9 the first values are 9, 40, 71.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return b;
}

// Runs `f` and returns the OrviaError text it throws ("" when it does not).
template <class F>
std::string errorOf(F&& f) {
    // Exceptions of other types pass through, so a test does not mistake them for the expected
    // refusal.
    try {
        f();
    } catch (const OrviaError& e) {
        return e.what();
    }
    return "";
}

std::vector<WireMessage> feedInChunks(MessageReader& reader, const Bytes& stream, std::size_t chunk) {
    std::vector<WireMessage> all;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        auto got = reader.append(stream.data() + at, std::min(chunk, stream.size() - at));
        for (auto& m : got) all.push_back(std::move(m));
    }
    return all;
}

TEST(MessageKindTest, ExactlyTheTableCodesHaveKinds) {
    std::set<std::string_view> names;
    int kinds = 0;
    // The counter is wider than the 16-bit code: a std::uint16_t would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        const auto kind = messageKindFromCode(static_cast<std::uint16_t>(c));
        // The ranges hold 16 + 5 + 7 + 8 = 36 codes, the number checked after the loop. A new kind
        // has to change both this condition and the two totals.
        const bool inTable = (c >= 1 && c <= 16) || (c >= 20 && c <= 24) || (c >= 30 && c <= 36) ||
                             (c >= 40 && c <= 47);
        ASSERT_EQ(kind.has_value(), inTable) << c;
        if (!kind) continue;
        ++kinds;
        EXPECT_EQ(code(*kind), c);
        names.insert(messageKindName(*kind));
    }
    EXPECT_EQ(kinds, 36);
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(messageKindName(MessageKind::videoFrame), "videoFrame");
    EXPECT_EQ(messageKindName(MessageKind::microphoneAck), "microphoneAck");
    EXPECT_EQ(bodyLimit(MessageKind::videoFrame), 4'194'304u);
    EXPECT_EQ(bodyLimit(MessageKind::videoFormat), 131'072u);
}

TEST(WriteFrameTest, LaysOutTheHeaderBigEndian) {
    const Bytes frame = writeFrame(MessageKind::utilityResult, toBytes("{}"));
    EXPECT_EQ(frame, concat({toBytes("ORV1"), Bytes{0, 0, 0, 2, 0, 41, 0, 0}, toBytes("{}")}));

    // The body has 0x010203 = 66,051 bytes, so the four length bytes all differ and a wrong byte
    // order would show. Code 22 is videoFrame's.
    const Bytes big = writeFrame(MessageKind::videoFrame, Bytes(0x010203, 7));
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 12), rawHeader(0x010203, 22));
    EXPECT_EQ(big.size(), 12u + 0x010203);

    EXPECT_EQ(writeFrame(MessageKind::stop, {}), rawHeader(0, 8));
}

TEST(WriteFrameTest, BodyLimitsBindWriterAndReaderAlike) {
    struct Case {
        MessageKind kind;
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {
        {MessageKind::hello, 131'072, true},
        {MessageKind::hello, 131'073, false},
        {MessageKind::fileChunk, 131'073, false},
        {MessageKind::videoFrame, 4'194'304, true},
        {MessageKind::videoFrame, 4'194'305, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(messageKindName(c.kind)) + " " + std::to_string(c.size));
        const Bytes body = patterned(c.size);
        if (!c.fits) {
            // The writer refuses the oversized body, and the reader refuses the same size from the
            // header alone, before it has been given a single body byte.
            EXPECT_EQ(errorOf([&] { writeFrame(c.kind, body); }), "Message exceeds its size limit.");
            MessageReader reader;
            EXPECT_EQ(errorOf([&] { reader.append(rawHeader(static_cast<std::uint32_t>(c.size), code(c.kind))); }),
                      invalidLength);
            continue;
        }
        MessageReader reader;
        const auto messages = feedInChunks(reader, writeFrame(c.kind, body), 65'536);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], WireMessage(c.kind, body));
        EXPECT_EQ(reader.bufferedSize(), 0u);
    }
}

TEST(MessageReaderTest, RefusesBadHeadersAsSoonAsTwelveBytesArrive) {
    struct Case {
        const char* name;
        Bytes header;
        const char* error;
    };
    const Case cases[] = {
        {"wrong magic", rawHeader(0, 3, 0, "ORV2"), unsupportedHeader},
        {"lower-case magic", rawHeader(0, 3, 0, "orv1"), unsupportedHeader},
        {"reserved 1", rawHeader(0, 3, 1), unsupportedHeader},
        {"reserved high byte", rawHeader(0, 3, 0x0100), unsupportedHeader},
        {"code 0", rawHeader(0, 0), unsupportedHeader},
        {"code 17", rawHeader(0, 17), unsupportedHeader},
        {"code 25", rawHeader(0, 25), unsupportedHeader},
        {"code 37", rawHeader(0, 37), unsupportedHeader},
        {"code 48", rawHeader(0, 48), unsupportedHeader},
        {"code 65535", rawHeader(0, 65535), unsupportedHeader},
        // The header checks come before the length check.
        {"wrong magic and huge length", rawHeader(0xFFFFFFFF, 3, 0, "XRV1"), unsupportedHeader},
        {"unknown code and huge length", rawHeader(0xFFFFFFFF, 18), unsupportedHeader},
        {"hello over its limit", rawHeader(131'073, 3), invalidLength},
        {"hello with a video-sized length", rawHeader(200'000, 3), invalidLength},
        {"video over its limit", rawHeader(4'194'305, 22), invalidLength},
        {"largest length", rawHeader(0xFFFFFFFF, 22), invalidLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageReader reader;
        // Eleven bytes give no verdict even when the magic is already wrong; the twelfth triggers
        // it. The refused header stays in the buffer.
        EXPECT_THAT(reader.append(c.header.data(), 11), IsEmpty());
        EXPECT_EQ(errorOf([&] { reader.append(c.header.data() + 11, 1); }), c.error);
        EXPECT_EQ(reader.bufferedBytes(), c.header);
    }
}

TEST(MessageReaderTest, AcceptsHeadersAtTheLimitBeforeTheBody) {
    MessageReader reader;
    EXPECT_THAT(reader.append(rawHeader(4'194'304, 22)), IsEmpty());
    // The reader is still inside the video frame, with 12 of its 4,194,304 body bytes present, so
    // this header counts as body data and is not parsed. 12 + 12 = 24 bytes stay buffered.
    EXPECT_THAT(reader.append(rawHeader(131'072, 3)), IsEmpty());  // first bytes of the video body
    EXPECT_EQ(reader.bufferedSize(), 24u);
}

TEST(MessageReaderTest, ElevenGarbageBytesWaitForTheTwelfth) {
    MessageReader reader;
    const Bytes garbage(11, 0xEE);
    EXPECT_THAT(reader.append(garbage), IsEmpty());
    EXPECT_EQ(reader.bufferedSize(), 11u);
    EXPECT_EQ(errorOf([&] { reader.append(Bytes{0xEE}); }), unsupportedHeader);
}

TEST(MessageReaderTest, EmptyBodyIsATwelveByteFrame) {
    const Bytes frame = writeFrame(MessageKind::shareHello, {});
    ASSERT_EQ(frame.size(), 12u);
    MessageReader reader;
    EXPECT_THAT(reader.append(frame), ElementsAre(WireMessage(MessageKind::shareHello, {})));
    EXPECT_THAT(reader.append(Bytes{}), IsEmpty());
    EXPECT_EQ(reader.bufferedSize(), 0u);
}

TEST(MessageReaderTest, OneByteChunksYieldTheMessageWithItsLastByte) {
    const Bytes stream = concat({writeFrame(MessageKind::ping, patterned(300)), writeFrame(MessageKind::stop, {}),
                                 writeFrame(MessageKind::videoFrame, patterned(5, 9))});
    // Stream offsets where a frame ends: 12 + 300 = 312, then 324 after the bodyless stop, then
    // 324 + 17 = 341. The lookup below uses i + 1 because that many bytes have been fed once index
    // i is in.
    const std::size_t ends[] = {312, 324, stream.size()};
    MessageReader reader;
    std::vector<WireMessage> all;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        auto got = reader.append(&stream[i], 1);
        const bool isEnd = std::find(std::begin(ends), std::end(ends), i + 1) != std::end(ends);
        ASSERT_EQ(got.size(), isEnd ? 1u : 0u) << "byte " << i;
        for (auto& m : got) all.push_back(std::move(m));
    }
    EXPECT_THAT(all, ElementsAre(WireMessage(MessageKind::ping, patterned(300)), WireMessage(MessageKind::stop, {}),
                                 WireMessage(MessageKind::videoFrame, patterned(5, 9))));
    EXPECT_EQ(reader.bufferedSize(), 0u);
}

TEST(MessageReaderTest, SeveralFramesInOneChunkComeOutInOrder) {
    const WireMessage a(MessageKind::hello, toBytes("{\"a\":1}"));
    const WireMessage b(MessageKind::pong, {});
    const WireMessage c(MessageKind::videoAck, toBytes("[3]"));
    const Bytes fc = writeFrame(c.kind, c.body);

    MessageReader reader;
    EXPECT_THAT(reader.append(concat({writeFrame(a.kind, a.body), writeFrame(b.kind, b.body), fc})),
                ElementsAre(a, b, c));

    // Cuts the 15-byte frame after its header and two body bytes, so only the closing bracket is
    // outstanding. The two whole frames ahead of it are still delivered, and the unfinished one
    // waits in the buffer from its first header byte.
    const Bytes half(fc.begin(), fc.begin() + 14);
    EXPECT_THAT(reader.append(concat({writeFrame(a.kind, a.body), writeFrame(b.kind, b.body), half})),
                ElementsAre(a, b));
    EXPECT_EQ(reader.bufferedBytes(), half);
    EXPECT_THAT(reader.append(Bytes(fc.begin() + 14, fc.end())), ElementsAre(c));
    EXPECT_EQ(reader.bufferedSize(), 0u);
}

TEST(MessageReaderTest, FailureDiscardsTheChunksMessagesAndKeepsTheOffendingHeader) {
    const Bytes good = writeFrame(MessageKind::hello, toBytes("{}"));
    const Bytes bad = concat({rawHeader(2, 3, 0, "ORVX"), toBytes("{}"), good});
    MessageReader reader;
    // The exception replaces the return value, so the two good messages ahead of the bad header
    // never reach the caller. Their bytes have left the buffer, which now starts at the bad header
    // and keeps what follows, including a valid frame.
    EXPECT_EQ(errorOf([&] { reader.append(concat({good, good, bad})); }), unsupportedHeader);
    EXPECT_EQ(reader.bufferedBytes(), bad);
}

TEST(MessageReaderTest, FailureAfterABodyCompletedInTheSameChunk) {
    const Bytes video = writeFrame(MessageKind::videoFrame, patterned(100'000));
    // Code 41 has the 131,072 limit, so this header is one byte over. The video frame before it
    // takes 100,012 bytes, and its last 50,012 arrive together with the header; the completed
    // video is consumed but not returned.
    const Bytes bad = rawHeader(131'073, 41);
    MessageReader reader;
    EXPECT_THAT(reader.append(video.data(), 50'000), IsEmpty());
    EXPECT_EQ(reader.bufferedSize(), 50'000u);
    EXPECT_EQ(errorOf([&] { reader.append(concat({Bytes(video.begin() + 50'000, video.end()), bad})); }),
              invalidLength);
    EXPECT_EQ(reader.bufferedBytes(), bad);
}

TEST(MessageReaderTest, ReceiveBufferLimit) {
    ASSERT_EQ(receiveBufferLimit, 4'259'852u);
    {
        MessageReader reader;
        // One byte over the limit is refused before anything is stored or parsed; if parsing came
        // first, the zero bytes would give the header error instead.
        EXPECT_EQ(errorOf([&] { reader.append(Bytes(4'259'853, 0)); }), bufferExceeded);
        EXPECT_EQ(reader.bufferedSize(), 0u);
    }
    {
        // Exactly the limit passes the test and is parsed as usual: a largest
        // video frame plus one receive's worth of another frame.
        const Bytes chunk = concat({writeFrame(MessageKind::videoFrame, patterned(4'194'304)),
                                    writeFrame(MessageKind::fileChunk, patterned(65'524, 3))});
        ASSERT_EQ(chunk.size(), 4'259'852u);
        MessageReader reader;
        EXPECT_THAT(reader.append(chunk), ElementsAre(WireMessage(MessageKind::videoFrame, patterned(4'194'304)),
                                                      WireMessage(MessageKind::fileChunk, patterned(65'524, 3))));
    }
    {
        // Bytes already held count: a partial video frame plus a chunk one byte
        // too many fails and leaves the buffer as it was.
        const Bytes video = writeFrame(MessageKind::videoFrame, patterned(4'194'304));
        MessageReader reader;
        EXPECT_THAT(reader.append(video.data(), 4'000'000), IsEmpty());
        const Bytes before = reader.bufferedBytes();
        EXPECT_EQ(errorOf([&] { reader.append(Bytes(259'853, 0)); }), bufferExceeded);
        EXPECT_EQ(reader.bufferedBytes(), before);
        // 4,000,000 + 259,852 is exactly the limit, so parsing begins. The first 194,316 zeros
        // complete the video frame of 4,194,316 bytes, and the other 65,536 are read as a header
        // without the magic, hence a different error from the call above.
        EXPECT_EQ(errorOf([&] { reader.append(Bytes(259'852, 0)); }), unsupportedHeader);
    }
}

TEST(MessageReaderTest, AnySplitOfAStreamGivesTheSameMessages) {
    // The fixed seed gives each run the same stream and the same splits, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<WireMessage> sent;
    Bytes stream;
    const MessageKind kinds[] = {MessageKind::stop, MessageKind::hello, MessageKind::videoFrame, MessageKind::fileChunk};
    for (int i = 0; i < 200; ++i) {
        const MessageKind kind = kinds[random() % 4];
        const std::size_t size = random() % 3 == 0 ? 0 : random() % (kind == MessageKind::videoFrame ? 40'000 : 2'000);
        // The loop index seeds the pattern and stays below 256, so non-empty bodies all start with
        // different bytes and a swapped order is noticed.
        sent.emplace_back(kind, patterned(size, static_cast<std::uint8_t>(i)));
        const Bytes frame = writeFrame(kind, sent.back().body);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (std::size_t maxChunk : {1u, 7u, 13u, 4096u, 65'536u}) {
        SCOPED_TRACE(maxChunk);
        MessageReader reader;
        std::vector<WireMessage> received;
        for (std::size_t at = 0; at < stream.size();) {
            // Takes 1 to maxChunk bytes, cut to what is left. The added 1 keeps the loop moving,
            // since an empty piece would not advance the position.
            const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % maxChunk);
            for (auto& m : reader.append(stream.data() + at, n)) received.push_back(std::move(m));
            at += n;
            ASSERT_LE(reader.bufferedSize(), receiveBufferLimit);
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(reader.bufferedSize(), 0u);
    }
}

}  // namespace
}  // namespace orvia
