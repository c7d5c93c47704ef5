#pragma once
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>

// The software path's scaler, the element vpscaler: the picture in the
// decoder's format to the sink's format at the area's size, in one step. A large reduction first
// averages every source pixel in halves, in the decoder's own format;
// libswscale then makes the last, small step (a triangle filter, or a
// bicubic one where the picture grows) and the conversion: clean, and far
// cheaper than filtering the whole picture.
// Formats libswscale does not read go through GStreamer's own converter.
GType scalerType();

// `in`, a picture of `inCaps`, scaled and converted into `out` (allocated for
// `outInfo`) as the element does it; false when it cannot be.
bool scalePicture(GstCaps *inCaps, GstBuffer *in, const GstVideoInfo &outInfo, GstBuffer *out);

// One plane's 2 × 2 averages (2 × 1 or 1 × 2 where one direction is not
// halved), rounded, the last row or column repeated at odd edges: the
// reduction's first steps. `bytes` 1 or 2 a sample, `comps` samples a
// pixel (1-4 and 1-2); false for any other layout.
bool halvePlane(int bytes, int comps, const std::uint8_t *src, int srcStride, int srcW, int srcH, std::uint8_t *dst,
                int dstStride, int dstW, int dstH, bool inX, bool inY);
