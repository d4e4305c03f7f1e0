/*
 * Pins down the records used for screen video: the binary frame, the JSON records around it, and
 * the rules for choosing windows, formats and cursor images. Frames are compared byte by byte and
 * JSON often as exact text, so a change of layout, key order or number format fails here even if a
 * round trip would still work. Tables place values on both sides of a limit and print the failing
 * row. Decoding a record and judging its values are separate steps: a cursor image, for example,
 * is checked by validate().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/orvia_error.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_cursor.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/records/screen_window_rules.hpp"
#include "tests/non_finite.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

// ---- MediaFrame -------------------------------------------------------------

TEST(MediaFrame, EncodesTheWireLayoutAndDecodesItBack) {
    // The header takes 21 bytes: 4 for the generation, 8 for the sequence, 8 for the timestamp and
    // 1 for the keyframe flag. The payload follows without a length field of its own.
    const MediaFrame frame{.generation = 1, .sequence = 2, .timestampNanoseconds = 3, .keyframe = true, .data = {0xAB}};
    const Bytes expected{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0xAB};
    EXPECT_EQ(frame.encode(), expected);
    EXPECT_EQ(MediaFrame::decode(expected), frame);
}

TEST(MediaFrame, ReadsEveryByteOfTheHeaderBigEndian) {
    // The bytes within each number differ, so a swapped byte order or a shifted offset can't pass
    // unnoticed.
    const MediaFrame frame{.generation = 0xFEDCBA98,
                           .sequence = 0x0102030405060708,
                           .timestampNanoseconds = 0xF1E2D3C4B5A69788,
                           .keyframe = false,
                           .data = {0, 0, 0, 2, 0x41, 0x9A}};
    const Bytes body = frame.encode();
    // 21 header bytes plus 6 of payload. The fields begin at 0, 4, 12 and 20, which the checks
    // below probe at their first and last bytes.
    ASSERT_EQ(body.size(), 27u);
    EXPECT_EQ(body[0], 0xFE);
    EXPECT_EQ(body[3], 0x98);
    EXPECT_EQ(body[4], 0x01);
    EXPECT_EQ(body[11], 0x08);
    EXPECT_EQ(body[12], 0xF1);
    EXPECT_EQ(body[19], 0x88);
    EXPECT_EQ(body[20], 0);
    EXPECT_EQ(MediaFrame::decode(body), frame);
    // The header can be read on its own; the payload size is worked out from the body length, 27 -
    // 21 = 6.
    const auto header = MediaFrame::decodeHeader(body);
    EXPECT_EQ(header.generation, frame.generation);
    EXPECT_EQ(header.sequence, frame.sequence);
    EXPECT_EQ(header.timestampNanoseconds, frame.timestampNanoseconds);
    EXPECT_FALSE(header.keyframe);
    EXPECT_EQ(header.payloadSize, 6u);
}

TEST(MediaFrame, BodyLengthLimits) {
    struct Case {
        std::size_t size;
        bool valid;
    };
    // A body needs at least one payload byte, so 21 fails and 22 passes. The upper limit of
    // 4,194,304 covers header and payload together.
    for (const auto& c : {Case{0, false}, Case{21, false}, Case{22, true}, Case{4'194'304, true},
                          Case{4'194'305, false}}) {
        Bytes body(c.size, 0x5A);
        // The filler 0x5A would be an invalid keyframe flag. Setting it to 1 leaves the length as
        // the only possible reason for a refusal, and the size check keeps the write inside short
        // bodies.
        if (c.size > 20) body[20] = 1;
        if (c.valid) {
            const auto frame = MediaFrame::decode(body);
            EXPECT_EQ(frame.data.size(), c.size - 21) << c.size;
            EXPECT_TRUE(frame.keyframe);
            EXPECT_EQ(MediaFrame::decodeHeader(body).payloadSize, c.size - 21) << c.size;
        } else {
            EXPECT_EQ(errorText([&] { MediaFrame::decode(body); }), "Invalid video frame.") << c.size;
            EXPECT_EQ(errorText([&] { MediaFrame::decodeHeader(body); }), "Invalid video frame.") << c.size;
        }
    }
    // The payload limit is the body limit less the header: 4,194,304 - 21 = 4,194,283.
    EXPECT_EQ(MediaFrame::maximumPayloadSize, 4'194'283u);
}

TEST(MediaFrame, KeyframeByteOtherThanZeroOrOneFails) {
    // The body of 22 bytes has a valid length, so the flag alone causes the error. Other nonzero
    // values aren't taken as true.
    for (std::uint8_t flag : {2, 0x80, 0xFF}) {
        Bytes body(22, 0);
        body[20] = flag;
        EXPECT_EQ(errorText([&] { MediaFrame::decode(body); }), "Invalid video frame.") << int(flag);
        EXPECT_EQ(errorText([&] { MediaFrame::decodeHeader(body); }), "Invalid video frame.") << int(flag);
    }
}

TEST(MediaFrame, DecodedPayloadIsACopy) {
    Bytes body{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0xAB, 0xCD};
    auto frame = MediaFrame::decode(body);
    // Changes are made in both directions: first the source after decoding, then the frame, and
    // neither shows up in the other. A decoded frame can therefore outlive or be edited apart from
    // the buffer it came from.
    body[21] = 0;
    EXPECT_EQ(frame.data, (Bytes{0xAB, 0xCD}));
    frame.data[1] = 0;
    EXPECT_EQ(body[22], 0xCD);
}

// ---- VideoFormat ------------------------------------------------------------

TEST(VideoFormat, JsonRoundTripWithEveryField) {
    // Parsed from lower case but written in upper case further down: the text form is normalised,
    // so identifiers must not be compared as raw input strings.
    const auto id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const VideoFormat format{.width = 1920,
                             .height = 1080,
                             .generation = 7,
                             .parameterSets = {{0x67, 0x42}, {0x68, 0xCE}},
                             .framesPerSecond = 60,
                             .codec = VideoCodec::hevc,
                             .sourceID = "display:1",
                             .selectionID = id};
    const auto text = json::encode(format);
    // Parameter sets are byte strings and travel as Base64: the bytes 67 42 become "Z0I=" and 68
    // CE become "aM4=".
    EXPECT_NE(text.find(R"("parameterSets":["Z0I=","aM4="])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("codec":"hevc")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("selectionID":"0F8FAD5B-D9CB-469F-A165-70867728950E")"), std::string::npos) << text;
    EXPECT_EQ(json::decode<VideoFormat>(text), format);
}

TEST(VideoFormat, DecodingTable) {
    struct Case {
        const char* body;
        bool valid;
    };
    // Decoding checks keys, types and number ranges, not whether a value makes sense: a width of
    // -1 passes, while a generation of 4294967296, one above the 32-bit maximum, fails. Codec
    // names are case-sensitive, and null in an optional key means absent.
    const Case cases[] = {
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[]})", true},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[],"codec":null,"selectionID":null})", true},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[],"codec":"h264"})", true},
        {R"({"width":-1,"height":2,"generation":3,"parameterSets":[]})", true},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[],"codec":"vp9"})", false},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[],"codec":"H264"})", false},
        {R"({"width":1,"height":2,"generation":4294967296,"parameterSets":[]})", false},
        {R"({"width":1,"height":2,"generation":-1,"parameterSets":[]})", false},
        {R"({"width":1,"height":2,"generation":3})", false},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":["%%"]})", false},
        {R"({"width":1.5,"height":2,"generation":3,"parameterSets":[]})", false},
        {R"({"width":1,"height":2,"generation":3,"parameterSets":[],"selectionID":"nope"})", false},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(json::decode<VideoFormat>(std::string_view(c.body))) << c.body;
        } else {
            EXPECT_THROW(json::decode<VideoFormat>(std::string_view(c.body)), json::JsonError) << c.body;
        }
    }
    // Relies on the first row holding just the required keys, so that row has to stay first.
    const auto bare = json::decode<VideoFormat>(std::string_view(cases[0].body));
    EXPECT_FALSE(bare.codec.has_value());
    EXPECT_FALSE(bare.framesPerSecond.has_value());
    // Keys come out in alphabetical order and unset fields are omitted, which makes the exact text
    // comparison possible.
    EXPECT_EQ(json::encode(bare), R"({"generation":3,"height":2,"parameterSets":[],"width":1})");
}

// ---- acknowledgement, selection, cursor -------------------------------------

TEST(VideoAcknowledgement, DecodesAndKeysBothFields) {
    // The sequence is the largest unsigned 64-bit value. A detour through a double would lose it,
    // since doubles are exact for whole numbers only up to 2^53.
    const auto ack = json::decode<VideoAcknowledgement>(std::string_view(R"({"generation":4,"sequence":18446744073709551615})"));
    EXPECT_EQ(ack, (VideoAcknowledgement{4, std::numeric_limits<std::uint64_t>::max()}));
    EXPECT_THROW(json::decode<VideoAcknowledgement>(std::string_view(R"({"generation":4})")), json::JsonError);
    EXPECT_THROW(json::decode<VideoAcknowledgement>(std::string_view(R"({"generation":4,"sequence":-1})")),
                 json::JsonError);
    // Swapped fields make a different key, so the set keeps {1, 2} and {2, 1} and drops only the
    // repeated pair.
    std::unordered_set<VideoAcknowledgement> set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE((VideoAcknowledgement{1, 2}), (VideoAcknowledgement{2, 1}));
}

TEST(SourceSelection, RequestIdIsOptional) {
    const auto plain = json::decode<SourceSelection>(std::string_view(R"({"id":"window:42"})"));
    EXPECT_EQ(plain.id, "window:42");
    EXPECT_FALSE(plain.requestID.has_value());
    const auto withId = json::decode<SourceSelection>(
        std::string_view(R"({"id":"display:1","requestID":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
    EXPECT_EQ(json::encode(withId), R"({"id":"display:1","requestID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
    // The id is the one required key; a null requestID is allowed, so the failure comes from the
    // missing id.
    EXPECT_THROW(json::decode<SourceSelection>(std::string_view(R"({"requestID":null})")), json::JsonError);
}

TEST(CursorState, OptionalRevisionIsLeftOut) {
    const CursorState cursor{.generation = 2, .x = 0.5, .y = 0.25, .visible = true};
    // An unset revision adds no key at all, so the text is the same as if the field didn't exist.
    EXPECT_EQ(json::encode(cursor), R"({"generation":2,"visible":true,"x":0.5,"y":0.25})");
    auto withRevision = cursor;
    withRevision.acknowledgedRevision = 9;
    EXPECT_EQ(json::decode<CursorState>(json::encode(withRevision)), withRevision);
}

TEST(SourcePictureGate, PassesOnlyFormatsAnsweringTheExpectedSelection) {
    const auto a = Uuid::random();
    const auto b = Uuid::random();
    VideoFormat none;
    VideoFormat forA;
    forA.selectionID = a;
    VideoFormat forB;
    forB.selectionID = b;

    SourcePictureGate gate;
    EXPECT_TRUE(gate.accepts(none));
    // With no selection expected yet, the gate lets through formats with or without an identifier.
    EXPECT_TRUE(gate.accepts(forB));
    gate.expect(a);
    // Once a selection is expected, a format without an identifier is refused as well, so an
    // unlabelled picture can't be taken for the new source.
    EXPECT_FALSE(gate.accepts(none));
    EXPECT_FALSE(gate.accepts(forB));
    EXPECT_TRUE(gate.accepts(forA));
    // Building the gate with an identifier has the same effect as calling expect() on an empty
    // one.
    EXPECT_TRUE(SourcePictureGate{b}.accepts(forB));
}

TEST(SourceWindowRules, Eligibility) {
    struct Case {
        std::int64_t layer;
        std::optional<std::string_view> title;
        double width, height;
        bool eligible;
    };
    // A window qualifies on layer 0 alone, with a finite size above 0 on both sides and a title
    // that isn't blank. Blank covers Unicode spaces too: the last row consists of a tab, a
    // no-break space and a line separator.
    const Case cases[] = {
        {0, "x", 800, 600, true},
        {0, "  Notes \n", 1, 1, true},
        {3, "x", 800, 600, false},
        {-1, "x", 800, 600, false},
        {0, "x", 0, 600, false},
        {0, "x", 800, -1, false},
        {0, "x", 800, inf, false},
        {0, "x", nan, 600, false},
        {0, std::nullopt, 800, 600, false},
        {0, "", 800, 600, false},
        {0, "  \n", 800, 600, false},
        {0, "\t\u00A0\u2028", 800, 600, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceWindowRules::isEligible(c.layer, c.title, c.width, c.height), c.eligible)
            << c.layer << " " << c.title.value_or("(none)") << " " << c.width << "x" << c.height;
}

TEST(SystemCursorImage, ValidationTable) {
    // A valid image that the rows alter in one respect. The hot spot at 4, 4 lies inside 32 x 32,
    // so rows that shrink the image have to move it.
    const SystemCursorImage base{.generation = 1, .png = Bytes(16, 1), .width = 32, .height = 32, .hotspotX = 4, .hotspotY = 4};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(SystemCursorImage&);
        bool valid;
    };
    // Limits are inclusive: sides from 1 to 256, a png from 1 to 65,536 bytes, and a hot spot from
    // 0 up to the side itself, so 32 passes and 32.01 doesn't. The row with width 0.5 also sets
    // hotspotX to 0, since 4 would lie outside and fail for a different reason.
    const Case cases[] = {
        {"as is", [](SystemCursorImage&) {}, true},
        {"sides 1", [](SystemCursorImage& c) { c.width = c.height = 1; c.hotspotX = c.hotspotY = 0; }, true},
        {"sides 256", [](SystemCursorImage& c) { c.width = c.height = 256; }, true},
        {"hot spot on the far edges", [](SystemCursorImage& c) { c.hotspotX = c.width; c.hotspotY = c.height; }, true},
        {"png of 65,536 bytes", [](SystemCursorImage& c) { c.png = Bytes(65'536, 1); }, true},
        {"width 0.5", [](SystemCursorImage& c) { c.width = 0.5; c.hotspotX = 0; }, false},
        {"height 256.5", [](SystemCursorImage& c) { c.height = 256.5; }, false},
        {"width infinite", [](SystemCursorImage& c) { c.width = inf; }, false},
        {"height NaN", [](SystemCursorImage& c) { c.height = nan; }, false},
        {"empty png", [](SystemCursorImage& c) { c.png.clear(); }, false},
        {"png of 65,537 bytes", [](SystemCursorImage& c) { c.png = Bytes(65'537, 1); }, false},
        {"hot spot x -0.1", [](SystemCursorImage& c) { c.hotspotX = -0.1; }, false},
        {"hot spot y -0.1", [](SystemCursorImage& c) { c.hotspotY = -0.1; }, false},
        {"hot spot beyond width", [](SystemCursorImage& c) { c.hotspotX = 32.01; }, false},
        {"hot spot beyond height", [](SystemCursorImage& c) { c.hotspotY = 33; }, false},
        {"hot spot NaN", [](SystemCursorImage& c) { c.hotspotX = nan; }, false},
    };
    for (const auto& c : cases) {
        // Works on a fresh copy, so one row's change doesn't leak into the next.
        auto image = base;
        c.change(image);
        EXPECT_EQ(errorText([&] { image.validate(); }), c.valid ? "no error" : "Invalid system cursor image.")
            << c.name;
    }
    EXPECT_EQ(json::decode<SystemCursorImage>(json::encode(base)), base);
    // Whole-number sides keep their ".0" because the fields are floating point, and the sixteen
    // png bytes are written as Base64.
    EXPECT_EQ(json::encode(base),
              R"({"generation":1,"height":32.0,"hotspotX":4.0,"hotspotY":4.0,"png":"AQEBAQEBAQEBAQEBAQEBAQ==","width":32.0})");
}

}  // namespace
}  // namespace orvia
