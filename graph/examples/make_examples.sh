#!/usr/bin/env bash
# Draws the example graphs shown in the README's section on vlgraph draw: a day of interface traffic, interface
# errors and CPU load of router r1, recorded with vlrrd and drawn with vlgraph in the
# shape of the package's standard graph commands.
# Usage: graph/examples/make_examples.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=${1:?usage: make_examples.sh BIN_DIR OUT_DIR}
out=${2:?usage: make_examples.sh BIN_DIR OUT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
end=1765540800          # 2025-12-12 12:00 UTC
start=$((end - 2 * 86400))

archives=(--archive AVERAGE,1,600,0.5 --archive AVERAGE,6,700,0.5 --archive AVERAGE,24,775,0.5
          --archive AVERAGE,288,797,0.5 --archive MAX,1,600,0.5 --archive MAX,6,700,0.5)
"$bin/vlrrd" create "$work/r1.3.rrd" --step 300 --start $start \
  --source in,GAUGE,600,U,U --source out,GAUGE,600,U,U \
  --source inerr,GAUGE,600,U,U --source outerr,GAUGE,600,U,U "${archives[@]}"
"$bin/vlrrd" create "$work/r1.cpu.rrd" --step 300 --start $start \
  --source in,GAUGE,600,U,U "${archives[@]}"

# A daily rhythm with some noise; errors come in bursts; a short outage leaves a gap.
awk -v start=$start -v end=$end 'BEGIN {
  srand(7); pi = 3.14159265;
  for (t = start + 300; t <= end; t += 300) {
    if (t > end - 30000 && t < end - 27000) continue;
    p = (t % 86400) / 86400 * 2 * pi;
    in_ = 5e6 + 3.2e6 * sin(p - 2) + 6e5 * (rand() - 0.5);
    out = 2.2e6 + 1.1e6 * sin(p - 1.6) + 3e5 * (rand() - 0.5);
    ie = (rand() < 0.06) ? int(rand() * 40) : 0;
    oe = (rand() < 0.04) ? int(rand() * 25) : 0;
    cpu = 22 + 18 * sin(p - 2) + 8 * rand();
    printf "%d:%.0f:%.0f:%d:%d %d:%.1f\n", t, in_, out, ie, oe, t, cpu;
  }
}' > "$work/readings"
cut -d' ' -f1 "$work/readings" | xargs -n 200 "$bin/vlrrd" update "$work/r1.3.rrd"
cut -d' ' -f2 "$work/readings" | xargs -n 200 "$bin/vlrrd" update "$work/r1.cpu.rrd"

day=$((end - 30 * 3600))
file="$work/r1.3.rrd"
export TZ=UTC
"$bin/vlgraph" draw "$out/r1.3-day.png" -a PNG --start $day --end $end \
  DEF:in=$file:in:AVERAGE DEF:out=$file:out:AVERAGE -vBits/Second HRULE:7000000#F00000 \
  "AREA:in#00FF00:In Octets" "LINE2:out#0000FF:Out Octets" \
  PRINT:in:MAX:%lf PRINT:in:AVERAGE:%lf PRINT:in:LAST:%lf
"$bin/vlgraph" draw "$out/r1.3-day-err.png" -a PNG --start $day --end $end \
  DEF:in=$file:inerr:AVERAGE DEF:out=$file:outerr:AVERAGE -vErrors/Period \
  "AREA:in#FFFF00:In Errors" "LINE1:out#FF00FF:Out Errors" PRINT:in:MAX:%lf
file="$work/r1.cpu.rrd"
"$bin/vlgraph" draw "$out/r1.cpu-day.png" -a PNG --start $day --end $end \
  DEF:in=$file:in:AVERAGE "-vCPU Utilisation" HRULE:50#F00000 \
  LINE2:in#0000FF:CPU AREA:in#00FF00 PRINT:in:MAX:%lf
