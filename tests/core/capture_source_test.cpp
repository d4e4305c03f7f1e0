/*
 * Checks the JSON form of a capture source and the rule that decides whether a source belongs to a
 * utility app. The JSON tests compare parsed values, so key order and spacing do not matter, and
 * absent optionals must leave no key behind. The matching table covers bundle identifiers first
 * and application names as the fallback.
 */
#include "core/records/capture_source.hpp"

#include <gtest/gtest.h>

#include "core/records/utility_app.hpp"

namespace orvia {
namespace {

TEST(CaptureSourceJson, DisplayWritesNoOptionalKeys) {
    const CaptureSource display("display:1", "Built-in Display", false);
    EXPECT_EQ(json::toValue(display), json::parse(R"({"id":"display:1","name":"Built-in Display","window":false})"));
    EXPECT_EQ(json::decode<CaptureSource>(json::encode(display)), display);
}

TEST(CaptureSourceJson, WindowWritesOnlyPresentKeys) {
    // The two nullopt arguments must not show up as null in the expected object below; the bundle
    // identifier after them must.
    const CaptureSource window("window:42", "Notes", true, "Notes", std::nullopt, std::nullopt, "com.example.notes");
    EXPECT_EQ(json::toValue(window), json::parse(R"({"id":"window:42","name":"Notes","window":true,
        "applicationName":"Notes","applicationBundleIdentifier":"com.example.notes"})"));
    EXPECT_EQ(json::decode<CaptureSource>(json::encode(window)), window);
}

TEST(CaptureSourceJson, MissingOrMistypedRequiredFieldsFail) {
    EXPECT_THROW(json::decode<CaptureSource>(R"({"id":"display:1","name":"A"})"), json::JsonError);
    EXPECT_THROW(json::decode<CaptureSource>(R"({"id":"display:1","window":false})"), json::JsonError);
    EXPECT_THROW(json::decode<CaptureSource>(R"({"id":1,"name":"A","window":false})"), json::JsonError);
    EXPECT_THROW(json::decode<CaptureSource>(R"({"id":"display:1","name":"A","window":"no"})"), json::JsonError);
}

TEST(CaptureSourceMatches, Table) {
    // The label is printed on failure, as the loop at the end runs through the rows without a
    // trace of its own.
    struct Row {
        const char* label;
        CaptureSource source;
        UtilityApp app;
        bool matches;
    };
    const std::string appID = "0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6";
    // Only windows can match. When both sides have a bundle identifier, an exact comparison
    // settles it, and equal names cannot rescue a difference. If either side lacks one,
    // application names are compared with full case folding, where ß equals SS. The last row has
    // "Safari" as its window name but no application name, so it does not match.
    const Row rows[] = {
        {"display never matches", CaptureSource("display:1", "Display", false, "Safari", {}, {}, "com.x.safari"),
         UtilityApp(appID, "Safari", "com.x.safari"), false},
        {"equal bundle identifiers", CaptureSource("window:1", "W", true, "Other", {}, {}, "com.x.safari"),
         UtilityApp(appID, "Safari", "com.x.safari"), true},
        {"bundle identifiers differ, names equal", CaptureSource("window:1", "W", true, "Safari", {}, {}, "com.x.a"),
         UtilityApp(appID, "Safari", "com.x.b"), false},
        {"bundle identifier compare is exact", CaptureSource("window:1", "W", true, "Safari", {}, {}, "com.x.Safari"),
         UtilityApp(appID, "Safari", "com.x.safari"), false},
        {"no source bundle, name differs in case", CaptureSource("window:1", "W", true, "safari"),
         UtilityApp(appID, "SAFARI", "com.x.safari"), true},
        {"no app bundle, name equal", CaptureSource("window:1", "W", true, "Safari", {}, {}, "com.x.safari"),
         UtilityApp(appID, "Safari"), true},
        {"case folding beyond ASCII", CaptureSource("window:1", "W", true, "ÉCRAN Straße"),
         UtilityApp(appID, "écran STRASSE"), true},
        {"different names", CaptureSource("window:1", "W", true, "Safari"), UtilityApp(appID, "Mail"), false},
        {"neither bundle nor name", CaptureSource("window:1", "Safari", true), UtilityApp(appID, "Safari"), false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.source.matches(row.app), row.matches) << row.label;
}

}  // namespace
}  // namespace orvia
