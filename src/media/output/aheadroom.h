#pragma once
#include <gst/gst.h>

// Room in the software scaling path's sink bin for `time` of pictures, so
// that the decoder may run that far ahead of the clock where it asks for
// it (elements/decoder.h: the decode-ahead query, asked upstream when a
// stream's caps reach the bin's entrance). Held where a picture is the
// smaller: in front of the scaler, as decoded, where the area is larger
// (the rectangle's, else the one the bin was made for), else behind it at
// the area's size; bounded in bytes at that time's pictures of the size
// held. The queue is put in by the bin itself, at its entrance, while the
// caps event waits there: before any picture of the stream is inside the
// bin, in the only thread that brings them. A stream that asks for nothing
// costs nothing: no queue, no thread, no picture held. Later caps bound the
// queue again where it stands.
namespace aheadroom {

inline constexpr const char *kName = "ahead"; // the queue's

// Watches the caps at `entrance`, the ghost pad of `bin`, whose chain ends
// `scaler` ! `size` (the capsfilter the rectangle's size is set on) !
// `sink`. `areaWidth` × `areaHeight`: the area's size before a rectangle
// is told (0: not known).
void watch(GstPad *entrance, GstElement *bin, GstElement *scaler, GstElement *size, GstElement *sink, int areaWidth,
           int areaHeight);

// Whether pictures of `width` × `height` are held as decoded rather
// than scaled to the area (0 × 0: not known).
bool holdsDecoded(int width, int height, int areaWidth, int areaHeight);
// The bytes `time` of pictures of `pictureBytes` take at `rate` a
// second (0: not known), with the one the sink holds.
guint64 aheadBytes(GstClockTime time, double rate, guint64 pictureBytes);

} // namespace aheadroom
