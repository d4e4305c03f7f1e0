/*
 * Checks the JSON layer through a record with many kinds of field: what decodes, what is refused
 * and with which error kind, and what encoding leaves out. Most tests start from validBody, either
 * decoding it as it stands or editing its text first, so one fault at a time is tried. The rest
 * hand malformed or deeply nested text straight to parse, or check the message a user would read.
 */
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvia::json {
namespace {

enum class Shade { light, dark };

struct Sample {
    std::string name;
    std::int32_t count = 0;
    std::uint64_t sequence = 0;
    double ratio = 0;
    bool flag = false;
    Bytes data;
    Uuid id;
    Date when;
    std::optional<std::string> note;
    std::optional<Shade> shade;
    // A list field, which keeps this record on the whole-tree path rather than the streaming one.
    std::vector<std::int16_t> values;

    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Sample::name),         field("count", &Sample::count),
                          field("sequence", &Sample::sequence), field("ratio", &Sample::ratio),
                          field("flag", &Sample::flag),         field("data", &Sample::data),
                          field("id", &Sample::id),             field("when", &Sample::when),
                          field("note", &Sample::note),         field("shade", &Sample::shade),
                          field("values", &Sample::values)};
    }
};

}  // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses its template.
template <>
struct EnumNames<Shade> {
    static constexpr std::array cases{std::pair{Shade::light, std::string_view("light")},
                                      std::pair{Shade::dark, std::string_view("dark")}};
};

