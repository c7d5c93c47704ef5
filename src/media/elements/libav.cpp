/*
 * Loads libavutil and libavcodec with dlopen when first asked, fills one shared table with
 * pointers to their functions, and passes their log on to a GStreamer debug category. av() and
 * errorText() read that table, so loaded() must have returned true before either is used.
 */
#include "libav.h"

#include <gst/gst.h>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

GST_DEBUG_CATEGORY_STATIC(vp_libav_debug);
#define GST_CAT_DEFAULT vp_libav_debug

namespace libav {
namespace {

Functions g_av;

void onLog(void *, int level, const char *format, va_list args)
{
    // libav's levels grow with verbosity: AV_LOG_WARNING lies above AV_LOG_ERROR and below
    // AV_LOG_INFO, so it ends up at GST_LEVEL_INFO.
    const GstDebugLevel to = level <= AV_LOG_ERROR ? GST_LEVEL_WARNING
                             : level <= AV_LOG_INFO ? GST_LEVEL_INFO
                                                    : GST_LEVEL_LOG;
    if (to > gst_debug_category_get_threshold(vp_libav_debug))
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    GST_CAT_LEVEL_LOG(vp_libav_debug, to, nullptr, "%s", g_strchomp(line));
}

} // namespace

// libavcodec and its 95 libraries cost about as long as the rest of the
// program's start-up.
bool loaded()
{
    // The static runs this once, and a failure is kept: later calls return false without trying
    // again.
    static const bool loaded = [] {
        GST_DEBUG_CATEGORY_INIT(vp_libav_debug, "vplibav", 0, "libavcodec, as the player's own decoders load it");
        // The headers' major version goes into the name, since structure layouts hold only within
        // one major version.
        void *avutil = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        void *avcodec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!avutil || !avcodec) {
            GST_WARNING("cannot load libavcodec: %s", dlerror());
            return false;
        }
        bool all = true;
#define VP_RESOLVE(name)                                                                                                \
    g_av.name = reinterpret_cast<decltype(&::name)>(dlsym(avcodec, #name) ?: dlsym(avutil, #name));                    \
    all = all && g_av.name;
        // One missing symbol fails the whole load, so callers need not test single pointers.
        VP_LIBAV_FUNCTIONS(VP_RESOLVE)
#undef VP_RESOLVE
        // Its messages on broken streams go to the debug log, not to stderr.
        if (all)
            g_av.av_log_set_callback(onLog);
        return all;
    }();
    return loaded;
}

const Functions &av() { return g_av; }

const char *errorText(int error, char (&text)[128])
{
    if (g_av.av_strerror(error, text, sizeof text) < 0)
        std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

} // namespace libav
