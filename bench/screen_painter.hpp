#pragma once
// A full-screen window that the video benchmarks paint differently for every
// frame, on an X connection of its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/x11/x11_handles.hpp"

namespace orvia {

// Paints the whole screen anew for each index: tiles whose colours shift, and
// rows of small glyph-like marks that move, so that the encoder sees detail
// and motion everywhere (one of `backgrounds` pictures drawn beforehand, so
// that the X server spends little time on each change). At the top left, a
// row of `codeBits` squares, white for a one and black for a zero, spells the
// index in binary (lowest bit first): a decoded picture tells which paint it
// shows. Each picture is shown whole, in one request.
class ScreenPainter {
public:
    static constexpr int codeBits = 16;
    static constexpr int codeSquare = 32;  // two macroblocks high, so that compression keeps it legible
    static constexpr int codeWidth = codeBits * codeSquare;
    static constexpr int backgrounds = 8;

    ScreenPainter(const std::string& display, int width, int height)
        : connection_(xcb_connect(display.c_str(), nullptr)), width_(width), height_(height) {
        xcb_connection_t* c = connection_.get();
        if (xcb_connection_has_error(c)) throw std::runtime_error("no X display");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        depth_ = screen->root_depth;
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window_);
        gc_ = xcb_generate_id(c);
        xcb_create_gc(c, gc_, window_, 0, nullptr);
        for (int index = 0; index < backgrounds; ++index) {
            const xcb_pixmap_t picture = xcb_generate_id(c);
            xcb_create_pixmap(c, depth_, picture, window_, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height));
            drawBackground(picture, index);
            pictures_.push_back(picture);
        }
        sync();
    }

    // Paints picture `index` and returns once the server has drawn it.
    void paint(int index) {
        xcb_connection_t* c = connection_.get();
        // Back and forth through the backgrounds (0, 1, ..., 7, 6, ..., 1, 0,
        // ...): each picture is one step from the one before.
        const int phase = index % (2 * backgrounds - 2);
        const int background = phase < backgrounds ? phase : 2 * backgrounds - 2 - phase;
        const xcb_pixmap_t picture = pictures_[static_cast<std::size_t>(background)];
        for (int y = 0; y < codeSquare; ++y) {
            for (int x = 0; x < codeWidth; ++x) {
                const bool one = ((index >> (x / codeSquare)) & 1) != 0;
                code_[static_cast<std::size_t>(y * codeWidth + x)] = one ? 0xffffff : 0;
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, gc_, codeWidth, codeSquare, 0, 0, 0, depth_,
                      static_cast<std::uint32_t>(code_.size() * sizeof code_[0]),
                      reinterpret_cast<const std::uint8_t*>(code_.data()));
        // Shown in one request, which the server carries out whole: no
        // capture sees half a picture.
        xcb_copy_area(c, picture, window_, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_));
        sync();
    }

    // The index that a picture's code spells: `luma` holds `codeWidth` x
    // `codeSquare` samples of the picture's top left, row after row.
    static int readCode(const std::uint8_t* luma) {
        int index = 0;
        for (int bit = 0; bit < codeBits; ++bit) {
            // The middle of the square, away from its edges' ringing.
            int sum = 0;
            for (int y = codeSquare / 4; y < codeSquare * 3 / 4; ++y) {
                for (int x = codeSquare / 4; x < codeSquare * 3 / 4; ++x)
                    sum += luma[y * codeWidth + bit * codeSquare + x];
            }
            if (sum / (codeSquare * codeSquare / 4) > 128) index |= 1 << bit;
        }
        return index;
    }

private:
    void drawBackground(xcb_pixmap_t picture, int index) {
        xcb_connection_t* c = connection_.get();
        constexpr int tile = 120;
        for (int ty = 0; ty < height_; ty += tile) {
            for (int tx = 0; tx < width_; tx += tile) {
                const std::uint32_t colour = static_cast<std::uint32_t>(((tx * 3 + index * 5) & 0xff) << 16 |
                                                                        ((ty * 2 + index * 3) & 0xff) << 8 |
                                                                        ((tx + ty + index * 7) & 0xff));
                xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &colour);
                const xcb_rectangle_t box{static_cast<std::int16_t>(tx), static_cast<std::int16_t>(ty), tile, tile};
                xcb_poly_fill_rectangle(c, picture, gc_, 1, &box);
            }
        }
        const auto boxes = marks(index);
        const std::uint32_t ink = 0x202020;
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &ink);
        xcb_poly_fill_rectangle(c, picture, gc_, static_cast<std::uint32_t>(boxes.size()), boxes.data());
    }

    std::vector<xcb_rectangle_t> marks(int index) const {
        std::vector<xcb_rectangle_t> marks;
        std::uint32_t seed = static_cast<std::uint32_t>(index) * 2654435761u;
        for (int y = 8; y < height_; y += 18) {
            for (int x = (index * 4) % 24; x < width_; x += 24) {
                seed = seed * 1664525u + 1013904223u;
                if ((seed >> 29) < 5)
                    marks.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7, 10});
            }
        }
        return marks;
    }

    // Waits until the server has handled every request sent so far.
    void sync() {
        xcb_connection_t* c = connection_.get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    XcbConnectionHandle connection_;
    int width_;
    int height_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::vector<xcb_pixmap_t> pictures_;  // the backgrounds, drawn off screen
    std::uint8_t depth_ = 24;
    // The code's pixels, 32 bits each as the server's 24-bit visual keeps them.
    std::vector<std::uint32_t> code_ = std::vector<std::uint32_t>(std::size_t{codeWidth} * codeSquare);
};

}  // namespace orvia
