#include "accessunits.h"

#include <algorithm>

namespace {

// What a codecparser's identify says of the NAL unit at an offset.
enum class Nal { Whole, Last, None, Broken };

template <typename Result> Nal nalOf(Result result, Result ok, Result noNalEnd, Result noNal, Result error)
{
    if (result == ok)
        return Nal::Whole;
    if (result == noNalEnd)
        return Nal::Last;
    if (result == noNal || result == error) // no start code, or too few bytes after the last NAL unit
        return Nal::None;
    return Nal::Broken;
}

// Calls take(&nalu) for each NAL unit of an access unit, found by
// identify(offset, nalu); take(nullptr) for a broken one, and then no more.
// In a length-prefixed stream, a tail no longer than a length is left, and
// whatever is not a whole unit is broken.
template <typename Unit, typename Identify, typename Take>
void eachNal(bool byteStream, int lengthSize, gsize size, Identify identify, Take take)
{
    if (size > G_MAXUINT)
        return take(nullptr);
    for (gsize at = 0; byteStream ? at < size : at + lengthSize < size;) {
        Unit nalu{};
        const Nal nal = identify(guint(at), nalu);
        if (byteStream && nal == Nal::None)
            return;
        if ((!byteStream && nal != Nal::Whole) || nal == Nal::Broken || gsize(nalu.offset) + nalu.size > size
            || (!byteStream && nalu.size == 0))
            return take(nullptr);
        take(&nalu);
        if (nal == Nal::Last)
            return;
        // An end of sequence or of stream may be told as of no size.
        at = gsize(nalu.offset) + std::max<gsize>(nalu.size, 1);
    }
}

GstBuffer *codecData(const GstStructure *s)
{
    const GValue *value = gst_structure_get_value(s, "codec_data");
    return value && G_VALUE_HOLDS(value, GST_TYPE_BUFFER) ? gst_value_get_buffer(value) : nullptr;
}

} // namespace

AccessUnits::AccessUnits(GstCaps *caps)
{
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar *format = s ? gst_structure_get_string(s, "stream-format") : nullptr;
    const gchar *alignment = s ? gst_structure_get_string(s, "alignment") : nullptr;
    if (s && gst_structure_has_name(s, "video/x-av1") && g_strcmp0(format, "obu-stream") == 0
        && g_strcmp0(alignment, "tu") == 0) {
        m_format = Format::Obu;
        m_av1 = std::make_unique<av1::Units>();
        if (GstBuffer *config = codecData(s)) {
            GstMapInfo map;
            if (gst_buffer_map(config, &map, GST_MAP_READ)) {
                m_av1->readConfig(map.data, map.size);
                gst_buffer_unmap(config, &map);
            }
        }
        return;
    }
    // Whole superframes, or the frames vp9parse splits them into: either
    // way each frame's header is at its start.
    if (s && gst_structure_has_name(s, "video/x-vp9")) {
        m_format = Format::Vp9;
        return;
    }
    if (!format || g_strcmp0(alignment, "au") != 0)
        return;
    m_h265 = gst_structure_has_name(s, "video/x-h265");
    if (!m_h265 && !gst_structure_has_name(s, "video/x-h264"))
        return;
    if (m_h265)
        m_h265Parser.reset(gst_h265_parser_new());
    else
        m_h264Parser.reset(gst_h264_nal_parser_new());
    if (g_str_equal(format, "byte-stream")) {
        m_format = Format::ByteStream;
        return;
    }
    GstBuffer *config = codecData(s);
    if (!config)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(config, &map, GST_MAP_READ))
        return;
    if (!m_h265 && (g_str_equal(format, "avc") || g_str_equal(format, "avc3"))) {
        GstH264DecoderConfigRecord *record = nullptr;
        if (gst_h264_parser_parse_decoder_config_record(m_h264Parser.get(), map.data, map.size, &record)
            == GST_H264_PARSER_OK) {
            m_lengthSize = record->length_size_minus_one + 1;
            m_format = Format::LengthPrefixed;
        }
        if (record)
            gst_h264_decoder_config_record_free(record);
    } else if (m_h265 && (g_str_equal(format, "hvc1") || g_str_equal(format, "hev1")) && map.size > 22) {
        // HEVCDecoderConfigurationRecord: its SPS are in the arrays after
        // the 23 bytes of its head, each after its length in two bytes.
        m_lengthSize = (map.data[21] & 0x3) + 1;
        m_format = Format::LengthPrefixed;
        for (gsize at = 23, arrays = map.data[22]; arrays > 0 && at + 3 <= map.size; --arrays) {
            gsize units = gsize(map.data[at + 1]) << 8 | map.data[at + 2];
            for (at += 3; units > 0 && at + 2 <= map.size; --units) {
                GstH265NalUnit nalu{};
                if (gst_h265_parser_identify_nalu_hevc(m_h265Parser.get(), map.data, guint(at), map.size, 2, &nalu)
                    != GST_H265_PARSER_OK)
                    break;
                if (nalu.type == GST_H265_NAL_SPS && nalu.layer_id == 0)
                    learnSps(nalu);
                at = gsize(nalu.offset) + nalu.size;
            }
        }
    }
    gst_buffer_unmap(config, &map);
}

