#!/usr/bin/env bash
# Builds the native fuzz targets (native/, into build/native) and runs each
# for the given number of seconds (default 60), all at once, keeping the
# corpus in build/native/corpus/<target> and any finding in
# build/native/findings/. Prints each target's executions; fails when a
# target finds a fault.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${NATIVE_BUILD:-$root/build/native}
targets=(fuzz_dns_message fuzz_txt_record fuzz_wide_area fuzz_tsig)
cmake -S "$root/native" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$out" -j "${JOBS:-4}" --target "${targets[@]}" >/dev/null
mkdir -p "$out/findings"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  cp -n "$root/fuzz/seeds/$target"/* "$out/corpus/$target/" 2>/dev/null || true
  # Answers over TCP run up to 65,535 bytes, after the fuzzer's leading byte.
  max_len=9100
  [ "$target" != fuzz_wide_area ] || max_len=65536
  "$out/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$target-" "$out/corpus/$target" >"$out/$target.log" 2>&1 &
  pids+=($!)
done
fail=0
for pid in "${pids[@]}"; do wait "$pid" || fail=1; done
for target in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log" | tail -1)
  echo "$target: ${runs:-?} executions in ${seconds} s"
  if grep -qE "ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error|deadly signal" "$out/$target.log"; then
    echo "$target found a fault:"; tail -40 "$out/$target.log"; fail=1
  fi
done
exit $fail
