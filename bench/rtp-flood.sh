#!/bin/sh
# Usage: rtp-flood.sh [--client] [BUILD_DIR [SECONDS [RATE [FPS]]]]
#
# Sends JPEG frames through PelmRtp to a loopback receiver, FPS a second
# (default 30), while the session's RTP port and the RTCP port that oRTP opens
# are flooded at RATE datagrams a second (default 160000) for SECONDS (default
# 20): first with well-formed RTP and RTCP, then with junk. Prints the
# datagrams sent, the frames that arrived whole, the resident memory before,
# during and after, and the lines printed on the standard output. Fails when a
# frame did not arrive whole.
#
# --client floods a real share instead: deskshare's main window shares a
# private Xvfb screen with the simulated device, which asks for FPS frames a
# second, in a private network namespace, while the share's RTP port and the
# RTCP port that oRTP opens are flooded at RATE datagrams a second (default
# 20000) for SECONDS (default 10) with well-formed RTP and RTCP, then as long
# with junk. Prints, for each, the datagrams sent, the frames the device
# received, the client's resident memory before and after, and the lines the
# client printed on the standard output. Fails when the device received no
# frame or one not whole.
set -eu
client=""
if [ "${1:-}" = --client ]; then
    client=1
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
fps=${4:-30}

if [ -n "$client" ]; then
    exec "$here/../tests/client/with-netns" "$here/../tests/with-xvfb" 1920x1080 "$build/bin/bench_capture" \
        --devicesim "$build/bin/deskshare-devicesim" --address 127.0.0.2 --frame-rate "$fps" \
        --flood "${2:-10}" --flood-rate "${3:-20000}"
fi

seconds=${2:-20}
rate=${3:-160000}
status=0
for kind in "" --junk; do
    "$build/bin/bench_rtp_flood" --seconds "$seconds" --rate "$rate" --fps "$fps" $kind || status=1
    echo
done
exit $status
