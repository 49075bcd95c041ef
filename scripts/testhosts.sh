# shellcheck shell=bash
# Test hosts: computers of a LAN on this machine, for the demo, the
# end-to-end tests, the provider's network tests and benchmarks. Needs root.
# Source it (it sets no shell options; it works with and without set -eu),
# then:
#
#   th_require_root       # says why and fails unless root (callers: exit 77 = skipped)
#   th_init TAG           # TAG: 1-4 of a-z0-9, one per script; a suffix per run is added.
#                         # Makes the LAN "lan" (10.77.0.0/24) and the EXIT trap th_cleanup.
# Hosts:
#   th_add_host NAME N [LAN]           # a Windows computer at .N of LAN with vorqa-peers.exe,
#                                      # Vorqa_Api.dll and our dnssd.dll in its program folder
#   th_add_network_host NAME N [LAN]   # the same network, no Wine (node, python3, avahi)
#       Both set TH_MAC_NAME (02:77:00:00:LAN-INDEX:N, hex) and TH_IP_NAME (SUBNET.N),
#       with the adapter "eth0" and the multicast route through it.
#       TH_IPV6_ONLY=1 in front of either: the host has no IPv4 address, only IPv6
#       (its link-local one and fd77::LAN-INDEX:N/64, TH_IP_NAME; both usable at once,
#       without duplicate address detection); TH_FAMILY_NAME is 6 (else 4).
#       TH_IPV4_ONLY=1: IPv6 is off on the host's adapters (else they have a link-local
#       IPv6 address beside IPv4, as on most LANs).
#   th_add_lan LAN SUBNET              # another LAN (own bridge); SUBNET: "10.77.1"
#   th_add_netns NAME                  # a bare host: only its loopback interface
#   th_add_router NAME N LAN...        # a host at .N of each LAN (adapters eth0, eth1, ...) that
#                                      # forwards unicast between them, never multicast (no
#                                      # multicast router runs); sets TH_IP_NAME_LAN
#   th_route_via NAME GATEWAY          # NAME reaches every other subnet through GATEWAY
#   th_add_bind NAME ZONE ADMIN-KEY [KEY...]   # BIND 9 on NAME: a primary for ZONE ("lab.example");
#                                      # ADMIN-KEY may change any name of it, each other KEY (a
#                                      # computer's, "alpha.lab.example") only under the provider
#                                      # README's policy: the A/AAAA record of its own name and
#                                      # PTR, SRV, TXT of the service types TH_BIND_TYPES
#                                      # (default "_vok-tu._tcp"). Keys from tsig-keygen (KEY or
#                                      # KEY/ALGORITHM, default hmac-sha256): $TH_DIR/NAME/bind/KEY.key;
#                                      # log in $TH_DIR/NAME/bind/named.log (with every query)
#   th_set_hostname NAME HOST-NAME     # the host name of NAME's programs (default NAME);
#                                      # two hosts of one name: a name conflict
#   th_add_adapter NAME IF MAC ADDR/LEN [LAN]   # another adapter, also while programs run
#   th_add_wine NAME                   # makes a host a Windows computer: its own Wine prefix,
#                                      # server, computer name (its host name) and machine GUID
#                                      # (TH_GUID_NAME), and an empty program folder
#   th_install NAME FILE...            # copies programs and DLLs into NAME's program folder
#   th_add_avahi NAME                  # avahi-daemon on NAME with a system bus of its own
#                                      # (TH_BUS_NAME: its DBUS_SYSTEM_BUS_ADDRESS, for avahi-browse),
#                                      # on the host's family (TH_FAMILY_NAME); TH_AVAHI_IPV6=1 in
#                                      # front: on IPv6 too (its link-local address)
#   th_add_pan NAME 'MAC MAC name'...  # gives NAME our PanApi.dll with these devices
#   th_set_pan_devices NAME 'MAC MAC name'...
# Programs (stdin is /dev/null; variables set in front, VAR=x th_run ..., reach the program):
#   th_run NAME PROGRAM ARGS...              # a Windows program, foreground, at most
#                                            # TH_RUN_TIMEOUT s (120); its exit code
#   th_run_bg NAME OUT PROGRAM ARGS...       # the same in the background, output to OUT and
#                                            # OUT.err; sets TH_PID and TH_PID_NAME
#   th_run_linux NAME PROGRAM ARGS...        # a Linux program on NAME, foreground
#   th_run_linux_bg NAME OUT PROGRAM ARGS... # the same in the background
#   th_stop NAME          # stops NAME's last background program (Ctrl+C to a Windows one,
#                         # SIGTERM to a Linux one) and waits up to 10 s for it
#   th_stop_pids PID...   # the same for these programs, all at once
#   th_wait NAME          # waits for NAME's last background program; its exit code
#   th_netns NAME         # NAME's namespace, for ip -n (say, to change an address)
#   th_link_local NAME    # the IPv6 link-local address of NAME's eth0 (none: empty),
#                         # once it is usable (duplicate address detection done; up to 5 s)
# Checks and files:
#   th_wait_for FILE REGEX SECONDS   # until a line of FILE matches; else shows FILE(.err)
#   th_node_deps DIR PACKAGE...      # npm ci in DIR unless the packages are there (locked)
#   th_trace_file NAME               # the path of NAME's "AggregatedList.txt"
#   $TH_DIR/NAME/bin                 # NAME's program folder (Z:\ path: th_winpath)
#   (TH_BUILD: the build folder, default build/; th_cleanup runs at exit; TH_KEEP=1
#    keeps $TH_DIR; TH_WINEDEBUG=+debugstr puts the library's log into the .err files)
#
# A Windows PROGRAM is a file of the host's program folder (th_install) or a
# path; it runs there under wine64, so the DLLs beside it are the ones it
# loads. Each host is a network namespace "vq7<TAG><RUN><NAME>" (RUN: 4 hex
# digits of this run, so that runs in several checkouts never meet on one
# name); each LAN is a bridge "br-<LAN>" in the hub namespace
# "vq7<TAG><RUN>hub", joined by veth pairs, so nothing touches the machine's
# own interfaces. Every program runs in its host's namespace under the host's
# name (Wine takes the computer name from the host name of each process); a
# Windows host's wineserver is started inside its namespace (Wine makes its
# sockets in the server). th_cleanup stops only what was started here, by
# process id, then every prefix's server, then deletes the namespaces and
# the folders.

