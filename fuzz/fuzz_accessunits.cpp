// Access units read for whether other pictures refer to them, as the
// decoder reads them before it decides to leave one out. The input: a
// byte for the stream's kind, a byte for the codec data's length and that
// data, then units, each after its length in two bytes.
#include "media/elements/accessunits.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// GStreamer's codecparsers are not instrumented: AddressSanitizer sees
// none of their reads. So each unit is also copied against a page that
// cannot be read, once starting right after one and once ending right
// before one, where a read outside it faults.
class Fenced
{
public:
    Fenced()
    {
        m_page = std::size_t(sysconf(_SC_PAGESIZE));
        m_room = (0x10000 + m_page - 1) / m_page * m_page; // the longest unit
        m_map = static_cast<std::uint8_t *>(
            mmap(nullptr, m_room + 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_map, m_page, PROT_NONE);
        mprotect(m_map + m_page + m_room, m_page, PROT_NONE);
    }
    const std::uint8_t *atStart(const std::uint8_t *data, std::size_t length)
    {
        return static_cast<const std::uint8_t *>(std::memcpy(m_map + m_page, data, length));
    }
    const std::uint8_t *atEnd(const std::uint8_t *data, std::size_t length)
    {
        return static_cast<const std::uint8_t *>(std::memcpy(m_map + m_page + m_room - length, data, length));
    }

private:
    std::size_t m_page = 0, m_room = 0;
    std::uint8_t *m_map = nullptr;
};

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
    AccessUnits units(caps), fromStart(caps), toEnd(caps);
    gst_caps_unref(caps);
    static Fenced fenced;
    std::size_t at = 2 + data[1];
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        units.read(data + at + 2, length);
        fromStart.read(fenced.atStart(data + at + 2, length), length);
        toEnd.read(fenced.atEnd(data + at + 2, length), length);
        at += 2 + length;
    }
    return 0;
}
