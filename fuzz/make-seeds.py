#!/usr/bin/env python3
"""The fuzzers' seeds, from the test media: make-seeds.py MEDIA_DIR OUT_DIR.
Each seed is in its fuzzer's input layout (see its source)."""
import json, os, subprocess, sys

media, out = sys.argv[1], sys.argv[2]


def write(fuzzer, name, data):
    os.makedirs(os.path.join(out, fuzzer), exist_ok=True)
    with open(os.path.join(out, fuzzer, name), "wb") as f:
        f.write(data)


# Text cues: a byte (odd: Pango markup), then the cue.
cues = ["<i>italic</i> and <b>bold</b>", '<font color="#ff8000">orange</font> <u>under</u>',
        '<span foreground="blue" style="italic">blue</span>', "<s>struck</s>\nsecond line",
        "plain & text < with {\\an8} braces", "<b><i>nested</i></b> &amp; &lt;entity&gt;"]
for i, cue in enumerate(cues):
    for markup in (0, 1):
        write("fuzz_markup", f"cue{i}-{markup}", bytes([markup]) + cue.encode())

# Matroska files: a byte for the track, then the file's first MiB.
for name in sorted(os.listdir(media)):
    if name.endswith(".mkv"):
        with open(os.path.join(media, name), "rb") as f:
            write("fuzz_matroska", name, bytes([2]) + f.read(1 << 20))


# Access units: the kind, the codec data, then each unit after its length.
def framed(kind, config, units):
    data = bytes([kind, len(config)]) + config
    for unit in units:
        unit = unit[:0xFFFF]
        data += len(unit).to_bytes(2, "big") + unit
    return data


def packets(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "packet=pos,size", "-of", "json", path], capture_output=True, text=True, check=True)
    with open(path, "rb") as f:
        data = f.read()
    return [data[int(p["pos"]):int(p["pos"]) + int(p["size"])] for p in json.loads(probe.stdout)["packets"][:60]]


def box(path, name):
    """An MP4 sample entry's configuration record (avcC, hvcC): its body."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(name)
    return data[at + 4:at - 4 + int.from_bytes(data[at - 4:at], "big")] if at > 4 else b""


def annexb(path, codec):
    stream = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v", "60",
                             "-bsf:v", f"{codec}_mp4toannexb", "-f", codec, "-"], capture_output=True, check=True).stdout
    return [stream[i:i + 4096] for i in range(0, len(stream), 4096)]


def obus(path):
    """An AV1 stream's temporal units, split at its temporal delimiters."""
    stream = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v", "60",
                             "-f", "obu", "-"], capture_output=True, check=True).stdout
    units, at, start = [], 0, 0
    while at < len(stream):
        header = stream[at]
        size, shift, i = 0, 0, at + 1 + (header >> 2 & 1)
        while i < len(stream):
            size |= (stream[i] & 0x7F) << shift
            shift += 7
            i += 1
            if not stream[i - 1] & 0x80:
                break
        if header >> 3 & 0xF == 2 and at > start:
            units.append(stream[start:at])
            start = at
        at = i + size
    units.append(stream[start:])
    return units


def ivf(path):
    """A VP9 stream's packets, as IVF frames them."""
    stream = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v", "60",
                             "-f", "ivf", "-"], capture_output=True, check=True).stdout
    units, at = [], 32
    while at + 12 <= len(stream):
        n = int.from_bytes(stream[at:at + 4], "little")
        units.append(stream[at + 12:at + 12 + n])
        at += 12 + n
    return units


vp9 = [n for n in sorted(os.listdir(media)) if n.startswith(("vp9", "numbered-vp9")) and n.endswith((".webm", ".mkv"))]
for name in vp9:
    write("fuzz_accessunits", "vp9-" + name, framed(5, b"", ivf(os.path.join(media, name))))
for name in ("bframes.mp4", "moving.mp4", "odd.mp4"):
    path = os.path.join(media, name)
    write("fuzz_accessunits", "avc-" + name, framed(3, box(path, b"avcC")[:255], packets(path)))
    write("fuzz_accessunits", "annexb-" + name, framed(0, b"", annexb(path, "h264")))
for name in ("hevc-bframes.mp4", "hevc-deep.mp4", "numbered-hevc.mp4"):
    path = os.path.join(media, name)
    write("fuzz_accessunits", "hvc1-" + name, framed(4, box(path, b"hvcC")[:255], packets(path)))
    write("fuzz_accessunits", "annexb-" + name, framed(1, b"", annexb(path, "hevc")))
for name in ("av1.mkv", "av1-odd.mkv", "numbered-av1.mkv", "bars-pq-4000-av1.mkv"):
    write("fuzz_accessunits", "obu-" + name, framed(2, b"", obus(os.path.join(media, name))))


# The decoder: the codec, then each access unit after its length; H.264 and
# H.265 in byte-stream form, the parameter sets before the first.
def parameter_sets(config, hevc):
    nals = []
    if hevc:
        at, arrays = 23, config[22] if len(config) > 22 else 0
        for _ in range(arrays):
            count = int.from_bytes(config[at + 1:at + 3], "big")
            at += 3
            for _ in range(count):
                n = int.from_bytes(config[at:at + 2], "big")
                nals.append(config[at + 2:at + 2 + n])
                at += 2 + n
    elif len(config) > 6:
        at = 6
        for count_mask in (0x1F, 0xFF):
            count = config[at - 1 if at == 6 else at] & count_mask
            at += 0 if at == 6 else 1
            for _ in range(count):
                n = int.from_bytes(config[at:at + 2], "big")
                nals.append(config[at + 2:at + 2 + n])
                at += 2 + n
    return nals


def byte_stream(path, config, hevc, frames=30):
    units = []
    for i, packet in enumerate(packets(path)[:frames]):
        nals, at = (parameter_sets(config, hevc) if i == 0 else []), 0
        while at + 4 <= len(packet):
            n = int.from_bytes(packet[at:at + 4], "big")
            nals.append(packet[at + 4:at + 4 + n])
            at += 4 + n
        units.append(b"".join(b"\0\0\0\1" + nal for nal in nals))
    return units


for name in ("bframes.mp4", "odd.mp4", "cropped.mp4"):
    path = os.path.join(media, name)
    write("fuzz_decoder", "h264-" + name, bytes([0]) + framed(0, b"", byte_stream(path, box(path, b"avcC"), False))[2:])
for name in ("hevc-bframes.mp4", "hevc-odd.mp4", "numbered-hevc.mp4"):
    path = os.path.join(media, name)
    write("fuzz_decoder", "h265-" + name, bytes([1]) + framed(1, b"", byte_stream(path, box(path, b"hvcC"), True))[2:])
for name in ("av1-odd.mkv", "numbered-av1.mkv"):
    write("fuzz_decoder", "av1-" + name, bytes([2]) + framed(2, b"", obus(os.path.join(media, name))[:30])[2:])
for name in vp9:
    write("fuzz_decoder", "vp9-" + name, bytes([3]) + framed(3, b"", ivf(os.path.join(media, name))[:30])[2:])
