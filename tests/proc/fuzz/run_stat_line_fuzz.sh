#!/bin/sh
# Builds the stat-text fuzz target with clang and runs it for a bounded time.
#   tests/proc/fuzz/run_stat_line_fuzz.sh [seconds] [work dir]
# Seeds are captured from this machine's process table plus hostile texts.
# Without a work dir it uses a fresh temporary one, so two checkouts never
# share a corpus or a binary.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ $# -ge 2 ]; then
    work=$2
    rm -rf "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/flapscan-stat-fuzz.XXXXXX")
fi
mkdir -p "$work/corpus" "$work/seeds"
command -v clang++ >/dev/null || { echo "error: clang++ not found (scripts/deps.sh installs it)" >&2; exit 1; }

# The whole reading layer and what it links, so a new file there never
# breaks the link.
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$here/stat_line_fuzz.cpp" "$root"/proc/*.cpp "$root"/base/*.cpp -o "$work/stat_line_fuzz"

n=0
for f in /proc/[0-9]*/stat; do
    head -c 1023 "$f" > "$work/seeds/proc$n" 2>/dev/null || rm -f "$work/seeds/proc$n"
    n=$((n + 1))
    [ $n -ge 64 ] && break
done
f19="S 1 2 3 0 -1 4194560 10 0 0 0 3 1 0 0 20 0 1 0"
printf '5 (a) b (c) d) %s 42 1\n' "$f19" > "$work/seeds/parens"
printf '5 (open %s 42\n' "$f19" > "$work/seeds/noclose"
printf '5 )shut( %s 42\n' "$f19" > "$work/seeds/reversed"
printf '5 (short) %s\n' "$f19" > "$work/seeds/short"
printf '5 (bad\nname) %s 42\n' "$f19" > "$work/seeds/newline"
printf '5 (%%s%%n%%x) %s 42\n' "$f19" > "$work/seeds/percent"
printf '5 (\377\376\200) %s 42\n' "$f19" > "$work/seeds/binary"
printf '5 () %s 99999999999999999999999\n' "$f19" > "$work/seeds/empty-huge"
printf '5 (kworker/u16:3-events_unbound) %s 42\n' "$f19" > "$work/seeds/kworker"
printf '0042' > "$work/seeds/pidname"

"$work/stat_line_fuzz" -max_total_time="$seconds" -max_len=1100 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
