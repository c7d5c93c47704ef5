#pragma once
#include <cstddef>
#include <cstdint>

// What of an AV1 stream's OBUs tells whether a picture is referred to: the
// sequence header's fields the frame header's layout depends on, and the
// frame header up to its refresh_frame_flags.
namespace av1 {

struct Sequence
{
    bool known = false;
    bool reducedStill = false;
    bool decoderModel = false, equalPictureInterval = false;
    int presentationTimeBits = 0, removalTimeBits = 0;
    int operatingPoints = 0;
    std::uint16_t operatingPointIdc[32] = {};
    bool decoderModelForOp[32] = {};
    bool frameIds = false;
    int frameIdBits = 0;
    int screenContentTools = 0, integerMv = 0; // 2: chosen by each frame
    int orderHintBits = 0;
};

struct Unit
{
    bool frames = false;     // holds a picture to decode
    bool referenced = false; // one of them is kept for others, or could not be read
};

// Reads a temporal unit (OBUs with their sizes, as Matroska, MP4 and the
// parsers give them), learning the sequence header where one comes.
Unit readTemporalUnit(Sequence &sequence, const std::uint8_t *data, std::size_t size);
// The sequence header in an av1C record's configOBUs, where it has one.
void readConfig(Sequence &sequence, const std::uint8_t *data, std::size_t size);

} // namespace av1
