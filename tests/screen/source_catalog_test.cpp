/*
 * Runs captureCatalog over hand-built displays and windows and compares the CaptureSource entries
 * it returns. The builders display() and window() give input that is accepted as it stands, and
 * each test changes just the property it is about. Displays lead the result and eligible windows
 * follow in the order given. The checks cover naming, trimming, the reasons to leave a window out
 * and the limit of one hundred windows.
 */
#include "screen/capture/source_catalog.hpp"

#include <gtest/gtest.h>

namespace orvia {
namespace {

ShareableDisplay display(std::uint32_t id, std::optional<std::string> name) {
    ShareableDisplay d;
    d.displayID = id;
    d.frame = {0, 0, 1920, 1080};
    d.screenName = std::move(name);
    return d;
}

// The defaults describe a window that gets listed: on screen, non-zero size, a title and a regular
// application. A test can therefore spoil one property and know that it alone caused the
// exclusion.
ShareableWindow window(std::uint32_t id, std::string title = "Notes") {
    ShareableWindow w;
    w.windowID = id;
    w.frame = {0, 0, 640, 480};
    w.title = std::move(title);
    w.isOnScreen = true;
    w.owningApplication = ShareableApplication{42, "Editor", "org.example.Editor", "/apps/editor.desktop", true};
    return w;
}

// Returns its argument inside the result, so a test can see which URL was looked up. It has an
// answer for every URL, so a missing icon id must come from the catalog itself.
std::optional<std::string> icon(const std::string& url) { return "icon-for-" + url; }

TEST(SourceCatalogTest, DisplaysAreNamedDesktopAloneElseByTheirScreen) {
    const auto alone = captureCatalog({{display(3, "HDMI-1")}, {}}, icon);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], CaptureSource("display:3", "Desktop", false));

    // With two displays each keeps its own screen name, and one without a name falls back to
    // "Display".
    const auto two = captureCatalog({{display(3, "HDMI-1"), display(4, std::nullopt)}, {}}, icon);
    EXPECT_EQ(two, (std::vector<CaptureSource>{CaptureSource("display:3", "HDMI-1", false),
                                                CaptureSource("display:4", "Display", false)}));
}

TEST(SourceCatalogTest, WindowEntriesCarryTheirApplicationAndCutTitle) {
    // The text is 2 spaces, 200 letters and a newline. Trimming comes before the cut to 160; the
    // other way round only 158 letters would be left.
    const std::string longTitle = "  " + std::string(200, 'x') + "\n";
    const auto sources = captureCatalog({{display(1, "A")}, {window(9, longTitle)}}, icon);
    ASSERT_EQ(sources.size(), 2u);
    const std::string cut(160, 'x');
    EXPECT_EQ(sources[1], CaptureSource("window:9", "Editor \u2014 " + cut, true, "Editor", cut,
                                        "icon-for-/apps/editor.desktop", "org.example.Editor"));

    // Without a bundle URL there is nothing to look up, so the entry has no icon id. The name of
    // 100 letters is cut to 80.
    auto noURL = window(10);
    noURL.owningApplication->bundleURL.reset();
    noURL.owningApplication->applicationName = std::string(100, 'n');
    const auto second = captureCatalog({{}, {noURL}}, icon);
    EXPECT_EQ(second[0].applicationIconID, std::nullopt);
    EXPECT_EQ(second[0].applicationName, std::string(80, 'n'));
}

TEST(SourceCatalogTest, IneligibleWindowsNeverAppear) {
    struct Row {
        const char* name;
        std::function<void(ShareableWindow&)> change;
    };
    const Row rows[] = {
        {"OwnProgram", [](ShareableWindow& w) { w.owningApplication->bundleIdentifier = "dev.lantrevo.orvia.mac"; }},
        {"SystemWindowManager", [](ShareableWindow& w) { w.owningApplication->bundleIdentifier = "com.apple.WindowManager"; }},
        {"BackgroundApplication", [](ShareableWindow& w) { w.owningApplication->isRegular = false; }},
        {"NoApplication", [](ShareableWindow& w) { w.owningApplication.reset(); }},
        {"BlankTitle", [](ShareableWindow& w) { w.title = " \n\t"; }},
        {"NoTitle", [](ShareableWindow& w) { w.title.reset(); }},
        {"ZeroSized", [](ShareableWindow& w) { w.frame.width = 0; }},
        {"AboveLayerZero", [](ShareableWindow& w) { w.layer = 1; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto excluded = window(5);
        row.change(excluded);
        // The excluded window stands first, so the result also shows that the listing carries on
        // after skipping one.
        const auto sources = captureCatalog({{}, {excluded, window(6)}}, icon);
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].id, "window:6");
    }
}

TEST(SourceCatalogTest, AtMostTheFirstHundredEligibleWindowsFollowTheDisplays) {
    ShareableContent content{{display(1, "A"), display(2, "B")}, {}};
    // Fifteen windows with an empty title are mixed in. If they counted towards the limit, the
    // hundredth entry would be window:1090 instead of window:1099.
    for (std::uint32_t id = 0; id < 150; ++id) {
        content.windows.push_back(window(1000 + id));
        if (id % 10 == 0) content.windows.push_back(window(5000 + id, ""));  // skipped, not counted
    }
    const auto sources = captureCatalog(content, icon);
    ASSERT_EQ(sources.size(), 102u);
    EXPECT_EQ(sources[0].id, "display:1");
    EXPECT_EQ(sources[1].id, "display:2");
    EXPECT_EQ(sources[2].id, "window:1000");
    EXPECT_EQ(sources[101].id, "window:1099");
}

}  // namespace
}  // namespace orvia
