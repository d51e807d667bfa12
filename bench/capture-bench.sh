#!/bin/sh
# Usage: capture-bench.sh [--changing] [BUILD_DIR [FRAMES [PACED_FRAMES]]]
#
# The CPU cost of a shared frame of a 1920 x 1080 desktop with a photo-like
# picture and terminals on it, for deskshare (each step, and a whole share to
# the simulated device) and, side by side, for the GStreamer pipeline a user
# would pick instead: both send 1024 x 576 JPEG frames of quality 75 over RTP.
# CPU counts the client and the X server together. Both sides run twice: as
# fast as they go (FRAMES frames, default 1000), and at 30 frames a second
# (PACED_FRAMES, default 300), where a frame's CPU also holds what the client
# spends while it waits for the next one. Runs in a private network namespace
# on its own Xvfb screen. GStreamer and xterm are installed from Debian's
# archive when missing.
#
# --changing keeps the desktop changing all the time: one more terminal
# prints a line every few milliseconds, so nearly every frame sees a new
# desktop. Its drawing counts in the X server's CPU of both sides.
set -eu
if [ "${1:-}" = --changing ]; then
    export CAPTURE_BENCH_CHANGING=1
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
frames=${2:-1000}
paced_frames=${3:-300}

if [ -z "${CAPTURE_BENCH_INSIDE:-}" ]; then
    if ! command -v gst-launch-1.0 >/dev/null || ! command -v xterm >/dev/null; then
        echo "capture-bench: installing GStreamer and xterm from Debian's archive" >&2
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good xterm >/dev/null
    fi
    export CAPTURE_BENCH_INSIDE=1
    exec "$here/../tests/client/with-netns" "$0" "$build" "$frames" "$paced_frames"
fi

work=$(mktemp -d)
pids=""
cleanup() {
    # shellcheck disable=SC2086 # a list of process ids
    [ -z "$pids" ] || kill $pids 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids=$xvfb
read -r number <"$work/display"
export DISPLAY=":$number"

# The scene: the picture on the left, terminals full of text on the right and over it.
"$build/bin/bench_capture" --scene >"$work/scene.log" 2>&1 &
pids="$pids $!"
until grep -q "scene ready" "$work/scene.log"; do sleep 0.1; done
for geometry in 96x40+1300+0 96x40+1300+560 80x24+700+600; do
    xterm -fa "DejaVu Sans Mono" -fs 9 -geometry "$geometry" \
        -e sh -c 'ls -l /usr/bin /usr/lib/x86_64-linux-gnu | head -400; cat /etc/services; exec sleep 100000' \
        2>/dev/null &
    pids="$pids $!"
done
if [ -n "${CAPTURE_BENCH_CHANGING:-}" ]; then
    xterm -fa "DejaVu Sans Mono" -fs 9 -geometry 60x12+40+700 \
        -e sh -c 'while :; do date +%T.%N; sleep 0.002; done' 2>/dev/null &
    pids="$pids $!"
fi
sleep 2

cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }

# In each function, $1 is the pace in frames a second (0: as fast as it goes) and $2 the
# frames. Each prints "client_cpu_ms xserver_cpu_ms" per frame.

# One whole share by deskshare, the device asking at that pace; $3 is the run, whose first
# also times each step of the frame path.
deskshare_run() {
    steps=--share-only
    if [ "$1" -eq 0 ] && [ "$3" -eq 1 ]; then steps=""; fi
    # shellcheck disable=SC2086 # no option when empty
    "$build/bin/bench_capture" --xserver-pid "$xvfb" --devicesim "$build/bin/deskshare-devicesim" \
        --address 127.0.0.2 --frame-rate "$1" --frames "$2" $steps >"$work/deskshare-$1-$3.txt" \
        2>"$work/deskshare.err" || { cat "$work/deskshare.err" >&2; exit 1; }
    sed -n 's/^RESULT client_cpu_per_frame_ms=\([0-9.]*\) xserver_cpu_per_frame_ms=\([0-9.]*\)$/\1 \2/p' \
        "$work/deskshare-$1-$3.txt"
}