TH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TH_BUILD=${TH_BUILD:-$TH_ROOT/build}
TH_WINE=/usr/lib/wine/wine64
TH_WINESERVER=/usr/lib/wine/wineserver

th_log() { echo "[testhosts] $*" >&2; }

# Names are checked before anything is made, so that no name can reach an
# ip command that would act on something of the machine's own.
th_check_name() {  # what value pattern
  [[ $2 =~ ^$3$ ]] || { th_log "bad $1 \"$2\""; return 1; }
}

th_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "This needs root: the test hosts are network namespaces (ip netns), which only root may create." >&2
    echo "Run it as root (from another user: su -c 'make demo BUILD=build-root', or with sudo where it is set up)." >&2
    return 1
  fi
  command -v ip >/dev/null || { echo "The ip command is missing (Debian package iproute2)." >&2; return 1; }
}

th_init() {  # TAG
  th_check_name tag "$1" '[a-z0-9]{1,4}' || return 1
  th_require_root || return 1
  TH_TAG=$1$(printf '%04x' $(((RANDOM ^ $$) & 0xffff)))
  TH_HUB=vq7${TH_TAG}hub
  TH_HOSTS=()     # hosts with a Wine prefix
  TH_NETNS=()
  TH_PIDS=()
  TH_LANS=()
  TH_LINKS=0
  declare -gA TH_STOP_SIGNAL=()
  TH_DIR=$(mktemp -d "/tmp/vq7${TH_TAG}.XXXXXX") || return 1
  trap th_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ip netns add "$TH_HUB" && TH_NETNS+=("$TH_HUB") || return 1
  th_add_lan lan 10.77.0
}

th_add_lan() {  # LAN SUBNET
  local lan=$1 subnet=$2
  th_check_name LAN "$lan" '[a-z][a-z0-9]{0,7}' || return 1
  th_check_name subnet "$subnet" '([0-9]{1,3}\.){2}[0-9]{1,3}' || return 1
  ip -n "$TH_HUB" link add "br-$lan" type bridge || return 1
  ip -n "$TH_HUB" link set "br-$lan" up || return 1
  TH_LANS+=("$lan")
  printf -v "TH_SUBNET_$lan" %s "$subnet"
}

