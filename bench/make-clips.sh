#!/usr/bin/env bash
# Makes the benchmark clips from GStreamer's test sources. Usage: make-clips.sh DIR
set -euo pipefail
mkdir -p "$1"
cd "$1"
gst() { gst-launch-1.0 -q -e "$@" >/dev/null; }
frames=600 chunks=200   # 20 s at 30 fps; audio in 100 ms chunks

# h264 NAME KEYINT — 1920 × 1080, 30 fps, H.264 + AAC in MP4
h264() {
  [ -f "$1" ] && return
  gst videotestsrc num-buffers=$frames pattern=snow \
      ! video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 \
      ! x264enc speed-preset=veryfast bitrate=8000 key-int-max=$2 ! h264parse ! queue ! mp4mux name=mux ! filesink location=$1.tmp \
    audiotestsrc num-buffers=$chunks samplesperbuffer=4800 wave=ticks ! audio/x-raw,rate=48000,channels=2 \
      ! audioconvert ! avenc_aac bitrate=128000 ! aacparse ! queue ! mux.
  mv "$1.tmp" "$1"
}
h264 h264-1080p.mp4 250    # x264's default keyframe interval
h264 h264-1080p-gop30.mp4 30

# pattern NAME WIDTH HEIGHT ENCODER — a moving test pattern at a low bitrate,
# as screen recordings and animations are: decoding is a small part of the
# work, the rest of the chain shows.
pattern() {
  [ -f "$1" ] && return
  gst videotestsrc num-buffers=$frames pattern=smpte horizontal-speed=4 \
      ! video/x-raw,width=$2,height=$3,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 \
      ! $4 ! queue ! mp4mux name=mux ! filesink location=$1.tmp \
    audiotestsrc num-buffers=$chunks samplesperbuffer=4800 wave=ticks ! audio/x-raw,rate=48000,channels=2 \
      ! audioconvert ! avenc_aac bitrate=128000 ! aacparse ! queue ! mux.
  mv "$1.tmp" "$1"
}
pattern pattern-1080p.mp4 1920 1080 "x264enc speed-preset=veryfast bitrate=1500 ! h264parse"
pattern pattern-720p.mp4 1280 720 "x264enc speed-preset=veryfast bitrate=1000 ! h264parse"
pattern hevc-720p.mp4 1280 720 "x265enc speed-preset=veryfast bitrate=1000 ! h265parse"

[ -f vp9-720p.webm ] || {
  gst videotestsrc num-buffers=$frames pattern=snow \
      ! video/x-raw,width=1280,height=720,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 \
      ! vp9enc deadline=1 cpu-used=8 target-bitrate=2500000 threads=8 row-mt=true ! queue ! webmmux name=mux ! filesink location=vp9.tmp \
    audiotestsrc num-buffers=$chunks samplesperbuffer=4800 wave=ticks ! audio/x-raw,rate=48000,channels=2 \
      ! audioconvert ! opusenc ! queue ! mux.
  mv vp9.tmp vp9-720p.webm
}
# frames NAME KEYINT [SOURCE BITRATE] — 1920 × 1080 30 fps H.264 of noise
# (or SOURCE) with B-frames, as x264 makes them for film, each frame showing
# its number in ten boxes along the top (black 0, white 1, lowest bit first),
# for reading off the screen.
frames() {
  [ -f "$1" ] && return
  local source=${3:-color=c=gray:s=1920x1080:r=30:d=20,noise=alls=80:allf=t+u} rate=${4:-8M} draw="" k x
  for k in $(seq 0 9); do
    x=$((20 + 170 * k))
    draw="$draw,drawbox=x=$x:y=20:w=160:h=100:color=black:t=fill"
    draw="$draw,drawbox=x=$x:y=20:w=160:h=100:color=white:t=fill:enable='mod(floor(n/$((1 << k))),2)'"
  done
  ffmpeg -v error -nostdin -y -f lavfi -i "$source$draw" \
    -c:v libx264 -preset veryfast -b:v "$rate" -g "$2" -bf 3 -x264-params b-adapt=0:scenecut=0 -pix_fmt yuv420p \
    -an -f mp4 "$1.tmp"
  mv "$1.tmp" "$1"
}
frames frames-1080p.mp4 250
frames frames-1080p-gop30.mp4 30
# a plain moving picture at the pattern clips' low bitrate: little to decode
frames frames-pattern-1080p.mp4 250 "testsrc2=s=1920x1080:r=30:d=20" 1500k
# the same boxes with a 440 Hz tone, for when picture and sound begin
[ -f frames-sound-1080p.mp4 ] || {
  frames frames-silent.tmp.mp4 30 "color=c=gray:s=1920x1080:r=30:d=10" 1500k
  ffmpeg -v error -nostdin -y -i frames-silent.tmp.mp4 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -c:v copy -c:a aac -b:a 128k -shortest -f mp4 frames-sound.tmp
  rm frames-silent.tmp.mp4
  mv frames-sound.tmp frames-sound-1080p.mp4
}
# the noise with a keyframe every 8.3 s and a tone, for the player stopped
# a moment while playing (`stall`)
[ -f stall-1080p.mp4 ] || {
  ffmpeg -v error -nostdin -y -i frames-1080p.mp4 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
    -c:v copy -c:a aac -b:a 128k -shortest -f mp4 stall.tmp
  mv stall.tmp stall-1080p.mp4
}

