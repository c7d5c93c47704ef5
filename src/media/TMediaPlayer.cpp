#include "TMediaPlayer.h"

#include "elements/decodeskip.h"
#include "mediaopen.h"
#include "soundclock.h"
#include "output/videodisplay.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

// Failures the player does not report are seen here:
// QT_LOGGING_RULES="videoplayer.media.debug=true".
Q_LOGGING_CATEGORY(lcMedia, "videoplayer.media", QtWarningMsg)

namespace {

constexpr int kSettleMs = 5000;

// A move forward decodes on from the picture shown, instead of from the
// keyframe before the target, when that costs less than a seek has cost on
// this file: a seek decodes on average half a group of pictures (about
// 90 ms at 1080p with a keyframe every 30 frames, 500 with one every 250),
// a step each frame up to the target (about 7 ms at 1080p). Until a step
// has been timed a frame's cost is guessed from its size, on the low side
// so that one is tried; before any seek has been timed only a few frames
// are stepped.
constexpr guint64 kMaxStepFrames = 250;
constexpr guint64 kUntimedStepFrames = 8;
constexpr double kGuessedFrameMsAt1080p = 5.0;

// A running mean of what something took, in ms.
struct Cost
{
    double ms = -1;
    void add(double sample) { ms = ms < 0 ? sample : 0.7 * ms + 0.3 * sample; }
};

// The picture the video sink shows, in stream time (the time a seek takes),
// and how long a frame of its constant frame rate lasts. Its end is where
// the next frame starts, even when its start was clipped to a seek's target.
struct Shown
{
    GstClockTime start = 0, end = 0, frame = 0;
    bool holds(GstClockTime t) const { return start <= t && t < end; }
};

std::optional<Shown> shownPicture(GstElement *pipeline)
{
    GstSample *last = nullptr; // varargs take no OutParam
    g_object_get(pipeline, "sample", &last, nullptr);
    const SamplePtr sample(last);
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    const GstSegment *segment = sample ? gst_sample_get_segment(sample.get()) : nullptr;
    GstCaps *caps = sample ? gst_sample_get_caps(sample.get()) : nullptr;
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    gint num = 0, den = 0;
    if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer) || !s
        || !gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0 || den <= 0)
        return std::nullopt;
    const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, den, num);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : frame;
    const GstClockTime start = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
    const GstClockTime end = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts + length);
    if (!GST_CLOCK_TIME_IS_VALID(start) || !GST_CLOCK_TIME_IS_VALID(end) || end <= start)
        return std::nullopt;
    return Shown{start, end, frame};
}

// Tells the video decoder where a step forward goes (GST_CLOCK_TIME_NONE:
// the step is done), by an event sent upstream from the video sink.
void tellStepTarget(GstElement *pipeline, GstClockTime streamTime)
{
    GstElement *sink = nullptr; // varargs take no OutParam
    g_object_get(pipeline, "video-sink", &sink, nullptr);
    const GstPtr<GstElement> videoSink(sink);
    if (videoSink)
        gst_element_send_event(videoSink.get(), newStepTargetEvent(streamTime));
}

qint32 wrap32(qint64 v) { return static_cast<qint32>(static_cast<quint32>(v)); }

} // namespace

// Everything that lives while one file is open; close() drops it whole.
struct TMediaPlayer::Media
{
    OpenedMedia opened;
    std::unique_ptr<QSocketNotifier> busNotifier;
    Run run = Run::Stopped;
    bool atEnd = false;
    std::optional<qint64> held = 0; // the position while not playing
    qint64 lastPosition = 0;
    qint64 duration = -1;           // -1: not known yet
    bool slipTold = false;          // the sound clock's slip has been logged
    bool reopenQueued = false;
    Cost seekCost, frameCost;       // what a seek and a stepped frame took

    GstElement *pipeline() const { return opened.pipeline.get(); }
    ~Media()
    {
        if (pipeline())
            gst_element_set_state(pipeline(), GST_STATE_NULL);
    }
};

TMediaPlayer::TMediaPlayer(QObject *parent) : QObject(parent)
{
    gstsession::ensureInitialized();
}

TMediaPlayer::~TMediaPlayer()
{
    SetDisplay(nullptr);
    close();
}

bool TMediaPlayer::hasVideo() const { return m_media && m_media->opened.hasVideo; }
bool TMediaPlayer::hasSound() const { return m_media && m_media->opened.soundSink; }

void TMediaPlayer::SetDisplay(VideoDisplay *display)
{
    if (m_display)
        m_display->exposed = nullptr;
    m_display = display;
    if (m_display)
        m_display->exposed = [this] { expose(); };
    if (m_media && m_media->opened.video && m_display)
        m_media->opened.video->setWindow(m_display->nativeWindow());
}

