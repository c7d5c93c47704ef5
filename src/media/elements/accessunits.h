#pragma once
#include "av1headers.h"
#include "vp9headers.h"

#include <gst/codecparsers/gsth264parser.h>
#include <gst/codecparsers/gsth265parser.h>
#include <gst/gst.h>

#include <memory>

// How H.264 or H.265 input frames its NAL units, as its caps say (avc,
// hvc1 or hev1, or byte-stream; whole access units), or AV1 its OBUs (whole
// temporal units), or VP9 its frames (superframes, or frames alone), and
// what an access unit holds. The NAL units, their headers, avcC and the
// H.265 SPS are read by GStreamer's codecparsers (gsth264parser,
// gsth265parser); hvcC's head, which gsth265parser does not read in
// GStreamer 1.22, is walked here, its NAL units read by gsth265parser.
class AccessUnits
{
public:
    explicit AccessUnits(GstCaps *caps = nullptr);
    bool known() const { return m_format != Format::Unknown; }
    bool h265() const { return m_h265; }
    // Whether keyframes are to be read too: they carry what the stream's
    // other units are read by (H.265's SPS, AV1's sequence header).
    bool learnsFromKeyframes() const { return m_h265 || m_format == Format::Obu; }

    struct Picture
    {
        bool slices = false, referenced = false;
        int h265Type = -1; // the NAL unit type of its first slice
        bool unreferenced() const { return slices && !referenced; }
    };
    // What the access unit holds. An H.265 picture counts as unreferenced
    // when it is a sub-layer non-reference picture of the highest sub-layer:
    // pictures of higher sub-layers may refer to the others. How many
    // sub-layers there are the SPS says, in the caps or among the access
    // units read; until one is read, every picture counts as referenced.
    // An AV1 temporal unit counts as unreferenced when none of its frames
    // refreshes a reference slot; until a sequence header is read, each
    // counts as referenced. A VP9 packet counts as unreferenced when none of
    // its frames refreshes a reference slot and the stream has been error
    // resilient since its keyframe (see vp9headers.h), every unit read.
    Picture read(const guint8 *data, gsize size);
    bool unreferenced(const guint8 *data, gsize size) { return read(data, size).unreferenced(); }

private:
    void learnSps(GstH265NalUnit &sps);

    struct Free
    {
        void operator()(GstH264NalParser *parser) const { gst_h264_nal_parser_free(parser); }
        void operator()(GstH265Parser *parser) const { gst_h265_parser_free(parser); }
        void operator()(GstH265SPS *sps) const { delete sps; }
    };
    enum class Format { Unknown, ByteStream, LengthPrefixed, Obu, Vp9 } m_format = Format::Unknown;
    std::unique_ptr<GstH264NalParser, Free> m_h264Parser;
    std::unique_ptr<GstH265Parser, Free> m_h265Parser;
    std::unique_ptr<GstH265SPS, Free> m_sps; // where one is read
    std::unique_ptr<av1::Units> m_av1;
    vp9::Stream m_vp9;
    bool m_h265 = false;
    int m_lengthSize = 4; // bytes of each NAL unit's length, but in a byte stream
    int m_subLayers = 0;  // H.265: as many as the SPS read say; 0 before one
};

// H.265 pictures that cannot be decoded where decoding began: the RASL
// pictures led by the CRA or BLA picture it began at refer to pictures
// before that one. libavcodec parses them and throws them away; they need
// not reach it. Each picture from the start on is to be taken, in decoding
// order, while watching().
class UndecodableLeading
{
public:
    void restart() { m_state = State::BeforeIrap; }
    bool watching() const { return m_state != State::Past; }
    // Whether the picture of that NAL unit type (-1: none) is one of them.
    bool take(int h265Type);

private:
    enum class State { BeforeIrap, Leading, Past } m_state = State::BeforeIrap;
};
