#!/usr/bin/env bash
# The SDK as a user gets it: the installed tree, the version resources and
# debug files of the shipped binaries, the sample built with find_package
# against the tree, the library as another project's subproject, make dist.
#   install_test.sh BUILD-DIR VERSION
# Leaves the tree in BUILD-DIR/sdk-test/Vorqa_Api and the sample in
# BUILD-DIR/sdk-test/sample for the end-to-end test of the sample.
set -uo pipefail
build=$(cd "$1" && pwd) version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=$source/cmake/mingw-w64.cmake
out=$build/sdk-test
tree=$out/Vorqa_Api
objdump=x86_64-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "--- $*"; }

rm -rf "$out" && mkdir -p "$out"

step "cmake --install into $tree"
cmake --install "$build" --prefix "$tree" >"$out/install.log" || { cat "$out/install.log"; exit 1; }
for f in include/Vorqa_Api.h include/Vorqa_ApiC.h lib/libVorqa_Api.dll.a lib/libVorqa_ApiC.dll.a \
         bin/Vorqa_Api.dll bin/Vorqa_ApiC.dll bin/dnssd.dll bin/dnssd-config.exe bin/vorqa-peers.exe \
         lib/cmake/Vorqa_Api/Vorqa_ApiConfig.cmake lib/cmake/Vorqa_Api/Vorqa_ApiConfigVersion.cmake \
         lib/cmake/Vorqa_Api/Vorqa_ApiTargets.cmake README.md CHANGELOG.md docs/API.md docs/dnssd.md \
         samples/peer-list/CMakeLists.txt samples/peer-list/main.cpp; do
  [ -f "$tree/$f" ] || fail "$f is not installed"
done
# Nothing of the build's own: no test, double or googletest file.
extra=$(cd "$tree" && find . -type f | grep -v -E '^\./(include|lib|bin|docs|samples)/|^\./(README|CHANGELOG)\.md$')
[ -z "$extra" ] || fail "unexpected files: $extra"

step "version resources and debug files"
for binary in bin/Vorqa_Api.dll bin/Vorqa_ApiC.dll bin/dnssd.dll bin/dnssd-config.exe bin/vorqa-peers.exe; do
  file=$tree/$binary name=$(basename "$binary")
  # Resource type 16 is RT_VERSION.
  $objdump -p "$file" | grep -q 'Entry: ID: 0x000010,' || fail "$name has no version resource"
  texts=$(strings -el "$file")
  grep -qx "$name" <<<"$texts" || fail "$name: OriginalFilename missing"
  [ "$(grep -cx "$version" <<<"$texts")" -ge 2 ] || fail "$name: file and product version $version missing"
  sections=$($objdump -h "$file")
  ! grep -q '\.debug_' <<<"$sections" || fail "$name is not stripped"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$name has no debug link"
  link=$($objdump -s -j .gnu_debuglink "$file" | sed -n 's/^ [0-9a-f]* [0-9a-f ]*  //p' | tr -d '\n' | cut -d. -f1-3)
  [ "$link" = "$name.debug" ] || fail "$name links \"$link\", not $name.debug"
  $objdump -h "$tree/$binary.debug" | grep -q '\.debug_info' || fail "$name.debug holds no DWARF"
  echo "$name: $(stat -c %s "$file") bytes, $name.debug: $(stat -c %s "$tree/$binary.debug") bytes"
done

step "the sample, built against the installed tree with find_package"
cmake -S "$tree/samples/peer-list" -B "$out/sample" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_BUILD_TYPE=Release >"$out/sample.log" 2>&1 &&
  cmake --build "$out/sample" >>"$out/sample.log" 2>&1 || { cat "$out/sample.log"; fail "the sample does not build"; }
for f in peer-list.exe Vorqa_Api.dll dnssd.dll; do
  [ -f "$out/sample/$f" ] || fail "the sample's folder has no $f"
done
imports=$($objdump -p "$out/sample/peer-list.exe" 2>/dev/null | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll vorqa_api.dll " ] || fail "the sample imports $imports"

step "a package version that is too new is refused"
mkdir -p "$out/newer"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(newer CXX)\nfind_package(Vorqa_Api %s REQUIRED)\n' \
  "$(( ${version%%.*} + 1 )).0" >"$out/newer/CMakeLists.txt"
if cmake -S "$out/newer" -B "$out/newer/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$tree" \
     >"$out/newer.log" 2>&1; then
  fail "find_package accepted a newer major version"
fi

step "the library as a subproject: its targets, no tests"
mkdir -p "$out/consumer"
cat >"$out/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C CXX)
add_subdirectory("$source" vorqa)
if(TARGET gtest OR TARGET api_tests OR TARGET panapi)
  message(FATAL_ERROR "the subproject brought its tests or doubles")
endif()
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE Vorqa_Api::Vorqa_ApiC)
CMAKE
printf '#include "Vorqa_ApiC.h"\nint main(void) { return VorqaC_GetVersion()[0] ? 0 : 1; }\n' >"$out/consumer/consumer.c"
cmake -S "$out/consumer" -B "$out/consumer/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$out/consumer.log" 2>&1 &&
  cmake --build "$out/consumer/build" --target consumer -j "$(nproc)" >>"$out/consumer.log" 2>&1 ||
  { tail -20 "$out/consumer.log"; fail "the subproject consumer does not build"; }

step "make dist"
rm -f "$build/dist/Vorqa_Api-$version-win64.zip"
cmake --build "$build" --target dist >"$out/dist.log" 2>&1 || { cat "$out/dist.log"; fail "the dist target failed"; }
zip=$build/dist/Vorqa_Api-$version-win64.zip
if [ -f "$zip" ]; then
  listing=$(python3 -m zipfile -l "$zip" | awk 'NR>1{print $1}')
  for f in README.md bin/Vorqa_Api.dll bin/Vorqa_Api.dll.debug include/Vorqa_ApiC.h lib/cmake/Vorqa_Api/Vorqa_ApiConfig.cmake; do
    grep -qx "Vorqa_Api-$version-win64/$f" <<<"$listing" || fail "$f is not in the zip"
  done
  echo "$(basename "$zip"): $(stat -c %s "$zip") bytes, $(wc -l <<<"$listing") entries"
else
  fail "no $zip"
fi

[ "$failures" = 0 ] && echo "passed" || { echo "$failures failures"; exit 1; }
