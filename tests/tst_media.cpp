// The media player component against real GStreamer, a real X window and
// the sound server.
#include "app/widgets.h"
#include "media/TMediaPlayer.h"
#include "media/elements/decoder.h"
#include "media/elements/decodeskip.h"
#include "media/mediaopen.h"
#include "media/gsthandles.h"
#include "media/h264skip.h"
#include "media/elements/scaler.h"
#include "hdrreference.h"
#include "media/soundclock.h"
#include "media/subtitles/cues.h"
#include "media/subtitles/matroska.h"
#include "support.h"

#include <QtTest>
#include <algorithm>
#include <functional>
#include <atomic>
#include <cmath>
#include <gst/audio/gstaudioclock.h>
#include <gst/video/video.h>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <sys/mman.h>
#include <sys/resource.h>
#include <tuple>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const QColor kRed(255, 0, 0), kYellow(255, 255, 0), kBlue(0, 0, 255), kBlack(0, 0, 0);
QString noDeviceOpen() { return QString::fromLatin1(kNoDeviceOpen); }

// Which of the eight test bars (of 80, from the left) show each component,
// at `lit`, and which bars show otherwise: within 3 levels (or `within`), or both nearly
// black (under 0.7 % of the display's peak light), where half a code of the
// 10-bit samples (the rounding of a conversion) moves a component by ten.
QString barsApart(const QImage &shown, int lit, int within = 3)
{
    const auto near = [&](int a, int b) { return qAbs(a - b) <= within || qMax(a, b) < 32; };
    QString bad;
    for (int i = 0; i < 8; ++i) {
        const QColor c = shown.pixelColor((2 * i + 1) * shown.width() / 16, shown.height() / 2);
        const int r = (i / 2 % 2 ? 0 : lit), g = (i < 4 ? lit : 0), b = (i % 2 ? 0 : lit);
        if (!near(c.red(), r) || !near(c.green(), g) || !near(c.blue(), b))
            bad += QStringLiteral(" bar %1: %2,%3,%4 for %5,%6,%7")
                       .arg(i).arg(c.red()).arg(c.green()).arg(c.blue()).arg(r).arg(g).arg(b);
    }
    return bad;
}

// The numbered pictures a window shows, each judged by the sound's
// position when it was first seen. A look that the test's thread was late
// to take says only that the picture came after the look before, which did
// not find it, and by the end of this one.
class FirstSightings
{
public:
    struct Seen
    {
        int number;
        qint64 lateMs;  // the least it can have been late by
        qint64 earlyMs; // the least it can have been early by
    };
    FirstSightings(GstElement *pipeline, WId window) : m_pipeline(pipeline), m_window(window) {}
    // Whatever is on the screen already was shown before the watch.
    void start()
    {
        m_before = position();
        m_shown.insert(numberShown(grabWindow(m_window)));
    }
    // The position now, in ms; -1 when it cannot be told.
    qint64 position() const
    {
        gint64 at = -1;
        return gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &at) ? at / 1000000 : -1;
    }
    std::optional<Seen> look()
    {
        const qint64 from = m_before;
        const int number = numberShown(grabWindow(m_window));
        const qint64 by = position();
        m_before = by;
        if (number < 0 || from < 0 || by < 0 || m_shown.contains(number))
            return std::nullopt;
        m_shown.insert(number);
        const qint64 at = number * 1000 / 30;
        return Seen{number, from - at, at - by};
    }
    int count() const { return int(m_shown.size() - m_shown.contains(-1)); }

private:
    GstElement *m_pipeline;
    WId m_window;
    qint64 m_before = -1;
    QSet<int> m_shown;
};

// An MP4 whose first track's matrix turns it by `degrees` clockwise, as a
// phone records it.
QByteArray turned(QByteArray mp4, int degrees)
{
    const qsizetype tkhd = mp4.indexOf("tkhd");
    if (tkhd < 0 || mp4[tkhd + 4] != 0) // version 0: the matrix 40 bytes in
        return {};
    const quint32 one = 0x10000, minusOne = 0xFFFF0000;
    quint32 m[9] = {one, 0, 0, 0, one, 0, 0, 0, 0x40000000};
    if (degrees == 90) { m[0] = 0; m[1] = one; m[3] = minusOne; m[4] = 0; }
    if (degrees == 180) { m[0] = minusOne; m[4] = minusOne; }
    if (degrees == 270) { m[0] = 0; m[1] = minusOne; m[3] = one; m[4] = 0; }
    for (int i = 0; i < 9; ++i)
        qToBigEndian(m[i], mp4.data() + tkhd + 44 + 4 * i);
    return mp4;
}

// How many lines differ strongly from the next, across the middle row and
// down the middle column: an interlaced picture shown as it is combs, turned
// or not.
int combedLines(const QImage &image)
{
    int combed = 0;
    const int x = image.width() / 2, y0 = image.height() / 2;
    for (int y = 0; y + 1 < image.height(); ++y)
        combed += qAbs(qGray(image.pixel(x, y)) - qGray(image.pixel(x, y + 1))) > 96;
    for (int x0 = 0; x0 + 1 < image.width(); ++x0)
        combed += qAbs(qGray(image.pixel(x0, y0)) - qGray(image.pixel(x0 + 1, y0))) > 96;
    return combed;
}

// Pixels with far more red than the pure blue of the test pictures: the
// white text drawn over them, smoothed at its edges.
int textPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qRed(image.pixel(x, y)) > 96;
    return n;
}

// The text drawn over the pure blue of the test pictures: the rows it
// spans, outline included, and of the pixels it touches the share half
// covered.
struct TextSeen
{
    int rows = 0;
    double edges = 0;
};
TextSeen textOverBlue(const QImage &image)
{
    int touched = 0, half = 0, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) > 231)
                continue; // the picture's blue
            ++touched;
            top = qMin(top, y);
            bottom = qMax(bottom, y);
            const bool white = qRed(p) > 231 && qGreen(p) > 231 && qBlue(p) > 231;
            const bool black = qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24;
            half += !white && !black;
        }
    return {bottom - top + 1, double(half) / qMax(touched, 1)};
}

// Where pixels of a colour lie on the screen: how many, and their middle.
struct Spot
{
    int count = 0;
    double x = 0, y = 0;
    int left = 0, right = -1; // the columns it spans
};
Spot spotOf(const QImage &image, const std::function<bool(QRgb)> &is)
{
    Spot s;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (is(image.pixel(x, y))) {
                s.left = s.count ? std::min(s.left, x) : x;
                s.right = std::max(s.right, x);
                ++s.count;
                s.x += x;
                s.y += y;
            }
    if (s.count) {
        s.x /= s.count;
        s.y /= s.count;
    }
    return s;
}
bool whitish(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

// The lines of white text shown: runs of rows that hold some, apart from
// the next by rows that hold none.
int textLines(const QImage &image)
{
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        int white = 0;
        for (int x = 0; x < image.width(); ++x)
            white += whitish(image.pixel(x, y));
        const bool on = white >= 3;
        lines += on && !inLine;
        inLine = on;
    }
    return lines;
}

// The spread of the grey levels over an image: their standard deviation,
// the range they span, and their mean.
struct Greys
{
    double deviation = 0, mean = 0;
    int range = 0;
};
Greys greys(const QImage &image)
{
    double sum = 0, squares = 0;
    int lo = 255, hi = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            sum += g;
            squares += double(g) * g;
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    const double n = double(image.width()) * image.height(), mean = sum / n;
    return {std::sqrt(std::max(0.0, squares / n - mean * mean)), mean, hi - lo};
}

// What a decoder gives: each picture's format, size, time and interlacing
// flags, then its visible pixels, row by row; a seek's target is marked.
struct Decoded
{
    QList<QByteArray> pictures;
    int buffersIn = 0, buffersInSeeking = 0, wrapped = 0, copied = 0;
    std::optional<guint64> decodedSeeking; // where the decoder counts them
};

QByteArray visiblePixels(GstBuffer *buffer, GstCaps *caps)
{
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!caps || !gst_video_info_from_caps(&info, caps) || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return "unmapped";
    QByteArray out = QByteArray(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))) + ' '
                     + QByteArray::number(GST_VIDEO_INFO_WIDTH(&info)) + 'x'
                     + QByteArray::number(GST_VIDEO_INFO_HEIGHT(&info)) + " at "
                     + QByteArray::number(qulonglong(GST_BUFFER_PTS(buffer))) + " flags "
                     + QByteArray::number(GST_BUFFER_FLAGS(buffer)
                                          & (GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF))
                     + '\n';
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        gint comps[GST_VIDEO_MAX_COMPONENTS];
        gst_video_format_info_component(info.finfo, p, comps);
        const int bytes = GST_VIDEO_FRAME_COMP_WIDTH(&frame, comps[0]) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comps[0]);
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, comps[0]); ++y)
            out.append(static_cast<const char *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p))
                           + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p),
                       bytes);
    }
    gst_video_frame_unmap(&frame);
    return out;
}

// Plays `path` (MP4) through `codec`'s parser and the player's own decoder,
// on one thread, into a sink that never waits: each picture by its time,
// and whether the parser's access unit for that time is one no other
// picture refers to. The decoder takes `slownessMs(n)` more for the nth
// buffer it is handed (from 0).
struct PlayedThrough
{
    QMap<qint64, QByteArray> pictures;
    QMap<qint64, bool> unreferenced;
    guint64 unfiltered = 0, skipped = 0;
    bool ended = false;
};
PlayedThrough playThroughOwnDecoder(const QString &path, const QString &codec, std::function<int(int)> slownessMs)
{
    PlayedThrough out;
    GstPtr<GstElement> pipeline(gst_parse_launch(
        qPrintable(QStringLiteral("filesrc location=\"%1\" ! qtdemux ! %2parse ! vpavdec_%2 name=d max-threads=1 ! "
                                  "fakesink sync=false")
                       .arg(path, codec)),
        nullptr));
    if (!pipeline)
        return out;
    GstPtr<GstElement> d(gst_bin_get_by_name(GST_BIN(pipeline.get()), "d"));
    GstPtr<GstPad> in(gst_element_get_static_pad(d.get(), "sink")), src(gst_element_get_static_pad(d.get(), "src"));
    struct Watch
    {
        PlayedThrough *out;
        std::function<int(int)> slowness;
        GstElement *decoder;
        int buffers = 0;
        std::optional<AccessUnits> units;
    } watch{&out, std::move(slownessMs), d.get(), 0, std::nullopt};
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer w) {
        auto *watch = static_cast<Watch *>(w);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!watch->units) {
            GstCaps *caps = gst_pad_get_current_caps(pad);
            watch->units.emplace(caps);
            if (caps)
                gst_caps_unref(caps);
        }
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            watch->out->unreferenced[qint64(GST_BUFFER_PTS(buffer))] = watch->units->unreferenced(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
        g_object_set(watch->decoder, "slowness", guint64(watch->slowness(watch->buffers++)) * GST_MSECOND, nullptr);
        return GST_PAD_PROBE_OK;
    }, &watch, nullptr);
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer w) {
        auto *watch = static_cast<Watch *>(w);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        watch->out->pictures[qint64(GST_BUFFER_PTS(buffer))] = visiblePixels(buffer, caps);
        if (caps)
            gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }, &watch, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    MessagePtr end(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                              GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    out.ended = end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS;
    g_object_get(d.get(), "pictures-unfiltered", &out.unfiltered, "pictures-skipped", &out.skipped, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return out;
}

// Plays `path` (MP4, else Matroska) through `parse` (its parser, and what
// it is to give) and `decoder` to its end, then seeks accurately to four
// places in it, paused, and plays on from the last to the end. Downstream
// reads video meta when `meta`.
Decoded decode(const QString &path, const QString &parse, const QString &decoder, bool meta)
{
    Decoded out;
    GstPtr<GstElement> pipeline(gst_parse_launch(
        qPrintable(QStringLiteral("filesrc location=\"%1\" ! %2 ! %3 ! %4 name=d ! %5 fakesink name=s sync=false")
                       .arg(path, path.endsWith(QLatin1String(".mp4")) ? "qtdemux" : "matroskademux", parse, decoder,
                            meta ? QStringLiteral("videoconvert ! video/x-raw,format=BGRA !") : QString())),
        nullptr));
    if (!pipeline)
        return out;
    GstPtr<GstElement> d(gst_bin_get_by_name(GST_BIN(pipeline.get()), "d"));
    GstPtr<GstPad> in(gst_element_get_static_pad(d.get(), "sink")), src(gst_element_get_static_pad(d.get(), "src"));
    std::atomic<bool> seeking = false;
    struct Watch { Decoded *out; std::atomic<bool> *seeking; } watch{&out, &seeking};
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer w) {
        auto *watch = static_cast<Watch *>(w);
        ++(*watch->seeking ? watch->out->buffersInSeeking : watch->out->buffersIn);
        return GST_PAD_PROBE_OK;
    }, &watch, nullptr);
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer w) {
        auto *watch = static_cast<Watch *>(w);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstVideoMeta *meta = gst_buffer_get_video_meta(buffer);
        ++(meta && gst_buffer_n_memory(buffer) == meta->n_planes && meta->n_planes > 1 ? watch->out->wrapped
                                                                                      : watch->out->copied);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        watch->out->pictures << visiblePixels(buffer, caps);
        if (caps)
            gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }, &watch, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    MessagePtr end(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                              GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gint64 length = 0;
    if (!end || GST_MESSAGE_TYPE(end.get()) != GST_MESSAGE_EOS
        || !gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &length)) {
        out.pictures << "did not play to its end";
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return out;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
    seeking = true;
    const bool counts = d && g_object_class_find_property(G_OBJECT_GET_CLASS(d.get()), "pictures-decoded");
    guint64 before = 0;
    if (counts)
        g_object_get(d.get(), "pictures-decoded", &before, nullptr);
    for (double at : {0.9, 0.1, 0.55, 0.3}) {
        out.pictures << "seek to " + QByteArray::number(at);
        gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), gint64(at * length));
        gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
    }
    if (counts) {
        guint64 after = 0;
        g_object_get(d.get(), "pictures-decoded", &after, nullptr);
        out.decodedSeeking = after - before;
    }
    seeking = false;
    out.pictures << "played on";
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    MessagePtr last(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!last || GST_MESSAGE_TYPE(last.get()) != GST_MESSAGE_EOS)
        out.pictures << "did not play on to its end";
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return out;
}

// A Matroska element: its ID as written, its size in eight bytes, its content.
// The packets of a clip's VP9 track as its decoder is given them (whole
// superframes, as vp9parse gives by default), and their caps.
struct Vp9Packets
{
    CapsPtr caps;
    QList<QByteArray> packets;
};

void readVp9Packets(const QString &path, Vp9Packets &out)
{
    GstPtr<GstElement> pipeline(gst_parse_launch(
        qPrintable(QStringLiteral("filesrc location=\"%1\" ! %2 ! vp9parse ! video/x-vp9,alignment=super-frame ! "
                                  "fakesink name=s sync=false")
                       .arg(path, path.endsWith(QLatin1String(".mp4")) ? "qtdemux" : "matroskademux")),
        nullptr));
    if (!pipeline)
        return;
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "s"));
    GstPtr<GstPad> in(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer o) {
        auto *out = static_cast<Vp9Packets *>(o);
        if (!out->caps)
            out->caps.reset(gst_pad_get_current_caps(pad));
        GstMapInfo map;
        if (gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
            out->packets << QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
            gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
        }
        return GST_PAD_PROBE_OK;
    }, &out, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    MessagePtr end(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                              GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!end || GST_MESSAGE_TYPE(end.get()) != GST_MESSAGE_EOS)
        out.packets.clear();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// Bytes of '0' and '1' (others are spaces), then, when `padded`, two bytes
// of ones: what is read past a header's fields is not zero.
QByteArray fromBits(const char *bits, bool padded = true)
{
    QByteArray out;
    int n = 0;
    for (const char *c = bits; *c; ++c) {
        if (*c != '0' && *c != '1')
            continue;
        if (n % 8 == 0)
            out += char(padded ? 0xff : 0);
        const int bit = 7 - n % 8;
        out[n / 8] = char((out[n / 8] & ~(1 << bit)) | ((*c - '0') << bit));
        ++n;
    }
    if (padded)
        out += QByteArray(2, char(0xff));
    return out;
}

