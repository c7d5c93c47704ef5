#include "gstsession.h"

#include "elements/decoder.h"
#include "elements/plugin.h"
#include "gsthandles.h"
#include "mediaplayer.h"

#include <gst/pbutils/pbutils.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace gstsession {
namespace {

// GStreamer 1.22's pulsesink shares one PulseAudio main loop among all its
// instances and frees it when the last one goes down to NULL, even while a
// streaming thread is between taking that sink's ring buffer and locking the
// loop in a caps query: libpulse then aborts the program. It happens when a
// broken file's pipeline is shut down during autoplugging. One idle sink
// held ready for the whole program keeps the loop alive. It has a client
// name of its own, so no sink shares its connection if the server dies.
struct IdleSinkRelease
{
    void operator()(GstElement *sink) const
    {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
};
std::unique_ptr<GstElement, IdleSinkRelease> g_idleSink;

// The pipelines watched for errors; the hook runs on whichever thread posts.
std::mutex g_watchedLock;
std::vector<GstElement *> g_watched;

// A tracer sees every message an element posts, before any bin can drop it.
struct ErrorTracer { GstTracer parent; };
struct ErrorTracerClass { GstTracerClass parent; };
G_DEFINE_TYPE(ErrorTracer, error_tracer, GST_TYPE_TRACER)

void onElementPost(GstTracer *, GstClockTime, GstElement *element, GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    const std::lock_guard lock(g_watchedLock);
    for (GstElement *pipeline : g_watched) {
        if (element != pipeline && !gst_object_has_as_ancestor(GST_OBJECT(element), GST_OBJECT(pipeline)))
            continue;
        GstStructure *seen = gst_structure_new(kErrorSeen, "message", GST_TYPE_MESSAGE, message, nullptr);
        GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
        if (bus)
            gst_bus_post(bus.get(), gst_message_new_application(GST_OBJECT(pipeline), seen));
        else
            gst_structure_free(seen);
    }
}

GST_DEBUG_CATEGORY_STATIC(vp_preload_debug);

// The plugins opening a typical file loads (H.264, H.265 or VP9 with AAC,
// Opus or MP3, in MP4 or Matroska), the small ones first: an open running
// beside the preload waits for whichever plugin is being loaded, and needs
// the sinks and the typefinders before any decoder.
constexpr const char *kOpenPlugins[] = {
    "coreelements", "playback", "pulseaudio", "xvimagesink", "ximagesink", "typefindfunctions",
    "isomp4", "matroska", "videoparsersbad", "audioparsers", "volume", "audioconvert", "audioresample",
    "opus", "mpg123", "libav"};

// The preload's stream, until the first open takes it; once taken (or
// never made) no other is made.
std::mutex g_firstBridgeLock;
std::unique_ptr<waveout::StreamBridge> g_firstBridge;
bool g_firstBridgeTaken = false;

void holdFirstBridge()
{
    auto bridge = std::make_unique<waveout::StreamBridge>();
    const std::lock_guard lock(g_firstBridgeLock);
    if (!g_firstBridgeTaken)
        g_firstBridge = std::move(bridge);
}

// Declared after everything the thread uses, so that at exit it is stopped
// before those go, also where the program never released GStreamer.
class Preloader
{
public:
    ~Preloader() { stop(); }

    void start()
    {
        if (m_state != Preload::NotStarted || m_stopped)
            return;
        GST_DEBUG_CATEGORY_INIT(vp_preload_debug, "vppreload", 0, "what the first open needs, loaded beforehand");
        m_state = Preload::Running;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to be had: the first open loads what it needs itself.
            m_state = Preload::Finished;
        }
    }

