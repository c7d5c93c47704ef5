#pragma once
#include <gst/gst.h>

// Pictures that end at or before a stream time are dropped at the sink
// bin's entrance, before they are scaled and converted, so that a step
// forward draws only the one it lands on. Only while a step needs it: the
// first picture that passes, or a flush, takes it away.
namespace stepskip {

// From the application's thread while the pipeline is paused.
void dropBefore(GstPad *entrance, GstClockTime until);

} // namespace stepskip