th_lan_index() {  # LAN: its position in TH_LANS (the MAC's fifth byte)
  local i
  for i in "${!TH_LANS[@]}"; do
    [ "${TH_LANS[$i]}" = "$1" ] && { echo "$i"; return 0; }
  done
  th_log "no LAN \"$1\""
  return 1
}

th_add_netns() {  # NAME
  local name=$1
  th_check_name host "$name" '[a-z][a-z0-9]{0,7}' || return 1
  [ "$name" != hub ] || { th_log "\"hub\" is the bridges' namespace"; return 1; }
  local ns
  ns=$(th_netns "$name")
  ip netns add "$ns" && TH_NETNS+=("$ns") || return 1
  ip -n "$ns" link set lo up
}

# An adapter of host NAME on LAN's bridge (default "lan"), at any address.
th_add_adapter() {  # NAME IF MAC ADDR/LEN [LAN]
  local name=$1 dev=$2 mac=$3 addr=$4 lan=${5:-lan}
  local ns
  ns=$(th_netns "$name")
  th_check_name interface "$dev" '[a-z][a-z0-9]{0,7}' || return 1
  th_check_name MAC "$mac" '([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}' || return 1
  local family=4
  if [[ $addr == *:* ]]; then
    th_check_name address "$addr" '[0-9a-f:]{2,39}/[0-9]{1,3}' || return 1
    family=6
  else
    th_check_name address "$addr" '([0-9]{1,3}\.){3}[0-9]{1,3}/[0-9]{1,2}' || return 1
  fi
  th_lan_index "$lan" >/dev/null || return 1
  TH_LINKS=$((TH_LINKS + 1))
  local peer=vq7p$TH_LINKS
  ip link add "$peer" netns "$TH_HUB" type veth peer name "$dev" netns "$ns" || return 1
  ip -n "$TH_HUB" link set "$peer" master "br-$lan" up || return 1
  ip -n "$ns" link set "$dev" address "$mac" || return 1
  if [ "${TH_IPV4_ONLY:-0}" = 1 ]; then
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" || return 1
  fi
  if [ $family = 6 ]; then
    # No duplicate address detection: the link-local address is usable as
    # soon as the link is up, not about 2 s later.
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$dev.accept_dad=0" || return 1
    ip -n "$ns" -6 addr add "$addr" dev "$dev" nodad || return 1
  else
    ip -n "$ns" addr add "$addr" dev "$dev" || return 1
  fi
  ip -n "$ns" link set "$dev" up
}

th_add_router() {  # NAME N LAN...
  local name=$1 n=$2 lan index subnet i=0; shift 2
  th_check_name "host number" "$n" '[0-9]{1,3}' || return 1
  th_add_netns "$name" || return 1
  for lan in "$@"; do
    index=$(th_lan_index "$lan") || return 1
    subnet=TH_SUBNET_$lan
    th_add_adapter "$name" "eth$i" "$(printf '02:77:00:01:%02X:%02X' "$index" "$n")" "${!subnet}.$n/24" "$lan" || return 1
    printf -v "TH_IP_${name}_$lan" %s "${!subnet}.$n"
    i=$((i + 1))
  done
  ip netns exec "$(th_netns "$name")" sysctl -qw net.ipv4.ip_forward=1 || return 1
}

th_route_via() {  # NAME GATEWAY
  th_check_name gateway "$2" '([0-9]{1,3}\.){3}[0-9]{1,3}' || return 1
  ip -n "$(th_netns "$1")" route add default via "$2"
}

