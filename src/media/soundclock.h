#pragma once
#include <gst/gst.h>

#include <memory>

// The sound sink's clock, which times the whole pipeline, kept from leaping.
//
// libpulse 16.1 (Debian 12) can report a stream time near 2^64 µs when it is
// read just after the stream is uncorked: its time smoother subtracts a
// resume time that lies ahead of now, in unsigned arithmetic (fixed in
// PulseAudio 17). It then holds that time as the least it may ever report
// again, so the sink's clock stands at an absurd time for the stream's whole
// life, and every picture waits for a time that never comes. A quick pause
// and play, as each move of a drag does, is enough.
//
// A reading that lies further ahead than the wall clock allows is replaced,
// and the stream counts as slipped. The time then follows how far the server
// has read the stream (its raw reports, which the fault does not touch), less
// what lay between that and the stream's time before the leap; between two
// reports it goes on at the wall clock's rate while the sound plays. Where
// the sink is not known, the last sound time is carried on at the wall
// clock's rate.
class SoundClock
{
public:
    // Guards the clock that `audioSink` provides, following its ring buffer
    // after a leap; null when it provides none of the kind. Before the sink
    // is used.
    static std::shared_ptr<SoundClock> guard(GstElement *audioSink);
    // Guards a clock of the kind directly.
    static std::shared_ptr<SoundClock> guardClock(GstClock *audioClock);

    // Whether a reading had to be replaced since the clock was guarded.
    bool slipped() const;

    // For tests: the readings of every clock guarded so far leap as
    // libpulse's do, while set; a new stream's do not.
    static void leapForTest(bool leap);

    struct State;
    explicit SoundClock(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};
