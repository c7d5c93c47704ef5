#pragma once
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the player reads of a Matroska file itself, beside the demuxer.

// The numbers of the subtitle tracks a Matroska file marks as forced, read
// from the start of the file (GStreamer 1.22's demuxer does not pass the
// flag on); none when the head is not Matroska or its track list lies
// further in.
std::vector<unsigned long long> matroskaForcedSubtitles(const std::string &head);

// A subtitle track's blocks as the file's index (its Cues) places them: a
// seek finds the cues on at its target that began before the demuxer's new
// start, reading only those blocks; where the index has no entries for the
// track, from the blocks of a few seconds before the target. The index is
// read at the first look-up, by the thread that asks.
class MatroskaSubtitleIndex
{
public:
    // Up to `n` bytes of the file from offset `at`; fewer at its end.
    using Reader = std::function<std::string(std::uint64_t at, size_t n)>;
    struct Cue
    {
        GstClockTime start, duration; // as the demuxer stamps its buffers
        std::string payload;          // the block's data, decoded as the track says
    };

    MatroskaSubtitleIndex(Reader read, unsigned long long track);
    // Reads the file by its path; null when it cannot be opened.
    static std::unique_ptr<MatroskaSubtitleIndex> forFile(const std::string &path, unsigned long long track);

    // The cues that begin at or before `time` and end after it, where the
    // index has them with their duration and place; none where it has not.
    std::vector<Cue> cuesOn(GstClockTime time);

private:
    // How far before a target the blocks are read where the index has no
    // entries for the track, and how much of the file is walked for it.
    static constexpr GstClockTime kPreroll = 5 * GST_SECOND;
    static constexpr std::uint64_t kMostPreroll = 64 * 1024 * 1024;
    struct Entry
    {
        std::uint64_t time, duration; // in the segment's timestamp units
        std::uint64_t cluster;        // from the segment's data
        std::uint64_t relative;       // the block, from the cluster's data
    };
    void load();
    std::vector<Cue> preroll(std::uint64_t units);
    std::optional<Cue> cueOf(const std::string &element, std::uint32_t id, std::uint64_t clusterTime,
                             std::uint64_t indexedDuration, std::uint64_t units) const;

    Reader m_read;
    unsigned long long m_track;
    std::once_flag m_loaded;
    std::uint64_t m_scale = 1000000; // ns a timestamp unit
    std::uint64_t m_segment = 0;     // where the segment's data begins
    std::string m_strippedHeader;    // what header stripping took from each block
    bool m_zlib = false;
    std::vector<Entry> m_entries;    // the track's, by time
    std::vector<Entry> m_clusters;   // every indexed cluster, by time
};
