/*
 * Ends the life of FFmpeg objects for the unique_ptr handles, which skip their deleter when they
 * hold null.
 */
#include "platform/ffmpeg/ffmpeg_handles.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orvia::ffmpeg {

// Takes the address of the by-value parameter: FFmpeg nulls this local copy, not the pointer
// inside the handle.
void FfmpegFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FfmpegFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void FfmpegFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void FfmpegFree::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
void FfmpegFree::operator()(SwsContext* context) const { sws_freeContext(context); }

void PacketDataRelease::operator()(AVPacket* packet) const { av_packet_unref(packet); }

}  // namespace orvia::ffmpeg
