#!/usr/bin/env bash
# Two subnets joined by a router that forwards unicast only, BIND 9 on the
# router serving "lab.example" with signed updates under the provider
# README's policy (a key per computer, which may change only its own address
# record and the records of the service type): alpha (subnet 1) and bravo
# (subnet 2), both configured with dnssd-config.exe, list each other
# through the zone; alpha's key cannot change www, ns, bravo's address or
# add a delegation; a name change reaches the other; a host that exits is
# gone from the other's list; one killed without deregistering takes its
# old name again when it starts again; carol on subnet 1 with a wrong key
# still finds alpha on its link and logs the refusal, and with its own
# hmac-sha512 key "carol-desk" registers its address under that name; dig
# shows the records while the hosts run and none after they have ended; an
# answer too large for UDP comes over TCP; each of alpha's queries leaves
# from a port of its own, and its check of a taken name is signed.
#   bash wide_area_test.sh BUILD-DIR
source "$(dirname "$0")/e2e-lib.sh" "$1" e2ew

zone=lab.example
admin_key="admin-key"

e2e_step "two subnets, a router with BIND 9"
th_add_lan sub1 10.81.1 || e2e_fail "cannot make subnet 1"
th_add_lan sub2 10.81.2 || e2e_fail "cannot make subnet 2"
th_add_router router 1 sub1 sub2 || e2e_fail "cannot make the router"
th_add_bind router "$zone" "$admin_key" "alpha.$zone" "bravo.$zone" "carol-desk.$zone/hmac-sha512" ||
  e2e_fail "BIND does not start on the router"
bind_dir=$TH_DIR/router/bind
th_add_host alpha 10 sub1 || e2e_fail "cannot make host alpha"
th_add_host bravo 10 sub2 || e2e_fail "cannot make host bravo"
th_add_host carol 20 sub1 || e2e_fail "cannot make host carol"
th_route_via alpha "$TH_IP_router_sub1" && th_route_via carol "$TH_IP_router_sub1" &&
  th_route_via bravo "$TH_IP_router_sub2" || e2e_fail "cannot route through the router"
th_run_linux alpha dig @"$TH_IP_router_sub2" +short +time=2 +tries=1 "ns.$zone" A | grep -q . ||
  e2e_fail "alpha cannot reach the router on subnet 2"

# carol's key first has the right name and another secret.
carol_key=$bind_dir/carol-desk.$zone.key
sed "s|secret \".*\"|secret \"$(head -c 64 /dev/urandom | base64 -w0)\"|" "$carol_key" >"$TH_DIR/wrong.key"
for host in alpha bravo carol; do
  th_install "$host" "$TH_BUILD/bin/provider/dnssd-config.exe"
  keyfile=$bind_dir/$host.$zone.key
  [ "$host" = carol ] && keyfile=$TH_DIR/wrong.key
  server=TH_IP_router_sub1
  [ "$host" = bravo ] && server=TH_IP_router_sub2
  th_run "$host" dnssd-config.exe --domain "$zone." --server "${!server}" \
    --key-secret-file "$(th_winpath "$keyfile")" >"$TH_DIR/$host-config.out" 2>&1 ||
    e2e_fail "dnssd-config.exe fails on $host: $(cat "$TH_DIR/$host-config.out")"
done
! grep -q "warning" "$TH_DIR/alpha-config.out" || e2e_fail "a per-computer key is warned about: $(cat "$TH_DIR/alpha-config.out")"
th_run alpha dnssd-config.exe --show >"$TH_DIR/alpha-show.out" 2>&1
grep -q "^Domain: $zone\\." "$TH_DIR/alpha-show.out" && grep -q "stored protected" "$TH_DIR/alpha-show.out" ||
  e2e_fail "dnssd-config.exe --show: $(cat "$TH_DIR/alpha-show.out")"
secret=$(sed -n 's/.*secret "\(.*\)".*/\1/p' "$bind_dir/alpha.$zone.key")
! grep -qF "$secret" "$TH_DIR/alpha-show.out" || e2e_fail "dnssd-config.exe --show prints the secret"

e2e_step "alpha and bravo list each other through the zone"
: >"$TH_DIR/alpha.control"
TH_WINEDEBUG=+debugstr th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001 --service 100 \
  --name "Alpha Desk" --control "$(th_winpath "$TH_DIR/alpha.control")"
TH_WINEDEBUG=+debugstr th_run_bg bravo "$TH_DIR/bravo.txt" vorqa-peers.exe --json --port 5002 --service 102 \
  --name "Bravo Desk"
