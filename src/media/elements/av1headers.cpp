#include "av1headers.h"
#include "bits.h"

#include <algorithm>

namespace av1 {
namespace {

using headers::Bits;

constexpr int kKeyFrame = 0, kIntraOnly = 2, kSwitch = 3;

// Whether the frame header refreshes a reference slot; -1 where it is
// shown again from one (nothing to decode), and where it cannot be read.
// Up to refresh_frame_flags it needs the sequence header alone; what
// follows (frame sizes from the references, order hints, loop filter and
// segmentation carried from primary_ref_frame) is where gst_av1_parser's
// whole parse needs the state of every frame before it.
int refreshes(const Sequence &s, Bits b, int temporalId, int spatialId)
{
    // Such a frame header leaves out the fields below, so the picture is taken as kept without
    // reading it.
    if (s.reducedStill)
        return 1;
    if (b.flag()) // show_existing_frame
        return -1;
    const int type = int(b.f(2));
    const bool intra = type == kKeyFrame || type == kIntraOnly;
    const bool shown = b.flag();
    if (shown && s.decoderModel && !s.equalPictureInterval)
        b.f(s.presentationTimeBits);
    if (!shown)
        b.f(1); // showable_frame
    // Switch frames and shown key frames are error resilient by definition and carry no bit for
    // it; reading one would shift all that follows.
    const bool errorResilient = type == kSwitch || (type == kKeyFrame && shown) ? true : b.flag();
    b.f(1); // disable_cdf_update
    const int screenContent = s.screenContentTools == 2 ? int(b.f(1)) : s.screenContentTools;
    if (screenContent && s.integerMv == 2)
        b.f(1); // force_integer_mv, read for intra pictures too
    if (s.frameIds)
        b.f(s.frameIdBits);
    if (type != kSwitch)
        b.f(1); // frame_size_override_flag
    b.f(s.orderHintBits);
    if (!intra && !errorResilient)
        b.f(3); // primary_ref_frame
    if (s.decoderModel && b.flag()) {
        for (int op = 0; op < s.operatingPoints; ++op) {
            if (!s.decoderModelForOp[op])
                continue;
            const int idc = s.operatingPointIdc[op];
            // The low bits of idc name temporal layers, those from bit 8 spatial ones. With 0x101,
            // only a frame of temporal layer 0 and spatial layer 0 has a removal time here; an idc
            // of 0 covers every layer.
            if (idc == 0 || (((idc >> temporalId) & 1) && ((idc >> (spatialId + 8)) & 1)))
                b.f(s.removalTimeBits);
        }
    }
    // These refresh all the reference slots, so the header has no refresh flags to read.
    if (type == kSwitch || (type == kKeyFrame && shown))
        return 1;
    // One bit for each of the eight slots: 0 means that no later picture can refer to this one. A
    // header that ran out gives 1 instead.
    const std::uint32_t refresh = b.f(8);
    return b.over() ? 1 : refresh != 0;
}

// Calls each(obu) for each OBU; false where one cannot be told apart from
// what follows. OBUs outside the operating point gst_av1_parser chose
// (GST_AV1_PARSER_DROP) are read too: it may not be the decoder's.
template <typename Each> bool eachObu(GstAV1Parser *parser, const std::uint8_t *data, std::size_t size, Each each)
{
    if (size > G_MAXUINT32)
        return false;
    while (size > 0) {
        GstAV1OBU obu;
        guint32 consumed = 0;
        const GstAV1ParserResult result = gst_av1_parser_identify_one_obu(parser, data, guint32(size), &obu, &consumed);
        if ((result != GST_AV1_PARSER_OK && result != GST_AV1_PARSER_DROP) || consumed == 0 || consumed > size)
            return false;
        each(obu);
        data += consumed;
        size -= consumed;
    }
    return true;
}

Sequence sequenceOf(const GstAV1SequenceHeaderOBU &h)
{
    Sequence n;
    n.known = true;
    n.reducedStill = h.reduced_still_picture_header;
    n.decoderModel = h.decoder_model_info_present_flag;
    n.equalPictureInterval = h.timing_info_present_flag && h.timing_info.equal_picture_interval;
    if (n.decoderModel) {
        n.presentationTimeBits = h.decoder_model_info.frame_presentation_time_length_minus_1 + 1;
        n.removalTimeBits = h.decoder_model_info.buffer_removal_time_length_minus_1 + 1;
    }
    n.operatingPoints = std::min(int(h.operating_points_cnt_minus_1) + 1, 32);
    for (int i = 0; i < n.operatingPoints; ++i) {
        n.operatingPointIdc[i] = h.operating_points[i].idc;
        n.decoderModelForOp[i] = n.decoderModel && h.operating_points[i].decoder_model_present_for_this_op;
    }
    n.frameIds = !n.reducedStill && h.frame_id_numbers_present_flag;
    if (n.frameIds)
        n.frameIdBits = h.additional_frame_id_length_minus_1 + 1 + h.delta_frame_id_length_minus_2 + 2;
    n.screenContentTools = h.seq_force_screen_content_tools;
    n.integerMv = h.seq_force_integer_mv;
    n.orderHintBits = h.order_hint_bits;
    return n;
}

} // namespace

Units::Units() : m_parser(gst_av1_parser_new()) {}

void Units::learnSequence(const GstAV1OBU &obu)
{
    // GStreamer 1.22's sequence header parse checks the bits left for the
    // frame size fields before it reads their widths, and reads past the
    // OBU by up to four bytes; once past, its checks of what is left wrap
    // round and pass. It reads a copy with more zeros after it than the
    // syntax can span, and its trailing bits check then fails a header that
    // ran past its end.
    constexpr std::size_t kBeyond = 1024;
    m_room.assign(obu.data, obu.data + obu.obu_size);
    m_room.resize(obu.obu_size + kBeyond, 0);
    GstAV1OBU copy = obu;
    copy.data = m_room.data();
    GstAV1SequenceHeaderOBU header{};
    if (gst_av1_parser_parse_sequence_header_obu(m_parser.get(), &copy, &header) == GST_AV1_PARSER_OK)
        m_sequence = sequenceOf(header);
}

Unit Units::read(const std::uint8_t *data, std::size_t size)
{
    Unit unit;
    const bool whole = eachObu(m_parser.get(), data, size, [&](GstAV1OBU &obu) {
        if (obu.obu_type == GST_AV1_OBU_SEQUENCE_HEADER) {
            learnSequence(obu);
        } else if (obu.obu_type == GST_AV1_OBU_FRAME_HEADER || obu.obu_type == GST_AV1_OBU_FRAME) {
            const int r = m_sequence.known ? refreshes(m_sequence, Bits(obu.data, obu.obu_size), obu.header.obu_temporal_id,
                                                       obu.header.obu_spatial_id)
                                           : 1;
            if (r >= 0)
                unit.frames = true;
            unit.referenced |= r > 0;
        }
    });
    unit.referenced |= !whole;
    return unit;
}

void Units::readConfig(const std::uint8_t *data, std::size_t size)
{
    // av1C: four bytes, then configOBUs.
    if (size > 4)
        eachObu(m_parser.get(), data + 4, size - 4, [&](GstAV1OBU &obu) {
            if (obu.obu_type == GST_AV1_OBU_SEQUENCE_HEADER)
                learnSequence(obu);
        });
}

} // namespace av1
