#!/usr/bin/env bash
# The whole daemon set against the simulated fabric, left running for you to
# look at, in private network, host-name and mount namespaces of its own:
#
#   scripts/run_stack.sh up      build, then start everything in order
#   scripts/run_stack.sh status  what runs, the ports that listen
#   scripts/run_stack.sh enter   a shell in the namespaces, UFRA_ROOT set
#   scripts/run_stack.sh down    stop what up started, remove the scratch root
#
# The order is the main job's: the simulated switches (snmpd agents), the
# simulated hardware server pold_sim, quilld, qornd, qornsmd, qorniod,
# qorntopod, qornteskd; each waits until the one before answers (quilld
# listens only after its 20 s start delay). The scratch root /tmp/qorn-stack
# holds the installation (opt/ufra, var/ufra) and the programs' output
# (*.out); stack.log there is what up did. Needs root. QORN_JOBS sets the
# build's parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

root=/tmp/qorn-stack
bin=build
fabric=sim/fabrics/sample.fabric
INSIDE_FLAG=--inside-private-namespaces
# Started in this order, stopped in the reverse one.
DAEMONS=(pold_sim quilld qornd qornsmd qorniod qorntopod qornteskd)
TARGETS=(pold_sim fabric_gen quilld qornd qornsmd qorniod qorntopod qornteskd qorn_stub set_qorn vitalq torvel_dump
         gui_client)

usage() {
  echo "usage: scripts/run_stack.sh up | status | enter | down" >&2
}

