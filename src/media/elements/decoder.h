#pragma once
#include <gst/gst.h>

#include <string>

// The player's own video decoders on libavcodec (H.264, H.265, AV1 through
// libdav1d, VP9), above the plugins' for their codecs: each picture goes
// downstream as libavcodec made it (its planes wrapped, their strides and
// the visible size in the video meta), never copied where downstream reads
// video meta; pictures before a seek's target are not output, and those no
// other picture refers to not decoded (H.264, H.265, AV1). A picture that
// would come late is not decoded either where no other refers to it, and
// from far behind none is, up to the next keyframe; each such is dropped
// with a QoS message. libavcodec is loaded when the first decoder opens or
// loadLibrary asks, not with the program.
namespace decoder {

// Registers the decoders in `plugin`, above the plugins' for their codecs;
// once.
bool registerIn(GstPlugin *plugin);

// Loads libavcodec now rather than when the first decoder starts; safe from
// any thread, and a decoder starting meanwhile waits for it. Whether it loaded.
bool loadLibrary();

// Whether `element` is one of them.
bool isOwn(GstElement *element);

// They also skip, undecoded, the pictures no other refers to before the
// target of a step forward, as step-target events tell (decodeskip.h).

// A custom query, asked upstream from downstream: how far ahead of the
// clock the decoder's pictures should be decoded to be in time, in its
// field "time" (a guint64 of nanoseconds; 0: no further than the room
// downstream has anyway). Where a stream's cost comes in a few of its
// pictures, or a stream is so heavy that a few CPUs cannot keep up, the
// room downstream must hold what is decoded meanwhile. Unanswered where
// the decoder upstream is not one of them.
inline constexpr const char *kDecodeAheadQuery = "vpavdec-decode-ahead";
GstQuery *newDecodeAheadQuery();
// What an answered query says; 0 when it was not answered.
GstClockTime decodeAheadOf(GstQuery *query);

} // namespace decoder
