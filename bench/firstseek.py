#!/usr/bin/env python3
"""The first seek of a fresh start, as a new user meets it: the program started anew, a file not read before
(a copy under a new name, dropped from the page cache) chosen in its dialog, a recorder on the sink's monitor
started FS_REC_LEAD (1) s before Play, then 1.5 s after Play the first click on the bar at x 500 (or Pause and
a drag of five moves, 300 to 500), and 1 s later a second click at x 250 (or a second drag of five moves, back
to 250). From each release: when the picture shows the target and when it moves on, the longest still
picture, and when the sound plays on (100 ms without a gap) on the monitor; also the longest still picture
between Play and the first seek.

    firstseek.py BUILD CLIP... (inside scripts/testenv.sh; clips from bench/make-firstseek-clips.sh)

FS_RUNS (1): runs of each clip; FS_MODE: click | drag | both (both); FS_SERVER: shared (testenv.sh's) |
pulseaudio (a fresh one each run, its null sink as it loads by default) | norewinds (fresh, as testenv.sh
loads it) | pipewire (fresh); FS_IDLE (0): seconds a fresh server idles before the player starts; FS_CPUS: a
taskset list for the player and FS_HOGS (0) busy loops; FS_PLAYER: ours | mpv (loadfile, exact seeks at the
same times); FS_GST_DEBUG: the player's GST_DEBUG, its log in FS_LOGS; FS_PULSE_LOG: a folder for a fresh
PulseAudio's log at -vvvv. One line of JSON a run on standard output (times in ms, None: not seen).
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

sys.argv = sys.argv[:1] + [sys.argv[1], os.path.dirname(os.path.abspath(sys.argv[2]))] + sys.argv[2:]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

BUILD, CLIPS = os.path.abspath(sys.argv[1]), sys.argv[3:]
RUNS = int(os.environ.get("FS_RUNS", "1"))
MODE = os.environ.get("FS_MODE", "both")
SERVER = os.environ.get("FS_SERVER", "shared")
IDLE = float(os.environ.get("FS_IDLE", "0"))
CPUS = os.environ.get("FS_CPUS", "")
HOGS = int(os.environ.get("FS_HOGS", "0"))
GST_DEBUG = os.environ.get("FS_GST_DEBUG", "")
LOGS = os.environ.get("FS_LOGS", "")
PLAYER = os.environ.get("FS_PLAYER", "ours")  # ours | mpv
LEAD = float(os.environ.get("FS_REC_LEAD", "1.0"))  # seconds the recorder runs before Play


def sound_back(rec, release):
    """ms from the release until the sound plays on (100 ms without a gap), 5000 if not within 3 s; and the
    longest silence in the 3 s."""
    after = rec.blocks(release, release + 3000)
    back = next((i * 5 for i in range(len(after) - 19) if all(after[i:i + 20])), 5000)
    longest = run = 0
    for b in after:
        run = 0 if b else run + 5
        longest = max(longest, run)
    return back, longest


def picture_after(screen, release, target, seconds=2.0):
    """ms from the release to the target's picture (a few frames on allowed) and to the first picture after it
    (moving on); the longest any picture stood from the release over `seconds`."""
    with screen.lock:
        seen = [(t - release, f) for t, f in screen.frames if t >= release - 200]
    before = [f for t, f in seen if t < 0]
    last = before[-1] if before else None
    seen = [(t, f) for t, f in seen if 0 <= t <= seconds * 1000]
    # ten bits: numbers wrap at 1024
    there = next(((t, f) for t, f in seen if f >= 0 and (f - target + 3) % 1024 <= 18), None)
    on = next((t for t, f in seen if t > there[0] and f >= 0 and f != there[1]), None) if there else None
    changes = [0.0] + [t for i, (t, f) in enumerate(seen) if f != (seen[i - 1][1] if i else last)]
    still = max(b - a for a, b in zip(changes, changes[1:] + [seconds * 1000]))
    return (round(there[0]) if there else None), (round(on) if on is not None else None), round(still)


def fresh_copy(path, folder):
    """A copy under a new name, dropped from the page cache."""
    name = os.path.join(folder, f"{random.randrange(1 << 30):08x}-{os.path.basename(path)}")
    shutil.copyfile(path, name)
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
    return name


def one_run(path, mode, address):
    env = dict(os.environ)
    if address:
        env["PULSE_SERVER"] = address
    pin = ["taskset", "-c", CPUS] if CPUS else []
    log = None
    prefix = ["env"] + ([f"PULSE_SERVER={address}"] if address else [])
    if GST_DEBUG:
        log = os.path.join(LOGS or tempfile.gettempdir(), f"gst-{os.getpid()}-{time.time():.0f}-{mode}.log")
        prefix += [f"GST_DEBUG={GST_DEBUG}", f"GST_DEBUG_FILE={log}"]
    maximum = int(bench.numbers([bench.VPBENCH, "length", path])[0])
    hogs = [subprocess.Popen(pin + ["sh", "-c", "while :; do :; done"]) for _ in range(HOGS)]
    rec = None
    t0 = time.monotonic()
    proc, window = bench.our_player_choosing(path, prefix + pin)
    screen = bench.Screen(window, (0, 0, 698, 422))
    try:
        time.sleep(0.3)
        rec = bench.Monitor(env, settle=0)  # as a recorder started just before Play leaves the sink
        time.sleep(LEAD)
        play = screen.click(38, 438)
        time.sleep(1.5 - (time.monotonic() * 1000 - play) / 1000)
        x = 500
        if mode == "click":
            release = screen.click(x, bench.BAR_Y)
        else:
            screen.click(120, 438)  # Pause
            time.sleep(0.3)
            n = len(screen.inputs)
            screen.send(f"press 300 {bench.BAR_Y}")
            for mx in range(340, x + 1, 40):
                time.sleep(0.02)
                screen.send(f"move {mx} {bench.BAR_Y}")
            screen.send("release")
            release = screen.wait_input(n + 7)
        time.sleep(1.0)
        x2 = 250
        if mode == "click":
            second = screen.click(x2, bench.BAR_Y)
        else:  # a second drag of five moves, backward from where the first left off
            n = len(screen.inputs)
            screen.send(f"press 450 {bench.BAR_Y}")
            for mx in range(410, x2 - 1, -40):
                time.sleep(0.02)
                screen.send(f"move {mx} {bench.BAR_Y}")
            screen.send("release")
            second = screen.wait_input(n + 7)
        time.sleep(3.0)
        target = bench.frame_at(bench.bar_target(x, maximum))
        target2 = bench.frame_at(bench.bar_target(x2, maximum))
        there, on, still = picture_after(screen, release, target, 1.0)
        back, silent = sound_back(rec, release)
        there2, on2, still2 = picture_after(screen, second, target2, 2.0)
        back2, silent2 = sound_back(rec, second)
        with screen.lock:
            shown_play = next((t - play for t, f in screen.frames if t >= play and f >= 1), None)
        heard_play = next((i * 5 for i, b in enumerate(rec.blocks(play, play + 3000)) if b), None)
        # The longest still picture from the first after Play until the first seek.
        with screen.lock:
            between = [(t, f) for t, f in screen.frames if play <= t < release and f >= 0]
        marks = [t for i, (t, f) in enumerate(between) if i == 0 or f != between[i - 1][1]]
        play_still = round(max(b - a for a, b in zip(marks, marks[1:] + [release]))) if marks else None
        return {"clip": os.path.basename(path).split("-", 1)[1], "mode": mode, "server": SERVER, "idle": IDLE,
                "cpus": CPUS, "hogs": HOGS, "build": BUILD, "play_picture": shown_play and round(shown_play),
                "play_sound": heard_play, "play_still": play_still, "target_ms": there, "moving_ms": on, "still_ms": still, "sound_ms": back,
                "silent_ms": silent, "second_target_ms": there2, "second_moving_ms": on2, "second_still_ms": still2,
                "second_sound_ms": back2, "second_silent_ms": silent2, "log": log,
                "wall": round(time.monotonic() - t0, 1), "lead": LEAD}
    finally:
        screen.close()
        proc.kill()
        proc.wait()
        if rec:
            rec.close()
        for h in hogs:
            h.kill()
            h.wait()


def mpv_run(path, mode, address):
    """mpv on the same clip: loadfile as Play, then exact seeks at the times our clicks come."""
    env = dict(os.environ)
    prefix = ["env"] + ([f"PULSE_SERVER={address}"] if address else []) + (["taskset", "-c", CPUS] if CPUS else [])
    if address:
        env["PULSE_SERVER"] = address
    maximum = int(bench.numbers([bench.VPBENCH, "length", path])[0])
    hogs = [subprocess.Popen(["taskset", "-c", CPUS, "sh", "-c", "while :; do :; done"]) for _ in range(HOGS)] if CPUS else []
    rec = None
    try:
        with bench.mpv_shown(["--keepaspect=no", "--idle", "--force-window", "--hr-seek=yes"], prefix) as (window, send):
            screen = bench.Screen(window, (0, 0, 698, 422))
            try:
                rec = bench.Monitor(env, settle=0)  # as a recorder started just before Play leaves the sink
                time.sleep(LEAD)
                play = send("loadfile", path)
                time.sleep(1.5 - (time.monotonic() * 1000 - play) / 1000)
                x, x2 = 500, 250
                pos = lambda x: (bench.frame_at(bench.bar_target(x, maximum)) * 1000 / 30 - 0.05) / 1000
                if mode == "drag":
                    send("set", "pause", "yes")
                    time.sleep(0.3)
                    for mx in range(300, x, 40):
                        send("seek", pos(mx), "absolute+exact")
                        time.sleep(0.02)
                    release = send("seek", pos(x), "absolute+exact")
                    send("set", "pause", "no")
                else:
                    release = send("seek", pos(x), "absolute+exact")
                time.sleep(1.0)
                second = send("seek", pos(x2), "absolute+exact")
                time.sleep(3.0)
                target = bench.frame_at(bench.bar_target(x, maximum))
                target2 = bench.frame_at(bench.bar_target(x2, maximum))
                there, on, still = picture_after(screen, release, target, 1.0)
                back, silent = sound_back(rec, release)
                there2, on2, still2 = picture_after(screen, second, target2, 2.0)
                back2, silent2 = sound_back(rec, second)
                return {"clip": os.path.basename(path).split("-", 1)[1], "mode": mode, "server": SERVER, "idle": IDLE,
                        "cpus": CPUS, "hogs": HOGS, "build": "mpv", "play_picture": None, "play_sound": None,
                        "target_ms": there, "moving_ms": on, "still_ms": still, "sound_ms": back,
                        "silent_ms": silent, "second_target_ms": there2, "second_moving_ms": on2,
                        "second_still_ms": still2, "second_sound_ms": back2, "second_silent_ms": silent2, "log": None,
                        "wall": 0}
            finally:
                screen.close()
    finally:
        if rec:
            rec.close()
        for h in hogs:
            h.kill()
            h.wait()


def main():
    modes = ["click", "drag"] if MODE == "both" else [MODE]
    run = mpv_run if PLAYER == "mpv" else one_run
    folder = tempfile.mkdtemp(prefix="firstseek-", dir=os.environ.get("FS_DIR", os.path.dirname(os.path.abspath(CLIPS[0]))))
    try:
        for _ in range(RUNS):
            for clip in CLIPS:
                for mode in modes:
                    path = fresh_copy(clip, folder)
                    if SERVER == "shared":
                        result = run(path, mode, None)
                    else:
                        kind = "pipewire" if SERVER == "pipewire" else "pulseaudio"
                        with server(kind, SERVER == "norewinds") as address:
                            time.sleep(IDLE)
                            result = run(path, mode, address)
                    os.unlink(path)
                    print(json.dumps(result), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def server(kind, norewinds):
    return bench.sound_server(kind) if kind == "pipewire" else pulse_server(norewinds)


class pulse_server:
    """A PulseAudio of its own with a null sink: as it loads by default (rendering ahead while idle, with
    rewinds) or as testenv.sh loads it (norewinds); FS_PULSE_LOG: a folder for its log at -vvvv."""

    def __init__(self, norewinds):
        self.norewinds = norewinds

    def __enter__(self):
        self.dir = tempfile.mkdtemp()
        ready = os.path.join(self.dir, "native")
        env = dict(os.environ, PULSE_RUNTIME_PATH=self.dir, PULSE_STATE_PATH=self.dir)
        logs = os.environ.get("FS_PULSE_LOG")
        out = open(os.path.join(logs, f"pulse-{time.time():.0f}.log"), "w") if logs else subprocess.DEVNULL
        sink = "module-null-sink sink_name=null" + (" norewinds=1" if self.norewinds else "")
        self.proc = subprocess.Popen(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--log-time=1"] + (["-vvvv"] if logs else []) +
                                     ["-L", sink, "-L", f"module-native-protocol-unix socket={ready} auth-anonymous=1"],
                                     env=env, stdout=out, stderr=out)
        for _ in range(200):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        return "unix:" + ready

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
