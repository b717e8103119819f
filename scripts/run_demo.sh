#!/usr/bin/env bash
# The main job: the whole daemon set against the simulated fabric
# (sim/fabrics/sample.fabric), on loopback in private network, host-name and
# mount namespaces with a scratch UFRA_ROOT, and the checks of every road
# through it. docs/main-job.md lists the steps and what each checks.
#
#   scripts/run_demo.sh        (no arguments; QORN_JOBS sets the build's jobs)
#
# Outside the namespaces it installs missing packages and builds the
# programs below, quietly. Inside, each numbered step runs its functions
# with their output in steps/NN-NAME.log under the scratch root and prints
# "ok" or "FAILED" with a line or two of what it showed; the log of a failed
# step is printed. Each program is started once, in dependency order:
# pold_sim, quilld, qornd, qornsmd, qorniod, qorntopod, then qornteskd (last,
# so the first explores show the hub's answer for servers nobody serves, and
# its registration makes the hub hand the servers to qorntopod again). Exit
# 0 only when every check passed; the scratch root is removed then, and kept
# (its path printed) otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# The flag of the run inside the namespaces the job makes itself.
INSIDE_FLAG=--inside-private-namespaces

usage() {
  echo "usage: scripts/run_demo.sh" >&2
  echo "  builds the programs and runs the main job in private namespaces (needs root)." >&2
  echo "  QORN_JOBS=N sets the build's parallel jobs. It takes no arguments." >&2
}

# What the job builds and runs (target names; the programs are under build/).
TARGETS=(pold_sim quilld qornd qornsmd qorniod devlist_client fake_plugin qorntopod qornteskd gui_client set_qorn
         fabric_gen snmp_probe explore_switch topodb_summary qorn_stub torvel_dump vitalq)
# The numbered steps inside the namespaces: "title|functions", in order.
STEPS=(
  "tables and settings installed from the repository|install_tables"
  "simulated switches sw1 and sw2 (snmpd agents)|start_switches poll_switches explore_switches snapshot_switch"
  "simulated hardware server pold_sim|start_pold_sim"
  "quilld, the trace collector (waits 20 s before it listens)|start_quilld push_to_quilld"
  "qornd, the hub|start_qornd"
  "qornsmd, the switch daemon|start_qornsmd check_switch_map query_switch"
  "qorniod, the I/O daemon, and two graphical clients|start_qorniod start_gui_clients"
  "the hub's device list and its link to the hardware server|run_topology_client check_device_list check_hub_link"
  "set_qorn registers the console for adapter notices|run_set_qorn"
  "qorntopod, the topology daemon, explores|start_qorntopod check_topod_explores"
  "TopoDB from the switches' explores|check_topodb summarize_topodb check_ela_frames"
  "operator requests and statistics|register_statistics_client qorn_stub_requests check_statistics_line"
  "what the graphical clients received|check_gui_clients"
  "qornteskd, the service-processor daemon|start_qornteskd check_server_map"
  "the servers explored again through qornteskd (qorntopod waits 30 s first)|explore_servers summarize_servers"
  "event path: a link-down trap becomes a serviceable event|event_path"
  "a server powered off at the hardware server|server_power_off"
  "a service processor reported down|server_goes_down"
  "a switch trap reaches the hub and the trace file|switch_trap"
  "the daemons end on SIGTERM|stop_qornteskd stop_qorntopod stop_qorniod stop_qornsmd stop_switches"
  "trace records collected by quilld; quilld ends|count_trace_records stop_quilld"
  "vitalq reads the sample VPD database|vitalq_sample"
)

bin=build
fabric=sim/fabrics/sample.fabric
jobs=${QORN_JOBS:-$(nproc)}

# quietly LOG COMMAND...: runs the command with its output in LOG; on failure
# shows the last lines of LOG and returns non-zero.
quietly() {
  local log=$1; shift
  if "$@" >"$log" 2>&1; then return 0; fi
  echo "FAILED: $* (last lines of $log):"
  tail -n 30 "$log" | sed "s|$here/||g; s/^/  /"
  return 1
}

# The build with one progress line: rewritten in place on a terminal, else
# printed again at most every 20 s.
build_quietly() {
  local log=build/run_demo-build.log pid pct last=-1 shown now rc=0
  # An up-to-date build prints no progress line.
  shown=$(date +%s)
  cmake --build build -j"$jobs" --target "${TARGETS[@]}" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    pct=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n 1 | tr -dc 0-9)
    now=$(date +%s)
    if [ -t 1 ]; then
      printf '\rbuilding %d programs ... %s%%' "${#TARGETS[@]}" "${pct:-0}"
    elif [ "${pct:-0}" != "$last" ] && [ $((now - shown)) -ge 20 ]; then
      echo "building ${#TARGETS[@]} programs ... ${pct:-0}%"
      last=${pct:-0}; shown=$now
    fi
    sleep 1
  done
  wait "$pid" || rc=$?
  [ -t 1 ] && printf '\r'
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: the build (last lines of $log):"
    grep -E 'error|Error' "$log" | head -n 20 | sed "s|$here/||g; s/^/  /"
    tail -n 10 "$log" | sed "s|$here/||g; s/^/  /"
    return 1
  fi
}

prepare() {
  local t0=$SECONDS
  mkdir -p build
  quietly build/run_demo-setup.log bash scripts/setup.sh || exit 1
  head -n 1 build/run_demo-setup.log
  quietly build/run_demo-build.log cmake -S . -B build || exit 1
  build_quietly || exit 1
  echo "built ${#TARGETS[@]} programs in $((SECONDS - t0)) s (log build/run_demo-build.log)"
}

# shellcheck source=namespaces.sh
. "$here/scripts/namespaces.sh"

