#!/bin/sh
# Usage: login-soak.sh [BUILD_DIR [CYCLES]]
#
# Logs the real main window in and out CYCLES times (default 200), against a
# simulated MQS and a simulated KRD device in turn, and prints the client's
# open descriptors, threads and resident memory before and after. Fails when
# descriptors or threads grew after the first cycle. Runs in a private
# network namespace (the devices take port 80) on its own Xvfb screen.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
cycles=${2:-200}
exec "$here/../tests/client/with-netns" "$here/../tests/with-xvfb" 1024x768 \
    "$build/bin/bench_login_soak" --devicesim "$build/bin/deskshare-devicesim" --cycles "$cycles"
