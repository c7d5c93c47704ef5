// A Matroska file read as the player reads it beside the demuxer: its head
// for the forced subtitle tracks, and its index and blocks for a track's
// cues at a few times. The first byte picks the track.
#include "media/subtitles/matroska.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);
    matroskaForcedSubtitles(file);
    MatroskaSubtitleIndex index(
        [&file](std::uint64_t at, size_t n) {
            return at < file.size() ? file.substr(at, std::min<std::uint64_t>(n, file.size() - at)) : std::string();
        },
        data[0] % 4 + 1);
    for (const GstClockTime at : {GstClockTime(0), GstClockTime(2 * GST_SECOND), GstClockTime(61 * GST_SECOND), GST_CLOCK_TIME_NONE - 1})
        index.cuesOn(at);
    return 0;
}
