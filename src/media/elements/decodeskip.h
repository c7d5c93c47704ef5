#pragma once
#include "accessunits.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>

// After an accurate seek the decoder decodes from the keyframe before the
// target, and every picture before the target is thrown away once decoded.
// Those that no other picture refers to (H.264 pictures whose slices all
// have nal_ref_idc 0) need not be decoded at all: this drops them at the
// decoder's sink pad, only when they end before the segment's start, in
// forward playback, with known timestamps and durations. Playback from the
// start of a segment never meets such a picture. The decoder belongs to
// `pipeline`, made ready for it by skippingPipeline().
void skipUnreferencedPicturesBeforeTarget(GstElement *h264Decoder, GstElement *pipeline);

// Lets steps forward in `pipeline` skip such pictures too.
void skippingPipeline(GstElement *pipeline);
// The pipeline is about to step forward to `streamTime`: pictures that no
// other refers to and that end before it need not be decoded either.
// GST_CLOCK_TIME_NONE, once the step is done, ends that.
void skipUnreferencedPicturesBefore(GstElement *pipeline, GstClockTime streamTime);

// For a decoder that skips such pictures itself (libavcodec's skip_frame):
// whether the picture in a buffer ends before the segment's start or, while
// `pipeline` steps forward, before the step's target. Forward playback only,
// with known timestamps and durations; a keyframe never counts.
class PicturesBeforeTarget
{
public:
    PicturesBeforeTarget() = default; // the segment's start alone
    explicit PicturesBeforeTarget(GstElement *pipeline);
    bool holds(const GstSegment &segment, GstBuffer *buffer) const;

private:
    std::shared_ptr<std::atomic<GstClockTime>> m_step;
};
