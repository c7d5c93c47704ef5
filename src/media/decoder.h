#pragma once
#include <gst/gst.h>

// The player's own video decoders on libavcodec, for the codecs where they
// beat the libav plugin set's: each picture goes downstream as libavcodec
// made it (its planes wrapped, their strides and the visible size in the
// video meta), never copied where downstream reads video meta; pictures
// before a seek's target are not output, and those no other picture refers
// to not decoded. libavcodec is loaded when the first decoder starts or
// loadLibrary asks, not with the program.
namespace decoder {

// Registers the decoders above the libav plugin's; safe to call often.
void registerElements();

// Loads libavcodec now rather than when the first decoder starts; safe from
// any thread, and a decoder starting meanwhile waits for it. Whether it loaded.
bool loadLibrary();

// Whether `element` is one of them.
bool isOwn(GstElement *element);

// Lets the decoder also skip, undecoded, the pictures that no other refers
// to before the target of a step forward in `pipeline` (see decodeskip.h).
void followSteps(GstElement *element, GstElement *pipeline);

// Frame threads for `usable` CPUs, when the element is not told.
int threadsFor(int usable);

} // namespace decoder
