#!/usr/bin/env bash
# Makes the small clips the tests play, from GStreamer's test sources.
# Usage: make-media.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
# Made again whenever this script changes.
stamp=$(sha1sum <"$0")
cd "$dir"
[ "$(cat .done 2>/dev/null)" = "$stamp" ] && exit 0

gst() { gst-launch-1.0 -q -e "$@" >/dev/null; }

# clip NAME SECONDS WIDTH HEIGHT ARGB [FORMAT] — H.264 + AAC in MP4, one solid colour
clip() {
  local frames=$(( $2 * 30 )) chunks=$(( $2 * 10 ))
  gst videotestsrc num-buffers=$frames pattern=solid-color foreground-color=$5 \
      ! video/x-raw,width=$3,height=$4,framerate=30/1 ! videoconvert ! video/x-raw,format=${6:-I420} \
      ! x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! queue ! mp4mux name=mux ! filesink location=$1 \
    audiotestsrc num-buffers=$chunks samplesperbuffer=4410 wave=sine \
      ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.
}

clip av.mp4 6 160 400 0xffff0000        # red, taller than wide
clip short.mp4 1 320 240 0xff00ff00     # green, ends quickly
clip other.mp4 4 320 240 0xff0000ff     # blue, a second file
clip deep.mp4 4 160 400 0xffff0000 Y444_10LE  # red, 10-bit 4:4:4
# video only: VP8 in WebM, yellow
gst videotestsrc num-buffers=60 pattern=solid-color foreground-color=0xffffff00 \
    ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! webmmux ! filesink location=video.webm
# raw AYUV in Matroska, yellow: a format the scaler takes only converted
gst videotestsrc num-buffers=15 pattern=solid-color foreground-color=0xffffff00 \
    ! video/x-raw,format=AYUV,width=160,height=120,framerate=30/1 ! matroskamux ! filesink location=ayuv.mkv
# Theora in Ogg, no sound
gst videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 \
    ! theoraenc ! oggmux ! filesink location=theora.ogg
# audio only: Vorbis in Ogg, and MP3
gst audiotestsrc num-buffers=40 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
    ! audioconvert ! vorbisenc ! oggmux ! filesink location=audio.ogg
gst audiotestsrc num-buffers=40 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
    ! audioconvert ! lamemp3enc ! id3v2mux ! filesink location=audio.mp3

# the MP4 index (moov) at the front, so that a cut copy keeps it
gst-launch-1.0 -q filesrc location=av.mp4 ! qtdemux name=d d.video_0 ! queue ! h264parse ! mp4mux faststart=true name=m \
    ! filesink location=indexed.mp4 d.audio_0 ! queue ! aacparse ! m. >/dev/null

# blue with a red band along its top edge, to see where that edge ends up
gst videotestsrc num-buffers=30 pattern=solid-color foreground-color=0xff0000ff \
    ! video/x-raw,width=160,height=80,framerate=30/1 ! videobox top=-20 fill=red ! videoconvert \
    ! video/x-raw,format=I420 ! x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux ! filesink location=marked.mp4
# interlaced H.264 whose two fields are white and grey: combs hard, and no
# field is dark
gst videotestsrc pattern=blink num-buffers=120 ! video/x-raw,width=320,height=240,framerate=60/1 \
    ! videobalance brightness=0.4 ! interlace field-pattern=1:1 top-field-first=true ! videoconvert ! video/x-raw,format=I420 \
    ! x264enc speed-preset=ultrafast interlaced=true key-int-max=30 ! h264parse ! mp4mux ! filesink location=interlaced.mp4

# sizes the coded picture is not: cropped to 202 × 90 of 208 × 96, and an
# odd size in 4:4:4
gst videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=202,height=90,framerate=30/1,format=I420 \
    ! x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux ! filesink location=cropped.mp4
gst videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=161,height=83,framerate=30/1,format=Y444 \
    ! x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux ! filesink location=odd.mp4

# a moving picture with B-frames, and a keyframe only at its start
gst videotestsrc num-buffers=240 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 \
    ! x264enc speed-preset=veryfast bframes=3 key-int-max=250 ! h264parse ! mp4mux ! filesink location=bframes.mp4

