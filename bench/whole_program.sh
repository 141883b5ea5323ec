#!/usr/bin/env bash
# Whole-program benchmark: tarvex on large generated inputs against wc -l, a
# minimal reference program and an awk script, all in the same run on the same
# files. Prints throughput (MB/s, 10^6 bytes) and peak resident memory of each.
# Two kinds of input: "heavy" (almost every line a coefficient line) and
# "realistic" (long stretches of ordinary job output between the sections).
#
#   bench/whole_program.sh                 both kinds, 40 MB and 400 MB, best of 3
#   SIZES="40" KINDS=realistic RUNS=5 bench/whole_program.sh
#   TARVEX=/path/to/tarvex BENCH_DIR=/scratch bench/whole_program.sh
#   COMPRESSED=1 KINDS=realistic SIZES=400 bench/whole_program.sh
#   BASELINE=/path/to/old/tarvex RUNS=5 bench/whole_program.sh
# With BASELINE another build of tarvex, this one and the minimal reference
# run in turn, round after round, instead of the four programs one after
# another: the machine's swings hit all three alike.
# With COMPRESSED=1 each input is also packed with gzip -6, and tarvex reading
# the .gz file directly is timed beside `zcat FILE.gz | tarvex` (through
# /dev/fd/3) and beside `gzip -dc FILE.gz > /dev/null`.
# Started with sh (dash has neither pipefail nor arrays): go on under bash.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${SIZES:-40 400}"
kinds="${KINDS:-heavy realistic}"
runs="${RUNS:-3}"
compressed="${COMPRESSED:-0}"
baseline="${BASELINE:-}"
threshold="${THRESHOLD:-0.1}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/tarvex-bench}"
mkdir -p "$work"

# The tool, built for speed unless one is given.
if [ -z "${TARVEX:-}" ]; then
  gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  cmake -S "$top" -B "$top/build-bench" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
  cmake --build "$top/build-bench" --target tarvex >/dev/null
  TARVEX="$top/build-bench/tarvex"
fi
cc="${CC:-cc}"
"$cc" -O2 -o "$work/runstat" "$top/bench/runstat.c"
"$cc" -O2 -o "$work/minimal_ref" "$top/bench/minimal_ref.c"

# best-of-N: prints "<MB/s> <peak RSS MiB>" for one command on one input
measure() { # size_bytes dir stdin_text cmd...
  local bytes="$1" dir="$2" text="$3"
  shift 3
  local best="" rss=0 line t k st
  for _ in $(seq "$runs"); do
    line="$("$work/runstat" -i "$text" -C "$dir" -- "$@")"
    read -r t k st <<<"$line"
    if [ "$st" != 0 ]; then echo "command failed with status $st: $*" >&2; exit 1; fi
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; fi
    [ "$k" -gt "$rss" ] && rss="$k"
  done
  awk -v b="$bytes" -v t="$best" -v k="$rss" 'BEGIN{printf "%.1f %.2f", b/1e6/t, k/1024}'
}

# The same input packed with gzip: tarvex reading it directly, tarvex reading
# zcat's output through a pipe on descriptor 3, and the unpacking alone.
# Throughput is of the unpacked text.
compare_compressed() { # input bytes label
  local input="$1" bytes="$2" label="$3" gz="$1.gz"
  [ -s "$gz" ] || gzip -6 -c "$input" >"$gz"
  cat "$gz" >/dev/null
  local direct pipe unpack a
  a="$(printf '%s\n%s\n\n_' "$gz" "$threshold")"
  direct=$(measure "$bytes" "$work/run-tarvex" "${a%_}" "$TARVEX")
  a="$(printf '/dev/fd/3\n%s\n\n_' "$threshold")"
  pipe=$(measure "$bytes" "$work/run-ref" "${a%_}" bash -c 'exec "$1" 3< <(zcat "$2")' _ "$TARVEX" "$gz")
  unpack=$(measure "$bytes" "$work" "" gzip -dc "$gz")
  for row in "tarvex FILE.gz:$direct" "zcat | tarvex:$pipe" "gzip -dc:$unpack"; do
    read -r s m <<<"${row#*:}"
    printf '%-20s %-14s %12s %14s\n' "$label gz" "${row%%:*}" "$s" "$m"
  done
  read -r s_d m_d <<<"$direct"
  read -r s_p _ <<<"$pipe"
  read -r s_u _ <<<"$unpack"
  awk -v d="$s_d" -v p="$s_p" -v u="$s_u" -v b="$bytes" -v m="$m_d" -v l="$label" 'BEGIN{
    printf "%-20s seconds: tarvex FILE.gz %.2f, zcat | tarvex %.2f, gzip -dc %.2f; direct / pipe time = %.2f (aim <= 1), peak RSS %.2f MiB (target < 4)\n",
      l " gz", b/1e6/d, b/1e6/p, b/1e6/u, p/d, m }'
  for f in new.out largest_pair.txt; do
    if ! cmp -s "$work/run-tarvex/$f" "$work/run-ref/$f"; then
      echo "note: $f of the piped run differs from the direct one" >&2
    fi
  done
}

