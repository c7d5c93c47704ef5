#!/usr/bin/env python3
"""Runs the player's benchmarks beside its peers and prints the ratios.

Every figure is measured in the same run for ours and for each peer, on the
same clip and the same 698 x 422 video area, BENCH_REPEAT times (at least 5).
"""
import json, os, random, socket, statistics, subprocess, sys, tempfile, threading, time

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
        holds = ("yes" if ratio <= target[0] else "NO") if target else ""
        r = (figure, what, f"{om:.3g} ({olo:.3g}-{ohi:.3g})", f"{peer_name} {pm:.3g} ({plo:.3g}-{phi:.3g})",
             f"{ratio:.2f}", f"<= {target[0]}" if target else "", holds)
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


def play_to_picture(path):
    """The real program, `path` chosen as a user does it: s from the Play click to a picture on the screen."""
    proc, window = our_player_choosing(path)
    screen = Screen(window, (0, 0, 698, 422))
    try:
        if screen.wait_frame(-1, 0) is None:
            raise RuntimeError("the video area never showed black")
        count = len(screen.inputs) + 1
        screen.send("click 38 438")
        sent = screen.wait_input(count)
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


def our_player_choosing(path):
    """The real program, its window up for a second, then `path` chosen in its dialog; its window."""
    proc = subprocess.Popen([PLAYER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = window_of(proc.pid, "^Видеоплеер$")
    time.sleep(1.0)
    subprocess.run(["xdotool", "mousemove", "--window", window, "280", "438", "click", "1"], check=True)
    time.sleep(1.0)
    subprocess.run(["xdotool", "type", "--delay", "2", path], check=True)
    for _ in range(5):
        subprocess.run(["xdotool", "key", "Return"], check=True)
        time.sleep(0.4)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name == path:
            break
    return proc, window


def our_player_playing(path):
    """The real program with `path` chosen in its dialog and playing; its window."""
    proc, window = our_player_choosing(path)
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
            def click(x):
                count = len(screen.inputs) + 1  # before the probe can answer
                screen.send(f"click {x} {BAR_Y}")
                return screen.wait_input(count)
            ours.append(time_jumps(screen, xs, maximum, click))
        finally:
            screen.close()
            proc.kill()
            proc.wait()
        with tempfile.TemporaryDirectory() as d:
            sock_path = os.path.join(d, "ipc")
            proc = subprocess.Popen(MPV + ["--keepaspect=no", "--keep-open=yes", "--hr-seek=yes",
                                           "--input-ipc-server=" + sock_path, path],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = window_of(proc.pid)
            time.sleep(1.5)
            screen = Screen(window, (0, 0, 698, 422))
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(sock_path)

                def seek(x):
                    sent = time.monotonic() * 1000
                    # mpv's exact seek shows the first frame at or after the
                    # time; ours, the frame the time falls in: asked for just
                    # before that frame's start, mpv shows the same one.
                    start = frame_at(bar_target(x, maximum)) * 1000 / 30 - 0.05
                    command = {"command": ["seek", start / 1000.0, "absolute+exact"]}
                    s.sendall((json.dumps(command) + "\n").encode())
                    return sent
                mpv.append(time_jumps(screen, xs, maximum, seek))
            finally:
                screen.close()
                proc.kill()
                proc.wait()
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


def startup():
    ours = [window_shown([PLAYER]) for _ in range(REPEAT)]
    mpv = [window_shown(MPV + ["--idle", "--force-window"]) for _ in range(REPEAT)]
    row("start-up to window shown s", "-", ours, "mpv --idle --force-window", mpv)


def main():
    print(f"repeats: {REPEAT}; cores: {os.cpu_count()}", flush=True)
    show(HEAD)
    # BENCH_ONLY=jumps,drags runs only those parts: playback, aliasing,
    # opening, seeking, jumps, drags, tick, paused, startup.
    # BENCH_CLIPS=audio.mp3,vp9-720p.webm takes only those of the playback
    # and opening clips.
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
    if wanted("aliasing"):
        for name in ("checker-1920x1080.mkv", "checker-3840x2160.mkv"):
            aliasing(name)
    if wanted("opening"):
        for name in clips("h264-1080p.mp4", "pattern-1080p.mp4", "hevc-720p.mp4", "vp9-720p.webm"):
            opening(name)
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
    print()
    widths = [max(len(str(r[i])) for r in [HEAD] + rows) for i in range(7)]
    for r in [HEAD] + rows:
        show(r, widths)


if __name__ == "__main__":
    main()