# two hours of a small picture, one a second: a step of seconds is a few
# pixels of the bar
gst videotestsrc num-buffers=7200 pattern=blue ! video/x-raw,width=64,height=36,framerate=1/1 \
    ! x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! mp4mux ! filesink location=long.mp4

# a moving picture with sound, a keyframe every two seconds
gst videotestsrc num-buffers=300 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 \
    ! x264enc speed-preset=ultrafast key-int-max=60 ! h264parse ! queue ! mp4mux name=mux ! filesink location=moving.mp4 \
  audiotestsrc num-buffers=100 samplesperbuffer=4410 wave=sine ! audio/x-raw,rate=44100,channels=2 \
    ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.

# blue, with a default subtitle track showing "Hello" all along
printf '1\n00:00:00,000 --> 00:00:10,000\nHello\n' >hello.srt
gst videotestsrc pattern=solid-color foreground-color=0xff0000ff num-buffers=120 \
    ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc speed-preset=ultrafast key-int-max=30 ! h264parse \
    ! matroskamux name=m ! filesink location=subtitled.mkv filesrc location=hello.srt ! subparse ! m.

# the same with its track not marked as the default, marked forced only,
# and in MP4 (mov_text, enabled); the red clip with a default track
ff() { ffmpeg -v error -nostdin -y "$@"; }
ff -i subtitled.mkv -map 0 -c copy -disposition:s:0 0 undefaulted.mkv
ff -i subtitled.mkv -map 0 -c copy -disposition:s:0 forced forced.mkv
ff -i subtitled.mkv -map 0 -c:v copy -c:s mov_text subtitled.mp4
ff -i av.mp4 -i hello.srt -map 0 -map 1 -c copy -c:s srt -disposition:s:0 default redsub.mkv
# blue with a bitmap subtitle track (VobSub, marked default): a white box
# 200 × 40 at 60, 190 of 320 × 240, made as DVB subtitles by GStreamer's
# encoder, then VobSub by FFmpeg's
gst videotestsrc num-buffers=60 pattern=blue ! video/x-raw,width=320,height=240,framerate=30/1 \
    ! x264enc speed-preset=ultrafast ! h264parse ! queue ! mpegtsmux name=m ! filesink location=dvbsub.ts \
  videotestsrc num-buffers=2 pattern=white ! video/x-raw,format=AYUV,width=200,height=40,framerate=1/1 \
    ! videobox border-alpha=0 top=-190 bottom=-10 left=-60 right=-60 ! video/x-raw,format=AYUV,width=320,height=240 \
    ! dvbsubenc ! queue ! m.
ff -loglevel fatal -canvas_size 320x240 -i dvbsub.ts -map 0:v -map 0:s -c:v copy -c:s dvdsub -disposition:s:0 default \
    vobsub.mkv
rm dvbsub.ts
# VP9 in AVI, which GStreamer's AVI reader does not know, with sound it plays
ff -f lavfi -i testsrc=size=160x120:rate=30:duration=3 -f lavfi -i sine=duration=3 \
    -c:v libvpx-vp9 -deadline realtime -c:a pcm_s16le vp9.avi

# styled subtitles over 12 s of blue (keyframes each second): an ASS script
# of lines at once (a white bottom line, a bold yellow sign at the top
# by its style's alignment, a green line placed at 120,170 of 320 × 240)
# and a cyan one in a monospaced font only the file has (DejaVu Sans Mono
# under another name, attached), and a magenta square drawn at 250,10, 40
# wide; SRT cues of the same start; a long cue under many
# short ones; a long cue that begins well before where a seek lands
ff -f lavfi -i color=c=blue:size=320x240:rate=30:duration=12 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p blue12.mkv
cat >styled.ass <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240
ScaledBorderAndShadow: yes

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,18,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1.5,0,2,10,10,10,1
Style: Sign,DejaVu Sans,20,&H0000FFFF,&H000000FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,1.5,0,8,10,10,10,1
Style: Attached,Vp Attached Mono,20,&H00FFFF00,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1.5,0,7,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:12.00,Default,,0,0,0,,BOTTOM LINE
Dialogue: 0,0:00:00.00,0:00:12.00,Sign,,0,0,0,,TOP SIGN
Dialogue: 0,0:00:00.00,0:00:12.00,Default,,0,0,0,,{\pos(120,170)\c&H00FF00&}PLACED
Dialogue: 0,0:00:00.00,0:00:12.00,Attached,,0,0,0,,{\pos(10,60)}iiiiiiiiii
Dialogue: 0,0:00:00.00,0:00:12.00,Default,,0,0,0,,{\an7\pos(250,10)\bord0\c&HFF00FF&\p1}m 0 0 l 40 0 40 40 0 40{\p0}
ASS
perl -0777 -pe 's/DejaVu Sans Mono/Vp Attached Mono/g;
    s/\0D\0e\0j\0a\0V\0u\0 \0S\0a\0n\0s\0 \0M\0o\0n\0o/\0V\0p\0 \0A\0t\0t\0a\0c\0h\0e\0d\0 \0M\0o\0n\0o/g' \
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf >attached-mono.ttf
ff -i blue12.mkv -i styled.ass -map 0 -map 1 -c copy -disposition:s:0 default \
    -attach attached-mono.ttf -metadata:s:t mimetype=application/x-truetype-font styled.mkv
