#!/usr/bin/env bash
# Draws the pictures of the README's section on the standard graphs the way an installation makes them: two days
# of collected samples of router edge-rtr (vlgendata), converted into its round-robin
# files (vlconvert), drawn by the standard graph commands (vlgraph interface).
# Usage: doc/images/make_images.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$(cd "${1:?usage: make_images.sh BIN_DIR OUT_DIR}" && pwd)
out=${2:?usage: make_images.sh BIN_DIR OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC OV_PATH=$work/ov

mkdir -p "$work/ov/bin" "$work/devices" "$work/rrd/edge-rtr" "$work/dbs" "$work/www"
: > "$work/collector"
cat > "$work/ov/bin/vantrell.cfg" <<EOF
devcfgdir $work/devices/
rrddd $work/rrd/
ov_dbs $work/dbs/
webdir $work/www/
ovconf $work/collector
debugprt 0
sample_time 300
EOF
# Interface 3 with octet and error counters, and the CPU load (instance 0).
printf '192.0.2.10\n3 0 uplink\n0 2 cpu\n' > "$work/devices/edge-rtr.mst"

now=$(date +%s)
end=$((now - now % 300))
start=$((end - 2 * 86400))
archives=(--archive AVERAGE,1,360,0.5 --archive AVERAGE,6,700,0.5 --archive AVERAGE,24,775,0.5
          --archive AVERAGE,288,797,0.5)
"$bin/vlrrd" create "$work/rrd/edge-rtr/edge-rtr.3.rrd" --step 300 --start $start \
  --source in,GAUGE,600,U,U --source out,GAUGE,600,U,U \
  --source inerr,GAUGE,600,U,U --source outerr,GAUGE,600,U,U "${archives[@]}"
"$bin/vlrrd" create "$work/rrd/edge-rtr/edge-rtr.0.rrd" --step 300 --start $start \
  --source in,GAUGE,600,U,U "${archives[@]}"

# Samples in half-hour pieces, each a straight run from one knot to the next: a daily
# rhythm with some jitter (octets per second, errors per second, CPU percent). The line
# lists FILE FROM TO VALUE INCREMENT per piece; a one-hour outage leaves no samples.
awk -v start=$start -v end=$end -v dbs="$work/dbs" 'BEGIN {
  srand(11); pi = 3.14159265; piece = 1800;
  outage = end - 9 * 3600;
  # Knot values at every piece boundary, so that the pieces join up.
  for (t = start; t <= end; t += piece) {
    p = (t % 86400) / 86400 * 2 * pi;
    in_[t] = 560000 + 420000 * sin(p - 2.1) + 60000 * (rand() - 0.5);
    out[t] = 240000 + 150000 * sin(p - 1.7) + 30000 * (rand() - 0.5);
    cpu[t] = 28 + 19 * sin(p - 2.1) + 6 * (rand() - 0.5);
    busy[t] = sin(p - 2.1);
  }
  n = piece / 300;
  for (t = start; t < end; t += piece) {
    if (t >= outage && t < outage + 3600) continue;
    u = t + piece;
    printf "%s/ifInOctets.3 %d %d %.0f %.2f\n", dbs, t + 300, u, in_[t], (in_[u] - in_[t]) / n;
    printf "%s/ifOutOctets.3 %d %d %.0f %.2f\n", dbs, t + 300, u, out[t], (out[u] - out[t]) / n;
    printf "%s/avgBusy5.0 %d %d %.2f %.4f\n", dbs, t + 300, u, cpu[t], (cpu[u] - cpu[t]) / n;
    # Errors come in bursts of whole counts per sample, more often when the line is busy.
    ie = (rand() < 0.12 + 0.1 * busy[t]) ? int(1 + rand() * 12) / 300 : 0;
    oe = (rand() < 0.06) ? int(1 + rand() * 6) / 300 : 0;
    printf "%s/ifInErrors.3 %d %d %.6f 0\n", dbs, t + 300, u, ie;
    printf "%s/ifOutErrors.3 %d %d %.6f 0\n", dbs, t + 300, u, oe;
  }
}' | while read -r file from to value increment; do
  "$bin/vlgendata" --append "$file" "$from" "$to" 300 "192.0.2.10=$value$( [[ $increment == -* ]] && echo "$increment" || echo "+$increment")"
done

"$bin/vlconvert" "edge-rtr|3|" "edge-rtr|0|"
"$bin/vlgraph" interface edge-rtr 3 0 day 6000000
"$bin/vlgraph" interface edge-rtr 0 2 day 40
cp "$work/www/edge-rtr-/edge-rtr.3-day.png" "$work/www/edge-rtr-/edge-rtr.3-day-err.png" \
   "$work/www/edge-rtr-/edge-rtr.0-day.png" "$out/"
