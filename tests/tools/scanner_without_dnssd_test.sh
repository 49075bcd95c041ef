#!/usr/bin/env bash
# vorqa-peers.exe beside Vorqa_Api.dll but without any dnssd.dll: it says so
# at start and --once exits 3; --version names both versions.
#   scanner_without_dnssd_test.sh BUILD-DIR VERSION
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d /tmp/vq-nodnssd.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$build/bin/vorqa-peers.exe" "$build/bin/Vorqa_Api.dll" "$dir/"
cd "$dir"
fail() { echo "FAIL: $*"; exit 1; }

rc=0
timeout 60 "$here/scripts/wine-run" ./vorqa-peers.exe --once --timeout 5 >out.txt 2>err.txt || rc=$?
[ "$rc" = 3 ] || fail "--once exited $rc, not 3"
grep -q 'vorqa-peers: no DNS-SD library (dnssd.dll) found beside .*: peers cannot be found or find this computer' err.txt ||
  fail "no message on stderr: $(cat err.txt)"
[ ! -s out.txt ] || fail "--once printed a list: $(cat out.txt)"

timeout 60 "$here/scripts/wine-run" ./vorqa-peers.exe --version >version.txt
grep -qx "vorqa-peers $version" version.txt || fail "version: $(cat version.txt)"
grep -q "^Vorqa_Api.dll $version (" version.txt || fail "library version: $(cat version.txt)"
grep -qx "dnssd.dll: not loaded" version.txt || fail "dnssd line: $(cat version.txt)"
# Escape sequences only ever go to a terminal, never into a file.
! grep -q $'\e' out.txt err.txt version.txt || fail "escape sequence in a file"
echo "passed"
