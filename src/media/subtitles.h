#pragma once
#include "gsthandles.h"

#include <gst/gst.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The cues of the subtitle track shown, as playbin's text sink receives
// them (ahead of the pictures), and the text that belongs over a picture.
// The text is drawn by the video output after it has scaled the picture,
// at the area's own resolution.
class SubtitleCues
{
public:
    SubtitleCues();
    ~SubtitleCues();
    SubtitleCues(const SubtitleCues &) = delete;
    SubtitleCues &operator=(const SubtitleCues &) = delete;

    // playbin's text sink: it takes each cue as it comes and shows nothing.
    GstElement *sink() const { return m_sink.get(); }
    // Pango markup for a picture at `streamTime`; empty when no cue is on.
    std::string textAt(GstClockTime streamTime) const;
    // Forgets every cue taken.
    void clear();

    // What a cue says as Pango markup, from the caps of its stream: plain
    // text, Pango markup, or SSA/ASS (its text field, without override tags).
    static std::string markup(const GstCaps *caps, const std::string &payload);

private:
    void take(GstBuffer *buffer, GstPad *pad);

    struct Cue
    {
        GstClockTime end;
        std::string text;
    };
    GstPtr<GstElement> m_sink;
    mutable std::mutex m_lock; // the text sink's thread adds, the picture's reads
    std::map<GstClockTime, Cue> m_cues; // by start, in stream time
};

// Whether a stream of these caps is text that SubtitleCues can draw.
bool drawableText(const GstCaps *caps);

// The numbers of the subtitle tracks a Matroska file marks as forced, read
// from the start of the file (GStreamer 1.22's demuxer does not pass the
// flag on); none when the head is not Matroska or its track list lies
// further in.
std::vector<unsigned long long> matroskaForcedSubtitles(const std::string &head);
