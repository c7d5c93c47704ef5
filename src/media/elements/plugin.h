#pragma once

// The player's own GStreamer elements, as one static plugin, "videoplayer":
// the decoders on libavcodec and the scaler. GST_PLUGIN_FEATURE_RANK sets
// their ranks as it does any plugin's. Once GStreamer is set up; safe to
// call often.
namespace elements {
void registerAll();
}
