#!/bin/sh
# Usage: device-replies.sh [--requests] [BUILD_DIR [DEVICESIM_BUILD_DIR]]
#
# Logs the real main window in to a simulated device that answers with one
# giant chunk (a chunked body whose first chunk announces 1 GiB), in both
# dialects, and once to one that answers the keep-alives so; prints for each
# the client's peak resident memory above what it held before the login, the
# time until the client closed the connection, the bytes the device had sent
# by then, and whether a message box opened before the close. Fails when a
# connection was not closed within 60 s. DEVICE_REPLIES_MORE adds cases
# (FAMILY:COMMAND:KIND, blank-separated), e.g. "krd:login:giant8
# mqs:login:tinychunks mqs:login:endlesshead mqs:login:endlesschunksize".
#
# --requests prints instead the head of every device request of a whole
# session in each dialect (both logins, firmware query, keep-alive, logout),
# byte for byte, under a few locales (Accept-Language follows the locale):
# the output of two builds can be compared with diff.
#
# The device comes from DEVICESIM_BUILD_DIR (default BUILD_DIR), so that an
# older client (bench_device_replies built in its tree) can be measured
# against the device of this tree. Runs in a private network namespace (the
# device takes port 80) on its own Xvfb screen.
set -eu
requests=""
if [ "${1:-}" = --requests ]; then
    requests=1
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
simbuild=$(cd "${2:-$build}" && pwd)
run() {
    "$here/../tests/client/with-netns" "$here/../tests/with-xvfb" 1024x768 \
        "$build/bin/bench_device_replies" --devicesim "$simbuild/bin/deskshare-devicesim" "$@"
}

if [ -n "$requests" ]; then
    for locale in C en_US.UTF-8 de_DE.UTF-8 pt_BR.UTF-8; do
        echo "=== LC_ALL=$locale"
        LC_ALL=$locale LANG=$locale run --requests
    done
    exit 0
fi

status=0
for case in mqs:login:giant krd:login:giant krd:keepalive:giant ${DEVICE_REPLIES_MORE:-}; do
    run --family "${case%%:*}" --hostile "${case#*:}" || status=1
done
exit $status
