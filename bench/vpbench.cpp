// Measures the player's own parts; bench.py runs it beside the peers.
//   vpbench play CLIP [W H]     plays the clip to its end in a 698 × 422 video area (or W × H)
//   vpbench open CLIP           opens the clip into the area (first frame on screen), prints ms
//   vpbench show CLIP           opens the clip into the area, prints the area's window, stays until killed
//   vpbench seek CLIP N SEED    N accurate seeks to random positions, prints each in ms
//   vpbench playbin-seek CLIP N SEED   the same with a bare playbin
//   vpbench tick CLIP N         N refresh ticks of the whole window while playing, prints each in ms
//   vpbench volume N            N calls of the wave-output volume alone, prints each in ms
//   vpbench length CLIP         the clip's Length in ms, as the bar's maximum takes it
//   vpbench resize CLIP N       paused in the middle, N times: the area enlarged from 698 × 422 to
//                               900 × 544 and told its rectangle, until the new right edge shows the
//                               picture (the old one is drawn centred, leaving it black), prints each in ms
//   vpbench window-resize WIN N a peer's paused window WIN, N times: enlarged from 698 × 422 to 900 × 544,
//                               from the server's report of the new size until the new right edge is as
//                               the settled picture's at that size, prints each in ms
#include "app/TForm2.h"
#include "app/widgets.h"
#include "media/TMediaPlayer.h"
#include "volume/volume.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <gst/gst.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Runs the event loop, looking at `done` every 20 ms.
void waitUntil(const std::function<bool()> &done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
}

void print(const QList<double> &ms)
{
    for (double v : ms)
        std::printf("%.3f\n", v);
}

// The area starts the preload as the window does, once painted; it is
// then running when anything here begins.
struct Area
{
    VideoPanel panel;
    TMediaPlayer player;
    int width, height;
    explicit Area(const QString &clip, int w = 698, int h = 422) : width(w), height(h)
    {
        panel.resize(width, height);
        preloadMediaWhenShown(&panel);
        panel.show();
        waitUntil([&] {
            return panel.windowHandle() && panel.windowHandle()->isExposed()
                   && gstsession::preloadState() != gstsession::Preload::NotStarted;
        });
        player.SetDisplay(&panel);
        player.SetFileName(clip);
    }
    void open()
    {
        player.Open();
        player.SetDisplayRect({0, 0, width, height});
    }
};

QList<int> positions(int length, int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<int> out;
    for (int i = 0; i < n; ++i)
        out << int(rng.bounded(length - 1000)) + 500;
    return out;
}

int playbinSeeks(const QString &clip, int n, quint32 seed)
{
    gst_init(nullptr, nullptr);
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    gchar *uri = gst_filename_to_uri(clip.toLocal8Bit().constData(), nullptr);
    GstElement *sink = gst_parse_bin_from_description(
        "videoconvertscale add-borders=false ! video/x-raw,width=698,height=422,pixel-aspect-ratio=1/1 ! ximagesink",
        TRUE, nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", sink, nullptr);
    g_free(uri);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    gst_element_get_state(playbin, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    gint64 duration = 0;
    gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration);
    QList<double> ms;
    for (int p : positions(int(duration / GST_MSECOND), n, seed)) {
        QElapsedTimer t;
        t.start();
        gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                p * GST_MSECOND);
        gst_element_get_state(playbin, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        ms << t.nsecsElapsed() / 1e6;
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    print(ms);
    return 0;
}

// The greys of the column at x of the window's first `height` rows.
std::vector<int> column(xcb_connection_t *c, xcb_window_t window, int x, int height)
{
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), 0, 1, uint16_t(height), ~0u), nullptr);
    std::vector<int> greys;
    if (!image)
        return greys;
    const auto *p = xcb_get_image_data(image);
    for (int i = 0; i < xcb_get_image_data_length(image) / 4; ++i)
        greys.push_back((p[4 * i] + p[4 * i + 1] + p[4 * i + 2]) / 3);
    std::free(image);
    return greys;
}

