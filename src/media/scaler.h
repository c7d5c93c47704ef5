#pragma once
#include "gsthandles.h"

// The software path's scaler: the picture in the decoder's format to the
// sink's format at the area's size, in one step. A large reduction first
// averages every source pixel in halves, in the decoder's own format;
// libswscale then makes the last, small step (a triangle filter, or a
// bicubic one where the picture grows) and the conversion: clean, and far
// cheaper than filtering the whole picture.
// Formats libswscale does not read go through GStreamer's own converter.
GstPtr<GstElement> makeScaler();
