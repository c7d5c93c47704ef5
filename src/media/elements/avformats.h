#pragma once
// libavcodec's pictures as GStreamer's raw video: the formats, the colours,
// the planes wrapped or copied.
#include <gst/video/video.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
}

namespace avformats {

struct FormatPair
{
    AVPixelFormat av;
    GstVideoFormat gst;
    bool fullRange;
};
// The raw format of libavcodec's; null where none holds its pictures as they are.
const FormatPair *formatOf(AVPixelFormat format);
// Every raw format formatOf gives, as caps.
extern const char *const kRawCaps;

// Whether a stream's caps leave its pictures in a format formatOf knows.
bool outputKnown(const GstCaps *caps);

// The range, matrix, primaries and transfer libavcodec says of a picture,
// where it says them.
void setColorimetry(GstVideoInfo &info, bool fullRange, AVColorRange range, AVColorSpace matrix,
                    AVColorPrimaries primaries, AVColorTransferCharacteristic transfer);

// Where libavcodec says the chroma samples sit; unknown where it does not.
GstVideoChromaSite chromaSiteOf(AVChromaLocation location);

// The mastering display and the content light level as a picture's side
// data has them; false where it holds nothing usable.
bool masteringOf(const AVMasteringDisplayMetadata &from, GstVideoMasteringDisplayInfo &to);
bool lightLevelOf(const AVContentLightMetadata &from, GstVideoContentLightLevel &to);

// The picture's planes as they are, each a memory holding its own
// reference to libavcodec's buffer: the picture goes back to libavcodec's
// pool when the last of them is released. Read-only: libavcodec may still
// predict other pictures from it. Null where a plane is not inside one of
// the picture's buffers.
GstBuffer *wrapPicture(const AVFrame *pic, const GstVideoInfo &info);
// For a downstream that does not read video meta: the picture copied, row
// by row, into `into`, a buffer of `info`'s layout.
bool copyPicture(const AVFrame *pic, const GstVideoInfo &info, GstBuffer *into);

} // namespace avformats
