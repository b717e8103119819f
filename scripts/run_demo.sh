#!/usr/bin/env bash
# The main job: the simulated hardware server with the bundled sample fabric,
# the hub qornd, and a plug-in that registers as the topology daemon (type 7)
# and prints the device list the hub gives it. Runs on loopback in a private
# network namespace with a scratch UFRA_ROOT, and exits 0 only when the list
# is the one the fabric makes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  bash scripts/setup.sh
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)"
  # Own network, host-name and mount namespaces: fixed ports, and a local
  # host name that resolves to loopback (the hub reaches the hardware server
  # through it), without touching the machine's own.
  exec unshare -n -u -m bash "$0" --inside
fi

ip link set lo up
hostname qorn-demo
hosts=$(mktemp /tmp/qorn-demo-hosts-XXXXXX)
printf '127.0.0.1 localhost\n127.0.0.1 qorn-demo\n' >"$hosts"
mount --bind "$hosts" /etc/hosts
rm -f "$hosts"

export UFRA_ROOT
UFRA_ROOT=$(mktemp -d /tmp/qorn-demo-XXXXXX)
mkdir -p "$UFRA_ROOT/var/ufra/qorn" "$UFRA_ROOT/var/ufra/log" "$UFRA_ROOT/opt/ufra/data/qorn" "$UFRA_ROOT/opt/ufra/bin"
echo "UFRA_ROOT=$UFRA_ROOT"

bin=build
fabric=sim/fabrics/sample.fabric
trace=$UFRA_ROOT/var/ufra/qorn/NmTrace.Qornd
fail=0
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "--- simulated hardware server with $fabric"
"$bin/sim/pold_sim" --fabric "$fabric" --log "$UFRA_ROOT/pold_sim.log" \
  --control "$UFRA_ROOT/pold_sim.ctl" >"$UFRA_ROOT/pold_sim.out" 2>&1 &
pids+=($!)
wait_for "$UFRA_ROOT/pold_sim.out" "listening" 10 || { echo "FAIL: pold_sim did not start"; cat "$UFRA_ROOT/pold_sim.out"; exit 1; }
grep "^START" "$UFRA_ROOT/pold_sim.log" | sed 's/ at=.*//'

echo "--- qornd"
"$bin/qornd/qornd" >"$UFRA_ROOT/qornd.out" 2>&1 &
pids+=($!)
wait_for "$trace" "Starting QORND." 30 || { echo "FAIL: qornd did not start"; exit 1; }
echo "hub trace: $trace"

echo "--- a plug-in registering as the topology daemon (type 7)"
if ! "$bin/sim/devlist_client" --type 7 --timeout 60 | tee "$UFRA_ROOT/devlist.out"; then
  echo "FAIL: no device list came"; fail=1
fi

# What the sample fabric makes. Ids count up from 10000 in the order the
# replies are handled: the servers' service processors in file order
# (0x101..0x104), the bulk-power one, the switches, the peer console. The
# backup service processor of "Beta" (vport 0x103, id 10002) is dropped once
# its data reply is handled. Nothing owns a device yet: the service
# processors are down, the switches up.
expected=$UFRA_ROOT/devlist.expected
cat >"$expected" <<'EOF'
registered client-id=1
list kind=3 devices=6 consoles=1
device id=10000 type=DEV_CEC_TESK owner=-1 down vport=0x00000101 ip=127.0.0.21 mtms=1234-AB1*0000001
device id=10001 type=DEV_CEC_TESK owner=-1 down vport=0x00000102 ip=127.0.0.22 mtms=1234-AB1*0000002
device id=10003 type=DEV_CEC_TESK owner=-1 down vport=0x00000104 ip=127.0.0.24 mtms=2345-CD2*00AB12C
device id=10004 type=DEV_BPC_TESK owner=-1 down vport=0x00000201 ip=127.0.0.31 mtms=3456-EF3*0000B04
device id=10005 type=DEV_IB_SW owner=-1 up addr=0x7F00000B ip=127.0.0.11 mtms=
device id=10006 type=DEV_IB_SW owner=-1 up addr=0x7F00000C ip=127.0.0.12 mtms=
console id=10007 addr=127.0.0.41 reserved=127.0.0.42 mtms=4567-GH4*0000005 version=V1R2.3.0 ela=ELA 1.2 qorn=QORN 1.0
EOF
# Whether the list came with the acknowledgement or with the first
# UPDATE_DEV_MAP depends on timing only.
if ! diff -u "$expected" <(sed 's/^list from=[a-z]* /list /' "$UFRA_ROOT/devlist.out"); then
  echo "FAIL: the device list differs from the fabric's"; fail=1
fi

echo "--- the hub's link to the hardware server"
for state in QORND_STATE_POLD_SYNC QORND_STATE_POLD_EXPLORING QORND_STATE_POLD_STEADY; do
  if grep -q "$state\$" "$trace"; then echo "reached $state"; else echo "FAIL: $state not reached"; fail=1; fi
done
echo "requests the hardware server received, in order:"
grep "^RECV" "$UFRA_ROOT/pold_sim.log" | awk '{print "  " $3, $4, $6, $9}'
if grep -q "ERROR: The socket to POLD" "$trace"; then echo "FAIL: the hub lost its hardware-server link"; fail=1; fi

if [ $fail -eq 0 ]; then
  echo "demo: OK (device list of $(grep -c '^device ' "$UFRA_ROOT/devlist.out") devices and $(grep -c '^console ' "$UFRA_ROOT/devlist.out") console)"
else
  echo "demo: FAILED (scratch tree kept at $UFRA_ROOT)"
fi
exit $fail
