#include "av1headers.h"
#include "bits.h"

#include <algorithm>

namespace av1 {
namespace {

using headers::Bits;

constexpr int kSequenceHeader = 1, kFrameHeader = 3, kFrame = 6;
constexpr int kKeyFrame = 0, kIntraOnly = 2, kSwitch = 3;

bool leb128(const std::uint8_t *&p, const std::uint8_t *end, std::size_t &value)
{
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if (p >= end)
            return false;
        value |= std::size_t(*p & 0x7f) << (7 * i);
        if (!(*p++ & 0x80))
            return true;
    }
    return false;
}

void readSequence(Sequence &s, Bits b)
{
    Sequence n;
    b.f(3); // seq_profile
    b.f(1); // still_picture
    n.reducedStill = b.flag();
    bool displayDelay = false;
    int bufferDelayBits = 0;
    if (n.reducedStill) {
        n.operatingPoints = 1;
        b.f(5);
    } else {
        if (b.flag()) { // timing_info_present_flag
            b.f(32);
            b.f(32);
            n.equalPictureInterval = b.flag();
            if (n.equalPictureInterval)
                b.uvlc();
            n.decoderModel = b.flag();
            if (n.decoderModel) {
                bufferDelayBits = int(b.f(5)) + 1;
                b.f(32);
                n.removalTimeBits = int(b.f(5)) + 1;
                n.presentationTimeBits = int(b.f(5)) + 1;
            }
        }
        displayDelay = b.flag();
        n.operatingPoints = int(b.f(5)) + 1;
        for (int i = 0; i < n.operatingPoints; ++i) {
            n.operatingPointIdc[i] = std::uint16_t(b.f(12));
            if (b.f(5) > 7)
                b.f(1);
            if (n.decoderModel) {
                n.decoderModelForOp[i] = b.flag();
                if (n.decoderModelForOp[i]) {
                    b.f(bufferDelayBits);
                    b.f(bufferDelayBits);
                    b.f(1);
                }
            }
            if (displayDelay && b.flag())
                b.f(4);
        }
    }
    const int widthBits = int(b.f(4)) + 1, heightBits = int(b.f(4)) + 1;
    b.f(widthBits);
    b.f(heightBits);
    n.frameIds = !n.reducedStill && b.flag();
    if (n.frameIds) {
        const int delta = int(b.f(4)) + 2;
        n.frameIdBits = int(b.f(3)) + 1 + delta;
    }
    b.f(3); // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    n.screenContentTools = n.integerMv = 2;
    if (!n.reducedStill) {
        b.f(4); // interintra, masked compound, warped motion, dual filter
        const bool orderHint = b.flag();
        if (orderHint)
            b.f(2); // jnt_comp, ref_frame_mvs
        n.screenContentTools = b.flag() ? 2 : int(b.f(1));
        if (n.screenContentTools > 0)
            n.integerMv = b.flag() ? 2 : int(b.f(1));
        if (orderHint)
            n.orderHintBits = int(b.f(3)) + 1;
    }
    if (b.over())
        return;
    n.known = true;
    s = n;
}

// Whether the frame header refreshes a reference slot; -1 where it is
// shown again from one (nothing to decode), and where it cannot be read.
int refreshes(const Sequence &s, Bits b, int temporalId, int spatialId)
{
    if (s.reducedStill)
        return 1;
    if (b.flag()) // show_existing_frame
        return -1;
    const int type = int(b.f(2));
    const bool intra = type == kKeyFrame || type == kIntraOnly;
    const bool shown = b.flag();
    if (shown && s.decoderModel && !s.equalPictureInterval)
        b.f(s.presentationTimeBits);
    if (!shown)
        b.f(1); // showable_frame
    const bool errorResilient = type == kSwitch || (type == kKeyFrame && shown) ? true : b.flag();
    b.f(1); // disable_cdf_update
    const int screenContent = s.screenContentTools == 2 ? int(b.f(1)) : s.screenContentTools;
    if (screenContent && s.integerMv == 2)
        b.f(1); // force_integer_mv, read for intra pictures too
    if (s.frameIds)
        b.f(s.frameIdBits);
    if (type != kSwitch)
        b.f(1); // frame_size_override_flag
    b.f(s.orderHintBits);
    if (!intra && !errorResilient)
        b.f(3); // primary_ref_frame
    if (s.decoderModel && b.flag()) {
        for (int op = 0; op < s.operatingPoints; ++op) {
            if (!s.decoderModelForOp[op])
                continue;
            const int idc = s.operatingPointIdc[op];
            if (idc == 0 || (((idc >> temporalId) & 1) && ((idc >> (spatialId + 8)) & 1)))
                b.f(s.removalTimeBits);
        }
    }
    if (type == kSwitch || (type == kKeyFrame && shown))
        return 1;
    const std::uint32_t refresh = b.f(8);
    return b.over() ? 1 : refresh != 0;
}

template<typename Each> bool eachObu(const std::uint8_t *data, std::size_t size, Each each)
{
    const std::uint8_t *p = data, *end = data + size;
    while (p < end) {
        const int header = *p++;
        const int type = (header >> 3) & 0xf;
        int temporalId = 0, spatialId = 0;
        if (header & 0x4) {
            if (p >= end)
                return false;
            temporalId = *p >> 5;
            spatialId = (*p >> 3) & 0x3;
            ++p;
        }
        std::size_t length = std::size_t(end - p);
        if ((header & 0x2) && (!leb128(p, end, length) || length > std::size_t(end - p)))
            return false;
        each(type, p, length, temporalId, spatialId);
        p += length;
    }
    return true;
}

} // namespace

Unit readTemporalUnit(Sequence &sequence, const std::uint8_t *data, std::size_t size)
{
    Unit unit;
    const bool whole = eachObu(data, size, [&](int type, const std::uint8_t *obu, std::size_t length, int tid, int sid) {
        if (type == kSequenceHeader) {
            readSequence(sequence, Bits(obu, length));
        } else if (type == kFrameHeader || type == kFrame) {
            const int r = sequence.known ? refreshes(sequence, Bits(obu, length), tid, sid) : 1;
            if (r >= 0)
                unit.frames = true;
            unit.referenced |= r > 0;
        }
    });
    unit.referenced |= !whole;
    return unit;
}

void readConfig(Sequence &sequence, const std::uint8_t *data, std::size_t size)
{
    // av1C: four bytes, then configOBUs.
    if (size > 4)
        eachObu(data + 4, size - 4, [&](int type, const std::uint8_t *obu, std::size_t length, int, int) {
            if (type == kSequenceHeader)
                readSequence(sequence, Bits(obu, length));
        });
}

} // namespace av1
