#pragma once
// libavcodec as the decoders use it: loaded when the first of them opens
// (or the preload asks), not by the dynamic linker at the program's start-up.
// <cstdint> first: from FFmpeg 7 on, avcodec.h reaches libavutil/common.h
// before any header that defines UINT64_C, and common.h stops a C++ build
// that has neither it nor __STDC_CONSTANT_MACROS.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

namespace libav {

#define VP_LIBAV_FUNCTIONS(X)                                                                                           \
    X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) X(avcodec_alloc_context3) X(avcodec_open2)                  \
    X(avcodec_free_context) X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) X(av_packet_alloc) \
    X(av_packet_free) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_buffer_ref) X(av_buffer_unref)          \
    X(av_mallocz) X(av_strerror) X(av_log_set_callback) X(av_frame_get_side_data)

struct Functions
{
#define VP_FIELD(name) decltype(&::name) name = nullptr;
    VP_LIBAV_FUNCTIONS(VP_FIELD)
#undef VP_FIELD
};

// Whether libavcodec could be loaded; loads it the first time, from any
// thread (another waits meanwhile).
bool loaded();
// Its functions, once loaded.
const Functions &av();
// What an error code of libavcodec says.
const char *errorText(int error, char (&text)[128]);

} // namespace libav
