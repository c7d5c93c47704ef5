/*
 * Finds the cues of one Matroska subtitle track that are on at a given time, by small reads at
 * chosen offsets and without a demuxer. The first cuesOn call runs load, which follows the seek
 * entries to the time scale, the track's compression and the index. Then cuesOn reads the blocks
 * the index names for the track, or preroll walks the clusters before the target when it names
 * none; both hand the blocks to cueOf, which checks and unpacks them. Positions count from
 * m_segment, and times are in units of m_scale nanoseconds. Apart from that,
 * matroskaForcedSubtitles lists the forced subtitle tracks from a file's first bytes.
 */
#include "matroska.h"

#include <gio/gio.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>

namespace {

// IDs with their marker bits, the form in which Ebml::next gives them, so the two compare
// directly.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB,
                        kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1,
                        kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
                        kFlagForced = 0x55AA, kContentEncodings = 0x6D80, kContentEncoding = 0x6240,
                        kContentEncodingType = 0x5033, kContentCompression = 0x5034, kContentCompAlgo = 0x4254,
                        kContentCompSettings = 0x4255, kCluster = 0x1F43B675, kClusterTimestamp = 0xE7,
                        kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7,
                        kCueTrack = 0xF7, kCueClusterPosition = 0xF1, kCueRelativePosition = 0xF0,
                        kCueDuration = 0xB2, kBlockGroup = 0xA0, kBlock = 0xA1, kBlockDuration = 0x9B,
                        kSimpleBlock = 0xA3;

// What is read of the file at most: an index or a track list larger than
// this is not one a muxer wrote, and a subtitle block is text.
constexpr std::uint64_t kMostHead = 64 * 1024, kMostElement = 32 * 1024 * 1024, kMostBlock = 1024 * 1024,
                        kMostInflated = 4 * 1024 * 1024;

// Reads EBML: an element's ID (its marker bits kept, as IDs are written)
// and size, and walks a run of elements.
class Ebml
{
public:
    // Keeps a reference: the string has to outlive the reader. A `from` at or past the end gives a
    // reader with no elements, which preroll uses for a group whose block it did not find.
    Ebml(const std::string &data, size_t from, size_t to) : m_data(data), m_at(from), m_end(std::min(to, data.size())) {}
    explicit Ebml(const std::string &data) : Ebml(data, 0, data.size()) {}

    // Offsets are into the whole string, not into the parent. An element the data cuts short shows
    // by end - start being less than size.
    struct Element
    {
        std::uint32_t id;
        size_t start, end; // of its content; end is capped at the data's
        std::uint64_t size; // as written; kUnknown for an unknown size
    };
    static constexpr std::uint64_t kUnknown = ~std::uint64_t(0);

    // The bytes A3 85 give the ID 0xA3 and the size 5, with the content from 2 to 7. None at the
    // end of the range, or where an ID or a size cannot be read. After an element of unknown size
    // the next call reads its first child.
    std::optional<Element> next()
    {
        const std::optional<std::uint64_t> id = vint(true), size = id ? vint(false) : std::nullopt;
        if (!size)
            return std::nullopt;
        const size_t start = m_at;
        const bool unknown = *size == kUnknown;
        // Compared with the room left rather than added first, as start plus a huge size could
        // wrap round.
        const size_t end = unknown || *size > m_end - start ? m_end : start + size_t(*size);
        m_at = unknown ? start : end; // an element of unknown size holds the rest
        return Element{std::uint32_t(*id), start, end, *size};
    }
    size_t at() const { return m_at; }

