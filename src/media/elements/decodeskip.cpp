#include "decodeskip.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr const char *kStepTarget = "vpavdec-step-target";

} // namespace

namespace {

// Calls take(nal, bytes) for each NAL unit of an access unit, `bytes` up to
// its end (in a byte stream, up to the buffer's); take(nullptr, 0) for a
// broken one, and then no more.
template <typename Take> void eachNal(bool byteStream, int lengthSize, const guint8 *data, gsize size, Take take)
{
    if (byteStream) {
        for (gsize at = 0; at + 3 < size; ++at) {
            if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
                take(data + at + 3, size - at - 3);
                at += 3;
            }
        }
        return;
    }
    for (gsize at = 0; at + lengthSize < size;) {
        gsize length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = length << 8 | data[at + i];
        at += lengthSize;
        if (length == 0 || at + length > size)
            return take(nullptr, 0);
        take(data + at, length);
        at += length;
    }
}

constexpr int kH265Sps = 33;

} // namespace

AccessUnits::AccessUnits(GstCaps *caps)
{
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar *format = s ? gst_structure_get_string(s, "stream-format") : nullptr;
    const gchar *alignment = s ? gst_structure_get_string(s, "alignment") : nullptr;
    if (s && gst_structure_has_name(s, "video/x-av1") && g_strcmp0(format, "obu-stream") == 0
        && g_strcmp0(alignment, "tu") == 0) {
        m_format = Format::Obu;
        const GValue *codecData = gst_structure_get_value(s, "codec_data");
        if (GstBuffer *config = codecData && G_VALUE_HOLDS(codecData, GST_TYPE_BUFFER) ? gst_value_get_buffer(codecData) : nullptr) {
            GstMapInfo map;
            if (gst_buffer_map(config, &map, GST_MAP_READ)) {
                av1::readConfig(m_av1, map.data, map.size);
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
    if (g_str_equal(format, "byte-stream")) {
        m_format = Format::ByteStream;
        return;
    }
    const GValue *codecData = gst_structure_get_value(s, "codec_data");
    GstBuffer *config = codecData && G_VALUE_HOLDS(codecData, GST_TYPE_BUFFER) ? gst_value_get_buffer(codecData) : nullptr;
    if (!config)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(config, &map, GST_MAP_READ))
        return;
    if (!m_h265 && (g_str_equal(format, "avc") || g_str_equal(format, "avc3")) && map.size > 4) {
        m_lengthSize = (map.data[4] & 0x3) + 1;
        m_format = Format::LengthPrefixed;
    } else if (m_h265 && (g_str_equal(format, "hvc1") || g_str_equal(format, "hev1")) && map.size > 22) {
        // HEVCDecoderConfigurationRecord: its SPS are in the arrays after
        // the 23 bytes of its head.
        m_lengthSize = (map.data[21] & 0x3) + 1;
        m_format = Format::LengthPrefixed;
        for (gsize at = 23, arrays = map.data[22]; arrays > 0 && at + 3 <= map.size; --arrays) {
            const int type = map.data[at] & 0x3f;
            gsize units = gsize(map.data[at + 1]) << 8 | map.data[at + 2];
            for (at += 3; units > 0 && at + 2 <= map.size; --units) {
                const gsize length = gsize(map.data[at]) << 8 | map.data[at + 1];
                at += 2;
                if (at + length > map.size)
                    break;
                if (type == kH265Sps)
                    learnSps(map.data + at, length);
                at += length;
            }
        }
    }
    gst_buffer_unmap(config, &map);
}

void AccessUnits::learnSps(const guint8 *nal, gsize size)
{
    // After its two bytes of header: sps_video_parameter_set_id (4 bits),
    // sps_max_sub_layers_minus1 (3).
    if (size >= 3)
        m_subLayers = std::max(m_subLayers, ((nal[2] >> 1) & 0x7) + 1);
}

AccessUnits::Picture AccessUnits::read(const guint8 *data, gsize size)
{
    Picture picture;
    if (m_format == Format::Unknown)
        return picture;
    if (m_format == Format::Obu) {
        const av1::Unit unit = av1::readTemporalUnit(m_av1, data, size);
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
    if (!m_h265) {
        eachNal(byteStream, m_lengthSize, data, size, [&](const guint8 *nal, gsize) {
            const int header = nal ? nal[0] : 0x60 | 1; // broken: counts as a reference
            const int type = header & 0x1f;
            if (type >= 1 && type <= 5) {
                picture.slices = true;
                picture.referenced |= (header & 0x60) != 0;
            } else if (type == 20 || type == 21) {
                picture.referenced = true; // extension slices: not judged here
            }
        });
        return picture;
    }
    int lowestSubLayer = 8;
    eachNal(byteStream, m_lengthSize, data, size, [&](const guint8 *nal, gsize bytes) {
        if (!nal || bytes < 2) {
            picture.referenced = true;
            return;
        }
        const int type = (nal[0] >> 1) & 0x3f, layer = (nal[0] & 1) << 5 | nal[1] >> 3, subLayer = (nal[1] & 0x7) - 1;
        if (layer != 0) // other layers' units: libavcodec decodes none of them
            return;
        if (type == kH265Sps) {
            learnSps(nal, bytes);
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

GstEvent *newStepTargetEvent(GstClockTime streamTime)
{
    return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                gst_structure_new(kStepTarget, "stream-time", G_TYPE_UINT64, guint64(streamTime),
                                                  nullptr));
}

bool parseStepTargetEvent(GstEvent *event, GstClockTime &streamTime)
{
    if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !gst_event_has_name(event, kStepTarget))
        return false;
    guint64 time = GST_CLOCK_TIME_NONE;
    gst_structure_get_uint64(gst_event_get_structure(event), "stream-time", &time);
    streamTime = time;
    return true;
}

bool PicturesBeforeTarget::follow(GstEvent *event)
{
    GstClockTime target = GST_CLOCK_TIME_NONE;
    if (!parseStepTargetEvent(event, target))
        return false;
    m_step = target;
    return true;
}

bool PicturesBeforeTarget::holds(const GstSegment &segment, GstBuffer *buffer) const
{
    if (segment.format != GST_FORMAT_TIME || segment.rate <= 0
        || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) == FALSE || !GST_BUFFER_PTS_IS_VALID(buffer)
        || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return false;
    const GstClockTime end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    if (end <= segment.start)
        return true;
    const GstClockTime until = m_step;
    if (!GST_CLOCK_TIME_IS_VALID(until))
        return false;
    const GstClockTime endTime = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, end);
    return GST_CLOCK_TIME_IS_VALID(endTime) && endTime <= until;
}
