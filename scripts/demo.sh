#!/usr/bin/env bash
# The package's main job on built-in defaults: sonarbox makes a (simulated) Cisco router
# ping a list of targets, once as the CGI page a web server would show, then a few times
# in record mode into round-robin files. Everything runs on this machine: the router is
# vlroutersim on 127.0.0.1, the targets are documentation addresses (192.0.2.x) and
# localhost that the router only pretends to ping.
#
# Builds what it needs when missing, lays a sample installation out under demo/ (ignored
# by git), and stops the simulator on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${VANTRELL_BUILD_DIR:-build}
demo="$root/demo"

bash scripts/install-deps.sh
if [ ! -f "$build_dir/Makefile" ] && [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" --target sonarbox vlroutersim vlrrd -j "$(nproc)"
bin="$(cd "$build_dir/bin" && pwd)"

sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=""
}
trap stop_simulator EXIT
trap 'exit 130' INT TERM

router=demo-router
targets=(192.0.2.1 192.0.2.2 192.0.2.3 192.0.2.4 localhost)

# ---- the sample installation: OV_PATH points here ----
rm -rf "$demo"
mkdir -p "$demo/ov/bin" "$demo/ov/conf" "$demo/ov/devices" "$demo/ov/rrd/$router" "$demo/www"
: > "$demo/ov/conf/collector"  # the collector's configuration: no MIB lines needed here
cat > "$demo/ov/bin/vantrell.cfg" <<CFG
devcfgdir $demo/ov/devices/
rrddd $demo/ov/rrd/
ovconf $demo/ov/conf/collector
websubdir /images/
debugprt 0
CFG
# The device file: its first line is the router's address.
printf '127.0.0.1\n' > "$demo/ov/devices/$router.mst"

# ---- the simulated router on a free loopback port ----
"$bin/vlroutersim" --listen 127.0.0.1:0 --config tools/vlroutersim/sample.conf \
  --log "$demo/router.log" > "$demo/router.out" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^vlroutersim: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$demo/router.out")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the simulated router did not start:" >&2
  cat "$demo/router.out" >&2
  exit 1
fi
# Communities, port, timeout (ms) and retries for the router.
printf '127.0.0.1 public private %s 800 1\n' "$port" > "$demo/ov/conf/ovsnmp.conf"
echo "Simulated router listening on 127.0.0.1:$port"

export OV_PATH="$demo/ov"
export TZ="${TZ:-UTC}"

# ---- page mode: what a web server would serve for sonarbox?127.0.0.1+targets ----
query="127.0.0.1$(printf '+%s' "${targets[@]}")"
QUERY_STRING="$query" "$bin/sonarbox" 127.0.0.1 "${targets[@]}" > "$demo/page-response.txt"
# The web server sends the header lines itself; the page is what follows the blank line.
sed '1,/^$/d' "$demo/page-response.txt" > "$demo/www/sonarbox.html"
echo
echo "Page mode (sonarbox?$query):"
cat "$demo/www/sonarbox.html"

# ---- record mode: three runs into round-robin files ----
# One file per target with minimum, average and maximum round-trip times (GAUGE sources),
# one-second rows so that the few runs below show up as rows at once.
start=$(( $(date +%s) - 10 ))
for target in "${targets[@]}"; do
  "$bin/vlrrd" create "$demo/ov/rrd/$router/$router.Resp2.$target.rrd" --step 1 --start "$start" \
    --source min,GAUGE,600,0,U --source avg,GAUGE,600,0,U --source max,GAUGE,600,0,U \
    --archive AVERAGE,1,600,0.5
done
echo
first=$(date +%s)
for run in 1 2 3; do
  [ "$run" -gt 1 ] && sleep 1  # each reading needs a later second than the last one
  echo "Record mode, run $run: sonarbox $router ${targets[*]}"
  env -u QUERY_STRING "$bin/sonarbox" "$router" "${targets[@]}"
done
last=$(date +%s)

echo
for target in "${targets[@]}"; do
  file="$demo/ov/rrd/$router/$router.Resp2.$target.rrd"
  echo "Recorded rows of $target (time: min avg max in ms; nan = unknown):"
  "$bin/vlrrd" fetch --start "$((first - 1))" --end "$last" "$file" AVERAGE | sed -e 1d -e "s/^/  /"
  echo "  last update, uptime a-value and the other two a-values:"
  "$bin/vlrrd" last --avalue "$file" | head -n 1 | sed 's/^/  /'
done

stop_simulator

cat <<WHERE

Where everything is:
  programs                 $bin/
  installation (OV_PATH)   $demo/ov/
    settings               $demo/ov/bin/vantrell.cfg
    SNMP configuration     $demo/ov/conf/ovsnmp.conf
    device file            $demo/ov/devices/$router.mst
    round-robin files      $demo/ov/rrd/$router/
  CGI response             $demo/page-response.txt
  page                     $demo/www/sonarbox.html
  router configuration     $root/tools/vlroutersim/sample.conf
  router's request log     $demo/router.log
The simulated router has been stopped.
WHERE