    // A number as the track number of a block is written: a size, its
    // marker bits dropped.
    std::optional<std::uint64_t> number() { return vint(false); }

private:
    // Reads EBML's number of variable length: the place of the first set bit gives the length in
    // bytes. 42 10 has it in second place, so two bytes: 0x4210 with the marker kept, 0x210
    // without. On failure m_at stays where it was.
    std::optional<std::uint64_t> vint(bool keepMarker)
    {
        if (m_at >= m_end)
            return std::nullopt;
        const auto first = static_cast<unsigned char>(m_data[m_at]);
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1))))
            ++length;
        // Length 9 means a first byte of zero, which has no marker. IDs take four bytes at most,
        // so they fit the 32 bits of Element::id.
        if (length > 8 || (keepMarker && length > 4) || m_at + length > m_end)
            return std::nullopt;
        std::uint64_t value = keepMarker ? first : first & (0xFF >> length);
        // Value bits that are all ones mean an unknown size: FF is not 127, which has to be
        // written as 40 7F.
        bool allOnes = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(m_data[m_at + i]);
            value = value << 8 | byte;
            allOnes &= byte == 0xFF;
        }
        m_at += length;
        return !keepMarker && allOnes ? kUnknown : value;
    }

    const std::string &m_data;
    size_t m_at, m_end;
};

std::uint64_t unsignedValue(const std::string &data, const Ebml::Element &e)
{
    // Big-endian and of any length up to eight bytes: 0F 42 40 is 1000000. Empty content gives 0.
    std::uint64_t value = 0;
    for (size_t i = e.start; i < e.end && i < e.start + 8; ++i)
        value = value << 8 | static_cast<unsigned char>(data[i]);
    return value;
}

// The content of the element of this ID at `at`, whole; none when it is
// not there, or larger than `most`.
std::optional<std::string> readElement(const MatroskaSubtitleIndex::Reader &read, std::uint64_t at, std::uint32_t id,
                                       std::uint64_t most)
{
    // Twelve bytes hold the longest head there is, an ID of four and a size of eight.
    const std::string head = read(at, 12);
    Ebml e(head);
    const std::optional<Ebml::Element> found = e.next();
    // The size is checked before the content is read, so a wrong size in the file cannot ask for a
    // huge buffer. The ID check catches a position that points elsewhere.
    if (!found || found->id != id || found->size == Ebml::kUnknown || found->size > most)
        return std::nullopt;
    std::string content = read(at + found->start, size_t(found->size));
    // The reader returns fewer bytes at the end of the file or on an error; a part of an element
    // is not used.
    if (content.size() != found->size)
        return std::nullopt;
    return content;
}

// Inflates a whole zlib stream in memory. None when the data is damaged, or when it grows past
// kMostInflated.
std::optional<std::string> inflated(const std::string &data)
{
    GZlibDecompressor *zlib = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
    std::string out;
    size_t in = 0;
    bool done = false;
    char buffer[16384];
    // The limit is tested between rounds of at most 16 KiB, so a small block that expands without
    // end stops soon after it.
    while (!done && out.size() <= kMostInflated) {
        gsize read = 0, written = 0;
        GError *error = nullptr;
        const GConverterResult result = g_converter_convert(
            G_CONVERTER(zlib), data.data() + in, data.size() - in, buffer, sizeof buffer, G_CONVERTER_INPUT_AT_END,
            &read, &written, &error);
        if (result == G_CONVERTER_ERROR) {
            g_error_free(error);
            g_object_unref(zlib);
            return std::nullopt;
        }
        in += read;
        out.append(buffer, written);
        // A round that neither reads nor writes ends the loop too, as another would do no better.
        done = result == G_CONVERTER_FINISHED || (read == 0 && written == 0);
    }
    g_object_unref(zlib);
    if (out.size() > kMostInflated)
        return std::nullopt;
    return out;
}

} // namespace

