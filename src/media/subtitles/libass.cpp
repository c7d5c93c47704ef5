#include "libass.h"

#include "cues.h"
#include "media/gsthandles.h"

#include <gst/tag/tag.h>

#include <algorithm>
#include <cstdint>
#include <pthread.h>
#include <system_error>

Libass::Libass()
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

Libass::~Libass()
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

Libass &libass()
{
    static Libass shared;
    return shared;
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
