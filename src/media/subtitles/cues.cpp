#include "cues.h"

#include "libass.h"

#include <ass/ass.h>

#include <algorithm>

namespace {

// A text cue without a duration stays until the next, or this long.
constexpr long long kUntimedCueMs = 5000;

// Text cues look as mpv draws them by default: its font size 55 and border
// 3 at a height of 720, white with a black outline and no shadow, 22 above
// the bottom.
constexpr char kTextHeader[] =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1280\n"
    "PlayResY: 720\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,55,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,3,0,2,25,25,22,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

bool isScript(const GstStructure *s)
{
    return gst_structure_has_name(s, "application/x-ssa") || gst_structure_has_name(s, "application/x-ass");
}

const GstStructure *firstStructure(const GstCaps *caps)
{
    return caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
}

} // namespace

SubtitleCues::SubtitleCues()
{
    Libass &ass = libass();
    const std::lock_guard<std::mutex> hold(ass.lock);
    if (ass.library && (m_track = ass_new_track(ass.library)))
        ++ass.tracks;
}

SubtitleCues::~SubtitleCues()
{
    if (!m_track)
        return;
    Libass &ass = libass();
    const std::lock_guard<std::mutex> hold(ass.lock);
    ass_free_track(m_track);
    --ass.tracks;
}

void SubtitleCues::setCaps(const GstCaps *caps)
{
    const GstStructure *s = firstStructure(caps);
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_track || !s || m_header)
        return;
    m_header = true;
    m_script = isScript(s);
    std::string header = kTextHeader;
    if (m_script) {
        const GValue *value = gst_structure_get_value(s, "codec_data");
        GstBuffer *data = value && G_VALUE_HOLDS(value, GST_TYPE_BUFFER) ? gst_value_get_buffer(value) : nullptr;
        GstMapInfo map;
        if (data && gst_buffer_map(data, &map, GST_MAP_READ)) {
            header.assign(reinterpret_cast<const char *>(map.data), map.size);
            gst_buffer_unmap(data, &map);
        }
    }
    ass_process_codec_private(m_track, header.data(), int(header.size()));
}

void SubtitleCues::setVideoSize(int width, int height)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_videoWidth = width;
    m_videoHeight = height;
}

void SubtitleCues::take(GstClockTime start, GstClockTime duration, const std::string &payload)
{
    const long long startMs = static_cast<long long>(start / GST_MSECOND);
    std::string text = payload;
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_track)
        return;
    if (!m_header) { // no caps came: plain text
        m_header = true;
        ass_process_codec_private(m_track, const_cast<char *>(kTextHeader), int(sizeof kTextHeader - 1));
    }
    const long long durationMs = GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<long long>(duration / GST_MSECOND) : -1;
    if (!m_taken.emplace(startMs, durationMs, text).second)
        return;
    // A cue without a duration ends where the next one begins; one that
    // comes again after a seek back ends none.
    if (m_untimed >= 0 && m_untimed < m_track->n_events) {
        ASS_Event &before = m_track->events[m_untimed];
        if (startMs > before.Start)
            before.Duration = std::min(startMs - before.Start, before.Duration);
        m_untimed = -1;
    }
    if (text.empty())
        return; // an empty cue ends an untimed one
    // Matroska's form of an event: its read order and layer first, then as
    // in the script's events.
    std::string event = m_script ? text : std::to_string(m_readOrder) + ",0,Default,,0,0,0,," + text;
    ++m_readOrder;
    const int events = m_track->n_events;
    ass_process_chunk(m_track, event.data(), int(event.size()), startMs, durationMs >= 0 ? durationMs : kUntimedCueMs);
    if (durationMs < 0 && m_track->n_events > events)
        m_untimed = m_track->n_events - 1;
}

bool isSubtitles(const GstCaps *caps)
{
    const GstStructure *s = firstStructure(caps);
    if (!s)
        return false;
    const gchar *name = gst_structure_get_name(s);
    return g_str_has_prefix(name, "text/") || g_str_has_prefix(name, "subpicture/") || isScript(s)
           || g_str_has_prefix(name, "subtitle/") || g_str_has_prefix(name, "application/x-subtitle");
}

bool drawableText(const GstCaps *caps)
{
    const GstStructure *s = firstStructure(caps);
    if (!s)
        return false;
    if (gst_structure_has_name(s, "text/x-raw")) {
        const gchar *format = gst_structure_get_string(s, "format");
        return !format || g_str_equal(format, "utf8") || g_str_equal(format, "pango-markup");
    }
    return isScript(s);
}