// Walks EBML header, segment and track list, and returns the numbers of the subtitle tracks whose
// forced flag is not zero, in the order of the list. It sees what `head` holds: a track list that
// lies further on gives an empty result.
std::vector<unsigned long long> matroskaForcedSubtitles(const std::string &head)
{
    constexpr std::uint64_t kSubtitleType = 0x11;
    std::vector<unsigned long long> forced;
    Ebml top(head);
    const std::optional<Ebml::Element> header = top.next();
    std::optional<Ebml::Element> segment = header && header->id == kEbmlHeader ? top.next() : std::nullopt;
    if (!segment || segment->id != kSegment)
        return forced;
    Ebml children(head, segment->start, segment->end);
    // The walk ends at the first cluster, where the media begins.
    for (std::optional<Ebml::Element> e = children.next(); e && e->id != kCluster; e = children.next()) {
        if (e->id != kTracks)
            continue;
        Ebml entries(head, e->start, e->end);
        for (std::optional<Ebml::Element> entry = entries.next(); entry; entry = entries.next()) {
            if (entry->id != kTrackEntry)
                continue;
            // Reset for each entry, so an absent flag counts as not forced.
            std::uint64_t number = 0, type = 0, isForced = 0;
            Ebml fields(head, entry->start, entry->end);
            for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next()) {
                if (f->id == kTrackNumber)
                    number = unsignedValue(head, *f);
                else if (f->id == kTrackType)
                    type = unsignedValue(head, *f);
                else if (f->id == kFlagForced)
                    isForced = unsignedValue(head, *f);
            }
            if (type == kSubtitleType && isForced)
                forced.push_back(number);
        }
        break;
    }
    return forced;
}

// Reads nothing yet; the file is first touched by load, in the first cuesOn. `track` is the number
// the file gives the track, which blocks and index entries repeat.
MatroskaSubtitleIndex::MatroskaSubtitleIndex(Reader read, unsigned long long track)
    : m_read(std::move(read)), m_track(track)
{
}

// Null when the file cannot be opened. A file that opens but is not Matroska still gives an index,
// one that finds no cues.
std::unique_ptr<MatroskaSubtitleIndex> MatroskaSubtitleIndex::forFile(const std::string &path,
                                                                      unsigned long long track)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Its reads are a few bytes here and there: none read ahead.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // The descriptor is shared by all copies of the reading function and closed with the last of
    // them.
    const std::shared_ptr<int> file(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    return std::make_unique<MatroskaSubtitleIndex>(
        [file](std::uint64_t at, size_t n) {
            std::string bytes(n, '\0');
            size_t got = 0;
            // pread may return less than asked, so it is repeated until the end of the file or an
            // error. Both leave a shorter string, which the callers have to allow for. It takes
            // its own offset and leaves the descriptor's alone.
            while (got < n) {
                const ssize_t r = ::pread(*file, bytes.data() + got, n - got, off_t(at + got));
                if (r <= 0)
                    break;
                got += size_t(r);
            }
            bytes.resize(got);
            return bytes;
        },
        track);
}

