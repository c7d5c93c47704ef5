// Reads which frame of a frame-numbered clip a window shows, as fast as the
// X server answers, and sends pointer input to it through XTEST, so that an
// action and the picture it brings are timed on one clock.
//   screenprobe WINDOW VX VY VW VH
// VX VY VW VH: the video area inside WINDOW. Commands on standard input:
//   click X Y | press X Y | move X Y | release     (window coordinates)
// Output lines, times in ms of CLOCK_MONOTONIC:
//   input T      when a command's input was sent
//   frame T N    when the window began to show frame N (-1: no picture, the
//                area black; -2: a picture without a frame number)
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// The clips carry their frame number in ten boxes along the top, black for
// 0 and white for 1, lowest bit first: box k is 160 × 100 at x = 20 + 170 k,
// y = 20 on a 1920 × 1080 picture.
constexpr int kBits = 10;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Probe
{
    xcb_connection_t *c;
    xcb_window_t window;
    int vx, vy, vw, vh;

    // The frame number shown, -1 for none, -2 for a picture without one.
    int frame()
    {
        const int y = vy + 70 * vh / 1080;
        xcb_get_image_reply_t *img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(vx), int16_t(y), uint16_t(vw), 1, ~0u), nullptr);
        if (!img)
            return -1;
        const uint8_t *row = xcb_get_image_data(img);
        const int bytes = xcb_get_image_data_length(img);
        // Between the boxes the picture is noise around mid grey; black
        // there is no picture at all.
        int lit = 0;
        for (int k = 0; k < kBits; ++k) {
            const int x = (185 + 170 * k) * vw / 1920;
            if (4 * x + 2 < bytes)
                lit += (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
        }
        if (lit / kBits < 40) {
            std::free(img);
            return -1;
        }
        int n = 0;
        for (int k = 0; k < kBits && n >= 0; ++k) {
            const int x = (100 + 170 * k) * vw / 1920;
            if (4 * x + 2 >= bytes) {
                n = -1;
                break;
            }
            const int grey = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
            if (grey > 96 && grey < 160) { // neither: a picture without the boxes
                n = -2;
                break;
            }
            n |= (grey >= 160) << k;
        }
        std::free(img);
        return n;
    }

    void input(uint8_t type, int x, int y, bool move = true)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (!move) {
            xcb_test_fake_input(c, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_flush(c);
            return;
        }
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, int16_t(x), int16_t(y)),
            nullptr);
        if (!at)
            return;
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, at->dst_x, at->dst_y, 0);
        if (type)
            xcb_test_fake_input(c, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        std::free(at);
        xcb_flush(c);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    Probe p{xcb_connect(nullptr, nullptr), xcb_window_t(std::strtoul(argv[1], nullptr, 0)), std::atoi(argv[2]),
            std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    if (xcb_connection_has_error(p.c))
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string pending;
    int last = -2;
    for (;;) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            char buf[256];
            const ssize_t got = read(0, buf, sizeof buf);
            if (got <= 0)
                return 0;
            pending.append(buf, size_t(got));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                char verb[16] = {};
                int x = 0, y = 0;
                const bool at = std::sscanf(pending.c_str(), "%15s %d %d", verb, &x, &y) == 3;
                const std::string v = verb;
                if (v == "click") {
                    p.input(XCB_BUTTON_PRESS, x, y);
                    std::printf("input %.3f\n", nowMs());
                    p.input(XCB_BUTTON_RELEASE, x, y);
                } else if (v == "press" || v == "move" || v == "release") {
                    p.input(v == "press" ? XCB_BUTTON_PRESS : v == "release" ? XCB_BUTTON_RELEASE : 0, x, y, at);
                    std::printf("input %.3f\n", nowMs());
                }
            }
        }
        const int f = p.frame();
        if (f != last) {
            std::printf("frame %.3f %d\n", nowMs(), f);
            last = f;
        }
    }
}
