#pragma once
#include "av1headers.h"
#include "vp9headers.h"

#include <gst/gst.h>

#include <atomic>

// After an accurate seek the decoder decodes from the keyframe before the
// target, and every picture before the target is thrown away once decoded.
// Those that no other picture refers to (H.264 pictures whose slices all
// have nal_ref_idc 0, ...: see AccessUnits) need not be decoded at all, when
// they end before the segment's start, in forward playback, with known
// timestamps and durations. Playback from the start of a segment never
// meets such a picture. A step forward is told to the decoder by an event.

// An upstream event for the decoder upstream of where it is sent (a sink
// passes it on): a step forward is about to go to `streamTime`, and the
// pictures no other refers to that end before it need not be decoded
// either; GST_CLOCK_TIME_NONE, once the step is done, ends that. Not
// serialized: it reaches the decoder in the thread that sends it, before
// the step does.
GstEvent *newStepTargetEvent(GstClockTime streamTime);
// Whether `event` is one, and the target it tells.
bool parseStepTargetEvent(GstEvent *event, GstClockTime &streamTime);

// How H.264 or H.265 input frames its NAL units, as its caps say (avc,
// hvc1 or hev1, or byte-stream; whole access units), or AV1 its OBUs (whole
// temporal units), or VP9 its frames (superframes, or frames alone), and
// what an access unit holds.
class AccessUnits
{
public:
    explicit AccessUnits(GstCaps *caps = nullptr);
    bool known() const { return m_format != Format::Unknown; }
    bool h265() const { return m_h265; }
    // Whether keyframes are to be read too: they carry what the stream's
    // other units are read by (H.265's SPS, AV1's sequence header).
    bool learnsFromKeyframes() const { return m_h265 || m_format == Format::Obu; }

    struct Picture
    {
        bool slices = false, referenced = false;
        int h265Type = -1; // the NAL unit type of its first slice
        bool unreferenced() const { return slices && !referenced; }
    };
    // What the access unit holds. An H.265 picture counts as unreferenced
    // when it is a sub-layer non-reference picture of the highest sub-layer:
    // pictures of higher sub-layers may refer to the others. How many
    // sub-layers there are the SPS says, in the caps or among the access
    // units read; until one is read, every picture counts as referenced.
    // An AV1 temporal unit counts as unreferenced when none of its frames
    // refreshes a reference slot; until a sequence header is read, each
    // counts as referenced. A VP9 packet counts as unreferenced when none of
    // its frames refreshes a reference slot and the stream has been error
    // resilient since its keyframe (see vp9headers.h), every unit read.
    Picture read(const guint8 *data, gsize size);
    bool unreferenced(const guint8 *data, gsize size) { return read(data, size).unreferenced(); }

private:
    void learnSps(const guint8 *nal, gsize size);

    enum class Format { Unknown, ByteStream, LengthPrefixed, Obu, Vp9 } m_format = Format::Unknown;
    av1::Sequence m_av1;
    vp9::Stream m_vp9;
    bool m_h265 = false;
    int m_lengthSize = 4; // bytes of each NAL unit's length, but in a byte stream
    int m_subLayers = 0;  // H.265: as many as the SPS read say; 0 before one
};

// H.265 pictures that cannot be decoded where decoding began: the RASL
// pictures led by the CRA or BLA picture it began at refer to pictures
// before that one. libavcodec parses them and throws them away; they need
// not reach it. Each picture from the start on is to be taken, in decoding
// order, while watching().
class UndecodableLeading
{
public:
    void restart() { m_state = State::BeforeIrap; }
    bool watching() const { return m_state != State::Past; }
    // Whether the picture of that NAL unit type (-1: none) is one of them.
    bool take(int h265Type);

private:
    enum class State { BeforeIrap, Leading, Past } m_state = State::BeforeIrap;
};

// Whether the picture in a buffer ends before the segment's start or,
// while a step forward goes on, before the step's target (as the last
// step-target event told). Forward playback only, with known timestamps
// and durations; a keyframe never counts. Told from any thread.
class PicturesBeforeTarget
{
public:
    // Takes the target of a step-target event; whether `event` is one.
    bool follow(GstEvent *event);
    bool holds(const GstSegment &segment, GstBuffer *buffer) const;

private:
    std::atomic<GstClockTime> m_step{GST_CLOCK_TIME_NONE};
};