printf '1\n00:00:00,000 --> 00:00:12,000\nHELLO ONE\n\n2\n00:00:00,000 --> 00:00:12,000\nWORLD TWO\n' >together.srt
{ printf '1\n00:00:00,000 --> 00:00:12,000\nLONG\n\n'
  for i in $(seq 0 19); do # 0.5 s to 5.45 s
    t=$((500 + i * 250))
    printf '%d\n00:00:%02d,%03d --> 00:00:%02d,%03d\nSHORT\n\n' $((i + 2)) $((t / 1000)) $((t % 1000)) $((t / 1000)) $((t % 1000 + 200))
  done; } >longunder.srt
printf '1\n00:00:00,200 --> 00:00:00,800\nEARLY\n\n2\n00:00:04,000 --> 00:00:12,000\nLONG\n' >longseek.srt
for s in together longunder longseek; do
  ff -i blue12.mkv -i $s.srt -map 0 -map 1 -c copy -c:s srt -disposition:s:0 default $s.mkv
done
# a cue that began 35 s before where a seek lands, over 45 s of blue at
# 10 pictures a second (FFmpeg indexes every subtitle block)
printf '1\n00:00:05,000 --> 00:00:44,000\nLONG\n' >longago.srt
ff -f lavfi -i color=c=blue:size=320x240:rate=10:duration=45 -i longago.srt -map 0 -map 1 -c:v libx264 \
    -preset ultrafast -g 10 -pix_fmt yuv420p -c:s srt -disposition:s:0 default longago.mkv
# a first cue 3 s in, over 120 pictures a second
printf '1\n00:00:03,000 --> 00:00:06,000\nLATE\n' >late.srt
ff -f lavfi -i color=c=blue:size=320x240:rate=120:duration=6 -i late.srt -map 0 -map 1 -c:v libx264 \
    -preset ultrafast -g 120 -pix_fmt yuv420p -c:s srt -disposition:s:0 default late.mkv
# a long cue and the next, muxed by GStreamer, which indexes the pictures
# only
printf '1\n00:00:02,000 --> 00:00:08,500\nLONG\n\n2\n00:00:09,000 --> 00:00:12,000\nNEXT\n' >unindexed.srt
gst filesrc location=blue12.mkv ! matroskademux ! h264parse ! matroskamux name=m ! filesink location=unindexed.mkv \
    filesrc location=unindexed.srt ! subparse ! m.
# 75 MB of blue at a constant 20 Mbit/s (filler) with a tone, and a default
# subtitle track
printf '1\n00:00:00,000 --> 00:00:30,000\nLARGE\n' >large.srt
ff -f lavfi -i color=c=blue:size=640x360:rate=30:duration=30 -f lavfi -i sine=duration=30 -i large.srt \
    -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -b:v 20M -minrate 20M -maxrate 20M -bufsize 4M \
    -x264-params nal-hrd=cbr -pix_fmt yuv420p -c:a aac -c:s srt -disposition:s:0 default large-subtitled.mkv

