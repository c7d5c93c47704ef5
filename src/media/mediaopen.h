#pragma once
#include "gsthandles.h"
#include "soundclock.h"
#include "output/videooutput.h"
#include "subtitles/cues.h"
#include "waveout/waveout.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// What an open asks for.
struct OpenRequest
{
    QString fileName;
    std::uintptr_t window = 0; // where the picture goes; 0: it is not shown
    // The area's size in the window's pixels, where known before it is set:
    // where the pictures decoded ahead are held (see output/aheadroom.h).
    int areaWidth = 0, areaHeight = 0;
    VideoPath videoPath = VideoPath::Auto;
    bool sound = true;         // false: the sound plays to nobody
    int timeoutMs = 10000;     // how long the media may take to preroll
};

// The sound sink's stream, taking the volume through the sink's own
// connection to the sound server.
class SinkVolume
{
public:
    explicit SinkVolume(GstElement *sink);
    ~SinkVolume();
    SinkVolume(const SinkVolume &) = delete;
    SinkVolume &operator=(const SinkVolume &) = delete;
    // Once the sink has its stream, before it plays.
    void sendAgain() { m_stream.sendAgain(); }

private:
    GstPtr<GstElement> m_sink;
    gulong m_handler = 0;
    waveout::OwnStream m_stream;
};

// Media prerolled and paused at its start: all of it, or what can be
// decoded of it.
struct OpenedMedia
{
    GstPtr<GstElement> pipeline;
    GstPtr<GstBus> bus;
    std::unique_ptr<VideoOutput> video; // null: the picture is not drawn
    GstPtr<GstElement> soundSink;       // null: the sound plays to nobody
    std::unique_ptr<SinkVolume> soundVolume;
    std::shared_ptr<SoundClock> soundClock; // null: the sink has no clock of its own
    bool hasVideo = false;
    int videoWidth = 0, videoHeight = 0; // as the decoder gives it
    std::shared_ptr<SubtitleCues> cues; // the marked subtitle track's, when drawn by our output
    QString missing; // what plays without a decoder or without its picture, in GStreamer's words; empty: nothing
};

// The media, or why it cannot be opened: the C library's or GStreamer's own
// text, empty where neither has one.
struct OpenResult
{
    std::optional<OpenedMedia> media;
    QString error;
    bool windowRefused = false; // the picture cannot be drawn into the window at all
};

// Opens the named file as that file. An output that cannot be opened (no
// sound server, a window that cannot be drawn into, a picture the output
// refuses) costs only its own stream: the media opens without it.
OpenResult openMedia(const OpenRequest &request);

// Whether a message comes from this element or from inside it.
bool comesFrom(GstMessage *message, GstElement *element);