// The segment's head, then what its seek entries point to: the track's
// encoding and the index. Where anything is missing or odd, no entries.
void MatroskaSubtitleIndex::load()
{
    const std::string head = m_read(0, kMostHead);
    Ebml top(head);
    const std::optional<Ebml::Element> header = top.next();
    const std::optional<Ebml::Element> segment = header && header->id == kEbmlHeader ? top.next() : std::nullopt;
    if (!segment || segment->id != kSegment)
        return;
    // Seek and cue positions count from the first byte of the segment's content: with that at 52,
    // a position of 200 is byte 252 of the file.
    m_segment = segment->start;
    // Where each top-level element lies, absolute: seen in the head, or as
    // a seek entry (one further seek head followed) says.
    std::map<std::uint32_t, std::uint64_t> where;
    // Kept apart from the map, since a seek head is a list to be read and not an element to look
    // up later.
    std::optional<std::uint64_t> further;
    const auto seeks = [&](const std::string &data, size_t from, size_t to) {
        Ebml entries(data, from, to);
        for (std::optional<Ebml::Element> seek = entries.next(); seek; seek = entries.next()) {
            if (seek->id != kSeek)
                continue;
            // kUnknown marks a missing position, as 0 is a possible one.
            std::uint64_t id = 0, position = Ebml::kUnknown;
            Ebml fields(data, seek->start, seek->end);
            for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next())
                if (f->id == kSeekId)
                    id = unsignedValue(data, *f);
                else if (f->id == kSeekPosition)
                    position = unsignedValue(data, *f);
            // The bound on the position keeps its sum with m_segment from wrapping round.
            if (id > 0xFFFFFFFF || position == Ebml::kUnknown || position >= (std::uint64_t(1) << 62))
                continue;
            if (id == kSeekHead)
                further = m_segment + position;
            else
                where.try_emplace(std::uint32_t(id), m_segment + position);
        }
    };
    bool seekHeadRead = false;
    Ebml children(head, segment->start, segment->end);
    // `before` is where the element's ID begins, which is what readElement needs; e->start is
    // already past the head. As the head was read from byte 0, these offsets are the file's own.
    for (size_t before = children.at(); std::optional<Ebml::Element> e = children.next(); before = children.at()) {
        if (e->id == kCluster)
            break;
        // An element the head cuts short is read whole where it lies.
        if (e->id != kSeekHead)
            where.try_emplace(e->id, before);
        else if (!seekHeadRead && e->end - e->start == e->size) {
            // Just the first seek head that lies whole in the head is read here. try_emplace keeps
            // the place first noted for an ID, so later entries do not replace it.
            seekHeadRead = true;
            seeks(head, e->start, e->end);
        }
    }
    // A seek head may point to another, as mkvmerge writes them.
    if (further && *further >= head.size())
        if (const std::optional<std::string> more = readElement(m_read, *further, kSeekHead, kMostHead))
            seeks(*more, 0, more->size());
    // Reads a top-level element whole from its noted place; none when it was not noted, or when
    // another element turns out to lie there.
    const auto element = [&](std::uint32_t id) -> std::optional<std::string> {
        const auto at = where.find(id);
        return at == where.end() ? std::nullopt : readElement(m_read, at->second, id, kMostElement);
    };

    // A scale of 0 is passed over, since times are divided by m_scale. With a scale of 1000000 a
    // unit is a millisecond.
    if (const std::optional<std::string> info = element(kInfo)) {
        Ebml fields(*info);
        for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next())
            if (f->id == kTimestampScale && unsignedValue(*info, *f) > 0)
                m_scale = unsignedValue(*info, *f);
    }
    const std::optional<std::string> tracks = element(kTracks);
    if (!tracks)
        return;
    bool found = false;
    Ebml entries(*tracks);
    for (std::optional<Ebml::Element> entry = entries.next(); entry && !found; entry = entries.next()) {
        if (entry->id != kTrackEntry)
            continue;
        // The fields may come in any order, so the encodings are noted and looked at once the
        // track number is known to match.
        std::optional<Ebml::Element> encodings;
        std::uint64_t number = 0;
        Ebml fields(*tracks, entry->start, entry->end);
        for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next())
            if (f->id == kTrackNumber)
                number = unsignedValue(*tracks, *f);
            else if (f->id == kContentEncodings)
                encodings = f;
        if (number != m_track)
            continue;
        found = true;
        // One compression, by zlib or by a stripped header; encryption, or
        // anything else, leaves the blocks to the demuxer.
        int count = 0;
        // Without encodings the range is empty and the loop below does not run.
        Ebml list(*tracks, encodings ? encodings->start : 0, encodings ? encodings->end : 0);
        for (std::optional<Ebml::Element> encoding = list.next(); encoding; encoding = list.next()) {
            if (encoding->id != kContentEncoding)
                continue;
            // Returning before the index is read leaves both lists empty, so cuesOn then finds
            // nothing for this track.
            if (++count > 1)
                return;
            // Zero is what an absent field means here: a compression, by zlib.
            std::uint64_t type = 0, algorithm = 0;
            std::string settings;
            Ebml about(*tracks, encoding->start, encoding->end);
            for (std::optional<Ebml::Element> a = about.next(); a; a = about.next()) {
                if (a->id == kContentEncodingType)
                    type = unsignedValue(*tracks, *a);
                if (a->id != kContentCompression)
                    continue;
                Ebml compression(*tracks, a->start, a->end);
                for (std::optional<Ebml::Element> c = compression.next(); c; c = compression.next())
                    if (c->id == kContentCompAlgo)
                        algorithm = unsignedValue(*tracks, *c);
                    else if (c->id == kContentCompSettings)
                        settings = tracks->substr(c->start, c->end - c->start);
            }
            if (type != 0 || (algorithm != 0 && algorithm != 3))
                return;
            m_zlib = algorithm == 0;
            if (algorithm == 3)
                m_strippedHeader = settings;
        }
    }
    // Read last, as it is of no use when the track is not in the list.
    const std::optional<std::string> cues = found ? element(kCues) : std::nullopt;
    if (!cues)
        return;
    Ebml points(*cues);
    for (std::optional<Ebml::Element> point = points.next(); point; point = points.next()) {
        if (point->id != kCuePoint)
            continue;
        std::uint64_t time = 0;
        // The entries wait here until the whole point is read, since its time may be written after
        // its positions; the loop below gives it to all of them.
        std::vector<Entry> here, clusters;
        Ebml fields(*cues, point->start, point->end);
        for (std::optional<Ebml::Element> f = fields.next(); f; f = fields.next()) {
            if (f->id == kCueTime)
                time = unsignedValue(*cues, *f);
            if (f->id != kCueTrackPositions)
                continue;
            std::uint64_t track = 0;
            // An unknown cluster or relative position can be told from position 0; a duration of 0
            // stands for none given.
            Entry entry{0, 0, Ebml::kUnknown, Ebml::kUnknown};
            Ebml position(*cues, f->start, f->end);
            for (std::optional<Ebml::Element> p = position.next(); p; p = position.next())
                if (p->id == kCueTrack)
                    track = unsignedValue(*cues, *p);
                else if (p->id == kCueClusterPosition)
                    entry.cluster = unsignedValue(*cues, *p);
                else if (p->id == kCueRelativePosition)
                    entry.relative = unsignedValue(*cues, *p);
                else if (p->id == kCueDuration)
                    entry.duration = unsignedValue(*cues, *p);
            if (entry.cluster == Ebml::kUnknown)
                continue;
            // Clusters are kept whichever track the entry is for: preroll needs a place to start
            // from, and the index may name other tracks alone.
            clusters.push_back(entry);
            // cuesOn needs all three: the duration to tell whether the cue is still on, the
            // relative position to go straight to its block.
            if (track == m_track && entry.duration > 0 && entry.relative != Ebml::kUnknown)
                here.push_back(entry);
        }
        for (auto [from, to] : {std::pair(&here, &m_entries), std::pair(&clusters, &m_clusters)})
            for (Entry &entry : *from) {
                entry.time = time;
                to->push_back(entry);
            }
    }
    // cuesOn stops at the first later entry and preroll searches by halving, so both lists have to
    // be in order of time. A stable sort leaves entries of equal time in the order of the file.
    for (std::vector<Entry> *entries : {&m_entries, &m_clusters})
        std::stable_sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) { return a.time < b.time; });
}