th_add_bind() {  # NAME ZONE ADMIN-KEY [KEY[/ALGORITHM]...]
  local name=$1 zone=$2 admin=$3 dir=$TH_DIR/$1/bind entry key algorithm type
  shift 3
  th_check_name zone "$zone" '[a-z0-9-]+(\.[a-z0-9-]+)+' || return 1
  command -v named >/dev/null && command -v tsig-keygen >/dev/null ||
    { th_log "BIND 9 is missing (Debian packages bind9 and bind9-dnsutils)"; return 1; }
  mkdir -p "$dir" || return 1
  local includes="" policy=""
  for entry in "$admin" "$@"; do
    key=${entry%%/*}
    algorithm=hmac-sha256
    [ "$entry" = "$key" ] || algorithm=${entry#*/}
    th_check_name key "$key" '[a-z0-9-]{1,32}(\.[a-z0-9-]{1,32})*' || return 1
    th_check_name algorithm "$algorithm" 'hmac-sha(256|512)' || return 1
    tsig-keygen -a "$algorithm" "$key" >"$dir/$key.key" || return 1
    includes+="include \"$dir/$key.key\";"$'\n'
  done
  # The README's policy: a computer's key changes its own address records
  # and the records of the service types, nothing else of the zone.
  policy="grant ${admin%%/*} zonesub ANY; grant * self * A AAAA;"
  for type in ${TH_BIND_TYPES:-_vok-tu._tcp}; do
    policy+=" grant * name $type.$zone. PTR; grant * wildcard *.$type.$zone. SRV TXT;"
  done
  cat >"$dir/$zone.db" <<ZONE || return 1
\$TTL 60
@ IN SOA ns.$zone. admin.$zone. 1 3600 600 86400 60
@ IN NS ns.$zone.
ns IN A 127.0.0.1
www IN A 127.0.0.1
ZONE
  cat >"$dir/named.conf" <<CONF || return 1
$includes
options {
  directory "$dir"; pid-file "$dir/named.pid"; session-keyfile "$dir/session.key";
  managed-keys-directory "$dir"; dump-file "$dir/named.dump"; statistics-file "$dir/named.stats";
  listen-on port 53 { any; }; listen-on-v6 { none; };
  recursion no; dnssec-validation no; querylog yes;
};
controls { };
zone "$zone" { type primary; file "$dir/$zone.db"; update-policy { $policy }; };
CONF
  th_run_linux_bg "$name" "$dir/named.log" named -g -c "$dir/named.conf" || return 1
  th_wait_for "$dir/named.log.err" "running" 15 >/dev/null || { cat "$dir/named.log.err" >&2; return 1; }
}

th_add_network_host() {  # NAME N [LAN]
  local name=$1 n=$2 lan=${3:-lan} index subnet
  th_check_name "host number" "$n" '[0-9]{1,3}' || return 1
  [ "$n" -ge 1 ] && [ "$n" -le 254 ] || { th_log "host number $n is not 1-254"; return 1; }
  index=$(th_lan_index "$lan") || return 1
  subnet=TH_SUBNET_$lan
  local mac ip=${!subnet}.$n prefix=24 family=4
  if [ "${TH_IPV6_ONLY:-0}" = 1 ]; then
    ip=$(printf 'fd77::%x' "$n") prefix=64 family=6
    [ "$index" = 0 ] || ip=$(printf 'fd77::%x:%x' "$index" "$n")
  fi
  mac=$(printf '02:77:00:00:%02X:%02X' "$index" "$n")
  th_add_netns "$name" || return 1
  th_add_adapter "$name" eth0 "$mac" "$ip/$prefix" "$lan" || return 1
  # Multicast leaves through this interface.
  if [ $family = 4 ]; then
    ip -n "$(th_netns "$name")" route add 224.0.0.0/4 dev eth0 2>/dev/null || true
  fi
  printf -v "TH_MAC_$name" %s "$mac"
  printf -v "TH_IP_$name" %s "$ip"
  printf -v "TH_FAMILY_$name" %s "$family"
}

th_add_host() {  # NAME N [LAN]
  th_add_network_host "$@" || return 1
  th_add_wine "$1" || return 1
  th_install "$1" "$TH_BUILD/bin/vorqa-peers.exe" "$TH_BUILD/bin/Vorqa_Api.dll" "$TH_BUILD/bin/provider/dnssd.dll"
}

th_set_hostname() {  # NAME HOST-NAME
  th_check_name "host name" "$2" '[A-Za-z][A-Za-z0-9-]{0,14}' || return 1
  printf -v "TH_HOSTNAME_$1" %s "$2"
}

