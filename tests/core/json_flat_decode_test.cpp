// Records whose fields hold single values are decoded from a streaming parse;
// every body must decode, or fail, exactly as through the whole tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/input/input_command.hpp"
#include "core/json/json.hpp"
#include "core/records/audio.hpp"
#include "core/records/failure.hpp"

namespace orvia::json {
namespace {

// Read and written by the names in the EnumNames specialization further down.
enum class Tone { low, high };

// One field of each kind of single value.
struct Reading {
    bool on = false;
    std::int8_t small = 0;
    std::int64_t big = 0;
    std::uint16_t port = 0;
    // A float, so 3.4e38 fits while the 3.4e39 tried below is beyond its range, though not beyond
    // that of a double.
    float level = 0;
    double ratio = 0;
    std::string label;
    // Carried as base64 text: "AQI=" stands for the bytes 1 and 2.
    Bytes data;
    Uuid id;
    Date when;
    Tone tone = Tone::low;
    // The two optional fields may be left out of a body; the second Reading body below does so.
    std::optional<std::uint32_t> count;
    std::optional<Tone> accent;

    // Ties each JSON key to a member. A member that is not listed here takes no part in decoding
    // or in the comparisons.
    static constexpr auto jsonFields() {
        return std::tuple{field("on", &Reading::on),       field("small", &Reading::small),
                          field("big", &Reading::big),     field("port", &Reading::port),
                          field("level", &Reading::level), field("ratio", &Reading::ratio),
                          field("label", &Reading::label), field("data", &Reading::data),
                          field("id", &Reading::id),       field("when", &Reading::when),
                          field("tone", &Reading::tone),   field("count", &Reading::count),
                          field("accent", &Reading::accent)};
    }
};

// A field holding an array keeps a record on the tree.
struct WithList {
    std::string name;
    std::vector<int> values;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &WithList::name), field("values", &WithList::values)};
    }
};

// Two fields under one key keep a record on the tree.
struct SharedKey {
    int a = 0;
    int b = 0;
    static constexpr auto jsonFields() { return std::tuple{field("k", &SharedKey::a), field("k", &SharedKey::b)}; }
};

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again afterwards.
template <>
struct EnumNames<Tone> {
    static constexpr std::array cases{std::pair{Tone::low, std::string_view("low")},
                                      std::pair{Tone::high, std::string_view("high")}};
};