    // Waits for the plugin being loaded: the dynamic linker cannot be
    // interrupted, and GStreamer must not be released under it.
    void stop()
    {
        if (m_state == Preload::Running)
            GST_CAT_INFO(vp_preload_debug, "waiting for the preload to stop");
        {
            const std::lock_guard lock(m_holdLock);
            m_stopped = true;
        }
        m_holdEnd.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    Preload state() const { return m_state; }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "vp:preload");
        GST_CAT_INFO(vp_preload_debug, "preload started");
        // For the tests (VP_PRELOAD_HOLD set): held before its first plugin
        // until it is stopped, so that the end of the program meets it running.
        if (g_getenv("VP_PRELOAD_HOLD")) {
            std::unique_lock lock(m_holdLock);
            m_holdEnd.wait(lock, [this] { return m_stopped.load(); });
        }
        if (!m_stopped)
            holdFirstBridge();
        for (const char *name : kOpenPlugins) {
            if (m_stopped) {
                GST_CAT_INFO(vp_preload_debug, "preload stopped before %s", name);
                m_state = Preload::Finished;
                return;
            }
            if (GstPlugin *plugin = gst_plugin_load_by_name(name))
                gst_object_unref(plugin);
        }
        decoder::loadLibrary();
        GST_CAT_INFO(vp_preload_debug, "preload finished");
        m_state = Preload::Finished;
    }

    std::thread m_thread;
    std::atomic<Preload> m_state{Preload::NotStarted};
    std::atomic<bool> m_stopped{false};
    std::mutex m_holdLock;
    std::condition_variable m_holdEnd;
};
Preloader g_preloader;

void error_tracer_class_init(ErrorTracerClass *) {}
void error_tracer_init(ErrorTracer *self)
{
    gst_tracing_register_hook(GST_TRACER(self), "element-post-message-pre", G_CALLBACK(onElementPost));
}

} // namespace

ErrorWatch::ErrorWatch(GstElement *pipeline) : m_pipeline(pipeline)
{
    const std::lock_guard lock(g_watchedLock);
    g_watched.push_back(pipeline);
}

ErrorWatch::~ErrorWatch()
{
    const std::lock_guard lock(g_watchedLock);
    g_watched.erase(std::find(g_watched.begin(), g_watched.end(), m_pipeline));
}

void ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_pb_utils_init();
        // FFmpeg's VP8 and VP9 decoders cost about half of libvpx's CPU.
        // MPEG audio goes to libmpg123 instead: FFmpeg's plugin maps some
        // 180 libraries: a sound file's whole start-up, and 35 MB.
        for (const char *name : {"avdec_vp9", "avdec_vp8", "mpg123audiodec"}) {
            GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(gst_registry_get(), name));
            if (feature)
                gst_plugin_feature_set_rank(feature.get(), GST_RANK_PRIMARY + 1);
        }
        elements::registerAll();
        // The hooks hold the tracer until GStreamer is released.
        gst_object_unref(gst_object_ref_sink(g_object_new(error_tracer_get_type(), nullptr)));
    });
}

void keepSoundLoopAlive()
{
    if (g_idleSink)
        return;
    GstPtr<GstElement> sink = makeElement("pulsesink");
    if (!sink)
        return;
    g_object_set(sink.get(), "client-name", "Videoplayer (idle)", nullptr);
    if (gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return;
    }
    g_idleSink.reset(sink.release());
}

void preloadInBackground()
{
    ensureInitialized();
    g_preloader.start();
}

std::unique_ptr<waveout::StreamBridge> takeFirstBridge()
{
    const std::lock_guard lock(g_firstBridgeLock);
    g_firstBridgeTaken = true;
    return std::move(g_firstBridge);
}

Preload preloadState()
{
    return g_preloader.state();
}

QString errorText(GQuark domain, gint code)
{
    GCharPtr text(gst_error_get_message(domain, code));
    return text ? QString::fromUtf8(text.get()) : QString::fromLatin1(kUnknownErrorCode);
}

} // namespace gstsession

void shutDownMedia()
{
    gstsession::g_preloader.stop();
    gstsession::takeFirstBridge();
    gstsession::g_idleSink.reset();
    if (gst_is_initialized())
        gst_deinit();
}