void TMediaPlayer::close()
{
    const bool picture = hasVideo();
    m_media.reset();
    if (picture && m_display)
        m_display->clearPicture();
}

OpenRequest TMediaPlayer::request(bool sound) const
{
    OpenRequest r;
    r.fileName = m_fileName;
    r.window = m_display ? m_display->nativeWindow() : 0;
    const double scale = m_display ? m_display->devicePixelRatio() : 1.0;
    if (m_rect.Right > m_rect.Left && m_rect.Bottom > m_rect.Top) {
        r.areaWidth = int(std::lround((m_rect.Right - m_rect.Left) * scale));
        r.areaHeight = int(std::lround((m_rect.Bottom - m_rect.Top) * scale));
    } else if (m_display) {
        r.areaWidth = m_display->nativeWidth();
        r.areaHeight = m_display->nativeHeight();
    }
    r.videoPath = m_videoPath;
    r.sound = sound;
    r.timeoutMs = m_openTimeoutMs;
    return r;
}

void TMediaPlayer::Open()
{
    // The sound stream of the media open until now gives way to the next
    // one's with a stream of ours on the server all the while.
    // Before the first, the preload's stream, if it made one.
    std::unique_ptr<waveout::StreamBridge> bridge = gstsession::takeFirstBridge();
    if (!bridge && m_media && m_media->opened.soundSink)
        bridge = std::make_unique<waveout::StreamBridge>();
    close();
    const OpenRequest wanted = request(true);
    OpenResult result = openMedia(wanted);
    if (!result.media)
        throw EMCIDeviceError(result.error.isEmpty() ? QString::fromLatin1(kUnknownErrorCode) : result.error);
    // The control itself could not be drawn into: forget it for good. A
    // picture of this file's alone that could not be drawn costs this file.
    if (wanted.window && result.windowRefused)
        SetDisplay(nullptr);
    adopt(std::move(*result.media));
}

// Media prerolled at its start becomes the open media; its bus is read
// on this thread from now on.
void TMediaPlayer::adopt(OpenedMedia &&opened)
{
    m_media = std::make_unique<Media>();
    m_media->opened = std::move(opened);
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_media->opened.bus.get(), &pollFd);
    m_media->busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(m_media->busNotifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    drain();
}

// The sound output failed under running media (the server went away): the
// media opens again without sound and goes on where it was. The picture
// shown stays until the new media draws its own.
void TMediaPlayer::reopen()
{
    if (!m_media || !m_media->reopenQueued)
        return;
    const qint64 at = positionMs();
    const Run run = m_media->run;
    const bool atEnd = m_media->atEnd;
    qCDebug(lcMedia) << "opening again without sound at" << at << "ms";
    m_media.reset();
    OpenResult result = openMedia(request(false));
    if (!result.media) {
        qCDebug(lcMedia) << "cannot open again:" << result.error;
        if (m_display)
            m_display->clearPicture();
        return;
    }
    adopt(std::move(*result.media));
    m_media->opened.missing.clear(); // told already
    applyRect();
    if (atEnd) {
        m_media->atEnd = true;
        return;
    }
    seekTo(at);
    settle();
    m_media->lastPosition = at;
    m_media->held = at;
    if (run == Run::Playing) {
        m_media->held.reset();
        gst_element_set_state(m_media->pipeline(), GST_STATE_PLAYING);
    }
    m_media->run = run;
}

// Rebuilt later, never while the bus is read nor inside its notifier's own
// signal.
void TMediaPlayer::queueReopen()
{
    if (!m_media->reopenQueued)
        QMetaObject::invokeMethod(this, &TMediaPlayer::reopen, Qt::QueuedConnection);
    m_media->reopenQueued = true;
}

void TMediaPlayer::drain()
{
    if (!m_media)
        return;
    GstBus *bus = m_media->opened.bus.get();
    while (MessagePtr msg{gst_bus_pop(bus)})
        handle(msg.get());
    // A slip costs nothing seen or heard: the clock goes on from where the
    // server reads the stream. Opening again for a new stream would black
    // the picture.
    if (m_media->opened.soundClock && m_media->opened.soundClock->slipped() && !m_media->slipTold) {
        m_media->slipTold = true;
        qCWarning(lcMedia) << "the sound server's time leapt; the sound clock goes on from where the server reads";
    }
}

