#include "subtitles.h"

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

} // namespace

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
    g_signal_connect(m_sink.get(), "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *buffer, GstPad *pad, gpointer self) {
        static_cast<SubtitleCues *>(self)->take(buffer, pad);
    }), this);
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