# TH_ARGV: the command prefix that runs a program on host NAME, in its
# namespace and under its host name. Every step execs the next, so the
# process id of a program started with it is the program's.
th_exec_argv() {  # NAME
  local hostname=TH_HOSTNAME_$1
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  TH_ARGV=(ip netns exec "$(th_netns "$1")" unshare --uts sh -c 'hostname "$0" && exec "$@"' "${!hostname:-$1}")
}

# The environment of host NAME's Wine. A server's socket folder is
# TMPDIR/<the prefix's "wineserver" file>/server-<device>-<inode of the
# prefix>. Every prefix is a copy of one, so with one TMPDIR a new copy that
# reuses the inode of one removed a moment ago would meet that one's server,
# still ending, and its start or its wineboot would fail. Each host has a
# TMPDIR of its own instead, removed with it.
th_wine_env() {  # NAME
  TH_ENV=(WINEPREFIX="$TH_DIR/$1/prefix" TMPDIR="$TH_DIR/$1/tmp")
}

# The same for a Windows program, with the host's prefix.
th_wine_argv() {  # NAME
  th_exec_argv "$1"
  th_wine_env "$1"
  TH_ARGV+=(env "${TH_ENV[@]}" WINEDEBUG="${TH_WINEDEBUG:--all}"
    WINEDLLOVERRIDES="mscoree,mshtml=" "$TH_WINE")
}

th_wine_quiet() {  # NAME PROGRAM ARGS...: for setting up, output dropped
  local name=$1; shift
  th_wine_argv "$name"
  "${TH_ARGV[@]}" "$@" </dev/null >/dev/null 2>&1
}

th_add_wine() {  # NAME
  local name=$1
  [ -f "$TH_BUILD/wineprefix/system.reg" ] || "$TH_ROOT/scripts/make-prefix" "$TH_BUILD/wineprefix" || return 1
  mkdir -p "$TH_DIR/$name/bin" "$TH_DIR/$name/tmp" || return 1
  cp -a "$TH_BUILD/wineprefix" "$TH_DIR/$name/prefix" || return 1
  TH_HOSTS+=("$name")
  # The server first, in the namespace and under the host's name; then
  # wineboot. Neither may hold the caller's pipes (ctest waits for them to
  # close): the server and its helper processes keep the output they got.
  th_exec_argv "$name"
  th_wine_env "$name"
  "${TH_ARGV[@]}" env "${TH_ENV[@]}" "$TH_WINESERVER" -p </dev/null >"$TH_DIR/$name/wineserver.log" 2>&1 ||
    { th_log "the wine server of \"$name\" does not start:"; cat "$TH_DIR/$name/wineserver.log" >&2; return 1; }
  # Errors are kept, to be shown if it fails.
  local debug=${TH_WINEDEBUG:-}
  TH_WINEDEBUG=${debug:-err+all}
  th_wine_argv "$name"
  TH_WINEDEBUG=$debug
  "${TH_ARGV[@]}" wineboot </dev/null >"$TH_DIR/$name/wineboot.log" 2>&1 ||
    { th_log "wineboot fails on \"$name\":"; tail -n 20 "$TH_DIR/$name/wineboot.log" >&2; return 1; }
  # A machine GUID of its own: copies of one prefix would all have the same.
  local guid
  guid=$(cat /proc/sys/kernel/random/uuid)
  th_wine_quiet "$name" reg add 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid /t REG_SZ \
    /d "$guid" /f || { th_log "the machine GUID of \"$name\" cannot be set"; return 1; }
  printf -v "TH_GUID_$name" %s "$guid"
}

th_install() {  # NAME FILE...
  local name=$1 f; shift
  [ -d "$TH_DIR/$name/bin" ] || { th_log "host \"$name\" has no Wine (th_add_wine)"; return 1; }
  for f in "$@"; do
    [ -f "$f" ] || { th_log "missing $f (make build)"; return 1; }
  done
  cp "$@" "$TH_DIR/$name/bin/"
}

# A Unix path as Windows programs on the hosts see it.
th_winpath() {  # PATH
  echo "Z:${1//\//\\}"
}

