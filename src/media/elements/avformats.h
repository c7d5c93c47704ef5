#pragma once
// libavcodec's pictures as GStreamer's raw video: the formats, the colours.
#include <gst/video/video.h>

extern "C" {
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

} // namespace avformats
