#pragma once
#include <string>

// The thread policy of every decoder of the player, ours and the libav
// plugin's (the open sets their max-threads): the CPUs this process may run
// on, and threads for them after the stream's pixel rate.
namespace threading {

// The CPUs this process may run on: its affinity, within the CPU quota of
// its control group (cgroup v2's cpu.max, rounded up).
int usableCpus();
// CPUs a cpu.max line allows ("150000 100000": 2); 0 for no limit.
int cpusOfQuota(const std::string &cpuMax);

// Threads for `usable` CPUs, when the element is not told, for every
// decoder of the player, also after the pictures a second (width × height
// × frame rate; 0 when not known): frame threads (H.264, H.265, VP9, and
// the libav plugin's, its rate not known); for AV1, libdav1d's own.
int forFrames(int usable, double pixelRate = 0);
int forAv1(int usable, double pixelRate);

} // namespace threading
