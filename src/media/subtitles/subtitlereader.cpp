#include "subtitlereader.h"

#include "markup.h"
#include "matroska.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

// Matroska's demuxer ends a stream's id with its track number: "…/002:uid".
std::optional<unsigned long long> matroskaNumber(const std::string &streamId)
{
    const size_t slash = streamId.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(streamId.c_str() + slash + 1, &end, 10);
    return end && *end == ':' ? std::optional(n) : std::nullopt;
}

// Also for a time before the segment's start: a cue that began before a
// seek's target is on at it.
GstClockTime streamTimeIn(const GstSegment *segment, GstClockTime t)
{
    if (segment->format != GST_FORMAT_TIME)
        return t;
    guint64 streamTime = 0;
    return gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, t, &streamTime) == 1 ? streamTime
                                                                                             : GST_CLOCK_TIME_NONE;
}

GstClockTime streamTimeOf(GstPad *pad, GstClockTime t)
{
    GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return t;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime streamTime = streamTimeIn(segment, t);
    gst_event_unref(event);
    return streamTime;
}

// The best demuxer GStreamer has for these caps, as decodebin would plug it.
GstPtr<GstElement> demuxerFor(GstCaps *caps)
{
    GList *all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEMUXER, GST_RANK_MARGINAL);
    GList *fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
    GstPtr<GstElement> demuxer;
    if (fit)
        if (GstElement *e = gst_element_factory_create(GST_ELEMENT_FACTORY(fit->data), nullptr))
            demuxer.reset(GST_ELEMENT(gst_object_ref_sink(e)));
    gst_plugin_feature_list_free(fit);
    gst_plugin_feature_list_free(all);
    return demuxer;
}

} // namespace

std::unique_ptr<SubtitleReader> SubtitleReader::open(const std::string &path, GstClockTime timeout)
{
    std::unique_ptr<SubtitleReader> reader(new SubtitleReader);
    SubtitleReader *r = reader.get();
    r->m_path = path;
    const GstPtr<GstElement> source = makeElement("filesrc"), find = makeElement("typefind");
    if (!source || !find)
        return nullptr;
    r->m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("subtitlereader"))));
    g_object_set(source.get(), "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(r->m_pipeline.get()), source.get(), find.get(), nullptr);
    gst_element_link(source.get(), find.get());
    r->m_typefind = find.get();
    g_signal_connect(find.get(), "have-type", G_CALLBACK(+[](GstElement *, guint, GstCaps *caps, gpointer self) {
        static_cast<SubtitleReader *>(self)->onType(caps);
    }), r);
    // The end, or an error (a file no demuxer reads, a broken track): what
    // has been read is all there is.
    GstPtr<GstBus> bus(gst_element_get_bus(r->m_pipeline.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus *, GstMessage *message, gpointer self) {
            auto *reader = static_cast<SubtitleReader *>(self);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                std::lock_guard<std::mutex> hold(reader->m_lock);
                reader->choose();
            }
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        r, nullptr);
    // The demuxer waits for the start: added while the start goes on (by the
    // typefinder's thread it begins), its state would be changed by both
    // threads, each waiting for the other.
    GstStateChangeReturn started;
    {
        std::lock_guard<std::mutex> building(r->m_building);
        started = gst_element_set_state(r->m_pipeline.get(), GST_STATE_PLAYING);
    }
    if (started != GST_STATE_CHANGE_FAILURE) {
        std::unique_lock<std::mutex> hold(r->m_lock);
        r->m_chosen.wait_for(hold, std::chrono::nanoseconds(timeout), [r] { return r->m_decided; });
        r->choose();
    }
    r->stop();
    return reader;
}

SubtitleReader::~SubtitleReader()
{
    stop();
}

// The streaming threads build the pipeline as the file is found to be;
// once they are told to stop, they build nothing more, and what they are
// building is finished before the pipeline goes down (decodebin's way: else
// a thread setting a new element's state waits for the one taking the
// pipeline down, which waits for it).
void SubtitleReader::stop()
{
    if (!m_pipeline)
        return;
    {
        std::lock_guard<std::mutex> hold(m_building);
        m_stopping = true;
    }
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    GstPtr<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    m_pipeline.reset();
}

