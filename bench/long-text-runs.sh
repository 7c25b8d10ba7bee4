#!/bin/sh
# Runs the long-text benchmark of two builds one after the other, round by
# round, so that both meet the same machine, and prints every run and the
# median (with the lowest and highest) of each build, language and size.
#
#   bench/long-text-runs.sh <earlier benchmark> <later benchmark> [core]
#
# Sizes and rounds: 1 KB and 8 KB five times, 100 KB three times, for
# English and Spanish. Each run is pinned to one core (7 unless given).
set -eu
earlier=$1
later=$2
core=${3:-7}
runs=$(mktemp)
for language in en es; do
  for size in 1024 8192 102400; do
    rounds=5
    [ "$size" -ge 102400 ] && rounds=3
    round=1
    while [ "$round" -le "$rounds" ]; do
      for build in earlier later; do
        eval binary=\$$build
        line=$(taskset -c "$core" "$binary" "$language" "$size")
        echo "$build $line" | tee -a "$runs"
      done
      round=$((round + 1))
    done
  done
done
echo
echo "build language bytes: seconds median (min-max), peak MB median (min-max), us/byte median"
summarize() {
  sort -k1,1 -k2,2 -k3,3n "$1" | awk '
  function sorted(a, k,   i, j, v) {
    for (i = 2; i <= k; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
  }
  function report(   mid) {
    if (n == 0) return
    sorted(t, n); sorted(m, n); sorted(u, n)
    mid = int((n + 1) / 2)
    printf "%s %s %s: %.4f s (%.4f-%.4f), %.1f MB (%.1f-%.1f), %.2f us/byte (%.2f-%.2f)\n", b, l, s, t[mid], t[1], t[n], m[mid], m[1], m[n], u[mid], u[1], u[n]
    n = 0
  }
  {
    if ($1 != b || $2 != l || $3 != s) { report(); b = $1; l = $2; s = $3 }
    n++; t[n] = $4 + 0; m[n] = $5 + 0; u[n] = $6 + 0
  }
  END { report() }'
}
summarize "$runs"
rm -f "$runs"