# k4 NAME ENCODER... — 3840 × 2160 30 fps of FFmpeg's moving test picture
# with AAC: the software scaling path's heaviest case, 8- and 10-bit
k4() {
  [ -f "$1" ] && return
  local name=$1; shift
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=s=3840x2160:r=30:d=20" -f lavfi -i "sine=frequency=440:duration=20" \
    "$@" -c:a aac -b:a 128k -f mp4 "$name.tmp"
  mv "$name.tmp" "$name"
}
k4 h264-4k.mp4 -c:v libx264 -preset veryfast -pix_fmt yuv420p
k4 hevc10-4k.mp4 -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error
# the same flagged HDR10 (BT.2020, PQ, a mastering display and a content
# light level of 1,000 cd/m²), and its very stream flagged SDR BT.709: what
# the tone mapping costs
k4 hdr10-4k.mp4 -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -x265-params "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400"
[ -f sdr10-4k.mp4 ] || {
  ffmpeg -v error -nostdin -y -i hdr10-4k.mp4 -c copy -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
    -bsf:v hevc_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1 -f mp4 sdr10-4k.tmp
  mv sdr10-4k.tmp sdr10-4k.mp4
}

# starved NAME RATE SIZE FORMAT ENCODER... — 20 s of FFmpeg's moving test
# picture under noise that changes every frame (heavy to decode, as film
# grain is) with a 440 Hz tone, for playback with few cores
starved() {
  [ -f "$1" ] && return
  local name=$1 rate=$2 size=$3 format=$4; shift 4
  SVT_LOG=1 ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=s=$size:r=$rate:d=20,noise=alls=20:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" "$@" -f "$format" "$name.tmp"
  mv "$name.tmp" "$name"
}
aac=(-c:a aac -b:a 128k) opus=(-c:a libopus -b:a 96k)
starved starved-h264-4k.mp4 30 3840x2160 mp4 -c:v libx264 -preset veryfast -b:v 60M -maxrate 60M -bufsize 60M \
  -pix_fmt yuv420p "${aac[@]}"
starved starved-hevc10-4k.mp4 30 3840x2160 mp4 -c:v libx265 -preset ultrafast -b:v 40M -pix_fmt yuv420p10le \
  -tag:v hvc1 -x265-params log-level=error "${aac[@]}"
starved starved-av1-10bit-4k.webm 30 3840x2160 webm -c:v libsvtav1 -preset 12 -b:v 20M -pix_fmt yuv420p10le "${opus[@]}"
# the same with film grain, which libdav1d draws on every picture: 24 a
# second at most from two of its threads here, so real time on two CPUs is
# out of reach for any player
starved starved-av1-10bit-4k-grain.webm 30 3840x2160 webm -c:v libsvtav1 -preset 12 -b:v 20M -svtav1-params film-grain=8 \
  -pix_fmt yuv420p10le "${opus[@]}"
starved starved-av1-1080p.webm 30 1920x1080 webm -c:v libsvtav1 -preset 10 -b:v 6M -svtav1-params film-grain=8 \
  -pix_fmt yuv420p "${opus[@]}"
starved starved-h264-1080p60.mp4 60 1920x1080 mp4 -c:v libx264 -preset veryfast -b:v 16M -maxrate 16M -bufsize 16M \
  -pix_fmt yuv420p "${aac[@]}"
# 4K VP9 from libvpx (realtime, 8 tile columns, about 28 Mbit/s): as most
# is made, every picture refreshes a reference slot; and in three error
# resilient temporal layers (0 2 1 2), whose top one, every other picture,
# no other picture refers to (at a constant rate, each layer's own: libvpx's
# layers without one make 2 Gbit/s)
vp9rt=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -tile-columns 3 -threads 8 -lag-in-frames 0 -g 120)
starved starved-vp9-4k.webm 30 3840x2160 webm "${vp9rt[@]}" -b:v 20M "${opus[@]}"
starved starved-vp9-layers-4k.webm 30 3840x2160 webm "${vp9rt[@]}" -b:v 28M -minrate 28M -maxrate 28M -error-resilient 1 \
  -ts-parameters ts_number_layers=3:ts_target_bitrate=7000,14000,28000:ts_rate_decimator=4,2,1:ts_periodicity=4:ts_layer_id=0,2,1,2:ts_layering_mode=3 \
  "${opus[@]}"

