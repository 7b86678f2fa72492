#!/usr/bin/env bash
# Emulated sensors on a virtual network, to try any GenTL consumer with
# QuelmarTL.cti the way it meets real sensors: through discovery.
#
#   sudo bash scripts/virtual-sensors.sh [options] [-- COMMAND [ARGS...]]
#
# Makes two network namespaces joined by a virtual cable: the sensors' side,
# where N whole emulated sensors run (198.51.100.11, .12, ...; serial numbers
# 70001, 70002, ...; listed as kqrt1001_70001, ...), and the consumer's side
# (198.51.100.1). Then it prints the one command that runs a consumer on the
# consumer's side with GENICAM_GENTL64_PATH naming the producer's folder, and
# waits until it is stopped (Ctrl-C or SIGTERM). Given a COMMAND after "--",
# it runs that command there instead and ends with its exit status. Either
# way it stops the emulators and removes the namespaces it made.
#
# Options:
#   --prefix DIR   where `cmake --install` put the build: DIR/bin/sensor-emulator
#                  and the producer's folder DIR/lib/genicam (default: the
#                  release build that scripts/run-demo.sh makes, build-release)
#   --sensors N    emulated sensors, 1 to 50 (1)
#   --scene WxH    scan size (640x480)
#   --name NAME    namespaces NAME-consumer and NAME-sensors (qtl-try)
# Needs root and the ip tool of iproute2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

prefix=""
sensors=1
scene=640x480
name=qtl-try
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --sensors) sensors=$2; shift 2 ;;
    --scene) scene=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --) shift; break ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
case "$sensors" in ''|*[!0-9]*) echo "--sensors takes a number from 1 to 50" >&2; exit 2 ;; esac
if [ "$sensors" -lt 1 ] || [ "$sensors" -gt 50 ]; then echo "--sensors takes a number from 1 to 50" >&2; exit 2; fi
[ "$(id -u)" = 0 ] || { echo "network namespaces need root: run with sudo" >&2; exit 1; }
command -v ip >/dev/null || { echo "the ip tool of iproute2 is missing (apt-get install iproute2)" >&2; exit 1; }

if [ -n "$prefix" ]; then
  prefix=$(cd "$prefix" && pwd)
  emulator=$prefix/bin/sensor-emulator
  cti=$(find "$prefix" -name QuelmarTL.cti -print -quit)
  consumer=$prefix/bin/qtl-consumer
else
  emulator=$root/build-release/tools/sensor-emulator/sensor-emulator
  cti=$root/build-release/QuelmarTL.cti
  consumer=$root/build-release/tools/consumer/qtl-consumer
fi
[ -x "$emulator" ] || { echo "no sensor emulator at $emulator: build first (scripts/run-demo.sh) or give --prefix" >&2; exit 1; }
[ -n "$cti" ] && [ -f "$cti" ] || { echo "no QuelmarTL.cti ${prefix:+under $prefix}${prefix:-at $cti}" >&2; exit 1; }
gentl=$(dirname "$cti")

consumerNs=$name-consumer
sensorNs=$name-sensors
for ns in "$consumerNs" "$sensorNs"; do
  if ip netns list | grep -qw "^$ns"; then
    echo "the namespace $ns exists already: another run is going on, or remove it with: ip netns delete $ns" >&2
    exit 1
  fi
done

logs=$(mktemp -d /tmp/virtual-sensors.XXXXXX)
pids=()
made=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${made[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$consumerNs" && made+=("$consumerNs")
ip netns add "$sensorNs" && made+=("$sensorNs")
ip -n "$consumerNs" link set lo up
ip -n "$sensorNs" link set lo up
# Made inside the consumer's namespace: the host never sees the cable.
ip -n "$consumerNs" link add qc0 type veth peer name qs0 netns "$sensorNs"
ip -n "$consumerNs" address add 198.51.100.1/24 dev qc0
for i in $(seq 1 "$sensors"); do
  ip -n "$sensorNs" address add "198.51.100.$((10 + i))/24" dev qs0
done
ip -n "$consumerNs" link set qc0 up
ip -n "$sensorNs" link set qs0 up
# A discovery request sent before the cable has its carrier is lost.
for _ in $(seq 1 100); do
  ip -n "$consumerNs" -o link show dev qc0 | grep -q LOWER_UP && break
  sleep 0.1
done

for i in $(seq 1 "$sensors"); do
  # Each answers discovery on the shared UDP port of the sensors' side.
  ip netns exec "$sensorNs" "$emulator" --sensor --address "198.51.100.$((10 + i))" --udp-address 0.0.0.0 \
    --serial-number "$((70000 + i))" --user-defined-name "virtual sensor $i" --scene "$scene" \
    > "$logs/sensor-$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq 1 "$sensors"); do
  for _ in $(seq 1 300); do
    grep -q "sensor on" "$logs/sensor-$i.log" && break
    kill -0 "${pids[$((i - 1))]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "sensor on" "$logs/sensor-$i.log"; then
    cat "$logs/sensor-$i.log" >&2
    echo "emulated sensor $i did not start" >&2
    exit 1
  fi
  cat "$logs/sensor-$i.log"
done

run=(ip netns exec "$consumerNs" env "GENICAM_GENTL64_PATH=$gentl")
if [ $# -gt 0 ]; then
  set +e
  "${run[@]}" "$@"
  status=$?
  set -e
  exit $status
fi

echo
echo "Run any GenTL consumer on the sensors' network (as root) with:"
echo "  ip netns exec $consumerNs env GENICAM_GENTL64_PATH=$gentl YOUR-CONSUMER"
echo "for example the demo consumer, which lists the sensors and streams from the first:"
echo "  ip netns exec $consumerNs env GENICAM_GENTL64_PATH=$gentl $consumer --list --device kqrt1001_70001"
echo "Ctrl-C stops the sensors and removes the network."
# Until stopped, or until every sensor has ended.
wait "${pids[@]}" || true
