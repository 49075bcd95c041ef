#!/usr/bin/env bash
# Runs AdvertiserHostTest (the exe given, with the scripted dnssd.dll beside
# it) on a test host whose adapters have known MACs and addresses: first
# none, then two. Changes the adapters when the exe asks for it (files
# request-<action> / done-<action> in the folder VQ3_CONTROL names).
# Exits 77 (skipped) without root.
set -euo pipefail
exe=$1
source "$(dirname "$0")/../../scripts/testhosts.sh"
th_require_root || exit 77
th_init adv
th_add_netns host
th_add_wine host
th_install host "$exe" "$(dirname "$exe")/dnssd.dll"
control=$TH_DIR/control
mkdir "$control"

# test_in_host NAME: runs one test of the exe in the host, in the background.
test_in_host() {
  VQ3_CONTROL=$control th_run_bg host "$TH_DIR/out.txt" "${exe##*/}" --gtest_filter="AdvertiserHost.$1"
}
# Waits for the test's end; its output, then its exit code.
test_result() {
  local rc=0
  th_wait host || rc=$?
  cat "$TH_DIR/out.txt" "$TH_DIR/out.txt.err"
  return $rc
}

# Only the loopback interface.
test_in_host WithoutAdaptersNoMacIpItems
test_result

th_add_adapter host eth0 02:77:03:00:00:01 10.77.3.10/24
th_add_adapter host eth1 02:77:03:00:00:02 10.77.4.10/24
# answer_requests: makes the adapter changes the running test asks for, until it ends.
answer_requests() {
  deadline=$((SECONDS + 120))
  while kill -0 "$TH_PID" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    for request in "$control"/request-*; do
      [ -e "$request" ] || continue
      action=${request##*/request-}
      case $action in
        move-eth1)
          ip -n "$(th_netns host)" addr add 10.77.6.11/24 dev eth1
          ip -n "$(th_netns host)" addr del 10.77.4.10/24 dev eth1 ;;
        add-eth2)
          th_add_adapter host eth2 02:77:03:00:00:03 10.77.5.10/24 ;;
        add-many)
          for n in $(seq 3 15); do
            th_add_adapter host "eth$n" "$(printf '02:77:03:00:01:%02x' "$n")" "10.77.$((n + 110)).10/24"
          done ;;
      esac
      rm -f "$request"
      touch "$control/done-$action"
    done
    sleep 0.05
  done
}

test_in_host FollowsTheAdaptersOfItsHost
answer_requests
test_result

test_in_host ManyAdaptersLeaveRoomForTheServices
answer_requests
test_result
