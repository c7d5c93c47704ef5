#include "subtitles.h"

#include <ass/ass.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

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

// Script cues arrive as ready event fields, other text has to be wrapped into them, so this test
// picks the header, the event form and the scaling. The structure must not be null.
bool isScript(const GstStructure *s)
{
    return gst_structure_has_name(s, "application/x-ssa") || gst_structure_has_name(s, "application/x-ass");
}

// Only the first structure counts. Null caps and caps without a structure both give null, so
// callers have one pointer to test.
const GstStructure *firstStructure(const GstCaps *caps)
{
    return caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
}

// Plain text as ASS text: braces would open override blocks, and a line
// break is \N.
void appendPlain(std::string &out, const char *text, size_t length)
{
    // Going byte by byte is sound for UTF-8, as the characters tested are ASCII and do not occur
    // inside a longer sequence. "a{b}" followed by CR LF becomes "a\{b\}\N".
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '{' || c == '}')
            out += '\\';
        // Dropping the carriage return makes CR LF one line break.
        if (c == '\r')
            continue;
        if (c == '\n')
            out += "\\N";
        else
            out += c;
    }
}

// "#RRGGBB" (or "#RGB", or one of a few names) as ASS's &HBBGGRR&.
std::optional<std::string> assColour(std::string value)
{
    // Names are replaced by their hex form first, so they pass through the same checks as a
    // literal colour.
    static const std::pair<const char *, const char *> names[] = {
        {"white", "#ffffff"}, {"black", "#000000"}, {"red", "#ff0000"},     {"green", "#008000"},
        {"lime", "#00ff00"},  {"blue", "#0000ff"},  {"yellow", "#ffff00"},  {"cyan", "#00ffff"},
        {"aqua", "#00ffff"},  {"magenta", "#ff00ff"}, {"fuchsia", "#ff00ff"}, {"grey", "#808080"},
        {"gray", "#808080"},  {"silver", "#c0c0c0"}, {"orange", "#ffa500"}, {"purple", "#800080"}};
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto &[name, hex] : names)
        if (value == name)
            value = hex;
    // The hash is optional: "ff0000" is taken like "#ff0000".
    if (!value.empty() && value[0] == '#')
        value.erase(0, 1);
    // Each digit of the short form is doubled: "f80" becomes "ff8800".
    if (value.size() == 3)
        value = {value[0], value[0], value[1], value[1], value[2], value[2]};
    // Other lengths, eight digits with alpha among them, and unknown names give no colour, and the
    // caller then leaves the colour in force alone.
    if (value.size() != 6 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // ASS wants blue first, so the pairs are swapped: "FFA500" becomes "&H00A5FF&".
    return "&H" + value.substr(4, 2) + value.substr(2, 2) + value.substr(0, 2) + "&";
}

// The value of `name="…"` (or '…', or bare) in a tag's attributes.
std::optional<std::string> attribute(const std::string &tag, const char *name)
{
    // The name is searched for in a lowered copy, so `name` must be given in lower case; the value
    // is cut from the original tag and keeps its case. Both strings have the same length, so
    // positions carry over.
    std::string lower = tag;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t length = std::strlen(name);
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        // A hit inside a longer word is passed over: "color" is not taken from "bgcolor".
        if (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1])))
            continue;
        size_t i = at + length;
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        // Without an equals sign this is no attribute of that name, as with "colors=", and the
        // search goes on behind it.
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        // Reading the quote also steps over it. A bare value has no quote and ends at a space or
        // '>'.
        const char quote = i < tag.size() && (tag[i] == '"' || tag[i] == '\'') ? tag[i++] : 0;
        const size_t end = quote ? tag.find(quote, i) : tag.find_first_of(" >", i);
        // If the closing mark is absent, the value is the rest of the tag.
        return tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    return std::nullopt;
}

