#pragma once
#include <gst/gst.h>

#include <memory>

class SubtitleCues;

// Draws the cues on at each picture's time over the picture as it reaches
// the sink, scaled to the area already: libass draws at the area's own
// resolution. A picture never waits for a cue: the demuxer sends cues
// ahead of the pictures they go with, and one that comes late shows from
// the next picture on.
namespace cuedrawing {

// Over the pictures that pass `pad`.
void watch(GstPad *pad, std::shared_ptr<SubtitleCues> cues);

} // namespace cuedrawing
