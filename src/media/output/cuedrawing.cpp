/*
 * A pad probe remembers the format from each caps event and, for each buffer, turns the timestamp
 * into stream time and passes picture, format and time to the shared cues. Caps travel ahead of
 * the buffers they describe, so the format in hand fits the picture being drawn.
 */
#include "cuedrawing.h"

#include "media/subtitles/cues.h"

#include <gst/video/video.h>

namespace {

struct CueDrawing
{
    static GstPadProbeReturn onData(GstPad *pad, GstPadProbeInfo *info, gpointer p)
    {
        auto *self = static_cast<CueDrawing *>(p);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            // The call may put another buffer in place of this one, so the pointer is written back
            // for the pad to send on.
            if (self->draw(pad, buffer))
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
        } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (!caps || !gst_video_info_from_caps(&self->info, caps))
                gst_video_info_init(&self->info);
        }
        return GST_PAD_PROBE_OK;
    }

    bool draw(GstPad *pad, GstBuffer *&buffer)
    {
        GstEvent *segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        if (!segmentEvent)
            return false;
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(segmentEvent, &segment);
        // With a segment that starts at 10 s for stream time 0, a stamp of 12 s gives 2 s. A stamp
        // outside the segment gives none, and nothing is drawn.
        const GstClockTime at = GST_BUFFER_PTS_IS_VALID(buffer) && segment->format == GST_FORMAT_TIME
                                    ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_CLOCK_TIME_NONE;
        // The segment lies inside the event, so the reference is dropped only after the
        // conversion.
        gst_event_unref(segmentEvent);
        if (!GST_CLOCK_TIME_IS_VALID(at))
            return false;
        return cues->drawOver(buffer, info, at);
    }

    std::shared_ptr<SubtitleCues> cues;
    GstVideoInfo info; // the streaming thread's own
};

} // namespace

namespace cuedrawing {

void watch(GstPad *pad, std::shared_ptr<SubtitleCues> cues)
{
    auto *self = new CueDrawing;
    self->cues = std::move(cues);
    gst_video_info_init(&self->info);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &CueDrawing::onData, self, [](gpointer p) { delete static_cast<CueDrawing *>(p); });
}

} // namespace cuedrawing
