// The FFmpeg functions the host calls, each opening its library at the first
// call and then calling the library's own function. The program is not linked
// against libavcodec, libavutil and libswscale: with the codecs they bring in
// (about a hundred libraries and 15 MB) they would load at every start, while
// only a stream or a scaled capture uses them.
#include <string>

#include "base/shared_library.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace orvia::ffmpeg {
namespace {

// Joins adjacent string literals into a file name: libavcodec with a major of 60 gives
// "libavcodec.so.60". The library name goes straight to #, so it stays as written, while major is
// expanded to its number first.
#define ORVIA_SONAME(library, major) #library ".so." ORVIA_STRINGIFY(major)
// Passes text on without # so that a macro given here is expanded before it becomes a string; #
// applied directly would turn the macro's name into text.
#define ORVIA_STRINGIFY(text) ORVIA_STRINGIFY_TEXT(text)
#define ORVIA_STRINGIFY_TEXT(text) #text

// The versions of the headers the host was built with.
SharedLibrary& codecs() {
    // Built during the first call and shared by the forwarders that name codecs; C++ makes
    // concurrent first callers wait until it is complete. If construction throws, the static stays
    // unbuilt and the next call tries again.
    static SharedLibrary library({ORVIA_SONAME(libavcodec, LIBAVCODEC_VERSION_MAJOR)});
    return library;
}

SharedLibrary& utilities() {
    // The major version matters beyond finding the file: the host reads and writes fields of
    // structs such as AVFrame at the offsets its headers gave, and another major version may lay
    // them out differently.
    static SharedLibrary library({ORVIA_SONAME(libavutil, LIBAVUTIL_VERSION_MAJOR)});
    return library;
}

SharedLibrary& scaling() {
    // Separate from the other two, so a forwarder for libavcodec or libavutil does not build this
    // object; it waits for the first sws_ call.
    static SharedLibrary library({ORVIA_SONAME(libswscale, LIBSWSCALE_VERSION_MAJOR)});
    return library;
}

}  // namespace
}  // namespace orvia::ffmpeg

// One function of `library`: its address is looked up once.
#define ORVIA_FORWARD(library, result, name, parameters, arguments)                              \
    result name parameters {                                                                     \
        static const auto real = orvia::ffmpeg::library().function<decltype(name)>(#name); \
        return real arguments;                                                                   \
    }

extern "C" {

// The first call here builds codecs(), looks up "avcodec_alloc_context3" and keeps the address;
// later calls go straight through it. Each signature must match the FFmpeg header's declaration,
// because decltype(name) types the looked-up pointer and a C function cannot be overloaded. The
// parentheses around parameters and arguments keep their commas from splitting the macro's own
// arguments. A further FFmpeg function called by the host needs its own entry, since the program
// does not link these libraries.
ORVIA_FORWARD(codecs, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ORVIA_FORWARD(codecs, void, avcodec_free_context, (AVCodecContext * *context), (context))
ORVIA_FORWARD(codecs, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
ORVIA_FORWARD(codecs, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
              (context, codec, options))
ORVIA_FORWARD(codecs, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
ORVIA_FORWARD(codecs, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
ORVIA_FORWARD(codecs, int, avcodec_default_get_encode_buffer, (AVCodecContext * context, AVPacket* packet, int flags),
              (context, packet, flags))
ORVIA_FORWARD(codecs, AVPacket*, av_packet_alloc, (void), ())
ORVIA_FORWARD(codecs, void, av_packet_free, (AVPacket * *packet), (packet))
ORVIA_FORWARD(codecs, void, av_packet_unref, (AVPacket * packet), (packet))

ORVIA_FORWARD(utilities, int, av_buffer_is_writable, (const AVBufferRef* buffer), (buffer))
ORVIA_FORWARD(utilities, int, av_buffer_realloc, (AVBufferRef * *buffer, size_t size), (buffer, size))
ORVIA_FORWARD(utilities, AVBufferRef*, av_buffer_ref, (const AVBufferRef* buffer), (buffer))
ORVIA_FORWARD(utilities, void, av_buffer_unref, (AVBufferRef * *buffer), (buffer))
ORVIA_FORWARD(utilities, AVFrame*, av_frame_alloc, (void), ())
ORVIA_FORWARD(utilities, void, av_frame_free, (AVFrame * *frame), (frame))
ORVIA_FORWARD(utilities, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
ORVIA_FORWARD(utilities, int, av_frame_make_writable, (AVFrame * frame), (frame))
ORVIA_FORWARD(utilities, void, av_log_set_level, (int level), (level))
ORVIA_FORWARD(utilities, int, av_opt_set, (void* object, const char* name, const char* value, int flags),
              (object, name, value, flags))
ORVIA_FORWARD(utilities, int, av_strerror, (int status, char* text, size_t size), (status, text, size))

ORVIA_FORWARD(scaling, SwsContext*, sws_getContext,
              (int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width, int height,
               AVPixelFormat format, int flags, SwsFilter* sourceFilter, SwsFilter* filter, const double* parameters),
              (sourceWidth, sourceHeight, sourceFormat, width, height, format, flags, sourceFilter, filter, parameters))
ORVIA_FORWARD(scaling, void, sws_freeContext, (SwsContext * context), (context))
ORVIA_FORWARD(scaling, const int*, sws_getCoefficients, (int colorspace), (colorspace))
ORVIA_FORWARD(scaling, int, sws_setColorspaceDetails,
              (SwsContext * context, const int inverseTable[4], int sourceRange, const int table[4], int range,
               int brightness, int contrast, int saturation),
              (context, inverseTable, sourceRange, table, range, brightness, contrast, saturation))
ORVIA_FORWARD(scaling, int, sws_scale,
              (SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
               int sliceHeight, uint8_t* const target[], const int targetStride[]),
              (context, source, sourceStride, sliceY, sliceHeight, target, targetStride))

}  // extern "C"
