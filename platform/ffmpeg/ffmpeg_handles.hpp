#pragma once
#include <memory>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace orvia::ffmpeg {

// Owning handles for FFmpeg's C objects. Every use of libavcodec, libavutil
// and libswscale holds its objects through these, and only
// ffmpeg_handles.cpp frees them. The FFmpeg headers stay out of this one, so
// that a class holding a handle does not hand them on to its users.
struct FfmpegFree {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(AVBufferRef* buffer) const;
    void operator()(SwsContext* context) const;
};

// Gives a packet's data back (av_packet_unref) and keeps the packet itself.
struct PacketDataRelease {
    void operator()(AVPacket* packet) const;
};

using CodecContextHandle = std::unique_ptr<AVCodecContext, FfmpegFree>;
using FrameHandle = std::unique_ptr<AVFrame, FfmpegFree>;
using PacketHandle = std::unique_ptr<AVPacket, FfmpegFree>;
using BufferHandle = std::unique_ptr<AVBufferRef, FfmpegFree>;
using ScaleContextHandle = std::unique_ptr<SwsContext, FfmpegFree>;

// Held while a received packet's data is in use; released on every way out.
using ReceivedPacket = std::unique_ptr<AVPacket, PacketDataRelease>;

}  // namespace orvia::ffmpeg
