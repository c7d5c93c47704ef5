#include "lateness.h"

#include <algorithm>
#include <utility>

namespace lateness {

namespace {

constexpr std::int64_t kMs = 1000000;
// Late by this much on the clock with only the pictures no other refers to
// left out, the decoder will not catch up by that alone unless its pace
// says it will.
constexpr std::int64_t kFarBehind = 500 * kMs;
// Late by this much, no picture is shown any more (the sink drops those
// later than 20 ms); for this many frames without catching up, the decoder
// is losing ground, whatever its pace says.
constexpr std::int64_t kBehind = 100 * kMs;
constexpr std::uint32_t kLosingFrames = 8;
// Frames after the last one that would have been late before the decoder
// counts as keeping up again.
constexpr std::uint32_t kCalmFrames = 32;
// What the loop filter may add to a picture's decoding: a fifth for 4K
// H.264 noise (45 ms a picture on one CPU, 37 without), three tenths for
// 10-bit H.265 (75, 58).
constexpr double kFilterCost = 1.3;
// Catching up by less than this share of each picture's time takes longer
// than any keyframe is apart.
constexpr double kLeastGain = 0.1;
// A picture's time counts as at most this many times the pace.
constexpr double kLongestSpent = 4;

} // namespace

std::optional<std::int64_t> Policy::toKeyframe(std::int64_t pts) const
{
    if (!m_lastKey || !m_keyDistance)
        return std::nullopt;
    std::int64_t next = *m_lastKey + *m_keyDistance;
    // One did not come where expected: the next such place, as the distance
    // is all there is to go by.
    while (next <= pts)
        next += *m_keyDistance;
    return next - pts;
}

// Decoding it delays every picture after it, among them the next one
// referred to, due a picture's time later at the soonest. Once pictures
// have been late, room for two more: where the pictures referred to alone
// take longer than real time, each other one decoded brings the next wait
// for a keyframe sooner. Late after the sink's reports (as the base class
// judges when it drops late pictures), or on the clock: the clock alone
// tells once every picture comes late, as none then reaches the sink to be
// reported on.
bool Policy::lateIfDecoded(const Frame &f) const
{
    if (!f.spare && !f.late)
        return false;
    const double ahead = f.inFlight;
    const double duration = double(f.duration);
    const bool calm = !m_hurriedAt || f.number > m_hurriedAt + kCalmFrames;
    const double needed = calm ? std::max((ahead + 1) * f.pace, (ahead + 2) * f.pace - duration)
                               : (ahead + 3) * f.pace;
    return (f.spare && double(*f.spare) < needed) || (f.late && double(*f.late) + needed > 0);
}

Decision Policy::frame(const Frame &f)
{
    Decision d;
    if (f.key && f.pts) {
        if (m_lastKey && *f.pts > *m_lastKey)
            m_keyDistance = *f.pts - *m_lastKey;
        m_lastKey = f.pts;
    }
    if (m_waiting) {
        m_restarted = true;
        if (!f.key) {
            d.action = Action::WaitForKeyframe;
            return d;
        }
        m_waiting = m_restarted = false;
    }
    d.hurried = lateIfDecoded(f);
    if (d.hurried)
        m_hurriedAt = f.number;
    // Filtered again once in time, at a pace that leaves room for the filter.
    if (m_unfiltered && f.number > m_hurriedAt + kCalmFrames && f.duration > 0
        && f.pace * kFilterCost < double(f.duration))
        m_unfiltered = false;
    // Only pictures no other refers to go unfiltered: one referred to would
    // carry its blocking edges into every picture up to the next keyframe.
    if (d.hurried && f.unreferenced)
        d.action = Action::Skip;
    else if (m_unfiltered && f.unreferenced)
        d.action = Action::DecodeUnfiltered;
    if (d.hurried)
        m_decodedShare += ((d.action == Action::Skip ? 0.0 : 1.0) - m_decodedShare) / 8;
    return d;
}

// Skipping what may be skipped and decoding the rest, the decoder loses
// what a picture's time is beyond its pace with each picture; it catches up
// before the next keyframe, where there is one to wait for, or it waits.
bool Policy::catchesUp(std::int64_t late, const Picture &p) const
{
    if (p.duration <= 0 || p.pace <= 0)
        return false;
    const double duration = double(p.duration);
    const double gain = duration - p.pace * m_decodedShare;
    if (gain < kLeastGain * duration)
        return false;
    const double until = double(late) / gain * duration; // stream time
    const auto next = p.pts ? toKeyframe(*p.pts) : std::nullopt;
    return !next || until < double(*next);
}

// A picture decoded while late that is still far behind on the clock, or
// one that stays too late to be shown over several pictures: the sooner
// the decoder waits for the next keyframe, the likelier that one is still
// ahead.
bool Policy::picture(const Picture &p)
{
    if (m_waiting || !p.hurried)
        return m_waiting;
    bool losing = false;
    if (!p.late || *p.late <= kBehind) {
        m_behindFrom = 0;
    } else if (!m_behindFrom || p.number >= m_behindFrom + kLosingFrames) {
        losing = m_behindFrom && *p.late >= m_behind;
        m_behindFrom = p.number;
        m_behind = *p.late;
    }
    if (p.late && (*p.late > kFarBehind || losing) && (losing || !catchesUp(*p.late, p))) {
        m_waiting = true;
        m_behindFrom = 0;
        m_unfiltered = m_filterSkips;
    }
    return m_waiting;
}

void Policy::flush()
{
    m_waiting = m_restarted = m_unfiltered = false;
    m_hurriedAt = m_behindFrom = 0;
    m_decodedShare = 1;
    m_lastKey.reset();
}

void Pace::add(double spent)
{
    if (m_value <= 0) {
        m_value = spent;
        return;
    }
    m_value += (std::min(spent, kLongestSpent * m_value) - m_value) / 8;
}

} // namespace lateness