// In the streaming thread, which waits for the demuxer to be in place.
void SubtitleReader::onType(GstCaps *caps)
{
    std::lock_guard<std::mutex> building(m_building);
    if (m_stopping)
        return;
    GstPtr<GstElement> demuxer = demuxerFor(caps);
    if (!demuxer) {
        std::lock_guard<std::mutex> hold(m_lock);
        choose();
        return;
    }
    GstElementFactory *factory = gst_element_get_factory(demuxer.get());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tracksShownUnlessMarked = factory && g_str_equal(GST_OBJECT_NAME(factory), "qtdemux");
    }
    GstElement *element = demuxer.get();
    g_signal_connect(element, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer self) {
        static_cast<SubtitleReader *>(self)->onPad(pad);
    }), this);
    g_signal_connect(element, "no-more-pads", G_CALLBACK(+[](GstElement *, gpointer self) {
        auto *reader = static_cast<SubtitleReader *>(self);
        std::lock_guard<std::mutex> hold(reader->m_lock);
        reader->choose();
    }), this);
    gst_bin_add(GST_BIN(m_pipeline.get()), element);
    gst_element_link(m_typefind, element);
    gst_element_sync_state_with_parent(element);
}

// Each stream's first data holds its demuxer up: by then the demuxer has
// read the headers and made every stream's pad, and it reads no further.
void SubtitleReader::onPad(GstPad *pad)
{
    std::lock_guard<std::mutex> building(m_building);
    if (m_stopping)
        return;
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    Track track{isSubtitles(caps.get()), GST_STREAM_FLAG_NONE, {}, nullptr};
    if (GstEvent *start = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0)) {
        const gchar *id = nullptr;
        gst_event_parse_stream_start(start, &id);
        track.streamId = id ? id : "";
        gst_event_parse_stream_flags(start, &track.flags);
        gst_event_unref(start);
    }
    const GstStructure *s = caps && gst_caps_get_size(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    track.caps = std::move(caps);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      [](GstPad *, GstPadProbeInfo *, gpointer self) {
                          auto *reader = static_cast<SubtitleReader *>(self);
                          std::lock_guard<std::mutex> hold(reader->m_lock);
                          reader->choose();
                          return GST_PAD_PROBE_OK;
                      },
                      this, nullptr);
    std::lock_guard<std::mutex> hold(m_lock);
    if (s && g_str_has_prefix(gst_structure_get_name(s), "video/") && !m_videoWidth) {
        gst_structure_get_int(s, "width", &m_videoWidth);
        gst_structure_get_int(s, "height", &m_videoHeight);
    }
    m_tracks.push_back(std::move(track));
}

bool SubtitleReader::isMarked(const Track &track, const std::vector<unsigned long long> &forced) const
{
    if (!forced.empty()) {
        const std::optional<unsigned long long> number = matroskaNumber(track.streamId);
        return number && std::find(forced.begin(), forced.end(), *number) != forced.end();
    }
    return (track.flags & GST_STREAM_FLAG_SELECT)
           || (m_tracksShownUnlessMarked && !(track.flags & GST_STREAM_FLAG_UNSELECT));
}

// Once: the marked track is the first with the default (or enabled) mark,
// else the first Matroska marks forced.
void SubtitleReader::choose()
{
    if (m_decided)
        return;
    m_decided = true;
    std::vector<const Track *> subtitles;
    for (const Track &t : m_tracks)
        if (t.subtitles)
            subtitles.push_back(&t);
    for (int pass = 0; pass < 2 && m_marked < 0; ++pass) {
        std::vector<unsigned long long> forced;
        if (pass == 1) {
            if (subtitles.empty())
                break;
            constexpr std::streamsize kHead = 256 * 1024;
            std::ifstream file(m_path, std::ios::binary);
            std::string head(kHead, '\0');
            file.read(head.data(), kHead);
            head.resize(size_t(std::max<std::streamsize>(file.gcount(), 0)));
            forced = matroskaForcedSubtitles(head);
            if (forced.empty())
                break;
        }
        for (size_t i = 0; i < subtitles.size(); ++i)
            if (isMarked(*subtitles[i], forced)) {
                m_marked = int(i);
                if (drawableText(subtitles[i]->caps.get())) {
                    m_cues = std::make_shared<SubtitleCues>();
                    m_cues->setVideoSize(m_videoWidth, m_videoHeight);
                }
                break;
            }
    }
    m_chosen.notify_all();
}

