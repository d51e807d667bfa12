#!/bin/bash
# Usage: capture-bench.sh [--changing] [BUILD_DIR [FRAMES]]
#
# The CPU cost of a shared frame of a 1920 x 1080 desktop with a photo-like
# picture and terminals on it, for deskshare (each step, and a whole share of
# FRAMES frames to the simulated device) and, side by side, for the GStreamer
# pipeline a user would pick instead. CPU counts the client and the X server
# together. Runs in a private network namespace on its own Xvfb screen.
# GStreamer and xterm are installed from Debian's archive when missing.
#
# --changing keeps the desktop changing all the time: one more terminal
# prints a line every few milliseconds, so nearly every frame sees a new
# desktop. Its drawing counts in the X server's CPU of both sides.
set -euo pipefail
if [ "${1:-}" = --changing ]; then
    export CAPTURE_BENCH_CHANGING=1
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
frames=${2:-1000}

if [ -z "${CAPTURE_BENCH_INSIDE:-}" ]; then
    if ! command -v gst-launch-1.0 >/dev/null || ! command -v xterm >/dev/null; then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good xterm >/dev/null
    fi
    export CAPTURE_BENCH_INSIDE=1
    exec unshare --map-root-user --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$frames"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids+=("$xvfb")
read -r number <"$work/display"
export DISPLAY=":$number"

# The scene: the picture on the left, terminals full of text on the right and over it.
"$build/bin/bench_capture" --scene >"$work/scene.log" 2>&1 &
pids+=("$!")
until grep -q "scene ready" "$work/scene.log"; do sleep 0.1; done
for geometry in 96x40+1300+0 96x40+1300+560 80x24+700+600; do
    xterm -fa "DejaVu Sans Mono" -fs 9 -geometry "$geometry" \
        -e sh -c 'ls -l /usr/bin /usr/lib/x86_64-linux-gnu | head -400; cat /etc/services; exec sleep 100000' \
        2>/dev/null &
    pids+=("$!")
done
if [ -n "${CAPTURE_BENCH_CHANGING:-}" ]; then
    xterm -fa "DejaVu Sans Mono" -fs 9 -geometry 60x12+40+700 \
        -e sh -c 'while :; do date +%T.%N; sleep 0.002; done' 2>/dev/null &
    pids+=("$!")
fi
sleep 2

cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }
# One whole share of n frames by deskshare: "client_cpu_ms xserver_cpu_ms" per frame. The first
# run also times each step of the frame path.
deskshare_run() {
    local steps=$1 log="$work/deskshare-$2.txt"
    "$build/bin/bench_capture" --xserver-pid "$xvfb" --devicesim "$build/bin/deskshare-devicesim" \
        --address 127.0.0.2 --frames "$frames" $steps 2>/dev/null | grep -v ' ortp-' >"$log"
    sed -n 's/^RESULT client_cpu_per_frame_ms=\([0-9.]*\) xserver_cpu_per_frame_ms=\([0-9.]*\)$/\1 \2/p' "$log"
}

# One GStreamer run of n frames: "wall_ms client_cpu_ms xserver_cpu_ms".
gst_run() {
    local n=$1 x0 x1 times
    x0=$(cpu_ns "$xvfb")
    times=$( { TIMEFORMAT='%R %U %S'; time gst-launch-1.0 -q ximagesrc use-damage=false num-buffers="$n" \
        ! video/x-raw,framerate=1000/1 ! videoscale ! video/x-raw,width=1024,height=576 \
        ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=75 ! rtpjpegpay \
        ! udpsink sync=false host=127.0.0.1 port=5004 >/dev/null 2>&1; } 2>&1 )
    x1=$(cpu_ns "$xvfb")
    echo "$times" | awk -v x="$(( (x1 - x0) / 1000 ))" '{ printf "%.3f %.3f %.3f\n", $1 * 1000, ($2 + $3) * 1000, x / 1000 }'
}

# GStreamer per frame, its start-up taken out: "client_cpu_ms xserver_cpu_ms".
gst_per_frame() {
    local short long
    short=$(gst_run 10)
    long=$(gst_run "$frames")
    awk -v n="$frames" -v s="$short" -v l="$long" 'BEGIN {
        split(s, a, " "); split(l, b, " "); d = n - 10
        printf "%.3f %.3f\n", (b[2] - a[2]) / d, (b[3] - a[3]) / d }'
}

# The machine's load varies from run to run: the two take turns, three times each.
ours=()
theirs=()
for run in 1 2 3; do
    steps=--share-only
    [ "$run" -eq 1 ] && steps=""
    ours+=("$(deskshare_run "$steps" "$run")")
    theirs+=("$(gst_per_frame)")
done

scene="static"
[ -n "${CAPTURE_BENCH_CHANGING:-}" ] && scene="changing all the time"
echo "== deskshare, $frames frames of a 1920 x 1080 desktop, $scene (X server pid $xvfb)"
grep -v '^RESULT' "$work/deskshare-1.txt"
echo
echo "== side by side, CPU ms per frame (client + X server), $frames frames a run"
printf "%-5s %-28s %-28s\n" run "deskshare (client X)" "GStreamer (client X)"
for i in 0 1 2; do
    printf "%-5s %-28s %-28s\n" "$((i + 1))" "${ours[$i]}" "${theirs[$i]}"
done
median() { tr ' ' '\n' | sort -g | sed -n 2p; }
ours_total=$(for r in "${ours[@]}"; do echo "$r" | awk '{ print $1 + $2 }'; done | median)
theirs_total=$(for r in "${theirs[@]}"; do echo "$r" | awk '{ print $1 + $2 }'; done | median)
echo
awk -v o="$ours_total" -v t="$theirs_total" 'BEGIN {
    printf "median CPU per frame: deskshare %.3f ms, GStreamer %.3f ms; GStreamer / deskshare = %.2f\n", o, t, t / o }'
