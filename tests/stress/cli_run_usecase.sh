#!/usr/bin/env bash
# marlix-cli run-usecase: progress lines on stdout, exit 0 only on success.
set -u
CLI=$1
TMP=$(mktemp -d /tmp/marlix-usecase.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$TMP/pass.xml" <<'XML'
<usecase><counts>2</counts><actions><name>sleep1s</name></actions></usecase>
XML
cat > "$TMP/unknown.xml" <<'XML'
<usecase><actions><name>sleep1s</name><name>sleep7s</name></actions></usecase>
XML
cat > "$TMP/empty.xml" <<'XML'
<usecase><counts>1</counts></usecase>
XML

# No run may reach for a real dongle.
"$CLI" --data-dir "$TMP/data" settings set server/ip_addr 127.0.0.1 || fail "settings"

out=$("$CLI" --data-dir "$TMP/data" run-usecase "$TMP/pass.xml"); rc=$?
[ $rc -eq 0 ] || fail "passing case exited $rc"
expected_re=$'^已添加动作: sleep1s\n执行总次数: 2\n开始执行...\n正在执行动作: sleep1s\n执行次数: 1/2，耗时：[0-9]+ms\n正在执行动作: sleep1s\n执行次数: 2/2，耗时：[0-9]+ms\n用例执行成功!$'
[[ $out =~ $expected_re ]] || fail "unexpected output of the passing case: $out"

out=$("$CLI" --data-dir "$TMP/data" run-usecase "$TMP/unknown.xml"); rc=$?
[ $rc -eq 1 ] || fail "unknown action exited $rc"
[ "$out" = $'已添加动作: sleep1s\n无法识别的动作名称: sleep7s\n用例执行失败!' ] || fail "unknown action: $out"

out=$("$CLI" --data-dir "$TMP/data" run-usecase "$TMP/empty.xml"); rc=$?
[ $rc -eq 1 ] || fail "empty case exited $rc"
[ "$out" = $'执行总次数: 1\n开始执行...\n请先打开一个有效用例\n用例执行失败!' ] || fail "empty case: $out"

# A step that fails says why before the result; --json names the action and the cause.
cat > "$TMP/switch.xml" <<'XML'
<usecase><counts>1</counts><name>switch2iface1</name></usecase>
XML
out=$(env -u MARLIX_FIXTURE_PORT "$CLI" --data-dir "$TMP/data" run-usecase "$TMP/switch.xml"); rc=$?
[ $rc -eq 1 ] || fail "switch without a fixture exited $rc"
[ "$(printf '%s\n' "$out" | tail -n 4)" = $'找不到可用设备\n原因: 没有 USB 标识为 1a86:7523 的串口，MARLIX_FIXTURE_PORT 也没有指定串口\n建议: 把治具的 USB 串口线接到本机\n用例执行失败!' ] \
    || fail "switch without a fixture: $out"
json=$(env -u MARLIX_FIXTURE_PORT "$CLI" --json --data-dir "$TMP/data" run-usecase "$TMP/switch.xml")
/usr/bin/python3 - "$json" <<'PY' || fail "switch without a fixture, JSON: $json"
import json, sys
result = [json.loads(l) for l in sys.argv[1].splitlines()][-1]
assert result["event"] == "result" and result["code"] == 1, result
assert result["success"] is False and result["reason"] == "未知", result
assert result["action"] == "switch2iface1", result
assert result["cause"] == "没有 USB 标识为 1a86:7523 的串口，MARLIX_FIXTURE_PORT 也没有指定串口", result
PY

cat > "$TMP/long.xml" <<'XML'
<usecase><counts>1</counts><name>sleep10s</name></usecase>
XML
"$CLI" --data-dir "$TMP/data" run-usecase "$TMP/long.xml" > "$TMP/long.out" &
pid=$!
for _ in $(seq 50); do grep -q "正在执行动作: sleep10s" "$TMP/long.out" && break; sleep 0.1; done
start=$SECONDS
kill -INT $pid
wait $pid; rc=$?
[ $rc -eq 1 ] || fail "interrupted run exited $rc"
[ $((SECONDS - start)) -le 3 ] || fail "interrupt took $((SECONDS - start)) s"
[ "$(tail -n 2 "$TMP/long.out")" = $'正在停止，请稍候...\n用例执行失败!' ] || fail "interrupted run: $(cat "$TMP/long.out")"

"$CLI" --data-dir "$TMP/data" run-usecase >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "missing FILE exited $rc"
echo PASS