# One GStreamer run, its start-up included. ximagesrc paces itself by the frame rate of its
# caps; unpaced asks for more than it reaches.
gst_run() {
    rate=$1/1 sync=true
    [ "$1" -ne 0 ] || rate=1000/1 sync=false
    x0=$(cpu_ns "$xvfb")
    client=$( (gst-launch-1.0 -q ximagesrc use-damage=false num-buffers="$2" \
        ! "video/x-raw,framerate=$rate" ! videoscale ! video/x-raw,width=1024,height=576 \
        ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=75 ! rtpjpegpay \
        ! udpsink sync="$sync" host=127.0.0.1 port=5004 >/dev/null; times) )
    x1=$(cpu_ns "$xvfb")
    # The second line of times: the user and system CPU of the shell's children.
    echo "$client" | awk -v x=$((x1 - x0)) '
        function seconds(t) { split(t, p, "m"); return p[1] * 60 + p[2] }
        NR == 2 { printf "%.3f %.3f\n", (seconds($1) + seconds($2)) * 1000, x / 1e6 }'
}

# GStreamer, its start-up taken out.
gst_per_frame() {
    short=$(gst_run "$1" 10)
    long=$(gst_run "$1" "$2")
    awk -v n="$2" -v s="$short" -v l="$long" 'BEGIN {
        split(s, a, " "); split(l, b, " "); d = n - 10
        printf "%.3f %.3f\n", (b[1] - a[1]) / d, (b[2] - a[2]) / d }'
}

paces="0 30"
mode() { if [ "$1" -eq 0 ]; then echo "as fast as they go"; else echo "at $1 frames a second"; fi; }
frames_at() { if [ "$1" -eq 0 ]; then echo "$frames"; else echo "$paced_frames"; fi; }

# The machine's load varies from run to run: the two take turns, three times in each mode.
# A line of results: pace, run, deskshare's client and X CPU, GStreamer's.
for run in 1 2 3; do
    for pace in $paces; do
        n=$(frames_at "$pace")
        ours=$(deskshare_run "$pace" "$n" "$run")
        theirs=$(gst_per_frame "$pace" "$n")
        echo "$pace $run $ours $theirs" >>"$work/results"
    done
done

scene="static"
[ -z "${CAPTURE_BENCH_CHANGING:-}" ] || scene="changing all the time"
for pace in $paces; do
    echo "== deskshare, run 1, $(mode "$pace"), a 1920 x 1080 desktop, $scene (X server pid $xvfb)"
    grep -v -e '^RESULT' -e ' ortp-' "$work/deskshare-$pace-1.txt"
    echo
done
echo "== side by side, CPU ms per frame (client + X server)"
printf "%-24s %-5s %-24s %s\n" mode run "deskshare (client X)" "GStreamer (client X)"
while read -r pace run ours_client ours_x theirs_client theirs_x; do
    printf "%-24s %-5s %-24s %s\n" "$(mode "$pace")" "$run" "$ours_client $ours_x" "$theirs_client $theirs_x"
done <"$work/results"
echo
# The median of the three runs at pace $1 of the side whose client CPU is in column $2.
median() { awk -v p="$1" -v c="$2" '$1 == p { print $c + $(c + 1) }' "$work/results" | sort -g | sed -n 2p; }
for pace in $paces; do
    awk -v m="$(mode "$pace")" -v n="$(frames_at "$pace")" -v o="$(median "$pace" 3)" -v t="$(median "$pace" 5)" 'BEGIN {
        printf "%s, %d frames a run: median CPU per frame deskshare %.3f ms, GStreamer %.3f ms; GStreamer / deskshare = %.2f\n",
            m, n, o, t, t / o }'
done