# The supervisor: the process in the namespaces that started the daemons
# and stops them when it gets SIGTERM.
supervisor() {
  local pid
  pid=$(cat "$root/stack.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ -d "/proc/$pid" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$INSIDE_FLAG" && echo "$pid"
}

# ---- Inside the namespaces ---------------------------------------------------------

# shellcheck source=namespaces.sh
. "$here/scripts/namespaces.sh"

inside() {
  # It binds over /etc/hosts, sets the host name and takes the fixed ports.
  if ! private_namespaces; then
    echo "run_stack: $INSIDE_FLAG is the script's own; it runs only in the namespaces up makes" >&2
    exit 2
  fi
  export UFRA_ROOT=$root
  pids=()
  names=()
  switches_up=0
  stopping=0
  trap stop_all TERM INT
  trap 'stop_all; exit 0' EXIT

  ip link set lo up
  hostname qorn-stack
  printf '127.0.0.1 localhost\n127.0.0.1 qorn-stack\n' >"$root/hosts"
  mount --bind "$root/hosts" /etc/hosts

  mkdir -p "$root/var/ufra/qorn" "$root/var/ufra/log" "$root/opt/ufra/data/qorn" "$root/opt/ufra/bin"
  local data=$root/opt/ufra/data
  install -m 644 qornsmd/data/ElaSwEvents qornsmd/data/ElaSwFrusTrans qorntopod/data/ElaTopoEvents \
    qornteskd/data/ElaCecEvents "$data/qorn/"
  install -m 600 /dev/null "$data/qorn/SmdSnmp.conf"
  sed 's/^read_community=.*/read_community=public/; s/^write_community=.*/write_community=private/' \
    qornsmd/data/SmdSnmp.conf >"$data/qorn/SmdSnmp.conf"
  install -m 644 logging/data/quilld.config qornd/data/QORN_RPM "$data/"
  install -m 644 vitalq/data/chassis_vpd.db vitalq/data/sma_vpd.db vitalq/data/bpa_vpd.db "$data/"
  install -m 755 platform/vorpex/vorpex.snap "$bin/vitalq/vitalq" "$bin/platform/tavixml/tavixml.pl" "$root/opt/ufra/bin/"
  say "installed the sample tables and settings under opt/ufra"

  switches_up=1
  python3 sim/switches/switches.py up "$fabric" --dir "$root/switches" --fabric-gen "$bin/sim/fabric_gen" \
    >"$root/switches.out" 2>&1 || fail "the simulated switches did not start (switches.out)"
  say "simulated switches: $(sed -n 's/^switch \([^ ]*\) ip=\([^ ]*\).*/\1 \2/p' "$root/switches.out" | paste -sd, - | sed 's/,/, /g')"

  local q=$root/var/ufra/qorn
  run pold_sim "$bin/sim/pold_sim" --fabric "$fabric" --log "$root/pold_sim.log" --control "$root/pold_sim.ctl"
  await "$root/pold_sim.out" "listening" 10 "pold_sim, the simulated hardware server, listens on 8877"
  run quilld "$bin/logging/quilld"
  say "quilld waits 20 s before it listens on 9318 ..."
  await "$root/var/ufra/log/quilld.debug.log" "^bind successful$" 60 "quilld listens on 9318"
  run qornd "$bin/qornd/qornd"
  await "$q/NmTrace.Qornd" "QORND_STATE_POLD_STEADY" 60 "qornd, the hub, listens on 9294; its device map is complete"
  run qornsmd "$bin/qornsmd/qornsmd"
  await "$q/NmTrace.Smd" "Registration complete. my pluggin source_id=" 30 "qornsmd registered with the hub"
  run qorniod "$bin/qorniod/qorniod"
  await "$q/NmTrace.Iod" "Qorniod::main: start poll on listen_fd and qornd_fd." 30 "qorniod listens on 9295 for graphical clients"
  run qorntopod "$bin/qorntopod/qorntopod"
  await "$q/NmTrace.Topod" "qornd connection done. " 30 "qorntopod registered with the hub; it writes opt/ufra/data/qorn/TopoDB"
  run qornteskd "$bin/qornteskd/qornteskd"
  await "$q/NmTrace.Teskd" "Successfully registered with Hardware Server." 30 \
    "qornteskd registered with the hub and the hardware server"
  : >"$root/stack.ready"

  # Until down: each pass sleeps in a child so a signal is taken at once.
  while :; do
    sleep 1 &
    wait $! || true
  done
}

say() { echo "$*"; }
fail() { echo "FAILED: $*"; : >"$root/stack.failed"; exit 1; }

run() {  # name command...
  local name=$1; shift
  "$@" >"$root/$name.out" 2>&1 &
  pids+=($!)
  names+=("$name")
  echo "$name $!" >>"$root/stack.pids"
}

await() {  # file pattern seconds what
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && { say "$4"; return 0; }
    kill -0 "${pids[-1]}" 2>/dev/null || fail "${names[-1]} ended (${names[-1]}.out, var/ufra/qorn/NmTrace.*)"
    sleep 0.1
  done
  fail "${names[-1]}: no \"$2\" within $3 s in ${1#"$root"/}"
}

# Every daemon by SIGTERM, the last started first, each waited for (10 s,
# then SIGKILL); then the switches.
stop_all() {
  local i p n
  [ "$stopping" -eq 0 ] || return 0
  stopping=1
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill -0 "$p" 2>/dev/null || continue
    kill -TERM "$p" 2>/dev/null || true
    for ((n = 0; n < 100; n++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$p" 2>/dev/null && kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null || true
    echo "stopped ${names[i]}"
  done
  if [ "$switches_up" -eq 1 ]; then
    python3 sim/switches/switches.py down "$root/switches" >>"$root/switches.out" 2>&1 || true
    switches_up=0
    echo "stopped the simulated switches"
  fi
  exit 0
}

if [ "${1:-}" = "$INSIDE_FLAG" ]; then
  [ $# -eq 1 ] || { usage; exit 2; }
  inside
fi

# ---- The commands ------------------------------------------------------------------

[ $# -eq 1 ] || { usage; exit 2; }
case $1 in
  up|status|enter|down) ;;
  -h|--help) usage; exit 2 ;;
  *) echo "run_stack: unknown command \"$1\"" >&2; usage; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "run_stack: needs root (it runs in private namespaces)" >&2
  exit 1
fi

enter_line() { echo "  nsenter -t $1 -n -u -m --wd=$here env UFRA_ROOT=$root bash"; }

case $1 in
up)
  if pid=$(supervisor); then
    echo "run_stack: already up (supervisor $pid); scripts/run_stack.sh down first" >&2
    exit 1
  fi
  if [ -e "$root" ]; then
    echo "run_stack: $root is left from an earlier run; removing it"
    rm -rf "$root"
  fi
  mkdir -p build
  echo "building ${#TARGETS[@]} programs (log build/run_stack-build.log) ..."
  { cmake -S . -B build && cmake --build build -j"${QORN_JOBS:-$(nproc)}" --target "${TARGETS[@]}"; } \
    >build/run_stack-build.log 2>&1 || { echo "FAILED: the build; the end of build/run_stack-build.log:"; tail -n 20 build/run_stack-build.log; exit 1; }
  mkdir -p "$root"
  started=$SECONDS
  : >"$root/stack.log"
  QORN_OUTER_NS=$(ns_ids $$) setsid unshare -n -u -m bash "$0" "$INSIDE_FLAG" >>"$root/stack.log" 2>&1 </dev/null &
  echo $! >"$root/stack.pid"
  shown=0
  while :; do
    lines=$(wc -l <"$root/stack.log")
    if [ "$lines" -gt "$shown" ]; then
      sed -n "$((shown + 1)),${lines}p" "$root/stack.log" | sed 's/^/  /'
      shown=$lines
    fi
    [ -e "$root/stack.ready" ] && break
    # Alive is enough here: its command line changes while it becomes the
    # supervisor (setsid, unshare, bash).
    if [ -e "$root/stack.failed" ] || ! kill -0 "$(cat "$root/stack.pid")" 2>/dev/null; then
      sleep 0.5
      sed -n "$((shown + 1)),\$p" "$root/stack.log" | sed 's/^/  /'
      echo "run_stack: up FAILED; the output is kept in $root (stack.log, *.out, var/ufra/qorn/NmTrace.*)"
      echo "run_stack: scripts/run_stack.sh down removes it"
      exit 1
    fi
    sleep 0.2
  done
  echo "up in $((SECONDS - started)) s; supervisor pid $(cat "$root/stack.pid")."
  echo "A shell in the namespaces (the programs' own ports, 127.0.0.1 only; leaving it leaves the set running):"
  enter_line "$(cat "$root/stack.pid")"
  echo "  (or scripts/run_stack.sh enter). Files: $root/opt/ufra/data/qorn (tables, TopoDB),"
  echo "  $root/var/ufra/qorn (traces NmTrace.*, switch log snapshots), $root/var/ufra/log (event log, quilld)."
  echo "Stop it all: scripts/run_stack.sh down"
  ;;
status)
  if ! pid=$(supervisor); then
    echo "down$([ -e "$root" ] && echo "; $root is still there: scripts/run_stack.sh down removes it")"
    exit 3
  fi
  echo "up: supervisor $pid, scratch root $root"
  while read -r name p; do
    if kill -0 "$p" 2>/dev/null; then state=running; else state=ended; fi
    printf '  %-10s pid %-7s %s\n' "$name" "$p" "$state"
  done <"$root/stack.pids"
  echo "  listening: $(nsenter -t "$pid" -n ss -Hltnu 2>/dev/null | awk '{n = split($5, a, ":"); print $1 " " a[n]}' |
    sort -u -k2n | awk '{printf "%s%s/%s", sep, $2, $1; sep = ", "} END {print ""}')"
  ;;
