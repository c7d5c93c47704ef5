/*
 * Two buffer probes fill one shared record: the scaler's input stores the picture with its caps
 * and times under the lock, and the sink's input updates a stamp and a count as atomics. Comparing
 * the two stamps tells a reader whether the kept picture is the one the sink was given last.
 */
#include "keptpicture.h"

namespace {

GstPadProbeReturn onScalerInput(GstPad *pad, GstPadProbeInfo *info, gpointer p)
{
    KeptPicture *self = static_cast<std::shared_ptr<KeptPicture> *>(p)->get();
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime at = GST_CLOCK_TIME_NONE;
    if (GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer))
            at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        gst_event_unref(event);
    }
    CapsPtr caps(gst_pad_get_current_caps(pad));
    // The fields change together under the lock, so a reader never pairs a picture with another
    // one's caps or time.
    const std::lock_guard<std::mutex> hold(self->lock);
    self->picture.reset(gst_buffer_ref(buffer));
    self->caps = std::move(caps);
    self->at = at;
    self->pts = GST_BUFFER_PTS(buffer);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onSinkInput(GstPad *, GstPadProbeInfo *info, gpointer p)
{
    KeptPicture &self = **static_cast<std::shared_ptr<KeptPicture> *>(p);
    self.shownPts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    self.shownBySink++;
    return GST_PAD_PROBE_OK;
}

} // namespace

std::shared_ptr<KeptPicture> KeptPicture::watch(GstPad *scalerIn, GstPad *sinkIn)
{
    auto kept = std::make_shared<KeptPicture>();
    const auto share = [&](GstPad *pad, GstPadProbeCallback callback) {
        // Each probe owns a shared pointer of its own, so the record outlives whichever of the
        // pads or the caller goes first.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, new std::shared_ptr<KeptPicture>(kept),
                          [](gpointer p) { delete static_cast<std::shared_ptr<KeptPicture> *>(p); });
    };
    share(scalerIn, &onScalerInput);
    share(sinkIn, &onSinkInput);
    return kept;
}
