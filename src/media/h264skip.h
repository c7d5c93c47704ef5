#pragma once
#include <gst/gst.h>

// The libav plugin's H.264 decoder (avdec_h264) taught what our own decoders
// do themselves: the pictures no other refers to (nal_ref_idc 0) that end
// before the segment's start, or before the target of a step forward as a
// step-target event tells it (elements/decodeskip.h), are dropped at its
// sink pad undecoded, in forward playback, with known timestamps and
// durations. The plugin is not ours: what it is told reaches it through
// probes on its own pads.
void skipUnreferencedPicturesBeforeTarget(GstElement *h264Decoder);