alpha=$(peer_json alpha 5001 "Alpha Desk" "$TH_GUID_alpha" '["100"]')
bravo=$(peer_json bravo 5002 "Bravo Desk" "$TH_GUID_bravo" '["102"]')
started=$(date +%s)
expect_devices alpha 15 "[$bravo]"
expect_devices bravo 15 "[$alpha]"
echo "both listed $(( $(date +%s) - started )) s after the start"

e2e_step "dig shows both registrations"
dig_zone() { th_run_linux router dig @127.0.0.1 +short +time=2 +tries=1 "$@"; }
ptrs=$(dig_zone "_vok-tu._tcp.$zone" PTR)
echo "$ptrs"
[ "$(echo "$ptrs" | grep -c .)" = 2 ] || e2e_fail "the zone's PTR records: $ptrs"
dig_zone "ALPHA.$zone" A | grep -qx "$TH_IP_alpha" || e2e_fail "no A record of alpha"

e2e_step "alpha's key changes nothing of the zone but its own records"
nsupdate_as() {  # KEY-FILE UPDATE-LINE...: nsupdate's status
  { echo "server 127.0.0.1"; echo "zone $zone"; printf '%s\n' "${@:2}"; echo send; } >"$TH_DIR/attack.nsupdate"
  th_run_linux router nsupdate -k "$1" "$TH_DIR/attack.nsupdate" >"$TH_DIR/attack.out" 2>&1
}
refused=0
while IFS='|' read -r what update; do
  if nsupdate_as "$bind_dir/alpha.$zone.key" "$update"; then e2e_fail "alpha's key may: $what"; fi
  grep -q REFUSED "$TH_DIR/attack.out" || e2e_fail "$what: $(cat "$TH_DIR/attack.out")"
  refused=$((refused + 1))
done <<ATTACKS
rewrite www|update delete www.$zone. A
rewrite ns|update add ns.$zone. 60 A 10.6.6.6
add a delegation|update add evil.$zone. 60 NS ns.evil.example.
take bravo's address|update add bravo.$zone. 60 A 10.6.6.6
an alias under the service type|update add evil._vok-tu._tcp.$zone. 60 CNAME www.$zone.
ATTACKS
dig_zone "www.$zone" A | grep -qx 127.0.0.1 && dig_zone "ns.$zone" A | grep -qx 127.0.0.1 &&
  [ -z "$(dig_zone "evil.$zone" NS)" ] && dig_zone "BRAVO.$zone" A | grep -qx "$TH_IP_bravo" ||
  e2e_fail "the zone changed under alpha's key"
echo "alpha's key: $refused of $refused changes outside its own records refused by BIND"

e2e_step "a browse whose answer is too large for UDP is answered over TCP"
{
  echo "server 127.0.0.1"
  echo "zone $zone"
  # At most 100: BIND refuses more records in one set (max-records-per-type).
  for i in $(seq 90); do
    echo "update add _vq6many._tcp.$zone. 120 PTR A-service-instance-with-a-long-name-$i._vq6many._tcp.$zone."
  done
  echo send
} >"$TH_DIR/many.nsupdate"
th_run_linux router nsupdate -k "$bind_dir/$admin_key.key" "$TH_DIR/many.nsupdate" || e2e_fail "nsupdate cannot add the PTR records"
vorqa_bravo=$TH_PID_bravo
th_install bravo "$TH_BUILD/tests/dnssd_driver/dnssd_driver.exe"
th_run_bg bravo "$TH_DIR/many.log" dnssd_driver.exe --domain "$zone." browse _vq6many._tcp 60
for _ in $(seq 150); do
  [ "$(grep -c 'browse add' "$TH_DIR/many.log")" -ge 90 ] && break
  sleep 0.1
done
[ "$(grep -c 'browse add' "$TH_DIR/many.log")" = 90 ] || e2e_fail "the browse lists $(grep -c 'browse add' "$TH_DIR/many.log") of 90"
grep -q "query: _vq6many._tcp.$zone IN PTR [^ ]*T" "$bind_dir/named.log.err" || e2e_fail "no query over TCP"
th_stop_pids "$TH_PID"
TH_PID_bravo=$vorqa_bravo

e2e_step "carol, with a wrong key, finds alpha on its link and logs the refusal"
TH_WINEDEBUG=+debugstr th_run_bg carol "$TH_DIR/carol.txt" vorqa-peers.exe --json --port 5003 --name "Carol Desk"
th_wait_for "$TH_DIR/carol.txt.err" "updates in $zone\\. fail: NOTAUTH, BADSIG" 15 >/dev/null ||
  e2e_fail "carol does not log the refusal of its update"
