// Access units read for whether other pictures refer to them, as the
// decoder reads them before it decides to leave one out. The input: a
// byte for the stream's kind, a byte for the codec data's length and that
// data, then units, each after its length in two bytes.
#include "media/elements/accessunits.h"

#include <cstdint>

namespace {

GstCaps *capsOf(std::uint8_t kind, const std::uint8_t *config, std::size_t length)
{
    static const char *const kinds[] = {
        "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au",
        "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au",
        "video/x-av1, stream-format=(string)obu-stream, alignment=(string)tu",
        "video/x-h264, stream-format=(string)avc, alignment=(string)au",
        "video/x-h265, stream-format=(string)hvc1, alignment=(string)au",
        "video/x-vp9, alignment=(string)super-frame",
    };
    GstCaps *caps = gst_caps_from_string(kinds[kind % G_N_ELEMENTS(kinds)]);
    if (length > 0) {
        GstBuffer *data = gst_buffer_new_memdup(config, length);
        gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, data, nullptr);
        gst_buffer_unref(data);
    }
    return caps;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gst_init(nullptr, nullptr); // for the caps
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size < 2 + std::size_t(data[1]))
        return 0;
    GstCaps *caps = capsOf(data[0], data + 2, data[1]);
    AccessUnits units(caps);
    gst_caps_unref(caps);
    std::size_t at = 2 + data[1];
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        units.read(data + at + 2, length);
        at += 2 + length;
    }
    return 0;
}
