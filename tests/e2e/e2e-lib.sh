# shellcheck shell=bash
# Shared by the end-to-end tests: the test-host rig and the checks.
#   source e2e-lib.sh BUILD-DIR TAG
set -u
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TH_BUILD=$(cd "$1" && pwd)
source "$E2E_HERE/../../scripts/testhosts.sh"
# Without root there are no test hosts: reported to ctest as skipped (77).
th_require_root || exit 77
th_init "$2" || exit 1
E2E_START=$(date +%s)

e2e_step() { echo "--- $(( $(date +%s) - E2E_START )) s: $*"; }

e2e_fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$TH_DIR"/*.txt "$TH_DIR"/*.err; do
    [ -s "$f" ] && { echo "=== $f (last 5 lines)" >&2; tail -n 5 "$f" | cut -c1-2000 >&2; }
  done
  exit 1
}

# expect_devices HOST SECONDS EXPECTED-JSON: HOST's last JSON line lists
# exactly these devices within SECONDS (see expect-devices.js).
expect_devices() {
  node "$E2E_HERE/expect-devices.js" "$TH_DIR/$1.txt" "$2" "$3" || e2e_fail "$1 does not list what it should"
}

# The JSON of a DNS-SD peer with one adapter, as vorqa-peers.exe prints it.
#   peer_json HOST PORT ADVERTISED-NAME GUID SERVICE-IDS-JSON [extra "key":value pairs]
# ADVERTISED-NAME is JSON string content; "*" leaves the name unchecked.
peer_json() {
  local mac=TH_MAC_$1 ip=TH_IP_$1 name=""
  [ "$3" = "*" ] || name=",\"advertisedName\":\"$3\""
  printf '{"machineGuid":"%s","deviceId":"%s","port":%s%s,"serviceIds":%s,"macAddresses":["%s"],"macToIp":{"%s":"%s"},"validBonjour":1%s}' \
    "$4" "$4" "$2" "$name" "$5" "${!mac}" "${!mac}" "${!ip}" "${6:+,$6}"
}
