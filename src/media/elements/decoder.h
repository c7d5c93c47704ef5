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

// Lets the decoder also skip, undecoded, the pictures that no other refers
// to before the target of a step forward in `pipeline` (see decodeskip.h).
void followSteps(GstElement *element, GstElement *pipeline);

// How far ahead of the clock the pictures of `element` (one of them, else
// 0) should be decoded to be in time, for a stream of those input `caps`:
// where a stream's cost comes in a few of its pictures, or a stream is so
// heavy that a few CPUs cannot keep up, the room downstream must hold what
// is decoded meanwhile.
GstClockTime decodeAhead(GstElement *element, const GstCaps *caps);

} // namespace decoder
