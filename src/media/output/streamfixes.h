#pragma once
#include <gst/gst.h>

// The elements only some streams need in the sink bin, put in front of its
// chain when the stream tells at the bin's entrance that it needs them: a
// deinterlacer for interlaced caps, a turn for an orientation tag. Made
// only then: loading their plugins alone costs an open a good part of its
// time. Where one is missing, the picture is shown as it comes.
namespace streamfixes {

// Watches the events at `entrance`, the ghost pad of `bin`.
void watch(GstPad *entrance, GstElement *bin);

} // namespace streamfixes
