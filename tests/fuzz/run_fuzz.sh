#!/usr/bin/env bash
# Runs every libFuzzer target of a build (MARLIX_BUILD_FUZZ, e.g. the
# asan-ubsan preset) for a given time, starting from the seeds below and the
# corpus kept in the build directory.
#
# Usage: tests/fuzz/run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
# MARLIX_FUZZ_JOBS targets run at once (default 2, one a core here).
# Exits non-zero when a target finds a crash, leak or sanitizer report; the
# crashing input is kept under BUILD_DIR/fuzz/artifacts/TARGET/.
set -euo pipefail

build="$(cd "$1" && pwd)"
seconds="${2:-30}"
shift $(( $# >= 2 ? 2 : 1 ))
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fuzz="$build/fuzz"
fixtures="$repo/tests/fixtures/farrow"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $fuzz (configure with MARLIX_BUILD_FUZZ=ON)" >&2
  exit 1
fi

# Seeds: small valid inputs, so the fuzzers start past the first checks.
# Committed ones sit in tests/fixtures/fuzz/TARGET/; a few are made here.
seed() { mkdir -p "$fuzz/seeds/$1"; }
seed fuzz_package
printf '\0\0\0\5\0\0\0\0\0\0\0\0\0\0\0\x13{"field":"macAddr"}' > "$fuzz/seeds/fuzz_package/query"
printf '\0\0\0\1\0\0\0\1\0\0\0\0\0\0\0\x08\0\0\0\7\0\0\x07\xd4' > "$fuzz/seeds/fuzz_package/response"
printf '\0\0\0\2\0\0\0\2\0\0\0\0\0\0\0\x0f\0\0\0\1\0\0\0\x04/tmpabc' > "$fuzz/seeds/fuzz_package/file"
seed fuzz_package_frames
# First byte: the piece size; then frames (a response, an empty command, an unknown type).
printf '\x05\0\0\0\1\0\0\0\1\0\0\0\0\0\0\0\x08\0\0\0\7\0\0\0\0\0\0\0\2\0\0\0\3\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\x09\0\0\0\0\0\0\0\2ab' \
  > "$fuzz/seeds/fuzz_package_frames/frames"
seed fuzz_hid_reports
# A ready status report with a get-info reply ("1.2.3"), then a short message.
/usr/bin/python3 - "$fuzz/seeds/fuzz_hid_reports/info" <<'PY'
import sys
r = bytearray(64)
r[0], r[1], r[2], r[16], r[17], r[32] = 1, 1, 108, 1, 5, 1
r[50:55] = bytes([4, 1, 4, 1, 21])
r[56:61] = b"1.2.3"
open(sys.argv[1], "wb").write(bytes(r) + b"runcmd:sync\0")
PY
seed fuzz_dongle_info
printf '\0\0\0\1\0\0\0\0{"new_date":"20260211","new_time":"031245","new_version":"2.8.31"}' \
  > "$fuzz/seeds/fuzz_dongle_info/build_info"
printf '\0\0\0\0\0\0\0\0aa:bb:cc:00:11:22' > "$fuzz/seeds/fuzz_dongle_info/mac"
seed fuzz_usb_event
printf '%s' '\\?\hid#vid_2b9d&pid_0f52&mi_00&col01#/dev/hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}' \
  > "$fuzz/seeds/fuzz_usb_event/id"
printf '%s' 'USB\VID_2B9D&PID_0F52&MI_00\7&1A2B#Port_#0012.Hub_#0001' > "$fuzz/seeds/fuzz_usb_event/event"
seed fuzz_report_descriptor
# Two vendor application collections, then one with a nested collection and a long item.
printf '\x06\x00\xff\x09\x01\xa1\x01\x85\x01\x75\x08\x95\x3f\x81\x02\xc0\x06\x00\xff\x09\x01\xa1\x01\x85\x02\x75\x08\x95\x3f\x81\x02\xc0' \
  > "$fuzz/seeds/fuzz_report_descriptor/two"
printf '\x05\x01\x09\x02\xa1\x01\x09\x01\xa1\x00\xfe\x02\x10\xaa\xbb\xc0\xc0' > "$fuzz/seeds/fuzz_report_descriptor/nested"
seed fuzz_update_script
printf 'c:echo hi\nf:bin/app.bin:::/tmp/a\nf:in:::/tmp/b\nf:out:::/tmp/c\nf:up/package/in:::/d\np: +40\nx\n' \
  > "$fuzz/seeds/fuzz_update_script/script"
seed fuzz_ca_block
/usr/bin/python3 "$repo/tools/ca_block/make_ca_block.py" "$fixtures/test_ca_cert.pem" \
  -o "$fuzz/seeds/fuzz_ca_block/test_ca.block" 2>/dev/null
seed fuzz_checksum_list
printf 'd41d8cd98f00b204e9800998ecf8427e *empty.bin\n8d777f385d3dfec8815d20f7496026dc *data.bin\nbad line\nx *\n' \
  > "$fuzz/seeds/fuzz_checksum_list/list"
seed fuzz_extract
if [ ! -f "$fuzz/seeds/fuzz_extract/encrypted.zip" ]; then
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
  (cd "$work" && zip -q -r -P "$password" "$fuzz/seeds/fuzz_extract/encrypted.zip" .)
  rm -rf "$work"
  /usr/bin/python3 "$fixtures/make_hostile_zip.py" "$fuzz/seeds/fuzz_extract/hostile.zip" \
    ok.txt ../x /abs/x 'C:x' a/../../x 'a\..\..\x' d/
fi
seed fuzz_shared_file
# First byte: 1 masks. Secrets in several forms, a table row, UTF-16 with a BOM.
printf '\0psk="ab"cd"\npassword: x\n{"wifiPassword":"y","c":"{\\"psk\\":\\"z\\"}"}\n<string name="PreSharedKey">&quot;w&quot;</string>\n' \
  > "$fuzz/seeds/fuzz_shared_file/secrets"
printf '\1ssid="Net"\n8c:3b:ad:21:7e:40\t5180\t-52\t[WPA2]\tGuest\nip=10.1.2.3 sn=TD200\n' \
  > "$fuzz/seeds/fuzz_shared_file/masked"
printf '\0\xff\xfep\0s\0k\0=\0x\0\r\0\n\0' > "$fuzz/seeds/fuzz_shared_file/utf16"

# One target; its verdict goes to TARGET.status, so targets can run side by side.
run_target() {
  local t=$1
  local corpus="$fuzz/corpus/$t"
  mkdir -p "$corpus" "$fuzz/artifacts/$t"
  local dirs=("$corpus")
  [ -d "$fuzz/seeds/$t" ] && dirs+=("$fuzz/seeds/$t")
  [ -d "$repo/tests/fixtures/fuzz/$t" ] && dirs+=("$repo/tests/fixtures/fuzz/$t")
  echo "fuzz: running $t for ${seconds}s"
  local start
  start=$(date +%s)
  # The libraries' own log lines would only measure the console.
  if FENNIC_LEVEL=off "$fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
       -print_final_stats=1 -artifact_prefix="$fuzz/artifacts/$t/" "${dirs[@]}" > "$fuzz/$t.log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$fuzz/$t.log" | tail -n 1)"
    echo "fuzz: $t ran clean for $(( $(date +%s) - start ))s (${runs:-?} inputs)"
    echo ok > "$fuzz/$t.status"
  else
    echo "fuzz: $t FAILED; last lines of $fuzz/$t.log:"
    tail -n 40 "$fuzz/$t.log"
    echo failed > "$fuzz/$t.status"
  fi
}

# Each target is one process on one core: MARLIX_FUZZ_JOBS (default 2) run at once.
jobs_at_once="${MARLIX_FUZZ_JOBS:-2}"
for t in "${targets[@]}"; do
  rm -f "$fuzz/$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
    wait -n || true
  done
  run_target "$t" &
done
wait
failed=()
for t in "${targets[@]}"; do
  [ "$(cat "$fuzz/$t.status" 2>/dev/null)" = ok ] || failed+=("$t")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
