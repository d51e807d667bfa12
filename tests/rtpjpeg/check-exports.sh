#!/bin/sh
# Compares the dynamic symbols that a library defines (demangled) with an expected list, one per line.
# usage: check-exports.sh LIBRARY EXPECTED-LIST
set -eu
actual=$(nm -D --defined-only "$1" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt | LC_ALL=C sort)
expected=$(LC_ALL=C sort "$2")
if [ "$actual" != "$expected" ]; then
    echo "exports of $1 differ from $2:"
    printf '%s\n' "$expected" >"${TMPDIR:-/tmp}/expected-exports.$$"
    printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/expected-exports.$$" - || true
    rm -f "${TMPDIR:-/tmp}/expected-exports.$$"
    exit 1
fi
