# shellcheck shell=bash
# Shared by the benchmarks (make bench-*; run by hand, never by ctest): the
# test-host rig and the checks of the end-to-end tests (e2e-lib.sh: e2e_step,
# e2e_fail, expect_devices), node's peers, our provider's command-line peer.
#   source "$(dirname "$0")/bench-lib.sh" BUILD-DIR TAG
# Without root there are no test hosts: it fails (77) and says why.
BENCH_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/e2e-lib.sh
source "$BENCH_HERE/../e2e/e2e-lib.sh" "${1:?usage: BENCHMARK.sh BUILD-DIR}" "$2"
# bonjour-service and multicast-dns (the yardsticks), beside the provider tests' peer.js.
BENCH_NODE=$TH_ROOT/tests/provider/node
# shellcheck disable=SC2034  # read by the benchmarks
BENCH_DRIVER=$TH_BUILD/tests/dnssd_driver/dnssd_driver.exe
# shellcheck disable=SC2034
log=$TH_DIR

bench_node_deps() { th_node_deps "$BENCH_NODE" bonjour-service multicast-dns; }
