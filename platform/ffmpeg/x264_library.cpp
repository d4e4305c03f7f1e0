// The libx264 functions the video compressor calls, each opening the library
// at the first call, as ffmpeg_library.cpp does for FFmpeg's. The compressor
// drives libx264 itself rather than through libavcodec: libavcodec would
// bring in about eighty further libraries (every codec it was built with),
// 15 MB or more of a streaming host's memory, for the one encoder it uses.
#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "base/shared_library.hpp"

namespace orvia::x264 {
namespace {

#define ORVIA_X264_TEXT(text) ORVIA_X264_TEXT_OF(text)
#define ORVIA_X264_TEXT_OF(text) #text

// The version of the header the host was built with.
SharedLibrary& encoderLibrary() {
    static SharedLibrary library({"libx264.so." ORVIA_X264_TEXT(X264_BUILD)});
    return library;
}

}  // namespace
}  // namespace orvia::x264

// One function of libx264: its address is looked up once. `name` is expanded
// first, so that a function the header renames after the build (the
// encoder's opening) is looked up under the name the library exports.
#define ORVIA_X264_FORWARD(result, name, parameters, arguments)                                        \
    result name parameters {                                                                           \
        static const auto real = orvia::x264::encoderLibrary().function<decltype(name)>(ORVIA_X264_TEXT(name)); \
        return real arguments;                                                                         \
    }

extern "C" {

ORVIA_X264_FORWARD(int, x264_param_default_preset, (x264_param_t * param, const char* preset, const char* tune),
                   (param, preset, tune))
ORVIA_X264_FORWARD(int, x264_param_parse, (x264_param_t * param, const char* name, const char* value),
                   (param, name, value))
ORVIA_X264_FORWARD(void, x264_picture_init, (x264_picture_t * picture), (picture))
ORVIA_X264_FORWARD(x264_t*, x264_encoder_open, (x264_param_t * param), (param))
ORVIA_X264_FORWARD(int, x264_encoder_reconfig, (x264_t * encoder, x264_param_t* param), (encoder, param))
ORVIA_X264_FORWARD(int, x264_encoder_encode,
                   (x264_t * encoder, x264_nal_t** units, int* unitCount, x264_picture_t* in, x264_picture_t* out),
                   (encoder, units, unitCount, in, out))
ORVIA_X264_FORWARD(void, x264_encoder_close, (x264_t * encoder), (encoder))

}  // extern "C"
