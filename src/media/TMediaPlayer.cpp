#include "TMediaPlayer.h"
#include "videodisplay.h"

#include <gst/pbutils/missing-plugins.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/videooverlay.h>

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// playbin's GstPlayFlags; the type is not in any public header.
constexpr guint kFlagVideo = 0x1, kFlagAudio = 0x2, kFlagNativeVideo = 0x40;
constexpr int kSettleMs = 5000;
constexpr int kDecoderThreads = 4;

void ensureGstInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_pb_utils_init();
        // FFmpeg's VP8 and VP9 decoders cost about half of libvpx's CPU.
        for (const char *name : {"avdec_vp9", "avdec_vp8"}) {
            if (GstPluginFeature *f = gst_registry_lookup_feature(gst_registry_get(), name)) {
                gst_plugin_feature_set_rank(f, GST_RANK_PRIMARY + 1);
                gst_object_unref(f);
            }
        }
    });
}

// GStreamer 1.22's pulsesink shares one PulseAudio main loop among all its
// instances and frees it when the last one goes down to NULL, even while a
// streaming thread is between taking that sink's ring buffer and locking the
// loop in a caps query: libpulse then aborts the program. It happens when a
// broken file's pipeline is shut down during autoplugging. One idle sink
// held ready for the whole program keeps the loop alive. It has a client
// name of its own, so no sink shares its connection if the server dies.
GstElement *g_pulseKeeper = nullptr;

void keepPulseMainLoop()
{
    if (g_pulseKeeper)
        return;
    GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink)
        return;
    gst_object_ref_sink(sink);
    g_object_set(sink, "client-name", "Videoplayer (idle)", nullptr);
    // Fails while no sound server runs; the next open tries again.
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        return;
    }
    g_pulseKeeper = sink;
}

QString gstText(GQuark domain, gint code)
{
    GCharPtr text(gst_error_get_message(domain, code));
    return text ? QString::fromUtf8(text.get()) : QString::fromLatin1(kUnknownErrorCode);
}

[[noreturn]] void fail(const QString &text)
{
    throw EMCIDeviceError(text.isEmpty() ? QString::fromLatin1(kUnknownErrorCode) : text);
}

// XVideo scales in hardware; the X server has it when an xvimagesink can
// reach READY. Asked once per process.
bool xvideoAvailable()
{
    static const bool available = [] {
        GstPtr<GstElement> sink(gst_element_factory_make("xvimagesink", nullptr));
        if (!sink)
            return false;
        gst_object_ref_sink(sink.get());
        const bool ok = gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return ok;
    }();
    return available;
}

bool inside(GstMessage *message, GstElement *element)
{
    if (!element)
        return false;
    GstObject *src = GST_MESSAGE_SRC(message);
    return src == GST_OBJECT(element) || gst_object_has_as_ancestor(src, GST_OBJECT(element));
}

// Decoders run with few threads: frame threading across every core costs
// far more CPU in total than it saves in time, and holds more frames.
void onElementSetup(GstElement *, GstElement *element, gpointer)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name = factory ? GST_OBJECT_NAME(factory) : nullptr;
    if (name && g_str_has_prefix(name, "avdec_")
        && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", kDecoderThreads, nullptr);
}

qint32 wrap32(qint64 v) { return static_cast<qint32>(static_cast<quint32>(v)); }

} // namespace

// One try at opening: which outputs it may use, and what went wrong.
struct TMediaPlayer::Attempt
{
    bool fakeAudio = false;
    bool fakeVideo = false;
    GstElement *audioSink = nullptr;
    GstElement *videoSink = nullptr;
    bool audioFailed = false;
    bool videoFailed = false;
    QString error;
    QStringList missing;
};

TMediaPlayer::TMediaPlayer(QObject *parent) : QObject(parent)
{
    ensureGstInit();
}

void shutDownMedia()
{
    if (g_pulseKeeper) {
        gst_element_set_state(g_pulseKeeper, GST_STATE_NULL);
        gst_object_unref(g_pulseKeeper);
        g_pulseKeeper = nullptr;
    }
    if (gst_is_initialized())
        gst_deinit();
}

TMediaPlayer::~TMediaPlayer()
{
    SetDisplay(nullptr);
    close();
}

