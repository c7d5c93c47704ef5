#!/usr/bin/env bash
# Makes the clips of bench/firstseek.py in DIR: eight 720p 30 fps H.264 + AAC
# clips of different pictures, lengths (12-60 s), B-frames (0-3) and keyframe
# intervals (2-10 s), each frame showing its number in bench/screenprobe's
# ten boxes (drawn at 1080p, then scaled).
# Usage: make-firstseek-clips.sh DIR
set -euo pipefail
mkdir -p "$1"
cd "$1"
draw=""
for k in $(seq 0 9); do
  x=$((20 + 170 * k))
  draw="$draw,drawbox=x=$x:y=20:w=160:h=100:color=black:t=fill"
  draw="$draw,drawbox=x=$x:y=20:w=160:h=100:color=white:t=fill:enable='mod(floor(n/$((1 << k))),2)'"
done
clip() { # name seconds gop bframes source audio
  [ -f "$1" ] && return
  ffmpeg -v error -nostdin -y -f lavfi -i "$5,fps=30$draw,scale=1280:720,format=yuv420p" -f lavfi -i "$6" -t "$2" \
    -c:v libx264 -preset veryfast -crf 22 -g "$3" -keyint_min "$3" -bf "$4" -x264-params scenecut=0 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ar 48000 -shortest -f mp4 "$1.tmp"
  mv "$1.tmp" "$1"
}
clip fs1-testsrc2.mp4 12 60 0 "testsrc2=s=1920x1080:r=30:d=12" "sine=frequency=440:sample_rate=48000:duration=12"
clip fs2-mandel.mp4 20 150 3 "mandelbrot=s=1920x1080:r=30" "sine=frequency=330:sample_rate=48000:duration=20"
clip fs3-smpte.mp4 30 300 2 "smptehdbars=s=1920x1080:r=30:d=30,noise=alls=30:allf=t" "sine=frequency=550:sample_rate=48000:duration=30"
clip fs4-gradients.mp4 15 90 3 "gradients=s=1920x1080:r=30:speed=0.05:d=15" "sine=frequency=660:sample_rate=48000:duration=15"
clip fs5-noise.mp4 25 240 3 "color=c=gray:s=1920x1080:r=30:d=25,noise=alls=60:allf=t+u" "sine=frequency=220:sample_rate=48000:duration=25"
clip fs6-testsrc.mp4 40 210 1 "testsrc=s=1920x1080:r=30:d=40" "aevalsrc=0.3*sin(2*PI*(300+100*sin(t))*t):s=48000:d=40"
clip fs7-cellauto.mp4 18 120 3 "cellauto=s=1920x1080:r=30:rule=110:scroll=1" "sine=frequency=880:sample_rate=48000:duration=18"
clip fs8-grain.mp4 60 180 3 "testsrc2=s=1920x1080:r=30:d=60,noise=alls=25:allf=t" "sine=frequency=500:sample_rate=48000:duration=60"