namespace {

// The marked track's pad in the playing pipeline: its cues go to the
// output's store as the demuxer sends them, and each new segment's start
// is looked up in the file's index for those it will not send again.
struct Feed
{
    std::string path;
    int track;
    std::shared_ptr<SubtitleCues> cues;
};

// decodebin shows its streams once each has data or a gap, and its queue
// behind the demuxer, following the running time, holds the pictures back
// to a few: a subtitle track whose first cue lies further in would keep the
// open from ever prerolling. Each segment on the marked track is followed by
// a gap at its start, sent with the demuxer's next picture or sound.
struct Gaps
{
    GWeakRef pad; // the marked track's
    std::atomic<GstClockTime> owed{GST_CLOCK_TIME_NONE};
    Gaps() { g_weak_ref_init(&pad, nullptr); }
    ~Gaps() { g_weak_ref_clear(&pad); }

    // In the demuxer's streaming thread, as it sends another stream's data.
    static GstPadProbeReturn onOtherData(GstPad *, GstPadProbeInfo *, gpointer self)
    {
        auto &gaps = **static_cast<std::shared_ptr<Gaps> *>(self);
        const GstClockTime at = gaps.owed.exchange(GST_CLOCK_TIME_NONE);
        if (GST_CLOCK_TIME_IS_VALID(at))
            if (const GstPtr<GstPad> pad{static_cast<GstPad *>(g_weak_ref_get(&gaps.pad))})
                gst_pad_push_event(pad.get(), gst_event_new_gap(at, GST_CLOCK_TIME_NONE));
        return GST_PAD_PROBE_OK;
    }
};

struct PadFeed
{
    std::shared_ptr<Feed> feed;
    std::shared_ptr<Gaps> gaps;
    std::unique_ptr<MatroskaSubtitleIndex> index; // Matroska only
    bool setUp = false;                           // the track's caps and tags taken
    guint32 segment = GST_SEQNUM_INVALID;         // the last one taken

    // The caps and the tags the track had before its first cue (the fonts
    // a file has attached come in the demuxer's global tags).
    void takeStart(GstPad *pad)
    {
        if (setUp)
            return;
        setUp = true;
        CapsPtr caps(gst_pad_get_current_caps(pad));
        feed->cues->setCaps(caps.get());
        GstEvent *tag = nullptr;
        for (guint i = 0; (tag = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, i)); ++i) {
            GstTagList *tags = nullptr;
            gst_event_parse_tag(tag, &tags);
            feed->cues->takeTags(tags);
            gst_event_unref(tag);
        }
    }