void TMediaPlayer::SetDisplay(VideoDisplay *display)
{
    if (m_display)
        m_display->exposed = nullptr;
    m_display = display;
    if (m_display)
        m_display->exposed = [this] { expose(); };
    if (m_overlay && m_display)
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_overlay), m_display->nativeWindow());
}

void TMediaPlayer::close()
{
    m_busNotifier.reset();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        if (m_hasVideo && m_display)
            m_display->clearPicture();
    }
    m_bus.reset();
    m_pipeline.reset();
    m_overlay = nullptr;
    m_sizeFilter = nullptr;
    m_audioSink = nullptr;
    m_hasVideo = false;
    m_audioOutput = false;
    m_videoWidth = m_videoHeight = m_scaledWidth = m_scaledHeight = 0;
    m_run = Run::Stopped;
    m_atEnd = false;
    m_held.reset();
    m_lastPosition = 0;
    m_duration = -1;
}

void TMediaPlayer::Open()
{
    close();

    // Checked here, before GStreamer sees it: the C library's text says why
    // a file cannot be read, and a FIFO or a device would block filesrc.
    const QByteArray path = QFile::encodeName(m_fileName);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : errno)));
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (statOk && S_ISDIR(st.st_mode))
        fail(QString::fromLocal8Bit(std::strerror(EISDIR)));
    if (!statOk || !S_ISREG(st.st_mode))
        fail(gstText(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ));

    Attempt attempt;
    if (openWith(attempt))
        return;
    if (!attempt.missing.isEmpty())
        fail(gstText(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) + QStringLiteral(" (")
             + attempt.missing.join(QStringLiteral(", ")) + QLatin1Char(')'));
    fail(attempt.error);
}

bool TMediaPlayer::openWith(Attempt &attempt)
{
    for (;;) {
        openAttempt(attempt);
        if (m_pipeline)
            return true;
        // An output that cannot be opened costs only its own stream.
        if (attempt.audioFailed && !attempt.fakeAudio)
            attempt.fakeAudio = true;
        else if (attempt.videoFailed && !attempt.fakeVideo)
            attempt.fakeVideo = true;
        else
            return false;
        attempt.audioFailed = attempt.videoFailed = false;
        attempt.error.clear();
        attempt.missing.clear();
    }
}

// The sound output failed under running media (the server went away):
// the media goes on where it was, silently.
void TMediaPlayer::continueWithoutSound()
{
    const qint64 at = positionMs();
    const Run run = m_run;
    const bool atEnd = m_atEnd;
    close();
    Attempt attempt;
    attempt.fakeAudio = true;
    if (!openWith(attempt))
        return;
    applyRect();
    if (atEnd) {
        m_atEnd = true;
        return;
    }
    seekTo(at);
    settle(kSettleMs);
    m_lastPosition = at;
    if (run == Run::Playing) {
        m_held.reset();
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    } else {
        m_held = at;
    }
    m_run = run;
}