void AccessUnits::learnSps(GstH265NalUnit &nalu)
{
    if (!m_sps)
        m_sps.reset(new GstH265SPS);
    if (gst_h265_parser_parse_sps(m_h265Parser.get(), &nalu, m_sps.get(), TRUE) == GST_H265_PARSER_OK)
        m_subLayers = std::max(m_subLayers, m_sps->max_sub_layers_minus1 + 1);
}

AccessUnits::Picture AccessUnits::read(const guint8 *data, gsize size)
{
    Picture picture;
    if (m_format == Format::Unknown)
        return picture;
    if (m_format == Format::Obu) {
        const av1::Unit unit = m_av1->read(data, size);
        picture.slices = unit.frames;
        picture.referenced = unit.referenced;
        return picture;
    }
    if (m_format == Format::Vp9) {
        const vp9::Unit unit = vp9::readUnit(m_vp9, data, size);
        picture.slices = unit.frames;
        picture.referenced = unit.referenced;
        return picture;
    }
    const bool byteStream = m_format == Format::ByteStream;
    const guint8 lengthSize = guint8(m_lengthSize);
    if (!m_h265) {
        GstH264NalParser *parser = m_h264Parser.get();
        eachNal<GstH264NalUnit>(
            byteStream, m_lengthSize, size,
            [&](guint at, GstH264NalUnit &nalu) {
                return nalOf(byteStream ? gst_h264_parser_identify_nalu(parser, data, at, size, &nalu)
                                        : gst_h264_parser_identify_nalu_avc(parser, data, at, size, lengthSize, &nalu),
                             GST_H264_PARSER_OK, GST_H264_PARSER_NO_NAL_END, GST_H264_PARSER_NO_NAL,
                             GST_H264_PARSER_ERROR);
            },
            [&](const GstH264NalUnit *nalu) {
                const int type = nalu ? int(nalu->type) : int(GST_H264_NAL_SLICE); // broken: counts as a reference
                if (type >= GST_H264_NAL_SLICE && type <= GST_H264_NAL_SLICE_IDR) {
                    picture.slices = true;
                    picture.referenced |= !nalu || nalu->ref_idc != 0;
                } else if (type == GST_H264_NAL_SLICE_EXT || type == GST_H264_NAL_SLICE_DEPTH) {
                    picture.referenced = true; // extension slices: not judged here
                }
            });
        return picture;
    }
    int lowestSubLayer = 8;
    GstH265Parser *parser = m_h265Parser.get();
    eachNal<GstH265NalUnit>(
        byteStream, m_lengthSize, size,
        [&](guint at, GstH265NalUnit &nalu) {
            return nalOf(byteStream ? gst_h265_parser_identify_nalu(parser, data, at, size, &nalu)
                                    : gst_h265_parser_identify_nalu_hevc(parser, data, at, size, lengthSize, &nalu),
                         GST_H265_PARSER_OK, GST_H265_PARSER_NO_NAL_END, GST_H265_PARSER_NO_NAL, GST_H265_PARSER_ERROR);
        },
        [&](GstH265NalUnit *nalu) {
            if (!nalu) {
                picture.referenced = true;
                return;
            }
            const int type = nalu->type, subLayer = int(nalu->temporal_id_plus1) - 1;
            if (nalu->layer_id != 0) // other layers' units: libavcodec decodes none of them
                return;
            if (type == GST_H265_NAL_SPS) {
                learnSps(*nalu);
            } else if (type < 32) {
                if (!picture.slices)
                    picture.h265Type = type;
                picture.slices = true;
                // Sub-layer non-reference pictures have the even types below 16.
                picture.referenced |= type >= 16 || (type & 1) != 0 || subLayer < 0;
                lowestSubLayer = std::min(lowestSubLayer, subLayer);
            }
        });
    picture.referenced |= m_subLayers == 0 || lowestSubLayer != m_subLayers - 1;
    return picture;
}

bool UndecodableLeading::take(int h265Type)
{
    const bool irap = h265Type >= 16 && h265Type <= 23, rasl = h265Type == 8 || h265Type == 9;
    const bool radl = h265Type == 6 || h265Type == 7;
    if (h265Type < 0 || m_state == State::Past)
        return false;
    if (m_state == State::BeforeIrap) {
        // BLA_W_LP, BLA_W_RADL, BLA_N_LP and CRA_NUT may lead RASL pictures.
        if (irap)
            m_state = h265Type <= 18 || h265Type == 21 ? State::Leading : State::Past;
        return false;
    }
    // Leading pictures come before the first trailing one, in decoding order.
    if (rasl)
        return true;
    if (!radl)
        m_state = State::Past;
    return false;
}