if [ "${1:-}" != "$INSIDE_FLAG" ]; then
  if [ $# -gt 0 ]; then
    echo "run_demo: unknown argument \"$1\"" >&2
    usage
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "run_demo: needs root (it runs in private namespaces)" >&2
    exit 1
  fi
  prepare
  # Own network, host-name and mount namespaces: fixed ports, and a local
  # host name that resolves to loopback (the hub reaches the hardware server
  # through it), without touching the machine's own. The inside run checks
  # that its namespaces are not these.
  QORN_OUTER_NS=$(ns_ids $$) exec unshare -n -u -m bash "$0" "$INSIDE_FLAG"
fi

# ---- Inside the namespaces ---------------------------------------------------------

# The flag is the job's own: it binds over /etc/hosts and takes the fixed
# ports, so it runs only in namespaces apart from those of the caller and of
# the machine's first process.
[ $# -eq 1 ] || { usage; exit 2; }
if ! private_namespaces; then
  echo "run_demo: $INSIDE_FLAG is the job's own; it runs only in the private namespaces it makes" >&2
  usage
  exit 2
fi

demo_started=$(date +%s)
ip link set lo up
hostname qorn-demo
hosts=$(mktemp /tmp/qorn-demo-hosts-XXXXXX)
printf '127.0.0.1 localhost\n127.0.0.1 qorn-demo\n' >"$hosts"
mount --bind "$hosts" /etc/hosts
rm -f "$hosts"

export UFRA_ROOT
UFRA_ROOT=$(mktemp -d /tmp/qorn-demo-XXXXXX)
mkdir -p "$UFRA_ROOT/var/ufra/qorn" "$UFRA_ROOT/var/ufra/log" "$UFRA_ROOT/opt/ufra/data/qorn" "$UFRA_ROOT/opt/ufra/bin" \
  "$UFRA_ROOT/steps"
trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Qornd
quilld_log=$UFRA_ROOT/var/ufra/log/quilld.debug.log
event_log=$UFRA_ROOT/var/ufra/log/QornEventLog.txt
quilld_pid=
iod_trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Iod
iod_id=
iod_pid=
gui_started=
gui_pids=()
teskd_trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Teskd
teskd_pid=
fail=0
pids=()

switches_up=0
stopped=()
verdict=
event_summary=
power_summary=

# The job's own lines go to descriptor 7, the terminal; a step's other
# output goes to its log.
exec 7>&1
say() { printf '%s\n' "$*" >&7; }
# Paths as the reader knows them: under the scratch root or the checkout.
relative() { sed "s|$UFRA_ROOT/||g; s|$here/||g"; }

step_no=0
step_started=0
step_title=
step_log=
step_notes=()
step_errors=()

# show TEXT: one of the lines a step prints under its title (also in its log).
show() { step_notes+=("$*"); echo "$*"; }

# The step's verdict: "ok" and its lines, or "FAILED", what failed and its log.
step_report() {
  local line secs=$((SECONDS - step_started))
  if [ ${#step_errors[@]} -eq 0 ]; then
    say "$(printf '%2d. %s: ok (%d s)' "$step_no" "$step_title" "$secs")"
    for line in "${step_notes[@]}"; do say "      $(relative <<<"$line")"; done
  else
    say "$(printf '%2d. %s: FAILED (%d s)' "$step_no" "$step_title" "$secs")"
    for line in "${step_errors[@]}"; do say "      $(relative <<<"$line")"; done
    say "      --- what the step showed (${step_log#"$UFRA_ROOT"/}):"
    relative <"$step_log" | sed 's/^/      /' >&7
  fi
  step_title=
}

# Stops what the job started; removes the scratch tree when all went well.
finish() {
  local rc=$? p
  # A step that ended the job early (fatal, or a command that failed
  # unchecked) reports here.
  if [ -n "$step_title" ]; then
    [ ${#step_errors[@]} -gt 0 ] || { step_errors+=("the step ended the job (status $rc)"); fail=1; }
    step_report
  fi
  [ -n "$verdict" ] || say "demo: FAILED after $(($(date +%s) - demo_started)) s"
  [ "$switches_up" -eq 0 ] || python3 sim/switches/switches.py down "$UFRA_ROOT/switches" >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$rc" -eq 0 ] && [ "$fail" -eq 0 ]; then
    rm -rf "$UFRA_ROOT"
  else
    say "demo: scratch root kept at $UFRA_ROOT (steps/*.log; traces var/ufra/qorn/NmTrace.*; *.out)"
  fi
}
trap finish EXIT

failed() { echo "FAIL: $*"; step_errors+=("$*"); fail=1; }
fatal() { echo "FAIL: $*"; step_errors+=("$*"); fail=1; exit 1; }

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start NAME COMMAND...: runs the command in the background, its output in
# $UFRA_ROOT/NAME.out; it is stopped when the job ends.
start() {
  local name=$1; shift
  "$@" >"$UFRA_ROOT/$name.out" 2>&1 &
  pids+=($!)
}

# Drops a process the job stopped itself from the list finish stops.
forget() {
  local p others=()
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || others+=("$p"); done
  pids=("${others[@]}")
}

# ---- The steps ---------------------------------------------------------------------

start_pold_sim() {
  echo "--- simulated hardware server with $fabric"
  start pold_sim "$bin/sim/pold_sim" --fabric "$fabric" --log "$UFRA_ROOT/pold_sim.log" \
    --control "$UFRA_ROOT/pold_sim.ctl"
  wait_for "$UFRA_ROOT/pold_sim.out" "listening" 10 || { cat "$UFRA_ROOT/pold_sim.out"; fatal "pold_sim did not start"; }
  grep "^START" "$UFRA_ROOT/pold_sim.log" | sed 's/ at=.*//'
  show "$(sed -n 's/^START port=\([0-9]*\) .* servers=\([0-9]*\) sps=\([0-9]*\) bpcs=\([0-9]*\) switches=\([0-9]*\) peers=\([0-9]*\).*/listening on \1: \2 servers, \3 service processors, \4 bulk-power controller, \5 switches, \6 peer console/p' "$UFRA_ROOT/pold_sim.log")"
}

# The trace-logging daemon waits 20 s before it connects to the hardware
# server and listens on 9318; the daemons after it send their records there.
start_quilld() {
  echo "--- quilld"
  start quilld "$bin/logging/quilld"
  quilld_pid=${pids[-1]}
  wait_for "$quilld_log" "^bind successful$" 60 || { tail -n 20 "$quilld_log" 2>/dev/null; fatal "quilld is not listening"; }
  show "listening on 9318 (debug log var/ufra/log/quilld.debug.log, trace file var/ufra/log/QornEventLog.txt)"
}

# The simulated switches of the fabric, one snmpd each, with the switch
# daemon's SNMP settings (the rig's communities) in the installation root.
start_switches() {
  echo "--- simulated switches of $fabric"
  switches_up=1
  python3 sim/switches/switches.py up "$fabric" --dir "$UFRA_ROOT/switches" --fabric-gen "$bin/sim/fabric_gen" \
    >"$UFRA_ROOT/switches.out" 2>&1 || { cat "$UFRA_ROOT/switches.out"; fatal "the simulated switches did not start"; }
  sed 's/ pid=[0-9]*//' "$UFRA_ROOT/switches.out"
  show "$(sed -n 's/^switch \([^ ]*\) ip=\([^ ]*\).*/\1 at \2/p' "$UFRA_ROOT/switches.out" | paste -sd, - | sed 's/,/, /g')"
}

# The switch daemon's poll (sysObjectID.0 with the read community) of each switch.
poll_switches() {
  local ip answer
  for ip in 127.0.0.11 127.0.0.12; do
    answer=$("$bin/tests/tools/snmp_probe" --timeout-ms 1000 --retries 2 poll "$ip" 2>"$UFRA_ROOT/poll-$ip.err")
    echo "snmp_probe poll $ip: $answer"
    [ "$answer" = "true" ] || fatal "switch $ip does not answer the poll: $(cat "$UFRA_ROOT/poll-$ip.err")"
  done
  show "both answer the switch daemon's poll (sysObjectID.0)"
}

# The switch daemon's explore of each switch (explore_switch: the walk and
# the reply it writes): the counts of its node, port and FRU groups and the
# reply's bytes; an explore that fails or a reply with no records fails.
explore_switches() {
  local ip out seen=()
  for ip in 127.0.0.11 127.0.0.12; do
    out=$UFRA_ROOT/explore-$ip.txt
    "$bin/tests/tools/explore_switch" --timeout-ms 1000 --retries 2 "$ip" >"$out" 2>"$UFRA_ROOT/explore-$ip.err" ||
      fatal "the explore of switch $ip failed: $(cat "$UFRA_ROOT/explore-$ip.err")"
    grep -q '^EXPSTATE 3 ' "$out" || fatal "the explore of switch $ip found nothing: $(head -n 3 "$out")"
    echo "explore_switch $ip: nodes=$(grep -c '^\[NODE\]$' "$out") ports=$(grep -c '^\[PORT\]$' "$out")" \
      "frus=$(grep -c '^\[FRU\]$' "$out") $(tail -n 1 "$out")"
    seen+=("$ip: $(grep -c '^\[NODE\]$' "$out") nodes, $(grep -c '^\[PORT\]$' "$out") ports, $(grep -c '^\[FRU\]$' "$out") FRUs")
  done
  show "explored: ${seen[0]}; ${seen[1]}"
}

# The switch log snapshot script, installed where the topology daemon runs
# it, takes one snapshot of sw1.
snapshot_switch() {
  echo "--- switch log snapshot of 127.0.0.11"
  local out=$UFRA_ROOT/var/ufra/qorn/vorpex.127.0.0.11.$(date +%m_%d_%Y_%H_%M_%S)
  "$UFRA_ROOT/opt/ufra/bin/vorpex.snap" --kelm_ip 127.0.0.1 --switch_ip 127.0.0.11 --out_file_name "$out" ||
    fatal "vorpex.snap failed"
  grep -E '(sysName\.0|1\.5\.0) = STRING: "?sw1"?$' "$out" | sed 's/^/  /' || fatal "the snapshot has no sysName of sw1: $(cat "$out")"
  show "log snapshot of sw1 by opt/ufra/bin/vorpex.snap: $(grep -c . "$out") lines, sysName \"sw1\""
}

stop_switches() {
  echo "--- stopping the simulated switches"
  python3 sim/switches/switches.py down "$UFRA_ROOT/switches" || failed "the simulated switches did not stop"
  switches_up=0
  show "ended with status: $(printf '%s, ' "${stopped[@]}" | sed 's/, $//'), each with its SIGTERM trace line;"
  show "the simulated switches stopped"
}

start_qornd() {
  echo "--- qornd"
  start qornd "$bin/qornd/qornd"
  wait_for "$trace" "Starting QORND." 30 || fatal "qornd did not start"
  # Its device map is complete (the switches in it) before the switch daemon registers.
  wait_for "$trace" "QORND_STATE_POLD_STEADY" 30 || fatal "the hub did not reach QORND_STATE_POLD_STEADY"
  show "listening on 9294; its device map complete (QORND_STATE_POLD_STEADY; trace var/ufra/qorn/NmTrace.Qornd)"
}

# The switch daemon registers with the hub (plug-in type 2) and builds its
# switch map from the hub's switch list (at once, or with the hub's first
# UPDATE_DEV_MAP when its device map is not complete yet).
smdd_trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Smd
smdd_pid=
smdd_id=
start_qornsmd() {
  echo "--- qornsmd"
  start qornsmd "$bin/qornsmd/qornsmd"
  smdd_pid=${pids[-1]}
  wait_for "$smdd_trace" "Registration complete. my pluggin source_id=" 30 || fatal "qornsmd did not register"
  smdd_id=$(sed -n 's/.*Registration complete\. my pluggin source_id=\([0-9]*\)\.$/\1/p' "$smdd_trace" | head -n 1)
  grep -q "All threads created\.$" "$smdd_trace" || failed "qornsmd did not start its workers"
  if grep -q "ERROR: SNMP settings" "$smdd_trace"; then failed "qornsmd did not take its SNMP settings"; fi
  echo "qornsmd registered as client-id=$smdd_id (trace var/ufra/qorn/NmTrace.Smd)"
  show "registered with the hub as client $smdd_id (trace var/ufra/qorn/NmTrace.Smd)"
}

# The switch map's lines: each switch of the fabric, by device id, with its
# address; and one trap registration for each.
check_switch_map() {
  echo "--- the switch daemon's switch map"
  wait_for "$smdd_trace" "device ip_list size=2\.$" 30 || failed "qornsmd's switch map has not 2 switches"
  local got
  got=$(grep -o "dev=[0-9]*,\? ip-addr=.*" "$smdd_trace" | sed 's/,//' | sort -u)
  echo "$got" | sed 's/^/  /'
  [ "$got" = "$(printf 'dev=10005 ip-addr=127.0.0.11.\ndev=10006 ip-addr=127.0.0.12.')" ] ||
    failed "qornsmd's switch map differs from the fabric's switches"
  local ip
  for ip in 127.0.0.11 127.0.0.12; do
    wait_for "$smdd_trace" "ip_addr=$ip registered as trap receiver\.$" 10 ||
      failed "switch $ip was not registered for traps"
  done
  grep -o "Using KELM ethernet ip-addr=.*" "$smdd_trace" | sort -u | sed 's/^/  /'
  show "switch map: $(tr '\n' ' ' <<<"$got" | sed 's/\. / /g; s/ $//; s/dev=//g; s/ip-addr=//g'), each registered for traps"
}

unhex() { python3 -c 'import sys; sys.stdout.write(bytes.fromhex(sys.argv[1]).decode("latin-1"))' "$1"; }

# Two operator requests to the master switch's device id (10005) from a
# plug-in standing in for an I/O client: the hub hands them to the switch
# daemon, the owner, and routes its replies back. The product name and serial
# make the location code; the read answers 0 and the counter text.
query_switch() {
  echo "--- operator requests to switch 10005 through the hub"
  plugin eio QORN_EIO 5
  local stats_hex rec=$UFRA_ROOT/eio.rec line payload
  stats_hex=$(printf 'loc\0%s\0%s\0%s\0' 11 00:05:AD:00:00:00:0B:01 fe:80:00:00:00:00:00:01 | od -An -tx1 | tr -d ' \n')
  echo "send cmd=APPL_QUERY scmd=IO_GET_PRODUCTNAME_SERIAL dest=10005 hex=$(printf 'q' | od -An -tx1 | tr -d ' \n')" >&5
  echo "send cmd=APPL_QUERY scmd=READ_STATISTICS dest=10005 hex=$stats_hex" >&5
  wait_for "$rec" "^FRAME .* cmd=7 scmd=20 " 20 || failed "no reply to IO_GET_PRODUCTNAME_SERIAL"
  wait_for "$rec" "^FRAME .* cmd=7 scmd=29 " 20 || failed "no DEV_REPLY to READ_STATISTICS"
  line=$(grep "^FRAME .* cmd=7 scmd=20 " "$rec" | head -n 1)
  payload=$(unhex "$(sed -n 's/.* payload=\([0-9a-f]*\).*/\1/p' <<<"$line")" | tail -c +2)
  echo "location code: $payload"
  [ "$payload" = "U6193.270.AB12C1" ] || failed "the location code is not the fabric's product and serial"
  line=$(grep "^FRAME .* cmd=7 scmd=29 " "$rec" | head -n 1)
  payload=$(sed -n 's/.* payload=\([0-9a-f]*\).*/\1/p' <<<"$line")
  [ "${payload:0:8}" = 00000000 ] || failed "READ_STATISTICS answered ${payload:0:8}, not 0"
  [ "${payload:8:8}" = "$(le32 10005)" ] || failed "READ_STATISTICS names device ${payload:8:8}"
  echo "counters: $(unhex "${payload:16}")"
  show "operator requests to switch 10005 through the hub: location code $(unhex "$(sed -n 's/.* payload=\([0-9a-f]*\).*/\1/p' <<<"$(grep "^FRAME .* cmd=7 scmd=20 " "$rec" | head -n 1)")" | tail -c +2), counters $(unhex "${payload:16}" | cut -c1-40)..."
  echo "close" >&5
}

# The sample tables and settings of the repository, where the daemons read
# them: the switch daemon's trap table (a link-down trap is the topology
# table's 0xCB10E006), its FRU translation (values kept as the switches give
# them) and its SNMP settings with the simulated switches' communities in
# place of the placeholders (mode 0600); the topology and server event
# tables; quilld's configuration (the values it uses without one); the
# switch log snapshot script; the sample VPD database.
install_tables() {
  local data=$UFRA_ROOT/opt/ufra/data f n=0
  install -m 644 qornsmd/data/ElaSwEvents qornsmd/data/ElaSwFrusTrans qorntopod/data/ElaTopoEvents \
    qornteskd/data/ElaCecEvents "$data/qorn/"
  install -m 600 /dev/null "$data/qorn/SmdSnmp.conf"
  sed 's/^read_community=.*/read_community=public/; s/^write_community=.*/write_community=private/' \
    qornsmd/data/SmdSnmp.conf >"$data/qorn/SmdSnmp.conf"
  install -m 644 logging/data/quilld.config qornd/data/QORN_RPM "$data/"
  install -m 755 platform/vorpex/vorpex.snap "$UFRA_ROOT/opt/ufra/bin/vorpex.snap"
  install -m 644 vitalq/data/chassis_vpd.db vitalq/data/sma_vpd.db vitalq/data/bpa_vpd.db "$data/"
  for f in "$data"/qorn/* "$data"/*.config "$data"/QORN_RPM "$data"/*.db "$UFRA_ROOT"/opt/ufra/bin/*; do
    echo "installed ${f#"$UFRA_ROOT"/} (mode $(stat -c %a "$f"))"
    n=$((n + 1))
  done
  show "$n files into opt/ufra: ElaSwEvents, ElaSwFrusTrans, SmdSnmp.conf, ElaTopoEvents ($(grep -c '^0x' qorntopod/data/ElaTopoEvents) records),"
  show "ElaCecEvents, quilld.config, QORN_RPM, the sample VPD database, vorpex.snap"
}

# Once qornsmd listens for traps, sw1 sends a link-down trap (ifIndex 197):
# qornsmd's device event reaches the hub (its DEV_ASYNC line) and its event
# record reaches quilld's trace file (the "Async received." record).
switch_trap() {
  echo "--- a link-down trap of switch 127.0.0.11"
  wait_for "$smdd_trace" "before listening for traps on host addr=127.0.0.1\.$" 40 ||
    { failed "qornsmd does not listen for traps"; return; }
  wait_for "$smdd_trace" "okay to open session$" 10 || { failed "qornsmd's trap session did not open"; return; }
  python3 sim/switches/switches.py trap "$UFRA_ROOT/switches" sw1 1.3.6.1.6.3.1.1.5.3 \
    1.3.6.1.2.1.2.2.1.1.197 i 197 >"$UFRA_ROOT/trap.out" 2>&1 || failed "snmptrap failed: $(cat "$UFRA_ROOT/trap.out")"
  if wait_for "$event_log" "Async received\." 20; then
    grep "Async received\." "$event_log" | head -n 1 | sed 's/^/  /'
    show "sw1's trap (ifIndex 197): qornsmd's \"Async received.\" record in var/ufra/log/QornEventLog.txt"
  else
    failed "no \"Async received.\" record of qornsmd in the trace file"
  fi
  if wait_for "$trace" "DEV_ASYNC - " 10; then
    grep -o "DEV_ASYNC - .*" "$trace" | head -n 1 | sed 's/^/  hub: /'
    show "the hub: $(grep -o "DEV_ASYNC - .*" "$trace" | head -n 1)"
  else
    failed "the hub got no DEV_ASYNC from qornsmd"
  fi
}

# SIGTERM ends qornsmd with status 0 and its handler's line.
stop_qornsmd() {
  echo "--- stopping qornsmd"
  local rc=0
  kill -TERM "$smdd_pid"
  wait "$smdd_pid" || rc=$?
  [ "$rc" -eq 0 ] || failed "qornsmd ended with status $rc"
  grep -q "handler_sigTerm: got SIGTERM\.$" "$smdd_trace" || failed "qornsmd did not trace its SIGTERM"
  echo "qornsmd stopped (status $rc): $(grep -o 'handler_sigTerm: got SIGTERM\.$' "$smdd_trace")"
  stopped+=("qornsmd $rc")
}

# The I/O daemon registers with the hub (plug-in type 5) before the topology
# daemon, then opens its listening socket for the graphical clients.
start_qorniod() {
  echo "--- qorniod"
  start qorniod "$bin/qorniod/qorniod"
  iod_pid=${pids[-1]}
  wait_for "$iod_trace" "Qorniod::init: registered to qornd socket=" 30 || fatal "qorniod did not register"
  iod_id=$(sed -n 's/.*Qorniod::init: registered to qornd socket=[0-9]*, my source id=\([0-9]*\) rc=0\.$/\1/p' "$iod_trace")
  [ -n "$iod_id" ] || fatal "qorniod's registration failed: $(grep 'registered to qornd' "$iod_trace")"
  wait_for "$iod_trace" "Qorniod::main: start poll on listen_fd and qornd_fd." 10 || fatal "qorniod is not listening"
  grep -q "Qorniod::init: started listen socket=[0-9]* to clients rc=0\.$" "$iod_trace" || fatal "qorniod is not listening"
  echo "qorniod registered as client-id=$iod_id, listening on 9295 (trace var/ufra/qorn/NmTrace.Iod)"
  show "qorniod registered as client $iod_id, listening on 9295 for graphical clients"
}

# Two graphical clients register with qorniod before the topology daemon
# comes, and record every line they receive (checked as they come).
start_gui_clients() {
  echo "--- graphical clients"
  local kind
  for kind in TOPOLOGY MANAGEMENT; do
    start "gui_$kind" "$bin/sim/gui_client" --line "REGISTER_$kind" --timeout 600 --check \
      --record "$UFRA_ROOT/gui_$kind.rec"
    gui_pids+=("${pids[-1]}")
  done
  gui_started=$(date +%s)
  for kind in TOPOLOGY MANAGEMENT; do
    wait_for "$UFRA_ROOT/gui_$kind.rec" "text=ok 1$" 10 || fatal "the $kind client was not answered"
  done
  echo "registered a topology and a management client"
  show "a topology and a management client registered (answered \"ok 1\")"
}

run_topology_client() {
  echo "--- a plug-in registering as the topology daemon (type 7)"
  "$bin/sim/devlist_client" --type 7 --timeout 60 | tee "$UFRA_ROOT/devlist.out" ||
    failed "no device list came"
}

# What the sample fabric makes. Ids count up from 10000 in the order the
# replies are handled: the servers' service processors in file order
# (0x101..0x104), the bulk-power one, the switches, the peer console. The
# backup service processor of "Beta" (vport 0x103, id 10002) is dropped once
# its data reply is handled. The switches are up and owned by the switch
# daemon (client 1); nothing owns the service processors yet, and they are
# down.
check_device_list() {
  local expected=$UFRA_ROOT/devlist.expected
  cat >"$expected" <<'EOF'
registered client-id=CLIENT_ID
list kind=3 devices=6 consoles=1
device id=10000 type=DEV_CEC_TESK owner=-1 down vport=0x00000101 ip=127.0.0.21 mtms=1234-AB1*0000001
device id=10001 type=DEV_CEC_TESK owner=-1 down vport=0x00000102 ip=127.0.0.22 mtms=1234-AB1*0000002
device id=10003 type=DEV_CEC_TESK owner=-1 down vport=0x00000104 ip=127.0.0.24 mtms=2345-CD2*00AB12C
device id=10004 type=DEV_BPC_TESK owner=-1 down vport=0x00000201 ip=127.0.0.31 mtms=3456-EF3*0000B04
device id=10005 type=DEV_IB_SW owner=SMD_ID up addr=0x7F00000B ip=127.0.0.11 mtms=
device id=10006 type=DEV_IB_SW owner=SMD_ID up addr=0x7F00000C ip=127.0.0.12 mtms=
console id=10007 addr=127.0.0.41 reserved=127.0.0.42 mtms=4567-GH4*0000005 version=V1R2.3.0 ela=ELA 1.2 qorn=QORN 1.0
EOF
  # The topology client registered right after qorniod.
  sed -i "s/CLIENT_ID/$((iod_id + 1))/; s/SMD_ID/$smdd_id/" "$expected"
  # Whether the list came with the acknowledgement or with the first
  # UPDATE_DEV_MAP depends on timing only.
  diff -u "$expected" <(sed 's/^list from=[a-z]* /list /' "$UFRA_ROOT/devlist.out") ||
    failed "the device list differs from the fabric's"
  show "$(grep -c '^device ' "$UFRA_ROOT/devlist.out") devices: $(sed -n 's/^device id=\([0-9]*\) type=DEV_\([A-Z_]*\) owner=[-0-9]* \([a-z]*\) .*/\1 \2 \3/p' "$UFRA_ROOT/devlist.out" | sed 's/CEC_TESK/server/; s/BPC_TESK/bulk-power/; s/IB_SW/switch/' | paste -sd, - | sed 's/,/, /g')"
  show "and console $(sed -n 's/^console id=\([0-9]*\) addr=\([^ ]*\) .*/\1 at \2/p' "$UFRA_ROOT/devlist.out"); the servers are down until qornteskd serves them"
}

check_hub_link() {
  echo "--- the hub's link to the hardware server"
  local state
  for state in QORND_STATE_POLD_SYNC QORND_STATE_POLD_EXPLORING QORND_STATE_POLD_STEADY; do
    if grep -q "$state\$" "$trace"; then echo "reached $state"; else failed "$state not reached"; fi
  done
  echo "requests the hardware server received, in order:"
  grep "^RECV" "$UFRA_ROOT/pold_sim.log" | awk '{print "  " $3, $4, $6, $9}'
  if grep -q "ERROR: The socket to POLD" "$trace"; then failed "the hub lost its hardware-server link"; fi
  show "the hub's link: SYNC, EXPLORING, STEADY after $(grep -c "^RECV" "$UFRA_ROOT/pold_sim.log") requests"
}

# The set-up command registers the console for adapter notices (mask
# 0x00100000) over a connection of its own; a run that succeeds writes no
# trace file.
run_set_qorn() {
  echo "--- set_qorn: the console registers with the hardware server for adapter notices"
  local before rc=0 sent
  before=$(grep -c "^RECV" "$UFRA_ROOT/pold_sim.log" || true)
  "$bin/set_qorn/set_qorn" >"$UFRA_ROOT/set_qorn.out" 2>&1 || rc=$?
  sent=$(grep "^RECV" "$UFRA_ROOT/pold_sim.log" | tail -n +$((before + 1)) | grep " mask=0x00100000 " |
    sed 's/ corr=[0-9a-f]*//; s/ payload=.*//')
  echo "exit status $rc; the hardware server received:"
  echo "  $sent"
  [ "$rc" -eq 0 ] || failed "set_qorn ended with status $rc"
  [[ $sent =~ ^RECV\ conn=[0-9]+\ mjr=0x20\ mnr=0x40\ len=16\ .*\ seq=111111\ dev=0\ addr=127\.0\.0\.1\ .*\ mask=0x00100000$ ]] ||
    failed "not one register-mask request of set_qorn"
  [ ! -e "$UFRA_ROOT/var/ufra/qorn/NmTrace.SetQorn" ] || failed "set_qorn traced a failure"
  show "exit status $rc; the hardware server got one register-mask request, mask 0x00100000"
}

# SIGTERM ends qorniod with status 0 and one trace line.
stop_qorniod() {
  echo "--- stopping qorniod"
  local rc=0
  kill -TERM "$iod_pid"
  wait "$iod_pid" || rc=$?
  if [ "$rc" -ne 0 ]; then failed "qorniod ended with status $rc"; fi
  grep -q "Qorniod-handler_sigTerm: got SIGTERM.$" "$iod_trace" || failed "qorniod did not trace its SIGTERM"
  echo "qorniod stopped (status $rc)"
  stopped+=("qorniod $rc")
}

# ---- The topology daemon -----------------------------------------------------------

topod_trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Topod
topodb=$UFRA_ROOT/opt/ufra/data/qorn/TopoDB
topod_pid=
topod_id=
refresh_seq=

# le32 N: the 8 hex digits of N as a little-endian 32-bit word.
le32() {
  local h; h=$(printf '%08x' "$(( $1 & 0xFFFFFFFF ))")
  echo "${h:6:2}${h:4:2}${h:2:2}${h:0:2}"
}

# The header= words of a plug-in's record lines of command CMD and
# sub-command SCMD, one frame a line: "w0 w1 ... w6".
header_words() {  # record cmd scmd
  grep "^FRAME .* cmd=$2 scmd=$3 " "$1" | sed 's/.* header=\([0-9a-f]*\).*/\1/' |
    sed 's/\(........\)/\1 /g; s/ $//'
}

# plugin NAME TYPE: a scripted plug-in fed through a FIFO on descriptor FD
# (3 for the first, 4 for the second); its client id in ${NAME}_id.
plugin() {
  local name=$1 type=$2 fd=$3 fifo=$UFRA_ROOT/$1.in id
  mkfifo "$fifo"
  eval "exec $fd<>\"\$fifo\""
  # A background job's own standard input would be /dev/null.
  start "$name" sh -c 'exec "$@" <"$0"' "$fifo" "$bin/sim/fake_plugin" --type "$type" --record "$UFRA_ROOT/$name.rec"
  wait_for "$UFRA_ROOT/$name.out" "^ok id=" 10 || { cat "$UFRA_ROOT/$name.out"; fatal "$name did not register"; }
  id=$(sed -n 's/^ok id=\([0-9]*\)$/\1/p' "$UFRA_ROOT/$name.out")
  eval "${name}_id=$id"
}

start_qorntopod() {
  echo "--- qorntopod"
  start qorntopod "$bin/qorntopod/qorntopod"
  topod_pid=${pids[-1]}
  wait_for "$topod_trace" "qornd connection done. " 30 || fatal "qorntopod did not register"
  local line
  line=$(grep -o "qornd connection done\. .*" "$topod_trace" | head -n 1)
  echo "$line"
  topod_id=$(sed -n 's/.*my_source_id=\([0-9]*\) .*/\1/p' <<<"$line")
  grep -q "All threads created\.$" "$topod_trace" || failed "qorntopod did not start its workers"
  [[ $line =~ device_list\ size=6\ sibling_kelms\ size=1\.$ ]] || failed "qorntopod's lists are not the fabric's"
  show "registered as client $topod_id with 6 devices and 1 peer console"
}

check_topod_explores() {
  echo "--- explorations"
  local dev ip
  for dev in 10000 10001 10003 10005 10006; do
    wait_for "$topod_trace" "start explore on dev-id=$dev\. rc=0$" 10 || failed "no EXPLORE to $dev"
  done
  for dev in 10004 10007; do
    if grep -q "start explore on dev-id=$dev\." "$topod_trace"; then failed "EXPLORE to $dev"; fi
  done
  grep -o "start explore on dev-id=.*" "$topod_trace" | sed 's/^/  /'
  # The hub hands the switches' EXPLOREs to the switch daemon, their owner,
  # whose explore worker walks each switch and answers with its reply.
  for ip in 127.0.0.11 127.0.0.12; do
    wait_for "$smdd_trace" "done exploring $ip\.$" 60 || failed "qornsmd did not explore $ip"
  done
  echo "qornsmd explored: $(grep -o "done exploring .*" "$smdd_trace" | sed 's/done exploring //; s/\.$//' | tr '\n' ' ')"
  # The servers have no service-processor daemon: the hub answers NM_REPLY
  # with NM_FAIL_DEVICE_NOT_FOUND (24) and each is marked down.
  for dev in 10000 10001 10003; do
    wait_for "$topod_trace" "explore mark device=$dev down\.$" 10 || failed "server $dev not marked down"
  done
  [ "$(grep -c "qornd failed-rc=24\.$" "$topod_trace")" -eq 3 ] || failed "not three NM_REPLY 24 for the servers"
  echo "servers 10000 10001 10003: NM_REPLY result 24 (no service-processor daemon), marked down"
  show "explored switches 10005 10006 through qornsmd; servers 10000 10001 10003 answered"
  show "\"device not found\" (24) by the hub, as no service-processor daemon runs yet, and marked down"
}

# The box lines of the database's Chassis section.
chassis_lines() {
  awk '/^Chassis:$/ { on = 1; next } on && /^$/ { exit } on' "$topodb" 2>/dev/null
}

# Waits (bounded) until the Chassis section holds a switch box line for each
# switch of the fabric, then checks the file's frame.
check_topodb() {
  echo "--- TopoDB from the switches' explore replies"
  local i ip missing
  for ((i = 0; i < 600; i++)); do
    missing=
    for ip in 127.0.0.11 127.0.0.12; do
      chassis_lines | grep -q "^Type: SW .* Ip: $ip NumNodes: " || missing+=" $ip"
    done
    [ -z "$missing" ] && break
    sleep 0.1
  done
  [ -z "$missing" ] || fatal "TopoDB has no box line for switch$missing"
  grep -q "EXPLORE: writeTopoDB rc=0\.$" "$topod_trace" || failed "qorntopod did not trace its TopoDB rewrite"
  [ "$(stat -c %a "$topodb")" = 644 ] || failed "TopoDB has mode $(stat -c %a "$topodb")"
  head -n 1 "$topodb" | grep -q "^KELM Time: " || failed "TopoDB has no time line"
  grep -q "^ServiceNetwork:$" "$topodb" || failed "TopoDB has no ServiceNetwork block"
  grep -q "127\.0\.0\.41" "$topodb" || failed "TopoDB lacks the peer console 127.0.0.41"
  echo "  $(head -n 1 "$topodb" | sed 's/[[:space:]]*$//'); Chassis: $(chassis_lines | wc -l) box lines"
  # Its refresh notice reaches the I/O daemon, readdressed to it by the hub,
  # as written: source 0, state SENT.
  local refresh
  wait_for "$iod_trace" "Qorniod::process_qornd_thr: cmd=8 scmd=24 " 10 || failed "the I/O daemon got no REFRESH_TOPO"
  refresh=$(grep -o "Qorniod::process_qornd_thr: cmd=8 scmd=24 .*" "$iod_trace" | head -n 1)
  echo "REFRESH_TOPO at the I/O daemon: ${refresh#*: }"
  [[ $refresh =~ \ src=0\ dest=$iod_id\ dstate=2\.$ ]] || failed "the REFRESH_TOPO differs"
  refresh_seq=$(sed -n 's/.* seq=\([0-9]*\) .*/\1/p' <<<"$refresh")
  show "$(chassis_lines | wc -l) switch boxes, mode 644; its refresh notice reached qorniod"
}

# The database as a reader sees it, item by item against the facts the
# fabric generator wrote beside the simulated switches.
summarize_topodb() {
  echo "--- TopoDB summary (topodb_summary, against the fabric's facts.txt)"
  local rc=0
  "$bin/tests/tools/topodb_summary" "$topodb" "$UFRA_ROOT/switches" >"$UFRA_ROOT/topodb_summary.out" 2>&1 || rc=$?
  sed 's/^/  /' "$UFRA_ROOT/topodb_summary.out"
  [ "$rc" -eq 0 ] || failed "the topology database differs from the fabric (topodb_summary exit $rc)"
  show "every item agrees with the fabric: $(sed -n 's/^ *totals: //p' "$UFRA_ROOT/topodb_summary.out")"
}

# Every box of TopoDB has its error-log frame: its own frame number when its
# explore reply gave one, else a number that no other frameless box has.
check_ela_frames() {
  echo "--- error-log frames in TopoDB (location code, Frame, ElaFrame)"
  local boxes bad
  boxes=$(awk '/^Type: /{loc = fr = ela = ""
      for (i = 1; i < NF; i++) {
        if ($i == "LocationCode:") loc = $(i + 1)
        if ($i == "Frame:") fr = $(i + 1)
        if ($i == "ElaFrame:") ela = $(i + 1)
      }
      print loc, fr, ela}' "$topodb")
  # An explore reply that names no box leaves none to check.
  [ -n "$boxes" ] || { echo "  (no box line)"; return 0; }
  sed 's/^/  /' <<<"$boxes"
  bad=$(awk '$3 == "" || $3 == 0 {print $1 " has ElaFrame " $3; next}
      $2 != "NA" && $2 != $3 {print $1 " has ElaFrame " $3 ", not its frame " $2; next}
      $2 == "NA" && seen[$3]++ {print $1 " shares ElaFrame " $3}' <<<"$boxes")
  [ -z "$bad" ] || failed "error-log frames: $bad"
  show "each box has its own error-log frame: $(awk '{printf "%s%s %s", sep, $1, $3; sep = ", "}' <<<"$boxes")"
}

# ---- Statistics and operator requests on the explored switches --------------------

stub_trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.QornStub
stats_rec=$UFRA_ROOT/gui_STATISTICS.rec
stats_pid=
stats_port=

# The master subnet manager's box (its subnet's SmLocationCode) and the first
# port of that box in the Ports section with a neighbour.
master_box() {
  awk '/^ClusterNetwork:$/ { on = 1; next } on && /^$/ { exit }
       on { for (i = 1; i < NF; i++) if ($i == "SmLocationCode:" && $(i + 1) != "-") { print $(i + 1); exit } }' "$topodb"
}
cabled_port_of() {  # box
  awk -v box="$1" '/^Ports:$/ { on = 1; next } on && /^$/ { exit }
       on { loc = nbr = ""
            for (i = 1; i < NF; i++) {
              if ($i == "LocationCode:") loc = $(i + 1)
              if ($i == "NbrNodeGuid:") nbr = $(i + 1)
            }
            if (index(loc, box "-") == 1 && nbr != "" && nbr != "-") { print loc; exit } }' "$topodb"
}

# A statistics client of the I/O daemon watches a cabled port of the master
# switch: qorniod asks the topology daemon which device serves the port, then
# the switch daemon for its counters every 15 s. Its first line is checked
# after the operator requests (check_statistics_line), at most 60 s on.
register_statistics_client() {
  echo "--- a statistics client for a cabled port of the master switch"
  local box
  box=$(master_box)
  stats_port=$([ -z "$box" ] || cabled_port_of "$box")
  [ -n "$stats_port" ] || { failed "TopoDB names no cabled port of the master switch ${box:-(no master)}"; return; }
  start gui_STATISTICS "$bin/sim/gui_client" --line "REGISTER_STATISTICS $stats_port" --count 2 --timeout 60 \
    --check --record "$stats_rec"
  stats_pid=${pids[-1]}
  echo "REGISTER_STATISTICS $stats_port (master subnet manager at $box)"
}

# stub ARGS...: one run of the operator client; its output in stub_out, its
# exit status in stub_rc. Its trace file must have mode 0777 after every run.
stub_out=
stub_rc=
stub() {
  stub_rc=0
  stub_out=$("$bin/qorn_stub/qorn_stub" "$@" 2>&1) || stub_rc=$?
  local mode
  mode=$(stat -c %a "$stub_trace" 2>/dev/null || echo missing)
  [ "$mode" = 777 ] || failed "var/ufra/qorn/NmTrace.QornStub is $mode after qorn_stub $*"
}

# Operator requests through the hub: the topology daemon finds the device of
# a location and forwards to the switch daemon, which answers over SNMP.
qorn_stub_requests() {
  echo "--- operator requests with qorn_stub"
  local box port sets
  box=$(chassis_lines | head -n 1 | awk '{ for (i = 1; i < NF; i++) if ($i == "LocationCode:") { print $(i + 1); exit } }')
  port=${stats_port:-$(cabled_port_of "$(master_box)")}
  [ -n "$box" ] && [ -n "$port" ] || { failed "TopoDB names no switch box or no cabled master port"; return; }

  # The chassis identify of the first switch: the switch gets the three
  # diagnostic SETs, and its identify result reads 2 (on) afterwards.
  sets=$(wc -l <"$UFRA_ROOT/switches/sw1/sets.log" 2>/dev/null || echo 0)
  stub IDENTIFY -l "$box" -s on
  echo "$stub_out (exit status $stub_rc)"
  [ "$stub_out" = "IDENTIFY -l $box -s on -return 0" ] && [ "$stub_rc" -eq 0 ] || failed "IDENTIFY did not return 0"
  tail -n +$((sets + 1)) "$UFRA_ROOT/switches/sw1/sets.log" 2>/dev/null | grep "6203\.1\.9\.3\." | sed 's/^/  sw1: /'
  local led
  led=$("$bin/tests/tools/snmp_probe" --timeout-ms 1000 --retries 2 get 127.0.0.11 1.3.6.1.4.1.6203.1.9.3.6.0 \
    2>>"$UFRA_ROOT/poll-127.0.0.11.err" | head -n 1)
  echo "  sw1: identify result $led"
  [[ $led =~ (^|[^0-9])2$ ]] || failed "sw1's identify result reads \"$led\", not 2 (on)"

  # The counters of the port: the device-id lookup, then READ_STATISTICS to
  # the device it names; the counter text on its own line.
  stub DIAGNOSE -i 1 -l "$port"
  echo "$stub_out" | sed '2,$s/^/  /'
  echo "  (exit status $stub_rc)"
  [ "$(head -n 1 <<<"$stub_out")" = "DIAGNOSE -i 1 -l $port -return 0" ] && [ "$stub_rc" -eq 0 ] ||
    failed "DIAGNOSE -i 1 did not return 0"
  [[ $(sed -n 2p <<<"$stub_out") =~ ^SEC\ 0x.*\ \"?No\ Reset\ Done\"?$ ]] ||
    failed "DIAGNOSE -i 1 printed no counter text ending in \"No Reset Done\""

  # A location the topology daemon does not know: -14.
  stub DIAGNOSE -i 0 -l U9999.999.NOSUCH-P1-T1
  echo "$stub_out (exit status $stub_rc)"
  [ "$stub_out" = "DIAGNOSE -i 0 -l U9999.999.NOSUCH-P1-T1 -return -14" ] && [ "$stub_rc" -eq 0 ] ||
    failed "DIAGNOSE of an unknown location did not return -14"

  # No argument: the usage text, a line 0, exit status 236.
  stub
  echo "qorn_stub alone: $(wc -l <<<"$stub_out") lines of usage text, the last \"$(tail -n 1 <<<"$stub_out")\"" \
    "(exit status $stub_rc)"
  [ "$(tail -n 1 <<<"$stub_out")" = 0 ] && [ "$stub_rc" -eq 236 ] || failed "qorn_stub alone did not end in 0 and 236"
  echo "var/ufra/qorn/NmTrace.QornStub: mode $(stat -c %a "$stub_trace" 2>/dev/null || echo missing)"
  show "qorn_stub: IDENTIFY of $box on (sw1's identify reads 2), DIAGNOSE of $port counters,"
  show "an unknown location -14, no arguments usage and 236"
}

# The statistics client's first line after its "ok 1": the switch daemon's
# counter text for the port, and the request's number plus one.
check_statistics_line() {
  echo "--- the statistics client's line"
  [ -n "$stats_pid" ] || { failed "no statistics client"; return; }
  local rc=0 p others=() line
  wait "$stats_pid" || rc=$?
  forget "$stats_pid"
  line=$(grep '^LINE n=2 ' "$stats_rec" | sed 's/^LINE n=2 ms=\([0-9]*\) text=/after \1 ms: /')
  echo "  ${line:-(none within 60 s)}"
  [[ $line =~ ^after\ [0-9]+\ ms:\ READ_STATISTICS\ SEC\ 0x[0-9a-f]+\ .*\ PRP\ 0x[0-9a-f]+\ \"No\ Reset\ Done\"\ [0-9]+$ ]] &&
    [ "$rc" -eq 0 ] || failed "no READ_STATISTICS line for $stats_port within 60 s (gui_client status $rc)"
  grep -q "^LINE n=1 .*text=ok 1$" "$stats_rec" || failed "the statistics client got no \"ok 1\""
  show "statistics client of $stats_port: its counter line ${line%%:*}"
}

# The clients end; each must have had its "ok 1" and no malformed line. The
# topology client must have had the line of qorntopod's first notice,
# "REFRESH_TOPOLOGY" and its number plus one, and no more lines than one at
# once and one per 15 s window since (the coalescing bound).
check_gui_clients() {
  echo "--- lines the graphical clients received"
  local p kind rc n secs
  wait_for "$UFRA_ROOT/gui_TOPOLOGY.rec" "text=REFRESH_TOPOLOGY $((refresh_seq + 1))$" 10 ||
    failed "the topology client did not get REFRESH_TOPOLOGY $((refresh_seq + 1))"
  for p in "${gui_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${gui_pids[@]}"; do
    rc=0
    wait "$p" || rc=$?
    [ "$rc" -eq 0 ] || failed "a graphical client ended with status $rc"
  done
  secs=$(($(date +%s) - gui_started))
  for kind in TOPOLOGY MANAGEMENT; do
    echo "$kind client:"
    grep '^LINE ' "$UFRA_ROOT/gui_$kind.rec" | sed 's/^LINE n=[0-9]* ms=[0-9]* text=/  /'
    grep -q "^LINE n=1 .*text=ok 1$" "$UFRA_ROOT/gui_$kind.rec" || failed "the $kind client got no \"ok 1\""
    if grep -q '^BAD ' "$UFRA_ROOT/gui_$kind.rec"; then failed "the $kind client got a malformed line"; fi
  done
  n=$(grep -c 'text=REFRESH_TOPOLOGY [0-9-]*$' "$UFRA_ROOT/gui_TOPOLOGY.rec" || true)
  echo "topology refresh lines: $n in ${secs} s (at most $((2 + secs / 15)))"
  [ "$n" -ge 1 ] || failed "the topology client got no refresh line"
  [ "$n" -le $((2 + secs / 15)) ] || failed "the topology client got more refresh lines than the coalescing allows"
  show "topology client: $n refresh lines in ${secs} s (at most $((2 + secs / 15))); management client: $(grep -c 'text=REFRESH_MANAGEMENT' "$UFRA_ROOT/gui_MANAGEMENT.rec" || true)"
}

stop_qorntopod() {
  echo "--- stopping qorntopod"
  local rc=0
  kill -TERM "$topod_pid"
  wait "$topod_pid" || rc=$?
  [ "$rc" -eq 0 ] || failed "qorntopod ended with status $rc"
  tail -n 1 "$topod_trace" | grep -q "got SIGTERM\. exit(0)\.$" || failed "qorntopod's last trace line: $(tail -n 1 "$topod_trace")"
  if grep -q "done\. rc=" "$topod_trace"; then failed "qorntopod ran its ordinary end"; fi
  echo "qorntopod stopped (status $rc): $(tail -n 1 "$topod_trace" | sed 's/.*:  //')"
  stopped+=("qorntopod $rc")
}

# The server map as the daemon's trace shows it last (the lines after the
# latest "pold_devs size" line of its map listing, processUpdateDevMap; its
# hardware-server thread traces the size alone too, at any moment), one
# "N. Device ID = ID, vport = V." a line.
server_map() {
  awk -F':  ' '/ processUpdateDevMap .*:  pold_devs size = /{n = 0} /^.*:  [0-9]+\. Device ID = [0-9]+, vport = 0x[0-9a-f]+\.$/{map[++n] = $2}
    END{for (i = 1; i <= n; i++) print map[i]}' "$teskd_trace"
}

start_qornteskd() {
  echo "--- qornteskd, the service-processor daemon"
  wait_for "$trace" "QORND_STATE_POLD_STEADY" 30 || fatal "the hub's device map is not complete"
  start qornteskd "$bin/qornteskd/qornteskd"
  teskd_pid=${pids[-1]}
  local line
  for line in "Registered to qornd socket" "Registered to pold socket" \
    "Reading ElaCecEvents configuration file." "Successfully registered with Hardware Server."; do
    wait_for "$teskd_trace" "$line" 30 || fatal "qornteskd: no \"$line\" in its trace"
  done
  awk -F':  ' '/:  (Registered to |Reading ElaCecEvents|Successfully registered|Device ID = [0-9]+, vport = 0x[0-9a-f]+$)/{print $2}' \
    "$teskd_trace"
  grep -o "Got REGISTER client-id=[0-9]*, type=3" "$trace" || failed "the hub did not take qornteskd's registration"
  show "registered with the hub and the hardware server; read opt/ufra/data/qorn/ElaCecEvents"
}

# The servers' primary service processors of the sample fabric; the backup
# (vport 0x103) is not in the hub's list.
check_server_map() {
  echo "server map of qornteskd:"
  server_map | sed 's/^/  /'
  diff -u <(printf '%s\n' "1. Device ID = 10000, vport = 0x00000101." \
    "2. Device ID = 10001, vport = 0x00000102." "3. Device ID = 10003, vport = 0x00000104.") \
    <(server_map) || failed "the server map differs from the fabric's"
  show "server map: $(server_map | sed 's/^[0-9]*\. Device ID = \([0-9]*\), vport = \(0x[0-9a-f]*\)\./\1 (\2)/' | paste -sd, - | sed 's/,/, /g')"
}

# The server road: qornteskd's registration makes the hub ask the topology
# daemon to explore the servers again, and it hands their EXPLOREs to
# qornteskd, which asks the hardware server; bounded wait until TopoDB holds
# a CEC box for each server of the fabric and every explore is written.
explore_servers() {
  echo "--- the servers explored again, through qornteskd"
  local i
  wait_for "$trace" "Sending REEXPLORE_DEVICES async to TOPOD for devices: " 30 ||
    failed "the hub did not ask qorntopod to explore the servers again"
  grep -o "Sending REEXPLORE_DEVICES async to TOPOD for devices: .*" "$trace" | head -n 1
  for ((i = 0; i < 600; i++)); do
    python3 scripts/topodb_servers.py "$topodb" "$fabric" --quiet >/dev/null 2>&1 && break
    sleep 0.1
  done
  chassis_lines | grep "^Type: CEC " | sed 's/^/  /'
  [ "$(chassis_lines | grep -c "^Type: CEC ")" -eq 3 ] || failed "TopoDB has not a CEC box for each server"
  if grep -q "DEV_TIMED_OUT" "$topod_trace"; then failed "an explore timed out"; fi
  show "the hub asked qorntopod to explore the servers again; TopoDB has a CEC box for each"
}

# Per server: name, state, box location code, physical HCAs, logical HCAs
# with partition name and id, logical switches and the cabled ports with
# the switch port at the other end, checked against the fabric file.
summarize_servers() {
  echo "--- TopoDB servers (scripts/topodb_servers.py, against $fabric)"
  local rc=0
  python3 scripts/topodb_servers.py "$topodb" "$fabric" >"$UFRA_ROOT/topodb_servers.out" 2>&1 || rc=$?
  sed 's/^/  /' "$UFRA_ROOT/topodb_servers.out"
  [ "$rc" -eq 0 ] || failed "the servers in TopoDB differ from the fabric (exit $rc)"
  show "$(grep -o '^ *server "[^"]*": state [0-9]*' "$UFRA_ROOT/topodb_servers.out" | sed 's/^ *server //' | paste -sd, - | sed 's/,/, /g'); $(sed -n 's/^ *\(servers: .*\)/\1/p' "$UFRA_ROOT/topodb_servers.out")"
}

# The switch log snapshot files of a switch.
snapshots() { compgen -G "$UFRA_ROOT/var/ufra/qorn/vorpex.$1.*" || true; }
# The count of serviceable-event entries in the event log.
entries() { grep -c "	class=Torvel	" "$UFRA_ROOT/var/ufra/log/TorvelEvents.log" 2>/dev/null || true; }

# The event path: a link-down trap of sw1 for its first cabled port (from
# the fabric generator's facts) becomes one serviceable event in the
# console's event log, with its switch log snapshot, and the port goes down
# in TopoDB. (sw2's subnet has no master, so its ports are not in TopoDB.)
event_path() {
  local sw=sw1 ip=127.0.0.11
  echo "--- the event path: a link-down trap of switch $ip"
  local events=$UFRA_ROOT/var/ufra/log/TorvelEvents.log box port line far fru i snap dump
  local slot num ifindex
  echo "  ElaSwEvents: $(grep -v '^[# ]' "$UFRA_ROOT/opt/ufra/data/qorn/ElaSwEvents")"
  echo "  ElaTopoEvents: $(grep '^0xCB10E006 ' "$UFRA_ROOT/opt/ufra/data/qorn/ElaTopoEvents" | tr -s ' ')"
  box=$(chassis_lines | sed -n "s/^Type: SW .* LocationCode: \([^ ]*\) Ip: ${ip//./\\.} .*/\1/p" | head -n 1)
  [ -n "$box" ] || { failed "TopoDB has no box of $ip"; return; }
  # The first cabled port of the facts whose TopoDB line names its neighbour.
  while read -r slot num ifindex; do
    line=$(grep -m 1 " LocationCode: $box-P1-C$slot-T$num Port: $num " "$topodb" || true)
    far=$(sed -n 's/.* NbrLocationCode: \([^ ]*\) .*/\1/p' <<<"$line")
    [ -n "$far" ] && [ "$far" != "-" ] && break
    far=
  done < <(awk '{delete f; for(i=2;i<=NF;i++){k=$i; sub(/=.*/,"",k); v=$i; sub(/^[^=]*=/,"",v); f[k]=v}}
               /^chip /{slot[f["guid"]]=f["slot"]}
               /^port .* linked=yes /{print slot[f["guid"]], f["port"], f["ifindex"]}' \
               "$UFRA_ROOT/switches/$sw/facts.txt")
  [ -n "$far" ] || { failed "no cabled port of $sw in TopoDB"; return; }
  port=$box-P1-C$slot-T$num
  fru=$(grep -m 1 "^FruLocationCode: $box-P1-C$slot " "$topodb" || true)
  [ -n "$fru" ] || { failed "TopoDB has no FRU record of $box-P1-C$slot"; return; }
  echo "  ifIndex $ifindex: $port, cabled to $far; card: ${fru#FruLocationCode: }"
  wait_for "$smdd_trace" "okay to open session$" 40 || { failed "qornsmd's trap session did not open"; return; }
  # The job's own snapshot of this switch is there already, and the
  # explores recorded sw2's failed power supply.
  local snaps_before records_before
  snaps_before=$(snapshots "$ip" | wc -l)
  records_before=$(entries)
  snmptrap -v 2c -c public --clientaddr=$ip 127.0.0.1:162 '' 1.3.6.1.6.3.1.1.5.3 \
    1.3.6.1.2.1.2.2.1.1.$ifindex i "$ifindex" || { failed "snmptrap failed"; return; }
  for ((i = 0; i < 300; i++)); do
    [ "$(entries)" -gt "$records_before" ] &&
        grep " LocationCode: $port Port: $num " "$topodb" | grep -q " PortState: 1 .* NbrLocationCode: - NbrNodeGuid: - " &&
      [ "$(snapshots "$ip" | wc -l)" -gt "$snaps_before" ] && break
    sleep 0.1
  done
  [ "$(entries)" -eq $((records_before + 1)) ] || { failed "not one new serviceable event in $events"; return; }
  grep " LocationCode: $port Port: $num " "$topodb" | grep -q " PortState: 1 .* NbrLocationCode: - NbrNodeGuid: - " ||
    failed "TopoDB's port line of $port is not down without neighbour"
  [ "$(snapshots "$ip" | wc -l)" -gt "$snaps_before" ] || { failed "no new switch log snapshot of $ip"; return; }
  snap=$(ls -t $(snapshots "$ip") | head -n 1)
  echo "  TopoDB: $(grep -o " LocationCode: $port Port: $num .*" "$topodb" | sed 's/^ //')"
  echo "  snapshot: ${snap#"$UFRA_ROOT"/} ($(grep -c . "$snap") lines)"
  # The new entry as torvel_dump prints it: the log's last record.
  dump=$("$bin/platform/torvel/torvel_dump" "$events" | awk '/^record /{buf=""} {buf=buf $0 "\n"} END{printf "%s", buf}')
  grep -qx "  class=Torvel" <<<"$dump" || failed "the log's last record is not a serviceable event"
  sed 's/^/  /' <<<"$dump"
  local want_fru want_sn want_ccin mtms=${box#U}
  want_fru=$(sed -n 's/.* FruNumber: \([^ ]*\) .*/\1/p' <<<"$fru")
  want_sn=$(sed -n 's/.* FruSerialNum: \([^ ]*\).*/\1/p' <<<"$fru")
  want_ccin=$(sed -n 's/.* FruCCIN: \([0-9]*\) .*/\1/p' <<<"$fru")
  # The event log names a CCIN of 0 as not available.
  if [ "$want_ccin" = 0 ]; then want_ccin=NA; else want_ccin=$(printf '%04x' "$want_ccin"); fi
  grep -qx "  logType=0x10" <<<"$dump" && grep -qx "  errorID=-8186" <<<"$dump" &&
    grep -qx "  logOption=256" <<<"$dump" && grep -qx "  eventName=SwPortDown" <<<"$dump" ||
    failed "the entry's numbers or short name differ"
  grep -Eqx "  refCodeExt=\([0-9A-F]{16},$port,$want_fru,$want_sn,$want_ccin\),\([0-9A-F]{16},$box-P1-C$slot,$want_fru,$want_sn,$want_ccin\)" <<<"$dump" ||
    failed "the FRU list is not the port and its card with the card's VPD"
  grep -Eqx "    refcodeExt_endptDevs=\([0-9A-F]{16},$far,[^)]*\)," <<<"$dump" || failed "the end-point list does not name $far"
  grep -qx "    powerControllingMTMS=$mtms," <<<"$dump" && grep -qx "    enclosureMTMS=$mtms," <<<"$dump" ||
    failed "the MTMS values are not $mtms"
  grep -qx "    EEDlocation=$snap," <<<"$dump" || failed "the entry does not name the snapshot $snap"
  [ "$(sed -n '/^  secondary:$/,$p' <<<"$dump" | wc -l)" -eq 1 ] || failed "the secondary block is not empty"
  event_summary="; serviceable event 0xCB10E006 at $port with its snapshot"
  show "sw1 port $num (ifIndex $ifindex) down: one serviceable event SwPortDown in var/ufra/log/TorvelEvents.log,"
  show "FRUs $port and its card, far end $far; snapshot ${snap##*/}; the port down in TopoDB"
}

# A server powered off at the hardware server: its notice reaches the
# topology daemon through qornteskd as a device event, and the server's box
# in TopoDB goes to state 0 without nodes (bounded wait).
server_power_off() {
  local name=Beta box line i
  echo "--- the hardware server powers off server \"$name\""
  box=$(chassis_lines | sed -n "s/^Type: CEC Name: \"$name\" LocationCode: \([^ ]*\) .*/\1/p" | head -n 1)
  [ -n "$box" ] || { failed "TopoDB has no box of server $name"; return; }
  [ "$(socat - UNIX-CONNECT:"$UFRA_ROOT/pold_sim.ctl" <<<"set server=$name power=0 notify")" = "ok changed=power sent=1" ] ||
    { failed "pold_sim did not send the power notice"; return; }
  for ((i = 0; i < 300; i++)); do
    line=$(chassis_lines | grep "^Type: CEC .* LocationCode: $box " || true)
    [[ $line == *" State:  0"* && $line == *" NumNodes: 0 "* ]] && break
    sleep 0.1
  done
  echo "  $(sed 's/\( State:  [0-9]\).*/\1/' <<<"$line")"
  [[ $line == *" State:  0"* && $line == *" NumNodes: 0 "* ]] || failed "the box of $name is not off without nodes"
  power_summary="; server $name off in TopoDB"
  show "server \"$name\" powered off: its box in TopoDB has state 0 and no nodes"
}

server_goes_down() {
  echo "--- the hardware server reports the service processor of vport 0x00000104 down"
  socat - UNIX-CONNECT:"$UFRA_ROOT/pold_sim.ctl" <<<"notify vport=0x00000104 sp-down" >/dev/null
  wait_for "$teskd_trace" "Device ID 10003 was removed from list." 30 ||
    { failed "qornteskd kept device 10003"; return; }
  # The map's lines follow the removal's.
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(server_map | wc -l)" -eq 2 ] && break
    sleep 0.1
  done
  echo "Device ID 10003 was removed from list. Server map now:"
  server_map | sed 's/^/  /'
  [ "$(server_map | wc -l)" -eq 2 ] || failed "the server map did not shrink to two servers"
  show "vport 0x00000104 down: qornteskd removed device 10003; server map $(server_map | sed 's/^[0-9]*\. Device ID = \([0-9]*\),.*/\1/' | paste -sd' ' -)"
}

stop_qornteskd() {
  echo "--- SIGTERM to qornteskd"
  local rc=0 last p others=()
  kill -TERM "$teskd_pid"
  wait "$teskd_pid" || rc=$?
  forget "$teskd_pid"
  last=$(tail -n 1 "$teskd_trace" | awk -F':  ' '{print $2}')
  echo "exit status $rc, last trace line: $last"
  [ "$rc" -eq 0 ] || failed "qornteskd ended with status $rc"
  [ "$last" = "SIGTERM received!! qornteskd shutting down." ] || failed "unexpected last line"
  stopped+=("qornteskd $rc")
}

# The trace file's record lines per application name (the 12th blank-separated
# field of a record line; text fields may be empty, so every blank counts).
count_trace_records() {
  echo "--- trace records in var/ufra/log/QornEventLog.txt, by application"
  wait_for "$event_log" " QORND " 10 || failed "the hub's start record is not in the trace file"
  awk -F'[ ]' '/^[0-9]+\.[0-9]+ / { n[$12 == "" ? "(no name)" : $12]++ }
               END { for (a in n) printf "  %s %d\n", a, n[a] }' "$event_log" | sort
  show "$(grep -c '^[0-9][0-9]*\.[0-9][0-9]* ' "$event_log" || true) trace records in var/ufra/log/QornEventLog.txt (by application in the step's log)"
}

# The hardware server pushes one error log and one 5000-byte file to quilld
# (registered before it listens): the event log's entry and the file's size
# and checksum.
push_to_quilld() {
  echo "--- the hardware server pushes an error log and a file to quilld"
  local ctl=$UFRA_ROOT/pold_sim.ctl events=$UFRA_ROOT/var/ufra/log/TorvelEvents.log
  local file=$UFRA_ROOT/opt/ufra/data/demo.bin entry want got size
  for cmd in 'push errlog whichLog=2 loc=" " src=0x00000000B1234567 logtype=0x5A errorid=0x1234 event=DEMOEVENT primary=C0FFEE blocks=0x11:AABBCC,0x22:0102030405' \
             'push file path=/opt/ufra/data/demo.bin size=5000'; do
    [ "$(socat - UNIX-CONNECT:"$ctl" <<<"$cmd")" = "ok sent=1" ] || failed "pold_sim did not push: $cmd"
  done
  wait_for "$events" "class=TorvelHw" 10 || failed "no TorvelHw entry in var/ufra/log/TorvelEvents.log"
  entry=$(grep "class=TorvelHw" "$events" 2>/dev/null | head -n 1 | cut -f3-)
  echo "  $entry"
  case "$entry" in
    *"src=-1323088537"*"blocks=2"*) ;;
    *) failed "the TorvelHw entry does not carry the pushed SRC and two blocks" ;;
  esac
  want=$(python3 -c 'import hashlib; print(hashlib.sha256(bytes(i % 251 for i in range(5000))).hexdigest())')
  for _ in $(seq 100); do [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge 5000 ] && break; sleep 0.1; done
  size=$(stat -c %s "$file" 2>/dev/null || echo missing)
  got=$(sha256sum "$file" 2>/dev/null | cut -d' ' -f1)
  echo "  opt/ufra/data/demo.bin: $size bytes, sha256 $got"
  [ "$size" = 5000 ] && [ "$got" = "$want" ] || failed "demo.bin is not the pushed file (sha256 $want)"
  show "the hardware server's pushes: error log DEMOEVENT in var/ufra/log/TorvelEvents.log, opt/ufra/data/demo.bin ($size bytes)"
}

# The VPD tool over the sample database of vitalq/data (installed with the
# tables), where it runs on a console: itself and its XML converter in
# opt/ufra/bin. The switches of network 1 and the cluster's XML export.
vitalq_sample() {
  local dir=$UFRA_ROOT/vitalq out rc=0 xml
  install -m 755 "$bin/vitalq/vitalq" "$bin/platform/tavixml/tavixml.pl" "$UFRA_ROOT/opt/ufra/bin/"
  mkdir -p "$dir"
  out=$("$UFRA_ROOT/opt/ufra/bin/vitalq" -y switch -n 1 2>&1) || rc=$?
  echo "vitalq -y switch -n 1 (exit status $rc):"
  echo "$out" | sed 's/^/  /'
  [ "$rc" -eq 0 ] && [ "$out" = "$(printf '1 2 5183-QT2*0000S02\n1 3 5183-QT2*0000S03')" ] ||
    failed "vitalq -y switch -n 1 did not list the sample's two switches"
  rc=0
  out=$(cd "$dir" && "$UFRA_ROOT/opt/ufra/bin/vitalq" -x cluster -n 1 2>&1) || rc=$?
  echo "vitalq -x cluster -n 1 (exit status $rc): $out"
  xml=$dir/5183-QT2-bycluster.xml
  [ "$rc" -eq 0 ] && [ "$out" = "XML file generated successfully as 5183-QT2-bycluster.xml" ] ||
    failed "vitalq's XML export failed"
  grep -q '<kw name="SE">0000S02</kw>' "$xml" 2>/dev/null || failed "the XML export lacks the switch 0000S02"
  show "vitalq -y switch -n 1: $(paste -sd';' <<<"$(printf '1 2 5183-QT2*0000S02\n1 3 5183-QT2*0000S03')" | sed 's/;/; /')"
  show "vitalq -x cluster -n 1: $(grep -c '<stanza>' "$xml" 2>/dev/null || echo 0) stanzas in 5183-QT2-bycluster.xml"
}

# SIGTERM: quilld writes its closing lines, then ends by SIGINT.
stop_quilld() {
  echo "--- stopping quilld"
  local rc=0
  kill -TERM "$quilld_pid"
  wait "$quilld_pid" || rc=$?
  grep -q " handler_sigTerm: exitcode: 15$" "$quilld_log" || failed "quilld did not write its SIGTERM line"
  if [ "$rc" -ne 130 ]; then failed "quilld ended with status $rc, not by SIGINT"; fi
  echo "quilld stopped by SIGINT after \"handler_sigTerm: exitcode: 15\""
  show "quilld ended by SIGINT after \"handler_sigTerm: exitcode: 15\""
}


say "demo: the daemon set in private namespaces with a scratch UFRA_ROOT under /tmp (kept only on failure)"
for entry in "${STEPS[@]}"; do
  step_no=$((step_no + 1))
  step_title=${entry%%|*}
  read -r -a fns <<<"${entry#*|}"
  step_log=$UFRA_ROOT/steps/$(printf '%02d' "$step_no")-${fns[0]}.log
  step_notes=()
  step_errors=()
  step_started=$SECONDS
  for fn in "${fns[@]}"; do
    echo "=== $fn" >>"$step_log"
    "$fn" >>"$step_log" 2>&1
  done
  step_report
done

verdict=done
if [ $fail -eq 0 ]; then
  say "demo: OK in $(($(date +%s) - demo_started)) s: $step_no steps (2 switches polled and in qornsmd's map; device list of $(grep -c '^device ' "$UFRA_ROOT/devlist.out") devices and $(grep -c '^console ' "$UFRA_ROOT/devlist.out") console; TopoDB from the switches' explores matches the fabric; refresh lines within the bound; server map of 3, then 2$event_summary$power_summary)"
else
  say "demo: FAILED after $(($(date +%s) - demo_started)) s"
fi
exit $fail