GstElement *TMediaPlayer::makeVideoSink(Attempt &attempt)
{
    const guintptr window = (!attempt.fakeVideo && m_display) ? m_display->nativeWindow() : 0;
    if (!window) {
        // Never let a sink open a window of its own.
        GstElement *fake = gst_element_factory_make("fakesink", nullptr);
        g_object_set(fake, "sync", TRUE, nullptr);
        return fake;
    }
    const bool xv = m_videoPath == VideoPath::Auto && xvideoAvailable();
    GstElement *bin = gst_bin_new("videoout");
    GstElement *sink = gst_element_factory_make(xv ? "xvimagesink" : "ximagesink", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    // Scaled first, in the decoder's format, then converted at the small size:
    // far cheaper than converting the whole picture.
    GstElement *scale = xv ? nullptr : gst_element_factory_make("videoscale", nullptr);
    GstElement *size = xv ? nullptr : gst_element_factory_make("capsfilter", nullptr);
    if (!sink || !convert || (!xv && (!size || !scale))) {
        for (GstElement *e : {sink, convert, scale, size})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        attempt.fakeVideo = true;
        return makeVideoSink(attempt);
    }
    // The sink must not take the window's input events from the toolkit,
    // and the picture is stretched to the rectangle whatever its proportions.
    g_object_set(sink, "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
    GstElement *first = convert;
    if (scale) {
        g_object_set(scale, "add-borders", FALSE, nullptr);
        // A new size may come while the last one is still being negotiated:
        // the old caps stay acceptable until the new ones are in place.
        gst_util_set_object_arg(G_OBJECT(size), "caps-change-mode", "delayed");
        gst_bin_add_many(GST_BIN(bin), scale, size, convert, sink, nullptr);
        gst_element_link_many(scale, size, convert, sink, nullptr);
        first = scale;
    } else {
        gst_bin_add_many(GST_BIN(bin), convert, sink, nullptr);
        gst_element_link(convert, sink);
    }
    GstPtr<GstPad> pad(gst_element_get_static_pad(first, "sink"));
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
    m_overlay = sink;
    m_sizeFilter = size;
    return bin;
}

void TMediaPlayer::openAttempt(Attempt &attempt)
{
    GCharPtr uri(gst_filename_to_uri(QFile::encodeName(m_fileName).constData(), nullptr));
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    if (!uri || !playbin) {
        if (playbin)
            gst_object_unref(gst_object_ref_sink(playbin));
        attempt.error = gstText(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN);
        return;
    }
    GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(playbin)));

    attempt.videoSink = makeVideoSink(attempt);
    if (!attempt.fakeAudio)
        keepPulseMainLoop();
    attempt.audioSink = attempt.fakeAudio ? gst_element_factory_make("fakesink", nullptr)
                                          : gst_element_factory_make("pulsesink", nullptr);
    if (!attempt.audioSink) {
        attempt.fakeAudio = true;
        attempt.audioSink = gst_element_factory_make("fakesink", nullptr);
    }
    if (attempt.fakeAudio)
        g_object_set(attempt.audioSink, "sync", TRUE, nullptr);
    g_object_set(playbin, "uri", uri.get(), "flags", kFlagVideo | kFlagAudio | kFlagNativeVideo,
                 "video-sink", attempt.videoSink, "audio-sink", attempt.audioSink, nullptr);

    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElementSetup), nullptr);

    GstPtr<GstBus> bus(gst_element_get_bus(playbin));
    const auto failed = [&](GstMessage *msg) {
        GErrorPtr err;
        GError *raw = nullptr;
        gst_message_parse_error(msg, &raw, nullptr);
        err.reset(raw);
        attempt.audioFailed = inside(msg, attempt.audioSink);
        attempt.videoFailed = inside(msg, attempt.videoSink);
        if (attempt.error.isEmpty() && err && err->message)
            attempt.error = QString::fromUtf8(err->message);
    };

    bool ready = false;
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        const GstClockTime deadline = gst_util_get_timestamp() + GstClockTime(m_openTimeoutMs) * GST_MSECOND;
        for (;;) {
            const GstClockTime now = gst_util_get_timestamp();
            if (now >= deadline) {
                attempt.error = gstText(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);
                break;
            }
            MessagePtr msg(gst_bus_timed_pop_filtered(
                bus.get(), deadline - now,
                GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT)));
            if (!msg)
                continue;
            if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
                failed(msg.get());
                break;
            }
            if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ELEMENT) {
                if (gst_is_missing_plugin_message(msg.get())) {
                    GCharPtr desc(gst_missing_plugin_message_get_description(msg.get()));
                    if (desc)
                        attempt.missing << QString::fromUtf8(desc.get());
                }
                continue;
            }
            if (GST_MESSAGE_SRC(msg.get()) == GST_OBJECT(playbin)) {
                ready = true;
                break;
            }
        }
    } else {
        // The error, if any, is on the bus already; take it before NULL flushes it.
        MessagePtr msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        if (msg)
            failed(msg.get());
    }

    if (!ready) {
        gst_element_set_state(playbin, GST_STATE_NULL);
        m_overlay = nullptr;
        m_sizeFilter = nullptr;
        return;
    }

    m_pipeline = std::move(pipeline);
    m_bus = std::move(bus);
    m_audioOutput = !attempt.fakeAudio;
    m_audioSink = attempt.audioSink;
    if (attempt.fakeVideo && m_display) {
        // The control could not be drawn into: forget it for good.
        SetDisplay(nullptr);
    }

    gint videoStreams = 0;
    g_object_get(playbin, "n-video", &videoStreams, nullptr);
    m_hasVideo = videoStreams > 0;
    if (m_hasVideo) {
        GstPad *raw = nullptr;
        g_signal_emit_by_name(playbin, "get-video-pad", 0, &raw);
        GstPtr<GstPad> pad(raw);
        CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        if (caps && gst_caps_get_size(caps.get()) > 0) {
            const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
            gst_structure_get_int(s, "width", &m_videoWidth);
            gst_structure_get_int(s, "height", &m_videoHeight);
        }
    }
    m_held = 0;
    m_run = Run::Stopped;

    GPollFD pollFd{};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(m_busNotifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    drain();
}

