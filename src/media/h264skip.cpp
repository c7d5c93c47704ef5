/*
 * Puts probes on an H.264 decoder's two pads, so that pictures it need not decode are dropped
 * before it sees them. The sink pad's probe learns the stream's format and segment from passing
 * events, then judges each buffer by them. The source pad's probe catches upstream events that
 * move the target. Both work on one shared state.
 */
#include "h264skip.h"

#include "elements/decodeskip.h"

#include <memory>

namespace {

// Shared by the probes on the decoder's two pads, whichever goes last.
struct SkipState
{
    PicturesBeforeTarget before; // told at the source pad
    // The streaming thread's.
    AccessUnits units;
    GstSegment segment{};
    // Until a segment event arrives, every buffer passes.
    bool haveSegment = false;
};
using SharedState = std::shared_ptr<SkipState>;

GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // The user data is a heap-held shared_ptr, hence the double dereference.
    SkipState &state = **static_cast<SharedState *>(data);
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
    // The cheap tests come first, so only pictures before the target are mapped and parsed.
    if (!buffer || !state.units.known() || !state.haveSegment || !state.before.holds(state.segment, buffer))
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    // A buffer that cannot be read goes to the decoder undropped.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const bool drop = state.units.unreferenced(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return drop ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// The step-target event ends here: the decoder would send it on upstream.
GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    SkipState &state = **static_cast<SharedState *>(data);
    return state.before.follow(GST_PAD_PROBE_INFO_EVENT(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Runs once per probe as it is removed; the second run frees the state.
void deleteShared(gpointer state) { delete static_cast<SharedState *>(state); }

} // namespace

void skipUnreferencedPicturesBeforeTarget(GstElement *h264Decoder)
{
    GstPad *in = gst_element_get_static_pad(h264Decoder, "sink");
    GstPad *out = gst_element_get_static_pad(h264Decoder, "src");
    if (in && out) {
        const SharedState state = std::make_shared<SkipState>();
        gst_pad_add_probe(in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), onData,
                          new SharedState(state), deleteShared);
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, new SharedState(state),
                          deleteShared);
    }
    // The probes live on the pad itself, so only the lookup's reference is given back.
    if (in)
        gst_object_unref(in);
    if (out)
        gst_object_unref(out);
}
