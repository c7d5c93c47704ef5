#include "windowpainter.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

WindowPainter::~WindowPainter()
{
    if (!m_connection)
        return;
    if (m_gc)
        xcb_free_gc(m_connection, m_gc);
    xcb_disconnect(m_connection);
}

bool WindowPainter::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_gc = 0;
    m_gcWindow = 0;
    m_connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(m_connection))
        return true;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    return false;
}

bool WindowPainter::put(std::uintptr_t window, const GstVideoInfo &info, GstBuffer *picture)
{
    if (!window || GST_VIDEO_INFO_N_PLANES(&info) != 1 || !connect())
        return false;
    xcb_connection_t *c = m_connection;
    const auto w = xcb_window_t(window);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geometry)
        return false;
    const int depth = geometry->depth, windowW = geometry->width, windowH = geometry->height;
    std::free(geometry);
    // The sink chose the format from the window's visual: four bytes a
    // pixel for depths 24 and 32.
    if (GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) != 4 || (depth != 24 && depth != 32))
        return false;
    if (m_gcWindow != window) {
        if (m_gc)
            xcb_free_gc(c, m_gc);
        m_gc = xcb_generate_id(c);
        xcb_create_gc(c, m_gc, w, 0, nullptr);
        m_gcWindow = window;
    }
    GstMapInfo map;
    if (!gst_buffer_map(picture, &map, GST_MAP_READ))
        return false;
    // Where the sink puts it: centred, its top left corner where the window
    // is the smaller; the rest of the window black.
    const int width = std::min(GST_VIDEO_INFO_WIDTH(&info), windowW);
    const int height = std::min(GST_VIDEO_INFO_HEIGHT(&info), windowH);
    const int left = (windowW - width) / 2, top = (windowH - height) / 2;
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const auto *data = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
    if (top > 0) {
        xcb_clear_area(c, 0, w, 0, 0, uint16_t(windowW), uint16_t(top));
        xcb_clear_area(c, 0, w, 0, int16_t(top + height), uint16_t(windowW), uint16_t(windowH - top - height));
    }
    if (left > 0) {
        xcb_clear_area(c, 0, w, 0, int16_t(top), uint16_t(left), uint16_t(height));
        xcb_clear_area(c, 0, w, int16_t(left + width), int16_t(top), uint16_t(windowW - left - width),
                       uint16_t(height));
    }
    // A request holds at most the server's maximum: the picture goes in bands.
    const size_t most = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int band = std::max(1, int(most / size_t(stride)));
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        // Whole rows of the picture: the server takes a row's width from the stride.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, m_gc, uint16_t(stride / 4), uint16_t(rows), int16_t(left),
                      int16_t(top + y), 0, uint8_t(depth), uint32_t(rows * stride), data + ptrdiff_t(y) * stride);
    }
    gst_buffer_unmap(picture, &map);
    // A round trip: drawn once this returns, and any error (a window that
    // went) is on the connection by then.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    bool refused = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        refused = refused || event->response_type == 0;
        std::free(event);
    }
    return !refused && !xcb_connection_has_error(c);
}
