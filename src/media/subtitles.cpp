#include "subtitles.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// A cue without a duration stays until the next, or this long.
constexpr GstClockTime kUntimedCue = 5 * GST_SECOND;
// Cues that overlap are drawn together, the earliest first; a cue that
// began this many cues before another is no longer looked at.
constexpr int kMostOverlapping = 16;

// SSA and ASS events: the text is the last of nine fields; override blocks
// ({\i1}, {\pos(…)}) are dropped, \N and \n break the line, \h is a space.
std::string ssaText(const std::string &event)
{
    size_t at = 0;
    for (int commas = 0; commas < 8; ++commas) {
        at = event.find(',', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    std::string text;
    for (size_t i = at; i < event.size(); ++i) {
        if (event[i] == '{') {
            const size_t close = event.find('}', i);
            if (close == std::string::npos)
                break;
            i = close;
        } else if (event[i] == '\\' && i + 1 < event.size() && (event[i + 1] == 'N' || event[i + 1] == 'n')) {
            text += '\n';
            ++i;
        } else if (event[i] == '\\' && i + 1 < event.size() && event[i + 1] == 'h') {
            text += ' ';
            ++i;
        } else {
            text += event[i];
        }
    }
    return text;
}

std::string escaped(const std::string &text)
{
    GCharPtr markup(g_markup_escape_text(text.data(), gssize(text.size())));
    return markup ? std::string(markup.get()) : std::string();
}

// Reads EBML: an element's ID (its marker bits kept, as IDs are written)
// and size, and walks a run of elements.
class Ebml
{
public:
    Ebml(const std::string &data, size_t from, size_t to) : m_data(data), m_at(from), m_end(std::min(to, data.size())) {}

    struct Element
    {
        std::uint32_t id;
        size_t start, end; // of its content; end is capped at the data's
    };
    std::optional<Element> next()
    {
        const std::optional<std::uint64_t> id = vint(true), size = id ? vint(false) : std::nullopt;
        if (!size)
            return std::nullopt;
        const size_t start = m_at;
        const bool unknown = *size == kUnknown;
        const size_t end = unknown || *size > m_end - start ? m_end : start + size_t(*size);
        m_at = unknown ? start : end; // an element of unknown size holds the rest
        return Element{std::uint32_t(*id), start, end};
    }

private:
    static constexpr std::uint64_t kUnknown = ~std::uint64_t(0);

    std::optional<std::uint64_t> vint(bool keepMarker)
    {
        if (m_at >= m_end)
            return std::nullopt;
        const auto first = static_cast<unsigned char>(m_data[m_at]);
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1))))
            ++length;
        if (length > 8 || (keepMarker && length > 4) || m_at + length > m_end)
            return std::nullopt;
        std::uint64_t value = keepMarker ? first : first & (0xFF >> length);
        bool allOnes = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(m_data[m_at + i]);
            value = value << 8 | byte;
            allOnes &= byte == 0xFF;
        }
        m_at += length;
        return !keepMarker && allOnes ? kUnknown : value;
    }

    const std::string &m_data;
    size_t m_at, m_end;
};

std::uint64_t unsignedValue(const std::string &data, const Ebml::Element &e)
{
    std::uint64_t value = 0;
    for (size_t i = e.start; i < e.end && i < e.start + 8; ++i)
        value = value << 8 | static_cast<unsigned char>(data[i]);
    return value;
}

} // namespace

std::vector<unsigned long long> matroskaForcedSubtitles(const std::string &head)
{
    constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B,
                            kCluster = 0x1F43B675, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
                            kFlagForced = 0x55AA;
    constexpr std::uint64_t kSubtitleType = 0x11;
    std::vector<unsigned long long> forced;
    Ebml top(head, 0, head.size());
    const std::optional<Ebml::Element> header = top.next();
    std::optional<Ebml::Element> segment = header && header->id == kEbmlHeader ? top.next() : std::nullopt;
    if (!segment || segment->id != kSegment)
        return forced;
    Ebml children(head, segment->start, segment->end);
    for (std::optional<Ebml::Element> e = children.next(); e && e->id != kCluster; e = children.next()) {
        if (e->id != kTracks)
            continue;
        Ebml entries(head, e->start, e->end);
        for (std::optional<Ebml::Element> entry = entries.next(); entry; entry = entries.next()) {
            if (entry->id != kTrackEntry)
                continue;
            std::uint64_t number = 0, type = 0, isForced = 0;
            Ebml fields(head, entry->start, entry->end);
            for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next()) {
                if (f->id == kTrackNumber)
                    number = unsignedValue(head, *f);
                else if (f->id == kTrackType)
                    type = unsignedValue(head, *f);
                else if (f->id == kFlagForced)
                    isForced = unsignedValue(head, *f);
            }
            if (type == kSubtitleType && isForced)
                forced.push_back(number);
        }
        break;
    }
    return forced;
}

