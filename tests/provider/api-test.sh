#!/usr/bin/env bash
# Runs provider_api_tests.exe on one test host of its own, so that its
# multicast stays off the machine's real interfaces. Exits 77 (skipped)
# without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pa
th_add_host a 10
th_install a "$TH_BUILD/tests/provider_api_tests/provider_api_tests.exe"
th_run a provider_api_tests.exe
