/*
 * A single probe at the entrance compares each picture's end, in stream time, with the limit and
 * drops it or lets it through. It follows segment events as they pass, because the conversion
 * depends on the current one. Removing the probe also frees its state.
 */
#include "stepskip.h"

namespace {

struct Skip
{
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer self)
    {
        auto *skip = static_cast<Skip *>(self);
        // Removal still passes the picture on.
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            return skip->before(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_REMOVE;
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
            gst_event_copy_segment(event, &skip->m_segment);
        return GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
    }

    // Without a duration a picture's end is not known: it passes.
    bool before(GstBuffer *buffer) const
    {
        if (m_segment.format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer)
            || !GST_BUFFER_DURATION_IS_VALID(buffer))
            return false;
        const GstClockTime end = gst_segment_to_stream_time(&m_segment, GST_FORMAT_TIME,
                                                            GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
        // With a limit of 2000 ms, a picture at 1960 lasting 40 ends at 2000 and is dropped; the
        // next, ending at 2040, passes. So does one whose end falls outside the segment.
        return GST_CLOCK_TIME_IS_VALID(end) && end <= m_until;
    }

    GstClockTime m_until = GST_CLOCK_TIME_NONE;
    GstSegment m_segment; // the streaming thread's own once watching
};

} // namespace

namespace stepskip {

void dropBefore(GstPad *entrance, GstClockTime until)
{
    auto *skip = new Skip;
    skip->m_until = until;
    gst_segment_init(&skip->m_segment, GST_FORMAT_UNDEFINED);
    // The current segment went by before this probe existed, so it is taken from the pad; without
    // it the first picture would pass unchecked.
    if (GstEvent *segment = gst_pad_get_sticky_event(entrance, GST_EVENT_SEGMENT, 0)) {
        gst_event_copy_segment(segment, &skip->m_segment);
        gst_event_unref(segment);
    }
    // Flush events reach a probe only when asked for by their own flag.
    const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                       | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    gst_pad_add_probe(entrance, types, &Skip::onData, skip, [](gpointer p) { delete static_cast<Skip *>(p); });
}

} // namespace stepskip