# a subtitle track that is broken everywhere: a script header of bad values,
# events with a style that is not there, unclosed and stray override
# blocks, a huge blurred glyph, a drawing of nonsense, bytes that are not
# UTF-8
{ cat <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: -5
PlayResY: 0

[V4+ Styles]
Format: Name, Fontname, Fontsize
Style: Default,No Such Font,abc,&HZZ

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:12.00,Nothing,,0,0,0,,{\pos(
Dialogue: 0,0:00:00.00,0:00:12.00,Default,,0,0,0,,{\fs3000\blur60\bord400}W{\p1}m 0 0 l 1e30 0 b -9 {\p0}
Dialogue: 9,0:00:00.00,0:00:12.00,Default,,-99999,0,0,,{\t(0,1,\frx90000)}{\move(1,2)}}}}{{{\k-5}x
ASS
  printf 'Dialogue: 0,0:00:01.00,0:00:12.00,Default,,0,0,0,,\xff\xfe\xc3\n'; } >broken.ass
ff -i blue12.mkv -i broken.ass -map 0 -map 1 -c copy -disposition:s:0 default broken-ass.mkv

# nothing to show or play: a Matroska file holding only subtitles
printf '1\n00:00:00,500 --> 00:00:03,000\nHello\n\n2\n00:00:03,500 --> 00:00:05,000\nWorld\n' >subtitles.srt
gst filesrc location=subtitles.srt ! subparse ! matroskamux ! filesink location=subtitles-only.mkv

# one-pixel checkerboards, lossless (FFV1), one picture each: a reduction
# must average them to flat grey. Limited range, as decoders give.
checker() { # NAME SIZE FORMAT BLACK WHITE-BLACK NEUTRAL
  ffmpeg -v error -nostdin -y -f lavfi -i "nullsrc=s=$2:r=10:d=0.1,format=$3,geq=lum='$4+$5*mod(X+Y\,2)':cb=$6:cr=$6" \
      -c:v ffv1 "$1"
}
checker checker-1080p.mkv 1920x1080 yuv420p 16 219 128
checker checker-4k.mkv 3840x2160 yuv420p 16 219 128
checker checker-4k-10bit.mkv 3840x2160 yuv420p10le 64 876 512

# 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black),
# limited range, in the matrix the stream is flagged with
bars() { # NAME MATRIX FLAGGED FORMAT ENCODER...
  local name=$1 matrix=$2 flagged=$3 format=$4; shift 4
  ffmpeg -v error -nostdin -y -f lavfi -i "nullsrc=s=640x360:r=10:d=0.5,format=gbrp,geq=r='191*(1-mod(floor(X/160)\,2))':g='191*lt(X\,320)':b='191*(1-mod(floor(X/80)\,2))',scale=out_color_matrix=$matrix:out_range=tv,format=$format" \
      -colorspace "$flagged" -color_range tv "$@" "$name"
}
bars bars-bt601.mp4 bt601 smpte170m yuv420p -c:v libx264 -preset ultrafast -qp 10
bars bars-bt709.mp4 bt709 bt709 yuv420p -c:v libx264 -preset ultrafast -qp 10
bars bars-bt709-10bit.mp4 bt709 bt709 yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=error:qp=10
bars bars-bt2020-10bit.mp4 bt2020 bt2020nc yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=error:qp=10

# The same bars as HDR and wide-gamut streams carry them, inside BT.709's
# gamut so that any tone-mapper keeps their hues: BT.2020 primaries, 10-bit,
# the 75 % bars at 500 cd/m² (PQ, with a mastering display and a content
# light level of 1,000 or 4,000 cd/m², or none), and in BT.2020's SDR
# transfer. The tests work out what each must show.
wide() { # NAME TRANSFER(zimg) TRANSFER(x265) X265-PARAMS
  local name=$1 zt=$2 trc=$3 params=$4
  ff -f lavfi -i "nullsrc=s=640x360:r=10:d=0.5,format=gbrp,geq=r='191*(1-mod(floor(X/160)\,2))':g='191*lt(X\,320)':b='191*(1-mod(floor(X/80)\,2))',zscale=rangein=full:primariesin=709:transferin=709:matrixin=gbr:p=2020:t=$zt:m=2020_ncl:r=limited:npl=1000,format=yuv420p10le" \
      -c:v libx265 -preset ultrafast -x265-params "log-level=error:qp=10:colorprim=bt2020:transfer=$trc:colormatrix=bt2020nc$params" \
      "$name.mp4"
}
display="master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
wide bars-pq smpte2084 smpte2084 ":$display""L(10000000,1):max-cll=1000,400"
wide bars-pq-4000 smpte2084 smpte2084 ":$display""L(40000000,50):max-cll=4000,400"
wide bars-pq-bare smpte2084 smpte2084 ""
# the 4,000 cd/m² bars in AV1, whose parser leaves its metadata to the decoder
SVT_LOG=1 ff -i bars-pq-4000.mp4 -c:v libsvtav1 -preset 8 -crf 10 -pix_fmt yuv420p10le -color_primaries bt2020 \
    -color_trc smpte2084 -colorspace bt2020nc -color_range tv \
    -svtav1-params "mastering-display=G(0.265,0.690)B(0.150,0.060)R(0.680,0.320)WP(0.3127,0.3290)L(4000,0.005):content-light=4000,400" \
    bars-pq-4000-av1.mkv
wide bars-bt2020-sdr 2020_10 bt2020-10 ""

# The same light as HLG, whose nominal display reaches 1,000 cd/m². zimg
# applies HLG's system gamma to each component, where BT.2100 applies it to
# the luminance, so the signal is worked out here:
# the bar's display light in BT.2020, the inverse system gamma, the OETF.
hlgBar() { # R G B (0 or 1: the bar's BT.709 components at 500 cd/m²) → its R'G'B' in 16 bits
  bc -l <<EOF
define o(x) { auto a; a = 0.17883277; if (x <= 1 / 12) return sqrt(3 * x); return a * l(12 * x - 0.28466892) + 0.55991073; }
r = 0.5 * $1; g = 0.5 * $2; b = 0.5 * $3
fr = 0.627404 * r + 0.329283 * g + 0.043313 * b
fg = 0.069097 * r + 0.919540 * g + 0.011362 * b
fb = 0.016391 * r + 0.088013 * g + 0.895595 * b
y = 0.2627 * fr + 0.6780 * fg + 0.0593 * fb
s = 0; if (y > 0) s = e(-l(y) / 6)
o(fr * s) * 65535; o(fg * s) * 65535; o(fb * s) * 65535
EOF
}
# geq's value for each of the eight bars, of comma-separated values
perBar() {
  local vals e k
  IFS=, read -ra vals <<<"$1"
  e=${vals[7]}
  for k in 6 5 4 3 2 1 0; do e="if(eq(floor(X/80)\\,$k)\\,${vals[$k]}\\,$e)"; done
  echo "$e"
}
hlg() { # NAME
  local r="" g="" b="" i v
  for i in 0 1 2 3 4 5 6 7; do
    v=($(hlgBar $(( 1 - i / 2 % 2 )) $(( i < 4 )) $(( 1 - i % 2 )) | cut -d. -f1))
    r="$r${r:+,}${v[0]:-0}" g="$g${g:+,}${v[1]:-0}" b="$b${b:+,}${v[2]:-0}"
  done
  ff -f lavfi -i "nullsrc=s=640x360:r=10:d=0.5,format=gbrp16le,geq=r='$(perBar $r)':g='$(perBar $g)':b='$(perBar $b)',scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le" \
      -c:v libx265 -preset ultrafast -x265-params "log-level=error:qp=10:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc" "$1"
}
hlg bars-hlg.mp4

# H.265 from x265: B-frames, with keyframes every two seconds that are CRA
# pictures leading RASL ones (hvc1); 10-bit cropped to 202 × 90 of 208 × 96,
# its B-frames a second temporal sub-layer (hev1); 4:2:2 10-bit; and 4:4:4
# cropped to 161 × 83 of 168 × 88, which x265 cannot make itself
hevc() { # NAME SIZE SECONDS FORMAT X265-PARAMS FFMPEG-ARGS...
  local name=$1 size=$2 seconds=$3 format=$4 params=$5; shift 5
  ff -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" -pix_fmt "$format" -c:v libx265 -preset veryfast \
      -x265-params "log-level=error:$params" "$@" "$name"
}
hevc hevc-bframes.mp4 320x240 8 yuv420p keyint=60:min-keyint=60:scenecut=0:bframes=4:b-adapt=0 -tag:v hvc1
hevc hevc-deep.mp4 202x90 4 yuv420p10le keyint=60:min-keyint=60:scenecut=0:bframes=3:temporal-layers=1
hevc hevc-422.mp4 160x120 2 yuv422p10le keyint=30
hevc hevc-odd.mp4 162x84 2 yuv444p keyint=30 -bsf:v hevc_metadata=crop_right=7:crop_bottom=5 -tag:v hvc1
# H.264 of a detailed moving picture, where the loop filter changes pixels:
# keyframes every two seconds, B-frames some of which others refer to
ff -f lavfi -i "testsrc2=size=320x240:rate=30:duration=8" -c:v libx264 -preset veryfast -g 60 -bf 3 \
    -x264-params b-adapt=0:scenecut=0 -pix_fmt yuv420p textured.mp4

# each picture's number in nine boxes along the top (black 0, white 1,
# lowest bit first), with sound: H.264 whose B-frames no picture refers to,
# and AV1 from SVT-AV1, its hidden pictures decoded ahead of those shown
numbered() { # NAME SECONDS [VIDEO-CODEC-ARGS...]; SOUND_SECONDS: a sound of another length
  local name=$1 seconds=$2 draw="" k x; shift 2
  [ $# -gt 0 ] || set -- -c:v libx264 -preset ultrafast -g 60 -bf 3 -x264-params b-pyramid=none:b-adapt=0:scenecut=0
  for k in $(seq 0 8); do
    x=$((8 + 34 * k))
    draw="$draw,drawbox=x=$x:y=8:w=30:h=40:color=black:t=fill"
    draw="$draw,drawbox=x=$x:y=8:w=30:h=40:color=white:t=fill:enable='mod(floor(n/$((1 << k))),2)'"
  done
  ff -f lavfi -i "color=c=gray:s=320x240:r=30:d=$seconds$draw" -f lavfi -i "sine=frequency=440:duration=${SOUND_SECONDS:-$seconds}" \
      "$@" -pix_fmt yuv420p -c:a aac "$name"
}
numbered numbered.mp4 10
# the same with a keyframe only at its start
numbered numbered-onekey.mp4 10 -c:v libx264 -preset ultrafast -g 300 -bf 3 -x264-params b-pyramid=none:b-adapt=0:scenecut=0
# 5 s of picture, 10 s of sound
SOUND_SECONDS=10 numbered shortpicture.mp4 5
SVT_LOG=1 numbered numbered-av1.mkv 6 -c:v libsvtav1 -preset 10 -g 60
# long enough to be watched late for 5 s: H.265 whose B-frames no picture
# refers to, and AV1 in SVT-AV1's layers
numbered numbered-hevc.mp4 10 -c:v libx265 -preset ultrafast -tag:v hvc1 \
    -x265-params log-level=error:keyint=60:min-keyint=60:scenecut=0:bframes=3:b-adapt=0:b-pyramid=0
SVT_LOG=1 numbered numbered-av1-long.mkv 10 -c:v libsvtav1 -preset 10 -g 60
# 4K at 30 pictures a second, as heavy a stream as that size makes, but
# plain grey for a cheap decode
ff -f lavfi -i "color=c=gray:s=3840x2160:r=30:d=6" -f lavfi -i "sine=frequency=440:duration=6" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac grey-4k.mp4

# AV1 from SVT-AV1, whose pictures are shown in another order than decoded:
# 8-bit in Matroska (its codec data the whole av1C record), 10-bit at
# 202 × 90 in MP4, and with film grain; and libaom's 161 × 83 in 4:4:4,
# which SVT-AV1 cannot make
export SVT_LOG=1 # its errors alone
av1() { # NAME SOURCE FORMAT FFMPEG-ARGS...
  local name=$1 source=$2 format=$3; shift 3
  ff -f lavfi -i "$source" -pix_fmt "$format" "$@" "$name"
}
svt=(-c:v libsvtav1 -preset 10 -g 60)
av1 av1.mkv testsrc2=size=320x240:rate=30:duration=4 yuv420p "${svt[@]}"
av1 av1-deep.mp4 testsrc2=size=202x90:rate=30:duration=4 yuv420p10le "${svt[@]}"
av1 av1-grain.mkv testsrc2=size=320x240:rate=30:duration=3 yuv420p "${svt[@]}" -svtav1-params film-grain=10
av1 av1-odd.mkv testsrc=size=161x83:rate=30:duration=2 yuv444p -c:v libaom-av1 -cpu-used 8 -g 30
# grey alone in 10 bits, which no raw format of ours holds as libavcodec gives it
av1 grey10-av1.mkv color=c=gray:size=160x120:rate=30:duration=1 gray10le -c:v libaom-av1 -cpu-used 8
# colour codes no standard has, which libdav1d's wrapper passes on as they are
ff -i av1.mkv -c copy -bsf:v av1_metadata=color_primaries=200:transfer_characteristics=250:matrix_coefficients=196 \
    odd-colours.mkv

# VP9 from libvpx in two passes, for its hidden alt-ref pictures in
# superframes: 8-bit, 10-bit 202 × 90 (profile 2) and 161 × 83 in WebM, and
# 4:4:4 (profile 1) in MP4
vp9() { # NAME SOURCE FORMAT
  local args=(-f lavfi -i "$2" -pix_fmt "$3" -c:v libvpx-vp9 -deadline good -cpu-used 8 -crf 40 -b:v 0 -g 60
              -passlogfile vp9-pass)
  ff "${args[@]}" -pass 1 -f null /dev/null
  ff "${args[@]}" -pass 2 "$1"
  rm -f vp9-pass-*.log
}
vp9 vp9.webm testsrc2=size=320x240:rate=30:duration=4 yuv420p
vp9 vp9-deep.webm testsrc2=size=202x90:rate=30:duration=4 yuv420p10le
vp9 vp9-odd.webm testsrc=size=161x83:rate=30:duration=2 yuv420p
vp9 vp9-444.mp4 testsrc2=size=160x120:rate=30:duration=2 yuv444p
# VP9 in three temporal layers (0 2 1 2), whose top layer, every other
# picture, refreshes no reference slot: error resilient, as libvpx makes
# layers to be dropped, and not, where the next picture still reads the
# one before it
layers=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -lag-in-frames 0 -g 60 -b:v 400k
        -ts-parameters ts_number_layers=3:ts_target_bitrate=100,200,400:ts_rate_decimator=4,2,1:ts_periodicity=4:ts_layer_id=0,2,1,2:ts_layering_mode=3)
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=4 "${layers[@]}" -error-resilient 1 vp9-layers.webm
ff -f lavfi -i testsrc2=size=320x240:rate=30:duration=4 "${layers[@]}" vp9-layers-unresilient.webm
# long enough to be watched late for 5 s
numbered numbered-vp9.mkv 10 "${layers[@]}" -error-resilient 1
# each VP9 frame's header as libavcodec reads it (its trace_headers filter):
# packet, show_existing_frame, frame_type, show_frame, error_resilient_mode,
# intra_only, refresh_frame_flags (-1: not in the header), a line a frame
for clip in vp9.webm vp9-deep.webm vp9-444.mp4 vp9-layers.webm vp9-layers-unresilient.webm; do
  ffmpeg -v info -nostats -nostdin -i "$clip" -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 | awk '
    function out() { if (frame) print packet, v["show_existing_frame"], v["frame_type"], v["show_frame"], v["error_resilient_mode"], v["intra_only"], v["refresh_frame_flags"]; frame = 0 }
    /\] Packet:/ { out(); packet++ }
    /\] Frame$/ { out(); frame = 1; delete got
                  v["frame_type"] = v["show_frame"] = v["error_resilient_mode"] = v["refresh_frame_flags"] = -1
                  v["show_existing_frame"] = v["intra_only"] = 0 }
    frame && $(NF - 1) == "=" && ($5 in v) && !($5 in got) { v[$5] = $NF; got[$5] = 1 }
    END { out() }' >"$clip.headers"
done

# bad input
: >empty.mp4
printf 'This is not a video, only some text.\n' >text.avi
head -c 20000 av.mp4 >truncated.mp4
head -c 65536 /dev/urandom >random.mkv
echo "$stamp" >.done
