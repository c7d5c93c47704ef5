#pragma once
#include <gst/gst.h>

// The player's own video decoders on libavcodec, for the codecs where they
// beat the plugins' (the libav plugin set's, libaom's): each picture goes
// downstream as libavcodec made it (its planes wrapped, their strides and
// the visible size in the video meta), never copied where downstream reads
// video meta; pictures before a seek's target are not output, and H.264 and
// H.265 pictures no other picture refers to not decoded. libavcodec is
// loaded when the first decoder starts or loadLibrary asks, not with the
// program.
namespace decoder {

// Registers the decoders above the plugins' for their codecs; safe to call
// often.
void registerElements();

// Loads libavcodec now rather than when the first decoder starts; safe from
// any thread, and a decoder starting meanwhile waits for it. Whether it loaded.
bool loadLibrary();

// Whether `element` is one of them.
bool isOwn(GstElement *element);

// Lets the decoder also skip, undecoded, the pictures that no other refers
// to before the target of a step forward in `pipeline` (see decodeskip.h).
void followSteps(GstElement *element, GstElement *pipeline);

// Threads for `usable` CPUs, when the element is not told: frame threads
// for H.264 and H.265, and for VP9; libdav1d's own for AV1.
int threadsFor(int usable);
int vp9ThreadsFor(int usable);
int av1ThreadsFor(int usable);

} // namespace decoder
