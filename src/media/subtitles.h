#pragma once
#include "gsthandles.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct ass_library;
struct ass_renderer;
struct ass_track;

// The cues of the subtitle track shown, all of them once read, drawn by
// libass over a picture at the picture's own size: SSA/ASS as its script
// styles it, text cues in one look of their own (mpv's default one). The
// reader adds from its thread while the picture's thread draws.
class SubtitleCues
{
public:
    SubtitleCues();
    ~SubtitleCues();
    SubtitleCues(const SubtitleCues &) = delete;
    SubtitleCues &operator=(const SubtitleCues &) = delete;

    // The track's caps, before its first cue: whether it is SSA/ASS, and its
    // script's header.
    void setCaps(const GstCaps *caps);
    // The size of the picture as the file gives it, which the script's
    // layout stretches with.
    void setVideoSize(int width, int height);
    // Fonts attached to the file, from the track's tags.
    void takeTags(const GstTagList *tags);
    // A cue as the demuxer gives it, in stream time; an unknown duration
    // lasts until the next cue, or a while.
    void take(GstClockTime start, GstClockTime duration, const std::string &payload);
    // Every cue that begins before this stream time has been taken.
    void readUpTo(GstClockTime streamTime);
    // Nothing more comes: all is read, or reading ended.
    void readAll();
    // Waits, at most `timeout`, until the cues on at `streamTime` are known.
    void waitFor(GstClockTime streamTime, GstClockTime timeout);

    // Draws the cues on at `streamTime` over a picture in a packed RGB
    // format of four bytes a pixel, at its own size; the buffer is made
    // writable first. False when none is on.
    bool drawOver(GstBuffer *&buffer, const GstVideoInfo &info, GstClockTime streamTime);

    // A text cue (plain or Pango markup, as its caps say) as the text of an
    // ASS event: <i>, <b>, <u>, <s> and a colour as override tags.
    static std::string assText(const GstCaps *caps, const std::string &payload);

private:
    void ensureFonts();
    struct ass_image *render(GstClockTime streamTime, int width, int height);

    ass_library *m_library = nullptr;
    ass_renderer *m_renderer = nullptr;
    ass_track *m_track = nullptr;
    mutable std::mutex m_lock; // libass is not to be used from two threads at once
    std::condition_variable m_read;
    bool m_header = false;   // the track's styles taken
    bool m_script = false;   // SSA/ASS, not text cues
    bool m_fontsSet = false; // libass's fonts match those attached
    std::set<std::string> m_fonts; // attached, by name and size
    int m_videoWidth = 0, m_videoHeight = 0, m_frameWidth = 0, m_frameHeight = 0;
    long long m_readOrder = 0;
    int m_untimed = -1; // the event of a text cue whose end is the next's start
    GstClockTime m_readUpTo = 0;
    bool m_readAll = false;
    bool m_stalled = false; // a picture waited in vain for this stream time
    GstClockTime m_stalledAt = 0;
};

// Whether a stream of these caps is a subtitle track, and whether its cues
// are text (or SSA/ASS) that SubtitleCues draws, not pictures.
bool isSubtitles(const GstCaps *caps);
bool drawableText(const GstCaps *caps);

// The numbers of the subtitle tracks a Matroska file marks as forced, read
// from the start of the file (GStreamer 1.22's demuxer does not pass the
// flag on); none when the head is not Matroska or its track list lies
// further in.
std::vector<unsigned long long> matroskaForcedSubtitles(const std::string &head);
