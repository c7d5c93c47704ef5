#include "vp9headers.h"
#include "bits.h"

#include <gst/codecparsers/gstvp9parser.h>

namespace vp9 {
namespace {

using headers::Bits;

constexpr std::uint32_t kSyncCode = 0x498342;
constexpr int kRgb = 7; // color_space

// The uncompressed header as far as refresh_frame_flags; false where it
// cannot be read so far, or is not a frame's.
bool readFrame(const std::uint8_t *data, std::size_t size, Frame &frame)
{
    Bits b(data, size);
    if (b.f(2) != 2) // frame_marker
        return false;
    const int profile = int(b.f(1)) | int(b.f(1)) << 1;
    if (profile == 3 && b.flag()) // reserved_zero
        return false;
    frame = Frame{};
    if (b.flag()) { // show_existing_frame, and frame_to_show_map_idx
        frame.existing = true;
        b.f(3);
        return !b.over();
    }
    frame.key = !b.flag(); // frame_type 0
    frame.shown = b.flag();
    frame.resilient = b.flag();
    if (frame.key) {
        frame.refresh = 0xff;
        return b.f(24) == kSyncCode && !b.over();
    }
    frame.intraOnly = !frame.shown && b.flag();
    if (!frame.resilient)
        b.f(2); // reset_frame_context
    if (frame.intraOnly) {
        if (b.f(24) != kSyncCode)
            return false;
        if (profile > 0) { // color_config
            if (profile >= 2)
                b.f(1); // ten_or_twelve_bit
            if (b.f(3) != kRgb) {
                b.f(1); // color_range
                if (profile == 1 || profile == 3)
                    b.f(3); // subsampling_x, subsampling_y, reserved_zero
            } else if (profile == 1 || profile == 3) {
                b.f(1); // reserved_zero
            }
        }
    }
    frame.refresh = int(b.f(8));
    return !b.over();
}

} // namespace

Packet readPacket(const std::uint8_t *data, std::size_t size)
{
    Packet packet;
    if (!data || size == 0)
        return packet;
    // superframe_index: a marker byte, each frame's size in 1-4 bytes (least
    // significant first), the marker again. gst_vp9_parser reads the index
    // as far as its last byte without checking that the packet holds it:
    // that is checked here first. Where the index's first byte is not the
    // marker (gst_vp9_parser's error), the packet is one frame, as
    // libavcodec's vp9_superframe_split takes it.
    const std::uint8_t marker = data[size - 1];
    const std::size_t frames = (marker & 0x7) + 1, bytes = ((marker >> 3) & 0x3) + 1, index = 2 + bytes * frames;
    static GstVp9Parser *const parser = gst_vp9_parser_new(); // its superframe reading keeps no state
    GstVp9SuperframeInfo info{};
    if ((marker & 0xe0) != 0xc0 || size < index
        || gst_vp9_parser_parse_superframe_info(parser, &info, data, size) != GST_VP9_PARSER_OK
        || info.frames_in_superframe != frames) {
        packet.whole = readFrame(data, size, packet.frames[0]);
        packet.count = packet.whole ? 1 : 0;
        return packet;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t length = info.frame_sizes[i];
        if (length == 0 || length > size - index - at || !readFrame(data + at, length, packet.frames[packet.count]))
            return packet;
        ++packet.count;
        at += length;
    }
    packet.whole = true;
    return packet;
}

Unit readUnit(Stream &stream, const std::uint8_t *data, std::size_t size)
{
    Unit unit;
    const Packet packet = readPacket(data, size);
    for (int i = 0; i < packet.count; ++i) {
        const Frame &frame = packet.frames[i];
        if (frame.existing) // shown again from a slot: decoded from nothing, leaves nothing
            continue;
        stream.resilient = frame.resilient && (stream.resilient || frame.key);
        unit.frames = true;
        unit.referenced |= frame.refresh != 0 || !stream.resilient;
    }
    if (!packet.whole) {
        stream.resilient = false;
        unit.referenced = true;
    }
    return unit;
}

} // namespace vp9