void TMediaPlayer::handle(GstMessage *message)
{
    Media &m = *m_media;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        if (m.run == Run::Playing) {
            m.run = Run::Stopped;
            m.atEnd = true;
            m.held.reset();
        }
        break;
    case GST_MESSAGE_ERROR: {
        GErrorPtr error;
        GCharPtr debug;
        gst_message_parse_error(message, OutParam(error), OutParam(debug));
        qCDebug(lcMedia) << "error from" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ":"
                         << (error ? error->message : "") << (debug ? debug.get() : "");
        if (comesFrom(message, m.opened.soundSink.get())) {
            queueReopen();
            break;
        }
        // Any other failure ends playback where it was; the media stays
        // open, so Play reopens it.
        if (!m.atEnd)
            m.held = m.run == Run::Playing ? m.lastPosition : positionMs();
        m.run = Run::Stopped;
        gst_element_set_state(m.pipeline(), GST_STATE_PAUSED);
        break;
    }
    case GST_MESSAGE_DURATION_CHANGED:
        m.duration = -1;
        break;
    default:
        break;
    }
}

void TMediaPlayer::settle()
{
    const GstStateChangeReturn r = gst_element_get_state(m_media->pipeline(), nullptr, nullptr,
                                                         GstClockTime(kSettleMs) * GST_MSECOND);
    if (r == GST_STATE_CHANGE_FAILURE || r == GST_STATE_CHANGE_ASYNC)
        qCDebug(lcMedia) << "the media did not settle:" << gst_element_state_change_return_get_name(r);
}

bool TMediaPlayer::seekTo(qint64 ms)
{
    const bool done = gst_element_seek_simple(m_media->pipeline(), GST_FORMAT_TIME,
                                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                              ms * GST_MSECOND);
    if (!done)
        qCDebug(lcMedia) << "seek to" << ms << "ms refused";
    return done;
}

// Paused on a picture before `ms`, the frames up to the one `ms` falls in
// are decoded on from there when that is cheaper than a seek; playsink
// steps the sound by the same time. Whether that frame is now shown; if
// not, a seek must do it.
bool TMediaPlayer::stepTo(qint64 ms)
{
    if (!m_media->opened.hasVideo || m_media->atEnd)
        return false;
    GstElement *pipeline = m_media->pipeline();
    settle(); // the picture shown is known once the sink has prerolled
    const GstClockTime target = GstClockTime(ms) * GST_MSECOND;
    const std::optional<Shown> from = shownPicture(pipeline);
    if (!from || target < from->start)
        return false;
    const guint64 frames = target < from->end ? 0 : 1 + (target - from->end) / from->frame;
    if (frames > 0) {
        Media &m = *m_media;
        const double pixels = double(m.opened.videoWidth) * m.opened.videoHeight / (1920.0 * 1080.0);
        const double frameMs = m.frameCost.ms >= 0 ? m.frameCost.ms : std::max(1.0, kGuessedFrameMsAt1080p * pixels);
        const bool cheaper = m.seekCost.ms < 0 ? frames <= kUntimedStepFrames : frames * frameMs < m.seekCost.ms;
        if (frames > kMaxStepFrames || !cheaper)
            return false;
        QElapsedTimer took;
        took.start();
        // The frames before the target go undrawn, and those no other refers
        // to undecoded: the sink steps over the picture it holds onto the
        // first that reaches it.
        tellStepTarget(pipeline, target);
        VideoOutput *video = m.opened.video.get();
        if (video)
            video->dropPicturesBefore(target);
        gst_element_send_event(pipeline, gst_event_new_step(GST_FORMAT_BUFFERS, video ? 1 : frames, 1.0, TRUE, FALSE));
        settle();
        // Pictures leave the decoder in the order they are shown: all that
        // end before the one now shown have reached it.
        tellStepTarget(pipeline, GST_CLOCK_TIME_NONE);
        m.frameCost.add(took.nsecsElapsed() / 1e6 / double(frames));
    }
    const std::optional<Shown> to = shownPicture(pipeline);
    return to && to->holds(target);
}

void TMediaPlayer::requireOpen() const
{
    if (!m_media)
        throw EMCIDeviceError(QString::fromLatin1(kNoDeviceOpen));
}

qint64 TMediaPlayer::durationMs()
{
    if (m_media->duration < 0) {
        gint64 d = 0;
        if (gst_element_query_duration(m_media->pipeline(), GST_FORMAT_TIME, &d) && d >= 0)
            m_media->duration = d / GST_MSECOND;
    }
    return m_media->duration < 0 ? 0 : m_media->duration;
}

qint64 TMediaPlayer::positionMs()
{
    if (m_media->atEnd)
        return durationMs();
    if (m_media->held)
        return *m_media->held;
    gint64 p = 0;
    if (gst_element_query_position(m_media->pipeline(), GST_FORMAT_TIME, &p) && p >= 0)
        m_media->lastPosition = p / GST_MSECOND;
    return m_media->lastPosition;
}

