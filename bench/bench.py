#!/usr/bin/env python3
"""Runs the player's benchmarks beside its peers and prints the ratios.

Every figure is measured in the same run for ours and for each peer, on the
same clip and the same 698 x 422 video area, BENCH_REPEAT times (at least 5).
"""
import array, contextlib, json, os, random, re, signal, socket, statistics, subprocess, sys, tempfile, threading, time

BUILD = os.path.abspath(sys.argv[1])
CLIPS = os.path.abspath(sys.argv[2])
REPEAT = max(5, int(os.environ.get("BENCH_REPEAT", "5")))
VPBENCH = os.path.join(BUILD, "vpbench")
VPFLOOR = os.path.join(BUILD, "vpfloor")
PLAYER = os.path.join(BUILD, "videoplayer")
SCALED = ("videoconvertscale add-borders=false ! "
          "video/x-raw,width=698,height=422,pixel-aspect-ratio=1/1 ! ximagesink")
MPV = ["mpv", "--no-config", "--really-quiet", "--vo=x11", "--geometry=698x422", "--autofit=698x422"]
CLIP_SECONDS = 20.0


def clip(name):
    return os.path.join(CLIPS, name)


def uri(path):
    return "file://" + os.path.abspath(path)


def timed(cmd):
    """CPU seconds (user + sys), peak resident KiB and wall seconds of a command."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%U %S %M %e", "-o", out.name] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        u, s, m, e = out.read().split()[-4:]
    return float(u) + float(s), int(m), float(e)


def numbers(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return [float(x) for x in out.split()]


def stats(values):
    return statistics.median(values), min(values), max(values)


rows = []
HEAD = ("figure", "clip", "ours median (min-max)", "peer median (min-max)", "ours/peer", "target", "holds")


def show(r, widths=(36, 22, 24, 34, 9, 8, 5)):
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip(), flush=True)


def row(figure, what, ours, peer_name, peer, target=None):
    """Records a figure and prints it at once; the whole table comes again at the end."""
    om, olo, ohi = stats(ours)
    if peer is None:
        r = (figure, what, f"{om:.3g} ({olo:.3g}-{ohi:.3g})", "", "", "", target[1] if target else "")
    else:
        pm, plo, phi = stats(peer)
        ratio = om / pm if pm else float("inf")
        # (None, text): a target of another kind than the ratio, told in text
        bound = target and target[0] is not None
        holds = ("yes" if ratio <= target[0] else "NO") if bound else ""
        r = (figure, what, f"{om:.3g} ({olo:.3g}-{ohi:.3g})", f"{peer_name} {pm:.3g} ({plo:.3g}-{phi:.3g})",
             f"{ratio:.2f}", f"<= {target[0]}" if bound else target[1] if target else "", holds)
    rows.append(r)
    show(r)


def playback(name):
    path = clip(name)
    runs = {"ours": [], "playbin": [], "mpv": [], "ffmpeg -threads 1": []}
    rss = {"ours": [], "playbin": [], "mpv": []}
    wall = []
    for _ in range(REPEAT):
        cpu, mem, w = timed([VPBENCH, "play", path])
        runs["ours"].append(cpu / CLIP_SECONDS); rss["ours"].append(mem / 1024); wall.append(w)
        cpu, mem, _ = timed(["gst-launch-1.0", "-q", "playbin", "uri=" + uri(path), "video-sink=" + SCALED,
                             "audio-sink=pulsesink"])
        runs["playbin"].append(cpu / CLIP_SECONDS); rss["playbin"].append(mem / 1024)
        cpu, mem, _ = timed(MPV + [path])
        runs["mpv"].append(cpu / CLIP_SECONDS); rss["mpv"].append(mem / 1024)
        cpu, _, _ = timed(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"])
        runs["ffmpeg -threads 1"].append(cpu / CLIP_SECONDS)
    row("playback CPU s per media s", name, runs["ours"], "mpv", runs["mpv"], (0.75,))
    row("playback CPU s per media s", name, runs["ours"], "decode floor", runs["ffmpeg -threads 1"], (1.3,))
    row("playback CPU s per media s", name, runs["ours"], "playbin", runs["playbin"])
    row("playback wall s / media s", name, [w / CLIP_SECONDS for w in wall], "", None, (None, "real time: about 1"))
    return rss


def memory(rss, name):
    row("peak RSS MiB", name, rss["ours"], "mpv", rss["mpv"], (1.0,))
    row("peak RSS MiB", name, rss["ours"], "playbin", rss["playbin"])


AREA_CLIPS = ("av1-480p.webm", "h264-480p.mp4")


def area_memory(width=1920, height=1080):
    """Peak RSS of a small picture played into a large area: 480p AV1 (its pictures decoded ahead) against the
    same content in H.264 (none), ours and mpv at the same size; unpinned and on the idlest 1 and 2 CPUs."""
    av1, h264 = AREA_CLIPS
    for count in (0, 1, 2):
        pin = idlest_cpus()[:count] if count else []
        where = f"{width}x{height} area, " + (f"{count} CPU" if count else "all CPUs")
        rss = {name: {"ours": [], "mpv": []} for name in AREA_CLIPS}
        for _ in range(REPEAT):
            for name in AREA_CLIPS:
                _, mem, _ = timed(taskset(pin) + [VPBENCH, "play", clip(name), str(width), str(height)])
                rss[name]["ours"].append(mem / 1024)
                _, mem, _ = timed(taskset(pin) + MPV[:-2] + [f"--geometry={width}x{height}",
                                                             f"--autofit={width}x{height}", clip(name)])
                rss[name]["mpv"].append(mem / 1024)
        row("peak RSS MiB", f"{av1}, {where}", rss[av1]["ours"], h264 + " (ours)", rss[h264]["ours"], (1.2,))
        for name in AREA_CLIPS:
            row("peak RSS MiB", f"{name}, {where}", rss[name]["ours"], "mpv", rss[name]["mpv"])


def play_to_picture(path):
    """The real program, `path` chosen as a user does it: s from the Play click to a picture on the screen."""
    proc, window = our_player_choosing(path)
    screen = Screen(window, (0, 0, 698, 422))
    try:
        if screen.wait_frame(-1, 0) is None:
            raise RuntimeError("the video area never showed black")
        sent = screen.click(38, 438)
        shown = screen.wait_picture(sent)
        if shown is None:
            raise RuntimeError("no picture after Play")
        return (shown - sent) / 1000
    finally:
        screen.close()
        proc.kill()
        proc.wait()


def opening(name):
    path = clip(name)
    ours, inside, felt, mpv = [], [], [], []
    for _ in range(REPEAT):
        t = time.perf_counter()
        inside += numbers([VPBENCH, "open", path])
        ours.append(time.perf_counter() - t)
        t = time.perf_counter()
        subprocess.run(MPV + ["--frames=1", "--ao=null", path], check=True)
        mpv.append(time.perf_counter() - t)
        felt.append(play_to_picture(path))
    row("open to first frame, whole process s", name, ours, "mpv --frames=1", mpv, (1.0,))
    # A user meets the window first and picks the file in its dialog: the
    # open they wait for is from Play. mpv's figure is its whole process.
    row("Play to first picture, window up s", name, felt, "mpv --frames=1", mpv, (0.5,))
    row("Open returning ms", name, inside, "", None)


def opening_subtitled(with_track, without):
    """The open of a file with a marked subtitle track against the same file without it, interleaved."""
    ours, inside, bare, bare_inside = [], [], [], []
    for _ in range(REPEAT):
        for path, whole, part in ((clip(with_track), ours, inside), (clip(without), bare, bare_inside)):
            t = time.perf_counter()
            part += numbers([VPBENCH, "open", path])
            whole.append(time.perf_counter() - t)
    row("open to first frame, subtitled s", with_track, ours, "without the track", bare, (1.1,))
    row("Open returning, subtitled ms", with_track, inside, "without the track", bare_inside, (1.1,))


@contextlib.contextmanager
def mpv_shown(args, prefix=()):
    """mpv (started through `prefix`) with `args` and an IPC socket, its window up for 1.5 s: the window, and a
    function that sends mpv a command and returns when it was sent (monotonic ms)."""
    with tempfile.TemporaryDirectory() as d:
        sock_path = os.path.join(d, "ipc")
        proc = subprocess.Popen(list(prefix) + MPV + args + ["--input-ipc-server=" + sock_path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = window_of(proc.pid)
            time.sleep(1.5)
            s = socket.socket(socket.AF_UNIX)
            s.connect(sock_path)

            def send(*command):
                sent = time.monotonic() * 1000
                s.sendall((json.dumps({"command": list(command)}) + "\n").encode())
                return sent
            yield window, send
        finally:
            proc.kill()
            proc.wait()


def mpv_seeks(path, positions):
    with tempfile.TemporaryDirectory() as d:
        sock_path = os.path.join(d, "ipc")
        proc = subprocess.Popen(MPV + ["--pause", "--keep-open=yes", "--hr-seek=yes", "--input-ipc-server=" + sock_path,
                                       path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if os.path.exists(sock_path):
                    break
                time.sleep(0.05)
            s = socket.socket(socket.AF_UNIX)
            s.connect(sock_path)
            f = s.makefile("rwb", buffering=0)

            def wait_event(name):
                while True:
                    msg = json.loads(f.readline())
                    if msg.get("event") == name:
                        return

            def command(*args, request=0):
                f.write((json.dumps({"command": list(args), "request_id": request}) + "\n").encode())

            while True:  # loaded and shown
                command("get_property", "duration")
                msg = json.loads(f.readline())
                while "error" not in msg:
                    msg = json.loads(f.readline())
                if msg.get("error") == "success":
                    break
                time.sleep(0.05)
            out = []
            for i, p in enumerate(positions, 1):
                t = time.perf_counter()
                command("seek", p / 1000.0, "absolute+exact", request=i)
                # Events queued before the seek's reply (the load's own
                # playback-restart among them) are not this seek's.
                msg = json.loads(f.readline())
                while msg.get("request_id") != i or "error" not in msg:
                    msg = json.loads(f.readline())
                wait_event("playback-restart")
                out.append((time.perf_counter() - t) * 1000)
            return out
        finally:
            proc.kill()
            proc.wait()


def seeking(name):
    path = clip(name)
    ours, playbin, mpv = [], [], []
    for seed in range(1, REPEAT + 1):
        ours.append(statistics.median(numbers([VPBENCH, "seek", path, "30", str(seed)])))
        playbin.append(statistics.median(numbers([VPBENCH, "playbin-seek", path, "30", str(seed)])))
        rng = random.Random(seed)
        mpv.append(statistics.median(mpv_seeks(path, [rng.randrange(500, 19000) for _ in range(30)])))
    row("accurate seek ms (median of 30)", name, ours, "mpv hr-seek", mpv, (1.0,))
    row("accurate seek ms (median of 30)", name, ours, "playbin", playbin)


def tick(name):
    ticks, volume = [], []
    for _ in range(REPEAT):
        ticks.append(statistics.median(numbers([VPBENCH, "tick", clip(name), "12"])) / 500 * 100)
        volume.append(statistics.median(numbers([VPBENCH, "volume", clip(name), "20"])))
    row("refresh tick % of 500 ms", name, ticks, "", None, (None, "<= 1 %  " + ("yes" if statistics.median(ticks) <= 1 else "NO")))
    row("wave-output volume call ms", name, volume, "", None)


# SCREENPROBE=PATH takes another build's probe (one that tells a picture
# without a frame number from none), for a build older than the probe.
SCREENPROBE = os.environ.get("SCREENPROBE", os.path.join(BUILD, "screenprobe"))
BAR_Y = 463  # the progress bar's middle, in the window's pixels


class Screen:
    """screenprobe on a window: pointer input, and the frame numbers shown, on one clock (ms)."""

    def __init__(self, window, area):
        self.proc = subprocess.Popen([SCREENPROBE, window] + [str(v) for v in area], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.inputs, self.frames = [], []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            kind, *rest = line.split()
            with self.lock:
                if kind == "input":
                    self.inputs.append(float(rest[0]))
                else:
                    self.frames.append((float(rest[0]), int(rest[1])))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_frame(self, frame, after, timeout=5.0):
        """When `frame` first showed after time `after` (ms), or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for t, f in self.frames:
                    if t >= after and f == frame:
                        return t
            time.sleep(0.002)
        return None

    def wait_picture(self, after, timeout=10.0):
        """When the area first showed any picture (not black) after time `after` (ms), or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for t, f in self.frames:
                    if t >= after and f != -1:
                        return t
            time.sleep(0.002)
        return None

    def click(self, x, y):
        """Clicks at the window's x, y; when the input was sent."""
        count = len(self.inputs) + 1  # before the probe can answer
        self.send(f"click {x} {y}")
        return self.wait_input(count)

    def wait_input(self, count, timeout=2.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if len(self.inputs) >= count:
                    return self.inputs[count - 1]
            time.sleep(0.001)
        raise RuntimeError("screenprobe sent no input")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def frame_at(ms):
    return int(ms * 30 // 1000)


def bar_target(x, maximum):
    """The position a press at x asks for: x times maximum / width, halves to even."""
    return round(x * (maximum / 698))


def window_of(pid, name=None):
    """The process's window (the one so named, where given)."""
    for _ in range(300):
        query = ["--name", name] if name else ["--pid", str(pid)]
        found = subprocess.run(["xdotool", "search", "--onlyvisible"] + query, capture_output=True,
                               text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.05)
    raise RuntimeError("no window")


def our_player_choosing(path, prefix=(), choosing=None):
    """The real program (started through `prefix`, e.g. taskset), its window up for a second, then `path`
    chosen in its dialog; its window. `choosing(pid)`, where given, is called just before the path is typed."""
    proc = subprocess.Popen(list(prefix) + [PLAYER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = window_of(proc.pid, "^Видеоплеер$")
    time.sleep(1.0)
    subprocess.run(["xdotool", "mousemove", "--window", window, "280", "438", "click", "1"], check=True)
    time.sleep(1.0)
    if choosing:
        choosing(proc.pid)
    subprocess.run(["xdotool", "type", "--delay", "2", path], check=True)
    for _ in range(5):
        subprocess.run(["xdotool", "key", "Return"], check=True)
        time.sleep(0.4)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name == path:
            break
    return proc, window


def our_player_playing(path, prefix=()):
    """The real program (started through `prefix`) with `path` chosen in its dialog and playing; its window."""
    proc, window = our_player_choosing(path, prefix)
    subprocess.run(["xdotool", "mousemove", "--window", window, "38", "438", "click", "1"], check=True)
    time.sleep(1.5)
    return proc, window


def time_jumps(screen, xs, maximum, ask):
    """Median ms from asking for each pointer x's position (ask(x) returns when) to its picture on the screen."""
    waits = []
    for x in xs:
        sent = ask(x)
        shown = screen.wait_frame(frame_at(bar_target(x, maximum)), sent)
        waits.append(shown - sent if shown else 5000.0)
        time.sleep(0.3)
    return statistics.median(waits)


def floor(path, threads, frames):
    """The decode floor of seeks to `frames`: median ms to each decoded, and to its keyframe (vpfloor)."""
    out = subprocess.run([VPFLOOR, path, str(threads)] + [str(f) for f in frames], capture_output=True, text=True,
                         check=True)
    if out.stderr:
        print("  vpfloor: " + out.stderr.strip().replace("\n", "; "), flush=True)
    target, key = out.stdout.split("\n")[-2].split()[1:]
    return float(target), float(key)


def jumps(name, mpv_target):
    """Click (ours: on the bar; mpv: an exact seek) to the right picture on the screen, median of 30;
    the decode floor of the same seeks (libavcodec given only what it must decode) with 4 threads and all CPUs."""
    path = clip(name)
    maximum = int(numbers([VPBENCH, "length", path])[0])
    ours, mpv = [], []
    floors = {4: [], 0: []}
    keys = {4: [], 0: []}
    for seed in range(1, REPEAT + 1):
        rng = random.Random(seed)
        xs = [rng.randrange(20, 678) for _ in range(30)]
        proc, window = our_player_playing(path)
        screen = Screen(window, (0, 0, 698, 422))
        try:
            ours.append(time_jumps(screen, xs, maximum, lambda x: screen.click(x, BAR_Y)))
        finally:
            screen.close()
            proc.kill()
            proc.wait()
        with mpv_shown(["--keepaspect=no", "--keep-open=yes", "--hr-seek=yes", path]) as (window, send):
            screen = Screen(window, (0, 0, 698, 422))
            try:
                def seek(x):
                    # mpv's exact seek shows the first frame at or after the
                    # time; ours, the frame the time falls in: asked for just
                    # before that frame's start, mpv shows the same one.
                    start = frame_at(bar_target(x, maximum)) * 1000 / 30 - 0.05
                    return send("seek", start / 1000.0, "absolute+exact")
                mpv.append(time_jumps(screen, xs, maximum, seek))
            finally:
                screen.close()
        print(f"  {name}, seed {seed}: ours {ours[-1]:.1f} ms, mpv {mpv[-1]:.1f} ms ({ours[-1] / mpv[-1]:.2f})",
              flush=True)
        frames = [frame_at(bar_target(x, maximum)) for x in xs]
        for threads in (4, 0):
            target, key = floor(path, threads, frames)
            floors[threads].append(target)
            keys[threads].append(key)
            print(f"  {name}, seed {seed}: floor, {threads or 'all CPUs'} threads: {target:.1f} ms "
                  f"({ours[-1] / target:.2f}), keyframe {key:.1f} ms ({ours[-1] / (target + key):.2f})", flush=True)
    row("click to the right picture ms (median of 30)", name, ours, "mpv exact seek", mpv, (mpv_target,))
    for threads in (4, 0):
        label = f"floor {threads or 'all CPUs'} thr"
        row("click to the right picture ms (median of 30)", name, ours, label, floors[threads])
        row("click to the right picture ms (median of 30)", name, ours, label + " + keyframe",
            [t + k for t, k in zip(floors[threads], keys[threads])], (1.15,) if threads == 0 else None)


def drags(name, rate_target, lag_target):
    """A steady drag across the bar, 27 moves a second: exact pictures a second, and how far they trail."""
    path = clip(name)
    maximum = int(numbers([VPBENCH, "length", path])[0])
    rates, lags = [], []
    for _ in range(REPEAT):
        proc, window = our_player_playing(path)
        screen = Screen(window, (0, 0, 698, 422))
        try:
            xs = list(range(100, 600, 5))
            screen.send(f"press {xs[0]} {BAR_Y}")
            for x in xs[1:]:
                time.sleep(1 / 27)
                screen.send(f"move {x} {BAR_Y}")
            time.sleep(0.3)
            screen.send("release")
            screen.wait_input(len(xs) + 1)
            with screen.lock:
                moves = list(zip(screen.inputs, xs))
                frames = list(screen.frames)
            start, end = moves[0][0], moves[-1][0] + 300
            exact = []
            for t, f in frames:
                if not start <= t <= end:
                    continue
                asked = [tm for tm, x in moves if tm <= t and frame_at(bar_target(x, maximum)) == f]
                if asked:
                    exact.append(t - asked[-1])
            # The drag lasts from the first move to one interval after the
            # last; pictures are looked for a little longer, to catch the last.
            rates.append(len(exact) / ((moves[-1][0] - start) / 1000 + 1 / 27))
            lags.append(statistics.median(exact) if exact else 5000.0)
        finally:
            screen.close()
            proc.kill()
            proc.wait()
    row("drag: exact pictures a second", name, rates, "", None,
        (None, f">= {rate_target}  " + ("yes" if statistics.median(rates) >= rate_target else "NO")))
    row("drag: picture behind the pointer ms", name, lags, "", None,
        (None, f"<= {lag_target}  " + ("yes" if statistics.median(lags) <= lag_target else "NO")))


def cpu_seconds(pid):
    """CPU time of the process's threads now alive, in ns precision (/proc's ticks are 10 ms)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def paused(name, seconds=20):
    """CPU seconds a paused player costs in `seconds`, its picture on screen, the tick running."""
    path = clip(name)
    def idle_cost(proc, settle):
        """CPU seconds `proc` takes in `seconds`, from 2 s after `settle()`; then it is stopped."""
        try:
            settle()
            time.sleep(2)
            before = cpu_seconds(proc.pid)
            time.sleep(seconds)
            return cpu_seconds(proc.pid) - before
        finally:
            proc.kill()
            proc.wait()

    ours, mpv = [], []
    for _ in range(REPEAT):
        proc, window = our_player_playing(path)
        pause = ["xdotool", "mousemove", "--window", window, "119", "438", "click", "1"]
        ours.append(idle_cost(proc, lambda: subprocess.run(pause, check=True)))
        proc = subprocess.Popen(MPV + ["--pause", "--keep-open=yes", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mpv.append(idle_cost(proc, lambda: window_of(proc.pid)))
    # Ratios to an idle mpv mean little: the target is absolute.
    row(f"paused CPU s in {seconds} s", name, ours, "", None,
        (None, "<= 0.02  " + ("yes" if statistics.median(ours) <= 0.02 else "NO")))
    row(f"paused CPU s in {seconds} s, mpv", name, mpv, "", None)


def window_shown(cmd):
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                                   capture_output=True, text=True).stdout.strip()
            if found:
                return time.perf_counter() - t
            if time.perf_counter() - t > 30:
                raise RuntimeError("no window from " + cmd[0])
    finally:
        proc.kill()
        proc.wait()


def greys(window):
    """The grey levels (Qt's qGray weights) a window shows: their standard deviation and range."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-window_id", str(window), "-i",
                          os.environ["DISPLAY"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    levels = [(raw[i] * 11 + raw[i + 1] * 16 + raw[i + 2] * 5) // 32 for i in range(0, len(raw) - 2, 3)]
    return statistics.pstdev(levels), max(levels) - min(levels)


def aliasing(name):
    """A one-pixel checkerboard shown paused in the area: how far the grey strays from flat."""
    path = clip(name)

    def shown(cmd, window):
        """The grey spread a process's window shows once it has drawn."""
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            w = window(proc)
            time.sleep(1.5)
            return greys(w)
        finally:
            proc.kill()
            proc.wait()
    ours = [shown([VPBENCH, "show", path], lambda p: int(p.stdout.readline())) for _ in range(REPEAT)]
    mpv = [shown(MPV + ["--keepaspect=no", "--pause", path], lambda p: int(window_of(p.pid))) for _ in range(REPEAT)]
    ours, ours_range = [s for s, _ in ours], [r for _, r in ours]
    mpv, mpv_range = [s for s, _ in mpv], [r for _, r in mpv]
    row("checkerboard grey deviation", name, ours, "mpv", mpv, (2.0,))
    row("checkerboard grey range", name, ours_range, "mpv", mpv_range)


# Clips for playback with few cores, each with its frame rate.
STARVED_CLIPS = (("starved-h264-4k.mp4", 30), ("starved-hevc10-4k.mp4", 30), ("starved-av1-10bit-4k.webm", 30),
                 ("starved-av1-10bit-4k-grain.webm", 30), ("starved-av1-1080p.webm", 30),
                 ("starved-h264-1080p60.mp4", 60), ("starved-vp9-4k.webm", 30), ("starved-vp9-layers-4k.webm", 30))
# Each run is one player's 10 s of playback; 45 runs take about ten minutes, so fewer repeats than elsewhere.
STARVED_REPEAT = max(1, int(os.environ.get("STARVED_REPEAT", "1")))
STARVED_HOGS = max(1, int(os.environ.get("STARVED_HOGS", "1")))
SOUND_RATE = 48000
WINDOW_S = 10.0
RECOVERY_S = 10.0  # looked at after the hog
# Rows read from the top of the area: a picture drawn over the last one bit
# by bit (mpv's x11 output, short of CPU, shows its top rows new and the rest
# old for a while) changes them once.
STRIP = 8


def idlest_cpus():
    """The CPUs this process may use, the idlest over the last half second first."""
    def times():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *v = line.split()
                if name.startswith("cpu") and name != "cpu":
                    v = [int(x) for x in v[:8]]
                    out[int(name[3:])] = (v[3] + v[4], sum(v))
        return out
    before = times()
    time.sleep(0.5)
    after = times()
    allowed = os.sched_getaffinity(0)
    idle = {c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1])
            for c in after if c in before and c in allowed}
    return sorted(idle, key=lambda c: -idle[c])


def cpu_total(pid):
    """User + system CPU seconds of a process, its ended threads included (10 ms ticks)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def taskset(cpus):
    return ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []


class Capture:
    """What a window's video area shows and what the sound server plays, as they come.

    FFmpeg's x11grab reads the area's top rows at twice the clip's rate and mpdecimate, with every threshold
    at 0, keeps a frame whenever any pixel changed: each kept frame is a new picture, stamped (wall clock)
    when it was read. parec records the default sink's monitor."""

    def __init__(self, window, fps, cpus):
        self.pictures, self.pcm = [], bytearray()
        self.lock = threading.Lock()
        self.video = subprocess.Popen(taskset(cpus) + [
            "ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(2 * fps),
            "-window_id", str(window), "-video_size", f"698x{STRIP}", "-i", os.environ["DISPLAY"],
            "-vf", "mpdecimate=hi=0:lo=0:frac=0", "-copyts", "-fps_mode", "passthrough", "-enc_time_base", "1/1000",
            "-c:v", "wrapped_avframe", "-flush_packets", "1", "-f", "framecrc", "-"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.audio = subprocess.Popen(taskset(cpus) + [
                "parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le", f"--rate={SOUND_RATE}",
                "--channels=1", "--latency-msec=20"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except BaseException:
            self.video.kill()
            self.video.wait()
            raise
        self.started = time.time()
        threading.Thread(target=self._read_video, daemon=True).start()
        threading.Thread(target=self._read_sound, daemon=True).start()

    def _read_video(self):
        for line in self.video.stdout:
            if not line.startswith("#"):
                with self.lock:
                    self.pictures.append(int(line.split(",")[1]) / 1000)

    def _read_sound(self):
        while True:
            chunk = self.audio.stdout.read1(1 << 16)
            if not chunk:
                return
            with self.lock:
                self.pcm += chunk

    def wait_pictures(self, count, timeout):
        """The time of the `count`th frame read (the first is whatever the area showed), or None."""
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if len(self.pictures) >= count:
                    return self.pictures[count - 1]
            time.sleep(0.01)
        return None

    def cost(self):
        """CPU seconds the capture has taken so far."""
        return sum(cpu_total(p.pid) for p in (self.video, self.audio))

    def close(self):
        for p in (self.video, self.audio):
            p.terminate()
        for p in (self.video, self.audio):
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def sound_played(pcm):
    """Seconds of sound per wall second over 10 s from the sound's start, and the seconds looked at: the share
    of 5 ms blocks of the monitor that carry the clip's tone (a gap in the sound is silence there)."""
    samples = array.array("h", bytes(pcm[:len(pcm) // 2 * 2]))
    block = SOUND_RATE // 200
    levels = [sum(x * x for x in samples[i:i + block]) / block for i in range(0, len(samples) - block + 1, block)]
    if not levels:
        return 0.0, 0.0
    loud = sorted(levels)[int(0.9 * (len(levels) - 1))]
    if loud == 0:
        return 0.0, 0.0
    sounding = [level > 0.01 * loud for level in levels]  # power: a tenth of the tone's amplitude
    first = sounding.index(True)
    window = sounding[first:first + int(WINDOW_S * 200)]
    return sum(window) / len(window), len(window) / 200


def full_rate_after(pictures, since, fps, until):
    """Seconds from `since` to the first new picture from which a 0.5 s window holds the clip's rate, or None."""
    need = round(fps / 2)
    times = [t for t in pictures if t >= since]
    for i, t in enumerate(times):
        if t + 0.5 > until:
            break
        if i + need - 1 < len(times) and times[i + need - 1] < t + 0.5:
            return t - since
    return None


def watched_play(player, path, fps, cpus, capture_cpus, procs, mpv_status=None):
    """One player started on `cpus` (None: all) playing `path`, added to `procs`, its window read by x11grab on
    `capture_cpus`: the process, the capture, and when its first picture after Play came. mpv's status line goes
    to `mpv_status` (a file) where given."""
    if player == "ours":
        proc, window = our_player_choosing(path, taskset(cpus))
        procs.append(proc)
    else:
        args = MPV
        if mpv_status:
            args = [a for a in MPV if a != "--really-quiet"] + ["--msg-level=all=no,statusline=status",
                                                                 "--term-status-msg=AV ${avsync}"]
        proc = subprocess.Popen(taskset(cpus) + args + ["--keepaspect=no", path],
                                stdout=mpv_status or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        procs.append(proc)
        window = window_of(proc.pid)
    capture = Capture(window, fps, capture_cpus)
    try:
        if capture.wait_pictures(1, 5) is None:
            raise RuntimeError("x11grab read nothing")
        shown = 1
        if player == "ours":
            # The area may still be repainted after the dialog has gone: pictures count from Play.
            time.sleep(0.5)
            with capture.lock:
                shown = len(capture.pictures)
            subprocess.run(["xdotool", "mousemove", "--window", window, "38", "438", "click", "1"], check=True)
        first = capture.wait_pictures(shown + 1, 15)
        if first is None:
            raise RuntimeError(f"{player} showed no picture")
    except BaseException:
        capture.close()
        raise
    return proc, capture, first


def starved_play(player, path, fps, cpus, capture_cpus, hog=False):
    """One player playing `path` on `cpus` (None: all): new pictures a second and sound seconds a wall second
    over 10 s from the first picture and the player's CPU seconds a second over them; with `hog`, busy loops
    on the same CPUs for 5 s from 1 s after the first picture instead, and how soon after their end the
    pictures came back at the clip's rate."""
    out = {}
    procs, hogs, capture = [], [], None
    # mpv's status line tells how far its pictures are from the sound.
    status = tempfile.TemporaryFile()
    try:
        proc, capture, first = watched_play(player, path, fps, cpus, capture_cpus, procs, status)
        cpu0, at0 = cpu_total(proc.pid), time.time()
        if hog:
            time.sleep(max(0.0, first + 1 - time.time()))
            start = time.time()
            for _ in range(STARVED_HOGS):
                hogs.append(subprocess.Popen(taskset(cpus) + ["sh", "-c", "while :; do :; done"]))
            time.sleep(5)
            for h in hogs:
                h.kill()
            for h in hogs:
                h.wait()
            end = time.time()
            time.sleep(RECOVERY_S + 0.2)
            with capture.lock:
                pictures = list(capture.pictures)
            out["before"] = sum(first <= t < start for t in pictures) / (start - first)
            out["during"] = sum(start <= t < end for t in pictures) / (end - start)
            out["after"] = sum(end + 2 <= t < end + RECOVERY_S for t in pictures) / (RECOVERY_S - 2)
            recovery = full_rate_after(pictures, end, fps, end + RECOVERY_S)
            out["recovery"] = float("inf") if recovery is None else recovery
            out["full before"] = full_rate_after(pictures, first, fps, start) is not None
            out["seconds"] = [sum(first + k <= t < first + k + 1 for t in pictures)
                              for k in range(int(end + RECOVERY_S - first))]
            out["hog at"] = (start - first, end - first)
        else:
            time.sleep(max(0.0, first + WINDOW_S + 0.3 - time.time()))
            # The sound may start a little after the first picture: up to 3 s more for its 10 s.
            end = time.time() + 3
            while True:
                with capture.lock:
                    pcm = bytes(capture.pcm)
                played, seconds = sound_played(pcm)
                if seconds >= WINDOW_S or time.time() > end:
                    break
                time.sleep(0.25)
            out["cpu"] = (cpu_total(proc.pid) - cpu0) / (time.time() - at0)
            with capture.lock:
                pictures = list(capture.pictures)
            out["pictures"] = sum(first <= t < first + WINDOW_S for t in pictures) / WINDOW_S
            out["sound"], out["sound s"] = played, seconds
        out["capture"] = capture.cost() / (time.time() - capture.started)
        if proc.poll() is not None:
            raise RuntimeError(f"{player} ended while playing (exit status {proc.returncode})")
        if player != "ours":
            status.seek(0)
            gaps = [float(v) for v in re.findall(rb"AV\s+(-?[0-9.]+)", status.read())]
            out["av gap"] = max(map(abs, gaps)) if gaps else None
    finally:
        status.close()
        for h in hogs:
            h.kill()
            h.wait()
        if capture:
            capture.close()
        for p in procs:
            p.kill()
            p.wait()
    return out


def fmt(v):
    return "never" if v == float("inf") else f"{v:.3g}"


def starved_row(figure, what, ours, mpv, target, holds):
    om, olo, ohi = stats(ours)
    pm, plo, phi = stats(mpv)
    ratio = om / pm if pm and pm != float("inf") else float("inf")
    r = (figure, what, f"{fmt(om)} ({fmt(olo)}-{fmt(ohi)})", f"mpv {fmt(pm)} ({fmt(plo)}-{fmt(phi)})",
         "-" if om == pm == float("inf") else f"{ratio:.2f}", target, "yes" if holds(om, ratio) else "NO")
    rows.append(r)
    show(r)


def starved(name, fps):
    """Playback pinned to 1, 2 and all CPUs against mpv on the same CPUs; recovery after a hog on 1 CPU."""
    path = clip(name)
    print(f"  {name}: {STARVED_REPEAT} run(s) each, {STARVED_HOGS} busy loop(s); load {os.getloadavg()[0]:.1f}",
          flush=True)
    for count in (1, 2, 0):
        runs = {"ours": [], "mpv": []}
        for _ in range(STARVED_REPEAT):
            for player in ("ours", "mpv"):
                cpus = idlest_cpus()
                mine, capture = (cpus[:count], cpus[count:count + 1]) if 0 < count < len(cpus) else (None, None)
                r = starved_play(player, path, fps, mine, capture)
                runs[player].append(r)
                # Ours shows no picture out of time with the sound (the decoder's tests); mpv's may lag.
                gap = f", pictures up to {r['av gap']:.2f} s from the sound" if r.get("av gap") is not None else ""
                print(f"  {name}, {player} on {mine or 'all CPUs'} (capture on {capture or 'any'}): "
                      f"{r['pictures']:.2f} pictures/s{gap}, sound {r['sound']:.3f} over {r['sound s']:.1f} s, "
                      f"CPU {r['cpu']:.2f} s/s, capture {r['capture']:.3f} CPU s/s; load {os.getloadavg()[0]:.1f}",
                      flush=True)
        label = f"{count} CPU" + ("s" if count > 1 else "") if count else "all CPUs"
        ours, mpv = runs["ours"], runs["mpv"]
        starved_row(f"new pictures a second, {label}", name, [r["pictures"] for r in ours],
                    [r["pictures"] for r in mpv], ">= 1", lambda o, ratio: ratio >= 1)
        starved_row(f"sound s a wall s, {label}", name, [r["sound"] for r in ours], [r["sound"] for r in mpv],
                    "1 +- 0.02", lambda o, ratio: abs(o - 1) <= 0.02)
        if count == 2 and name == "starved-av1-10bit-4k.webm":
            starved_row("all pictures a second, 2 CPUs", name, [r["pictures"] for r in ours],
                        [r["pictures"] for r in mpv], f">= {0.99 * fps:.3g}", lambda o, ratio: o >= 0.99 * fps)
        if count == 0 and name == "starved-av1-1080p.webm":
            starved_row("playing CPU s per media s, all CPUs", name, [r["cpu"] for r in ours],
                        [r["cpu"] for r in mpv], "<= 0.75", lambda o, ratio: ratio <= 0.75)
    runs = {"ours": [], "mpv": []}
    for _ in range(STARVED_REPEAT):
        for player in ("ours", "mpv"):
            cpus = idlest_cpus()
            r = starved_play(player, path, fps, cpus[:1], cpus[1:2], hog=True)
            runs[player].append(r)
            print(f"  {name}, {player} on {cpus[:1]} with {STARVED_HOGS} busy loop(s) for 5 s: pictures/s "
                  f"{r['before']:.1f} before ({'' if r['full before'] else 'not '}at full rate), {r['during']:.1f} "
                  f"during, {r['after']:.1f} from 2 s after; full rate {fmt(r['recovery'])} s after; each second "
                  f"from the first picture (loops {r['hog at'][0]:.0f}-{r['hog at'][1]:.0f} s): "
                  f"{' '.join(map(str, r['seconds']))}; load {os.getloadavg()[0]:.1f}", flush=True)
    starved_row("full rate again after a hog s, 1 CPU", name, [r["recovery"] for r in runs["ours"]],
                [r["recovery"] for r in runs["mpv"]], "<= 1 s", lambda o, ratio: o <= 1)


STALL_S = 1.5      # the player stopped (SIGSTOP) this long
STALL_AT_S = 3.0   # after its first picture
STALL_AFTER_S = 6.0  # looked at after it goes on (SIGCONT)


def stall_play(player, path, fps, cpus, capture_cpus):
    """One player playing `path` on `cpus` (None: all), the whole process stopped for 1.5 s from 3 s after its
    first picture: seconds from SIGCONT to the first new picture that begins a 0.5 s window holding the clip's
    rate, looked for over 6 s, and the new pictures of each second from the first."""
    procs, capture = [], None
    try:
        proc, capture, first = watched_play(player, path, fps, cpus, capture_cpus, procs)
        time.sleep(max(0.0, first + STALL_AT_S - time.time()))
        stopped = time.time()
        os.kill(proc.pid, signal.SIGSTOP)
        time.sleep(STALL_S)
        os.kill(proc.pid, signal.SIGCONT)
        went_on = time.time()
        time.sleep(STALL_AFTER_S + 0.2)
        with capture.lock:
            pictures = list(capture.pictures)
        recovery = full_rate_after(pictures, went_on, fps, went_on + STALL_AFTER_S)
        if proc.poll() is not None:
            raise RuntimeError(f"{player} ended while playing (exit status {proc.returncode})")
        return {"recovery": float("inf") if recovery is None else recovery,
                "before": full_rate_after(pictures, first, fps, stopped) is not None,
                "seconds": [sum(first + k <= t < first + k + 1 for t in pictures)
                            for k in range(int(went_on + STALL_AFTER_S - first))]}
    finally:
        if capture:
            capture.close()
        for p in procs:
            p.kill()
            p.wait()


def stall(name, fps):
    """Playback stopped for 1.5 s, as by a disk spinning up: how soon the pictures come at the clip's rate
    again, ours beside mpv, on the 4 and 2 idlest CPUs and unpinned."""
    path = clip(name)
    print(f"  {name}: stopped {STALL_S} s from {STALL_AT_S:.0f} s; load {os.getloadavg()[0]:.1f}", flush=True)
    for count in (4, 2, 0):
        runs = {"ours": [], "mpv": []}
        for _ in range(REPEAT):
            for player in ("ours", "mpv"):
                cpus = idlest_cpus()
                mine, capture = (cpus[:count], cpus[count:count + 1]) if 0 < count < len(cpus) else (None, None)
                r = stall_play(player, path, fps, mine, capture)
                runs[player].append(r)
                print(f"  {name}, {player} on {mine or 'all CPUs'}: full rate {fmt(r['recovery'])} s after SIGCONT "
                      f"({'' if r['before'] else 'not '}at full rate before); pictures each second from the first "
                      f"(stopped {STALL_AT_S:.0f}-{STALL_AT_S + STALL_S:.1f} s): {' '.join(map(str, r['seconds']))}; "
                      f"load {os.getloadavg()[0]:.1f}", flush=True)
        label = f"{count} CPUs" if count else "all CPUs"
        starved_row(f"full rate after a 1.5 s stop s, {label}", name, [r["recovery"] for r in runs["ours"]],
                    [r["recovery"] for r in runs["mpv"]], "<= 1 s", lambda o, ratio: o <= 1)


class Monitor:
    """parec on the default sink's monitor: when the sound was first heard after a time (ms of CLOCK_MONOTONIC).
    The monitor runs on without a gap, so a sample's time follows from its count; every read bounds when the
    first was taken. Its own start lowers the sink's latency, which a sink that renders ahead (PulseAudio's null
    sink, up to 2 s) cannot take back: streams starting then are heard late, so it runs 3 s before it is used."""

    def __init__(self, env=None, settle=3.0):
        self.proc = subprocess.Popen(["parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                      f"--rate={SOUND_RATE}", "--channels=1", "--latency-msec=10"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.pcm, self.start = bytearray(), None
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(settle)

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(1 << 16)
            if not chunk:
                return
            now = time.monotonic() * 1000
            with self.lock:
                self.pcm += chunk
                first = now - len(self.pcm) / 2 / SOUND_RATE * 1000
                self.start = first if self.start is None else min(self.start, first)

    def heard(self, after, timeout=5.0):
        """When the sound was first heard (a hundredth of full scale) after `after`, or None."""
        block = SOUND_RATE // 200
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                samples = array.array("h", bytes(self.pcm[:len(self.pcm) // (2 * block) * 2 * block]))
                start = self.start
            first = 0 if start is None else max(0, int((after - start) * SOUND_RATE / 1000) // block * block)
            for i in range(first, len(samples) - block + 1, block):
                if max(abs(x) for x in samples[i:i + block]) > 328:
                    return start + i * 1000 / SOUND_RATE
            time.sleep(0.05)
        return None

    def blocks(self, a, b):
        """Whether each 5 ms block from `a` to `b` (ms) carried sound (a hundredth of full scale)."""
        block = SOUND_RATE // 200
        with self.lock:
            start = self.start
            if start is None:
                return []
            first = max(0, int((a - start) * SOUND_RATE / 1000))
            last = int((b - start) * SOUND_RATE / 1000)
            samples = array.array("h", bytes(self.pcm[2 * first:2 * last // 2 * 2]))
        return [max(map(abs, samples[i:i + block])) > 328 for i in range(0, len(samples) - block + 1, block)]

    def close(self):
        self.proc.kill()
        self.proc.wait()


def drag_heard(monitor, press, release):
    """The share of a drag's time (`press` to `release`, ms) with sound, and ms from the release until the sound
    plays on (the first block from which 100 ms carry sound without a gap), 5000 if it never did in 2 s."""
    during = monitor.blocks(press, release)
    after = monitor.blocks(release, release + 2000)
    back = next((i * 5 for i in range(len(after) - 19) if all(after[i:i + 20])), 5000)
    return sum(during) / max(1, len(during)), back


def our_drag_heard(monitor, path, pin, xs):
    """Our player pinned by `pin`, playing: a press at xs[0], a move to each other x 27 times a second, and the
    release right after the last; drag_heard of it."""
    proc, window = our_player_playing(path, pin)
    screen = Screen(window, (0, 0, 698, 422))
    try:
        screen.send(f"press {xs[0]} {BAR_Y}")
        for x in xs[1:]:
            time.sleep(1 / 27)
            screen.send(f"move {x} {BAR_Y}")
        screen.send("release")
        screen.wait_input(len(xs) + 1)
        time.sleep(2.1)
        with screen.lock:
            return drag_heard(monitor, screen.inputs[0], screen.inputs[len(xs)])
    finally:
        screen.close()
        proc.kill()
        proc.wait()


def mpv_drag_heard(monitor, path, pin, xs, maximum):
    """mpv pinned by `pin`, playing, told to seek exactly to each x's position at the times of our_drag_heard's
    inputs; drag_heard of it, the release at the last seek."""
    with mpv_shown(["--keep-open=yes", "--hr-seek=yes", path], pin) as (_, send):
        press = time.monotonic() * 1000
        for i, x in enumerate(xs):
            if i:
                time.sleep(1 / 27)
            send("seek", bar_target(x, maximum) / 1000.0, "absolute+exact")
        release = time.monotonic() * 1000
        time.sleep(2.1)
        return drag_heard(monitor, press, release)


def drag_sound(name):
    """A drag over a clip with a steady tone, while playing, as `drags` does it but there and back (forward
    moves may be steps, backward ones are seeks); mpv seeks exactly (absolute+exact) to the same positions at
    the same times. How much of the drag is heard, and how soon the sound plays on after
    the release (right after the last move; ours does nothing on it, nor is mpv told). Both players are pinned
    to the two CPUs of BENCH_DRAG_CPUS (else the two idlest) beside BENCH_DRAG_HOGS (1) busy loops, as on CI's loaded machine:
    unloaded, the frames a move asks for cost less than a seek, and our player steps to them, sound and all."""
    cpus = os.environ.get("BENCH_DRAG_CPUS") or ",".join(map(str, idlest_cpus()[:2]))
    pin = ["taskset", "-c", cpus]
    hogs = int(os.environ.get("BENCH_DRAG_HOGS", "1"))
    path = clip(name)
    maximum = int(numbers([VPBENCH, "length", path])[0])
    xs = list(range(100, 600, 10)) + list(range(600, 100, -10))
    figures = {"ours": [], "mpv": []}
    monitor = Monitor()
    try:
        for _ in range(REPEAT):
            loops = [subprocess.Popen(pin + ["sh", "-c", "while :; do :; done"]) for _ in range(hogs)]
            try:
                figures["ours"].append(our_drag_heard(monitor, path, pin, xs))
                figures["mpv"].append(mpv_drag_heard(monitor, path, pin, xs, maximum))
            finally:
                for h in loops:
                    h.kill()
                    h.wait()
            (oh, ob), (mh, mb) = figures["ours"][-1], figures["mpv"][-1]
            print(f"  {name}: ours heard {oh:.2f} of the drag, back {ob:.0f} ms after the release; "
                  f"mpv {mh:.2f}, {mb:.0f} ms", flush=True)
    finally:
        monitor.close()
    ours, mpv = figures["ours"], figures["mpv"]
    heard = statistics.median(h for h, _ in ours) >= statistics.median(h for h, _ in mpv)
    row("drag: share of its time heard", name, [h for h, _ in ours], "mpv exact seeks", [h for h, _ in mpv],
        (None, ">= mpv  " + ("yes" if heard else "NO")))
    back = statistics.median(b for _, b in ours)
    row("drag: release to sound ms", name, [b for _, b in ours], "mpv exact seeks", [b for _, b in mpv],
        (None, "<= 50  " + ("yes" if back <= 50 else "NO")))


def starts(name):
    """Click (ours: Play; mpv: loadfile) to the picture moving and to the sound heard, for the first Play and
    for a Play after Stop; and how far apart they begin (sound minus picture)."""
    path = clip(name)
    figures = {k: {"ours": [], "mpv": []} for k in ("first", "after Stop")}
    monitor = Monitor()

    def measure(screen, ask):
        sent = ask()
        moving = screen.wait_frame(1, sent)
        heard = monitor.heard(sent)
        if moving is None or heard is None:
            raise RuntimeError("no moving picture or no sound after the start")
        # frame 1 follows the start of motion by one frame's time
        return moving - 1000 / 30 - sent, heard - sent

    try:
        for _ in range(REPEAT):
            proc, window = our_player_choosing(path)
            screen = Screen(window, (0, 0, 698, 422))
            try:
                figures["first"]["ours"].append(measure(screen, lambda: screen.click(38, 438)))
                time.sleep(2)
                screen.click(200, 438)  # Stop
                time.sleep(1)
                figures["after Stop"]["ours"].append(measure(screen, lambda: screen.click(38, 438)))
            finally:
                screen.close()
                proc.kill()
                proc.wait()
            with mpv_shown(["--keepaspect=no", "--idle", "--force-window"]) as (window, send):
                screen = Screen(window, (0, 0, 698, 422))
                try:
                    figures["first"]["mpv"].append(measure(screen, lambda: send("loadfile", path)))
                    time.sleep(2)
                    send("stop")
                    time.sleep(1)
                    figures["after Stop"]["mpv"].append(measure(screen, lambda: send("loadfile", path)))
                finally:
                    screen.close()
            for kind, f in figures.items():
                (op, os_), (mp, ms) = f["ours"][-1], f["mpv"][-1]
                print(f"  {name}, {kind}: ours picture {op:.0f} ms, sound {os_:.0f} ms; "
                      f"mpv picture {mp:.0f} ms, sound {ms:.0f} ms", flush=True)
    finally:
        monitor.close()
    for kind, f in figures.items():
        ours, mpv = f["ours"], f["mpv"]
        row(f"{kind} Play: click to picture ms", name, [p for p, _ in ours], "mpv loadfile", [p for p, _ in mpv])
        row(f"{kind} Play: click to sound ms", name, [s for _, s in ours], "mpv loadfile", [s for _, s in mpv])
        apart = statistics.median(s - p for p, s in ours)
        soon = statistics.median(s for _, s in ours)
        row(f"{kind} Play: sound - picture ms", name, [s - p for p, s in ours], "", None,
            (None, f"|.| <= 50 {'yes' if abs(apart) <= 50 else 'NO'}, sound <= 300 {'yes' if soon <= 300 else 'NO'}"))


@contextlib.contextmanager
def sound_server(kind):
    """A sound server of its own with a null sink as it loads by default (PulseAudio's renders up to 2 s ahead
    while idle, and rewinds); the PULSE_SERVER its clients are given."""
    with tempfile.TemporaryDirectory() as d:
        if kind == "pulseaudio":
            env = dict(os.environ, PULSE_RUNTIME_PATH=d, PULSE_STATE_PATH=d)
            ready = os.path.join(d, "native")
            proc = subprocess.Popen(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "-L", "module-null-sink",
                                     "-L", f"module-native-protocol-unix socket={ready} auth-anonymous=1"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            address = "unix:" + ready
        else:
            ready = os.path.join(d, "ready")
            proc = subprocess.Popen([os.path.join(os.path.dirname(__file__), "..", "scripts", "pipewire-server.sh"), d],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            address = "unix:" + os.path.join(d, "pulse", "native")
        try:
            for _ in range(200):
                if os.path.exists(ready):
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError(f"{kind} did not start")
            yield address
        finally:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def longest_still(screen, sent, seconds=3.0):
    """From the first picture of the clip's start shown after `sent` (frame 0 or 1), the longest time one
    picture stood in the next `seconds` (ms)."""
    time.sleep(seconds + 0.5)
    with screen.lock:
        seen = [(t, f) for t, f in screen.frames if t >= sent and f >= 0]
    start = next((i for i, (_, f) in enumerate(seen) if f <= 1), None)
    if start is None:
        raise RuntimeError("the clip's start never showed")
    seen = [(t, f) for t, f in seen[start:] if t <= seen[start][0] + seconds * 1000]
    changes = [t for i, (t, f) in enumerate(seen) if i == 0 or f != seen[i - 1][1]]
    return max(b - a for a, b in zip(changes, changes[1:] + [seen[start][0] + seconds * 1000]))


def restarts(name, cpus=None):
    """Play, 2 s, Stop, 1 s, Play again (mpv: loadfile, stop, loadfile), with nothing recording the sink: the
    longest still picture after the first, for the first Play and the one after Stop, on PulseAudio's null sink
    as it loads by default and on PipeWire; both players pinned to `cpus` where given."""
    path = clip(name)
    where = f", {len(cpus)} CPUs" if cpus else ""
    for kind in ("pulseaudio", "pipewire"):
        figures = {k: {"ours": [], "mpv": []} for k in ("first", "after Stop")}
        for _ in range(REPEAT):
            with sound_server(kind) as address:
                prefix = ["env", "PULSE_SERVER=" + address] + taskset(cpus)
                proc, window = our_player_choosing(path, prefix)
                screen = Screen(window, (0, 0, 698, 422))
                try:
                    figures["first"]["ours"].append(longest_still(screen, screen.click(38, 438)))
                    screen.click(200, 438)  # Stop
                    time.sleep(1)
                    figures["after Stop"]["ours"].append(longest_still(screen, screen.click(38, 438)))
                finally:
                    screen.close()
                    proc.kill()
                    proc.wait()
            with sound_server(kind) as address:
                with mpv_shown(["--keepaspect=no", "--idle", "--force-window"],
                               ["env", "PULSE_SERVER=" + address] + taskset(cpus)) as (window, send):
                    screen = Screen(window, (0, 0, 698, 422))
                    try:
                        figures["first"]["mpv"].append(longest_still(screen, send("loadfile", path)))
                        send("stop")
                        time.sleep(1)
                        figures["after Stop"]["mpv"].append(longest_still(screen, send("loadfile", path)))
                    finally:
                        screen.close()
            print(f"  {name}, {kind}{where}: " + "; ".join(
                f"{k} ours {f['ours'][-1]:.0f} ms, mpv {f['mpv'][-1]:.0f} ms" for k, f in figures.items()), flush=True)
        for k, f in figures.items():
            ours = f["ours"]
            row(f"{k} Play: longest still ms", f"{name}, {kind}{where}", ours, "mpv loadfile", f["mpv"],
                (None, f"<= 300 {'yes' if statistics.median(ours) <= 300 else 'NO'}"))


def resizing(name, cpus=None):
    """Paused in the middle of the clip: the area enlarged to 900 x 544 until the refitted picture shows at its
    new right edge, median of 20 per run; ours from the rectangle told, mpv's (--vo=x11, paused) from the
    server's report of its window's new size. Both pinned to `cpus` where given."""
    pin = taskset(cpus)
    where = f"{name}, {len(cpus)} CPUs" if cpus else name
    ours, peer = [], []
    for _ in range(REPEAT):
        ours.append(statistics.median(numbers(pin + [VPBENCH, "resize", clip(name), "20"])))
        proc = subprocess.Popen(pin + MPV + ["--keepaspect=no", "--pause", "--start=50%", clip(name)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = window_of(proc.pid)
            time.sleep(2)
            peer.append(statistics.median(numbers([VPBENCH, "window-resize", window, "20"])))
        finally:
            proc.kill()
            proc.wait()
        print(f"  {where}: ours {ours[-1]:.1f} ms, mpv {peer[-1]:.1f} ms", flush=True)
    row("paused resize to refitted picture ms", where, ours, "mpv", peer, (1.0, ""))
    om = statistics.median(ours)
    print(f"  target <= 50 ms: {'yes' if om <= 50 else 'NO'} ({om:.1f})", flush=True)


def hdr():
    """4K 10-bit HEVC flagged HDR10 beside its very stream flagged SDR, and beside mpv --vo=x11 on it, all
    pinned to BENCH_CPUS (6-9): user + sys CPU s per media s of the whole process."""
    pin = ["taskset", "-c", os.environ.get("BENCH_CPUS", "6-9")]
    ours = {"hdr10-4k.mp4": [], "sdr10-4k.mp4": []}
    mpv = []
    for _ in range(REPEAT):
        for name in ours:
            cpu, _, _ = timed(pin + [VPBENCH, "play", clip(name)])
            ours[name].append(cpu / CLIP_SECONDS)
        cpu, _, _ = timed(pin + MPV + [clip("hdr10-4k.mp4")])
        mpv.append(cpu / CLIP_SECONDS)
    row("HDR10 playback CPU s per media s", "hdr10-4k.mp4", ours["hdr10-4k.mp4"], "ours, flagged SDR",
        ours["sdr10-4k.mp4"], (1.1,))
    row("HDR10 playback CPU s per media s", "hdr10-4k.mp4", ours["hdr10-4k.mp4"], "mpv --vo=x11", mpv, (1.0,))


# A film's size in Matroska with a default ASS track, and the same streams
# without it (make-clips.sh); its pictures are numbered 0-899 again every 30 s.
SUBS_FILM = ("subs-film.mkv", "nosubs-film.mkv")
FILM_PIECE_FRAMES = 900
SUBS_PLAY_S = 15.0
SUBS_JUMP_X = round(0.8 * 698)
# The slow disk: a USB stick's or a network share's pace, a third of a hard disk's.
SUBS_READ_MBPS = float(os.environ.get("SUBSFILE_READ_MBPS", "40"))


def uncache(path):
    """Drops the file's pages from the page cache (no root needed): its next reads come from the disk."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def cache(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(1 << 24):
            pass


def read_io(pid):
    """The process's rchar (bytes its reads returned) and read_bytes (bytes it made the disk read)."""
    with open(f"/proc/{pid}/io") as f:
        fields = dict(line.split(": ") for line in f.read().splitlines())
    return int(fields["rchar"]), int(fields["read_bytes"])


def disk_of(path):
    """MAJ:MIN of the whole disk holding `path`, or None (no block device: tmpfs, overlay)."""
    dev = os.stat(path).st_dev
    block = f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}"
    if not os.path.exists(block):
        return None
    block = os.path.realpath(block)
    if os.path.exists(os.path.join(block, "partition")):
        block = os.path.dirname(block)
    with open(os.path.join(block, "dev")) as f:
        return f.read().strip()


class SlowDisk:
    """A cgroup whose reads from the disk holding a file are held to `rate` bytes a second: cgroup v1's
    blkio throttle, else v2's io.max. `prefix` starts a command inside it; None where neither can be had."""

    def __init__(self, path, rate):
        self.dir, self.prefix, self.how = None, None, None
        disk = disk_of(path)
        if not disk:
            self.how = "no block device under " + path
            return
        mounts = [line.split() for line in open("/proc/mounts")]
        v1 = [m[1] for m in mounts if m[2] == "cgroup" and "blkio" in m[3].split(",")]
        v2 = [m[1] for m in mounts if m[2] == "cgroup2"]
        name = f"vpbench-subsfile-{os.getpid()}"
        for root, limit, line in ([(r, "blkio.throttle.read_bps_device", f"{disk} {int(rate)}") for r in v1] +
                                  [(r, "io.max", f"{disk} rbps={int(rate)}") for r in v2]):
            d = os.path.join(root, name)
            try:
                os.mkdir(d)
            except OSError as e:
                self.how = f"{root}: {e.strerror}"
                continue
            try:
                with open(os.path.join(d, limit), "w") as f:
                    f.write(line + "\n")
            except OSError as e:
                self.how = f"{d}/{limit}: {e.strerror}"
                os.rmdir(d)
                continue
            self.dir, self.how = d, f"{limit} {line} in {d}"
            self.prefix = ["sh", "-c", 'echo $$ >"$0" && exec "$@"', os.path.join(d, "cgroup.procs")]
            return

    def close(self):
        if self.dir:
            for _ in range(50):
                try:
                    os.rmdir(self.dir)
                    return
                except OSError:
                    time.sleep(0.1)


def ours_subsfile(path, prefix=(), watch=None, jump_after=2.0, maximum=None, timeout=10.0):
    """The real program, `path` chosen in its dialog: s from the Play click to a picture; with `watch`, the
    bytes read (rchar, read_bytes) from the choice until `watch` s after that picture; with `maximum`, then ms
    from a click at 80 % of the bar (`jump_after` s after the picture, or after `watch`) until that position's
    picture is on the screen. Figures not reached within `timeout` s count as `timeout`."""
    for attempt in range(3):
        out, start = {}, []
        proc, window = our_player_choosing(path, prefix, lambda pid: start.append(read_io(pid)))
        caption = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if caption == path:
            break
        # The first dialog of a session can come up after the path was typed.
        print(f"  the dialog did not take {path} (caption {caption!r}): again", flush=True)
        proc.kill()
        proc.wait()
    else:
        raise RuntimeError("the dialog never took " + path)
    screen = Screen(window, (0, 0, 698, 422))
    try:
        if screen.wait_frame(-1, 0, timeout) is None:
            raise RuntimeError("the video area never showed black")
        sent = screen.click(38, 438)
        shown = screen.wait_picture(sent, timeout)
        out["play"] = (shown - sent) / 1000 if shown else timeout
        shown = shown or sent + timeout * 1000
        if watch:
            time.sleep(max(0.0, (shown + watch * 1000) / 1000 - time.monotonic()))
            now = read_io(proc.pid)
            out["rchar"], out["read_bytes"] = now[0] - start[0][0], now[1] - start[0][1]
        else:
            time.sleep(jump_after)
        if maximum:
            target = frame_at(bar_target(SUBS_JUMP_X, maximum)) % FILM_PIECE_FRAMES
            sent = screen.click(SUBS_JUMP_X, BAR_Y)
            shown = screen.wait_frame(target, sent, timeout)
            out["jump"] = shown - sent if shown else timeout * 1000
            now = read_io(proc.pid)
            out["rchar all"], out["read_bytes all"] = now[0] - start[0][0], now[1] - start[0][1]
        if proc.poll() is not None:
            raise RuntimeError(f"the player ended (exit status {proc.returncode})")
        return out
    finally:
        screen.close()
        proc.kill()
        proc.wait()


def mpv_subsfile(path, prefix=(), watch=SUBS_PLAY_S):
    """mpv playing `path` from its start: the bytes it read until `watch` s after its first picture."""
    proc = subprocess.Popen(list(prefix) + MPV + ["--keepaspect=no", path], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        screen = Screen(window_of(proc.pid), (0, 0, 698, 422))
        try:
            shown = screen.wait_picture(0)
            if shown is None:
                raise RuntimeError("mpv showed no picture")
            time.sleep(max(0.0, (shown + watch * 1000) / 1000 - time.monotonic()))
            rchar, read_bytes = read_io(proc.pid)
            return {"rchar": rchar, "read_bytes": read_bytes}
        finally:
            screen.close()
    finally:
        proc.kill()
        proc.wait()


def subsfile():
    """A film's size with a default subtitle track against the same file without it: what the player reads
    from the choice to 15 s of playing (cold page cache; mpv on the subtitled file beside it), and Play to the
    first picture and a click at 80 % of the bar to its picture, from the page cache and from a slow disk (a
    cgroup's read limit, cache dropped before each run). BENCH_SUBS_CPUS pins every player to those CPUs."""
    subs, bare = clip(SUBS_FILM[0]), clip(SUBS_FILM[1])
    cpus = os.environ.get("BENCH_SUBS_CPUS")
    pin = ["taskset", "-c", cpus] if cpus else []
    where = f"{SUBS_FILM[0]}, CPUs {cpus}" if cpus else SUBS_FILM[0]
    maximum = int(numbers(pin + [VPBENCH, "length", subs])[0])
    mb = lambda b: b / 1e6
    print(f"  {SUBS_FILM[0]}: {mb(os.path.getsize(subs)):.0f} MB, {maximum / 1000:.1f} s; "
          f"{SUBS_FILM[1]}: {mb(os.path.getsize(bare)):.0f} MB; the page cache dropped by posix_fadvise", flush=True)

    # Bytes read, each file (and mpv's run) dropped from the page cache first.
    cold = {"ours": [], "bare": [], "mpv": []}
    for _ in range(REPEAT):
        for key, path in (("ours", subs), ("bare", bare)):
            uncache(path)
            cold[key].append(ours_subsfile(path, pin, watch=SUBS_PLAY_S))
        uncache(subs)
        cold["mpv"].append(mpv_subsfile(subs, pin))
        (o, b, m) = (cold[k][-1] for k in ("ours", "bare", "mpv"))
        print(f"  {where}, cold, {SUBS_PLAY_S:.0f} s: rchar / read_bytes MB: ours {mb(o['rchar']):.0f} / "
              f"{mb(o['read_bytes']):.0f} (Play to picture {o['play']:.3f} s), without the track "
              f"{mb(b['rchar']):.0f} / {mb(b['read_bytes']):.0f} ({b['play']:.3f} s), "
              f"mpv {mb(m['rchar']):.0f} / {mb(m['read_bytes']):.0f}", flush=True)
    for kind in ("rchar", "read_bytes"):
        figure = f"bytes read in {SUBS_PLAY_S:.0f} s, {kind}, MB"
        ours = [mb(r[kind]) for r in cold["ours"]]
        row(figure, where, ours, "without the track", [mb(r[kind]) for r in cold["bare"]], (1.1,))
        row(figure, where, ours, "mpv", [mb(r[kind]) for r in cold["mpv"]])
    row("Play to first picture s, cold page cache", where, [r["play"] for r in cold["ours"]], "without the track",
        [r["play"] for r in cold["bare"]], (1.1,))

    def pair(label, prefix, drop, timeout):
        runs = {"ours": [], "bare": []}
        for _ in range(REPEAT):
            for key, path in (("ours", subs), ("bare", bare)):
                if drop:
                    uncache(path)
                runs[key].append(ours_subsfile(path, prefix, maximum=maximum, timeout=timeout))
            o, b = runs["ours"][-1], runs["bare"][-1]
            print(f"  {where}, {label}: Play to picture {o['play']:.3f} s, click at 80 % {o['jump']:.0f} ms, "
                  f"rchar / read_bytes {mb(o['rchar all']):.0f} / {mb(o['read_bytes all']):.0f} MB; without the "
                  f"track {b['play']:.3f} s, {b['jump']:.0f} ms, {mb(b['rchar all']):.0f} / "
                  f"{mb(b['read_bytes all']):.0f} MB", flush=True)
        row(f"Play to first picture s, {label}", where, [r["play"] for r in runs["ours"]], "without the track",
            [r["play"] for r in runs["bare"]], (1.1,))
        row(f"click at 80 % to its picture ms, {label}", where, [r["jump"] for r in runs["ours"]],
            "without the track", [r["jump"] for r in runs["bare"]], (1.1,))

    for path in (subs, bare):
        cache(path)
    pair("page cache", pin, False, 10.0)
    slow = SlowDisk(subs, SUBS_READ_MBPS * 1e6)
    try:
        if slow.prefix is None:
            print(f"  no slow disk: {slow.how}", flush=True)
        else:
            print(f"  slow disk: {slow.how}", flush=True)
            pair(f"{SUBS_READ_MBPS:g} MB/s disk", slow.prefix + pin, True, 30.0)
    finally:
        slow.close()


def startup():
    ours = [window_shown([PLAYER]) for _ in range(REPEAT)]
    mpv = [window_shown(MPV + ["--idle", "--force-window"]) for _ in range(REPEAT)]
    row("start-up to window shown s", "-", ours, "mpv --idle --force-window", mpv)


def main():
    print(f"repeats: {REPEAT}; cores: {os.cpu_count()}", flush=True)
    show(HEAD)
    # BENCH_ONLY=jumps,drags runs only those parts: playback, aliasing,
    # area, opening, seeking, jumps, drags, dragsound, tick, paused, resizing, startup, starts, restarts, hdr, subsfile,
    # starved, stall.
    # BENCH_CLIPS=audio.mp3,vp9-720p.webm takes only those of the playback,
    # opening and starved clips.
    only = set(filter(None, os.environ.get("BENCH_ONLY", "").split(",")))
    wanted = lambda part: not only or part in only
    some = set(filter(None, os.environ.get("BENCH_CLIPS", "").split(",")))
    clips = lambda *names: [n for n in names if not some or n in some]
    if wanted("playback"):
        for name in clips("h264-1080p.mp4"):
            memory(playback(name), name)
        for name in clips("h264-1080p-gop30.mp4", "pattern-1080p.mp4", "pattern-720p.mp4", "hevc-720p.mp4",
                          "vp9-720p.webm", "audio.mp3"):
            playback(name)
        for name in clips("h264-4k.mp4", "hevc10-4k.mp4"):
            memory(playback(name), name)
    if wanted("area"):
        area_memory()
    if wanted("aliasing"):
        for name in ("checker-1920x1080.mkv", "checker-3840x2160.mkv"):
            aliasing(name)
    if wanted("opening"):
        for name in clips("h264-1080p.mp4", "pattern-1080p.mp4", "hevc-720p.mp4", "vp9-720p.webm"):
            opening(name)
        if clips("subs-1080p.mkv"):
            opening_subtitled("subs-1080p.mkv", "nosubs-1080p.mkv")
    if wanted("seeking"):
        for name in ("h264-1080p.mp4", "h264-1080p-gop30.mp4", "frames-1080p.mp4", "frames-1080p-gop30.mp4"):
            seeking(name)
    if wanted("jumps"):
        for name, target in (("frames-1080p.mp4", 0.7), ("frames-pattern-1080p.mp4", 0.9),
                             ("frames-1080p-gop30.mp4", 0.9)):
            jumps(name, target)
    if wanted("drags"):
        drags("frames-1080p.mp4", 10, 100)
        drags("frames-1080p-gop30.mp4", 25, 50)
    if wanted("tick"):
        tick("h264-1080p.mp4")
    if wanted("paused"):
        paused("h264-1080p.mp4")
    if wanted("startup"):
        startup()
    if wanted("resizing"):
        for name in ("hevc10-4k.mp4", "h264-1080p.mp4"):
            resizing(name)
            resizing(name, idlest_cpus()[:2])
    if wanted("dragsound"):
        drag_sound("frames-sound-1080p.mp4")
    if wanted("starts"):
        starts("frames-sound-1080p.mp4")
    if wanted("restarts"):
        restarts("frames-sound-1080p.mp4")
        restarts("frames-sound-1080p.mp4", idlest_cpus()[:2])
    if wanted("hdr"):
        hdr()
    if wanted("subsfile"):
        subsfile()
    if wanted("starved"):
        for name, fps in STARVED_CLIPS:
            if not some or name in some:
                starved(name, fps)
    if wanted("stall"):
        stall("stall-1080p.mp4", 30)
    print()
    widths = [max(len(str(r[i])) for r in [HEAD] + rows) for i in range(7)]
    for r in [HEAD] + rows:
        show(r, widths)


if __name__ == "__main__":
    main()
