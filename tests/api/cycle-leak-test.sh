#!/usr/bin/env bash
# Runs cycle_leak_tests.exe on one test host of its own, with our dnssd.dll,
# so that the browsing of every cycle stays off the machine's real
# interfaces. Exits 77 (skipped) without root.
set -euo pipefail
source "$(dirname "$0")/../../scripts/testhosts.sh"
th_require_root || exit 77
th_init cl
th_add_host a 10
th_install a "$TH_BUILD/tests/cycle_leak_tests/cycle_leak_tests.exe"
# Wine's own error messages stay on (its fixme lines off): the program has
# been seen to die of SIGSEGV in Wine after its tests passed, with nothing
# printed, and Wine's messages are what would tell where.
TH_WINEDEBUG=${TH_WINEDEBUG:-fixme-all} TH_RUN_TIMEOUT=600 VORQA_CYCLES=${VORQA_CYCLES:-10000} \
  th_run a cycle_leak_tests.exe