namespace {

// RefusesMalformedFields looks up pieces of this text exactly as written, so a change in spacing
// or values here must be made in its rows too. The note and shade keys are left out on purpose of
// the absent-optional check, and "extra" is a key Sample does not have.
const std::string validBody =
    R"({"name":"A","count":-3,"sequence":18446744073709551615,"ratio":0.5,"flag":true,"data":"AQI=",)"
    R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e","when":12.5,"values":[1,2],"extra":{"x":[1]}})";

TEST(JsonKit, DecodesEveryFieldTypeAndIgnoresUnknownKeys) {
    const auto s = decode<Sample>(validBody);
    EXPECT_EQ(s.name, "A");
    EXPECT_EQ(s.count, -3);
    // The largest 64-bit value. Had it passed through a double it would have been rounded to 2^64
    // and not come back exactly.
    EXPECT_EQ(s.sequence, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(s.ratio, 0.5);
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.data, (Bytes{1, 2}));
    // The id was written in lower case; its string form is upper case.
    EXPECT_EQ(s.id.string(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(s.when.sinceReferenceDate, 12.5);
    EXPECT_FALSE(s.note.has_value());
    EXPECT_EQ(s.values, (std::vector<std::int16_t>{1, 2}));
}

TEST(JsonKit, EncodesCompactlyWithoutAbsentOptionals) {
    auto s = decode<Sample>(validBody);
    const auto text = encode(s);
    // No value in the body contains a space, so one found here could only come from the encoder's
    // layout.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_NE(text.find("\"0F8FAD5B-D9CB-469F-A165-70867728950E\""), std::string::npos);
    s.note = "n";
    s.shade = Shade::dark;
    const auto back = decode<Sample>(encode(s));
    EXPECT_EQ(back.note, "n");
    EXPECT_EQ(back.shade, Shade::dark);
    EXPECT_EQ(back.sequence, s.sequence);
}

TEST(JsonKit, NullReadsAsAbsentOptional) {
    auto body = validBody;
    // Position 1 is just after the opening brace, hence the trailing comma in the inserted text.
    body.insert(1, R"("note":null,"shade":null,)");
    const auto s = decode<Sample>(body);
    EXPECT_FALSE(s.note);
    EXPECT_FALSE(s.shade);
}

TEST(JsonKit, RefusesMalformedFields) {
    struct Row {
        const char* from;
        const char* to;
        JsonError::Kind kind;
    };
    // Null for a required field counts as missing, not as a wrong format. 2147483648 is one past
    // the 32-bit signed limit, and 70000 is too large for the 16-bit list items. "AQJ=" is refused
    // for its spare bits: "J" is 001001, whose last two bits belong to no byte and must be zero,
    // as they are in "I", 001000.
    const Row rows[] = {
        {R"("count":-3)", R"("count":2147483648)", JsonError::Kind::wrongFormat},
        {R"("count":-3)", R"("count":1.5)", JsonError::Kind::wrongFormat},
        {R"("count":-3)", R"("count":"3")", JsonError::Kind::wrongFormat},
        {R"("count":-3)", R"("count":null)", JsonError::Kind::missing},
        {R"("sequence":18446744073709551615)", R"("sequence":18446744073709551616)", JsonError::Kind::wrongFormat},
        {R"("sequence":18446744073709551615)", R"("sequence":-1)", JsonError::Kind::wrongFormat},
        {R"("flag":true)", R"("flag":1)", JsonError::Kind::wrongFormat},
        {R"("data":"AQI=")", R"("data":"AQI")", JsonError::Kind::wrongFormat},
        {R"("data":"AQI=")", R"("data":"AQJ=")", JsonError::Kind::wrongFormat},
        {R"("data":"AQI=")", R"("data":"AQ I=")", JsonError::Kind::wrongFormat},
        {R"("data":"AQI=")", R"("data":"A-I=")", JsonError::Kind::wrongFormat},
        {R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")", R"("id":"0f8fad5bd9cb469fa16570867728950e")",
         JsonError::Kind::wrongFormat},
        {R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")", R"("id":"{0f8fad5b-d9cb-469f-a165-70867728950}")",
         JsonError::Kind::wrongFormat},
        {R"("ratio":0.5)", R"("ratio":1e400)", JsonError::Kind::wrongFormat},
        {R"("name":"A",)", "", JsonError::Kind::missing},
        {R"("values":[1,2])", R"("values":[1,70000])", JsonError::Kind::wrongFormat},
    };
    for (const auto& row : rows) {
        auto body = validBody;
        const auto at = body.find(row.from);
        // Stops if a row no longer matches validBody; replace would otherwise throw for a position
        // outside the string.
        ASSERT_NE(at, std::string::npos) << row.from;
        body.replace(at, std::string_view(row.from).size(), row.to);
        try {
            decode<Sample>(body);
            // Reached only if decode did not throw. It records the failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted " << row.to;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.kind(), row.kind) << row.to << ": " << e.detail();
        }
    }
}

TEST(JsonKit, AcceptsWholeNumbersWrittenAsFloats) {
    auto body = validBody;
    // The 10 is the length of "count":-3 with its quotes. An exponent is accepted as long as the
    // value is whole; 1.5 is refused above.
    body.replace(body.find(R"("count":-3)"), 10, R"("count":-3e0)");
    EXPECT_EQ(decode<Sample>(body).count, -3);
}

TEST(JsonKit, NonFiniteNumbersCannotBeEncoded) {
    auto s = decode<Sample>(validBody);
    s.ratio = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(encode(s), JsonError);
    s.ratio = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encode(s), JsonError);
}

TEST(JsonKit, HostileTextFailsCleanly) {
    // Nesting this deep must end in an error, not exhaust the stack. The limit is 512 levels,
    // checked below on both sides.
    EXPECT_THROW(parse(std::string(100000, '[')), JsonError);
    EXPECT_THROW(parse("{\"a\":\"\xff\xfe\"}"), JsonError);
    EXPECT_THROW(parse("{\"a\":1} x"), JsonError);
    EXPECT_THROW(parse("/* c */ {}"), JsonError);
    EXPECT_NO_THROW(parse(std::string(512, '[') + std::string(512, ']')));
    EXPECT_THROW(parse(std::string(513, '[') + std::string(513, ']')), JsonError);
    // This is valid JSON, so parsing succeeds, and the failure comes from an array standing where
    // an object is needed.
    EXPECT_THROW(decode<Sample>("[]"), JsonError);
}

TEST(JsonKit, ErrorTextsDescribeTheFailure) {
    try {
        decode<Sample>("{}");
        FAIL();
    } catch (const JsonError& e) {
        // what() gives the general sentence, with a curly apostrophe, and does not name the field.
        EXPECT_STREQ(e.what(), "The data couldn\u2019t be read because it is missing.");
    }
}

}  // namespace
}  // namespace orvia::json