// A superframe of these frames, each size in one byte.
QByteArray superframe(const QList<QByteArray> &frames)
{
    const char marker = char(0xc0 | (frames.size() - 1));
    QByteArray out, index(1, marker);
    for (const QByteArray &frame : frames) {
        out += frame;
        index += char(frame.size());
    }
    return out + index + marker;
}

QByteArray ebml(quint32 id, const QByteArray &content)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift || shift == 0)
            out += char(id >> shift);
    out += char(0x01);
    for (int shift = 48; shift >= 0; shift -= 8)
        out += char(quint64(content.size()) >> shift);
    return out + content;
}
QByteArray ebmlUint(quint32 id, quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return ebml(id, bytes);
}

// A Matroska file of one subtitle track (number 3) and one cluster at 1 s
// holding one block of it, 0.5 s in, lasting 5 s, which its index places.
struct SubtitleFile
{
    QByteArray encoding; // the track's ContentEncodings, if any
    QByteArray payload;  // as stored
    char flags = 0;      // the block's
    bool simpleBlock = false;
    bool cueDuration = true;

    QByteArray bytes() const
    {
        const QByteArray info = ebml(0x1549A966, ebmlUint(0x2AD7B1, 1000000));
        const QByteArray tracks = ebml(0x1654AE6B, ebml(0xAE, ebmlUint(0xD7, 3) + ebmlUint(0x83, 0x11) + encoding));
        QByteArray block = QByteArray(1, char(0x83)) + QByteArray::fromHex("01F4") + flags + payload;
        block = simpleBlock ? ebml(0xA3, block) : ebml(0xA0, ebml(0xA1, block) + ebmlUint(0x9B, 5000));
        const QByteArray timestamp = ebmlUint(0xE7, 1000), cluster = ebml(0x1F43B675, timestamp + block);
        // The seek head's size does not depend on the offsets it holds.
        const auto seekHead = [](qint64 tracksAt, qint64 cuesAt) {
            return ebml(0x114D9B74, ebml(0x4DBB, ebmlUint(0x53AB, 0x1654AE6B) + ebmlUint(0x53AC, quint64(tracksAt)))
                                        + ebml(0x4DBB, ebmlUint(0x53AB, 0x1C53BB6B) + ebmlUint(0x53AC, quint64(cuesAt))));
        };
        const qint64 head = seekHead(0, 0).size(), tracksAt = head + info.size(), clusterAt = tracksAt + tracks.size();
        const qint64 cuesAt = clusterAt + cluster.size();
        QByteArray position = ebmlUint(0xF7, 3) + ebmlUint(0xF1, quint64(clusterAt))
                              + ebmlUint(0xF0, quint64(timestamp.size()));
        if (cueDuration)
            position += ebmlUint(0xB2, 5000);
        const QByteArray cues = ebml(0x1C53BB6B, ebml(0xBB, ebmlUint(0xB3, 1500) + ebml(0xB7, position)));
        return ebml(0x1A45DFA3, ebml(0x4282, "matroska"))
               + ebml(0x18538067, seekHead(tracksAt, cuesAt) + info + tracks + cluster + cues);
    }
};

std::vector<MatroskaSubtitleIndex::Cue> indexedCues(const std::string &file, GstClockTime at, unsigned track = 3)
{
    MatroskaSubtitleIndex index([&file](std::uint64_t from, size_t n) {
        return from >= file.size() ? std::string() : file.substr(from, n);
    }, track);
    return index.cuesOn(at);
}

// Each thread of this process whose CPU or I/O priority is below the
// process's own: its name, its nice value and its I/O class.
QStringList loweredThreads()
{
    QStringList lowered;
    const int nice = getpriority(PRIO_PROCESS, 0);
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        // After the name in parentheses: state is field 3, nice field 19.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        constexpr int kWhoProcess = 1, kClassShift = 13, kClassIdle = 3; // linux/ioprio.h
        const long io = syscall(SYS_ioprio_get, kWhoProcess, task.toInt());
        const int threadNice = fields.value(16).toInt();
        if (threadNice > nice || (io >= 0 && io >> kClassShift == kClassIdle))
            lowered << QStringLiteral("%1 (nice %2, I/O %3)")
                           .arg(QString::fromUtf8(line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1)))
                           .arg(threadNice)
                           .arg(io);
    }
    return lowered;
}

QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

// The stream time of a buffer time at a pad, as its segment says.
GstClockTime streamTimeAt(GstPad *pad, GstClockTime time)
{
    GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    const GstSegment *segment = nullptr;
    if (event)
        gst_event_parse_segment(event, &segment);
    const GstClockTime at = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, time) : GST_CLOCK_TIME_NONE;
    if (event)
        gst_event_unref(event);
    return at;
}
}

class TestMedia : public QObject
{
    Q_OBJECT
    std::unique_ptr<VideoPanel> panel;
    std::unique_ptr<TMediaPlayer> player;
    QTemporaryDir tmp;

    TRect panelRect() const { return {0, 0, panel->width(), panel->height()}; }
    // A copy of a test clip whose file says it is turned by `degrees`.
    QString turnedCopy(const QString &clip, int degrees)
    {
        const QString path = tmp.filePath(QStringLiteral("turned %1 %2").arg(degrees).arg(clip));
        QFile out(path);
        const QByteArray source = fileContents(media(clip));
        const QByteArray bytes = source.isEmpty() ? QByteArray() : turned(source, degrees);
        if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            QTest::qFail("cannot write a turned copy", __FILE__, __LINE__);
        return path;
    }
    // A copy of an MP4 whose second track (its subtitles) is not enabled.
    QString disabledTextCopy(const QString &clip)
    {
        const QString path = tmp.filePath(QStringLiteral("disabled ") + clip);
        QFile out(path);
        QByteArray bytes = fileContents(media(clip));
        const qsizetype tkhd = bytes.indexOf("tkhd", bytes.indexOf("tkhd") + 1);
        if (tkhd < 0 || !out.open(QIODevice::WriteOnly))
            QTest::qFail("cannot write a copy", __FILE__, __LINE__);
        bytes[tkhd + 7] = char(bytes[tkhd + 7] & ~1); // track_enabled
        out.write(bytes);
        return path;
    }
    static bool waitUntilMs(const std::function<bool()> &condition, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > ms)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    // `clip` opened in the panel as the player opens it, on the software
    // scaling path; the player's own decoder it plugged in `own`, given to
    // `setUp` as it was added.
    OpenResult openWithOwnDecoder(const QString &clip, GstPtr<GstElement> &own,
                                  const std::function<void(GstElement *)> &setUp = {}, QSize area = {})
    {
        GstElement *found = nullptr;
        ElementAddedHook hook([&](GstElement *element) {
            if (!decoder::isOwn(element))
                return;
            if (setUp)
                setUp(element);
            found = GST_ELEMENT(gst_object_ref(element));
        });
        OpenRequest request;
        request.fileName = media(clip);
        request.window = panel->winId();
        request.videoPath = VideoPath::Scaled;
        request.areaWidth = area.width();
        request.areaHeight = area.height();
        OpenResult opened = openMedia(request);
        hook.remove();
        own.reset(found);
        return opened;
    }
    void openFile(const QString &path)
    {
        player->SetFileName(path);
        player->Open();
    }
    QString failureOf(const QString &path)
    {
        try {
            openFile(path);
        } catch (const EMCIDeviceError &e) {
            return e.message();
        }
        return {};
    }

private slots:
    void init()
    {
        panel = std::make_unique<VideoPanel>();
        panel->resize(400, 300);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        player = std::make_unique<TMediaPlayer>();
        player->setVideoPath(VideoPath::Scaled);
        player->SetDisplay(panel.get());
    }
    void cleanup()
    {
        player.reset();
        panel.reset();
    }

    void withoutMedia_operationsRaise()
    {
        player->SetFileName(QStringLiteral("/nowhere/at all.mp4"));
        QCOMPARE(player->FileName(), QStringLiteral("/nowhere/at all.mp4"));
        QCOMPARE(player->Mode(), mpNotReady);
        for (const auto &op : std::initializer_list<std::function<void()>>{
                 [&] { player->Play(); }, [&] { player->PauseOnly(); }, [&] { player->Stop(); },
                 [&] { player->Length(); }, [&] { player->SetPosition(10); }}) {
            try {
                op();
                QFAIL("no failure");
            } catch (const EMCIDeviceError &e) {
                QCOMPARE(e.message(), noDeviceOpen());
            }
        }
        // These ask nothing of a device.
        player->SetDisplayRect({0, 0, 10, 10});
        player->SetTimeFormat(tfMilliseconds);
        player->Position();
    }