namespace {

// These hold the tests to their purpose. If a record stopped being flat, decode would take the
// tree as well, and the comparisons would pass by setting the tree against itself.
static_assert(FlatRecord<Reading>);
static_assert(FlatRecord<InputCommand>);
static_assert(FlatRecord<Failure>);
static_assert(FlatRecord<AudioPacket>);
// The opposite cases: a list field, a key used twice and a bare vector must not count as flat.
static_assert(!FlatRecord<WithList>);
static_assert(!FlatRecord<SharedKey>);
static_assert(!FlatRecord<std::vector<InputCommand>>);

// What a decoding gave: the value's encoding, or the error's kind and place.
template <class Read>
std::string outcome(Read read) {
    // The read runs inside the try block, as does the encoding of its result, so a JsonError from
    // either becomes part of the outcome. Comparing text means a record type needs no equality
    // operator, and failures must agree in kind and detail, not merely in having failed.
    try {
        return "value " + encode(read());
    } catch (const JsonError& e) {
        return "error " + std::to_string(static_cast<int>(e.kind())) + " " + e.detail();
    }
}

// Decodes one body twice, directly and by parsing the whole tree and converting it, and expects
// one outcome. It does not say which outcome is right, so a few tests also check literal values.
template <class T>
void expectSameAsTree(const std::string& body) {
    SCOPED_TRACE(::testing::Message() << "body: " << body);
    EXPECT_EQ(outcome([&] { return decode<T>(body); }), outcome([&] { return fromValue<T>(parse(body)); }));
}

// Bodies that are no record of any kind, or hardly JSON.
std::vector<std::string> hostileBodies() {
    // The two bodies with a zero byte pass their length, 4 and 8, because a plain literal would
    // end at that byte and lose the part being tested.
    std::vector<std::string> bodies{
        "",
        " ",
        "null",
        "42",
        R"("x")",
        "[]",
        "[{}]",
        "{",
        "{}",
        "{} x",
        "{}{}",
        "{},",
        R"({"a":1,})",
        R"({"a" 1})",
        "/* c */ {}",
        "\xEF\xBB\xBF{}",
        "{\"a\":\"\xff\xfe\"}",
        R"({"a":"\ud800"})",
        R"({"a":"\u12"})",
        R"({"a":"\q"})",
        R"({"a":1e400})",
        R"({"a":-})",
        R"({"[[[[{{":1})",
        R"({"a":"]]]}}"})",
        "{\"a\":\"\x01\"}",
        std::string("{}\0x", 4),
        std::string("{\"a\":1}\0", 8),
        " \t\r\n{ \"a\" : 1 , \"b\" :\n[ ] } \n",
        "{\"a\":1 \"b\":2}",
        "{,}",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,,\"b\":2}",
        "\x0c{}",
    };
    // Nesting under an unknown key: at the limit, one past it, and past it
    // in text that is invalid anyway.
    for (const std::size_t depth : {511u, 512u, 600u}) {
        // The object around the arrays is a level too: 511 arrays make 512 levels, the most
        // allowed, and 512 arrays make 513.
        bodies.push_back(R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        // The same depth with nothing closed, so the text is invalid as well as deep, and both
        // ways must still report the same error.
        bodies.push_back(R"({"deep":)" + std::string(depth, '['));
    }
    return bodies;
}

// Every field of T set, ahead of the body and after it (so that once the first
// and once the last of two copies counts), to values of every JSON kind.
template <class T>
std::vector<std::string> fieldVariants(const std::string& base) {
    // Each field gets all of these, whatever its type, so most pairs are type errors. Several
    // numbers lie one past a limit: 128 for 8 bits signed, 65536 and 4294967296 for 16 and 32 bits
    // unsigned, 9223372036854775808 for 64 bits signed and 18446744073709551616 for 64 bits
    // unsigned.
    static const char* const values[] = {
        "null",       "true",  "false",   "0",        "-1",     "-0",       "3.0",
        "2.5",        "1e2",   "-1e300",  "3.4e39",   "127",    "128",      "65536",
        "4294967296", "9223372036854775808", "18446744073709551616",        "\"\"",
        "\"low\"",    "\"move\"", "\"AQI=\"", "\"0f8fad5b-d9cb-469f-a165-70867728950e\"",
        "{}",         "[]",    "[1]",     "{\"x\":1}",
        // Numbers at the edges of what the quick read takes.
        "-0.0", "0e999", "-0e-5", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1E+2", "0.1", "123456789012345678", "-123456789012345678", "1234567890123456789",
        "-1234567890123456789", "12345678901234567890", "01", "-01", "1.", ".5", "+1", "1e", "1e+", "--1",
        // Literals and strings at its edges.
        "truex", "nul", "True", "\"a\\u0041\"", "\"\x7f\"", "\"\t\"", "\"\xc3\xa9\"", "\"a b~\"",
    };
    std::vector<std::string> bodies;
    for (const auto key : detail::fieldKeys<T>()) {
        for (const char* value : values) {
            const std::string member = "\"" + std::string(key) + "\":" + value;
            // Cuts the opening brace off base and puts the extra member in front. With a base of
            // {"on":true} and the value null this gives {"on":null,"on":true}, and the next line
            // gives {"on":true,"on":null}. The base must therefore start with "{", end with "}"
            // and hold at least one member, or a stray comma would spoil every variant.
            bodies.push_back("{" + member + "," + base.substr(1));
            bodies.push_back(base.substr(0, base.size() - 1) + "," + member + "}");
        }
    }
    return bodies;
}

// Runs the base body, the hostile bodies, the variants of each field and the caller's own bodies
// through the comparison for one record type.
template <class T>
void expectSameAsTreeFor(const std::string& base, const std::vector<std::string>& more) {
    expectSameAsTree<T>(base);
    for (const auto& body : hostileBodies()) expectSameAsTree<T>(body);
    for (const auto& body : fieldVariants<T>(base)) expectSameAsTree<T>(body);
    for (const auto& body : more) expectSameAsTree<T>(body);
}

// Has no space before or after the braces, because fieldVariants cuts off the first and last
// character.
const std::string pointerMove =
    R"({"action":"move","generation":3,"pointerRevision":41,"x":0.25,"y":0.75,"text":"","key":0,"modifiers":0})";

// The bodies cover a missing field, free spacing, keys written with escapes, repeated keys,
// unknown keys with nested values, and faults under keys that no field uses. The last kind matters
// because a streaming read may not skip over a value without checking it.
TEST(JsonFlatDecode, PointerCommandsDecodeAsThroughTheTree) {
    expectSameAsTreeFor<InputCommand>(
        pointerMove,
        {
            R"({"action":"move","x":0.5,"y":0.5,"text":"","key":0,"modifiers":0})",
            " {\n\t\"action\" : \"move\" ,\r\n \"x\":-0.5e-3, \"y\":1E1,\"text\":\"a b\",\"key\":1,\"modifiers\":2 } ",
            R"({"action":"text","generation":1,"x":0,"y":0,"text":""quoted" é","key":0,"modifiers":0})",
            R"({"action":"move","generation":1,"x":0.5,"y":0.5,"text":"","key":0,"modifiers":0,"x":0.9})",
            R"({"action":"move","generation":1,"x":{"a":1},"y":0.5,"text":"","key":0,"modifiers":0,"x":0.3})",
            R"({"extra":{"x":5,"y":[1,{"text":null}]},"action":"scroll","generation":1,"x":1,"y":2,)"
            R"("text":"","key":0,"modifiers":0,"scrollPhase":"began","tail":[[],{}]})",
            R"({"\u0061ction":"key","generation":1,"x":0,"y":0,"text":"\u00e9","key":12,"modifiers":131072})",
            R"({"action":"fly","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0,"pointerRevision":null})",
            // Faults under keys nobody reads, and text after the object.
            R"({"other":tru,"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"other":01,"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"other":[1 2],"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"other":{"\q":1},"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"other":"\udc00","action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0})",
            R"({"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0}})",
            R"({"action":"move","generation":1,"x":0,"y":0,"text":"","key":0,"modifiers":0} {"x":1})",
            "{\"\xc3\xa9\":[\"\xe2\x82\xac\"],\"action\":\"move\",\"generation\":1,\"x\":0,\"y\":0,\"text\":\"\xf0\x9f\x98\x80\",\"key\":0,\"modifiers\":0}",
            "{\"action\":\"move\",\"generation\":1,\"x\":0,\"y\":0,\"text\":\"\xed\xa0\x80\",\"key\":0,\"modifiers\":0}",
            // Fractions of more digits than 64 bits hold.
            R"({"action":"move","generation":1,"x":0.77777777777777777777,"y":0.1234567890123456789012,)"
            R"("text":"","key":0,"modifiers":0})",
            R"({"action":"move","generation":1,"x":-0.000000000000000000001234567890123456789012345,)"
            R"("y":12345678901234567890.5e-20,"text":"","key":0,"modifiers":0})",
            R"({"action":"move","generation":1,"x":0.7777777777777777777,"y":0.100000000000000000000000000001,)"
            R"("text":"","key":0,"modifiers":0})",
        });
    // The copy that counts, and keys under other keys left alone.
    const auto command = decode<InputCommand>(
        R"({"x":0.1,"other":{"y":0.9},"action":"move","generation":1,"y":0.2,"text":"","key":0,"modifiers":0,"x":0.3})");
    // Of the two copies of x, 0.1 and 0.3, the last counts. The 0.9 belongs to a y inside "other"
    // and must not reach the command's own y.
    EXPECT_EQ(command.x, 0.3);
    EXPECT_EQ(command.y, 0.2);
    const auto manyDigits = decode<InputCommand>(
        R"({"action":"move","generation":1,"x":0.77777777777777777777,"y":0.5,"text":"","key":0,"modifiers":0})");
    // The fraction has twenty digits, and 77777777777777777777 is more than 64 bits can hold, so
    // the digits cannot simply be gathered in one integer. The comparison allows a difference of a
    // few units in the last place.
    EXPECT_DOUBLE_EQ(manyDigits.x, 0.77777777777777777777);
}