# Gives host NAME our PanApi.dll, through the registry values of an
# installed PAN library, with the device file "PanDevices.txt" beside it:
# one line per device, "deviceMac interfaceMac name" (doubles/panapi/PanApiControl.h).
th_add_pan() {  # NAME DEVICE-LINE...
  local name=$1 dll="$TH_BUILD/panapi/PanApi.dll" folder="$TH_DIR/$1/pan"; shift
  [ -f "$dll" ] || { th_log "missing $dll"; return 1; }
  mkdir -p "$folder"
  cp "$dll" "$folder/"
  th_set_pan_devices "$name" "$@"
  th_wine_quiet "$name" reg add 'HKLM\SOFTWARE\Quovex\Wireless\Install\Ruvo' /v Installed \
    /t REG_DWORD /d 1 /f || return 1
  th_wine_quiet "$name" reg add 'HKLM\SOFTWARE\Quovex\Wireless' /v OndralBinDir \
    /t REG_SZ /d "$(th_winpath "$folder/")" /f || return 1
}

# Replaces the PAN devices of host NAME; the library notices the new file.
th_set_pan_devices() {  # NAME DEVICE-LINE...
  local name=$1; shift
  printf '%s\n' "$@" >"$TH_DIR/$name/pan/PanDevices.txt.new"
  mv "$TH_DIR/$name/pan/PanDevices.txt.new" "$TH_DIR/$name/pan/PanDevices.txt"
}

th_run() {  # NAME PROGRAM ARGS...
  local name=$1; shift
  th_wine_argv "$name"
  (cd "$TH_DIR/$name/bin" && exec timeout "${TH_RUN_TIMEOUT:-120}" "${TH_ARGV[@]}" "$@" </dev/null)
}

th_run_bg() {  # NAME OUT PROGRAM ARGS...
  local name=$1 out=$2; shift 2
  th_wine_argv "$name"
  (cd "$TH_DIR/$name/bin" && exec "${TH_ARGV[@]}" "$@" </dev/null >"$out" 2>"$out.err") &
  th_started "$name" $! INT
}

# avahi-daemon on host NAME (eth0, IPv4 or on an IPv6-only host IPv6), with a D-Bus system bus of its own
# for avahi's clients. The daemon runs in a mount namespace of its own with
# a /run of its own, so that its fixed pid file and socket
# (/run/avahi-daemon) are neither the machine's nor another host's.
th_add_avahi() {  # NAME
  local name=$1 dir="$TH_DIR/$1/avahi" _
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/></policy>
</busconfig>
EOC
  local family=TH_FAMILY_$name ipv4=yes ipv6=no
  [ "${!family:-4}" = 6 ] && ipv4=no ipv6=yes
  [ "${TH_AVAHI_IPV6:-0}" = 1 ] && ipv6=yes
  printf '[server]\nuse-ipv4=%s\nuse-ipv6=%s\nallow-interfaces=eth0\nenable-dbus=yes\n[publish]\npublish-workstation=no\n' \
    "$ipv4" "$ipv6" >"$dir/avahi.conf"
  th_run_linux_bg "$name" "$dir/dbus.log" dbus-daemon --config-file="$dir/bus.conf" --nofork
  for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
  printf -v "TH_BUS_$name" %s "unix:path=$dir/bus"
  # shellcheck disable=SC2016  # $0 is the inner shell's
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" th_run_linux_bg "$name" "$dir/avahi.log" \
    unshare --mount --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon -f "$0" --no-chroot --no-drop-root --no-rlimits' \
    "$dir/avahi.conf"
  # avahi-daemon logs to stderr when it runs in the foreground.
  th_wait_for "$dir/avahi.log.err" 'Server startup complete' 15
}

th_run_linux() {  # NAME PROGRAM ARGS...
  local name=$1; shift
  th_exec_argv "$name"
  "${TH_ARGV[@]}" "$@" </dev/null
}

th_run_linux_bg() {  # NAME OUT PROGRAM ARGS...
  local name=$1 out=$2; shift 2
  th_exec_argv "$name"
  "${TH_ARGV[@]}" "$@" </dev/null >"$out" 2>"$out.err" &
  # A background job of a script ignores SIGINT; Wine hands it on as
  # Ctrl+C, Linux programs may not.
  th_started "$name" $! TERM
}

th_started() {  # NAME PID SIGNAL
  # shellcheck disable=SC2034  # read by the scripts that source this file
  TH_PID=$2
  TH_PIDS+=("$2")
  TH_STOP_SIGNAL[$2]=$3
  printf -v "TH_PID_$1" %s "$2"
}