# a small picture for a large area: 854 × 480 of the same under noise, in
# AV1 (its pictures decoded ahead) and in H.264 (none), for `area`
starved av1-480p.webm 30 854x480 webm -c:v libsvtav1 -preset 10 -b:v 1500k -pix_fmt yuv420p "${opus[@]}"
starved h264-480p.mp4 30 854x480 mp4 -c:v libx264 -preset veryfast -b:v 1500k -pix_fmt yuv420p "${aac[@]}"

# one-pixel checkerboards, one lossless picture (FFV1): reduced to the
# area they must come out flat grey
for size in 1920x1080 3840x2160; do
  [ -f checker-$size.mkv ] || ffmpeg -v error -nostdin -y -f lavfi \
    -i "nullsrc=s=$size:r=10:d=0.1,format=yuv420p,geq=lum='16+219*mod(X+Y\,2)':cb=128:cr=128" -c:v ffv1 checker-$size.mkv
done

[ -f audio.mp3 ] || {
  gst audiotestsrc num-buffers=$chunks samplesperbuffer=4410 wave=ticks ! audio/x-raw,rate=44100,channels=2 \
      ! audioconvert ! lamemp3enc bitrate=192 ! filesink location=mp3.tmp
  mv mp3.tmp audio.mp3
}

# the 1080p clip in Matroska twice, as it came and with a default subtitle
# track (ASS, a styled line every two seconds and a sign all along): the
# cost of the track at the open
[ -f subs-1080p.mkv ] || {
  { printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n'
    printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
    printf 'Style: Default,DejaVu Sans,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,40,40,40,1\n\n'
    printf '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    printf 'Dialogue: 0,0:00:00.00,0:00:20.00,Default,,0,0,0,,{\\an8\\c&H00FFFF&\\b1}A SIGN ALL ALONG\n'
    for i in $(seq 0 9); do
      printf 'Dialogue: 0,0:00:%02d.00,0:00:%02d.90,Default,,0,0,0,,Line {\\i1}number{\\i0} %d\n' $((i * 2)) $((i * 2 + 1)) $i
    done; } >subs.ass
  ffmpeg -v error -nostdin -y -i h264-1080p.mp4 -map 0 -c copy nosubs-1080p.mkv
  ffmpeg -v error -nostdin -y -i h264-1080p.mp4 -i subs.ass -map 0 -map 1 -c copy -disposition:s:0 default subs.tmp.mkv
  mv subs.tmp.mkv subs-1080p.mkv
}

# A film's size: 330 s of frame-numbered noise at 55 Mbit/s (about 2.3 GB)
# with a tone, in Matroska with a default ASS track (a styled line every two
# seconds, two signs of 60 s each, the second over 80 % of the bar), and the
# same streams without the track. One 30 s piece is encoded and copied 11
# times (its frame numbers run 0-899 in each copy), so it takes a minute,
# not an hour.
[ -f subs-film.mkv ] || {
  frames film-piece.tmp.mp4 90 "color=c=gray:s=1920x1080:r=30:d=30,noise=alls=80:allf=t+u" 55M
  for _ in $(seq 11); do echo "file 'film-piece.tmp.mp4'"; done >film-pieces.tmp.txt
  { printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n'
    printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
    printf 'Style: Default,DejaVu Sans,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,40,40,40,1\n\n'
    printf '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    # the signs in the middle: the top rows carry the frame number
    printf 'Dialogue: 0,0:00:10.00,0:01:10.00,Default,,0,0,0,,{\\an5\\c&H00FFFF&\\b1}A SIGN FOR A MINUTE\n'
    printf 'Dialogue: 0,0:04:00.00,0:05:00.00,Default,,0,0,0,,{\\an5\\c&H00FFFF&\\b1}ANOTHER SIGN\n'
    for i in $(seq 0 164); do
      printf 'Dialogue: 0,0:%02d:%02d.00,0:%02d:%02d.90,Default,,0,0,0,,Line {\\i1}number{\\i0} %d\n' \
        $((i * 2 / 60)) $((i * 2 % 60)) $(((i * 2 + 1) / 60)) $(((i * 2 + 1) % 60)) $i
    done; } >film.tmp.ass
  ffmpeg -v error -nostdin -y -f concat -i film-pieces.tmp.txt -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=330" \
    -i film.tmp.ass -map 0:v -map 1:a -map 2:s -c:v copy -c:a aac -b:a 128k -c:s copy -disposition:v:0 default -disposition:a:0 default -disposition:s:0 default \
    -f matroska subs-film.tmp
  ffmpeg -v error -nostdin -y -i subs-film.tmp -map 0:v -map 0:a -c copy -f matroska nosubs-film.tmp
  rm film-piece.tmp.mp4 film-pieces.tmp.txt film.tmp.ass
  mv nosubs-film.tmp nosubs-film.mkv
  mv subs-film.tmp subs-film.mkv
}
