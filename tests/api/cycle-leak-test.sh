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
# The program has been seen to die of SIGSEGV in Wine after its tests
# passed, with nothing printed, not even with Wine's own error messages on
# (its fixme lines off). Should it die of a signal again, the stacks of its
# threads in the core file tell where.
ulimit -c unlimited 2>/dev/null || true
rc=0
TH_WINEDEBUG=${TH_WINEDEBUG:-fixme-all} TH_RUN_TIMEOUT=600 VORQA_CYCLES=${VORQA_CYCLES:-10000} \
  th_run a cycle_leak_tests.exe || rc=$?
if [ "$rc" -gt 128 ] && command -v gdb >/dev/null; then
  find "$TH_DIR" -name 'core*' -type f 2>/dev/null | while read -r core; do
    echo "== the threads of $core"
    gdb -batch -nx -ex 'info threads' -ex 'thread apply all bt 30' /usr/lib/wine/wine64 "$core" 2>&1 | tail -n 300
  done
fi
exit "$rc"
