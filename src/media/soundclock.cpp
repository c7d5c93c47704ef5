#include "soundclock.h"

#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudioclock.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// How far a stream's time may lie ahead of the wall time since the clock
// was guarded: the server's smoothing moves it by milliseconds, the fault
// by centuries.
constexpr GstClockTime kMostAhead = 10 * GST_SECOND;
// A read position that moved within this much of the last look moved now.
constexpr GstClockTime kFresh = 20 * GST_MSECOND;

GstClockTime monotonicNow() { return GstClockTime(g_get_monotonic_time()) * GST_USECOND; }

std::atomic<GstClockTime> testLeapFrom{0}; // 0: no leap
constexpr GstClockTime kLeptTo = G_GUINT64_CONSTANT(18228628049238000000); // as seen from pulsesink

} // namespace

struct SoundClock::State
{
    GstAudioClockGetTimeFunc read = nullptr; // the sink's own
    gpointer readData = nullptr;
    GDestroyNotify readDestroy = nullptr;
    GstClockTime since = 0;
    GWeakRef sink; // whose ring buffer the clock reads, where known

    State() { g_weak_ref_init(&sink, nullptr); }
    ~State() { g_weak_ref_clear(&sink); }

    // How far the server has read the stream, as pulsesink learns it from
    // the server's raw timing reports, and whether the sound is being played
    // out.
    struct Served
    {
        bool known = false;
        GstClockTime readTo = 0;
        bool started = false;
    };
    Served served()
    {
        Served s;
        auto *owner = static_cast<GstAudioBaseSink *>(g_weak_ref_get(&sink));
        if (!owner)
            return s;
        GstAudioRingBuffer *ring = owner->ringbuffer;
        gint64 readTo = 0;
        if (ring && ring->acquired
            && gst_audio_ring_buffer_convert(ring, GST_FORMAT_DEFAULT,
                                             gint64(std::max(g_atomic_int_get(&ring->segdone), 0)) * ring->samples_per_seg,
                                             GST_FORMAT_TIME, &readTo)
            && readTo >= 0) {
            s.known = true;
            s.readTo = GstClockTime(readTo);
            s.started = g_atomic_int_get(&ring->state) == GST_AUDIO_RING_BUFFER_STATE_STARTED;
        }
        gst_object_unref(owner);
        return s;
    }

    std::mutex lock; // read from any streaming thread and the UI thread
    GstClockTime good = GST_CLOCK_TIME_NONE, goodAt = 0;
    // The read position at the last look, and when that was; how far it
    // lies ahead of the stream's time (the sound not yet heard).
    GstClockTime seenRead = GST_CLOCK_TIME_NONE, seenAt = 0;
    gint64 ahead = 0;
    bool aheadKnown = false, wasStarted = false;
    std::atomic<bool> slipped{false};

    GstClockTime time(GstClock *clock)
    {
        const GstClockTime from = testLeapFrom;
        const GstClockTime t = from && since < from ? kLeptTo : read(clock, readData);
        if (!GST_CLOCK_TIME_IS_VALID(t))
            return t; // the clock holds its last time
        const Served served = this->served();
        const GstClockTime now = monotonicNow();
        const std::lock_guard<std::mutex> hold(lock);
        // The position moved just now, not at some time since the last look:
        // it is read at every picture and sound buffer while playing.
        const bool movedNow = served.known && served.readTo != seenRead && now - seenAt <= kFresh;
        if (served.known)
            seenRead = served.readTo;
        seenAt = now;
        if (t <= now - since + kMostAhead) {
            if (movedNow) {
                ahead = gint64(served.readTo) - gint64(t);
                aheadKnown = true;
            }
            good = t;
            goodAt = now;
            wasStarted = served.started;
            return t;
        }
        if (!slipped.exchange(true))
            GST_WARNING_OBJECT(clock, "the sound server's time leapt to %" GST_TIME_FORMAT "; going on from where it reads",
                               GST_TIME_ARGS(t));
        if (!GST_CLOCK_TIME_IS_VALID(good))
            return GST_CLOCK_TIME_NONE;
        if (!served.known || !aheadKnown)
            return good + (now - goodAt);
        // From the server's read position, less what was still to be heard
        // there before the leap; carried on at the wall clock's rate between
        // its reports, only while the sound plays. A time carried on through
        // pauses and starts would run ahead of the sound by each of them, and
        // the sink would leave that much silence.
        if (movedNow && gint64(served.readTo) > ahead)
            good = GstClockTime(gint64(served.readTo) - ahead);
        else if (served.started && wasStarted)
            good += now - goodAt;
        goodAt = now;
        wasStarted = served.started;
        return good;
    }
};

std::shared_ptr<SoundClock> SoundClock::guard(GstElement *audioSink)
{
    if (!audioSink || !GST_IS_AUDIO_BASE_SINK(audioSink))
        return nullptr;
    std::shared_ptr<SoundClock> clock = guardClock(GST_AUDIO_BASE_SINK(audioSink)->provided_clock);
    if (clock)
        g_weak_ref_set(&clock->m_state->sink, audioSink);
    return clock;
}

std::shared_ptr<SoundClock> SoundClock::guardClock(GstClock *audioClock)
{
    if (!audioClock || !GST_IS_AUDIO_CLOCK(audioClock))
        return nullptr;
    GstAudioClock *clock = GST_AUDIO_CLOCK(audioClock);
    auto state = std::make_shared<State>();
    state->read = clock->func;
    state->readData = clock->user_data;
    state->readDestroy = clock->destroy_notify;
    state->since = monotonicNow();
    // The clock owns a reference to the state, and the state what the
    // clock's own reading needs.
    clock->func = [](GstClock *c, gpointer data) { return (*static_cast<std::shared_ptr<State> *>(data))->time(c); };
    clock->user_data = new std::shared_ptr<State>(state);
    clock->destroy_notify = [](gpointer data) {
        auto *held = static_cast<std::shared_ptr<State> *>(data);
        if ((*held)->readDestroy)
            (*held)->readDestroy((*held)->readData);
        delete held;
    };
    return std::make_shared<SoundClock>(std::move(state));
}

bool SoundClock::slipped() const { return m_state->slipped; }

void SoundClock::leapForTest(bool leap) { testLeapFrom = leap ? monotonicNow() : 0; }
