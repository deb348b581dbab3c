#!/usr/bin/env bash
# Builds the farrow fuzz targets with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for a given time.
#
# Usage: tests/fuzz/farrow/run_fuzz.sh [SECONDS_PER_TARGET] (default 30)
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz-farrow), CXX (default clang++).
# Exits non-zero when a target fails to build or finds a crash, leak or sanitizer report;
# the crashing input is kept in the build directory.
set -euo pipefail

seconds="${1:-30}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
build="${FUZZ_BUILD_DIR:-$repo/build-fuzz-farrow}"
cxx="${CXX_FUZZ:-clang++}"
fixtures="$repo/tests/fixtures/farrow"
mkdir -p "$build/obj"

flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$repo" -I"$repo/fennic/include")
libs=(-lzip -lz -lcrypto -lfmt)

farrow_sources=(
  farrow/common/package/base_package.cpp
  farrow/common/package/query_package.cpp
  farrow/common/package/command_package.cpp
  farrow/common/package/response_package.cpp
  farrow/common/package/file_package.cpp
  farrow/utils/update_file_utils.cpp
  farrow/utils/linux/dir_utils.cpp
)

# Share the build lock with the other builds on this machine when there is one.
lock=(flock /tmp/marlix-build.lock)
command -v flock >/dev/null || lock=()

objects=()
compile_jobs=()
for src in "${farrow_sources[@]}" tests/fuzz/farrow/fennic_null.cpp; do
  obj="$build/obj/$(echo "$src" | tr '/' '_').o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$repo/$src" -nt "$obj" ]; then
    compile_jobs+=("$src")
  fi
done
if [ ${#compile_jobs[@]} -gt 0 ]; then
  echo "fuzz: compiling ${#compile_jobs[@]} sources"
  for src in "${compile_jobs[@]}"; do
    obj="$build/obj/$(echo "$src" | tr '/' '_').o"
    "${lock[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$repo/$src" -o "$obj"
  done
fi

targets=(fuzz_package fuzz_checksum_list fuzz_extract)
for t in "${targets[@]}"; do
  if [ ! -x "$build/$t" ] || [ "$here/$t.cpp" -nt "$build/$t" ] || [ -n "$(find "$build/obj" -newer "$build/$t" -name '*.o')" ]; then
    echo "fuzz: linking $t"
    "${lock[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/$t.cpp" "${objects[@]}" "${libs[@]}" -o "$build/$t"
  fi
done

# Seeds: small valid inputs of each kind, so the fuzzer starts past the first checks.
seed() { mkdir -p "$build/seeds/$1"; }
seed fuzz_package
printf '\0\0\0\5\0\0\0\0\0\0\0\0\0\0\0\x13{"field":"macAddr"}' > "$build/seeds/fuzz_package/query"
printf '\0\0\0\1\0\0\0\1\0\0\0\0\0\0\0\x08\0\0\0\7\0\0\x07\xd4' > "$build/seeds/fuzz_package/response"
printf '\0\0\0\2\0\0\0\2\0\0\0\0\0\0\0\x0f\0\0\0\1\0\0\0\x04/tmpabc' > "$build/seeds/fuzz_package/file"
seed fuzz_checksum_list
printf 'd41d8cd98f00b204e9800998ecf8427e *empty.bin\n8d777f385d3dfec8815d20f7496026dc *data.bin\nbad line\nx *\n' \
  > "$build/seeds/fuzz_checksum_list/list"
seed fuzz_extract
if [ ! -f "$build/seeds/fuzz_extract/encrypted.zip" ]; then
  password="$(/usr/bin/python3 - "$repo/farrow/common/constants/project_constants.h" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
one = re.search(r'kPasswordPieceOne\[\] = "([^"]*)"', text).group(1)
two = re.search(r'kPasswordPieceTwo\[\] = "([^"]*)"', text).group(1)
out = one
for ch in two:
    c = (ord(ch) + 4) % 128
    out += chr(c + 48 if c < 48 else c)
print(out, end="")
PY
)"
  work="$(mktemp -d)"
  mkdir -p "$work/kessa/brim/updater"
  printf 'echo hi\n' > "$work/kessa/brim/updater/script"
  printf 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n' > "$work/data.bin"
  (cd "$work" && zip -q -r -P "$password" "$build/seeds/fuzz_extract/encrypted.zip" .)
  rm -rf "$work"
  /usr/bin/python3 "$fixtures/make_hostile_zip.py" "$build/seeds/fuzz_extract/hostile.zip" \
    ok.txt ../x /abs/x 'C:x' a/../../x 'a\..\..\x' d/
fi

failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  echo "fuzz: running $t for ${seconds}s"
  start=$(date +%s)
  if "$build/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
       -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
       "$corpus" "$build/seeds/$t" > "$build/$t.log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -n 1)"
    echo "fuzz: $t ran clean for $(( $(date +%s) - start ))s (${runs:-?} inputs)"
  else
    echo "fuzz: $t FAILED; last lines of $build/$t.log:"
    tail -n 40 "$build/$t.log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
