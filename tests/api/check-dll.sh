#!/usr/bin/env bash
# The DLL exports exactly the eleven functions, undecorated, and imports
# nothing but Windows system DLLs.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[/{print $NF}' | grep -v Table | sort)
expected=$(printf '%s\n' Vorqa_DeregisterCallback Vorqa_DeregisterService Vorqa_GetDiscoveredDevices \
  Vorqa_GetRawPanDeviceList Vorqa_Initialize Vorqa_KillRawPanDeviceList Vorqa_RegisterCallback \
  Vorqa_RegisterService Vorqa_StopDiscoveryProcess Vorqa_Uninitialize Vorqa_UpdateAdvertisedName | sort)
if [ "$exports" != "$expected" ]; then
  echo "exports differ:"; diff <(echo "$expected") <(echo "$exports") || true; exit 1
fi
imports=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u)
allowed='^(kernel32|advapi32|ws2_32|iphlpapi|msvcrt|user32|ntdll)\.dll$'
bad=$(grep -v -E "$allowed" <<<"$imports" || true)
if [ -n "$bad" ]; then echo "unexpected imports: $bad"; exit 1; fi
echo "exports: $(wc -l <<<"$exports"), imports: $(tr '\n' ' ' <<<"$imports")"
