#!/usr/bin/env bash
# Cloned computers through the zone: two test hosts with one computer name
# ("CLONE", from one UTS host name) and their own machine GUIDs, on two
# subnets joined by a router that forwards unicast only, BIND 9 on the
# router, both with one key of the site (allowed the whole zone), so that
# their address records meet at one name too (with keys of their own they
# go to the keys' names: the engine tests cover that). Both are listed on both sides within 15 s and still after
# HOLD_SECONDS (default 170: past one 150 s refresh of each), the zone holds
# both registrations and both address records (the second host under a
# unique label), and neither sends an update storm: updates per minute per
# host from BIND's log.
#   bash wide_area_clones_test.sh BUILD-DIR
source "$(dirname "$0")/e2e-lib.sh" "$1" e2ec

zone=lab.example
key=site-key
hold=${HOLD_SECONDS:-170}

e2e_step "two subnets, a router with BIND 9, one computer name on both"
th_add_lan sub1 10.82.1 || e2e_fail "cannot make subnet 1"
th_add_lan sub2 10.82.2 || e2e_fail "cannot make subnet 2"
th_add_router router 1 sub1 sub2 || e2e_fail "cannot make the router"
th_add_bind router "$zone" "$key" || e2e_fail "BIND does not start on the router"
bind_dir=$TH_DIR/router/bind
th_set_hostname one CLONE && th_set_hostname two CLONE || e2e_fail "cannot name the hosts"
th_add_host one 10 sub1 || e2e_fail "cannot make host one"
th_add_host two 10 sub2 || e2e_fail "cannot make host two"
th_route_via one "$TH_IP_router_sub1" && th_route_via two "$TH_IP_router_sub2" ||
  e2e_fail "cannot route through the router"
[ "$TH_GUID_one" != "$TH_GUID_two" ] || e2e_fail "the hosts share a machine GUID"
for host in one two; do
  server=TH_IP_router_sub1
  [ "$host" = two ] && server=TH_IP_router_sub2
  th_install "$host" "$TH_BUILD/bin/provider/dnssd-config.exe"
  th_run "$host" dnssd-config.exe --domain "$zone." --server "${!server}" --key-name "$key" \
    --key-secret-file "$(th_winpath "$bind_dir/$key.key")" >"$TH_DIR/$host-config.out" 2>&1 ||
    e2e_fail "dnssd-config.exe fails on $host: $(cat "$TH_DIR/$host-config.out")"
done

e2e_step "both clones list each other"
started=$(date +%s)
TH_WINEDEBUG=+debugstr th_run_bg one "$TH_DIR/one.txt" vorqa-peers.exe --json --port 5001 --name "Clone One"
TH_WINEDEBUG=+debugstr th_run_bg two "$TH_DIR/two.txt" vorqa-peers.exe --json --port 5002 --name "Clone Two"
one=$(peer_json one 5001 "Clone One" "$TH_GUID_one" '[]')
two=$(peer_json two 5002 "Clone Two" "$TH_GUID_two" '[]')
expect_devices one 15 "[$two]"
expect_devices two 15 "[$one]"
echo "both listed on both sides $(( $(date +%s) - started )) s after the start"

dig_zone() { th_run_linux router dig @127.0.0.1 +short +time=2 +tries=1 "$@"; }
check_zone() {
  local ptrs
  ptrs=$(dig_zone "_vok-tu._tcp.$zone" PTR | sort)
  [ "$ptrs" = "$(printf '%s\n' "CLONE._vok-tu._tcp.$zone." "CLONE\\032\\(2\\)._vok-tu._tcp.$zone." | sort)" ] ||
    e2e_fail "the zone's PTR records: $ptrs"
  local a1 a2
  a1=$(dig_zone "CLONE.$zone" A)
  a2=$(dig_zone "CLONE-2.$zone" A)
  [ "$(printf '%s\n' "$a1" "$a2" | sort | tr '\n' ' ')" = "$TH_IP_one $TH_IP_two " ] ||
    e2e_fail "the address records: CLONE $a1, CLONE-2 $a2"
}
check_zone

e2e_step "both still listed after $hold s"
sleep "$hold"
expect_devices one 5 "[$two]"
expect_devices two 5 "[$one]"
check_zone
for host in one two; do
  ! grep -q 'are gone from' "$TH_DIR/$host.txt.err" || e2e_fail "$host lost its records: $(grep -a 'are gone from' "$TH_DIR/$host.txt.err" | head -1)"
done
minutes=$(awk -v s=$(( $(date +%s) - started )) 'BEGIN {printf "%.1f", s / 60}')
for host in one two; do
  ip=TH_IP_$host
  # One update logs a line per change, all with one time and client.
  updates=$(awk -v ip="${!ip}#" '/updating zone/ && index($0, ip) {print $2, $4}' "$bind_dir/named.log.err" | sort -u | wc -l)
  echo "$host (${!ip}): $updates updates in $minutes minutes ($(awk -v u="$updates" -v m="$minutes" 'BEGIN {printf "%.1f", u / m}') per minute)"
  [ "$updates" -le $(( 8 + 4 * hold / 150 )) ] || e2e_fail "$host sent $updates updates"
done
e2e_step "passed"
