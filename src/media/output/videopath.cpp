#include "videopath.h"

#include "media/gsthandles.h"

bool xvideoAvailable()
{
    // The X server has XVideo when an xvimagesink can reach READY.
    static const bool available = [] {
        GstPtr<GstElement> sink = makeElement("xvimagesink");
        if (!sink)
            return false;
        const bool ok = gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return ok;
    }();
    return available;
}