void TMediaPlayer::Play()
{
    requireOpen();
    drain();
    const qint64 length = durationMs();
    if (m_media->atEnd || (length > 0 && positionMs() >= length)) {
        if (seekTo(0))
            m_media->lastPosition = 0;
    } else if (VideoOutput *video = m_media->opened.video.get(); video && video->sinkHoldsAnOldSize()) {
        // Redrawn at a new size while it stood, the picture the sink holds is
        // still of the size before, and playing would show it once more: the
        // sink steps over it, undrawn, onto the next.
        gst_element_send_event(m_media->pipeline(), gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
        settle();
    }
    m_media->atEnd = false;
    m_media->held.reset();
    gst_element_set_state(m_media->pipeline(), GST_STATE_PLAYING);
    m_media->run = Run::Playing;
    // What cannot be decoded or shown is told once, at the first Play,
    // while the rest plays.
    if (!m_media->opened.missing.isEmpty())
        throw EMCIDeviceError(std::exchange(m_media->opened.missing, QString()));
}

void TMediaPlayer::PauseOnly()
{
    holdAs(Run::Paused);
}

void TMediaPlayer::Stop()
{
    holdAs(Run::Stopped);
}

// Pausing and stopping both keep the media prerolled where it was.
void TMediaPlayer::holdAs(Run run)
{
    requireOpen();
    drain();
    const qint64 at = positionMs();
    gst_element_set_state(m_media->pipeline(), GST_STATE_PAUSED);
    settle();
    if (!m_media->atEnd)
        m_media->held = m_media->run == Run::Playing ? positionMs() : at;
    m_media->run = run;
}

TMPModes TMediaPlayer::Mode()
{
    if (!m_media)
        return mpNotReady;
    drain();
    switch (m_media->run) {
    case Run::Playing: return mpPlaying;
    case Run::Paused: return mpPaused;
    case Run::Stopped: break;
    }
    return mpStopped;
}

int TMediaPlayer::Length()
{
    requireOpen();
    drain();
    return wrap32(durationMs());
}

int TMediaPlayer::Position()
{
    if (!m_media)
        return 0;
    drain();
    return wrap32(positionMs());
}

void TMediaPlayer::SetPosition(int position)
{
    requireOpen();
    drain();
    const qint64 length = durationMs();
    qint64 target = qMax<qint64>(position, 0);
    if (length > 0)
        target = qMin(target, length);
    const qint64 from = positionMs();
    // The flushing seek prerolls anew: the one wait it needs is for that.
    gst_element_set_state(m_media->pipeline(), GST_STATE_PAUSED);
    bool moved = stepTo(target);
    if (!moved) {
        QElapsedTimer took;
        took.start();
        moved = seekTo(target);
        settle();
        m_media->seekCost.add(took.nsecsElapsed() / 1e6);
    }
    m_media->atEnd = false;
    m_media->held = moved ? target : from;
    m_media->lastPosition = *m_media->held;
    m_media->run = Run::Stopped;
}

void TMediaPlayer::SetDisplayRect(const TRect &rect)
{
    m_rect = rect;
    applyRect();
}

void TMediaPlayer::applyRect()
{
    if (!m_media || !m_media->opened.hasVideo || !m_media->opened.video)
        return;
    // The rectangle is in the control's pixels, the sink draws in its
    // native window's; the toolkit rounds each edge to the nearest.
    const double scale = m_display ? m_display->devicePixelRatio() : 1.0;
    const auto native = [scale](int v) { return int(std::lround(v * scale)); };
    int left = native(m_rect.Left), top = native(m_rect.Top);
    int width = native(m_rect.Right) - left, height = native(m_rect.Bottom) - top;
    if (m_rect.Right == 0 && m_rect.Bottom == 0) {
        width = m_media->opened.videoWidth;
        height = m_media->opened.videoHeight;
    }
    if (width <= 0 || height <= 0)
        return;
    // A picture that is not moving is drawn again at the new size: scaled
    // again from the decoded one where it is kept, else decoded again.
    VideoOutput &video = *m_media->opened.video;
    if (video.setRect(left, top, width, height) && (m_media->run != Run::Playing || m_media->atEnd)
        && !video.redrawAtSize() && !m_media->atEnd) {
        // Decoded again, the picture shown, which the clock may trail; at its
        // middle, as timestamps in whole ms can make neighbours overlap.
        const std::optional<Shown> shown = shownPicture(m_media->pipeline());
        seekTo(shown ? qint64((shown->start + shown->end) / 2 / GST_MSECOND) : positionMs());
    }
}

void TMediaPlayer::expose()
{
    if (m_media && m_media->opened.video)
        m_media->opened.video->expose();
}
