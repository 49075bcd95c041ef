# Test hosts: computers of one LAN on this machine, for the demo and the
# end-to-end tests. Needs root. Source it, then:
#
#   th_init TAG           # TAG: 1-4 of a-z0-9, one per rig; a suffix per run is added
#   th_add_host NAME N    # host NAME (a-z0-9, at most 8) at 10.77.0.N, MAC 02:77:00:00:00:N (hex);
#                         # sets TH_MAC_NAME, TH_IP_NAME and TH_GUID_NAME (its registry machine GUID)
#   th_add_network_host NAME N          # the same without Wine, for node (th_netns_bg)
#   th_add_pan NAME 'MAC MAC name'...   # give NAME our PanApi.dll with these devices
#   th_set_pan_devices NAME 'MAC MAC name'...
#   th_run_bg NAME OUT vorqa-peers.exe ARGS...   # a Windows program on NAME, output to OUT(.err)
#   th_run NAME vorqa-peers.exe ARGS...          # the same in the foreground
#   th_netns_bg NAME OUT PROGRAM ARGS...         # a Linux program on NAME
#   th_stop NAME          # Ctrl+C to NAME's background program, and wait for it to end
#   th_trace_file NAME    # the path of NAME's "AggregatedList.txt"
#   (th_cleanup runs at exit, by the trap that th_init installs; TH_KEEP=1 keeps $TH_DIR)
#
# Each host is a network namespace "vq7<TAG><RUN><NAME>" (RUN: 4 hex digits
# of this run) with one veth on the bridge "vq7br" of the hub namespace
# "vq7<TAG><RUN>hub", so nothing touches the machine's own interfaces. Each
# host has its own copy of the build's Wine prefix, whose wineserver is
# started inside the namespace (Wine makes its sockets in the server) with
# the host's name as computer name, and its own program folder
# $TH_DIR/NAME/bin with vorqa-peers.exe, Vorqa_Api.dll and our dnssd.dll
# (TH_WINEDEBUG=+debugstr puts the library's log into the .err files).
# th_cleanup stops only what was started here, by process id, then every
# prefix's server, then deletes the namespaces and the folders.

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
    echo "Run it as root, for example: sudo make demo" >&2
    return 1
  fi
  command -v ip >/dev/null || { echo "The ip command is missing (Debian package iproute2)." >&2; return 1; }
}

th_init() {
  th_check_name tag "$1" '[a-z0-9]{1,4}' || return 1
  th_require_root || return 1
  # A suffix of this run: two runs of one rig (make test in two checkouts)
  # must not meet on one name.
  TH_TAG=$1$(printf '%04x' $((RANDOM ^ $$ & 0xffff)))
  TH_HUB=vq7${TH_TAG}hub
  TH_HOSTS=()
  TH_PIDS=()
  TH_NETNS=()
  TH_DIR=$(mktemp -d "/tmp/vq7${TH_TAG}.XXXXXX")
  for f in "$TH_BUILD/bin/vorqa-peers.exe" "$TH_BUILD/bin/Vorqa_Api.dll" "$TH_BUILD/bin/provider/dnssd.dll"; do
    [ -f "$f" ] || { th_log "missing $f (make build)"; return 1; }
  done
  [ -f "$TH_BUILD/wineprefix/system.reg" ] || "$TH_ROOT/scripts/make-prefix" "$TH_BUILD/wineprefix"
  trap th_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ip netns add "$TH_HUB" && TH_NETNS+=("$TH_HUB") || return 1
  ip -n "$TH_HUB" link add vq7br type bridge || return 1
  ip -n "$TH_HUB" link set vq7br up || return 1
}

th_delete_netns() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$1" && ip netns del "$1"
  return 0
}

# Runs a command on host NAME: in its namespace, under its host name (Wine
# takes the computer name from the host name of each process), with its
# prefix. Every step execs the next, so the process id is the command's.
th_exec() {
  th_exec_argv "$1"; shift
  "${TH_ARGV[@]}" "$@"
}

th_exec_argv() {  # NAME: sets TH_ARGV to the command prefix of th_exec
  TH_ARGV=(ip netns exec "vq7${TH_TAG}$1" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$1"
    env WINEPREFIX="$TH_DIR/$1/prefix" WINEDEBUG="${TH_WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=")
}

th_add_host() {  # NAME N
  local name=$1
  th_add_network_host "$@" || return 1
  mkdir -p "$TH_DIR/$name/bin"
  cp -a "$TH_BUILD/wineprefix" "$TH_DIR/$name/prefix"
  cp "$TH_BUILD/bin/vorqa-peers.exe" "$TH_BUILD/bin/Vorqa_Api.dll" "$TH_BUILD/bin/provider/dnssd.dll" \
    "$TH_DIR/$name/bin/"
  TH_HOSTS+=("$name")
  # The server first, in the namespace and under the host's name; then
  # wineboot. Neither may hold the caller's pipes (ctest waits for them to
  # close): the server and its helper processes keep the output they got.
  th_exec "$name" "$TH_WINESERVER" -p </dev/null >/dev/null 2>&1 || return 1
  th_exec "$name" "$TH_WINE" wineboot </dev/null >/dev/null 2>&1 || return 1
  # A machine GUID of its own: copies of one prefix would all have the same.
  local guid
  guid=$(cat /proc/sys/kernel/random/uuid)
  th_exec "$name" "$TH_WINE" reg add 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid /t REG_SZ \
    /d "$guid" /f </dev/null >/dev/null 2>&1 || return 1
  eval "TH_GUID_$name=$guid"
}