// A peer's window may have no background of its own, so what shows in its
// new part before it draws is whatever was there: its right edge counts as
// drawn when it matches the edge of its settled picture at that size.
int windowResizes(xcb_window_t window, int n)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const auto resize = [&](int w, int h) {
        const uint32_t size[] = {uint32_t(w), uint32_t(h)};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
        QElapsedTimer t;
        t.start();
        for (;;) {
            xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
            const bool is = g && g->width == w && g->height == h;
            std::free(g);
            if (is)
                return true;
            if (t.elapsed() > 10000)
                return false;
            usleep(500);
        }
    };
    const auto matches = [](const std::vector<int> &a, const std::vector<int> &b) {
        if (a.size() != b.size() || a.empty())
            return false;
        long diff = 0;
        for (size_t i = 0; i < a.size(); ++i)
            diff += std::abs(a[i] - b[i]);
        return diff < long(a.size()) * 8;
    };
    if (!resize(900, 544))
        return 1;
    usleep(1500000);
    const std::vector<int> settled = column(c, window, 897, 544);
    QList<double> ms;
    for (int i = 0; i < n; ++i) {
        if (!resize(698, 422))
            return 1;
        usleep(300000);
        if (!resize(900, 544))
            return 1;
        QElapsedTimer t;
        t.start();
        while (!matches(column(c, window, 897, 544), settled)) {
            if (t.elapsed() > 10000)
                return 1;
            usleep(500);
        }
        ms << t.nsecsElapsed() / 1e6;
    }
    xcb_disconnect(c);
    print(ms);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString clip = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const int n = argc > 3 ? atoi(argv[3]) : 20;
    const quint32 seed = argc > 4 ? quint32(atoi(argv[4])) : 1;
    if (mode == QLatin1String("playbin-seek"))
        return playbinSeeks(clip, n, seed);
    if (mode == QLatin1String("window-resize"))
        return windowResizes(xcb_window_t(std::strtoul(argv[2], nullptr, 0)), n);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    if (mode == QLatin1String("play")) {
        Area area(clip, argc > 4 ? atoi(argv[3]) : 698, argc > 4 ? atoi(argv[4]) : 422);
        area.open();
        area.player.Play();
        waitUntil([&] { return area.player.Mode() != mpPlaying; });
        return 0;
    }
    if (mode == QLatin1String("length")) {
        Area area(clip);
        area.open();
        std::printf("%d\n", area.player.Length());
        return 0;
    }
    if (mode == QLatin1String("open")) {
        Area area(clip);
        QElapsedTimer t;
        t.start();
        area.open();
        print({t.nsecsElapsed() / 1e6});
        return 0;
    }
    if (mode == QLatin1String("show")) {
        Area area(clip);
        area.open();
        std::printf("%llu\n", static_cast<unsigned long long>(area.panel.winId()));
        std::fflush(stdout);
        return app.exec();
    }
    if (mode == QLatin1String("seek")) {
        Area area(clip);
        area.open();
        QList<double> ms;
        for (int p : positions(area.player.Length(), n, seed)) {
            QElapsedTimer t;
            t.start();
            area.player.SetPosition(p);
            ms << t.nsecsElapsed() / 1e6;
        }
        print(ms);
        return 0;
    }
    if (mode == QLatin1String("tick")) {
        TForm2 form;
        form.show();
        waitUntil([&] { return form.windowHandle()->isExposed(); });
        form.Timer1->stop(); // ticked here, one at a time, on the same thread
        CurrentFile = clip;
        form.BitBtn1Click();
        QList<double> ms;
        QTimer tick;
        tick.setInterval(500);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            QElapsedTimer t;
            t.start();
            form.Timer1Timer();
            ms << t.nsecsElapsed() / 1e6;
        });
        tick.start();
        waitUntil([&] { return ms.size() >= n; });
        print(ms);
        return 0;
    }
    if (mode == QLatin1String("resize")) {
        Area area(clip);
        area.open();
        area.player.SetPosition(area.player.Length() / 2);
        const auto edgeShown = [&](int w, int h) {
            const QImage image = area.panel.screen()->grabWindow(area.panel.winId(), w - 3, 0, 1, h).toImage();
            int bright = 0;
            for (int y = 0; y < image.height(); ++y)
                bright += qGray(image.pixel(0, y)) > 100;
            return bright > image.height() / 2;
        };
        QList<double> ms;
        for (int i = 0; i < n; ++i) {
            area.panel.resize(698, 422);
            area.player.SetDisplayRect({0, 0, 698, 422});
            waitUntil([&] { return edgeShown(698, 422); });
            area.panel.resize(900, 544);
            QElapsedTimer t;
            t.start();
            area.player.SetDisplayRect({0, 0, 900, 544});
            waitUntil([&] { return edgeShown(900, 544); });
            ms << t.nsecsElapsed() / 1e6;
        }
        print(ms);
        return 0;
    }
    if (mode == QLatin1String("volume")) {
        Area area(clip);
        area.open();
        area.player.Play();
        QList<double> ms;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer t;
            t.start();
            SetWaveOutVolume(32767, 32767);
            ms << t.nsecsElapsed() / 1e6;
        }
        print(ms);
        return 0;
    }
    return 2;
}
