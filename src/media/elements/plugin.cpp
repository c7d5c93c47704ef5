/*
 * Registers the decoders and the scaler with GStreamer as one static plugin, then applies the
 * user's rank settings to them. registerAll() does this once: registration calls init(), which
 * adds the elements, and only then can applyRankOverrides() find them in the registry.
 */
#include "plugin.h"

#include "decoder.h"
#include "scaler.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

namespace elements {
namespace {

gboolean init(GstPlugin *plugin)
{
    // Rank NONE keeps autoplugging from choosing the scaler unless an override raises it.
    return decoder::registerIn(plugin) && gst_element_register(plugin, "vpscaler", GST_RANK_NONE, scalerType());
}

bool rankOf(const char *text, guint &rank)
{
    static constexpr std::pair<const char *, GstRank> kNames[] = {
        {"NONE", GST_RANK_NONE}, {"MARGINAL", GST_RANK_MARGINAL}, {"SECONDARY", GST_RANK_SECONDARY},
        {"PRIMARY", GST_RANK_PRIMARY}, {"MAX", GstRank(G_MAXINT)}};
    for (const auto &[name, value] : kNames)
        if (g_ascii_strcasecmp(text, name) == 0) {
            rank = value;
            return true;
        }
    char *end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    // The whole text must be a number: "12x" leaves an end that is not the terminator, and "-1"
    // wraps to a huge value beyond G_MAXINT. Both are refused.
    if (end == text || *end || number > G_MAXINT)
        return false;
    rank = guint(number);
    return true;
}

// GStreamer reads GST_PLUGIN_FEATURE_RANK once, when it starts, before
// these are registered: read again for them, in its form (name:rank,...).
void applyRankOverrides(GstPlugin *plugin)
{
    const char *env = g_getenv("GST_PLUGIN_FEATURE_RANK");
    if (!env)
        return;
    g_auto(GStrv) entries = g_strsplit(env, ",", 0);
    for (char **entry = entries; *entry; ++entry) {
        g_auto(GStrv) pair = g_strsplit(*entry, ":", 2);
        guint rank = 0;
        // A malformed entry is passed over, and those after it still count.
        if (!pair[0] || !pair[1] || !rankOf(pair[1], rank))
            continue;
        GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), pair[0]);
        if (!feature)
            continue;
        GstPlugin *owner = gst_plugin_feature_get_plugin(feature);
        // Only this plugin's own elements are changed; the lookup and the owner each gave a
        // reference, released below.
        if (owner == plugin)
            gst_plugin_feature_set_rank(feature, rank);
        if (owner)
            gst_object_unref(owner);
        gst_object_unref(feature);
    }
}

} // namespace

void registerAll()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "videoplayer",
                                        "The video player's own decoders and scaler", init, "1.0", "Proprietary",
                                        "videoplayer", "videoplayer", "videoplayer"))
            return;
        GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), "videoplayer");
        applyRankOverrides(plugin);
        if (plugin)
            gst_object_unref(plugin);
    });
}

} // namespace elements
