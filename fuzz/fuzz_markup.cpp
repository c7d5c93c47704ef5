// A text cue, as a file's subtitle track carries it, made an ASS event's
// text: Pango markup (the first byte odd) or plain text.
#include "media/subtitles/markup.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gst_init(nullptr, nullptr); // for the caps
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static GstCaps *const markup = gst_caps_from_string("text/x-raw, format=(string)pango-markup");
    static GstCaps *const plain = gst_caps_from_string("text/x-raw, format=(string)utf8");
    const std::string payload(reinterpret_cast<const char *>(data) + 1, size - 1);
    assText(data[0] & 1 ? markup : plain, payload);
    return 0;
}
