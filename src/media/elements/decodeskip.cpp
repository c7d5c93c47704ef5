#include "decodeskip.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Where a step forward goes, in stream time; shared by the pipeline and its
// decoders, whichever goes last.
using SharedTarget = std::shared_ptr<std::atomic<GstClockTime>>;

GQuark stepTargetQuark()
{
    static const GQuark quark = g_quark_from_static_string("videoplayer-step-target");
    return quark;
}

struct SkipState
{
    SharedTarget step;
    AccessUnits units;
    GstSegment segment{};
    bool haveSegment = false;
};

} // namespace

namespace {

bool before(const GstSegment &segment, const SharedTarget &step, GstBuffer *buffer)
{
    if (segment.format != GST_FORMAT_TIME || segment.rate <= 0
        || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) == FALSE || !GST_BUFFER_PTS_IS_VALID(buffer)
        || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return false;
    const GstClockTime end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    if (end <= segment.start)
        return true;
    const GstClockTime until = step ? GstClockTime(*step) : GST_CLOCK_TIME_NONE;
    if (!GST_CLOCK_TIME_IS_VALID(until))
        return false;
    const GstClockTime endTime = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, end);
    return GST_CLOCK_TIME_IS_VALID(endTime) && endTime <= until;
}

bool beforeTarget(const SkipState &state, GstBuffer *buffer)
{
    return state.units.known() && state.haveSegment && before(state.segment, state.step, buffer);
}

SharedTarget stepTargetOf(GstElement *pipeline)
{
    auto *target = pipeline ? static_cast<SharedTarget *>(g_object_get_qdata(G_OBJECT(pipeline), stepTargetQuark()))
                            : nullptr;
    return target ? *target : nullptr;
}

GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &state = *static_cast<SkipState *>(data);
    if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); event && (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            state.units = AccessUnits(caps);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &state.segment);
            state.haveSegment = true;
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !beforeTarget(state, buffer))
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const bool drop = state.units.unreferenced(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return drop ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

} // namespace

void skipUnreferencedPicturesBeforeTarget(GstElement *h264Decoder, GstElement *pipeline)
{
    GstPad *pad = gst_element_get_static_pad(h264Decoder, "sink");
    if (!pad)
        return;
    auto *state = new SkipState;
    state->step = stepTargetOf(pipeline);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onData, state, [](gpointer state) { delete static_cast<SkipState *>(state); });
    gst_object_unref(pad);
}

void skippingPipeline(GstElement *pipeline)
{
    auto *target = new SharedTarget(std::make_shared<std::atomic<GstClockTime>>(GST_CLOCK_TIME_NONE));
    g_object_set_qdata_full(G_OBJECT(pipeline), stepTargetQuark(), target,
                            [](gpointer target) { delete static_cast<SharedTarget *>(target); });
}

void skipUnreferencedPicturesBefore(GstElement *pipeline, GstClockTime streamTime)
{
    if (auto *target = static_cast<SharedTarget *>(g_object_get_qdata(G_OBJECT(pipeline), stepTargetQuark())))
        **target = streamTime;
}

PicturesBeforeTarget::PicturesBeforeTarget(GstElement *pipeline) : m_step(stepTargetOf(pipeline)) {}

bool PicturesBeforeTarget::holds(const GstSegment &segment, GstBuffer *buffer) const
{
    return before(segment, m_step, buffer);
}
