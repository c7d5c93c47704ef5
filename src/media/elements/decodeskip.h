#pragma once
#include "accessunits.h"

#include <gst/gst.h>

#include <atomic>

// After an accurate seek the decoder decodes from the keyframe before the
// target, and every picture before the target is thrown away once decoded.
// Those that no other picture refers to (H.264 pictures whose slices all
// have nal_ref_idc 0, ...: see AccessUnits) need not be decoded at all, when
// they end before the segment's start, in forward playback, with known
// timestamps and durations. Playback from the start of a segment never
// meets such a picture. A step forward is told to the decoder by an event.

// An upstream event for the decoder upstream of where it is sent (a sink
// passes it on): a step forward is about to go to `streamTime`, and the
// pictures no other refers to that end before it need not be decoded
// either; GST_CLOCK_TIME_NONE, once the step is done, ends that. Not
// serialized: it reaches the decoder in the thread that sends it, before
// the step does.
GstEvent *newStepTargetEvent(GstClockTime streamTime);
// Whether `event` is one, and the target it tells.
bool parseStepTargetEvent(GstEvent *event, GstClockTime &streamTime);

// Whether the picture in a buffer ends before the segment's start or,
// while a step forward goes on, before the step's target (as the last
// step-target event told). Forward playback only, with known timestamps
// and durations; a keyframe never counts. Told from any thread.
class PicturesBeforeTarget
{
public:
    // Takes the target of a step-target event; whether `event` is one.
    bool follow(GstEvent *event);
    bool holds(const GstSegment &segment, GstBuffer *buffer) const;

private:
    std::atomic<GstClockTime> m_step{GST_CLOCK_TIME_NONE};
};