th_stop() {  # NAME
  local var=TH_PID_$1
  [ -n "${!var:-}" ] || return 0
  th_stop_pids "${!var}"
  printf -v "$var" %s ""
}

th_wait() {  # NAME
  local var=TH_PID_$1 rc=0
  [ -n "${!var:-}" ] || { th_log "no program runs on \"$1\""; return 1; }
  wait "${!var}" || rc=$?
  th_forget "${!var}"
  printf -v "$var" %s ""
  return $rc
}

# Ended programs leave the list, so that th_cleanup never signals a process
# that has their old id.
th_forget() {  # PID...
  local pid p keep=() gone
  for pid in "${TH_PIDS[@]}"; do
    gone=0
    for p in "$@"; do [ "$pid" = "$p" ] && gone=1; done
    [ $gone = 1 ] || keep+=("$pid")
  done
  TH_PIDS=("${keep[@]}")
}

th_netns() {  # NAME
  echo "vq7${TH_TAG}$1"
}

th_link_local() {  # NAME
  local ns i
  ns=$(th_netns "$1")
  for i in $(seq 50); do
    ip -n "$ns" -6 addr show dev eth0 scope link tentative | grep -q inet6 || break
    sleep 0.1
  done
  ip -n "$ns" -6 addr show dev eth0 scope link | sed -n 's/.*inet6 \([0-9a-f:]*\)\/.*/\1/p' | head -1
}

th_stop_pids() {  # PID...
  local pid i left
  for pid in "$@"; do kill "-${TH_STOP_SIGNAL[$pid]:-TERM}" "$pid" 2>/dev/null || true; done
  for i in $(seq 100); do
    left=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ $left = 1 ] || break
    sleep 0.1
  done
  for pid in "$@"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  th_forget "$@"
}

# th_stats FILE -> "count median p90" of the numbers in FILE, one a line
# ("0 - -" when there are none); for the benchmarks' tables.
th_stats() {
  [ -s "$1" ] || { echo "0 - -"; return; }
  sort -n "$1" | awk '{v[NR]=$1} END {m=int((NR+1)/2); p=int(NR*0.9+0.999); if (p<1) p=1; print NR, v[m], v[p]}'
}

th_wait_for() {  # FILE REGEX SECONDS
  local file=$1 pattern=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -lt "$deadline" ]; do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for /$pattern/ in $file:"
  cat "$file" 2>/dev/null
  [ -s "$file.err" ] && { echo "--- $file.err"; cat "$file.err"; }
  return 1
}

# Under a lock: ctest runs several of the scripts at once.
th_node_deps() {  # DIR PACKAGE...
  local dir=$1; shift
  (
    flock 8
    missing=0
    for p in "$@"; do [ -d "$dir/node_modules/$p" ] || missing=1; done
    [ $missing = 0 ] && exit 0
    cd "$dir" && timeout 300 npm ci --no-audit --no-fund </dev/null >/dev/null
  ) 8>"$dir/.install.lock"
}

# The trace file that the library writes in the host's temporary directory.
th_trace_file() {  # NAME
  echo "$TH_DIR/$1/prefix/drive_c/users/$(id -un)/Temp/AggregatedList.txt"
}

th_cleanup() {
  local rc=$?
  set +e
  trap - EXIT INT TERM
  local name ns
  [ ${#TH_PIDS[@]} -eq 0 ] || th_stop_pids "${TH_PIDS[@]}"
  for name in "${TH_HOSTS[@]}"; do
    th_wine_env "$name"
    env "${TH_ENV[@]}" "$TH_WINESERVER" -k 2>/dev/null
  done
  for name in "${TH_HOSTS[@]}"; do
    th_wine_env "$name"
    env "${TH_ENV[@]}" timeout 10 "$TH_WINESERVER" -w 2>/dev/null
  done
  for ns in "${TH_NETNS[@]}"; do ip netns del "$ns" 2>/dev/null; done
  [ -n "${TH_DIR:-}" ] && [ -d "$TH_DIR" ] && [ -z "${TH_KEEP:-}" ] && rm -rf "$TH_DIR"
  TH_PIDS=(); TH_HOSTS=(); TH_NETNS=()
  exit "$rc"
}