    void take(GstPad *pad, GstClockTime start, GstClockTime duration, const std::string &payload)
    {
        CapsPtr caps(gst_pad_get_current_caps(pad));
        const GstStructure *s = caps && gst_caps_get_size(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        const bool script = s && (gst_structure_has_name(s, "application/x-ass") || gst_structure_has_name(s, "application/x-ssa"));
        feed->cues->take(start, duration, script ? payload : assText(caps.get(), payload));
    }

    static GstPadProbeReturn onData(GstPad *pad, GstPadProbeInfo *info, gpointer self)
    {
        auto *p = static_cast<PadFeed *>(self);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_TAG && p->setUp) {
                GstTagList *tags = nullptr;
                gst_event_parse_tag(event, &tags);
                p->feed->cues->takeTags(tags);
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && gst_event_get_seqnum(event) != p->segment) {
                p->segment = gst_event_get_seqnum(event);
                const GstSegment *segment = nullptr;
                gst_event_parse_segment(event, &segment);
                if (segment->format != GST_FORMAT_TIME)
                    return GST_PAD_PROBE_OK;
                p->gaps->owed = segment->start;
                // At the file's start nothing began before.
                if (!p->index || segment->start == 0)
                    return GST_PAD_PROBE_OK;
                p->takeStart(pad);
                for (const MatroskaSubtitleIndex::Cue &cue : p->index->cuesOn(segment->start)) {
                    const GstClockTime at = streamTimeIn(segment, cue.start);
                    if (GST_CLOCK_TIME_IS_VALID(at))
                        p->take(pad, at, cue.duration, cue.payload);
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        p->takeStart(pad);
        const GstClockTime start = streamTimeOf(pad, GST_BUFFER_PTS(buffer));
        if (!GST_CLOCK_TIME_IS_VALID(start))
            return GST_PAD_PROBE_OK;
        const GstClockTime duration =
            GST_BUFFER_DURATION_IS_VALID(buffer)
                ? streamTimeOf(pad, GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer)) - start
                : GST_CLOCK_TIME_NONE;
        std::string payload;
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            payload.assign(reinterpret_cast<const char *>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        p->take(pad, start, duration, payload);
        return GST_PAD_PROBE_OK;
    }
};

// In the demuxer's streaming thread: its subtitle pads counted as the
// reader counted them.
void onDemuxerPad(GstElement *demuxer, GstPad *pad, gpointer data)
{
    auto feed = *static_cast<std::shared_ptr<Feed> *>(data);
    static GQuark gapsKey = g_quark_from_static_string("vp-subtitle-gaps");
    auto *gaps = static_cast<std::shared_ptr<Gaps> *>(g_object_get_qdata(G_OBJECT(demuxer), gapsKey));
    if (!gaps) {
        gaps = new std::shared_ptr<Gaps>(std::make_shared<Gaps>());
        g_object_set_qdata_full(G_OBJECT(demuxer), gapsKey, gaps,
                                [](gpointer p) { delete static_cast<std::shared_ptr<Gaps> *>(p); });
    }
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!isSubtitles(caps.get())) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &Gaps::onOtherData, new std::shared_ptr<Gaps>(*gaps),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Gaps> *>(p); });
        return;
    }
    static GQuark counted = g_quark_from_static_string("vp-subtitle-pads");
    const int ordinal = GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(demuxer), counted));
    g_object_set_qdata(G_OBJECT(demuxer), counted, GINT_TO_POINTER(ordinal + 1));
    if (ordinal != feed->track)
        return;
    g_weak_ref_set(&(*gaps)->pad, pad);
    auto *padFeed = new PadFeed{feed, *gaps, nullptr};
    GstElementFactory *factory = gst_element_get_factory(demuxer);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "matroskademux"))
        if (GstEvent *start = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0)) {
            const gchar *id = nullptr;
            gst_event_parse_stream_start(start, &id);
            if (const std::optional<unsigned long long> number = matroskaNumber(id ? id : ""))
                padFeed->index = MatroskaSubtitleIndex::forFile(feed->path, *number);
            gst_event_unref(start);
        }
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &PadFeed::onData, padFeed, [](gpointer p) { delete static_cast<PadFeed *>(p); });
}

void onElementSetup(GstElement *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    // decodebin's queue behind the demuxer counts the sparse subtitle
    // stream, empty between cues, as starved, and lets the pictures and
    // the sound run ahead to its byte limit (megabytes of the file read
    // at each start and seek) unless it follows the streams' running time.
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "multiqueue")) {
        g_object_set(element, "sync-by-running-time", TRUE, nullptr);
        return;
    }
    if (!factory || !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DEMUXER))
        return;
    g_signal_connect_data(element, "pad-added", G_CALLBACK(onDemuxerPad),
                          new std::shared_ptr<Feed>(*static_cast<std::shared_ptr<Feed> *>(data)),
                          [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<Feed> *>(p); },
                          GConnectFlags(0));
}

} // namespace

void SubtitleReader::feed(GstElement *playbin, const std::string &path, int track, std::shared_ptr<SubtitleCues> cues)
{
    if (!cues || track < 0)
        return;
    g_signal_connect_data(playbin, "element-setup", G_CALLBACK(onElementSetup),
                          new std::shared_ptr<Feed>(std::make_shared<Feed>(Feed{path, track, std::move(cues)})),
                          [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<Feed> *>(p); },
                          GConnectFlags(0));
}
