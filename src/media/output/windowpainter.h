#pragma once
#include <gst/video/video.h>

#include <cstdint>

struct xcb_connection_t;

// Puts a picture into a window through an X connection of its own, for a
// picture the sink cannot draw: it draws only what it was last given.
class WindowPainter
{
public:
    WindowPainter() = default;
    WindowPainter(const WindowPainter &) = delete;
    WindowPainter &operator=(const WindowPainter &) = delete;
    ~WindowPainter();

    // `picture` (of `info`, in the window's own pixel layout) at the window's
    // corner, on the screen when this returns; false when it cannot be.
    bool put(std::uintptr_t window, const GstVideoInfo &info, GstBuffer *picture);

private:
    bool connect();

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_gc = 0;
    std::uintptr_t m_gcWindow = 0;
};
