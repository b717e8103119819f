#!/usr/bin/env bash
# The main job: runs on loopback in a private network namespace with a scratch
# UFRA_ROOT, and exits 0 only when what was received matches what was sent.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  bash scripts/setup.sh
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)"
  exec unshare -n bash "$0" --inside
fi

ip link set lo up
export UFRA_ROOT
UFRA_ROOT=$(mktemp -d /tmp/qorn-demo-XXXXXX)
mkdir -p "$UFRA_ROOT/var/ufra/qorn" "$UFRA_ROOT/var/ufra/log" "$UFRA_ROOT/opt/ufra/data/qorn" "$UFRA_ROOT/opt/ufra/bin"
echo "UFRA_ROOT=$UFRA_ROOT"

bin=build
fail=0
sink_pid=
cleanup() { [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true; }
trap cleanup EXIT

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "--- a record sent before the trace sink is up"
"$bin/tests/tools/trace_demo" early | tee "$UFRA_ROOT/early.out"
grep -q "record 0 dropped" "$UFRA_ROOT/early.out" || { echo "FAIL: early record was not dropped"; fail=1; }

"$bin/sim/trace_sink" >"$UFRA_ROOT/sink.out" 2>&1 &
sink_pid=$!
wait_for "$UFRA_ROOT/sink.out" "listening" 10 || { echo "FAIL: trace_sink did not start"; cat "$UFRA_ROOT/sink.out"; exit 1; }

echo "--- trace lines until the file rotated five times"
"$bin/tests/tools/trace_demo" lines
echo "--- records with and without data"
"$bin/tests/tools/trace_demo" records | tee "$UFRA_ROOT/records.out"

sent=$(grep -c "records: sent" "$UFRA_ROOT/records.out" || true)
for ((i = 0; i < 100; i++)); do
  got=$(grep -c "demo record" "$UFRA_ROOT/sink.out" || true)
  [ "$got" -ge "$sent" ] && break
  sleep 0.1
done

echo "--- trace files (lines, first line)"
qdir=$UFRA_ROOT/var/ufra/qorn
for f in NmTrace.Demo NmTrace.Demo.1 NmTrace.Demo.2 NmTrace.Demo.3 NmTrace.Demo.4; do
  if [ ! -f "$qdir/$f" ]; then
    echo "FAIL: $f missing"; fail=1; continue
  fi
  first=$(head -n 1 "$qdir/$f")
  printf '%-16s %6d  %s\n' "$f" "$(wc -l <"$qdir/$f")" "$first"
  echo "$first" | grep -Eq 'Starting NmTrace on DATE: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}$' \
    || { echo "FAIL: $f does not begin with the starting line"; fail=1; }
  if [ "$f" != NmTrace.Demo ] && [ "$(wc -l <"$qdir/$f")" -ne 1000 ]; then
    echo "FAIL: $f does not hold 1000 lines"; fail=1
  fi
done
[ -e "$qdir/NmTrace.Demo.5" ] && { echo "FAIL: more than four saved files"; fail=1; }

echo "--- records decoded by the trace sink"
grep -v "listening" "$UFRA_ROOT/sink.out" || true
grep -q "demo record 0" "$UFRA_ROOT/sink.out" && { echo "FAIL: the early record arrived"; fail=1; }
while IFS= read -r line; do
  msg=${line#records: sent }
  grep -qF -- "$msg" "$UFRA_ROOT/sink.out" || { echo "FAIL: sink did not receive: $msg"; fail=1; }
done < <(grep "records: sent" "$UFRA_ROOT/records.out")
got=$(grep -c "demo record" "$UFRA_ROOT/sink.out" || true)
[ "$got" -eq "$sent" ] || { echo "FAIL: sent $sent records, sink decoded $got"; fail=1; }

if [ $fail -eq 0 ]; then
  echo "demo: OK ($sent records received, 5 trace files)"
else
  echo "demo: FAILED (scratch tree kept at $UFRA_ROOT)"
fi
exit $fail
