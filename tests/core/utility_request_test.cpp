/*
 * Checks the two gates a utility request passes: JSON decoding, and validate, which applies the
 * rules of the request's action. Helpers build a request with chosen fields present, refusal turns
 * the outcome of validate into text, and check compares a table of such outcomes. The later tests
 * cover action names and JSON. The gates are separate: decoding checks field types and integer
 * ranges, so a request can decode and still be refused by validate.
 */
#include "core/records/utility_request.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/orvia_error.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

using UtilityAction = UtilityRequest::Action;

const std::string uuidText = "0f3c5e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6";  // lower case is UUID text too

// Starts with each optional field absent; the helpers below fill in just what a case needs. The id
// is random because no validation result here depends on it.
UtilityRequest request(UtilityAction action) { return UtilityRequest(action, Uuid::random()); }
UtilityRequest withText(UtilityAction action, std::string text) {
    auto r = request(action);
    r.text = std::move(text);
    return r;
}
UtilityRequest withValue(UtilityAction action, double value) {
    auto r = request(action);
    r.value = value;
    return r;
}
UtilityRequest withFlag(UtilityAction action, bool flag) {
    auto r = request(action);
    r.flag = flag;
    return r;
}
// Both arguments are optional so that a case can tell an absent key or modifier set from a zero
// one. The three nullopt values skip text, value and flag.
UtilityRequest shortcut(std::optional<std::uint16_t> key, std::optional<std::uint64_t> modifiers) {
    return UtilityRequest(UtilityAction::shortcut, Uuid::random(), std::nullopt, std::nullopt, std::nullopt, key, modifiers);
}
// Passing {} leaves a field absent, which is not the same as an empty string or a zero offset.
UtilityRequest fileList(std::optional<std::string> text, std::optional<std::string> location,
                        std::optional<double> value) {
    auto r = request(UtilityAction::fileList);
    r.text = std::move(text);
    r.fileLocation = std::move(location);
    r.value = value;
    return r;
}
UtilityRequest downloadNext(std::optional<std::string> text, std::optional<double> value) {
    auto r = request(UtilityAction::downloadNext);
    r.text = std::move(text);
    r.value = value;
    return r;
}

// The refusal text of validate, or "" when the request passes.
std::string refusal(const UtilityRequest& r) {
    try {
        r.validate();
        return "";
    } catch (const OrviaError& e) {
        return e.what();
    }
}

struct Row {
    const char* label;
    UtilityRequest request;
    std::string expected;  // "" passes
};

void check(const std::vector<Row>& rows) {
    // A non-fatal check, so one wrong row does not hide the rest; the label tells which row
    // failed.
    for (const auto& row : rows) EXPECT_EQ(refusal(row.request), row.expected) << row.label;
}

