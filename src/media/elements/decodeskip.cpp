/*
 * Carries a forward step's target upstream in a custom event and keeps the last one in an atomic,
 * which holds() checks once the segment's start has not already settled the answer.
 */
#include "decodeskip.h"

#include <atomic>

namespace {

constexpr const char *kStepTarget = "vpavdec-step-target";

} // namespace

GstEvent *newStepTargetEvent(GstClockTime streamTime)
{
    return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                gst_structure_new(kStepTarget, "stream-time", G_TYPE_UINT64, guint64(streamTime),
                                                  nullptr));
}

bool parseStepTargetEvent(GstEvent *event, GstClockTime &streamTime)
{
    if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !gst_event_has_name(event, kStepTarget))
        return false;
    // Stays none if the field is missing, which holds() takes as no step going on.
    guint64 time = GST_CLOCK_TIME_NONE;
    gst_structure_get_uint64(gst_event_get_structure(event), "stream-time", &time);
    streamTime = time;
    return true;
}

bool PicturesBeforeTarget::follow(GstEvent *event)
{
    GstClockTime target = GST_CLOCK_TIME_NONE;
    if (!parseStepTargetEvent(event, target))
        return false;
    m_step = target;
    return true;
}

bool PicturesBeforeTarget::holds(const GstSegment &segment, GstBuffer *buffer) const
{
    if (segment.format != GST_FORMAT_TIME || segment.rate <= 0
        || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) == FALSE || !GST_BUFFER_PTS_IS_VALID(buffer)
        || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return false;
    const GstClockTime end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    if (end <= segment.start)
        return true;
    // Read once, so the validity check and the comparison see one value even if follow() stores
    // another meanwhile.
    const GstClockTime until = m_step;
    if (!GST_CLOCK_TIME_IS_VALID(until))
        return false;
    // The target is in stream time: with segment start 10 s and time 0, an end of 12 s becomes 2
    // s, held for a target of 2 s. An end past the segment's stop gives none.
    const GstClockTime endTime = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, end);
    return GST_CLOCK_TIME_IS_VALID(endTime) && endTime <= until;
}
