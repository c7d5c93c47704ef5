// The floor of a seek: libavcodec alone, given only what a perfect decoder
// would decode. bench.py runs it on the click targets of its `jumps` part.
//   vpfloor CLIP THREADS FRAME...   for each frame (showing order): seeks to the
//                                   keyframe before it, sends libavcodec that
//                                   keyframe, the pictures others refer to and
//                                   the target, and times the seek until the
//                                   target is decoded; then the same to the
//                                   keyframe itself. THREADS 0: all CPUs.
// Prints "target_ms keyframe_ms" a line, then "median target_ms keyframe_ms".
// The clip's pictures must show their frame numbers (make-clips.sh's
// frame-numbered clips): each decoded target is read back and checked.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Sample
{
    int64_t pts, dts;
    bool key;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "vpfloor: %s\n", what);
    std::exit(1);
}

// True when no VCL NAL unit of the length-prefixed access unit is a
// reference (nal_ref_idc 0): no picture can need it.
bool unreferenced(const AVPacket *p, int lengthSize)
{
    bool vcl = false;
    for (int at = 0; at + lengthSize < p->size;) {
        uint32_t n = 0;
        for (int i = 0; i < lengthSize; ++i)
            n = n << 8 | p->data[at + i];
        at += lengthSize;
        if (n == 0 || at + int(n) > p->size)
            return false;
        const uint8_t header = p->data[at];
        const int type = header & 0x1f;
        if (type == 1 || type == 5) {
            if (header >> 5)
                return false;
            vcl = true;
        }
        at += int(n);
    }
    return vcl;
}

// The number the ten boxes along the top show: black 0, white 1, lowest bit first.
int shownNumber(const AVFrame *f)
{
    int n = 0;
    for (int k = 0; k < 10; ++k)
        if (f->data[0][70 * f->linesize[0] + 20 + 170 * k + 80] > 128)
            n |= 1 << k;
    return n;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Floor
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int stream = -1;
    int lengthSize = 4;
    std::vector<Sample> samples; // decode order
    std::vector<int64_t> shown;  // pts in showing order

    Floor(const char *path, int threads)
    {
        if (avformat_open_input(&format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0)
            fail("cannot open the clip");
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            fail("no video");
        const AVCodecParameters *par = format->streams[stream]->codecpar;
        if (par->codec_id != AV_CODEC_ID_H264 || par->extradata_size < 5 || par->extradata[0] != 1)
            fail("not H.264 in MP4");
        lengthSize = (par->extradata[4] & 3) + 1;
        // The whole index, read once, untimed: a player's demuxer has it too.
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream)
                samples.push_back({packet->pts, packet->dts, bool(packet->flags & AV_PKT_FLAG_KEY)});
            av_packet_unref(packet);
        }
        for (const Sample &s : samples)
            shown.push_back(s.pts);
        std::sort(shown.begin(), shown.end());
        const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, par);
        codec->thread_count = threads > 0 ? threads : int(std::thread::hardware_concurrency());
        codec->thread_type = FF_THREAD_FRAME;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            fail("cannot open libavcodec");
    }

    // The keyframe the picture showing at `pts` decodes from (closed groups of pictures).
    const Sample &keyframeFor(int64_t pts) const
    {
        const Sample *key = &samples.front();
        for (const Sample &s : samples)
            if (s.key && s.pts <= pts)
                key = &s;
        return *key;
    }

    // True once the picture at `pts` has come out; checks its number.
    bool take(int64_t pts, int number)
    {
        bool got = false;
        while (avcodec_receive_frame(codec, frame) == 0) {
            if (frame->pts == pts) {
                got = true;
                if (const int n = shownNumber(frame); n != number % 1024)
                    std::fprintf(stderr, "vpfloor: frame %d shows %d\n", number, n);
            }
            av_frame_unref(frame);
        }
        return got;
    }

    // Milliseconds from the seek to frame `number` (showing order) decoded.
    double seek(int number)
    {
        const int64_t pts = shown.at(size_t(number));
        const Sample &key = keyframeFor(pts);
        const auto start = std::chrono::steady_clock::now();
        avcodec_flush_buffers(codec);
        if (av_seek_frame(format, stream, key.pts, AVSEEK_FLAG_BACKWARD) < 0)
            fail("cannot seek");
        bool got = false, first = true;
        while (!got && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            if (first && packet->dts != key.dts)
                std::fprintf(stderr, "vpfloor: the seek to %d came to dts %lld, not %lld\n", number,
                             (long long)packet->dts, (long long)key.dts);
            first = false;
            const bool target = packet->pts == pts;
            if (target || !unreferenced(packet, lengthSize)) {
                while (avcodec_send_packet(codec, packet) == AVERROR(EAGAIN))
                    got = take(pts, number) || got;
                got = take(pts, number) || got;
            }
            av_packet_unref(packet);
            if (target && !got) {
                // Nothing after the target is needed: drain what is in flight.
                avcodec_send_packet(codec, nullptr);
                got = take(pts, number);
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!got)
            std::fprintf(stderr, "vpfloor: frame %d never came out\n", number);
        return ms;
    }

    int numberOf(int64_t pts) const { return int(std::lower_bound(shown.begin(), shown.end(), pts) - shown.begin()); }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        fail("usage: vpfloor CLIP THREADS FRAME...");
    av_log_set_level(AV_LOG_ERROR);
    Floor f(argv[1], std::atoi(argv[2]));
    std::vector<double> targets, keyframes;
    f.seek(0); // the threads started, the file in the cache
    for (int i = 3; i < argc; ++i) {
        const int number = std::atoi(argv[i]);
        if (number < 0 || size_t(number) >= f.shown.size())
            fail("no such frame");
        targets.push_back(f.seek(number));
        keyframes.push_back(f.seek(f.numberOf(f.keyframeFor(f.shown[size_t(number)]).pts)));
        std::printf("%.3f %.3f\n", targets.back(), keyframes.back());
    }
    std::printf("median %.3f %.3f\n", median(targets), median(keyframes));
}