void TMediaPlayer::drain()
{
    if (!m_bus)
        return;
    while (MessagePtr msg{gst_bus_pop(m_bus.get())})
        handle(msg.get());
}

void TMediaPlayer::handle(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        if (m_run == Run::Playing) {
            m_run = Run::Stopped;
            m_atEnd = true;
            m_held.reset();
        }
        break;
    case GST_MESSAGE_ERROR:
        if (m_audioOutput && inside(message, m_audioSink)) {
            continueWithoutSound();
            break;
        }
        // Any other failure ends playback where it was; the media stays
        // open, so Play reopens it.
        if (!m_atEnd)
            m_held = m_run == Run::Playing ? m_lastPosition : positionMs();
        m_run = Run::Stopped;
        gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        m_duration = -1;
        break;
    default:
        break;
    }
}

bool TMediaPlayer::settle(int timeoutMs)
{
    return gst_element_get_state(m_pipeline.get(), nullptr, nullptr, GstClockTime(timeoutMs) * GST_MSECOND)
           != GST_STATE_CHANGE_FAILURE;
}

void TMediaPlayer::requireOpen() const
{
    if (!m_pipeline)
        throw EMCIDeviceError(QString::fromLatin1(kNoDeviceOpen));
}

bool TMediaPlayer::seekTo(qint64 ms)
{
    return gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME,
                                   GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   ms * GST_MSECOND);
}

qint64 TMediaPlayer::durationMs()
{
    if (m_duration < 0) {
        gint64 d = 0;
        if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &d) && d >= 0)
            m_duration = d / GST_MSECOND;
    }
    return m_duration < 0 ? 0 : m_duration;
}

qint64 TMediaPlayer::positionMs()
{
    if (m_atEnd)
        return durationMs();
    if (m_held)
        return *m_held;
    gint64 p = 0;
    if (gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &p) && p >= 0)
        m_lastPosition = p / GST_MSECOND;
    return m_lastPosition;
}

void TMediaPlayer::Play()
{
    requireOpen();
    drain();
    const qint64 length = durationMs();
    if (m_atEnd || (length > 0 && positionMs() >= length)) {
        seekTo(0);
        m_lastPosition = 0;
    }
    m_atEnd = false;
    m_held.reset();
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    m_run = Run::Playing;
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
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    settle(kSettleMs);
    if (!m_atEnd)
        m_held = m_run == Run::Playing ? positionMs() : at;
    m_run = run;
}

TMPModes TMediaPlayer::Mode()
{
    if (!m_pipeline)
        return mpNotReady;
    drain();
    switch (m_run) {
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
    if (!m_pipeline)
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
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    settle(kSettleMs);
    seekTo(target);
    settle(kSettleMs);
    m_atEnd = false;
    m_held = target;
    m_lastPosition = target;
    m_run = Run::Stopped;
}

void TMediaPlayer::SetDisplayRect(const TRect &rect)
{
    m_rect = rect;
    applyRect();
}

void TMediaPlayer::applyRect()
{
    if (!m_pipeline || !m_hasVideo || !m_overlay)
        return;
    int width = m_rect.Right - m_rect.Left;
    int height = m_rect.Bottom - m_rect.Top;
    if (m_rect.Right == 0 && m_rect.Bottom == 0) {
        width = m_videoWidth;
        height = m_videoHeight;
    }
    if (width <= 0 || height <= 0)
        return;
    if (!m_sizeFilter) {
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(m_overlay), m_rect.Left, m_rect.Top, width, height);
        expose();
        return;
    }
    if (width == m_scaledWidth && height == m_scaledHeight)
        return;
    m_scaledWidth = width;
    m_scaledHeight = height;
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                     "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(m_sizeFilter, "caps", caps.get(), nullptr);
    // A picture that is not moving is drawn again at the new size.
    if (m_run != Run::Playing && !m_atEnd)
        seekTo(positionMs());
}

void TMediaPlayer::expose()
{
    if (m_overlay)
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_overlay));
}
