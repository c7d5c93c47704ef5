#pragma once
#include <cstdint>
#include <optional>

// What a decoder does with pictures that would come late: decode them,
// leave out those no other refers to, decode those without the loop filter,
// or give up on everything up to the next keyframe. Pure: it knows nothing
// of the decoder, the clock or GStreamer, only what it is told. Times in ns.
namespace lateness {

enum class Action {
    Decode,
    DecodeUnfiltered, // only ever a picture no other refers to
    Skip,             // likewise
    WaitForKeyframe,  // left undecoded, as every picture up to the next keyframe
};

// A frame as it is handed to the decoder.
struct Frame
{
    std::uint32_t number = 0;            // in decoding order, from 1
    std::optional<std::int64_t> pts;     // stream time
    std::int64_t duration = 0;           // 0: unknown
    bool key = false;
    bool unreferenced = false;           // known that no other picture refers to it
    // Time left before its deadline after what the sink's reports of
    // lateness leave; none where there are none, or not playing.
    std::optional<std::int64_t> spare;
    std::optional<std::int64_t> late;    // on the clock, now; none where not playing
    int inFlight = 0;                    // frames handed in before it whose pictures have not come
    double pace = 0;                     // what a picture takes the decoder, on average
};

struct Decision
{
    Action action = Action::Decode;
    bool hurried = false; // decoding it as usual would make pictures late
};

// A picture as it comes out of the decoder.
struct Picture
{
    std::uint32_t number = 0;
    std::optional<std::int64_t> pts;
    std::int64_t duration = 0;
    bool hurried = false;             // its frame was handed in hurried
    std::optional<std::int64_t> late; // on the clock, now
    double pace = 0;
};

class Policy
{
public:
    // Whether the decoder can decode without the loop filter at all.
    explicit Policy(bool filterSkips = false) : m_filterSkips(filterSkips) {}

    Decision frame(const Frame &frame);
    // Whether the decoder, given this picture, now waits for the next keyframe.
    bool picture(const Picture &picture);
    // A seek or a flush: nothing of the past counts.
    void flush();

    bool waiting() const { return m_waiting; }
    // Waiting, and no frame handed in since: what the decoder holds is to be dropped.
    bool restarting() const { return m_waiting && !m_restarted; }
    bool unfiltered() const { return m_unfiltered; }
    // Stream time from `pts` to the next keyframe, where keyframes have
    // come at a steady distance so far.
    std::optional<std::int64_t> toKeyframe(std::int64_t pts) const;

private:
    bool lateIfDecoded(const Frame &frame) const;
    bool catchesUp(std::int64_t late, const Picture &picture) const;

    bool m_filterSkips;
    bool m_waiting = false;
    bool m_restarted = false;
    bool m_unfiltered = false;         // since the decoder had to wait for a keyframe
    std::uint32_t m_hurriedAt = 0;     // the last frame that would have been late; 0: none yet
    std::uint32_t m_behindFrom = 0;    // the frame since which pictures come too late to be shown
    std::int64_t m_behind = 0;         // how late that one was
    double m_decodedShare = 1;         // of the frames handed in hurried, those decoded
    std::optional<std::int64_t> m_lastKey, m_keyDistance;
};

// What a picture takes the decoder, on average over the last few. One that
// took far longer than those before (the process stopped, the machine
// suspended) counts as a few times the average only: the decoder did not
// get slower.
class Pace
{
public:
    void add(double spent);
    double value() const { return m_value; }

private:
    double m_value = 0;
};

} // namespace lateness
