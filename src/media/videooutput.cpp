#include "videooutput.h"

#include "gstsession.h"

#include <gst/video/videooverlay.h>

std::unique_ptr<VideoOutput> VideoOutput::create(std::uintptr_t window, VideoPath path)
{
    // XVideo scales in hardware; elsewhere the picture is scaled first, in
    // the decoder's format, then converted at the small size: far cheaper
    // than converting the whole picture.
    const bool xv = path == VideoPath::Auto && gstsession::xvideoAvailable();
    auto out = std::make_unique<VideoOutput>();
    out->m_bin.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("videoout"))));
    out->m_sink = makeElement(xv ? "xvimagesink" : "ximagesink");
    GstPtr<GstElement> convert = makeElement("videoconvert");
    GstPtr<GstElement> scale = xv ? nullptr : makeElement("videoscale");
    if (!xv)
        out->m_sizeFilter = makeElement("capsfilter");
    if (!out->m_sink || !convert || (!xv && (!scale || !out->m_sizeFilter)))
        return nullptr;

    // The sink must not take the window's input events from the toolkit.
    g_object_set(out->m_sink.get(), "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(out->m_sink.get()), window);
    GstElement *bin = out->m_bin.get();
    if (xv) {
        for (const auto *e : {&convert, &out->m_sink})
            addToBin(bin, *e);
        gst_element_link(convert.get(), out->m_sink.get());
    } else {
        g_object_set(scale.get(), "add-borders", FALSE, nullptr);
        // A new size may come while the last one is still being negotiated:
        // the old caps stay acceptable until the new ones are in place.
        gst_util_set_object_arg(G_OBJECT(out->m_sizeFilter.get()), "caps-change-mode", "delayed");
        for (const auto *e : {&scale, &out->m_sizeFilter, &convert, &out->m_sink})
            addToBin(bin, *e);
        gst_element_link_many(scale.get(), out->m_sizeFilter.get(), convert.get(), out->m_sink.get(), nullptr);
    }
    GstPtr<GstPad> pad(gst_element_get_static_pad(xv ? convert.get() : scale.get(), "sink"));
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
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
