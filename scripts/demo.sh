#!/usr/bin/env bash
# make demo: three computers on one LAN, each running vorqa-peers.exe with
# Vorqa_Api.dll and our dnssd.dll; carol also has our PanApi.dll, whose list
# holds bravo's MAC and a headset. Shows what each host sees, then bravo
# leaves and it shows them again. Needs root (network namespaces).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/testhosts.sh"

th_require_root || exit 1
th_init demo || exit 1
start=$(date +%s)

# Bold headings on a terminal only: a file or a pipe gets plain text.
if [ -t 1 ]; then
  say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  say() { printf '\n== %s\n' "$*"; }
fi

say "Making three test hosts (network namespaces on one bridge, a Wine prefix each)"
th_add_host alpha 10 || exit 1
th_add_host bravo 11 || exit 1
th_add_host carol 12 || exit 1
th_add_pan carol "$TH_MAC_bravo 00:00:00:00:00:00 bravo-pan" \
  "02:77:00:00:00:99 02:77:00:00:01:99 Headset" || exit 1
for h in alpha bravo carol; do
  mac=TH_MAC_$h ip=TH_IP_$h guid=TH_GUID_$h
  printf '  %-6s %s  %s  machine GUID %s\n' "$h" "${!ip}" "${!mac}" "${!guid}"
done
echo "  carol's PAN library lists bravo's MAC ($TH_MAC_bravo) and a PAN-only headset"

out=$TH_DIR
th_run_bg alpha "$out/alpha.txt" vorqa-peers.exe --port 5001 --service 100 --service 101 --name "Alpha Desk"
th_run_bg bravo "$out/bravo.txt" vorqa-peers.exe --port 5002 --service 102 --name "Bravo Laptop" \
  --identity "bravo-identity-0002"
th_run_bg carol "$out/carol.txt" vorqa-peers.exe --port 5003 --service 103 --name "Carol Lab PC"

# The last table a host drew: the lines from its last header on.
last_table() { awk '/^vorqa-peers: /{block=""} /./{block=block $0 "\n"} END{printf "%s", block}' "$1"; }

# Waits up to $1 seconds until every "host:text" pair's last table holds the
# text, then until no host redraws for 3 s (the names arrive after the peers).
wait_tables() {
  local limit=$(( $(date +%s) + $1 )) pair ok; shift
  while :; do
    ok=1
    for pair in "$@"; do
      last_table "$out/${pair%%:*}.txt" | grep -q -- "${pair#*:}" || ok=0
    done
    [ $ok = 1 ] && break
    [ "$(date +%s)" -ge "$limit" ] && { echo "  (still waiting after the time-out; shown as it is)"; return 0; }
    sleep 0.5
  done
  local sizes="" now
  while [ "$(date +%s)" -lt "$limit" ]; do
    sleep 3
    now=$(cat "$out"/{alpha,bravo,carol}.txt | wc -c)
    [ "$now" = "$sizes" ] && break
    sizes=$now
  done
}

show_tables() {
  local h
  for h in "$@"; do
    say "What $h sees"
    last_table "$out/$h.txt"
    [ -s "$out/$h.txt.err" ] && sed 's/^/  (stderr) /' "$out/$h.txt.err"
  done
}

say "Starting vorqa-peers.exe on each host; waiting for them to find each other"
wait_tables 40 "alpha:2 devices" "bravo:2 devices" "carol:3 devices" "carol:DNS-SD+PAN" \
  "alpha:Bravo Laptop" "carol:Bravo Laptop" "bravo:Carol Lab PC" "bravo:Alpha Desk"
show_tables alpha bravo carol
echo
echo "carol lists bravo once, seen by DNS-SD and PAN (its PAN entry has bravo's MAC), and the headset from PAN only."

say "bravo leaves (Ctrl+C: the library withdraws its service)"
th_stop bravo
wait_tables 30 "alpha:1 device " "carol:bravo-pan"
show_tables alpha carol
echo
echo "alpha no longer lists bravo; carol keeps only bravo's PAN entry, now seen by PAN alone."

say "Done in $(( $(date +%s) - start )) s; removing the hosts"
