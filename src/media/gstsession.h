#pragma once
#include <QString>
#include <gst/gst.h>

#include "waveout/waveout.h"

#include <memory>

// What the whole process shares of GStreamer: set up once by the first
// player, released once at the end of the program.
namespace gstsession {

// Initialises GStreamer and the decoder preferences; safe to call often.
void ensureInitialized();

// Keeps PulseAudio's shared main loop up while the program runs; a no-op
// once it is up, and tried again on the next call while no server answers.
void keepSoundLoopAlive();

// Loads, on a thread of its own, the plugins and libraries that opening a
// typical file needs (the libav plugin's some 180 libraries are most of the
// first open's time), so that the first open finds them loaded; once per
// program, for after the window has been shown. An open meanwhile waits for
// what it needs: GStreamer loads each plugin once, under its own lock.
void preloadInBackground();
enum class Preload { NotStarted, Running, Finished };
// The preload puts a stream of ours on the sound server, held until the
// first open takes it to bridge to its own: a sink with no stream renders
// far ahead (PulseAudio's null sink up to 2 s) and cannot take that back
// when a recorder started on it lowers its latency, so that the first
// file's sound and clock stood still at Play and again at the first seek.
std::unique_ptr<waveout::StreamBridge> takeFirstBridge();
Preload preloadState();

// Errors a bin holds back. decodebin drops an element's error while it is
// still trying that element, even when the element has already failed for
// good: a demuxer's streaming thread that fails at once (a file cut before
// its index) fails inside that window, and the pipeline waits for ever.
// While a watch lives, every error posted inside its pipeline also reaches
// the pipeline's bus at once, as an application message named
// kErrorSeen whose field "message" holds the error message.
class ErrorWatch
{
public:
    explicit ErrorWatch(GstElement *pipeline);
    ~ErrorWatch();
    ErrorWatch(const ErrorWatch &) = delete;
    ErrorWatch &operator=(const ErrorWatch &) = delete;

private:
    GstElement *m_pipeline;
};
inline constexpr const char *kErrorSeen = "videoplayer-error-seen";

// GStreamer's own (translated) text for one of its error codes.
QString errorText(GQuark domain, gint code);

} // namespace gstsession

// Releases GStreamer at the end of the program, after the last player has
// gone, so that nothing of it outlives the program unnoticed. A preload
// still running is stopped after the plugin it is loading.
void shutDownMedia();