// A block of the track (a SimpleBlock's or a BlockGroup's content) as the
// cue it holds, where it is on at `units`; the cluster's time and the
// duration the index gives stand where the block has none of its own.
std::optional<MatroskaSubtitleIndex::Cue> MatroskaSubtitleIndex::cueOf(const std::string &element, std::uint32_t id,
                                                                       std::uint64_t clusterTime,
                                                                       std::uint64_t indexedDuration,
                                                                       std::uint64_t units) const
{
    std::optional<std::string> block;
    std::optional<std::uint64_t> duration;
    // A simple block's content is the block itself; a group wraps the block and may give its
    // duration beside it.
    if (id == kSimpleBlock) {
        block = element;
    } else {
        Ebml children(element);
        for (std::optional<Ebml::Element> g = children.next(); g; g = children.next())
            if (g->id == kBlock)
                block = element.substr(g->start, g->end - g->start);
            else if (g->id == kBlockDuration)
                duration = unsignedValue(element, *g);
    }
    if (!block)
        return std::nullopt;
    // Its track, its time from the cluster's, its flags: not laced.
    Ebml data(*block);
    // A block starts with its track number, of variable length, then two bytes of time and one of
    // flags; the payload begins at from + 3.
    const std::optional<std::uint64_t> track = data.number();
    const size_t from = data.at();
    // The two bits of 0x06 say how frames are laced; a block with either set holds several and is
    // left out.
    if (!track || *track != m_track || block->size() < from + 3
        || (static_cast<unsigned char>((*block)[from + 2]) & 0x06))
        return std::nullopt;
    // Signed, high byte first: FF 9C is -100, so a block in a cluster at 5000 starts at 4900. The
    // next check refuses one that would start before 0.
    const auto relative = std::int16_t(std::uint16_t(static_cast<unsigned char>((*block)[from])) << 8
                                       | static_cast<unsigned char>((*block)[from + 1]));
    if (relative < 0 && std::uint64_t(-relative) > clusterTime)
        return std::nullopt;
    const std::uint64_t start = clusterTime + relative, length = duration.value_or(indexedDuration);
    // Start and length may each come to a quarter of the 64-bit range in nanoseconds, so the
    // products below fit and so does their sum.
    constexpr std::uint64_t kMostUnits = ~std::uint64_t(0) / 4;
    // On from its start up to, but not at, its end: a start of 4900 and a length of 2000 cover
    // 4900 to 6899. A length of 0 is never on.
    if (start > units || start + length <= units || start > kMostUnits / m_scale || length > kMostUnits / m_scale)
        return std::nullopt;
    std::string payload = block->substr(from + 3);
    if (m_zlib) {
        std::optional<std::string> plain = inflated(payload);
        if (!plain)
            return std::nullopt;
        payload = std::move(*plain);
    } else {
        // Header stripping leaves out bytes common to all the track's frames; they go back in
        // front.
        payload.insert(0, m_strippedHeader);
    }
    return Cue{start * m_scale, length * m_scale, std::move(payload)};
}