# BASELINE, tarvex and the minimal reference in turn, RUNS rounds; the best
# time of each, their ratios, and whether the two builds wrote the same files.
compare_alternating() { # bytes stdin_text label
  local bytes="$1" text="$2" label="$3" line t k st i
  local cmds=("$baseline" "$TARVEX" "$work/minimal_ref")
  local dirs=("$work/run-baseline" "$work/run-tarvex" "$work/run-ref")
  local best=("" "" "")
  for _ in $(seq "$runs"); do
    for i in 0 1 2; do
      mkdir -p "${dirs[$i]}"
      line="$("$work/runstat" -i "$text" -C "${dirs[$i]}" -- "${cmds[$i]}")"
      read -r t k st <<<"$line"
      if [ "$st" != 0 ]; then echo "command failed with status $st: ${cmds[$i]}" >&2; exit 1; fi
      if [ -z "${best[$i]}" ] || awk -v a="$t" -v b="${best[$i]}" 'BEGIN{exit !(a<b)}'; then best[$i]="$t"; fi
    done
  done
  awk -v b="$bytes" -v x="${best[0]}" -v y="${best[1]}" -v r="${best[2]}" -v l="$label" 'BEGIN{
    printf "%-20s MB/s: baseline %.1f, tarvex %.1f, minimal ref %.1f; baseline / ref = %.2f, tarvex / ref = %.2f, tarvex / baseline = %.2f\n",
      l, b/1e6/x, b/1e6/y, b/1e6/r, r/x, r/y, x/y }'
  for f in new.out largest_pair.txt; do
    if ! cmp -s "$work/run-baseline/$f" "$work/run-tarvex/$f"; then
      echo "note: $f of the baseline differs from tarvex's" >&2
    fi
  done
}

[ -n "$baseline" ] || printf '%-20s %-14s %12s %14s\n' "input" "program" "MB/s" "peak RSS MiB"
for kind in $kinds; do
for mb in $sizes; do
  case "$kind" in
    heavy) input="$work/excited-${mb}MB.out"; opts=() ;;
    realistic) input="$work/realistic-${mb}MB.out"; opts=(--realistic) ;;
    *) echo "unknown input kind: $kind (heavy or realistic)" >&2; exit 2 ;;
  esac
  if [ ! -s "$input" ]; then
    python3 "$top/scripts/gen_excited.py" "${opts[@]}" --size-mb "$mb" --seed "$mb" -o "$input"
  fi
  bytes=$(stat -c %s "$input")
  answers="$(printf '%s\n%s\n\n_' "$input" "$threshold")"
  answers="${answers%_}"
  for p in tarvex ref awk; do mkdir -p "$work/run-$p"; done
  # Warm the page cache so that every program reads from memory.
  cat "$input" >/dev/null
  if [ -n "$baseline" ]; then
    compare_alternating "$bytes" "$answers" "$kind $mb MB"
    continue
  fi

  r_tarvex=$(measure "$bytes" "$work/run-tarvex" "$answers" "$TARVEX")
  r_wc=$(measure "$bytes" "$work" "" wc -l "$input")
  r_ref=$(measure "$bytes" "$work/run-ref" "$answers" "$work/minimal_ref")
  r_awk=$(measure "$bytes" "$work/run-awk" "" awk -v t="$threshold" -f "$top/bench/filter.awk" "$input")

  label="$kind $mb MB"
  for row in "tarvex:$r_tarvex" "wc -l:$r_wc" "minimal ref:$r_ref" "awk:$r_awk"; do
    read -r s m <<<"${row#*:}"
    printf '%-20s %-14s %12s %14s\n' "$label" "${row%%:*}" "$s" "$m"
  done
  read -r s_t m_t <<<"$r_tarvex"
  read -r s_r _ <<<"$r_ref"
  read -r s_a _ <<<"$r_awk"
  awk -v t="$s_t" -v r="$s_r" -v a="$s_a" -v m="$m_t" -v l="$label" 'BEGIN{
    printf "%-20s tarvex / minimal ref = %.2f (target >= 0.6), tarvex / awk = %.1f (target >= 5), peak RSS %.2f MiB (target < 2)\n",
      l, t/r, t/a, m }'
  # The three filters must agree on what they wrote.
  for f in new.out largest_pair.txt; do
    for p in ref awk; do
      if ! cmp -s "$work/run-tarvex/$f" "$work/run-$p/$f"; then
        echo "note: $f of $p differs from tarvex's" >&2
      fi
    done
  done
  [ "$compressed" = 1 ] && compare_compressed "$input" "$bytes" "$label"
done
done
