#pragma once
#include "media/gsthandles.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <vector>

struct ass_track;

// The cues of the subtitle track shown, as the demuxer and the file's index
// give them, drawn by libass over a picture at the picture's own size:
// SSA/ASS as its script styles it, text cues in one look of their own
// (mpv's default one). Cues come from the demuxer's thread while the
// picture's thread draws.
// The store is cues.cpp; the drawing and the fonts, libass.cpp. Where the
// cues come from is subtitlereader.h (the playing pipeline) and matroska.h
// (the file's index); a text cue's markup is read by markup.h.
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
    // lasts until the next cue, or a while. A cue taken before (the demuxer
    // sends it again after a seek, or the index found it) is not added again.
    void take(GstClockTime start, GstClockTime duration, const std::string &payload);

    // Draws the cues on at `streamTime` over a picture in a packed RGB
    // format of four bytes a pixel, at its own size; the buffer is made
    // writable first. False when none is on.
    bool drawOver(GstBuffer *&buffer, const GstVideoInfo &info, GstClockTime streamTime);

private:
    ass_track *m_track = nullptr;
    mutable std::mutex m_lock; // the track's, taken before the renderer's
    bool m_header = false;   // the track's styles taken
    bool m_script = false;   // SSA/ASS, not text cues
    int m_videoWidth = 0, m_videoHeight = 0;
    long long m_readOrder = 0;
    int m_untimed = -1; // the event of a text cue whose end is the next's start
    std::set<std::tuple<long long, long long, std::string>> m_taken; // start, duration and text, in ms
};

// Whether a stream of these caps is a subtitle track, and whether its cues
// are text (or SSA/ASS) that SubtitleCues draws, not pictures.
bool isSubtitles(const GstCaps *caps);
bool drawableText(const GstCaps *caps);