// The cues on at `time`, in order of their index entries, or of the file when preroll finds them.
// An invalid time gives none.
std::vector<MatroskaSubtitleIndex::Cue> MatroskaSubtitleIndex::cuesOn(GstClockTime time)
{
    // The index is loaded once, by whichever call comes first; another thread calling meanwhile
    // waits for it to finish.
    std::call_once(m_loaded, [this] { load(); });
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return {};
    // Rounded down to whole units, in which the index and the blocks are compared.
    const std::uint64_t units = time / m_scale;
    if (m_entries.empty())
        return preroll(units);
    std::vector<Cue> on;
    for (const Entry &entry : m_entries) {
        if (entry.time > units)
            break;
        // Passed over without ending the loop: a later entry may still be on, as cues can overlap
        // and differ in length.
        if (entry.time + entry.duration <= units)
            continue;
        // The cluster's time, its first child but for a checksum.
        const std::uint64_t cluster = m_segment + entry.cluster;
        // Enough for the cluster's own head of at most 12 bytes and its first children, without
        // reading its media.
        const std::string clusterHead = m_read(cluster, 64);
        Ebml top(clusterHead);
        const std::optional<Ebml::Element> c = top.next();
        if (!c || c->id != kCluster)
            continue;
        std::optional<std::uint64_t> clusterTime;
        Ebml fields(clusterHead, c->start, clusterHead.size());
        for (std::optional<Ebml::Element> f = fields.next(); f && !clusterTime; f = fields.next())
            if (f->id == kClusterTimestamp)
                clusterTime = unsignedValue(clusterHead, *f);
        // A block's time is relative to its cluster's, so without that the cue cannot be placed.
        if (!clusterTime)
            continue;
        // The relative position counts from the cluster's content: a cluster at 1000 with a head
        // of 12 bytes and a relative position of 300 gives 1312.
        const std::uint64_t at = cluster + c->start + entry.relative;
        // The index does not say which kind of block lies there, so both are tried; readElement
        // gives none for the wrong one. cueOf then tests the time again, with the block's own
        // values.
        for (const std::uint32_t id : {kSimpleBlock, kBlockGroup})
            if (const std::optional<std::string> element = readElement(m_read, at, id, kMostBlock))
                if (std::optional<Cue> cue = cueOf(*element, id, *clusterTime, entry.duration, units))
                    on.push_back(std::move(*cue));
    }
    return on;
}