// Markup as players take it in text cues (SRT's HTML-like tags, Pango's
// own): styles and colours become override tags, every other tag is
// dropped, and entities are read.
std::string markupToAss(const std::string &markup)
{
    std::string out;
    // What each open <font> or <span> set, undone at its end; the colours
    // in force, innermost last.
    std::vector<std::pair<std::string, bool>> undo;
    // This holds one colour for each entry of `undo` whose flag is true, so both stacks must be
    // pushed and popped together.
    std::vector<std::string> colours;
    for (size_t i = 0; i < markup.size();) {
        const char c = markup[i];
        if (c == '<') {
            const size_t close = markup.find('>', i);
            if (close == std::string::npos) {
                // A '<' that nothing closes is text, and the rest of the cue goes out literally,
                // its entities unread.
                appendPlain(out, markup.data() + i, markup.size() - i);
                break;
            }
            const std::string tag = markup.substr(i + 1, close - i - 1);
            i = close + 1;
            const bool ending = !tag.empty() && tag[0] == '/';
            // `ending` counts as 0 or 1 here and skips the slash: "/font" gives "font", and "br/"
            // gives "br".
            std::string name = tag.substr(ending, tag.find_first_of(" /", ending) - ending);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
            if (name == "i" || name == "b" || name == "u" || name == "s") {
                // These need no stack: "<i>" becomes "{\i1}" and "</i>" becomes "{\i0}", whatever
                // the nesting.
                out += "{\\" + name + (ending ? "0}" : "1}");
            } else if ((name == "font" || name == "span") && ending) {
                // An end tag without an open one changes nothing. <font> and <span> share the
                // stack, so an end tag closes the innermost of either.
                if (undo.empty())
                    continue;
                out += undo.back().first;
                if (undo.back().second)
                    colours.pop_back();
                undo.pop_back();
            } else if (name == "font" || name == "span") {
                std::string set, reset;
                const std::optional<std::string> colour = attribute(tag, name == "font" ? "color" : "foreground");
                const std::optional<std::string> ass = colour ? assColour(*colour) : std::nullopt;
                if (ass) {
                    set += "\\c" + *ass;
                    // The reset must be built before the new colour is pushed, as it names the one
                    // outside. For red within yellow, it is "\c&H00FFFF&", yellow again.
                    reset += "\\c" + (colours.empty() ? std::string() : colours.back()); // bare: the style's
                    colours.push_back(*ass);
                }
                if (name == "span") {
                    if (attribute(tag, "weight").value_or("") == "bold")
                        set += "\\b1", reset += "\\b0";
                    if (attribute(tag, "style").value_or("") == "italic")
                        set += "\\i1", reset += "\\i0";
                    // An absent attribute counts as "none", and every other value, such as
                    // "single", underlines.
                    if (attribute(tag, "underline").value_or("none") != "none")
                        set += "\\u1", reset += "\\u0";
                }
                if (!set.empty())
                    out += "{" + set + "}";
                // An entry is pushed even when the tag set nothing; otherwise its end tag would
                // undo the tag around it.
                undo.emplace_back(reset.empty() ? std::string() : "{" + reset + "}", ass.has_value());
            }
            continue;
        }
        if (c == '&') {
            const size_t semi = markup.find(';', i);
            const std::string entity = semi == std::string::npos ? std::string() : markup.substr(i + 1, semi - i - 1);
            // These can go out without appendPlain, since none of them is a brace or line break,
            // and "\h", the hard space of ASS, must keep its backslash.
            static const std::pair<const char *, const char *> named[] = {
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\\h"}};
            bool known = false;
            for (const auto &[n, text] : named)
                if (entity == n) {
                    out += text;
                    known = true;
                }
            if (!known && entity.size() > 1 && entity[0] == '#') {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                // The offset skips '#' and, for hex, the 'x': "#39" is read as 39 in base 10, and
                // "#x27" as 27 in base 16, the same apostrophe.
                const unsigned long code = std::strtoul(entity.c_str() + 1 + hex, nullptr, hex ? 16 : 10);
                gchar utf8[8] = {};
                // Zero, which also results when no digits follow, and code points that are not
                // valid Unicode leave the entity as text.
                if (code && g_unichar_validate(gunichar(code))) {
                    const int n = g_unichar_to_utf8(gunichar(code), utf8);
                    // The character may itself be special: "&#123;" is an opening brace and needs
                    // its backslash.
                    appendPlain(out, utf8, size_t(n));
                    known = true;
                }
            }
            // An unknown entity falls through: only its '&' is written below, and the loop goes on
            // right after it, so "AT&T" stays whole.
            if (known) {
                i = semi + 1;
                continue;
            }
        }
        appendPlain(out, &c, 1);
        ++i;
    }
    return out;
}

} // namespace