# A host with only its network, for programs other than Wine's (node).
th_add_network_host() {  # NAME N
  local name=$1 n=$2
  th_check_name host "$name" '[a-z][a-z0-9]{0,7}' || return 1
  [ "$name" != hub ] || { th_log "\"hub\" is the bridge's namespace"; return 1; }
  th_check_name "host number" "$n" '[0-9]{1,3}' || return 1
  local ns=vq7${TH_TAG}${name} veth=vq7v${n}
  local mac ip
  mac=$(printf '02:77:00:00:00:%02X' "$n")
  ip=10.77.0.$n
  ip netns add "$ns" && TH_NETNS+=("$ns") || return 1
  ip link add "$veth" netns "$TH_HUB" type veth peer name vq7eth0 netns "$ns" || return 1
  ip -n "$TH_HUB" link set "$veth" master vq7br up || return 1
  ip -n "$ns" link set lo up
  ip -n "$ns" link set vq7eth0 address "$mac" || return 1
  ip -n "$ns" addr add "$ip/24" dev vq7eth0 || return 1
  ip -n "$ns" link set vq7eth0 up || return 1
  # Multicast leaves through this interface.
  ip -n "$ns" route add 224.0.0.0/4 dev vq7eth0 2>/dev/null || true

  eval "TH_MAC_$name=$mac; TH_IP_$name=$ip"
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
  local dir="Z:$(echo "$folder/" | tr / '\\')"
  th_exec "$name" "$TH_WINE" reg add 'HKLM\SOFTWARE\Quovex\Wireless\Install\Ruvo' /v Installed \
    /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1 || return 1
  th_exec "$name" "$TH_WINE" reg add 'HKLM\SOFTWARE\Quovex\Wireless' /v OndralBinDir \
    /t REG_SZ /d "$dir" /f </dev/null >/dev/null 2>&1 || return 1
}

# Replaces the PAN devices of host NAME; the library notices the new file.
th_set_pan_devices() {  # NAME DEVICE-LINE...
  local name=$1; shift
  printf '%s\n' "$@" >"$TH_DIR/$name/pan/PanDevices.txt.new"
  mv "$TH_DIR/$name/pan/PanDevices.txt.new" "$TH_DIR/$name/pan/PanDevices.txt"
}

# Starts a program of NAME's folder in the background; stdin is /dev/null.
th_run_bg() {  # NAME OUT PROGRAM ARGS...
  local name=$1 out=$2; shift 2
  th_exec_argv "$name"
  (cd "$TH_DIR/$name/bin" && exec "${TH_ARGV[@]}" "$TH_WINE" "$@" </dev/null >"$out" 2>"$out.err") &
  TH_PIDS+=($!)
  eval "TH_PID_$name=$!"
}

# Starts a Linux program on NAME in the background; stdin is /dev/null.
th_netns_bg() {  # NAME OUT PROGRAM ARGS...
  local name=$1 out=$2; shift 2
  ip netns exec "vq7${TH_TAG}${name}" "$@" </dev/null >"$out" 2>"$out.err" &
  TH_PIDS+=($!)
  eval "TH_PID_$name=$!"
}

# Runs a program of NAME's folder in the foreground, for at most 120 s.
th_run() {  # NAME PROGRAM ARGS...
  local name=$1; shift
  th_exec_argv "$name"
  (cd "$TH_DIR/$name/bin" && timeout 120 "${TH_ARGV[@]}" "$TH_WINE" "$@" </dev/null)
}

# Ctrl+C to the program that th_run_bg started on NAME; waits up to 10 s.
th_stop() {  # NAME
  local var=TH_PID_$1
  local pid=${!var:-}
  [ -n "$pid" ] || return 0
  th_stop_pid "$pid"
  eval "TH_PID_$1="
}

th_stop_pid() {
  local pid=$1 i
  kill -INT "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The trace file that the library writes in the host's temporary directory.
th_trace_file() {  # NAME
  echo "$TH_DIR/$1/prefix/drive_c/users/$(id -un)/Temp/AggregatedList.txt"
}

th_cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  local pid name ns
  for pid in "${TH_PIDS[@]}"; do th_stop_pid "$pid"; done
  for name in "${TH_HOSTS[@]}"; do
    WINEPREFIX="$TH_DIR/$name/prefix" "$TH_WINESERVER" -k 2>/dev/null || true
  done
  for name in "${TH_HOSTS[@]}"; do
    WINEPREFIX="$TH_DIR/$name/prefix" timeout 10 "$TH_WINESERVER" -w 2>/dev/null || true
  done
  for ns in "${TH_NETNS[@]}"; do th_delete_netns "$ns"; done
  [ -n "${TH_DIR:-}" ] && [ -d "$TH_DIR" ] && [ -z "${TH_KEEP:-}" ] && rm -rf "$TH_DIR"
  TH_PIDS=(); TH_HOSTS=(); TH_NETNS=()
  exit "$rc"
}