bool drawableText(const GstCaps *caps)
{
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s)
        return false;
    if (gst_structure_has_name(s, "text/x-raw")) {
        const gchar *format = gst_structure_get_string(s, "format");
        return !format || g_str_equal(format, "utf8") || g_str_equal(format, "pango-markup");
    }
    return gst_structure_has_name(s, "application/x-ssa") || gst_structure_has_name(s, "application/x-ass");
}

std::string SubtitleCues::markup(const GstCaps *caps, const std::string &payload)
{
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s || !g_utf8_validate(payload.data(), gssize(payload.size()), nullptr))
        return {};
    if (gst_structure_has_name(s, "application/x-ssa") || gst_structure_has_name(s, "application/x-ass"))
        return escaped(ssaText(payload));
    if (g_strcmp0(gst_structure_get_string(s, "format"), "pango-markup") == 0)
        return payload;
    return escaped(payload);
}

SubtitleCues::SubtitleCues() : m_sink(makeElement("fakesink"))
{
    if (!m_sink)
        return;
    // Cues come ahead of their time and take no part in prerolling: sparse
    // streams would hold it up.
    g_object_set(m_sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "signal-handoffs", TRUE,
                 nullptr);
    // A paused sink holds its first cue in preroll, where only the
    // preroll handoff tells of it.
    const auto take = +[](GstElement *, GstBuffer *buffer, GstPad *pad, gpointer self) {
        static_cast<SubtitleCues *>(self)->take(buffer, pad);
    };
    for (const char *signal : {"handoff", "preroll-handoff"})
        g_signal_connect(m_sink.get(), signal, G_CALLBACK(take), this);
}

SubtitleCues::~SubtitleCues()
{
    if (m_sink)
        g_signal_handlers_disconnect_by_data(m_sink.get(), this);
}

// Cues stay once seen: a seek back shows them again without the demuxer
// sending them anew.
void SubtitleCues::take(GstBuffer *buffer, GstPad *pad)
{
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    GstEvent *segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    const GstSegment *segment = nullptr;
    if (segmentEvent)
        gst_event_parse_segment(segmentEvent, &segment);
    const auto streamTime = [&](GstClockTime t) {
        return segment && segment->format == GST_FORMAT_TIME ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, t) : t;
    };
    const GstClockTime start = streamTime(GST_BUFFER_PTS(buffer));
    const GstClockTime end = GST_BUFFER_DURATION_IS_VALID(buffer)
                                 ? streamTime(GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer))
                                 : GST_CLOCK_TIME_NONE;
    if (segmentEvent)
        gst_event_unref(segmentEvent);
    if (!GST_CLOCK_TIME_IS_VALID(start))
        return;
    std::string payload;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        payload.assign(reinterpret_cast<const char *>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
    }
    while (!payload.empty() && (payload.back() == '\0' || payload.back() == '\n' || payload.back() == '\r'))
        payload.pop_back();
    CapsPtr caps(gst_pad_get_current_caps(pad));
    std::string text = markup(caps.get(), payload);
    // An empty cue is kept: it ends an untimed one before it.
    const std::lock_guard<std::mutex> hold(m_lock);
    m_cues[start] = Cue{end, std::move(text)};
}

void SubtitleCues::clear()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_cues.clear();
}

std::string SubtitleCues::textAt(GstClockTime streamTime) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_cues.upper_bound(streamTime);
    std::vector<const std::string *> on;
    for (int n = 0; it != m_cues.begin() && n < kMostOverlapping; ++n) {
        --it;
        const Cue &cue = it->second;
        // An untimed cue lasts until the next one begins.
        if (GST_CLOCK_TIME_IS_VALID(cue.end) ? streamTime < cue.end : n == 0 && streamTime < it->first + kUntimedCue)
            if (!cue.text.empty())
                on.push_back(&cue.text);
    }
    std::string text;
    for (auto i = on.rbegin(); i != on.rend(); ++i)
        text += (text.empty() ? "" : "\n") + **i;
    return text;
}