// Gives the override-tagged text of a cue that is not a script event. "<i>Hi</i>" becomes
// "{\i1}Hi{\i0}". Text that is not valid UTF-8 gives an empty string. In text neither declared as
// markup nor holding a '<', entities stay as written.
std::string SubtitleCues::assText(const GstCaps *caps, const std::string &payload)
{
    const GstStructure *s = firstStructure(caps);
    if (!g_utf8_validate(payload.data(), gssize(payload.size()), nullptr))
        return {};
    // SRT read as plain text still carries its tags: taken as markup too.
    if (!s || g_strcmp0(gst_structure_get_string(s, "format"), "pango-markup") == 0
        || payload.find('<') != std::string::npos)
        return markupToAss(payload);
    std::string out;
    appendPlain(out, payload.data(), payload.size());
    return out;
}

namespace {

// One library and one renderer for the process, made when the first file
// with a track of ours opens: fontconfig's scan of the system's fonts (its
// time, and megabytes of its data) is paid once, by a thread of its own, and
// only by a process that shows subtitles. Fonts attached to a file are added
// to the library, where the renderer finds them at its next frame, and stay
// for later files (they are few, and a file opened again finds them there).
struct Libass
{
    ass_library *library = nullptr;
    ass_renderer *renderer = nullptr;
    std::mutex lock; // libass is not to be used from two threads at once
    bool fontsSet = false;
    std::set<std::string> fonts; // attached, by name and size
    int tracks = 0;
    std::thread scan;