TEST(JsonFlatDecode, EveryKindOfSingleValueDecodesAsThroughTheTree) {
    // The first body sits at the limits: -128, the lowest 64-bit integer, 65535 and 4294967295,
    // with 3.4e38 just inside the range of a float. The second has zeros and empty strings and
    // leaves out count and accent.
    expectSameAsTreeFor<Reading>(
        R"({"on":true,"small":-128,"big":-9223372036854775808,"port":65535,"level":3.4e38,"ratio":-0.5,)"
        R"("label":"a\"b\\c\n","data":"AQI=","id":"0f8fad5b-d9cb-469f-a165-70867728950e","when":12.5,)"
        R"("tone":"high","count":4294967295,"accent":"low"})",
        {
            R"({"on":false,"small":0,"big":0,"port":0,"level":0,"ratio":0,"label":"","data":"","id":)"
            R"("0f8fad5b-d9cb-469f-a165-70867728950e","when":0,"tone":"low"})",
        });
}

TEST(JsonFlatDecode, ProtocolRecordsDecodeAsThroughTheTree) {
    // The second body has only the message, so the case without code and requestID is compared
    // too.
    expectSameAsTreeFor<Failure>(R"({"message":"No.","code":"busy","requestID":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                                 {R"({"message":"No."})"});
    // The samples are twelve base64 characters with one "=", which makes eight bytes.
    expectSameAsTreeFor<AudioPacket>(
        R"({"stream":"0f8fad5b-d9cb-469f-a165-70867728950e","sequence":7,"samples":"AAAAAAAAAAA="})", {});
}

TEST(JsonFlatDecode, DecodingFromBytesMatchesText) {
    const auto fromBytes = decode<InputCommand>(toBytes(pointerMove));
    EXPECT_EQ(fromBytes, decode<InputCommand>(pointerMove));
    // Checked against a literal, since two decodings that were wrong in the same way would still
    // be equal.
    EXPECT_EQ(fromBytes.pointerRevision, 41u);
}

}  // namespace
}  // namespace orvia::json
