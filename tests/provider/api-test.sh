#!/usr/bin/env bash
# Runs provider_api_tests.exe on one test host of its own, so that its
# multicast stays off the machine's real interfaces.
TH_PREFIX=vq6p TH_NET=13
source "$(dirname "$0")/testhosts.sh"
th_setup a
th_wine a
cd "$TH_BUILD/tests/provider_api_tests"
th_run a "$TH_ROOT/scripts/wine-run" ./provider_api_tests.exe </dev/null
