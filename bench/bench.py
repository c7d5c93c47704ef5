#!/usr/bin/env python3
"""Runs the player's benchmarks beside its peers and prints the ratios.

Every figure is measured in the same run for ours and for each peer, on the
same clip and the same 698 x 422 video area, BENCH_REPEAT times (at least 5).
"""
import json, os, random, socket, statistics, subprocess, sys, tempfile, time

BUILD = sys.argv[1]
CLIPS = sys.argv[2]
REPEAT = max(5, int(os.environ.get("BENCH_REPEAT", "5")))
VPBENCH = os.path.join(BUILD, "vpbench")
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


def opening(name):
    path = clip(name)
    ours, inside, mpv = [], [], []
    for _ in range(REPEAT):
        t = time.perf_counter()
        inside += numbers([VPBENCH, "open", path])
        ours.append(time.perf_counter() - t)
        t = time.perf_counter()
        subprocess.run(MPV + ["--frames=1", "--ao=null", path], check=True)
        mpv.append(time.perf_counter() - t)
    row("open to first frame, whole process s", name, ours, "mpv --frames=1", mpv, (1.0,))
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

            def command(*args):
                f.write((json.dumps({"command": list(args)}) + "\n").encode())

            while True:  # loaded and shown
                command("get_property", "duration")
                msg = json.loads(f.readline())
                while "error" not in msg:
                    msg = json.loads(f.readline())
                if msg.get("error") == "success":
                    break
                time.sleep(0.05)
            out = []
            for p in positions:
                t = time.perf_counter()
                command("seek", p / 1000.0, "absolute+exact")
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


def startup():
    ours = [window_shown([PLAYER]) for _ in range(REPEAT)]
    mpv = [window_shown(MPV + ["--idle", "--force-window"]) for _ in range(REPEAT)]
    row("start-up to window shown s", "-", ours, "mpv --idle --force-window", mpv)


def main():
    print(f"repeats: {REPEAT}; cores: {os.cpu_count()}", flush=True)
    show(HEAD)
    rss = playback("h264-1080p.mp4")
    memory(rss, "h264-1080p.mp4")
    for name in ("h264-1080p-gop30.mp4", "vp9-720p.webm", "audio.mp3"):
        playback(name)
    for name in ("h264-1080p.mp4", "vp9-720p.webm"):
        opening(name)
    for name in ("h264-1080p.mp4", "h264-1080p-gop30.mp4"):
        seeking(name)
    tick("h264-1080p.mp4")
    startup()
    print()
    widths = [max(len(str(r[i])) for r in [HEAD] + rows) for i in range(7)]
    for r in [HEAD] + rows:
        show(r, widths)


main()