    Libass()
    {
        library = ass_library_init();
        if (!library)
            return;
        // libass's messages are for its developers; ours go to GStreamer's log.
        ass_set_message_cb(
            library,
            [](int level, const char *format, va_list args, void *) {
                if (level > 2)
                    return;
                GCharPtr text(g_strdup_vprintf(format, args));
                GST_WARNING("libass: %s", text.get());
            },
            nullptr);
        renderer = ass_renderer_init(library);
        if (!renderer)
            return;
        const auto setFonts = [this] {
            const std::lock_guard<std::mutex> hold(lock);
            ass_set_fonts(renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
            fontsSet = true;
        };
        try {
            scan = std::thread([setFonts] {
                pthread_setname_np(pthread_self(), "vp:fonts");
                setFonts();
            });
        } catch (const std::system_error &) {
            setFonts();
        }
    }
    // At the process's end, with fontconfig's data, unless a track (of
    // media never closed) may still be drawn.
    ~Libass()
    {
        if (scan.joinable())
            scan.join();
        if (tracks > 0)
            return;
        if (renderer)
            ass_renderer_done(renderer);
        if (library)
            ass_library_done(library);
    }
};

Libass &libass()
{
    static Libass shared;
    return shared;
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
    // The track takes one header. The first usable caps win and later ones are ignored, as are
    // caps that come after take() has settled on plain text.
    if (!m_track || !s || m_header)
        return;
    m_header = true;
    m_script = isScript(s);
    // This header also serves a script whose caps carry no readable codec_data; its cues are still
    // taken in script form.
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

// Fonts travel as tags of their own type; libass reads them as files.
void SubtitleCues::takeTags(const GstTagList *tags)
{
    Libass &ass = libass();
    const std::lock_guard<std::mutex> hold(ass.lock);
    if (!ass.library || !tags)
        return;
    for (guint i = 0, n = gst_tag_list_get_tag_size(tags, GST_TAG_ATTACHMENT); i < n; ++i) {
        GstSample *sample = nullptr;
        if (!gst_tag_list_get_sample_index(tags, GST_TAG_ATTACHMENT, i, &sample))
            continue;
        // Matroska's demuxer tells the attachment's type and name in the
        // sample's info; its caps are what typefinding made of the data.
        const GstStructure *about = gst_sample_get_info(sample);
        const gchar *type = about ? gst_structure_get_string(about, "mimetype") : nullptr;
        const gchar *name = about ? gst_structure_get_string(about, "filename") : nullptr;
        if (!type)
            type = "";
        GCharPtr lower(g_ascii_strdown(name ? name : "", -1));
        const bool font = g_str_has_prefix(type, "application/x-font") || g_str_has_prefix(type, "font/")
                          || g_str_equal(type, "application/x-truetype-font")
                          || g_str_equal(type, "application/vnd.ms-opentype")
                          || g_str_has_suffix(lower.get(), ".ttf") || g_str_has_suffix(lower.get(), ".otf")
                          || g_str_has_suffix(lower.get(), ".ttc");
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        // The demuxer sends its tags again with each stream's own, and a
        // file opened again brings the same fonts.
        const std::string key = std::string(name ? name : "") + '/' + std::to_string(buffer ? gst_buffer_get_size(buffer) : 0);
        if (font && buffer && ass.fonts.insert(key).second && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            ass_add_font(ass.library, name ? name : "attached", reinterpret_cast<const char *>(map.data), int(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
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

bool SubtitleCues::drawOver(GstBuffer *&buffer, const GstVideoInfo &info, GstClockTime streamTime)
{
    const GstVideoFormatInfo *format = info.finfo;
    if (!format || !GST_VIDEO_FORMAT_INFO_IS_RGB(format) || GST_VIDEO_INFO_N_PLANES(&info) != 1
        || GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) != 4)
        return false;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_track || m_track->n_events == 0 || width <= 0 || height <= 0)
        return false;
    // The first picture with a cue may wait here for the fonts' scan, once.
    Libass &ass = libass();
    const std::lock_guard<std::mutex> rendering(ass.lock);
    if (!ass.renderer || !ass.fontsSet)
        return false;
    // libass reconfigures only when a size changes. A script's layout
    // stretches with the picture it was made for; text cues keep their
    // glyphs' proportions at any size.
    ass_set_frame_size(ass.renderer, width, height);
    const bool stretched = m_script && m_videoWidth > 0 && m_videoHeight > 0;
    ass_set_storage_size(ass.renderer, stretched ? m_videoWidth : width, stretched ? m_videoHeight : height);
    ASS_Image *image = ass_render_frame(ass.renderer, m_track, static_cast<long long>(streamTime / GST_MSECOND), nullptr);
    GstVideoFrame frame;
    if (!image || !(buffer = gst_buffer_make_writable(buffer))
        || !gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer, GST_MAP_WRITE))
        return false;
    const int red = GST_VIDEO_FRAME_COMP_POFFSET(&frame, GST_VIDEO_COMP_R),
              green = GST_VIDEO_FRAME_COMP_POFFSET(&frame, GST_VIDEO_COMP_G),
              blue = GST_VIDEO_FRAME_COMP_POFFSET(&frame, GST_VIDEO_COMP_B);
    auto *pixels = static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Each image is one colour over an alpha map; the colour's own alpha is
    // its transparency, 0 opaque.
    for (ASS_Image *i = image; i; i = i->next) {
        const unsigned opacity = 255 - (i->color & 0xFF);
        const unsigned r = i->color >> 24, g = (i->color >> 16) & 0xFF, b = (i->color >> 8) & 0xFF;
        const int x0 = std::max(0, i->dst_x), y0 = std::max(0, i->dst_y);
        const int x1 = std::min(width, i->dst_x + i->w), y1 = std::min(height, i->dst_y + i->h);
        for (int y = y0; y < y1; ++y) {
            const unsigned char *alpha = i->bitmap + std::ptrdiff_t(y - i->dst_y) * i->stride;
            std::uint8_t *row = pixels + std::ptrdiff_t(y) * stride;
            for (int x = x0; x < x1; ++x) {
                const unsigned a = alpha[x - i->dst_x] * opacity / 255;
                if (!a)
                    continue;
                std::uint8_t *p = row + 4 * x;
                p[red] = std::uint8_t((r * a + p[red] * (255 - a)) / 255);
                p[green] = std::uint8_t((g * a + p[green] * (255 - a)) / 255);
                p[blue] = std::uint8_t((b * a + p[blue] * (255 - a)) / 255);
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return true;
}

// Wider than drawableText(): it also takes in picture subtitles and formats that cannot be drawn
// here, so that tracks can be counted. Caps without a structure are no subtitles.
bool isSubtitles(const GstCaps *caps)
{
    const GstStructure *s = firstStructure(caps);
    if (!s)
        return false;
    const gchar *name = gst_structure_get_name(s);
    return g_str_has_prefix(name, "text/") || g_str_has_prefix(name, "subpicture/") || isScript(s)
           || g_str_has_prefix(name, "subtitle/") || g_str_has_prefix(name, "application/x-subtitle");
}

// True for what take() can be fed with, once plain text and markup have been through assText().
// Raw text that names no format is taken as UTF-8.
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