// Without entries for the track, the blocks of the few seconds before the
// target, from the last indexed cluster that far back: each element's head
// is read, and only the track's blocks whole.
std::vector<MatroskaSubtitleIndex::Cue> MatroskaSubtitleIndex::preroll(std::uint64_t units)
{
    std::vector<Cue> on;
    const std::uint64_t back = kPreroll / m_scale;
    // Finds the first cluster after the wanted time; the one before it is the start. With clusters
    // at 0, 4000 and 9000, `units` 10000 and `back` 5000, it finds 9000 and steps back to 4000.
    auto from = std::upper_bound(m_clusters.begin(), m_clusters.end(), units > back ? units - back : 0,
                                 [](std::uint64_t t, const Entry &e) { return t < e.time; });
    if (from != m_clusters.begin())
        --from;
    // No index at all, or one whose first cluster is already past the target.
    if (from == m_clusters.end() || from->time > units)
        return on;
    std::uint64_t at = m_segment + from->cluster, walked = 0;
    std::uint64_t clusterTime = 0;
    // The limit is on the distance covered in the file, content skipped unread included.
    while (walked < kMostPreroll) {
        const std::string head = m_read(at, 48);
        Ebml e(head);
        const std::optional<Ebml::Element> element = e.next();
        if (!element)
            break;
        std::uint64_t size = element->size;
        if (element->id == kCluster) {
            // A size of 0 steps past the cluster's head alone, so its children come next. This
            // also lets the walk enter a cluster of unknown size, and go from one cluster to the
            // next.
            size = 0; // into it
        } else if (element->id == kClusterTimestamp) {
            // Holds for the blocks that follow, until the next cluster gives its own. A cluster
            // later than the target ends the walk.
            clusterTime = unsignedValue(head, *element);
            if (clusterTime > units)
                break;
        } else if (element->id == kSimpleBlock || element->id == kBlockGroup) {
            // The block's track and time, as far as they are in the head.
            std::optional<Ebml::Element> block = element;
            if (element->id == kBlockGroup) {
                // Looks for the block among the group's children, as far as the 48 bytes reach.
                Ebml children(head, element->start, head.size());
                do
                    block = children.next();
                while (block && block->id != kBlock);
            }
            // With no block found the range is empty, and the element is stepped over like one of
            // another track.
            Ebml fields(head, block ? block->start : head.size(), head.size());
            const std::optional<std::uint64_t> track = block ? fields.number() : std::nullopt;
            if (track && *track == m_track && element->size <= kMostBlock)
                if (const std::optional<std::string> whole = readElement(m_read, at, element->id, kMostBlock))
                    if (std::optional<Cue> cue = cueOf(*whole, element->id, clusterTime, 0, units))
                        on.push_back(std::move(*cue));
        } else if (element->id == kCues || element->id == kSegment) {
            // The index or another segment means that the clusters are over.
            break;
        }
        // Without a size there is no telling where the next element begins.
        if (size == Ebml::kUnknown)
            break;
        // The head was read at the element's first byte, so start is the length of its ID and
        // size: 3 bytes of those and 400 of content move on by 403.
        at += element->start + size;
        walked += element->start + size;
    }
    return on;
}
