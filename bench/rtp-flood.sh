#!/bin/sh
# Usage: rtp-flood.sh [BUILD_DIR [SECONDS [RATE [FPS]]]]
#
# Sends JPEG frames through PelmRtp to a loopback receiver, FPS a second
# (default 30), while the session's RTP port and the RTCP port that oRTP opens
# are flooded at RATE datagrams a second (default 160000) for SECONDS (default
# 20): first with well-formed RTP and RTCP, then with junk. Prints the
# datagrams sent, the frames that arrived whole, the resident memory before,
# during and after, and the lines printed on the standard output. Fails when a
# frame did not arrive whole.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-20}
rate=${3:-160000}
fps=${4:-30}
status=0
for kind in "" --junk; do
    "$build/bin/bench_rtp_flood" --seconds "$seconds" --rate "$rate" --fps "$fps" $kind || status=1
    echo
done
exit $status