    void open_failsWithSystemText_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << "missing.mp4" << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("directory") << "." << QString::fromLocal8Bit(strerror(EISDIR));
        QTest::newRow("empty") << "empty.mp4" << QString();
        QTest::newRow("text named .avi") << "text.avi" << QString();
        QTest::newRow("random bytes") << "random.mkv" << QString();
        QTest::newRow("truncated") << "truncated.mp4" << QString();
        QTest::newRow("subtitles only") << "subtitles-only.mkv" << "This file contains no playable streams.";
    }
    void open_failsWithSystemText()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        // A good file first: a failed open closes it as well.
        openFile(media(QStringLiteral("av.mp4")));
        const QString message = failureOf(media(file));
        QVERIFY2(!message.isEmpty(), "the open did not fail");
        if (!text.isEmpty())
            QCOMPARE(message, text);
        QVERIFY(message != QLatin1String(kUnknownErrorCode));
        QVERIFY(!player->isOpen());
        QCOMPARE(player->Mode(), mpNotReady);
        QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player->Length());
        // And the player goes on working.
        openFile(media(QStringLiteral("short.mp4")));
        QVERIFY(player->Length() > 0);
    }

    void open_failsPromptlyOnFifo()
    {
        const QByteArray fifo = QFile::encodeName(tmp.filePath(QStringLiteral("pipe.mp4")));
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QElapsedTimer t;
        t.start();
        QVERIFY(!failureOf(QString::fromLocal8Bit(fifo)).isEmpty());
        QVERIFY2(t.elapsed() < scaledMs(3000), qPrintable(QString::number(t.elapsed())));
    }

    void open_prerollsStoppedAtStart()
    {
        openFile(media(QStringLiteral("av.mp4")));
        QCOMPARE(player->Mode(), mpStopped);
        QVERIFY(qAbs(player->Length() - 6000) < 150);
        QCOMPARE(player->Position(), 0);
        QVERIFY(player->hasVideo());
    }

    void playPauseStop_modesAndPosition()
    {
        openFile(media(QStringLiteral("av.mp4")));
        player->Play();
        QCOMPARE(player->Mode(), mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 500, 10000);
        player->PauseOnly();
        QCOMPARE(player->Mode(), mpPaused);
        const int paused = player->Position();
        QTest::qWait(400);
        QCOMPARE(player->Position(), paused);
        player->Play();
        QCOMPARE(player->Mode(), mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > paused + 200, 10000);
        player->Stop();
        QCOMPARE(player->Mode(), mpStopped);
        const int stopped = player->Position();
        QVERIFY(stopped > paused);
        QTest::qWait(400);
        QCOMPARE(player->Position(), stopped);
        QVERIFY(player->isOpen()); // Stop keeps the media open
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > stopped + 200, 10000); // from where it stopped
    }

    void playToEnd_stopsAtLengthThenPlayRewinds()
    {
        openFile(media(QStringLiteral("short.mp4")));
        player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(player->Mode(), mpStopped, 15000);
        QCOMPARE(player->Position(), player->Length());
        player->Play();
        QCOMPARE(player->Mode(), mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() < player->Length() / 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(player->Mode(), mpStopped, 15000);
    }

    void seek_leavesMediaStoppedThere()
    {
        openFile(media(QStringLiteral("av.mp4")));
        player->Play();
        player->SetPosition(3000);
        QCOMPARE(player->Mode(), mpStopped);
        QCOMPARE(player->Position(), 3000);
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 3200, 10000);
        QVERIFY(player->Position() < 6000);
        // Beyond the end it lands on the length, and Play rewinds from there.
        player->SetPosition(1000000);
        QCOMPARE(player->Position(), player->Length());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() < 2000 && player->Mode() == mpPlaying, 5000);
    }

    // Moves forward by a few frames, each followed by Play as a drag does,
    // show the very frame each asks for: the same picture as a seek back
    // to it. Targets fall on and just before frame boundaries (30 fps);
    // two lie behind the picture that playing has reached.
    void smallMoves_showTheFrameAsked_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("moving, no sound") << "bframes.mp4";
        QTest::newRow("with sound") << "av.mp4";
    }
    void smallMoves_showTheFrameAsked()
    {
        QFETCH(QString, file);
        openFile(media(file));
        player->SetDisplayRect(panelRect());
        const QList<int> targets{2000, 2001, 2033, 2034, 2100, 2166, 2167, 2400, 2300, 2500, 2766};
        QList<QImage> moved;
        player->SetPosition(1900);
        for (int ms : targets) {
            player->SetPosition(ms);
            QCOMPARE(player->Position(), ms);
            moved << grabWidget(panel.get());
            player->Play();
        }
        QCOMPARE(player->Mode(), mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > targets.last() + 200, 10000);
        QVERIFY(player->Position() < targets.last() + 3000);
        for (int i = 0; i < targets.size(); ++i) {
            player->SetPosition(player->Length() - 100); // back from there, a seek
            player->SetPosition(targets[i]);
            const QImage sought = grabWidget(panel.get());
            QVERIFY2(moved[i] == sought, qPrintable(QStringLiteral("at %1 ms").arg(targets[i])));
            // The pictures tell frames apart where the picture moves.
            if (file == QLatin1String("bframes.mp4") && i > 0 && targets[i] * 30 / 1000 != targets[i - 1] * 30 / 1000)
                QVERIFY(moved[i] != moved[i - 1]);
        }
    }

    // The toolkit tells of exposes, not the sink: a paused picture covered
    // by another window is drawn again when it is uncovered.
    void picture_drawnAgainWhenUncovered()
    {
        openFile(media(QStringLiteral("av.mp4")));
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
        player->PauseOnly();
        QWidget cover(nullptr, Qt::ToolTip); // placed exactly where asked
        cover.setAutoFillBackground(true);
        cover.setPalette(QPalette(Qt::white));
        cover.setGeometry(QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), Qt::white), 5000);
        cover.hide();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 5000);
    }

    void picture_fillsTheRectangleAndFollowsIt_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("8-bit 4:2:0") << "av.mp4";
        QTest::newRow("10-bit 4:4:4") << "deep.mp4";
        QTest::newRow("with subtitles") << "redsub.mkv";
    }
    void picture_fillsTheRectangleAndFollowsIt()
    {
        QFETCH(QString, file);
        openFile(media(file)); // 160 × 400, red
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
        panel->resize(600, 200);
        player->SetDisplayRect(panelRect());
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
        // A paused picture stays, and is drawn again at a new size.
        player->PauseOnly();
        // Sizes in quick succession, as while the window's edge is dragged.
        for (int w = 200; w <= 300; w += 10) {
            panel->resize(w, 350);
            player->SetDisplayRect(panelRect());
        }
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
    }

    void picture_reducedWithoutAliasing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("1080p") << "checker-1080p.mkv";
        QTest::newRow("4K") << "checker-4k.mkv";
        QTest::newRow("4K 10-bit") << "checker-4k-10bit.mkv";
    }
    void picture_reducedWithoutAliasing()
    {
        QFETCH(QString, file);
        panel->resize(698, 422);
        openFile(media(file));
        player->SetDisplayRect(panelRect());
        Greys shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = greys(grabWidget(panel.get())), shown.mean > 100), 10000);
        QVERIFY2(shown.deviation <= 0.8 && shown.range <= 2 && qAbs(shown.mean - 127.5) < 4,
                 qPrintable(QStringLiteral("deviation %1, range %2, mean %3")
                                .arg(shown.deviation).arg(shown.range).arg(shown.mean)));
    }

    // Enlarged, an edge is a ramp over several rows, not a step of blocks.
    void picture_enlargedSmoothly()
    {
        panel->resize(698, 422);
        openFile(media(QStringLiteral("marked.mp4"))); // 160 × 80: 20 rows of red over blue
        player->SetDisplayRect(panelRect());
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = grabWidget(panel.get()), qRed(shown.pixel(349, 20)) > 200 && qBlue(shown.pixel(349, 400)) > 200), 10000);
        int between = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const QRgb p = shown.pixel(349, y);
            between += qRed(p) > 40 && qRed(p) < 215 && qBlue(p) > 40 && qBlue(p) < 215;
        }
        QVERIFY2(between >= 3, qPrintable(QString::number(between)));
    }

    // 75 % bars, limited range, in the matrix the stream is flagged with:
    // each bar's middle comes out as the colour it was made from.
    void picture_coloursAsTheStreamSays_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("BT.601 8-bit") << "bars-bt601.mp4";
        QTest::newRow("BT.709 8-bit") << "bars-bt709.mp4";
        QTest::newRow("BT.709 10-bit") << "bars-bt709-10bit.mp4";
        QTest::newRow("BT.2020 10-bit") << "bars-bt2020-10bit.mp4";
    }
    void picture_coloursAsTheStreamSays()
    {
        QFETCH(QString, file);
        panel->resize(698, 422);
        openFile(media(file)); // 640 × 360, eight bars of 80
        player->SetDisplayRect(panelRect());
        const QColor bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                               {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
        const auto wrong = [&](const QImage &shown) {
            QString bad;
            for (int i = 0; i < 8; ++i) {
                const QColor c = shown.pixelColor((2 * i + 1) * shown.width() / 16, shown.height() / 2);
                if (qAbs(c.red() - bars[i].red()) > 6 || qAbs(c.green() - bars[i].green()) > 6
                    || qAbs(c.blue() - bars[i].blue()) > 6)
                    bad += QStringLiteral(" bar %1: %2,%3,%4").arg(i).arg(c.red()).arg(c.green()).arg(c.blue());
            }
            return bad;
        };
        QTRY_VERIFY_WITH_TIMEOUT(qGray(grabWidget(panel.get()).pixel(20, 211)) > 150, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wrong(grabWidget(panel.get())), QString(), 5000);
    }

    // HDR and wide-gamut bars as an SDR BT.709 display shows them: each
    // bar's middle within a few levels of what the standards' formulas and
    // the tone curve make of its light (BT.709's 75 % bars at 500 cd/m², in
    // BT.2020), for the peak the stream says of itself.
    void picture_hdrToneMappedAsTheReference_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("peak"); // 0: SDR, shown as coded
        QTest::newRow("HDR10, 1000 cd/m²") << "bars-pq.mp4" << 1000.0;
        QTest::newRow("HDR10, 4000 cd/m²") << "bars-pq-4000.mp4" << 4000.0;
        QTest::newRow("PQ, nothing said of its peak") << "bars-pq-bare.mp4" << 1000.0;
        // Its parser puts nothing into the caps: the decoder does, from the pictures.
        QTest::newRow("HDR10 AV1, 4000 cd/m²") << "bars-pq-4000-av1.mkv" << 4000.0;
        QTest::newRow("HLG") << "bars-hlg.mp4" << 1000.0;
        QTest::newRow("BT.2020 SDR") << "bars-bt2020-sdr.mp4" << 0.0;
    }
    void picture_hdrToneMappedAsTheReference()
    {
        QFETCH(QString, file);
        QFETCH(double, peak);
        const int lit = int(std::lround(peak > 0 ? hdr::shown({500, 500, 500}, peak)[0] : 191));
        panel->resize(698, 422);
        openFile(media(file)); // 640 × 360, eight bars of 80
        player->SetDisplayRect(panelRect());
        QTRY_VERIFY_WITH_TIMEOUT(qGray(grabWidget(panel.get()).pixel(20, 211)) > 100, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(barsApart(grabWidget(panel.get()), lit), QString(), 5000);
    }

    // XVideo shows YUV as BT.709: an HDR or BT.2020 stream is mapped in
    // front of it, a BT.709 one passes as it is. Where the server has no
    // XVideo, its chain draws unscaled, the picture in the area's middle.
    void picture_xvideoPathMapsWhatItCannotShow_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("peak"); // 0: SDR, shown as coded
        QTest::addColumn<int>("within");
        QTest::newRow("HDR10") << "bars-pq.mp4" << 1000.0 << 3;
        QTest::newRow("HLG") << "bars-hlg.mp4" << 1000.0 << 3;
        QTest::newRow("BT.2020 SDR") << "bars-bt2020-sdr.mp4" << 0.0 << 3;
        // GStreamer's converter stands in for XVideo's own, in 8 bits: 186-188 for 191.
        QTest::newRow("BT.709") << "bars-bt709.mp4" << 0.0 << 6;
    }
    void picture_xvideoPathMapsWhatItCannotShow()
    {
        QFETCH(QString, file);
        QFETCH(double, peak);
        QFETCH(int, within);
        const int lit = int(std::lround(peak > 0 ? hdr::shown({500, 500, 500}, peak)[0] : 191));
        player->setVideoPath(VideoPath::XVideo);
        panel->resize(698, 422);
        openFile(media(file));
        player->SetDisplayRect(panelRect());
        player->Play(); // this path shows no picture before
        const auto picture = [&] { return grabWidget(panel.get()).copy(29, 31, 640, 360); };
        QTRY_VERIFY_WITH_TIMEOUT(qGray(picture().pixel(20, 180)) > 100, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(barsApart(picture(), lit, within), QString(), 5000);
    }

    // Formats libswscale cannot read go through GStreamer's converter,
    // which maps no tones: they are mapped all the same.
    void scaler_mapsWhatLibswscaleCannotRead_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("I420_10LE, read by libswscale") << "I420_10LE";
        QTest::newRow("v210") << "v210";
        QTest::newRow("Y410") << "Y410";
    }
    void scaler_mapsWhatLibswscaleCannotRead()
    {
        QFETCH(QString, format);
        GError *error = nullptr;
        const QString description = QStringLiteral("filesrc location=\"%1\" ! decodebin ! videoconvert ! video/x-raw,format=%2 ! appsink name=out")
                                        .arg(media(QStringLiteral("bars-pq.mp4")), format);
        GstPtr<GstElement> pipeline(gst_parse_launch(description.toUtf8().constData(), &error));
        QVERIFY2(pipeline && !error, error ? error->message : "");
        GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
        gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
        GstSample *sample = nullptr;
        g_signal_emit_by_name(sink.get(), "pull-preroll", &sample);
        QVERIFY(sample);
        GstVideoInfo in;
        QVERIFY(gst_video_info_from_caps(&in, gst_sample_get_caps(sample)));
        QCOMPARE(QString::fromLatin1(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&in))), format);
        QCOMPARE(int(in.colorimetry.transfer), int(GST_VIDEO_TRANSFER_SMPTE2084));
        GstVideoInfo out;
        gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, 640, 360);
        out.fps_n = in.fps_n, out.fps_d = in.fps_d; // as negotiated
        QImage shown(640, 360, QImage::Format_RGB32);
        GstBuffer *picture = gst_buffer_new_wrapped_full(GstMemoryFlags(0), shown.bits(), shown.sizeInBytes(), 0,
                                                         shown.sizeInBytes(), nullptr, nullptr);
        const bool scaled = scalePicture(gst_sample_get_caps(sample), gst_sample_get_buffer(sample), out, picture);
        gst_buffer_unref(picture);
        gst_sample_unref(sample);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QVERIFY(scaled);
        QCOMPARE(barsApart(shown, int(std::lround(hdr::shown({500, 500, 500}, 1000)[0]))), QString());
    }

    // The file says which way is up; the turned picture is then stretched
    // to the rectangle as every picture is. The band marks the top edge.
    void picture_upright_asTheFileSays_data()
    {
        QTest::addColumn<int>("degrees");
        QTest::addColumn<QRect>("band");   // where the red band shows, in % of the area
        QTest::addColumn<QRect>("picture"); // where it is blue
        QTest::newRow("as recorded") << 0 << QRect(5, 2, 90, 14) << QRect(5, 25, 90, 70);
        QTest::newRow("90°") << 90 << QRect(84, 5, 14, 90) << QRect(5, 5, 70, 90);
        QTest::newRow("180°") << 180 << QRect(5, 84, 90, 14) << QRect(5, 5, 90, 70);
        QTest::newRow("270°") << 270 << QRect(2, 5, 14, 90) << QRect(25, 5, 70, 90);
    }
    void picture_upright_asTheFileSays()
    {
        QFETCH(int, degrees);
        QFETCH(QRect, band);
        QFETCH(QRect, picture);
        openFile(turnedCopy(QStringLiteral("marked.mp4"), degrees));
        player->SetDisplayRect(panelRect());
        player->Play();
        const auto part = [&](const QRect &percent) {
            const QImage shown = grabWidget(panel.get());
            return shown.copy(shown.width() * percent.x() / 100, shown.height() * percent.y() / 100,
                              shown.width() * percent.width() / 100, shown.height() * percent.height() / 100);
        };
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(part(band), kRed) && filledWith(part(picture), kBlue), 10000);
    }

    // Woven before it is turned: a field turned first is a column.
    void interlaced_isShownDeinterlaced_data()
    {
        QTest::addColumn<int>("degrees");
        QTest::newRow("as recorded") << 0;
        QTest::newRow("90°") << 90;
    }
    void interlaced_isShownDeinterlaced()
    {
        QFETCH(int, degrees);
        openFile(turnedCopy(QStringLiteral("interlaced.mp4"), degrees)); // fields white and grey
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        player->PauseOnly();
        // The still picture, lit (the area's own background is black).
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = grabWidget(panel.get()), qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) > 60),
                                 10000);
        QVERIFY2(combedLines(shown) < 4, qPrintable(QString::number(combedLines(shown))));
    }

    // Only a track the file marks to be shown is drawn over the picture:
    // Matroska's default or forced flag, MP4's enabled one. The blue
    // picture without subtitles shows no text.
    void subtitles_onlyTheMarkedTrackIsShown_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("text");
        QTest::newRow("Matroska, default") << "subtitled.mkv" << true;
        QTest::newRow("Matroska, not default") << "undefaulted.mkv" << false;
        QTest::newRow("Matroska, forced") << "forced.mkv" << true;
        QTest::newRow("MP4, enabled") << "subtitled.mp4" << true;
        QTest::newRow("MP4, disabled") << "disabled subtitled.mp4" << false;
        QTest::newRow("without") << "other.mp4" << false;
    }
    void subtitles_onlyTheMarkedTrackIsShown()
    {
        QFETCH(QString, file);
        QFETCH(bool, text);
        openFile(file.startsWith(QLatin1String("disabled ")) ? disabledTextCopy(file.mid(9)) : media(file));
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 500, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()).copy(0, 0, 400, 150), kBlue), 5000);
        if (text)
            QTRY_VERIFY_WITH_TIMEOUT(textPixels(grabWidget(panel.get())) > 30, 5000);
        else
            QCOMPARE(textPixels(grabWidget(panel.get())), 0);
    }

    // A paused picture shows its cue too: the first after the open, and one
    // sought to while paused.
    // A bitmap track is drawn over the picture and scaled with it to the area.
    void subtitles_bitmapDrawnOverTheFilledPicture()
    {
        openFile(media(QStringLiteral("vobsub.mkv")));
        player->SetDisplayRect(panelRect());
        player->Play();
        const auto at = [&](double x, double y) {
            const QImage image = grabWidget(panel.get());
            return image.pixelColor(int(x * image.width() / 320), int(y * image.height() / 240));
        };
        const auto white = [](const QColor &c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
        QTRY_VERIFY_WITH_TIMEOUT(white(at(70, 200)) && white(at(250, 220)) && white(at(160, 210)), 5000);
        QVERIFY(!white(at(50, 210)) && !white(at(270, 210)) && !white(at(160, 180)));
        QVERIFY(filledWith(grabWidget(panel.get()).copy(0, 0, panel->width(), panel->height() / 2), kBlue));
    }

    void subtitles_shownWhilePaused()
    {
        openFile(media(QStringLiteral("subtitled.mkv")));
        player->SetDisplayRect(panelRect());
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()).copy(0, 0, 400, 150), kBlue), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(textPixels(grabWidget(panel.get())) > 30, 5000);
        player->SetPosition(3000);
        QVERIFY(player->Mode() != mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(textPixels(grabWidget(panel.get())) > 30, 5000);
        // Drawn again at a new size, the text stays on it, in its lower half.
        panel->resize(560, 420);
        player->SetDisplayRect(panelRect());
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()).copy(0, 0, 560, 210), kBlue)
                                     && textPixels(grabWidget(panel.get()).copy(0, 210, 560, 210)) > 30,
                                 5000);
    }

    // An ASS script's lines at once, each where the script puts it and in
    // its colour: a white line at the bottom, a yellow sign at the top by
    // its style's alignment, a green line placed at 120,170 of 320 × 240;
    // and a cyan one in a monospaced font only the file has, attached: ten
    // i's in it are twice as wide as in the proportional font that stands
    // in for a font that is not found; a magenta square drawn with \p1.
    void subtitles_assLinesDrawnAsStyled()
    {
        panel->resize(640, 480);
        openFile(media(QStringLiteral("styled.mkv")));
        player->SetDisplayRect(panelRect());
        const auto yellow = [](QRgb p) { return qRed(p) > 180 && qGreen(p) > 180 && qBlue(p) < 90; };
        const auto green = [](QRgb p) { return qRed(p) < 90 && qGreen(p) > 180 && qBlue(p) < 90; };
        const auto cyan = [](QRgb p) { return qRed(p) < 90 && qGreen(p) > 180 && qBlue(p) > 180; };
        QImage shown;
        const bool drawn = waitUntilMs([&] {
            shown = grabWidget(panel.get());
            return filledWith(shown.copy(0, 0, 100, 100), kBlue) && spotOf(shown, yellow).count > 50
                   && spotOf(shown, green).count > 50 && spotOf(shown, whitish).count > 50
                   && spotOf(shown, cyan).count > 50;
        }, 10000);
        const Spot sign = spotOf(shown, yellow), placed = spotOf(shown, green), bottom = spotOf(shown, whitish),
                   attached = spotOf(shown, cyan);
        const QString seen = QStringLiteral("yellow %1 at %2,%3; green %4 at %5,%6; white %7 at %8,%9; cyan %10 at "
                                            "%11,%12 from x %13 to %14")
                                 .arg(sign.count).arg(sign.x).arg(sign.y).arg(placed.count).arg(placed.x).arg(placed.y)
                                 .arg(bottom.count).arg(bottom.x).arg(bottom.y).arg(attached.count).arg(attached.x)
                                 .arg(attached.y).arg(attached.left).arg(attached.right);
        QVERIFY2(drawn, qPrintable(seen));
        QVERIFY2(qAbs(sign.x - 320) < 20 && sign.y < 480 * 0.15, qPrintable(seen));
        // \pos places the line's bottom middle (alignment 2) at 240,340 here.
        QVERIFY2(qAbs(placed.x - 240) < 20 && placed.y > 300 && placed.y < 342, qPrintable(seen));
        QVERIFY2(qAbs(bottom.x - 320) < 20 && bottom.y > 480 * 0.85, qPrintable(seen));
        // Its top left at 20,120 here; 40 px high, ten i's are 241 px wide
        // in DejaVu Sans Mono, 111 px in DejaVu Sans.
        QVERIFY2(attached.left >= 18 && attached.left < 40 && attached.y > 120 && attached.y < 170, qPrintable(seen));
        QVERIFY2(attached.right - attached.left > 180, qPrintable(seen));
        // 80 × 80 from 500,20 here, filled: no letters.
        const Spot square = spotOf(shown.copy(480, 0, 160, 130), [](QRgb p) {
            return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) > 180;
        });
        QVERIFY2(square.count > 70 * 70 && square.left >= 17 && square.left <= 23 && square.right >= 96
                     && square.right <= 102,
                 qPrintable(QStringLiteral("magenta %1 from x %2 to %3").arg(square.count).arg(square.left + 480)
                                .arg(square.right + 480)));
    }

    // Every cue on at a time is shown, stacked one above another where they
    // overlap: two of the same start; a long one under many short ones once
    // they have passed; a long one a seek lands in the middle of, paused or
    // playing, though the demuxer sends it no more after the seek.
    void subtitles_everyCueOnIsShown_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("end"); // of the cues
        QTest::newRow("same start, at the open") << "together.mkv" << "open" << 0 << 2 << 12000;
        QTest::newRow("same start, sought to paused") << "together.mkv" << "seek paused" << 5000 << 2 << 12000;
        QTest::newRow("long under 20 short, played past them") << "longunder.mkv" << "play" << 6500 << 1 << 12000;
        QTest::newRow("into a long cue, paused") << "longseek.mkv" << "seek paused" << 8000 << 1 << 12000;
        QTest::newRow("into a long cue, playing") << "longseek.mkv" << "seek playing" << 8000 << 1 << 12000;
        QTest::newRow("into a cue begun 35 s before, paused") << "longago.mkv" << "seek paused" << 40000 << 1 << 44000;
        QTest::newRow("into a cue begun 35 s before, playing") << "longago.mkv" << "seek playing" << 40000 << 1 << 44000;
        QTest::newRow("into a cue begun 4 s before, not indexed") << "unindexed.mkv" << "seek paused" << 6000 << 1 << 8500;
        QTest::newRow("into a long cue, MP4") << "subtitled.mp4" << "seek paused" << 3000 << 1 << 4000;
        QTest::newRow("a first cue 3 s in, 120 pictures a second") << "late.mkv" << "play" << 3200 << 1 << 6000;
    }
    void subtitles_everyCueOnIsShown()
    {
        QFETCH(QString, file);
        QFETCH(QString, how);
        QFETCH(int, ms);
        QFETCH(int, lines);
        QFETCH(int, end);
        openFile(media(file));
        player->SetDisplayRect(panelRect());
        if (how == QLatin1String("play") || how == QLatin1String("seek playing"))
            player->Play();
        if (how == QLatin1String("play"))
            QTRY_VERIFY_WITH_TIMEOUT(player->Position() > ms, 15000);
        if (how.startsWith(QLatin1String("seek")))
            player->SetPosition(ms); // stops, as the position is set
        if (how == QLatin1String("seek playing"))
            player->Play();
        QCOMPARE(player->Mode() == mpPlaying, how.endsWith(QLatin1String("play")) || how.endsWith(QLatin1String("playing")));
        int seen = -1;
        const bool shown = waitUntilMs([&] {
            const QImage image = grabWidget(panel.get());
            seen = textLines(image.copy(0, image.height() / 2, image.width(), image.height() / 2));
            return filledWith(image.copy(0, 0, image.width(), image.height() / 2), kBlue) && seen == lines;
        }, 8000);
        QVERIFY2(shown, qPrintable(QStringLiteral("%1 lines of text").arg(seen)));
        QVERIFY(player->Position() < end - 500); // still within the cues
    }

    // A file whose index has no entries for its subtitles (GStreamer's
    // muxer indexes pictures only) plays on from a seek into a cue that
    // began further back than the blocks read before a target, and shows
    // the next cue.
    void subtitles_unindexedFileShowsTheNextCue()
    {
        openFile(media(QStringLiteral("unindexed.mkv"))); // LONG 2-8.5 s, NEXT 9-12 s
        player->SetDisplayRect(panelRect());
        player->SetPosition(8000);
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 9200, 15000);
        int seen = -1;
        const bool shown = waitUntilMs([&] {
            const QImage image = grabWidget(panel.get());
            seen = textLines(image.copy(0, image.height() / 2, image.width(), image.height() / 2));
            return filledWith(image.copy(0, 0, image.width(), image.height() / 2), kBlue) && seen == 1;
        }, 5000);
        QVERIFY2(shown, qPrintable(QStringLiteral("%1 lines of text").arg(seen)));
        QVERIFY(player->Position() < 11500);
        QVERIFY(player->Mode() == mpPlaying);
    }

    // No thread runs below the process's priority while a subtitled file
    // plays, nor while a plain one plays after it on the same thread pool.
    void subtitles_noThreadLowered()
    {
        for (const char *clip : {"longago.mkv", "av.mp4"}) {
            openFile(media(QString::fromLatin1(clip)));
            player->SetDisplayRect(panelRect());
            player->Play();
            QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 1000, 10000);
            const QStringList lowered = loweredThreads();
            QVERIFY2(lowered.isEmpty(), qPrintable(QString::fromLatin1(clip) + QStringLiteral(": ") + lowered.join(QStringLiteral(", "))));
        }
    }

    // Opening and playing a subtitled file reads what playing it without
    // the track reads: the track is found from the headers, its cues come
    // as the file plays, and the demuxer's queues do not run ahead beside
    // the sparse subtitle stream. 75 MB; 2 s of it at 20 Mbit/s read 15 MB
    // with the track or without (27 MB with the queues run ahead).
    void subtitles_fileNotReadWhole()
    {
        const auto readSoFar = [] {
            const QByteArray all = fileContents(QStringLiteral("/proc/self/io"));
            const qsizetype at = all.indexOf("rchar: ");
            return at < 0 ? -1LL : all.mid(at + 7, all.indexOf('\n', at) - at - 7).toLongLong();
        };
        const QString path = media(QStringLiteral("large-subtitled.mkv"));
        const qint64 size = QFileInfo(path).size();
        const qint64 before = readSoFar();
        QVERIFY(before >= 0 && size > 70'000'000);
        openFile(path);
        player->SetDisplayRect(panelRect());
        player->Play();
        // Nothing grabbed meanwhile: the X server's pictures are read too.
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 2000, 15000);
        const qint64 read = readSoFar() - before;
        QVERIFY2(read < size / 4, qPrintable(QStringLiteral("%1 of %2 bytes read").arg(read).arg(size)));
        QTRY_VERIFY_WITH_TIMEOUT(textPixels(grabWidget(panel.get()).copy(0, panel->height() * 3 / 4, panel->width(),
                                                                         panel->height() / 4)) > 30,
                                 5000);
    }

    // A broken subtitle track costs nothing else: the file opens and plays,
    // its picture shown.
    void subtitles_brokenTrackPlays_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("a script broken everywhere") << "broken-ass.mkv";
        QTest::newRow("the styled clip, its script's bytes flipped") << "flipped styled.mkv";
    }
    void subtitles_brokenTrackPlays()
    {
        QFETCH(QString, file);
        QString path = media(file);
        if (file.startsWith(QLatin1String("flipped "))) {
            path = tmp.filePath(file);
            QFile out(path);
            QByteArray bytes = fileContents(media(file.mid(8)));
            // The header, and the text of each event (in the blocks).
            const qsizetype script = bytes.indexOf("[Script Info]"), events = bytes.indexOf("[Events]", script);
            QVERIFY(script > 0 && events > script && out.open(QIODevice::WriteOnly));
            for (qsizetype i = script; i < events; i += 7)
                bytes[i] = char(bytes[i] ^ 0x5A);
            for (qsizetype at = bytes.indexOf(",,0,0,0,,"); at >= 0; at = bytes.indexOf(",,0,0,0,,", at + 1))
                for (qsizetype i = at + 9; i < at + 15 && i < bytes.size(); i += 2)
                    bytes[i] = char(bytes[i] ^ 0xA5);
            out.write(bytes);
        }
        openFile(path);
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 1500, 10000);
        QVERIFY(player->Mode() == mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()).copy(0, 0, 60, 60), kBlue), 5000);
    }

    // The index finds a subtitle block by its cue entry and decodes it as
    // the track says; what it cannot read as a muxer writes it, it leaves
    // to the demuxer.
    void subtitles_indexFindsTheBlock_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("found"); // empty: none
        SubtitleFile plain;
        plain.payload = "Dialogue text";
        QTest::newRow("within the cue") << plain.bytes() << 4000 << "Dialogue text";
        QTest::newRow("at its start") << plain.bytes() << 1500 << "Dialogue text";
        QTest::newRow("before it") << plain.bytes() << 1499 << "";
        QTest::newRow("at its end") << plain.bytes() << 6500 << "";
        SubtitleFile simple = plain;
        simple.simpleBlock = true;
        QTest::newRow("a simple block, the index's duration") << simple.bytes() << 6000 << "Dialogue text";
        SubtitleFile zlib = plain;
        zlib.payload = qCompress(QByteArrayLiteral("Dialogue text")).mid(4); // qCompress puts the size first
        zlib.encoding = ebml(0x6D80, ebml(0x6240, ebml(0x5034, ebmlUint(0x4254, 0))));
        QTest::newRow("compressed by zlib") << zlib.bytes() << 4000 << "Dialogue text";
        SubtitleFile stripped = plain;
        stripped.payload = " text";
        stripped.encoding = ebml(0x6D80, ebml(0x6240, ebml(0x5034, ebmlUint(0x4254, 3) + ebml(0x4255, "Dialogue"))));
        QTest::newRow("its header stripped") << stripped.bytes() << 4000 << "Dialogue text";
        SubtitleFile encrypted = plain;
        encrypted.encoding = ebml(0x6D80, ebml(0x6240, ebmlUint(0x5033, 1)));
        QTest::newRow("encrypted") << encrypted.bytes() << 4000 << "";
        SubtitleFile laced = plain;
        laced.flags = 0x02;
        QTest::newRow("laced") << laced.bytes() << 4000 << "";
        SubtitleFile noDuration = plain;
        noDuration.cueDuration = false;
        QTest::newRow("an entry without its duration: the blocks before") << noDuration.bytes() << 4000 << "Dialogue text";
        SubtitleFile simpleNoDuration = simple;
        simpleNoDuration.cueDuration = false;
        QTest::newRow("neither the block nor the index says how long") << simpleNoDuration.bytes() << 4000 << "";
    }
    void subtitles_indexFindsTheBlock()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, at);
        QFETCH(QString, found);
        const std::vector<MatroskaSubtitleIndex::Cue> cues = indexedCues(file.toStdString(), GstClockTime(at) * GST_MSECOND);
        QCOMPARE(cues.size(), size_t(found.isEmpty() ? 0 : 1));
        if (!cues.empty()) {
            QCOMPARE(QString::fromStdString(cues[0].payload), found);
            QCOMPARE(cues[0].start, 1500 * GST_MSECOND);
            QCOMPARE(cues[0].duration, 5000 * GST_MSECOND);
        }
    }

    // Whatever the bytes, the index reads within them and finds at most
    // the cue that is on: every length of a real file's end cut off, and
    // bytes of it changed. Through the index's entries, and through the
    // blocks before the target where the index has none for the track.
    void subtitles_indexReadFromAnyBytes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("at");
        QTest::newRow("indexed") << "longago.mkv" << 40000;
        QTest::newRow("unindexed") << "unindexed.mkv" << 6000;
    }
    void subtitles_indexReadFromAnyBytes()
    {
        QFETCH(QString, file);
        QFETCH(int, at);
        QFile f(media(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::string bytes = f.readAll().toStdString();
        const GstClockTime time = GstClockTime(at) * GST_MSECOND;
        constexpr unsigned kTrack = 2; // after the picture's
        QCOMPARE(indexedCues(bytes, time, kTrack).size(), size_t(1));
        const auto onAt = [&](const std::vector<MatroskaSubtitleIndex::Cue> &cues) {
            return std::all_of(cues.begin(), cues.end(), [&](const auto &c) { return c.start <= time && c.start + c.duration > time; });
        };
        for (size_t n = 0; n < bytes.size(); n += 61)
            QVERIFY(onAt(indexedCues(bytes.substr(0, n), time, kTrack)));
        // Most in what the index reads: the head, the index at the end,
        // and the block it finds.
        std::mt19937 random(7);
        const size_t block = bytes.find("LONG"), tail = bytes.size() - std::min<size_t>(bytes.size(), 1024);
        QVERIFY(block != std::string::npos && block > 32);
        for (int i = 0; i < 3000; ++i) {
            std::string changed = bytes;
            for (int k = 0; k < 4; ++k) {
                const size_t where[] = {random() % 512, tail + random() % (bytes.size() - tail),
                                        block - 32 + random() % 40, random() % bytes.size()};
                changed[std::min(where[random() % 4], bytes.size() - 1)] = char(random());
            }
            QVERIFY(onAt(indexedCues(changed, time, kTrack)));
        }
    }

    // The forced flag read from the file's start, however much of it there is.
    void subtitles_forcedFlagReadFromAnyHead()
    {
        const auto head = [](const QString &clip) {
            QFile f(media(clip));
            return f.open(QIODevice::ReadOnly) ? f.read(256 * 1024).toStdString() : std::string();
        };
        const std::string forced = head(QStringLiteral("forced.mkv"));
        QCOMPARE(matroskaForcedSubtitles(forced), std::vector<unsigned long long>{2});
        QVERIFY(matroskaForcedSubtitles(head(QStringLiteral("undefaulted.mkv"))).empty());
        QVERIFY(matroskaForcedSubtitles(head(QStringLiteral("subtitled.mp4"))).empty());
        for (size_t n = 0; n < std::min<size_t>(forced.size(), 4096); ++n) {
            const std::vector<unsigned long long> seen = matroskaForcedSubtitles(forced.substr(0, n));
            QVERIFY(seen.empty() || seen == std::vector<unsigned long long>{2});
        }
    }

    // The text is drawn at the area's own size, not scaled up with the
    // picture, and sharp at any size; as large as mpv draws it by default
    // (its font 55 and border 3 at a height of 720: "Hello" with its
    // outline about 0.066 of the height).
    void subtitles_drawnAtTheAreasSize()
    {
        openFile(media(QStringLiteral("subtitled.mkv"))); // 320 × 240
        const auto look = [&](int w, int h) -> std::optional<TextSeen> {
            panel->resize(w, h);
            player->SetDisplayRect(panelRect());
            QImage shown;
            const auto drawn = [&] {
                shown = grabWidget(panel.get());
                return textPixels(shown) > 30 && filledWith(shown.copy(0, 0, w, h * 3 / 4), kBlue, 24);
            };
            if (!waitUntilMs(drawn, 10000))
                return std::nullopt;
            return textOverBlue(shown);
        };
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        player->PauseOnly();
        const std::optional<TextSeen> small = look(698, 422), large = look(1200, 732);
        QVERIFY(small && large);
        for (const auto &[seen, h] : {std::pair(*small, 422), std::pair(*large, 732)})
            QVERIFY2(seen.rows > h * 0.058 && seen.rows < h * 0.075,
                     qPrintable(QStringLiteral("%1 rows of %2").arg(seen.rows).arg(h)));
        // Drawn at the area's size, glyphs keep edges a pixel wide, so the
        // share of edge pixels falls as the text grows; scaled up, it does not.
        QVERIFY2(large->edges <= small->edges * 0.85,
                 qPrintable(QStringLiteral("half-covered %1 at 1200, %2 at 698").arg(large->edges).arg(small->edges)));
    }

    // The size of the text follows the area while the file plays; the
    // overlay draws in its streaming thread meanwhile.
    void subtitles_followTheAreaWhilePlaying()
    {
        openFile(media(QStringLiteral("subtitled.mkv"))); // 4 s
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 0, 10000);
        QElapsedTimer playing;
        playing.start();
        for (int i = 0; playing.elapsed() < 3000; ++i) {
            panel->resize(300 + (i * 37) % 500, 200 + (i * 53) % 400);
            player->SetDisplayRect(panelRect());
            QTest::qWait(5);
        }
        // Taller than any area before: text left at an earlier size is
        // short of what this one calls for (as subtitles_drawnAtTheAreasSize).
        const int w = 1100, h = 900;
        panel->resize(w, h);
        player->SetDisplayRect(panelRect());
        TextSeen seen;
        bool playingThen = false;
        int at = -1;
        const bool drawn = waitUntilMs([&] {
            const QImage shown = grabWidget(panel.get());
            playingThen = player->Mode() == mpPlaying;
            at = player->Position();
            if (shown.size() != QSize(w, h) || textPixels(shown) <= 30
                || !filledWith(shown.copy(0, 0, w, h * 3 / 4), kBlue, 24))
                return false;
            seen = textOverBlue(shown);
            return seen.rows > h * 0.058 && seen.rows < h * 0.075;
        }, 3000);
        const QString told = QStringLiteral("%1 rows of %2 at %3 ms, %4").arg(seen.rows).arg(h).arg(at)
                                 .arg(playingThen ? "playing" : "not playing");
        QVERIFY2(drawn && playingThen, qPrintable(told));
    }

    void picture_naturalSizeWhenRectIsEmpty()
    {
        panel->resize(500, 500);
        openFile(media(QStringLiteral("av.mp4")));
        player->SetDisplayRect({0, 0, 0, 0});
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()).copy(QRect(QPoint(170, 50), QSize(160, 400))), kRed), 10000);
        QVERIFY(filledWith(grabWidget(panel.get()).copy(0, 0, 100, 500), kBlack));
    }

    void audioOnly_leavesAreaBlack()
    {
        openFile(media(QStringLiteral("av.mp4")));
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
        openFile(media(QStringLiteral("audio.ogg")));
        player->SetDisplayRect(panelRect());
        player->Play();
        QVERIFY(!player->hasVideo());
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kBlack), 5000);
    }

    void formats_play_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QColor>("colour"); // of the picture, where it is checked
        QTest::newRow("H.264 + AAC in MP4") << "av.mp4" << true << QColor();
        QTest::newRow("VP8 in WebM, no sound") << "video.webm" << true << kYellow;
        QTest::newRow("raw AYUV in Matroska") << "ayuv.mkv" << true << kYellow; // converted for the scaler
        // refused by the player's own decoder at once, taken by libaom's
        QTest::newRow("AV1 in grey, 10-bit") << "grey10-av1.mkv" << true << QColor(128, 128, 128);
        QTest::newRow("Vorbis in Ogg") << "audio.ogg" << false << QColor();
        QTest::newRow("MP3") << "audio.mp3" << false << QColor();
    }
    void formats_play()
    {
        QFETCH(QString, file);
        QFETCH(bool, video);
        QFETCH(QColor, colour);
        openFile(media(file));
        QCOMPARE(player->hasVideo(), video);
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        if (colour.isValid())
            QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), colour), 10000);
    }

    // Played right after the open, the sound starts with Play and keeps the
    // wall clock's pace: no second of silence with the picture standing
    // still. The clock is read before the position, so a sample can only
    // read less behind than it is: the least of them bounds the lag. Twice,
    // as a first play may find the sound server at another rate.
    void play_keepsTimeFromTheStart()
    {
        for (int run = 0; run < 2; ++run) {
            openFile(media(QStringLiteral("audio.ogg")));
            QElapsedTimer clock;
            clock.start();
            player->Play();
            qint64 behind = std::numeric_limits<qint64>::max();
            QTRY_VERIFY_WITH_TIMEOUT([&] {
                const qint64 now = clock.elapsed();
                const int position = player->Position();
                if (position > 300)
                    behind = std::min(behind, now - position);
                return position >= 1000;
            }(), 15000);
            QVERIFY2(behind < scaledMs(700), qPrintable(QStringLiteral("play %1: %2 ms behind the wall clock").arg(run + 1).arg(behind)));
        }
    }

    void paths_openTheNamedFile_data()
    {
        QTest::addColumn<QString>("name");
        for (const HostileName &h : hostileNames())
            QTest::newRow(h.label) << h.name;
    }
    void paths_openTheNamedFile()
    {
        QFETCH(QString, name);
        const QString path = tmp.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path);
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), path));
        openFile(path);
        QVERIFY(qAbs(player->Length() - 1000) < 150);
    }

    void noDisplay_playsWithoutOpeningAWindow()
    {
        player->SetDisplay(nullptr);
        const int before = rootChildren();
        openFile(media(QStringLiteral("av.mp4")));
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        QCOMPARE(rootChildren(), before);
    }

    void withDisplay_noWindowOfItsOwn()
    {
        const int before = rootChildren();
        openFile(media(QStringLiteral("av.mp4")));
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
        QCOMPARE(rootChildren(), before);
    }

    void noSoundServer_videoStillPlays()
    {
        {
            const ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/pulse/native");
            openFile(media(QStringLiteral("av.mp4")));
        }
        QVERIFY(!player->hasSound());
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 500, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(panel.get()), kRed), 10000);
    }

    void soundServerGone_videoGoesOn()
    {
        PrivateSoundServer server;
        QVERIFY(server.start());
        {
            const ScopedEnv toServer("PULSE_SERVER", server.address());
            openFile(media(QStringLiteral("av.mp4")));
        }
        QVERIFY(player->hasSound());
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        server.kill();
        const int at = player->Position();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > at + 1500, 10000);
        QCOMPARE(player->Mode(), mpPlaying);
        QVERIFY(!player->hasSound());
        QVERIFY(filledWith(grabWidget(panel.get()), kRed));
    }

    // The server goes while the bus is read, and the file has gone too, so
    // the silent reopen fails: no bus may be read after its pipeline went.
    void soundServerGone_fileGoneToo_playerClosesCleanly()
    {
        const QString copy = tmp.filePath(QStringLiteral("vanishing.mp4"));
        QVERIFY(QFile::copy(media(QStringLiteral("av.mp4")), copy));
        PrivateSoundServer server;
        QVERIFY(server.start());
        {
            const ScopedEnv toServer("PULSE_SERVER", server.address());
            openFile(copy);
        }
        QVERIFY(player->hasSound());
        player->SetDisplayRect(panelRect());
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(player->Position() > 300, 10000);
        QVERIFY(QFile::remove(copy));
        {
            const FatalCriticals fatal;
            server.kill();
            QTRY_COMPARE_WITH_TIMEOUT(player->Mode(), mpNotReady, 10000);
            QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player->Length());
        }
        openFile(media(QStringLiteral("short.mp4")));
        QVERIFY(player->Length() > 0);
    }

    // Before an accurate seek's target, pictures no other picture refers
    // to are dropped undecoded: the picture at each target is the same byte
    // for byte, and far fewer pictures reach the decoder.
    void seek_skipsUnreferencedPictures_samePictures()
    {
        struct Seeks
        {
            QList<QByteArray> pictures;
            int decoded = 0;
        };
        const auto seekAround = [](bool skip) {
            Seeks seeks;
            GstPtr<GstElement> pipeline(gst_parse_launch(
                qPrintable(QStringLiteral("filesrc location=\"%1\" ! qtdemux ! h264parse ! avdec_h264 name=d ! "
                                          "fakesink name=s sync=false enable-last-sample=true")
                               .arg(media(QStringLiteral("bframes.mp4")))),
                nullptr));
            if (!pipeline)
                return seeks;
            GstPtr<GstElement> decoder(gst_bin_get_by_name(GST_BIN(pipeline.get()), "d"));
            GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "s"));
            if (skip)
                skipUnreferencedPicturesBeforeTarget(decoder.get());
            // Added after the skipping probe: sees what the decoder gets.
            GstPtr<GstPad> in(gst_element_get_static_pad(decoder.get(), "sink"));
            gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer n) {
                ++*static_cast<int *>(n);
                return GST_PAD_PROBE_OK;
            }, &seeks.decoded, nullptr);
            gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
            gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
            for (int ms : {7700, 500, 5300, 2900, 6500, 1700, 4100}) {
                gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ms * GST_MSECOND);
                gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
                GstSample *sample = nullptr;
                g_object_get(sink.get(), "last-sample", &sample, nullptr);
                GstBuffer *picture = sample ? gst_sample_get_buffer(sample) : nullptr;
                GstMapInfo map;
                if (picture && gst_buffer_map(picture, &map, GST_MAP_READ)) {
                    seeks.pictures << QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size))
                                   << QByteArray::number(qulonglong(GST_BUFFER_PTS(picture)));
                    gst_buffer_unmap(picture, &map);
                }
                if (sample)
                    gst_sample_unref(sample);
            }
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return seeks;
        };
        const Seeks plain = seekAround(false), skipping = seekAround(true);
        QCOMPARE(plain.pictures.size(), 14);
        QVERIFY(skipping.pictures == plain.pictures);
        QVERIFY2(skipping.decoded < plain.decoded * 3 / 4,
                 qPrintable(QStringLiteral("%1 of %2 decoded").arg(skipping.decoded).arg(plain.decoded)));
    }

    // A step forward told to the decoder by the event sent at the sink, as
    // the player sends it: the pictures no other refers to before the
    // step's target are left undecoded, by our decoder and by the libav
    // plugin's through its probes, and the step lands on the same picture.
    void step_targetToldFromTheSink_skipsUnreferencedPictures_data()
    {
        QTest::addColumn<QString>("decoder");
        QTest::newRow("ours") << QStringLiteral("vpavdec_h264");
        QTest::newRow("the libav plugin's") << QStringLiteral("avdec_h264");
    }
    void step_targetToldFromTheSink_skipsUnreferencedPictures()
    {
        QFETCH(QString, decoder);
        constexpr GstClockTime kTarget = 2 * GST_SECOND + 10 * GST_MSECOND;
        struct Step
        {
            QByteArray picture;
            GstClockTime at = GST_CLOCK_TIME_NONE; // its stream time
            int given = 0; // pictures that left the decoder
        };
        const auto stepTo = [&](bool tell) {
            Step step;
            GstPtr<GstElement> pipeline(gst_parse_launch(
                qPrintable(QStringLiteral("filesrc location=\"%1\" ! qtdemux ! h264parse ! %2 name=d ! "
                                          "fakesink name=s sync=false enable-last-sample=true")
                               .arg(media(QStringLiteral("bframes.mp4")), decoder)),
                nullptr));
            if (!pipeline)
                return step;
            GstPtr<GstElement> d(gst_bin_get_by_name(GST_BIN(pipeline.get()), "d"));
            GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "s"));
            if (!decoder::isOwn(d.get()))
                skipUnreferencedPicturesBeforeTarget(d.get());
            GstPtr<GstPad> out(gst_element_get_static_pad(d.get(), "src"));
            gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer n) {
                ++*static_cast<int *>(n);
                return GST_PAD_PROBE_OK;
            }, &step.given, nullptr);
            // As the output does: what ends before the target is not drawn,
            // and the sink steps onto the first picture that comes.
            GstPtr<GstPad> in(gst_element_get_static_pad(sink.get(), "sink"));
            gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
            gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
            gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer) {
                GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
                return streamTimeAt(pad, GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b)) <= kTarget ? GST_PAD_PROBE_DROP
                                                                                                 : GST_PAD_PROBE_OK;
            }, nullptr, nullptr);
            step.given = 0;
            if (tell)
                gst_element_send_event(sink.get(), newStepTargetEvent(kTarget));
            gst_element_send_event(pipeline.get(), gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
            gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
            if (tell)
                gst_element_send_event(sink.get(), newStepTargetEvent(GST_CLOCK_TIME_NONE));
            GstSample *sample = nullptr;
            g_object_get(sink.get(), "last-sample", &sample, nullptr);
            const SamplePtr held(sample);
            GstBuffer *picture = held ? gst_sample_get_buffer(held.get()) : nullptr;
            GstMapInfo map;
            if (picture && gst_buffer_map(picture, &map, GST_MAP_READ)) {
                step.picture = QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
                step.at = streamTimeAt(in.get(), GST_BUFFER_PTS(picture));
                gst_buffer_unmap(picture, &map);
            }
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return step;
        };
        const Step plain = stepTo(false), told = stepTo(true);
        QVERIFY(!plain.picture.isEmpty());
        QVERIFY2(plain.at <= kTarget && kTarget < plain.at + GST_SECOND / 30, qPrintable(QString::number(plain.at)));
        QCOMPARE(told.at, plain.at);
        QVERIFY(told.picture == plain.picture);
        QVERIFY2(told.given < plain.given * 3 / 4,
                 qPrintable(QStringLiteral("%1 of %2 decoded").arg(told.given).arg(plain.given)));
    }

    // An H.265 picture is taken for one no other refers to by its NAL
    // header alone only when it is a sub-layer non-reference picture of the
    // highest sub-layer the SPS tells of, in hvc1's codec data or in a byte
    // stream's access unit.
    void accessUnits_h265UnreferencedOnlyInTheHighestSubLayer_data()
    {
        QTest::addColumn<bool>("byteStream");
        QTest::addColumn<int>("subLayers"); // in the SPS; 0: none
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("subLayer");
        QTest::addColumn<bool>("unreferenced");
        QTest::newRow("TRAIL_N, one sub-layer") << false << 1 << 0 << 0 << true;
        QTest::newRow("TRAIL_R") << false << 1 << 1 << 0 << false;
        QTest::newRow("RASL_N") << false << 1 << 8 << 0 << true;
        QTest::newRow("CRA") << false << 1 << 21 << 0 << false;
        QTest::newRow("TRAIL_N below a second sub-layer") << false << 2 << 0 << 0 << false;
        QTest::newRow("TSA_N in the second of two") << false << 2 << 2 << 1 << true;
        QTest::newRow("TRAIL_N, no SPS") << false << 0 << 0 << 0 << false;
        QTest::newRow("byte stream, TRAIL_N, one sub-layer") << true << 1 << 0 << 0 << true;
        QTest::newRow("byte stream, TRAIL_N below a second sub-layer") << true << 2 << 0 << 0 << false;
    }

    void accessUnits_h265UnreferencedOnlyInTheHighestSubLayer()
    {
        QFETCH(bool, byteStream);
        QFETCH(int, subLayers);
        QFETCH(int, type);
        QFETCH(int, subLayer);
        QFETCH(bool, unreferenced);
        // A whole SPS of 16 × 16 pictures in 4:2:0, Main profile, with that
        // many sub-layers (emulation prevention bytes inserted), and one
        // slice's NAL unit.
        QByteArray bits = "0000" + QByteArray::number((subLayers - 1) & 0x7, 2).rightJustified(3, '0') + " 1"
                          " 00 0 00001 01100000000000000000000000000000 1 0 0 1" + QByteArray(44, '0') + " 00011110";
        for (int i = 0; i < 8 && subLayers > 1; ++i)
            bits += " 00"; // no sub-layer profile or level; then reserved_zero_2bits
        bits += " 1 010 000010001 000010001 0 1 1 1 0 1 1 1 1 010 1 1 1 1 0 0 0 0 1 0 0 0 0 0 1";
        QByteArray spsBody;
        int zeros = 0;
        for (char byte : fromBits(bits.constData(), false)) {
            if (zeros >= 2 && guint8(byte) <= 3)
                spsBody += char(3), zeros = 0;
            spsBody += byte;
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        const QByteArray sps = QByteArray("\x42\x01", 2) + spsBody;
        const QByteArray slice = QByteArray(1, char(type << 1)) + char(subLayer + 1) + "\xAF\x00\x11";
        QByteArray unit;
        CapsPtr caps(gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING,
                                                 byteStream ? "byte-stream" : "hvc1", "alignment", G_TYPE_STRING, "au",
                                                 nullptr));
        if (byteStream) {
            if (subLayers > 0)
                unit += QByteArray("\0\0\0\1", 4) + sps;
            unit += QByteArray("\0\0\0\1", 4) + slice;
        } else {
            QByteArray config(23, '\0');
            config[0] = 1;
            config[21] = 0x03; // four bytes of length
            if (subLayers > 0) {
                config[22] = 1; // one array: one SPS
                config += QByteArray("\xA1\x00\x01\x00", 4) + char(sps.size()) + sps;
            }
            GstBuffer *buffer = gst_buffer_new_memdup(config.constData(), gsize(config.size()));
            gst_caps_set_simple(caps.get(), "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
            gst_buffer_unref(buffer);
            unit = QByteArray("\0\0\0", 3) + char(slice.size()) + slice;
        }
        AccessUnits units(caps.get());
        QVERIFY(units.known() && units.h265());
        const AccessUnits::Picture picture = units.read(reinterpret_cast<const guint8 *>(unit.constData()), gsize(unit.size()));
        QVERIFY(picture.slices);
        QCOMPARE(picture.h265Type, type);
        QCOMPARE(picture.unreferenced(), unreferenced);
    }

    // Each VP9 frame's header read as libavcodec reads it (its trace_headers
    // filter, run by the test setup), superframes and 4:4:4 and 10-bit
    // profiles among them; a packet counts as unreferenced where its frames
    // refresh no slot in a stream that is error resilient throughout, never
    // in one that is not, where the next frame reads the one before it.
    void vp9Headers_readAsLibavcodecReadsThem_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("resilient");
        QTest::addColumn<bool>("layered"); // some packets refresh no slot
        QTest::newRow("two passes, alt-ref pictures in superframes") << "vp9.webm" << false << false;
        QTest::newRow("10-bit, profile 2") << "vp9-deep.webm" << false << false;
        QTest::newRow("4:4:4, profile 1, MP4") << "vp9-444.mp4" << false << false;
        QTest::newRow("temporal layers, error resilient") << "vp9-layers.webm" << true << true;
        QTest::newRow("temporal layers, not resilient") << "vp9-layers-unresilient.webm" << false << true;
    }
    void vp9Headers_readAsLibavcodecReadsThem()
    {
        QFETCH(QString, clip);
        QFETCH(bool, resilient);
        QFETCH(bool, layered);
        // packet, show_existing_frame, frame_type, show_frame, error_resilient_mode, intra_only, refresh_frame_flags
        QMap<int, QList<QList<int>>> traced;
        const QList<QByteArray> lines = fileContents(media(clip) + QStringLiteral(".headers")).split('\n');
        for (const QByteArray &line : lines) {
            QList<int> fields;
            for (const QByteArray &field : line.split(' '))
                fields << field.toInt();
            if (fields.size() == 7)
                traced[fields[0] - 1] << fields.mid(1);
        }
        Vp9Packets read;
        readVp9Packets(media(clip), read);
        QVERIFY(traced.size() > 30);
        QCOMPARE(read.packets.size(), traced.size());
        AccessUnits units(read.caps.get());
        QVERIFY(units.known());
        int refreshingNothing = 0, unreferenced = 0, allResilient = true;
        for (int i = 0; i < read.packets.size(); ++i) {
            const QByteArray &bytes = read.packets[i];
            const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
            const vp9::Packet packet = vp9::readPacket(data, std::size_t(bytes.size()));
            QVERIFY2(packet.whole, qPrintable(QStringLiteral("packet %1").arg(i)));
            QCOMPARE(packet.count, int(traced[i].size()));
            bool nothing = true;
            for (int f = 0; f < packet.count; ++f) {
                const vp9::Frame &frame = packet.frames[f];
                const QList<int> &t = traced[i][f];
                const QString at = QStringLiteral("packet %1, frame %2").arg(i).arg(f);
                QVERIFY2(frame.existing == (t[0] == 1), qPrintable(at));
                if (frame.existing)
                    continue;
                QVERIFY2(frame.key == (t[1] == 0) && frame.shown == (t[2] == 1) && frame.resilient == (t[3] == 1)
                             && frame.intraOnly == (t[4] == 1),
                         qPrintable(at));
                QCOMPARE(frame.refresh, frame.key ? 0xff : t[5]);
                nothing &= t[5] == 0;
                allResilient &= t[3] == 1;
            }
            refreshingNothing += nothing;
            unreferenced += units.read(data, gsize(bytes.size())).unreferenced();
        }
        QCOMPARE(bool(allResilient), resilient);
        QCOMPARE(refreshingNothing > 0, layered);
        QCOMPARE(unreferenced, resilient ? refreshingNothing : 0);
    }

    // Made-up VP9 packets, in a stream's order: which count as unreferenced.
    // Whatever cannot be read counts as referenced, and the stream as no
    // longer known to be error resilient.
    void vp9Headers_unreferencedInAStream_data()
    {
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<QList<bool>>("unreferenced");
        const char *sync = " 010010011000001101000010";
        // marker, profile's low and high bits, show_existing_frame, frame_type,
        // show_frame, error_resilient_mode; what follows as far as refresh_frame_flags
        const QByteArray key = fromBits(QByteArray("10 00 0 0 1 0").append(sync)),
                         keyResilient = fromBits(QByteArray("10 00 0 0 1 1").append(sync)),
                         none = fromBits("10 00 0 1 1 1 00000000"), last = fromBits("10 00 0 1 1 1 00000001"),
                         noneUnresilient = fromBits("10 00 0 1 1 0 00 00000000"),
                         lastUnresilient = fromBits("10 00 0 1 1 0 00 00000001"),
                         hiddenGolden = fromBits("10 00 0 1 0 1 0 00000010"), existing = fromBits("10 00 1 010");
        using P = QList<QByteArray>;
        using U = QList<bool>;
        QTest::newRow("resilient from its keyframe") << P{keyResilient, none, last, none} << U{false, true, false, true};
        QTest::newRow("not resilient") << P{key, noneUnresilient, none} << U{false, false, false};
        QTest::newRow("no keyframe read yet") << P{none, none} << U{false, false};
        QTest::newRow("resilience lost") << P{keyResilient, lastUnresilient, none} << U{false, false, false};
        QTest::newRow("regained at a keyframe")
            << P{keyResilient, lastUnresilient, keyResilient, none} << U{false, false, false, true};
        QTest::newRow("shown again from a slot") << P{keyResilient, existing, none} << U{false, false, true};
        QTest::newRow("superframe: hidden golden, then one refreshing nothing")
            << P{keyResilient, superframe({hiddenGolden, none})} << U{false, false};
        QTest::newRow("superframe refreshing nothing") << P{keyResilient, superframe({none, none})} << U{false, true};
        QTest::newRow("superframe, one shown again") << P{keyResilient, superframe({none, existing})} << U{false, true};
        // intra_only, its color_config by profile, then refresh_frame_flags
        QTest::newRow("intra-only, profile 0")
            << P{keyResilient, fromBits(QByteArray("10 00 0 1 0 1 1").append(sync).append(" 00000000"))}
            << U{false, true};
        QTest::newRow("intra-only, profile 1")
            << P{fromBits(QByteArray("10 10 0 0 1 1").append(sync)),
                 fromBits(QByteArray("10 10 0 1 0 1 1").append(sync).append(" 010 0 000 00000000"))}
            << U{false, true};
        QTest::newRow("intra-only, profile 2")
            << P{fromBits(QByteArray("10 01 0 0 1 1").append(sync)),
                 fromBits(QByteArray("10 01 0 1 0 1 1").append(sync).append(" 1 010 0 00000000"))}
            << U{false, true};
        QTest::newRow("intra-only, profile 3, RGB")
            << P{fromBits(QByteArray("10 11 0 0 0 1 1").append(sync)),
                 fromBits(QByteArray("10 11 0 0 1 0 1 1").append(sync).append(" 0 111 0 00000000"))}
            << U{false, true};
        QTest::newRow("profile 3") << P{fromBits(QByteArray("10 11 0 0 0 1 1").append(sync)), fromBits("10 11 0 0 1 1 1 00000000")}
                                   << U{false, true};
        // hostile or cut short
        QTest::newRow("profile 3's reserved bit") << P{keyResilient, fromBits("10 11 1 0 1 1 1 00000000"), none}
                                                  << U{false, false, false};
        // Intra-only, 33 bits up to its refresh flags: five bytes hold seven of them.
        const QByteArray cut = fromBits(QByteArray("10 00 0 1 0 1 1").append(sync).append(" 0000000"), false);
        QTest::newRow("cut before its refresh flags end") << P{keyResilient, cut, none} << U{false, false, false};
        QTest::newRow("empty") << P{keyResilient, QByteArray(), none} << U{false, false, false};
        QTest::newRow("a lone byte") << P{keyResilient, QByteArray(1, char(0x87)), none} << U{false, false, false};
        // A superframe marker whose index would begin before the packet does.
        QTest::newRow("a lone superframe marker") << P{keyResilient, QByteArray(1, char(0xc7)), none}
                                                  << U{false, false, false};
        QTest::newRow("no frame marker") << P{keyResilient, fromBits("01 00 0 1 1 1 00000000"), none}
                                         << U{false, false, false};
        QTest::newRow("keyframe's sync code wrong")
            << P{fromBits("10 00 0 0 1 1 010010011000001101000011"), none} << U{false, false};
        QTest::newRow("intra-only's sync code wrong")
            << P{keyResilient, fromBits("10 00 0 1 0 1 1 010010011000001101000011 00000000"), none} << U{false, false, false};
        QByteArray beyond = superframe({none, none}), zero = beyond;
        beyond[beyond.size() - 2] = char(200);
        zero[zero.size() - 2] = 0;
        QTest::newRow("superframe sizes beyond the packet") << P{keyResilient, beyond, none} << U{false, false, false};
        QTest::newRow("superframe of an empty frame") << P{keyResilient, zero, none} << U{false, false, false};
        QTest::newRow("superframe, a frame cut short")
            << P{keyResilient, superframe({none, cut}), none} << U{false, false, false};
    }
    void vp9Headers_unreferencedInAStream()
    {
        QFETCH(QList<QByteArray>, packets);
        QFETCH(QList<bool>, unreferenced);
        CapsPtr caps(gst_caps_from_string("video/x-vp9, alignment = (string) super-frame"));
        AccessUnits units(caps.get());
        QVERIFY(units.known());
        QList<bool> read;
        for (const QByteArray &packet : packets)
            read << units.unreferenced(reinterpret_cast<const guint8 *>(packet.constData()), gsize(packet.size()));
        QCOMPARE(read, unreferenced);
    }

    // Hostile units, each read right after a page that cannot be read and
    // right before one: the codecparsers' reads are not instrumented, and
    // these two once read outside the unit (the fuzzer's findings). What
    // each counts as is what an unfenced read gives.
    void accessUnits_hostileUnitsReadWithinThemselves_data()
    {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QByteArray>("config"); // codec_data, if any
        QTest::addColumn<QList<QByteArray>>("units");
        QTest::addColumn<QList<bool>>("unreferenced");
        QTest::newRow("VP9: a lone superframe marker")
            << "video/x-vp9, alignment=(string)super-frame" << QByteArray() << QList<QByteArray>{QByteArray(1, char(0xc7))}
            << QList<bool>{false};
        // A one-byte sequence header whose reduced still picture header
        // goes on past it.
        QTest::newRow("AV1: a sequence header cut short")
            << "video/x-av1, stream-format=(string)obu-stream, alignment=(string)tu"
            << QByteArray::fromHex("000a0a0a0a0a0a0a0a0a0af6f5f5fc0a0a0a4e0700000a5c0a000000000000440a0a0a0a")
            << QList<QByteArray>{QByteArray::fromHex("0a013d")} << QList<bool>{false};
    }
    void accessUnits_hostileUnitsReadWithinThemselves()
    {
        QFETCH(QString, caps);
        QFETCH(QByteArray, config);
        QFETCH(QList<QByteArray>, units);
        QFETCH(QList<bool>, unreferenced);
        CapsPtr c(gst_caps_from_string(qPrintable(caps)));
        if (!config.isEmpty()) {
            GstBuffer *buffer = gst_buffer_new_memdup(config.constData(), gsize(config.size()));
            gst_caps_set_simple(c.get(), "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
            gst_buffer_unref(buffer);
        }
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        auto *map = static_cast<guint8 *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        QVERIFY(map != MAP_FAILED);
        QVERIFY(mprotect(map, page, PROT_NONE) == 0 && mprotect(map + 2 * page, page, PROT_NONE) == 0);
        for (const bool atStart : {true, false}) {
            AccessUnits reader(c.get());
            QList<bool> read;
            for (const QByteArray &unit : units) {
                QVERIFY(std::size_t(unit.size()) <= page);
                guint8 *at = atStart ? map + page : map + 2 * page - unit.size();
                std::memcpy(at, unit.constData(), std::size_t(unit.size()));
                read << reader.unreferenced(at, gsize(unit.size()));
            }
            QCOMPARE(read, unreferenced);
        }
        munmap(map, 3 * page);
    }

    // Of the pictures from where decoding began on (a flush), the RASL ones
    // led by the CRA or BLA picture it began at are the undecodable ones:
    // not those before that picture, nor those of later CRA pictures.
    void undecodableLeading_theRaslPicturesOfTheFirstCraOrBla_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QList<int>>("undecodable");
        QTest::newRow("CRA") << QList<int>{21, 8, 9, 7, 8, 1, 0, 21, 8, 9, 1}
                             << QList<int>{0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        QTest::newRow("BLA_W_LP") << QList<int>{16, 9, 1, 8} << QList<int>{0, 1, 0, 0};
        QTest::newRow("IDR_W_RADL") << QList<int>{19, 7, 6, 1, 21, 8} << QList<int>{0, 0, 0, 0, 0, 0};
        QTest::newRow("IDR_N_LP, then RASL (broken)") << QList<int>{20, 8, 1} << QList<int>{0, 0, 0};
        QTest::newRow("trailing, then CRA") << QList<int>{1, 0, 21, 9, 1} << QList<int>{0, 0, 0, 1, 0};
        QTest::newRow("CRA, CRA") << QList<int>{21, 21, 8} << QList<int>{0, 0, 0};
        QTest::newRow("no slices between") << QList<int>{21, -1, 8, -1, 1} << QList<int>{0, 0, 1, 0, 0};
    }

    void undecodableLeading_theRaslPicturesOfTheFirstCraOrBla()
    {
        QFETCH(QList<int>, types);
        QFETCH(QList<int>, undecodable);
        UndecodableLeading leading;
        for (int round = 0; round < 2; ++round) { // and again after a flush
            leading.restart();
            QList<int> taken;
            for (int type : types)
                taken << int(leading.take(type));
            QCOMPARE(taken, undecodable);
        }
    }

    // The player's own decoders give the very pictures the libav plugin's
    // give (for AV1, which that plugin does not decode, libaom's: dav1d's
    // match them bit for bit, film grain included), to the end of the
    // stream and after accurate seeks (none before the target comes out),
    // whether they go on as libavcodec made them (downstream reads video
    // meta) or copied; before a seek's target, H.264 and H.265 pictures no
    // other refers to are not decoded, nor such VP9 ones.
    void ownDecoder_samePicturesAsLibav_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("stream"); // what the parser is to give, if not what the file holds
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("meta");
        QTest::addColumn<bool>("skips"); // B-frames no other picture refers to, far from a keyframe
        struct Row
        {
            const char *clip, *codec, *stream;
            bool skips;
        };
        // H.265: B-frames before CRA keyframes' leading pictures (hvc1), 10-bit
        // 202 × 90 with two temporal sub-layers (hev1), 4:2:2 10-bit, and 161 × 83
        // in 4:4:4. AV1: hidden pictures shown later (Matroska's av1C), 10-bit
        // 202 × 90 (MP4), film grain, 161 × 83 in 4:4:4. VP9: alt-ref pictures
        // in superframes, 10-bit 202 × 90, 161 × 83, 4:4:4 (MP4), temporal
        // layers whose top one no picture refers to (error resilient), and
        // the same where the next picture still reads the one before.
        for (const Row &row : {Row{"bframes.mp4", "h264", "", true}, Row{"deep.mp4", "h264", "", false},
                               Row{"interlaced.mp4", "h264", "", false}, Row{"cropped.mp4", "h264", "", false},
                               Row{"odd.mp4", "h264", "", false}, Row{"hevc-bframes.mp4", "h265", "", true},
                               Row{"hevc-bframes.mp4", "h265", "byte-stream", true},
                               Row{"hevc-deep.mp4", "h265", "", true}, Row{"hevc-422.mp4", "h265", "", false},
                               Row{"hevc-odd.mp4", "h265", "", false}, Row{"av1.mkv", "av1", "", true},
                               Row{"av1-deep.mp4", "av1", "", true}, Row{"av1-grain.mkv", "av1", "", false},
                               Row{"av1-odd.mkv", "av1", "", false}, Row{"vp9.webm", "vp9", "", false},
                               Row{"vp9-deep.webm", "vp9", "", false}, Row{"vp9-odd.webm", "vp9", "", false},
                               Row{"vp9-444.mp4", "vp9", "", false}, Row{"vp9-layers.webm", "vp9", "", true},
                               Row{"vp9-layers-unresilient.webm", "vp9", "", false}})
            for (bool meta : {true, false})
                QTest::addRow("%s%s%s, %s", row.clip, *row.stream ? " as " : "", row.stream, meta ? "wrapped" : "copied")
                    << QString::fromLatin1(row.clip) << QString::fromLatin1(row.codec)
                    << QString::fromLatin1(row.stream)
                    << (qstrcmp(row.codec, "av1") == 0 ? QStringLiteral("av1dec")
                                                       : QStringLiteral("avdec_") + QLatin1String(row.codec))
                    << meta << row.skips;
    }

    void ownDecoder_samePicturesAsLibav()
    {
        QFETCH(QString, clip);
        QFETCH(QString, codec);
        QFETCH(QString, stream);
        QFETCH(QString, reference);
        QFETCH(bool, meta);
        QFETCH(bool, skips);
        const QString parse = codec + QStringLiteral("parse")
                              + (stream.isEmpty() ? QString()
                                                  : QStringLiteral(" ! video/x-%1,stream-format=%2").arg(codec, stream));
        const Decoded libav = decode(media(clip), parse, reference, false);
        const Decoded own = decode(media(clip), parse, QStringLiteral("vpavdec_") + codec, meta);
        QVERIFY(libav.pictures.size() > 8);
        QCOMPARE(own.pictures.size(), libav.pictures.size());
        for (qsizetype i = 0; i < own.pictures.size(); ++i)
            QVERIFY2(own.pictures[i] == libav.pictures[i],
                     qPrintable(QStringLiteral("picture %1: %2 against %3")
                                    .arg(i)
                                    .arg(QString::fromLatin1(own.pictures[i].left(80).split('\n').first()),
                                         QString::fromLatin1(libav.pictures[i].left(80).split('\n').first()))));
        const int out = int(own.pictures.size()) - 5;
        QCOMPARE(meta ? own.wrapped : own.copied, out);
        // Unread or none, the count would meet any bound on skipping.
        QVERIFY2(own.decodedSeeking, "the decoder's count of pictures decoded not read");
        const QString decoded = QStringLiteral("%1 of %2 decoded").arg(*own.decodedSeeking).arg(own.buffersInSeeking);
        QVERIFY2(*own.decodedSeeking > 0, qPrintable(decoded));
        if (skips)
            QVERIFY2(*own.decodedSeeking < guint64(own.buffersInSeeking) * 3 / 4, qPrintable(decoded));
    }

    // Late enough to wait for a keyframe, the decoder leaves the loop
    // filter out only on pictures no other refers to, while its pace leaves
    // no room for the filter: every picture referred to, and every picture
    // once it is filtered again, is the very picture of a full decode, and
    // those from the next keyframe on are all there. The decoder is slowed
    // by 250 ms a picture from the 6th buffer to the 40th (waiting from
    // about the 12th for the keyframe at 2 s), by 30 ms from there to the
    // 150th (in time, but with no room for the filter), and not at all after.
    void ownDecoder_unfilteredOnlyWhereNoneRefersTo_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("codec");
        QTest::newRow("H.264") << QStringLiteral("textured.mp4") << QStringLiteral("h264");
        QTest::newRow("H.265") << QStringLiteral("hevc-bframes.mp4") << QStringLiteral("h265");
    }
    void ownDecoder_unfilteredOnlyWhereNoneRefersTo()
    {
        QFETCH(QString, clip);
        QFETCH(QString, codec);
        const PlayedThrough full = playThroughOwnDecoder(media(clip), codec, [](int) { return 0; });
        QVERIFY(full.ended);
        QCOMPARE(full.pictures.size(), 240);
        QCOMPARE(full.unfiltered, guint64(0));
        const PlayedThrough late = playThroughOwnDecoder(media(clip), codec, [](int n) {
            return n >= 5 && n < 40 ? 250 : n < 150 ? 30 : 0;
        });
        QVERIFY(late.ended);
        QVERIFY2(late.skipped >= 30, qPrintable(QStringLiteral("%1 skipped").arg(late.skipped)));
        QVERIFY2(late.unfiltered >= 10, qPrintable(QStringLiteral("%1 unfiltered").arg(late.unfiltered)));
        QStringList wrong;
        int differing = 0;
        for (auto i = late.pictures.cbegin(); i != late.pictures.cend(); ++i) {
            QVERIFY(full.pictures.contains(i.key()));
            if (i.value() == full.pictures[i.key()])
                continue;
            ++differing;
            if (!late.unreferenced.value(i.key()))
                wrong << QStringLiteral("%1 ms").arg(i.key() / 1000000);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("pictures referred to that differ, at ")
                                             + wrong.mid(0, 8).join(QStringLiteral(", "))));
        // Unfiltered pictures that differ show the filter was left out at all.
        QVERIFY2(differing > 0 && guint64(differing) <= late.unfiltered,
                 qPrintable(QStringLiteral("%1 differ of %2 unfiltered").arg(differing).arg(late.unfiltered)));
        const qint64 lastKeyframe = 6 * qint64(GST_SECOND);
        for (auto i = full.pictures.lowerBound(lastKeyframe); i != full.pictures.cend(); ++i)
            QVERIFY2(late.pictures.value(i.key()) == i.value(),
                     qPrintable(QStringLiteral("at %1 ms").arg(i.key() / 1000000)));
    }

    // A stream in a format the decoder cannot give is refused when its caps
    // come, so that decodebin takes another decoder, instead of failing
    // once the first picture is decoded.
    void ownDecoder_refusesStreamsItCannotOutput_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("caps");
        QTest::addColumn<bool>("accepted");
        const QString h264 = QStringLiteral("video/x-h264,stream-format=avc,alignment=au,"),
                      h265 = QStringLiteral("video/x-h265,stream-format=hvc1,alignment=au,");
        QTest::newRow("H.264 4:2:0 8-bit") << "vpavdec_h264" << h264 + "chroma-format=4:2:0,bit-depth-luma=(uint)8" << true;
        QTest::newRow("H.264 4:2:0 9-bit") << "vpavdec_h264" << h264 + "chroma-format=4:2:0,bit-depth-luma=(uint)9" << false;
        QTest::newRow("H.264 4:4:4 10-bit") << "vpavdec_h264" << h264 + "chroma-format=4:4:4,bit-depth-luma=(uint)10" << true;
        QTest::newRow("H.264 4:0:0 8-bit") << "vpavdec_h264" << h264 + "chroma-format=4:0:0,bit-depth-luma=(uint)8" << true;
        QTest::newRow("H.264 4:0:0 10-bit") << "vpavdec_h264" << h264 + "chroma-format=4:0:0,bit-depth-luma=(uint)10" << false;
        QTest::newRow("H.264, depth not yet known") << "vpavdec_h264" << h264 + "profile=high" << true;
        QTest::newRow("H.265 4:2:0 12-bit") << "vpavdec_h265" << h265 + "chroma-format=4:2:0,bit-depth-luma=(uint)12" << true;
        QTest::newRow("H.265 4:0:0 10-bit") << "vpavdec_h265" << h265 + "chroma-format=4:0:0,bit-depth-luma=(uint)10" << false;
        QTest::newRow("H.265 4:2:0 16-bit") << "vpavdec_h265" << h265 + "chroma-format=4:2:0,bit-depth-luma=(uint)16" << false;
        const QString av1 = QStringLiteral("video/x-av1,stream-format=obu-stream,alignment=tu,"),
                      vp9 = QStringLiteral("video/x-vp9,alignment=super-frame,");
        QTest::newRow("AV1 4:2:0 10-bit") << "vpavdec_av1" << av1 + "chroma-format=4:2:0,bit-depth-luma=(uint)10" << true;
        QTest::newRow("AV1 4:0:0 10-bit") << "vpavdec_av1" << av1 + "chroma-format=4:0:0,bit-depth-luma=(uint)10" << false;
        QTest::newRow("VP9 4:4:4 8-bit") << "vpavdec_vp9" << vp9 + "chroma-format=4:4:4,bit-depth-luma=(uint)8" << true;
        QTest::newRow("VP9 4:4:0 8-bit") << "vpavdec_vp9" << vp9 + "chroma-format=4:4:0,bit-depth-luma=(uint)8" << false;
    }
    void ownDecoder_refusesStreamsItCannotOutput()
    {
        QFETCH(QString, element);
        QFETCH(QString, caps);
        QFETCH(bool, accepted);
        GstPtr<GstElement> dec(gst_element_factory_make(qPrintable(element), nullptr));
        QVERIFY(dec);
        gst_object_ref_sink(dec.get());
        QCOMPARE(gst_element_set_state(dec.get(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        GstPtr<GstPad> sink(gst_element_get_static_pad(dec.get(), "sink"));
        GstCaps *c = gst_caps_from_string(qPrintable(caps));
        QVERIFY(c);
        const bool got = gst_pad_query_accept_caps(sink.get(), c);
        gst_caps_unref(c);
        gst_element_set_state(dec.get(), GST_STATE_NULL);
        QCOMPARE(got, accepted);
    }

    // A decoder that keeps up decodes every picture. One too slow for every
    // picture leaves undecoded those no other refers to, and, too slow even
    // for the others, all up to the next keyframe; it tells upstream by QoS
    // messages, and each picture it shows comes in time with the sound,
    // which plays on at its own pace. A slow start, as the first pictures'
    // while the threads and pools are made, is not held against it. The
    // clip's pictures carry their numbers; 33 ms is all each may take, one
    // in four is referred to (AV1's: three in four; VP9's temporal layers:
    // one in two), one in sixty a keyframe.
    void late_picturesSkippedAndShownInTimeWithTheSound_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("prerollSlownessMs");
        QTest::addColumn<int>("slownessMs");
        QTest::addColumn<int>("leastShown"); // of the 150 pictures in the 5 s watched
        // How late a picture may first be seen: a look or two; a keyframe
        // reached just in time also waits for the next picture's decoding,
        // as libavcodec holds it back until it knows their order.
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("skips");
        // Pictures no other refers to may be decoded without the loop filter
        // once it had to wait for a keyframe, where any is decoded at all
        // (ownDecoder_unfilteredOnlyWhereNoneRefersTo); never before.
        QTest::addColumn<bool>("mayBeUnfiltered");
        // libdav1d has no loop filter to leave out, nor FFmpeg 5.1's VP9
        // decoder. Slowed as far as leaving out those no other refers to
        // keeps up: VP9's layers leave one picture in two to show, many
        // more than waits for keyframes would. AV1 leaves only one in four
        // out: at 60 ms it waited for keyframes and showed its pictures up
        // to 160 ms late.
        for (const auto &[clip, codec, filterSkipped, unreferencedMs, unreferencedShown] :
             {std::tuple{"numbered.mp4", "H.264", true, 60, 20}, std::tuple{"numbered-hevc.mp4", "H.265", true, 60, 20},
              std::tuple{"numbered-av1-long.mkv", "AV1", false, 40, 20},
              std::tuple{"numbered-vp9.mkv", "VP9", false, 50, 60}}) {
            const QString c = QString::fromLatin1(clip);
            QTest::addRow("%s, in time: nothing left out", codec) << c << 20 << 20 << 140 << 150 << false << false;
            QTest::addRow("%s, in time after a slow preroll", codec) << c << 250 << 20 << 140 << 150 << false << false;
            QTest::addRow("%s, those no other refers to", codec)
                << c << unreferencedMs << unreferencedMs << unreferencedShown << 150 << true << false;
            QTest::addRow("%s, up to the next keyframe", codec) << c << 250 << 250 << 2 << 2 * 250 + 150 << true << filterSkipped;
        }
    }
    void late_picturesSkippedAndShownInTimeWithTheSound()
    {
        QFETCH(QString, clip);
        QFETCH(int, prerollSlownessMs);
        QFETCH(int, slownessMs);
        QFETCH(int, leastShown);
        QFETCH(int, lateMs);
        QFETCH(bool, skips);
        QFETCH(bool, mayBeUnfiltered);
        // The decoder slowed down from the start. One thread, as on a
        // machine of one core: the time added is the streaming thread's,
        // which more threads would only hold pictures back behind.
        GstPtr<GstElement> own;
        OpenResult opened = openWithOwnDecoder(clip, own, [&](GstElement *element) {
            g_object_set(element, "slowness", guint64(prerollSlownessMs) * GST_MSECOND, "max-threads", 1, nullptr);
        });
        QVERIFY2(opened.media, qPrintable(opened.error));
        OpenedMedia &m = *opened.media;
        QVERIFY(m.video && m.soundSink);
        m.video->setRect(0, 0, panel->width(), panel->height());
        QVERIFY(own);

        if (prerollSlownessMs != slownessMs) {
            // Until the pictures the sink has room for while paused are decoded.
            guint64 decoded = 0, before = G_MAXUINT64;
            QElapsedTimer still;
            still.start();
            QVERIFY(waitUntilMs([&] {
                g_object_get(own.get(), "pictures-decoded", &decoded, nullptr);
                if (decoded != before) {
                    before = decoded;
                    still.restart();
                }
                return still.elapsed() > 3 * prerollSlownessMs;
            }, 20000));
            g_object_set(own.get(), "slowness", guint64(slownessMs) * GST_MSECOND, nullptr);
        }
        int qosFromDecoder = 0;
        const auto drainBus = [&] {
            while (GstMessage *message = gst_bus_pop(m.bus.get())) {
                qosFromDecoder += GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS
                                  && GST_MESSAGE_SRC(message) == GST_OBJECT(own.get());
                gst_message_unref(message);
            }
        };
        FirstSightings sightings(m.pipeline.get(), panel->winId());
        gst_element_set_state(m.pipeline.get(), GST_STATE_PLAYING);
        QElapsedTimer wall;
        wall.start();
        QVERIFY(waitUntilMs([&] { return sightings.position() >= 3000; }, 20000));
        const qint64 fromMs = sightings.position(), fromWall = wall.elapsed();
        sightings.start();
        QStringList outOfTime;
        qint64 toMs = fromMs;
        while (toMs < 8000 && wall.elapsed() < 30000) {
            drainBus();
            const std::optional<FirstSightings::Seen> seen = sightings.look();
            toMs = std::max(toMs, sightings.position());
            if (seen && (seen->earlyMs > 60 || seen->lateMs > lateMs))
                outOfTime << QStringLiteral("%1 at %2 ms late").arg(seen->number).arg(seen->lateMs);
            QTest::qWait(20);
        }
        const double rate = double(toMs - fromMs) / double(wall.elapsed() - fromWall);
        drainBus();
        guint64 skipped = 0, unfilteredCount = 0;
        g_object_get(own.get(), "pictures-skipped", &skipped, "pictures-unfiltered", &unfilteredCount, nullptr);
        gst_element_set_state(m.pipeline.get(), GST_STATE_NULL);
        QVERIFY2(outOfTime.isEmpty(), qPrintable(outOfTime.mid(0, 8).join(QStringLiteral(", "))));
        QVERIFY2(sightings.count() >= leastShown, qPrintable(QStringLiteral("%1 pictures seen").arg(sightings.count())));
        // Most of those the stream lets go in the 8 s played (AV1: one in four).
        QVERIFY2(skips ? skipped >= 40 : skipped == 0, qPrintable(QStringLiteral("%1 skipped").arg(skipped)));
        QVERIFY2(skips ? qosFromDecoder >= 40 : qosFromDecoder == 0,
                 qPrintable(QStringLiteral("%1 QoS messages").arg(qosFromDecoder)));
        QVERIFY2(rate > 0.95 && rate < 1.05, qPrintable(QStringLiteral("sound at %1 of real time").arg(rate)));
        QVERIFY2(mayBeUnfiltered || unfilteredCount == 0,
                 qPrintable(QStringLiteral("%1 unfiltered").arg(unfilteredCount)));
    }

    // Late, the VP9 pictures left out are those no other refers to: each
    // picture shown is the very one a full decode gives at its time. Where
    // a stream is not error resilient, the next picture reads the one
    // before it, whether that refreshes a reference slot or not: none is
    // left out by its header, only up to a keyframe once far behind.
    void late_vp9PicturesShownAsAFullDecodeGivesThem_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("leastSkipped"); // of 120
        QTest::addColumn<int>("leastShown");
        QTest::newRow("temporal layers, error resilient") << "vp9-layers.webm" << 50 << 50;
        QTest::newRow("temporal layers, not resilient") << "vp9-layers-unresilient.webm" << 0 << 4;
    }
    void late_vp9PicturesShownAsAFullDecodeGivesThem()
    {
        QFETCH(QString, clip);
        QFETCH(int, leastSkipped);
        QFETCH(int, leastShown);
        // Each picture's time and pixels, from the decoder, played on the
        // clock or as fast as it goes.
        struct Run
        {
            QMap<quint64, QByteArray> pictures;
            guint64 skipped = 0;
            bool ended = false;
        };
        const auto play = [&](bool late) {
            Run run;
            GstPtr<GstElement> pipeline(gst_parse_launch(
                qPrintable(QStringLiteral("filesrc location=\"%1\" ! matroskademux ! vp9parse ! vpavdec_vp9 name=d "
                                          "max-threads=1 slowness=%2 ! fakesink sync=%3 qos=true")
                               .arg(media(clip))
                               .arg(late ? 50 * GST_MSECOND : 0)
                               .arg(late ? "true" : "false")),
                nullptr));
            if (!pipeline)
                return run;
            GstPtr<GstElement> d(gst_bin_get_by_name(GST_BIN(pipeline.get()), "d"));
            GstPtr<GstPad> src(gst_element_get_static_pad(d.get(), "src"));
            gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer r) {
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                CapsPtr caps(gst_pad_get_current_caps(pad));
                static_cast<Run *>(r)->pictures[GST_BUFFER_PTS(buffer)] = visiblePixels(buffer, caps.get());
                return GST_PAD_PROBE_OK;
            }, &run, nullptr);
            gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
            GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
            MessagePtr end(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
            run.ended = end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS;
            g_object_get(d.get(), "pictures-skipped", &run.skipped, nullptr);
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return run;
        };
        const Run full = play(false), late = play(true);
        QVERIFY(full.ended && late.ended);
        QCOMPARE(int(full.pictures.size()), 120);
        QCOMPARE(full.skipped, guint64(0));
        for (auto it = late.pictures.cbegin(); it != late.pictures.cend(); ++it)
            QVERIFY2(full.pictures.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("the picture at %1 ms").arg(it.key() / GST_MSECOND)));
        QVERIFY2(late.skipped >= guint64(leastSkipped), qPrintable(QStringLiteral("%1 skipped").arg(late.skipped)));
        QVERIFY2(late.pictures.size() >= leastShown, qPrintable(QStringLiteral("%1 shown").arg(late.pictures.size())));
    }

    // A stall in the middle of playing (the decoder stood still 1.5 s, as
    // when the process is stopped or a disk spins up) with no keyframe
    // ahead: the decoder catches up instead of waiting for one, and the
    // pictures come in time with the sound, at their rate, within a second
    // of it going on. Neither the stall's decoding time taken for its pace
    // nor the sink's report of 1.5 s of lateness taken twice holds it back.
    void late_catchesUpAfterAStall()
    {
        GstPtr<GstElement> own;
        OpenResult opened = openWithOwnDecoder(QStringLiteral("numbered-onekey.mp4"), own);
        QVERIFY2(opened.media, qPrintable(opened.error));
        OpenedMedia &m = *opened.media;
        QVERIFY(m.video && m.soundSink);
        m.video->setRect(0, 0, panel->width(), panel->height());
        QVERIFY(own);
        // From the armed buffer on, one buffer decoded 1.5 s long; when the
        // next comes, the time on the monotonic clock.
        struct Stall
        {
            GstElement *decoder;
            std::atomic<int> state{0}; // 1 armed, 2 stalling, 3 over
            std::atomic<qint64> overAt{0};
        } stall{own.get()};
        GstPtr<GstPad> in(gst_element_get_static_pad(own.get(), "sink"));
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer s) {
            auto *stall = static_cast<Stall *>(s);
            if (stall->state == 1) {
                g_object_set(stall->decoder, "slowness", guint64(1500) * GST_MSECOND, nullptr);
                stall->state = 2;
            } else if (stall->state == 2) {
                g_object_set(stall->decoder, "slowness", guint64(0), nullptr);
                stall->overAt = monotonicMs();
                stall->state = 3;
            }
            return GST_PAD_PROBE_OK;
        }, &stall, nullptr);
        FirstSightings sightings(m.pipeline.get(), panel->winId());
        gst_element_set_state(m.pipeline.get(), GST_STATE_PLAYING);
        QVERIFY(waitUntilMs([&] { return sightings.position() >= 2000; }, 20000));
        stall.state = 1;
        QVERIFY(waitUntilMs([&] { return stall.state == 3; }, 10000));
        const qint64 over = stall.overAt;
        // Pictures seen, each the first time, by when after the stall.
        QList<std::pair<qint64, FirstSightings::Seen>> seen;
        sightings.start();
        while (monotonicMs() < over + 2500) {
            if (const std::optional<FirstSightings::Seen> one = sightings.look())
                seen << std::pair{monotonicMs() - over, *one};
            QTest::qWait(10);
        }
        guint64 skipped = 0;
        g_object_get(own.get(), "pictures-skipped", &skipped, nullptr);
        gst_element_set_state(m.pipeline.get(), GST_STATE_NULL);
        QStringList told;
        for (const auto &[after, one] : seen)
            told << QStringLiteral("%1 at +%2 ms (%3 late)").arg(one.number).arg(after).arg(one.lateMs);
        const QString all = told.mid(0, 40).join(QStringLiteral(", "));
        qint64 inTime = -1;
        int lateAfter = 0, fromOneSecond = 0;
        for (const auto &[after, one] : seen) {
            const bool ok = one.earlyMs <= 60 && one.lateMs <= 150;
            if (inTime < 0 && ok)
                inTime = after;
            lateAfter += inTime >= 0 && !ok;
            fromOneSecond += after >= 1000 && after < 2000;
        }
        QVERIFY2(inTime >= 0 && inTime <= 1000, qPrintable(QStringLiteral("first in time at %1 ms: ").arg(inTime) + all));
        QVERIFY2(lateAfter == 0, qPrintable(QStringLiteral("%1 out of time after: ").arg(lateAfter) + all));
        // Read off the screen every 10 ms or so, most of the 30 a second.
        QVERIFY2(fromOneSecond >= 20, qPrintable(QStringLiteral("%1 seen in the second after: ").arg(fromOneSecond) + all));
        QVERIFY2(skipped > 0, "nothing left out to catch up");
    }

    // AV1's hidden pictures, those the rest of a group refer to, come in a
    // few temporal units that cost many times the others: while playing,
    // the decoder may run a second ahead of the clock to have them in time.
    // So may it for any stream as heavy as 4K, which a few CPUs cannot keep
    // up with. Lighter ones of other codecs only as far as the sink's few
    // pictures of room, each of which costs memory.
    void ahead_decoderRunsAheadOfTheClock_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("ahead");
        QTest::newRow("AV1") << QStringLiteral("numbered-av1.mkv") << true;
        QTest::newRow("H.264") << QStringLiteral("numbered.mp4") << false;
        QTest::newRow("H.264 at 4K") << QStringLiteral("grey-4k.mp4") << true;
    }
    void ahead_decoderRunsAheadOfTheClock()
    {
        QFETCH(QString, clip);
        QFETCH(bool, ahead);
        GstPtr<GstElement> own;
        OpenResult opened = openWithOwnDecoder(clip, own);
        QVERIFY2(opened.media, qPrintable(opened.error));
        OpenedMedia &m = *opened.media;
        QVERIFY(own && m.video);
        m.video->setRect(0, 0, panel->width(), panel->height());
        // The stream time of the last picture the decoder gave.
        std::atomic<gint64> decodedTo{-1};
        GstPtr<GstPad> out(gst_element_get_static_pad(own.get(), "src"));
        gst_pad_add_probe(
            out.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *pad, GstPadProbeInfo *info, gpointer to) {
                GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
                const GstSegment *segment = nullptr;
                if (event)
                    gst_event_parse_segment(event, &segment);
                if (segment && GST_BUFFER_PTS_IS_VALID(GST_PAD_PROBE_INFO_BUFFER(info)))
                    static_cast<std::atomic<gint64> *>(to)->store(gint64(gst_segment_to_stream_time(
                        segment, GST_FORMAT_TIME, GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)))));
                if (event)
                    gst_event_unref(event);
                return GST_PAD_PROBE_OK;
            },
            &decodedTo, nullptr);
        gst_element_set_state(m.pipeline.get(), GST_STATE_PLAYING);
        // The most it ran ahead of the position while 3 s played.
        gint64 mostAhead = G_MININT64, at = -1;
        QElapsedTimer wall;
        wall.start();
        while (at < 3 * GST_SECOND && wall.elapsed() < 20000) {
            gint64 position = -1;
            if (gst_element_query_position(m.pipeline.get(), GST_FORMAT_TIME, &position) && position > 0) {
                at = position;
                mostAhead = std::max(mostAhead, decodedTo.load() - position);
            }
            QTest::qWait(20);
        }
        gst_element_set_state(m.pipeline.get(), GST_STATE_NULL);
        QVERIFY2(at >= 3 * GST_SECOND, "did not play 3 s");
        const QString ran = QStringLiteral("%1 ms ahead at most").arg(mostAhead / 1000000);
        if (ahead)
            QVERIFY2(mostAhead >= 700 * GST_MSECOND, qPrintable(ran));
        else
            QVERIFY2(mostAhead < 400 * GST_MSECOND, qPrintable(ran));
    }

    // Played, the room holds no more than its second of pictures, each of
    // the smaller of the decoded size and the area's.
    void ahead_heldAtTheSmallerSize_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<qulonglong>("pictureBytes"); // the smaller, as the bytes a pixel above
        QTest::newRow("AV1 320x240 in a 960x540 area")
            << QStringLiteral("numbered-av1.mkv") << QSize(960, 540) << qulonglong(320 * 240 * 3 / 2);
        QTest::newRow("H.264 at 4K in a 400x300 area")
            << QStringLiteral("grey-4k.mp4") << QSize(400, 300) << qulonglong(400 * 300 * 4);
    }
    void ahead_heldAtTheSmallerSize()
    {
        QFETCH(QString, clip);
        QFETCH(QSize, area);
        QFETCH(qulonglong, pictureBytes);
        panel->resize(area);
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        GstPtr<GstElement> own;
        OpenResult opened = openWithOwnDecoder(clip, own, {}, area);
        QVERIFY2(opened.media, qPrintable(opened.error));
        OpenedMedia &m = *opened.media;
        QVERIFY(own && m.video);
        m.video->setRect(0, 0, area.width(), area.height());
        GstPtr<GstElement> room(gst_bin_get_by_name(GST_BIN(m.video->element()), "ahead"));
        QVERIFY(room);
        guint bound = 0;
        guint64 time = 0;
        gst_element_set_state(m.pipeline.get(), GST_STATE_PLAYING);
        // The most it held while 3 s played, in pictures and in bytes a picture.
        guint most = 0;
        double held = 0;
        gint64 at = -1;
        QElapsedTimer wall;
        wall.start();
        while (at < 3 * GST_SECOND && wall.elapsed() < 20000) {
            // Each level read under the queue's lock of its own: taken where
            // the pictures were the same before and after the bytes.
            guint buffers = 0, bytes = 0, again = 0;
            g_object_get(room.get(), "current-level-buffers", &buffers, "current-level-bytes", &bytes,
                         "current-level-buffers", &again, nullptr);
            most = std::max({most, buffers, again});
            if (buffers > 0 && buffers == again)
                held = std::max(held, double(bytes) / buffers);
            gint64 position = -1;
            if (gst_element_query_position(m.pipeline.get(), GST_FORMAT_TIME, &position) && position > 0)
                at = position;
            QTest::qWait(10);
        }
        g_object_get(room.get(), "max-size-bytes", &bound, "max-size-time", &time, nullptr);
        gst_element_set_state(m.pipeline.get(), GST_STATE_NULL);
        QVERIFY2(at >= 3 * GST_SECOND, "did not play 3 s");
        const guint lead = guint(time / (GST_SECOND / 30)) + 1; // the clips' 30 a second
        const QString seen = QStringLiteral("%1 pictures at most, %2 bytes a picture, bound %3 bytes")
                                 .arg(most)
                                 .arg(held, 0, 'f', 0)
                                 .arg(bound);
        // It did run ahead, by no more than its lead.
        QVERIFY2(most >= 10 && most <= lead, qPrintable(seen));
        // Each picture of about the smaller size (planes padded as the
        // decoder aligns them), and the bound its lead's pictures of it.
        QVERIFY2(held <= 1.3 * pictureBytes, qPrintable(seen));
        QVERIFY2(bound <= 1.3 * lead * pictureBytes, qPrintable(seen));
    }

    // playbin plugs the stream's parser after the demuxer, then the
    // player's own decoder, above every other decoder for the codec
    // (libaom's, libvpx's, the libav plugin's), and no other decoder.
    void ownDecoder_chosenByPlaybin_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QStringList>("plugged");
        const QString mp4 = QStringLiteral("qtdemux"), mkv = QStringLiteral("matroskademux");
        QTest::newRow("H.264") << QStringLiteral("bframes.mp4") << QStringList{mp4, "h264parse", "vpavdec_h264"};
        QTest::newRow("H.265") << QStringLiteral("hevc-bframes.mp4") << QStringList{mp4, "h265parse", "vpavdec_h265"};
        QTest::newRow("AV1 in Matroska") << QStringLiteral("av1.mkv") << QStringList{mkv, "av1parse", "vpavdec_av1"};
        QTest::newRow("AV1 in MP4") << QStringLiteral("av1-deep.mp4") << QStringList{mp4, "av1parse", "vpavdec_av1"};
        QTest::newRow("VP9 in WebM") << QStringLiteral("vp9.webm") << QStringList{mkv, "vp9parse", "vpavdec_vp9"};
        QTest::newRow("VP9 in MP4") << QStringLiteral("vp9-444.mp4") << QStringList{mp4, "vp9parse", "vpavdec_vp9"};
    }

    void ownDecoder_chosenByPlaybin()
    {
        QFETCH(QString, clip);
        QFETCH(QStringList, plugged);
        // Demuxers, parsers and decoders, in the order playbin set them up.
        struct Seen
        {
            std::mutex lock;
            QStringList names;
        } seen;
        GstPtr<GstElement> playbin(gst_element_factory_make("playbin", nullptr));
        QVERIFY(playbin);
        GCharPtr uri(gst_filename_to_uri(QFile::encodeName(media(clip)).constData(), nullptr));
        g_object_set(playbin.get(), "uri", uri.get(), "video-sink", gst_element_factory_make("fakesink", nullptr),
                     "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
        g_signal_connect(playbin.get(), "element-setup", G_CALLBACK(+[](GstElement *, GstElement *element, gpointer s) {
            GstElementFactory *factory = gst_element_get_factory(element);
            const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
            if (klass && g_str_has_prefix(klass, "Codec/")) {
                auto *seen = static_cast<Seen *>(s);
                const std::lock_guard hold(seen->lock);
                seen->names << QString::fromLatin1(GST_OBJECT_NAME(factory));
            }
        }), &seen);
        gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
        const GstStateChangeReturn paused = gst_element_get_state(playbin.get(), nullptr, nullptr, 20 * GST_SECOND);
        gst_element_set_state(playbin.get(), GST_STATE_NULL);
        QCOMPARE(paused, GST_STATE_CHANGE_SUCCESS);
        const std::lock_guard hold(seen.lock);
        QVERIFY2(seen.names == plugged, qPrintable(seen.names.join(QStringLiteral(", "))));
    }

    // A streaming thread may still lock the sound server's main loop while
    // the last pipeline goes down: that loop must not go down with it.
    void soundServerLoop_outlivesTheLastPipeline()
    {
        openFile(media(QStringLiteral("av.mp4")));
        QVERIFY(player->hasSound());
        QVERIFY(threadNames().contains(QStringLiteral("threaded-ml")));
        player.reset();
        QVERIFY(threadNames().contains(QStringLiteral("threaded-ml")));
    }

    // libpulse 16.1 can report a stream time near 2^64 µs after a quick
    // uncork, and holds it from then on: the clock must not stand there.
    void soundClock_leapGoesOnAtTheWallClocksRate()
    {
        const GstPtr<GstElement> pulsesink = makeElement("pulsesink");
        QVERIFY(SoundClock::guard(pulsesink.get()));

        std::atomic<GstClockTime> reading{GST_SECOND};
        const GstPtr<GstClock> clock(GST_CLOCK(gst_object_ref_sink(gst_audio_clock_new(
            "test", [](GstClock *, gpointer r) { return GstClockTime(*static_cast<std::atomic<GstClockTime> *>(r)); },
            &reading, nullptr))));
        const std::shared_ptr<SoundClock> guarded = SoundClock::guardClock(clock.get());
        QVERIFY(guarded);
        QCOMPARE(gst_clock_get_time(clock.get()), GST_SECOND);
        reading = GST_SECOND + 20 * GST_MSECOND;
        QCOMPARE(gst_clock_get_time(clock.get()), GST_SECOND + 20 * GST_MSECOND);
        QVERIFY(!guarded->slipped());

        reading = G_GUINT64_CONSTANT(18228628049238000000); // as seen from pulsesink
        const GstClockTime leapt = gst_clock_get_time(clock.get());
        QVERIFY(guarded->slipped());
        QVERIFY(leapt >= GST_SECOND + 20 * GST_MSECOND && leapt < 3 * GST_SECOND);
        QElapsedTimer wall;
        wall.start();
        QTRY_VERIFY(gst_clock_get_time(clock.get()) >= leapt + 200 * GST_MSECOND);
        const GstClockTime later = gst_clock_get_time(clock.get());
        QVERIFY(later - leapt <= GstClockTime(wall.nsecsElapsed()) + 20 * GST_MSECOND);
    }

    void destroying_closesTheMedia()
    {
        openFile(media(QStringLiteral("av.mp4")));
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(!sinkInputsOf(QCoreApplication::applicationPid()).isEmpty(), 10000);
        player.reset();
        QTRY_VERIFY_WITH_TIMEOUT(sinkInputsOf(QCoreApplication::applicationPid()).isEmpty(), 10000);
    }
};

QTEST_MAIN(TestMedia)
#include "tst_media.moc"