enter)
  pid=$(supervisor) || { echo "run_stack: not up (scripts/run_stack.sh up)" >&2; exit 1; }
  echo "In the stack's namespaces, UFRA_ROOT=$root. Leaving this shell (exit) leaves the set running;"
  echo "scripts/run_stack.sh down stops it."
  exec nsenter -t "$pid" -n -u -m --wd="$here" env UFRA_ROOT="$root" PS1='(qorn-stack) \w\$ ' bash --norc -i
  ;;
down)
  if pid=$(supervisor); then
    kill -TERM "$pid"
    for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "run_stack: the supervisor $pid did not end within 30 s" >&2
      exit 1
    fi
    sed -n '/^stopped /p' "$root/stack.log" | sed 's/^/  /'
  else
    echo "run_stack: no supervisor running"
  fi
  # What up started and is still there (a supervisor killed by hand).
  if [ -f "$root/stack.pids" ]; then
    while read -r name p; do
      if kill -0 "$p" 2>/dev/null && tr '\0' ' ' <"/proc/$p/cmdline" | grep -q "$name"; then
        kill -TERM "$p" 2>/dev/null && echo "  stopped $name (pid $p)"
      fi
    done <"$root/stack.pids"
  fi
  if [ -d "$root/switches" ]; then
    python3 sim/switches/switches.py down "$root/switches" >/dev/null 2>&1 || true
  fi
  rm -rf "$root"
  echo "down; $root removed"
  ;;
esac