TEST(UtilityRequestValidate, TextLimitAppliesToEveryActionFirst) {
    const std::string tooLarge = "Text is too large. Send it as a file instead.";
    // A multi-byte character counts its UTF-8 bytes.
    std::string justOver(65'535, 'a');
    // The two-byte character brings 65,535 bytes to 65,537 but only 65,536 characters, so a limit
    // that counted characters would let this text through.
    justOver += "\xC3\xA9";  // 65,537 bytes
    // The actions are mixed on purpose. lock has no use for text and is still refused, and
    // mediaCommand gets the size message rather than its own "Invalid media action."
    check({
        {"status with 65,536 bytes", withText(UtilityAction::status, std::string(65'536, 'a')), ""},
        {"status with 65,537 bytes", withText(UtilityAction::status, std::string(65'537, 'a')), tooLarge},
        {"bytes, not characters", withText(UtilityAction::status, justOver), tooLarge},
        {"clipboardWrite", withText(UtilityAction::clipboardWrite, std::string(65'537, 'a')), tooLarge},
        // The size test comes before the action's own test.
        {"mediaCommand", withText(UtilityAction::mediaCommand, std::string(65'537, 'a')), tooLarge},
        {"lock", withText(UtilityAction::lock, std::string(65'537, 'a')), tooLarge},
    });
}

TEST(UtilityRequestValidate, ActionsWithoutArgumentsPass) {
    for (auto action : {UtilityAction::status, UtilityAction::clipboardRead, UtilityAction::apps, UtilityAction::startScreen, UtilityAction::stopScreen,
                        UtilityAction::audioSources, UtilityAction::audioStop, UtilityAction::microphoneStart, UtilityAction::microphoneStop,
                        UtilityAction::offeredFiles, UtilityAction::finderSelection, UtilityAction::lock}) {
        EXPECT_EQ(refusal(request(action)), "") << UtilityRequest::actionName(action);
        // These values would be refused where they matter: NaN as a volume, and a location that is
        // not a UUID in a file list. Here they must make no difference. Text is left out, because
        // its size limit holds for these actions too.
        auto r = withValue(action, nan);
        r.flag = true;
        r.fileLocation = "not a uuid";
        EXPECT_EQ(refusal(r), "") << UtilityRequest::actionName(action) << " ignores other fields";
    }
}

TEST(UtilityRequestValidate, ClipboardAndApps) {
    // appIcon and launchApp share this message. Both need a UUID in the hyphenated form, in either
    // case; braces or missing hyphens are refused.
    const std::string app = "Choose an app from the refreshed list.";
    // For clipboardWrite, presence is what counts: an empty string may be sent, an absent text may
    // not.
    check({
        {"clipboardWrite empty text", withText(UtilityAction::clipboardWrite, ""), ""},
        {"clipboardWrite without text", request(UtilityAction::clipboardWrite), "No text to send."},
        {"appIcon uuid", withText(UtilityAction::appIcon, uuidText), ""},
        {"appIcon upper-case uuid", withText(UtilityAction::appIcon, "0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6"), ""},
        {"appIcon braces", withText(UtilityAction::appIcon, "{" + uuidText + "}"), app},
        {"appIcon absent", request(UtilityAction::appIcon), app},
        {"launchApp uuid", withText(UtilityAction::launchApp, uuidText), ""},
        {"launchApp missing hyphens", withText(UtilityAction::launchApp, "0f3c5e2a1b2c4d5e8f90a1b2c3d4e5f6"), app},
    });
}

TEST(UtilityRequestValidate, VolumeAndMute) {
    // The range is closed, so 0 and 1 both pass. NaN compares false with everything, so a test
    // written as "below 0 or above 1" would let it through; the rule has to reject it as well.
    const std::string volume = "Invalid volume.";
    // Mute needs a flag but accepts either value, so false passes and only an absent flag is
    // refused.
    check({
        {"volume 0", withValue(UtilityAction::volume, 0), ""},
        {"volume 1", withValue(UtilityAction::volume, 1), ""},
        {"volume 1.0000001", withValue(UtilityAction::volume, 1.0000001), volume},
        {"volume -0.0001", withValue(UtilityAction::volume, -0.0001), volume},
        {"volume infinity", withValue(UtilityAction::volume, inf), volume},
        {"volume NaN", withValue(UtilityAction::volume, nan), volume},
        {"volume absent", request(UtilityAction::volume), volume},
        {"mute false", withFlag(UtilityAction::mute, false), ""},
        {"mute absent", request(UtilityAction::mute), "Invalid mute state."},
    });
}

TEST(UtilityRequestValidate, Shortcut) {
    // Key and modifiers must both be present, even when zero. Keys end at 126, and modifiers may
    // use only the four bits of 0x1E0000: 0x20000, 0x40000, 0x80000 and 0x100000. The Caps Lock
    // bit 0x10000 lies just below that mask and 0x200000 just above it.
    const std::string invalid = "Invalid keyboard shortcut.";
    // The "high bit" row needs the full 64-bit value tested: cut to 32 bits, 0x8000000000100000
    // becomes 0x100000, which is allowed.
    check({
        {"key 126 with Command", shortcut(126, 0x100000), ""},
        {"all four modifiers", shortcut(0, 0x1E0000), ""},
        {"no modifiers", shortcut(12, 0), ""},
        {"key 127", shortcut(127, 0x100000), invalid},
        {"modifier 0x200000", shortcut(12, 0x200000), invalid},
        {"Caps Lock bit", shortcut(12, 0x110000), invalid},
        {"high bit", shortcut(12, 0x8000000000100000ULL), invalid},
        {"modifiers absent", shortcut(12, std::nullopt), invalid},
        {"key absent", shortcut(std::nullopt, 0), invalid},
    });
}

TEST(UtilityRequestValidate, AudioDevices) {
    // Output and input devices follow the same rule, 1 to 256 bytes of text, but each has its own
    // message. The text need not be a UUID.
    check({
        {"output 256 bytes", withText(UtilityAction::outputDevice, std::string(256, 'd')), ""},
        {"output 257 bytes", withText(UtilityAction::outputDevice, std::string(257, 'd')), "Choose an audio output."},
        {"output empty", withText(UtilityAction::outputDevice, ""), "Choose an audio output."},
        {"output absent", request(UtilityAction::outputDevice), "Choose an audio output."},
        {"input 256 bytes", withText(UtilityAction::inputDevice, std::string(256, 'd')), ""},
        {"input 257 bytes", withText(UtilityAction::inputDevice, std::string(257, 'd')), "Choose a microphone."},
        {"input empty", withText(UtilityAction::inputDevice, ""), "Choose a microphone."},
    });
}

TEST(UtilityRequestValidate, Media) {
    // A selection is "all", a UUID or one of two player identifiers. The words are matched
    // exactly, so a change of case such as "All" or "com.apple.music" is refused.
    const std::string player = "Choose a supported player.";
    // A command must be one of three fixed phrases, again matched exactly: "Next track" fails
    // because of its capital letter.
    const std::string command = "Invalid media action.";
    check({
        {"select all", withText(UtilityAction::mediaSelect, "all"), ""},
        {"select uuid", withText(UtilityAction::mediaSelect, uuidText), ""},
        {"select Music", withText(UtilityAction::mediaSelect, "com.apple.Music"), ""},
        {"select Spotify", withText(UtilityAction::mediaSelect, "com.spotify.client"), ""},
        {"select Music lower case", withText(UtilityAction::mediaSelect, "com.apple.music"), player},
        {"select All", withText(UtilityAction::mediaSelect, "All"), player},
        {"select absent", request(UtilityAction::mediaSelect), player},
        {"playpause", withText(UtilityAction::mediaCommand, "playpause"), ""},
        {"next track", withText(UtilityAction::mediaCommand, "next track"), ""},
        {"previous track", withText(UtilityAction::mediaCommand, "previous track"), ""},
        {"Next track", withText(UtilityAction::mediaCommand, "Next track"), command},
        {"command absent", request(UtilityAction::mediaCommand), command},
    });
}

TEST(UtilityRequestValidate, AudioStart) {
    // An absent text selects the whole Mac. An empty one does not mean the same: it is treated as
    // an app id that is not a UUID, and refused.
    check({
        {"whole Mac", request(UtilityAction::audioStart), ""},
        {"one app", withText(UtilityAction::audioStart, uuidText), ""},
        {"not uuid", withText(UtilityAction::audioStart, "com.apple.Music"), "Refresh the audio app list."},
        {"empty", withText(UtilityAction::audioStart, ""), "Refresh the audio app list."},
    });
}

TEST(UtilityRequestValidate, FileAccessPinAndPreview) {
    const std::string pin = "Choose a folder to pin.";
    auto pinned = withText(UtilityAction::filePin, uuidText);
    // False is a valid choice here; filePin needs the flag to be present, not true.
    pinned.flag = false;
    auto pinNotUuid = withText(UtilityAction::filePin, "Documents");
    // With the flag set, the text is the only thing wrong, so the refusal can come from nothing
    // else.
    pinNotUuid.flag = true;
    check({
        {"fileAccess on", withFlag(UtilityAction::fileAccess, true), ""},
        {"fileAccess absent", request(UtilityAction::fileAccess), "Choose whether to enable file access."},
        {"filePin", pinned, ""},
        {"filePin without flag", withText(UtilityAction::filePin, uuidText), pin},
        {"filePin without text", withFlag(UtilityAction::filePin, true), pin},
        {"filePin not uuid", pinNotUuid, pin},
        {"filePreview", withText(UtilityAction::filePreview, uuidText), ""},
        {"filePreview not uuid", withText(UtilityAction::filePreview, "x"), "Choose a file from your Mac."},
        {"filePreview absent", request(UtilityAction::filePreview), "Choose a file from your Mac."},
    });
}

TEST(UtilityRequestValidate, FileList) {
    // All three arguments may be absent, but one that is present must be valid: text up to 200
    // bytes, a UUID as location, and a whole offset from 0 to 20,000. One message covers every
    // failure.
    const std::string search = "Invalid file search.";
    // Offset 0.5 is inside the range, so it proves the whole-number rule by itself; 20,001 is
    // whole, so it proves the upper limit.
    check({
        {"no arguments", fileList({}, {}, {}), ""},
        {"all arguments", fileList(std::string(200, 's'), uuidText, 20'000), ""},
        {"offset 0", fileList({}, {}, 0), ""},
        {"offset 20,000.5", fileList({}, {}, 20'000.5), search},
        {"offset 20,001", fileList({}, {}, 20'001), search},
        {"offset 0.5", fileList({}, {}, 0.5), search},
        {"offset -1", fileList({}, {}, -1), search},
        {"offset NaN", fileList({}, {}, nan), search},
        {"offset infinity", fileList({}, {}, inf), search},
        {"201-byte text", fileList(std::string(201, 's'), {}, {}), search},
        {"location not uuid", fileList({}, "Documents", {}), search},
    });
}

TEST(UtilityRequestValidate, Downloads) {
    // Start and cancel share this message and need only a UUID as text.
    const std::string offered = "Choose an offered file.";
    // downloadNext needs both a UUID and an offset, and answers with this message even when the
    // text is at fault.
    const std::string offset = "Invalid download offset.";
    // The offset must be a whole number from 0 to 1,073,741,824, that limit included. A double
    // holds whole numbers of this size exactly, so the value one higher is told apart and refused.
    // 49,152.5 is well inside the range and fails only for its fraction.
    check({
        {"downloadStart", withText(UtilityAction::downloadStart, uuidText), ""},
        {"downloadStart absent", request(UtilityAction::downloadStart), offered},
        {"downloadCancel", withText(UtilityAction::downloadCancel, uuidText), ""},
        {"downloadCancel not uuid", withText(UtilityAction::downloadCancel, "file"), offered},
        {"next at 2^30", downloadNext(uuidText, 1'073'741'824), ""},
        {"next at 0", downloadNext(uuidText, 0), ""},
        {"next past 2^30", downloadNext(uuidText, 1'073'741'825), offset},
        {"next fraction", downloadNext(uuidText, 49'152.5), offset},
        {"next negative", downloadNext(uuidText, -1), offset},
        {"next NaN", downloadNext(uuidText, nan), offset},
        {"next infinity", downloadNext(uuidText, inf), offset},
        {"next without text", downloadNext({}, 0), offset},
        {"next without value", downloadNext(uuidText, {}), offset},
        {"next text not uuid", downloadNext("file", 0), offset},
    });
}

TEST(UtilityRequestAction, AllThirtyNamesRoundTrip) {
    // The order matters: each name's position must equal the numeric value of its action, so an
    // action inserted in the middle of the enum needs its name at the same place here.
    const std::vector<std::string> names = {
        "status",       "clipboardRead", "clipboardWrite", "apps",         "appIcon",       "launchApp",
        "volume",       "mute",          "shortcut",       "startScreen",  "stopScreen",    "outputDevice",
        "inputDevice",  "mediaSelect",   "mediaCommand",   "audioSources", "audioStart",    "audioStop",
        "microphoneStart", "microphoneStop", "offeredFiles", "fileAccess", "filePin",       "fileList",
        "filePreview",  "finderSelection", "downloadStart", "downloadNext", "downloadCancel", "lock",
    };
    ASSERT_EQ(names.size(), 30u);
    // Ties this list to the enum's name table, so an action added there but not here fails the
    // test.
    ASSERT_EQ(json::EnumNames<UtilityAction>::cases.size(), 30u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto action = UtilityRequest::actionFromName(names[i]);
        // Fatal, because the next lines dereference the action.
        ASSERT_TRUE(action) << names[i];
        EXPECT_EQ(static_cast<std::size_t>(*action), i) << names[i];
        EXPECT_EQ(UtilityRequest::actionName(*action), names[i]);
        // No arguments are set, so validate would refuse several of these, such as volume. They
        // still round-trip, because encoding and decoding do not apply the rules of validate.
        const UtilityRequest r(*action, Uuid::random());
        const auto body = json::encode(r);
        EXPECT_EQ(json::parse(body)["action"], names[i]);
        EXPECT_EQ(json::decode<UtilityRequest>(body), r) << names[i];
    }
}

TEST(UtilityRequestAction, UnknownNamesFail) {
    // Names match exactly: a capital, a trailing space, an unlisted word and an empty name are all
    // unknown.
    for (const char* name : {"Status", "status ", "unlock", ""}) {
        EXPECT_FALSE(UtilityRequest::actionFromName(name)) << name;
        // The id is valid, so only the action can make decoding fail. The name is pasted in
        // unescaped, which works as long as no name here contains a quote or a backslash.
        const std::string body = std::string(R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":")") + name + "\"}";
        EXPECT_THROW(json::decode<UtilityRequest>(body), json::JsonError) << name;
    }
}

TEST(UtilityRequestJson, WritesOnlyPresentFields) {
    const auto id = *Uuid::parse(uuidText);
    const UtilityRequest bare(UtilityAction::lock, id);
    // Absent fields are left out, not written as null. The id was parsed from lower case but is
    // written in upper case.
    EXPECT_EQ(json::toValue(bare), json::parse(R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"lock"})"));

    // The arguments after the id are text, value, flag, key and modifiers, in that order.
    UtilityRequest full(UtilityAction::shortcut, id, "t", 0.25, true, 126, 0x100000);
    // Not a constructor argument, so it is set afterwards. It is held as plain text and keeps its
    // lower case in the JSON, unlike the id.
    full.fileLocation = uuidText;
    const auto value = json::toValue(full);
    // Parsed values are compared because the expected text has line breaks. The modifiers appear
    // in decimal: 0x100000 is 1048576.
    EXPECT_EQ(value, json::parse(R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"shortcut","text":"t",
        "fileLocation":"0f3c5e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6","value":0.25,"flag":true,"key":126,
        "modifiers":1048576})"));
    EXPECT_EQ(json::fromValue<UtilityRequest>(value), full);
}

TEST(UtilityRequestJson, DecodingTable) {
    struct Case {
        const char* body;
        bool decodes;
    };
    // Unknown fields are ignored and null counts as absent, but id and action are required.
    // Integers must fit their type: key 65535 and the largest 64-bit modifiers decode, while 65536
    // and -1 fail instead of wrapping round. Types are not converted, so 1 is no flag and "0.5" no
    // number. Key 65535 decodes here although validate refuses keys above 126.
    const Case cases[] = {
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"status","extra":[1]})", true},
        {R"({"id":"0f3c5e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6","action":"volume","value":1,"text":null})", true},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"shortcut","key":65535,"modifiers":18446744073709551615})",
         true},
        {R"({"action":"status"})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6"})", false},
        {R"({"id":"not-a-uuid","action":"status"})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"shortcut","key":65536})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"shortcut","modifiers":-1})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"mute","flag":1})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"volume","value":"0.5"})", false},
        {R"({"id":"0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","action":"clipboardWrite","text":5})", false},
        {R"(["status"])", false},
    };
    for (const auto& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW(json::decode<UtilityRequest>(c.body)) << c.body;
        } else {
            // The exception type matters: bad input must surface as JsonError, not as the
            // OrviaError that validate throws.
            EXPECT_THROW(json::decode<UtilityRequest>(c.body), json::JsonError) << c.body;
        }
    }
    // Refers to the second row by position, so that row must stay in its place in the table.
    const auto decoded = json::decode<UtilityRequest>(cases[1].body);
    EXPECT_EQ(decoded.action, UtilityAction::volume);
    // The JSON integer 1 is accepted for a field that holds a double.
    EXPECT_EQ(decoded.value, 1.0);
    // The row gives text as null, which must leave the field absent and not set it to an empty
    // string.
    EXPECT_FALSE(decoded.text);
}

}  // namespace
}  // namespace orvia
