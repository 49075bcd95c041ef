# shellcheck shell=bash
# Shared by the provider's scripts on test hosts (ctest and avahi-check.sh):
# the test-host rig, node's peers and the checks.
#   source "$(dirname "$0")/provider-lib.sh" TAG
# Without root there are no test hosts: reported to ctest as skipped (77).
set -euo pipefail
PROVIDER_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/testhosts.sh
source "$PROVIDER_HERE/../../scripts/testhosts.sh"
th_require_root || exit 77
th_init "$1"
node_dir=$PROVIDER_HERE/node
peer=$node_dir/peer.js
# shellcheck disable=SC2034  # read by the scripts that source this file
driver=$TH_BUILD/tests/dnssd_driver/dnssd_driver.exe
log=$TH_DIR
fail=0

provider_node_deps() { th_node_deps "$node_dir" bonjour-service multicast-dns; }

# check FILE REGEX SECONDS: as th_wait_for, but a miss fails the script at its end only.
check() { th_wait_for "$@" || fail=1; }

# provider_finish NAME LOG...: shows each $log/LOG.log (and .err), then the verdict.
provider_finish() {
  local name=$1 f
  shift
  for f in "$@"; do echo "--- $f"; cat "$log/$f.log" "$log/$f.log.err"; done
  [ "$fail" -eq 0 ] && echo "$name: passed"
  exit "$fail"
}