alpha_now=$(peer_json alpha 5001 "Alpha Desk" "$TH_GUID_alpha" '["100"]')
# bravo's records are in the zone, and the zone is read without a key.
expect_devices carol 15 "[$alpha_now,$bravo]"
[ "$(grep -c "fail: NOTAUTH, BADSIG" "$TH_DIR/carol.txt.err")" = 1 ] || e2e_fail "carol logs the refusal more than once"
! grep -qF "$secret" "$TH_DIR/carol.txt.err" "$TH_DIR/alpha.txt.err" || e2e_fail "a log holds the secret"
[ "$(dig_zone "_vok-tu._tcp.$zone" PTR | grep -c .)" = 2 ] || e2e_fail "carol's registration reached the zone"

e2e_step "carol is given its own hmac-sha512 key, carol-desk, while it runs"
th_run carol dnssd-config.exe --domain "$zone." --server "$TH_IP_router_sub1" \
  --key-secret-file "$(th_winpath "$carol_key")" >/dev/null 2>&1 || e2e_fail "dnssd-config.exe fails on carol"
th_wait_for "$TH_DIR/carol.txt.err" '\\"CAROL\\" registered in lab\.example\.' 20 >/dev/null ||
  e2e_fail "carol does not register after its key was changed"
dig_zone "carol-desk.$zone" A | grep -qx "$TH_IP_carol" || e2e_fail "no A record of carol-desk"
carol=$(peer_json carol 5003 "Carol Desk" "$TH_GUID_carol" '[]')
expect_devices bravo 15 "[$alpha_now,$carol]"
th_stop carol
expect_devices bravo 15 "[$alpha_now]"
th_run carol dnssd-config.exe --clear >/dev/null 2>&1 && th_run carol dnssd-config.exe --show 2>&1 | grep -q "off" ||
  e2e_fail "dnssd-config.exe --clear leaves a configuration"

e2e_step "a name set later reaches the other subnet"
changed=$(date +%s)
echo "name Alpha Renamed" >>"$TH_DIR/alpha.control"
alpha_later=$(peer_json alpha 5001 "Alpha Renamed" "$TH_GUID_alpha" '["100"]')
expect_devices bravo 15 "[$alpha_later]"
echo "the new name on bravo $(( $(date +%s) - changed )) s after the change"

e2e_step "alpha is killed without deregistering, then starts again under its old name"
kill -KILL "$TH_PID_alpha"
th_wait alpha || true
[ "$(dig_zone "_vok-tu._tcp.$zone" PTR | grep -c .)" = 2 ] || e2e_fail "alpha's records went with it"
TH_WINEDEBUG=+debugstr th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5004 --service 100 \
  --name "Alpha Again"
alpha_again=$(peer_json alpha 5004 "Alpha Again" "$TH_GUID_alpha" '["100"]')
expect_devices bravo 15 "[$alpha_again]"
# What the killed run left was deleted, not renamed around.
ptrs=$(dig_zone "_vok-tu._tcp.$zone" PTR)
[ "$(echo "$ptrs" | grep -c .)" = 2 ] && ! echo "$ptrs" | grep -q '(2)' || e2e_fail "the zone's PTR records: $ptrs"

e2e_step "bravo exits"
left=$(date +%s)
th_stop bravo
expect_devices alpha 15 "[]"
echo "bravo gone from alpha's list $(( $(date +%s) - left )) s after its Ctrl+C"

e2e_step "no records after the end"
th_stop alpha
# BIND answers an update once it is in its journal, which may take a second
# or two here; the deletion was sent before the program ended.
for name in "_vok-tu._tcp.$zone PTR" "ALPHA.$zone A" "BRAVO.$zone A"; do
  for _ in $(seq 50); do
    # shellcheck disable=SC2086
    left_over=$(dig_zone $name)
    [ -z "$left_over" ] && break
    sleep 0.2
  done
  [ -z "$left_over" ] || e2e_fail "left in the zone 10 s after the end: $name $left_over"
done
e2e_step "each exchange of alpha's left from a port of its own"
# BIND's query log names each query's source address and port.
queries=$(grep -c "client @[^ ]* $TH_IP_alpha#[0-9]*[ /].*: query: " "$bind_dir/named.log.err" || true)
ports=$(grep -o "client @[^ ]* $TH_IP_alpha#[0-9]*[ /].*: query: " "$bind_dir/named.log.err" |
  grep -o "#[0-9]*" | sort -u | wc -l)
echo "alpha's queries: $queries from $ports source ports"
[ "$queries" -ge 5 ] && [ $((ports * 10)) -ge $((queries * 9)) ] ||
  e2e_fail "$queries queries from only $ports ports"
# The check of the name that alpha found taken when it started again was
# signed: BIND logs its key and the flag S.
grep -qE "client @[^ ]* $TH_IP_alpha#[0-9]+/key alpha\\.$zone .*: query: .* IN [A-Z]+ [+-]S" "$bind_dir/named.log.err" ||
  e2e_fail "alpha's check of its taken name was not signed"

e2e_step "passed"
