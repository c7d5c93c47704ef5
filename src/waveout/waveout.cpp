#include "waveout.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace waveout {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex ownLock;
std::vector<OwnStream *> &ownStreams()
{
    static std::vector<OwnStream *> streams;
    return streams;
}
// The level last set alike on both channels, under ownLock; -1: none yet,
// or the channels were set apart.
double processLevel = -1;

struct Session
{
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    Clock::time_point deadline;
    int pending = 0;
    double left = 0, right = 0;
    std::string pid;

    ~Session()
    {
        // The context works through the loop's API, so it goes before the loop.
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_mainloop_free(loop);
    }

    // Runs the loop until `done` holds or the deadline passes.
    template <typename Done> bool runUntil(Done done)
    {
        while (!done()) {
            // The deadline is fixed once for the session: time spent connecting is taken from the
            // wait for the list.
            const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (remaining.count() <= 0)
                return false;
            if (pa_mainloop_prepare(loop, int(remaining.count())) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    // Connected to the default server before the deadline, never starting one.
    bool connect(int timeoutMs, const char *name)
    {
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        loop = pa_mainloop_new();
        if (!loop)
            return false;
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name);
        context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), name, props);
        pa_proplist_free(props);
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        const bool ready = runUntil([&] {
            const pa_context_state_t st = pa_context_get_state(context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        return ready && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
};

bool isLeft(pa_channel_position_t p)
{
    switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT: case PA_CHANNEL_POSITION_REAR_LEFT:
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: case PA_CHANNEL_POSITION_SIDE_LEFT:
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
        return true;
    default:
        return false;
    }
}

bool isRight(pa_channel_position_t p)
{
    switch (p) {
    case PA_CHANNEL_POSITION_FRONT_RIGHT: case PA_CHANNEL_POSITION_REAR_RIGHT:
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: case PA_CHANNEL_POSITION_SIDE_RIGHT:
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return true;
    default:
        return false;
    }
}

void onVolumeSet(pa_context *, int, void *userdata)
{
    --static_cast<Session *>(userdata)->pending;
}

void onSinkInput(pa_context *c, const pa_sink_input_info *info, int eol, void *userdata)
{
    auto *s = static_cast<Session *>(userdata);
    // The last call carries no stream, only the end of the list or an error; either way the list
    // request is done.
    if (eol) {
        --s->pending;
        return;
    }
    const char *owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!owner || s->pid != owner || !info->has_volume || !info->volume_writable)
        return;
    // The stream's own channel map decides which level each channel gets;
    // a channel that is neither left nor right (mono, centre) takes the louder.
    pa_cvolume v;
    pa_cvolume_init(&v);
    v.channels = info->channel_map.channels;
    // Converts to the server's cubic scale: linear 0.125 becomes half of the normal volume.
    const pa_volume_t l = pa_sw_volume_from_linear(s->left), r = pa_sw_volume_from_linear(s->right);
    for (unsigned i = 0; i < v.channels; ++i) {
        const pa_channel_position_t p = info->channel_map.map[i];
        v.values[i] = isLeft(p) ? l : isRight(p) ? r : (l > r ? l : r);
    }
    if (pa_operation *op = pa_context_set_sink_input_volume(c, info->index, &v, onVolumeSet, s)) {
        // Counted before the list's own end arrives, so `pending` cannot reach 0 while a volume is
        // still being set. The unref drops our reference only; the request goes on.
        ++s->pending;
        pa_operation_unref(op);
    }
}

} // namespace

// A stream made after the level was set starts at it, from its first
// sample: a sink told before it connects asks the server for it then.
OwnStream::OwnStream(std::function<void(double)> setVolume) : m_setVolume(std::move(setVolume))
{
    std::lock_guard lock(ownLock);
    ownStreams().push_back(this);
    if (processLevel >= 0)
        set(processLevel);
}

OwnStream::~OwnStream()
{
    // Waits for a setProcessVolume that is going through the list, so no level is sent to a stream
    // already destroyed.
    std::lock_guard lock(ownLock);
    std::erase(ownStreams(), this);
}

void OwnStream::sendAgain()
{
    if (const double sent = m_sent; sent >= 0)
        m_setVolume(sent);
}

void OwnStream::set(double linear)
{
    // Stored before it is sent: a changedElsewhere that comes during the call leaves -1 behind,
    // which equals no level, and the next one is sent.
    if (m_sent.exchange(linear) != linear)
        m_setVolume(linear);
}

void setProcessVolume(std::uint32_t volume, int timeoutMs)
{
    // Twice a second for the life of the window: a connection of its own, or
    // even a message to the server each time, would cost more than the rest
    // of a paused player together.
    if ((volume & 0xFFFFu) == (volume >> 16)) {
        std::lock_guard lock(ownLock);
        processLevel = (volume & 0xFFFFu) / 65535.0;
        if (!ownStreams().empty()) {
            for (OwnStream *stream : ownStreams())
                stream->set((volume & 0xFFFFu) / 65535.0);
            return;
        }
    }
    {
        // Set here channel by channel: what they were sent is no longer so.
        std::lock_guard lock(ownLock);
        if ((volume & 0xFFFFu) != (volume >> 16))
            processLevel = -1;
        for (OwnStream *stream : ownStreams())
            stream->changedElsewhere();
    }
    Session s;
    s.left = (volume & 0xFFFFu) / 65535.0;
    s.right = (volume >> 16) / 65535.0;
    s.pid = std::to_string(::getpid());
    if (!s.connect(timeoutMs, "videoplayer volume"))
        return;
    pa_operation *list = pa_context_get_sink_input_info_list(s.context, onSinkInput, &s);
    if (!list)
        return;
    ++s.pending;
    pa_operation_unref(list);
    s.runUntil([&] { return s.pending == 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context)); });
}

struct StreamBridge::Held
{
    Session session;
    pa_stream *stream = nullptr;
    ~Held()
    {
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }
};

StreamBridge::StreamBridge(int timeoutMs) : m_held(std::make_unique<Held>())
{
    Session &s = m_held->session;
    if (!s.connect(timeoutMs, "videoplayer"))
        return;
    const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 2};
    m_held->stream = pa_stream_new(s.context, "between files", &format, nullptr);
    if (!m_held->stream)
        return;
    // The latency a player's sink asks for (200 ms, in 10 ms requests), so
    // that the server's sink renders no further ahead than it did for it.
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(200000, &format));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(pa_usec_to_bytes(10000, &format));
    attr.fragsize = std::uint32_t(-1);
    if (pa_stream_connect_playback(m_held->stream, nullptr, &attr,
                                   pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY), nullptr,
                                   nullptr) < 0)
        return;
    s.runUntil([&] {
        const pa_stream_state_t st = pa_stream_get_state(m_held->stream);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
}

StreamBridge::~StreamBridge() = default;

} // namespace waveout
