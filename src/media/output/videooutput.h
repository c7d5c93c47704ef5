#pragma once
#include "media/gsthandles.h"
#include "videopath.h"

#include <gst/video/video.h>

#include <cstdint>
#include <memory>

class SubtitleCues;
class WindowPainter;
struct KeptPicture;

// The sink bin that draws the picture into the display's native window,
// stretched to a rectangle of it whatever the picture's proportions. What
// only some streams need it puts in itself as they tell (streamfixes.h,
// aheadroom.h).
class VideoOutput
{
public:
    // The bin for `window`; nothing when an element it needs is missing.
    // With `cues`, they are drawn over the picture once it has been scaled
    // to the rectangle.
    // `areaWidth` × `areaHeight`: the area's size where known before a
    // rectangle is set (0: not known), where pictures decoded ahead are held.
    static std::unique_ptr<VideoOutput> create(std::uintptr_t window, VideoPath path,
                                               std::shared_ptr<SubtitleCues> cues = nullptr, int areaWidth = 0,
                                               int areaHeight = 0);
    // A sink for a picture that is not shown: it keeps time, and never
    // opens a window of its own.
    static GstPtr<GstElement> makeHiddenSink();

    GstElement *element() const { return m_bin.get(); }
    // Whether this element is the output or inside it.
    bool contains(GstObject *object) const;
    // Whether the object is the sink that draws into the window.
    bool isWindowSink(GstObject *object) const;
    void setWindow(std::uintptr_t window);
    // Fits the picture to the rectangle. True when a picture that is not
    // moving must be drawn again (redrawAtSize, else decoded again) before
    // the new size shows.
    bool setRect(int left, int top, int width, int height);
    // The picture last shown drawn again at the rectangle's size, from the
    // decoded picture kept for it; false when there is none to draw.
    bool redrawAtSize();
    // Whether the picture the sink holds, drawn when playing goes on, is of
    // a size before the one redrawAtSize drew.
    bool sinkHoldsAnOldSize() const;
    // Draws the last picture again.
    void expose();
    // Whether the picture media prerolls on is drawn; the playing ones always are.
    void showPrerolledPicture(bool show);
    // Pictures that end at or before this stream time are dropped before
    // anything is done with them, until one passes or the stream flushes.
    // Called from the application's thread while the pipeline is paused.
    void dropPicturesBefore(GstClockTime streamTime);
    ~VideoOutput();

private:
    // What the sink was last given: its format and size.
    bool sinkInfo(GstVideoInfo &info) const;

    GstPtr<GstElement> m_bin;
    GstPtr<GstElement> m_sink;       // draws into the window
    GstPtr<GstElement> m_sizeFilter; // software scaling path only
    GstPad *m_entrance = nullptr;    // the bin's, alive as long as it
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0; // the rectangle last given
    std::uintptr_t m_window = 0;
    std::shared_ptr<SubtitleCues> m_cues;
    std::shared_ptr<KeptPicture> m_kept; // software scaling path only
    std::unique_ptr<WindowPainter> m_painter;
    BufferPtr m_redrawn;               // what redrawAtSize drew, while the sink has nothing newer
    GstVideoInfo m_redrawnInfo;
    std::uint64_t m_redrawnAfter = 0;  // the sink's pictures when it was drawn
};
