#include "soundclock.h"

#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudioclock.h>

#include <atomic>
#include <mutex>

namespace {

// How far a stream's time may lie ahead of the wall time since the clock
// was guarded: the server's smoothing moves it by milliseconds, the fault
// by centuries.
constexpr GstClockTime kMostAhead = 10 * GST_SECOND;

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

    std::mutex lock; // read from any streaming thread and the UI thread
    GstClockTime good = GST_CLOCK_TIME_NONE, goodAt = 0;
    std::atomic<bool> slipped{false};

    GstClockTime time(GstClock *clock)
    {
        const GstClockTime from = testLeapFrom;
        const GstClockTime t = from && since < from ? kLeptTo : read(clock, readData);
        if (!GST_CLOCK_TIME_IS_VALID(t))
            return t; // the clock holds its last time
        const GstClockTime now = monotonicNow();
        const std::lock_guard<std::mutex> hold(lock);
        if (t <= now - since + kMostAhead) {
            good = t;
            goodAt = now;
            return t;
        }
        if (!slipped.exchange(true))
            GST_WARNING_OBJECT(clock, "the sound server's time leapt to %" GST_TIME_FORMAT "; going on at the wall clock's rate",
                               GST_TIME_ARGS(t));
        return GST_CLOCK_TIME_IS_VALID(good) ? good + (now - goodAt) : GST_CLOCK_TIME_NONE;
    }
};

std::shared_ptr<SoundClock> SoundClock::guard(GstElement *audioSink)
{
    if (!audioSink || !GST_IS_AUDIO_BASE_SINK(audioSink))
        return nullptr;
    return guardClock(GST_AUDIO_BASE_SINK(audioSink)->provided_clock);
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
