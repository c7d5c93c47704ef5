// The decoder element fed access units in-process, as a demuxer and parser
// would hand them on: a byte for the codec, then units, each after its
// length in two bytes; the stream ends, and the pipeline goes down.
#include "media/elements/decoder.h"

#include <gst/app/gstappsrc.h>

#include <cstdint>

namespace {

// Pairs an element's factory name with the caps that appsrc announces for it, so the byte layout
// promised downstream suits the decoder being run.
struct Codec
{
    const char *element, *caps;
};
// The input's first byte modulo the table's length picks the row: 6 % 4 = 2 gives vpavdec_av1.
// Reordering or adding rows changes which decoder a saved input reaches.
constexpr Codec kCodecs[] = {
    {"vpavdec_h264", "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"},
    {"vpavdec_h265", "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"},
    {"vpavdec_av1", "video/x-av1, stream-format=(string)obu-stream, alignment=(string)tu"},
    {"vpavdec_vp9", "video/x-vp9, alignment=(string)super-frame"},
};

gboolean registerDecoders(GstPlugin *plugin) { return decoder::registerIn(plugin); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gst_init(nullptr, nullptr);
    // Static registration lets gst_element_factory_make find the decoders by name in this process,
    // with no plugin file to load.
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "fuzzed", "The decoders", registerDecoders,
                               "1.0", "Proprietary", "fuzzed", "fuzzed", "fuzzed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Codec &codec = kCodecs[data[0] % G_N_ELEMENTS(kCodecs)];
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *dec = gst_element_factory_make(codec.element, nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    // Aborting makes a missing element a visible crash; returning would let every input pass
    // untested.
    if (!src || !dec || !sink)
        abort();
    GstCaps *caps = gst_caps_from_string(codec.caps);
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    g_object_set(dec, "max-threads", 1, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, dec, sink, nullptr);
    gst_element_link_many(src, dec, sink, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::size_t at = 1;
    for (GstClockTime pts = 0; at + 2 <= size; pts += GST_SECOND / 30) {
        // The length is big-endian and cut to the bytes left: 01 00 asks for 256, but with 10
        // remaining the unit gets 10.
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        // A zero length still pushes an empty buffer and advances the timestamp.
        GstBuffer *unit = length ? gst_buffer_new_memdup(data + at + 2, length) : gst_buffer_new();
        GST_BUFFER_PTS(unit) = GST_BUFFER_DTS(unit) = pts;
        GST_BUFFER_DURATION(unit) = GST_SECOND / 30;
        // The push takes ownership of the unit even when it fails, so nothing is unreferenced
        // here.
        if (gst_app_src_push_buffer(GST_APP_SRC(src), unit) != GST_FLOW_OK)
            break;
        at += 2 + length;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus *bus = gst_element_get_bus(pipeline);
    // A null result after five seconds is accepted, and teardown goes ahead.
    if (GstMessage *end = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
        gst_message_unref(end);
    gst_object_unref(bus);
    // Elements must reach NULL before their last reference goes; the bin owns all three.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return 0;
}
