#pragma once
#include "cues.h"
#include "media/gsthandles.h"

#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Finds the subtitle track a file marks to be shown before the player's
// pipeline is built, from the file's headers: a pipeline of its own reads
// them with the demuxer and stops at the first data of any stream. The
// cues then come from the playing pipeline's demuxer (SubtitleReader::feed).
class SubtitleReader
{
public:
    // Waits at most `timeout` for the file's tracks; null when the reader
    // cannot be built. Nothing of the file is read once it returns.
    static std::unique_ptr<SubtitleReader> open(const std::string &path, GstClockTime timeout);
    ~SubtitleReader();
    SubtitleReader(const SubtitleReader &) = delete;
    SubtitleReader &operator=(const SubtitleReader &) = delete;

    // The marked track among the subtitle tracks, in the demuxer's order
    // (as playbin counts them): Matroska's default flag, MP4's enabled one,
    // else one Matroska marks forced; -1: none.
    int markedTrack() const { return m_marked; }
    // Where the marked track's cues go, when they are text or SSA/ASS.
    std::shared_ptr<SubtitleCues> cues() const { return m_cues; }

    // The marked track's cues taken from the demuxer that `playbin` plugs
    // for the file at `path`, as it demuxes them; after a seek, those on at
    // its target that began before it come from the file's index, where it
    // has them. Called before the pipeline starts.
    static void feed(GstElement *playbin, const std::string &path, int track, std::shared_ptr<SubtitleCues> cues);

private:
    struct Track
    {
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

    GstPtr<GstElement> m_pipeline;
    GstElement *m_typefind = nullptr; // in the pipeline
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
    std::shared_ptr<SubtitleCues> m_cues;
};
