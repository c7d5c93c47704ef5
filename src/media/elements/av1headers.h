#pragma once
#include <gst/codecparsers/gstav1parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What of an AV1 stream's OBUs tells whether a picture is referred to. The
// OBUs and the sequence header are read by GStreamer's gst_av1_parser; the
// frame header up to its refresh_frame_flags stays ours because
// gst_av1_parser parses a frame header whole, from the reference slots'
// state of every frame since the keyframe, which the decoder's skip probe
// (reading only the units before a target) does not have.
namespace av1 {

// The sequence header's fields the frame header's layout depends on.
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

// Reads temporal units (OBUs with their sizes, as Matroska, MP4 and the
// parsers give them), learning the sequence header where one comes.
class Units
{
public:
    Units();
    Unit read(const std::uint8_t *data, std::size_t size);
    // The sequence header in an av1C record's configOBUs, where it has one.
    void readConfig(const std::uint8_t *data, std::size_t size);

private:
    void learnSequence(const GstAV1OBU &obu);

    struct Free
    {
        void operator()(GstAV1Parser *parser) const { gst_av1_parser_free(parser); }
    };
    std::unique_ptr<GstAV1Parser, Free> m_parser;
    Sequence m_sequence;
    std::vector<std::uint8_t> m_room; // a sequence header's copy, zeros after it
};

} // namespace av1
