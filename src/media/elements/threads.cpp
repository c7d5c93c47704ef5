#include "threads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sched.h>

namespace threading {

int cpusOfQuota(const std::string &cpuMax)
{
    long long quota = 0, period = 0;
    if (std::sscanf(cpuMax.c_str(), "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0)
        return 0;
    return int(std::max(1LL, (quota + period - 1) / period));
}

int usableCpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    // cgroup v2: the quota of this process's group and of every group above it.
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0)
            continue;
        for (std::string path = line.substr(3);;) {
            std::ifstream max("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
            std::string quota;
            if (std::getline(max, quota))
                if (const int n = cpusOfQuota(quota); n > 0)
                    usable = std::min(usable, n);
            const std::size_t slash = path.find_last_of('/');
            if (slash == std::string::npos || path == "/")
                break;
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return std::max(usable, 1);
}

int forFrames(int usable, double pixelRate)
{
    // Each thread holds about 7.5 MiB more at 1080p (its picture in the
    // making and libavcodec's tables). Playing 1080p H.264 on 15 CPUs, the
    // peak RSS was 130-136 MiB at 4 threads, 160-166 at 8, 174-180 at 10,
    // 184 at 11, 190-196 at 12, 212-219 at 15, and mpv's (16 threads)
    // 216-217; later 166 at 8 against 186-190 at 11 (mpv 217-218). A click
    // on the bar of a 1080p clip against mpv's (noise with a keyframe every
    // 250 frames, a plain picture, noise every 30): 0.82 / 0.75 / 0.82 at 8
    // threads, 0.67 / 0.74 / 0.72 at 11; later 0.83 / 0.71 / 0.73 at 8 on a
    // loaded machine. So a thread for each 1080p at 4 pictures a second,
    // from 4 to 11: 8 for 1080p30, 11 for 1080p60 and 4K, and 11 where the
    // rate is not known.
    constexpr double kPerThread = 1920.0 * 1080.0 * 4.0;
    const int wanted = pixelRate > 0 ? std::clamp(int(std::ceil(pixelRate / kPerThread)), 4, 11) : 11;
    return std::clamp(usable, 1, wanted);
}

int forAv1(int usable, double pixelRate)
{
    // libdav1d's threads (FFmpeg 5.1 hands it thread_count alone; its frame
    // delay it picks itself). 4K AV1 (4 × 2 tiles, 150 pictures) decoded as
    // fast as it goes on 15 CPUs: 0.86 s with 4, 0.67 with 8, 0.69 with 11,
    // 0.78 with 15, the CPU time growing with each (3.1, 3.4, 4.0, 4.4 s);
    // 1080p in one tile took 1.2-1.3 s from 2 threads on. Idle threads cost
    // too: playing 1080p30 on 5 CPUs took 11.6 CPU s with 2 threads, 12.6
    // with 3 and 14.2 with 5 (mpv 15.7), every picture shown with each. So
    // a thread for each 1080p at 15 pictures a second, at least two.
    constexpr double kPerThread = 1920.0 * 1080.0 * 15.0;
    const int wanted = pixelRate > 0 ? int(std::ceil(pixelRate / kPerThread)) : 8;
    return std::max(1, std::min(usable, std::clamp(wanted, 2, 8)));
}

} // namespace threading
