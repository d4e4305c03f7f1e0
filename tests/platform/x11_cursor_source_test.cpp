// The X display's pointer: position and picture, the picture judged by an
// independent PNG reader (ImageMagick's identify).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/qt/qt_png_encoder.hpp"
#include "platform/x11/cursor_pixels.hpp"
#include "platform/x11/x11_cursor_source.hpp"
#include "testing/child_process.hpp"
#include "testing/virtual_display.hpp"

// Last: Xlib's macros (None, ...) would clash with the test framework.
#include <X11/Xlib.h>

namespace orvia::testing {
namespace {

TEST(CursorPixels, PremultipliedColoursAreDividedByTheirAlpha) {
    const std::uint32_t argb[] = {0xff102030, 0x80400000, 0x00ffffff, 0x01010101};
    const Bytes rgba = x11::straightRgba(argb, 4);
    EXPECT_EQ(rgba, (Bytes{0x10, 0x20, 0x30, 0xff, 0x80, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x01}));
}

TEST(X11CursorSource, AWindowsCursorComesOutAtItsSizeAndHotSpotAsPng) {
    if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    if (!programExists("identify")) GTEST_SKIP() << "ImageMagick's identify is not installed";
    VirtualDisplay display(640, 480);

    // A window whose cursor is a 20 x 12 bitmap with its hot spot at (3, 5).
    Display* client = XOpenDisplay(display.name().c_str());
    ASSERT_NE(client, nullptr);
    const Window root = DefaultRootWindow(client);
    const Window window = XCreateSimpleWindow(client, root, 50, 40, 200, 100, 0, 0, 0);
    const unsigned char bits[36] = {0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f,
                                    0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f,
                                    0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f};
    const Pixmap shape = XCreateBitmapFromData(client, window, reinterpret_cast<const char*>(bits), 20, 12);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xffff;
    const Cursor cursor = XCreatePixmapCursor(client, shape, shape, &black, &white, 3, 5);
    XDefineCursor(client, window, cursor);
    XMapWindow(client, window);
    XSync(client, False);
    XWarpPointer(client, None, root, 0, 0, 0, 0, 60, 70);
    XSync(client, False);

    X11CursorSource source(encodeRgbaPng, display.name());
    std::optional<CursorPicture> picture;
    ASSERT_TRUE(waitUntil([&] {
        picture = source.currentPicture();
        return picture && picture->width == 20;
    }, 10)) << (picture ? std::to_string(picture->width) : "no picture");
    EXPECT_EQ(picture->height, 12);
    EXPECT_EQ(picture->hotspotX, 3);
    EXPECT_EQ(picture->hotspotY, 5);
    // The position answers the question of an earlier call.
    std::optional<CursorLocation> location;
    ASSERT_TRUE(waitUntil([&] { return (location = source.pointerLocation()).has_value(); }, 10));
    EXPECT_EQ(location->x, 60);
    EXPECT_EQ(location->y, 70);

    const auto png = source.png(*picture);
    ASSERT_TRUE(png);
    const auto file = std::filesystem::temp_directory_path() / ("orvia-cursor-" + std::to_string(::getpid()) + ".png");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    const auto identified = runProgram({"identify", "-format", "%m %w %h %[channels]", file.string()}, 30);
    std::filesystem::remove(file);
    EXPECT_EQ(identified.exitCode, 0);
    EXPECT_EQ(identified.output.substr(0, 10), "PNG 20 12 ");
    EXPECT_NE(identified.output.find("a"), std::string::npos) << identified.output;  // with alpha

    // Asked again with nothing changed, the same picture; a new cursor on the
    // window under the pointer replaces it.
    EXPECT_EQ(source.currentPicture(), picture);
    const Pixmap small = XCreateBitmapFromData(client, window, reinterpret_cast<const char*>(bits), 8, 6);
    const Cursor other = XCreatePixmapCursor(client, small, small, &black, &white, 1, 2);
    XDefineCursor(client, window, other);
    XSync(client, False);
    ASSERT_TRUE(waitUntil([&] {
        picture = source.currentPicture();
        return picture && picture->width == 8;
    }, 10)) << (picture ? std::to_string(picture->width) : "no picture");
    EXPECT_EQ(picture->height, 6);
    EXPECT_EQ(picture->hotspotX, 1);
    EXPECT_EQ(picture->hotspotY, 2);

    XFreeCursor(client, other);
    XFreePixmap(client, small);
    XFreeCursor(client, cursor);
    XFreePixmap(client, shape);
    XCloseDisplay(client);
}

// A server that stops answering (another client's grab, a paused process)
// must not hold up the caller: the calls keep the last answers, and the new
// ones come once the server goes on.
TEST(X11CursorSource, AStalledServerDoesNotHoldUpTheCaller) {
    ASSERT_TRUE(VirtualDisplay::available());
    VirtualDisplay display(320, 240);
    Display* client = XOpenDisplay(display.name().c_str());
    ASSERT_NE(client, nullptr);
    const Window root = DefaultRootWindow(client);
    XWarpPointer(client, None, root, 0, 0, 0, 0, 10, 20);
    XSync(client, False);

    X11CursorSource source(encodeRgbaPng, display.name());
    std::optional<CursorLocation> location;
    ASSERT_TRUE(waitUntil([&] { return (location = source.pointerLocation()).has_value(); }, 10));
    ASSERT_TRUE(waitUntil([&] { return source.currentPicture().has_value(); }, 10));

    ASSERT_EQ(::kill(display.serverPid(), SIGSTOP), 0);
    // Asked on another thread, so that a call that waits for the server
    // shows as a missed deadline rather than a hung test.
    std::atomic<bool> returned{false};
    std::optional<CursorLocation> whileStalled;
    std::optional<CursorPicture> pictureWhileStalled;
    std::thread caller([&] {
        for (int i = 0; i < 3; ++i) {
            whileStalled = source.pointerLocation();
            pictureWhileStalled = source.currentPicture();
        }
        returned = true;
    });
    const bool inTime = waitUntil([&] { return returned.load(); }, 5);
    ::kill(display.serverPid(), SIGCONT);
    caller.join();
    EXPECT_TRUE(inTime) << "a call waited for the stalled server";
    ASSERT_TRUE(whileStalled);
    EXPECT_EQ(whileStalled->x, 10);
    EXPECT_EQ(whileStalled->y, 20);
    EXPECT_TRUE(pictureWhileStalled);

    // Once the server goes on, the pointer's new place comes through.
    XWarpPointer(client, None, root, 0, 0, 0, 0, 30, 40);
    XSync(client, False);
    ASSERT_TRUE(waitUntil([&] {
        location = source.pointerLocation();
        return location && location->x == 30 && location->y == 40;
    }, 10));
    XCloseDisplay(client);
}

TEST(X11CursorSource, WithoutADisplayNothingIsKnown) {
    X11CursorSource source(encodeRgbaPng, std::string(":4321"));
    EXPECT_FALSE(source.pointerLocation());
    EXPECT_FALSE(source.currentPicture());
}

}  // namespace
}  // namespace orvia::testing
