#pragma once
#include <cstddef>
#include <cstdint>

// What of a VP9 packet (one frame, or a superframe of several) tells
// whether a picture is referred to: each frame's uncompressed header up to
// its refresh_frame_flags. The superframe index is read by GStreamer's
// gst_vp9_parser; the header stays ours because gst_vp9_parser reads it
// whole and carries segmentation and colour config from frame to frame
// (GstVp9Parser's context), which the decoder's skip probe, reading only
// the units before a target, cannot keep in step.
//
// A frame that refreshes no reference slot is still read by the next one
// in libavcodec (and libvpx) unless that one is error resilient: its motion
// vectors, its probability contexts, its loop filter deltas and
// segmentation features carry over. Only where every frame is error
// resilient is such a frame one no other refers to.
namespace vp9 {

struct Frame
{
    bool existing = false; // show_existing_frame: nothing to decode
    bool key = false, shown = false, resilient = false, intraOnly = false;
    int refresh = 0; // refresh_frame_flags; 0xff for a keyframe
};

constexpr int kMostFrames = 8; // in a superframe

struct Packet
{
    bool whole = false; // every frame's header read as far as needed
    int count = 0;
    Frame frames[kMostFrames];
};

// The frames of a packet as the demuxers and vp9parse give them: a
// superframe with its index at the end, or a single frame.
Packet readPacket(const std::uint8_t *data, std::size_t size);

// Follows a stream from packet to packet: whether it has been error
// resilient since its last keyframe.
struct Stream
{
    bool resilient = false; // none read yet: not known to be
};

struct Unit
{
    bool frames = false;     // holds a picture to decode
    bool referenced = false; // one of them is kept for others, or could not be read
};

// Reads a packet of the stream, learning from it. A frame that refreshes
// no slot counts as unreferenced when it and every frame since the
// keyframe are error resilient: an encoder makes a stream so throughout
// (libvpx's g_error_resilient, as for temporal layers), and the frame after
// it is taken to be so too.
Unit readUnit(Stream &stream, const std::uint8_t *data, std::size_t size);

} // namespace vp9
