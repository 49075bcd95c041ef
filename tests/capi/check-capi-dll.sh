#!/usr/bin/env bash
# Vorqa_ApiC.dll exports every function of include/Vorqa_ApiC.h, undecorated,
# and imports only Vorqa_Api.dll and Windows system DLLs (iphlpapi.dll for
# this computer's subnets).
set -euo pipefail
dll=$1
header=$(dirname "$0")/../../include/Vorqa_ApiC.h
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[/{print $NF}' | grep -v Table | sort)
declared=$(grep -oE '^VORQAC_API [^(]*\bVorqaC_[A-Za-z]+\(' "$header" | grep -oE 'VorqaC_[A-Za-z]+\($' | tr -d '(' | sort)
if [ "$exports" != "$declared" ]; then
  echo "exports differ from the header:"; diff <(echo "$declared") <(echo "$exports") || true; exit 1
fi
imports=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u)
bad=$(grep -v -E '^(vorqa_api|kernel32|msvcrt|user32|ntdll|iphlpapi)\.dll$' <<<"$imports" || true)
if [ -n "$bad" ]; then echo "unexpected imports: $bad"; exit 1; fi
grep -qx 'vorqa_api.dll' <<<"$imports" || { echo "Vorqa_Api.dll is not imported"; exit 1; }
echo "exports: $(wc -l <<<"$exports"), imports: $(tr '\n' ' ' <<<"$imports")"
