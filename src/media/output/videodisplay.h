#pragma once
#include <cstdint>
#include <functional>

// The control video is drawn into, as the media player sees it: a native
// window, and a way to be told when its contents must be drawn again.
class VideoDisplay
{
public:
    virtual ~VideoDisplay() = default;
    virtual std::uintptr_t nativeWindow() = 0;
    // Native pixels per pixel of the control: a rectangle of the control
    // covers this many times as many pixels of its native window.
    virtual double devicePixelRatio() const = 0;
    // Its size in native pixels, where known: the area a picture is drawn
    // into until the player is told a rectangle.
    virtual int nativeWidth() const { return 0; }
    virtual int nativeHeight() const { return 0; }
    // Paints the window's own background again (no picture on it).
    virtual void clearPicture() = 0;
    // Set by the player; the display calls it on expose and resize.
    std::function<void()> exposed;
};
