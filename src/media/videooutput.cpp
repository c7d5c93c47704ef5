#include "videooutput.h"

#include "gstsession.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <vector>

std::unique_ptr<VideoOutput> VideoOutput::create(std::uintptr_t window, VideoPath path)
{
    // An interlaced picture is deinterlaced, a picture the file says is
    // turned is turned upright, both at the decoder's size and before
    // scaling; each passes a progressive, upright picture through as it is.
    // videoflip knows fewer formats than decoders give: the converter in
    // front of it converts only those. XVideo scales in hardware; elsewhere
    // the picture is scaled first, in the decoder's format, then converted
    // at the small size: far cheaper than converting the whole picture.
    const bool xv = path == VideoPath::Auto && gstsession::xvideoAvailable();
    auto out = std::make_unique<VideoOutput>();
    out->m_bin.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("videoout"))));
    const GstPtr<GstElement> deinterlace = makeElement("deinterlace"), forFlip = makeElement("videoconvert"),
                             flip = makeElement("videoflip"), scale = xv ? nullptr : makeElement("videoscale"),
                             convert = makeElement("videoconvert");
    out->m_sink = makeElement(xv ? "xvimagesink" : "ximagesink");
    if (!xv)
        out->m_sizeFilter = makeElement("capsfilter");
    std::vector<GstElement *> chain{deinterlace.get(), forFlip.get(), flip.get()};
    if (!xv)
        chain.insert(chain.end(), {scale.get(), out->m_sizeFilter.get()});
    chain.insert(chain.end(), {convert.get(), out->m_sink.get()});
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end())
        return nullptr;

    // The sink must not take the window's input events from the toolkit.
    g_object_set(out->m_sink.get(), "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(out->m_sink.get()), window);
    gst_util_set_object_arg(G_OBJECT(flip.get()), "video-direction", "auto");
    if (!xv) {
        g_object_set(scale.get(), "add-borders", FALSE, nullptr);
        // A new size may come while the last one is still being negotiated:
        // the old caps stay acceptable until the new ones are in place.
        gst_util_set_object_arg(G_OBJECT(out->m_sizeFilter.get()), "caps-change-mode", "delayed");
    }
    // The bin takes references of its own; ours go with this scope.
    for (size_t i = 0; i < chain.size(); ++i) {
        gst_bin_add(GST_BIN(out->m_bin.get()), chain[i]);
        if (i > 0)
            gst_element_link(chain[i - 1], chain[i]);
    }
    GstPtr<GstPad> pad(gst_element_get_static_pad(chain.front(), "sink"));
    gst_element_add_pad(out->m_bin.get(), gst_ghost_pad_new("sink", pad.get()));
    return out;
}

GstPtr<GstElement> VideoOutput::makeHiddenSink()
{
    GstPtr<GstElement> sink = makeElement("fakesink");
    if (sink)
        g_object_set(sink.get(), "sync", TRUE, nullptr);
    return sink;
}

bool VideoOutput::contains(GstObject *object) const
{
    return object == GST_OBJECT(m_bin.get()) || gst_object_has_as_ancestor(object, GST_OBJECT(m_bin.get()));
}

void VideoOutput::setWindow(std::uintptr_t window)
{
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink.get()), window);
}

bool VideoOutput::setRect(int left, int top, int width, int height)
{
    if (!m_sizeFilter) {
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(m_sink.get()), left, top, width, height);
        expose();
        return false;
    }
    if (width == m_width && height == m_height)
        return false;
    m_width = width;
    m_height = height;
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                     "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(m_sizeFilter.get(), "caps", caps.get(), nullptr);
    return true;
}

void VideoOutput::expose()
{
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_sink.get()));
}
