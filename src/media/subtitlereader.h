#pragma once
#include "gsthandles.h"
#include "subtitles.h"

#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Reads a file's subtitle tracks in a pipeline of its own, beside the one
// that plays it: finds the track the file marks to be shown before the
// player's pipeline is built, and reads that track's cues, all of them, at
// the demuxer's pace. A seek then finds the cues that began before its
// target, which the playing demuxer does not send again.
class SubtitleReader
{
public:
    // Waits at most `timeout` for the file's tracks; null when the reader
    // cannot be built.
    static std::unique_ptr<SubtitleReader> open(const std::string &path, GstClockTime timeout);
    ~SubtitleReader();
    SubtitleReader(const SubtitleReader &) = delete;
    SubtitleReader &operator=(const SubtitleReader &) = delete;

    // The marked track among the subtitle tracks, in the demuxer's order
    // (as playbin counts them): Matroska's default flag, MP4's enabled one,
    // else one Matroska marks forced; -1: none.
    int markedTrack() const { return m_marked; }
    // The marked track's cues, when they are text or SSA/ASS; they keep
    // coming while the reader lives.
    std::shared_ptr<SubtitleCues> cues() const { return m_cues; }

private:
    struct Track
    {
        GstPad *pad; // the demuxer's, alive with the pipeline
        bool subtitles;
        GstStreamFlags flags;
        std::string streamId;
        CapsPtr caps;
    };
    SubtitleReader() = default;
    void stop();
    void onType(GstCaps *caps);
    void onPad(GstPad *pad);
    void choose(); // under m_lock
    bool isMarked(const Track &track, const std::vector<unsigned long long> &forced) const;
    static GstPadProbeReturn onData(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    GstPtr<GstElement> m_pipeline;
    GstElement *m_typefind = nullptr, *m_demuxer = nullptr; // in the pipeline
    std::string m_path;
    bool m_tracksShownUnlessMarked = false; // MP4: a track not marked disabled is shown
    std::mutex m_building; // held while a streaming thread adds to the pipeline
    bool m_stopping = false;
    std::mutex m_lock;
    std::condition_variable m_chosen;
    bool m_decided = false;
    std::vector<Track> m_tracks;
    int m_videoWidth = 0, m_videoHeight = 0;
    int m_marked = -1;
    GstPad *m_markedPad = nullptr;
    bool m_markedSeen = false; // its caps and tags taken
    std::shared_ptr<SubtitleCues> m_cues;
};
