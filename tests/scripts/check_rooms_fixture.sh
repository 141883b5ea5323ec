#!/bin/sh
# The room check on two made-up folders: calls one way pass, calls both ways
# fail and name the symbols that close the cycle.
#   check_rooms_fixture.sh CHECKER C_COMPILER
set -eu
checker=$1
cc=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src/upper" "$dir/src/lower" "$dir/build/CMakeFiles/tarvex_rtl.dir/upper" \
    "$dir/build/CMakeFiles/tarvex_rtl.dir/lower"
printf 'int lower_fn(void);\nint upper_fn(void) { return lower_fn(); }\n' >"$dir/src/upper/a.c"
printf 'int lower_fn(void) { return 1; }\n' >"$dir/src/lower/b.c"
build() {
    "$cc" -c -o "$dir/build/CMakeFiles/tarvex_rtl.dir/upper/a.c.o" "$dir/src/upper/a.c"
    "$cc" -c -o "$dir/build/CMakeFiles/tarvex_rtl.dir/lower/b.c.o" "$dir/src/lower/b.c"
}
build
out=$(python3 "$checker" "$dir/build" --source "$dir/src") || { echo "one-way calls failed: $out"; exit 1; }
case "$out" in *"2 rooms, 1 edges, no cycle"*) ;; *) echo "unexpected: $out"; exit 1 ;; esac

printf 'int upper_fn(void);\nint lower_fn(void) { return upper_fn(); }\n' >"$dir/src/lower/b.c"
build
rc=0
out=$(python3 "$checker" "$dir/build" --source "$dir/src") || rc=$?
[ "$rc" = 1 ] || { echo "a cycle passed (exit $rc): $out"; exit 1; }
for want in "cycle between rooms: lower, upper" "lower -> upper: upper_fn" "upper -> lower: lower_fn"; do
    case "$out" in *"$want"*) ;; *) echo "missing '$want' in: $out"; exit 1 ;; esac
done

# An object whose source has moved away is not counted.
rm "$dir/src/lower/b.c"
python3 "$checker" "$dir/build" --source "$dir/src" >/dev/null || { echo "a stale object counted"; exit 1; }
echo "room check fixture: passed"
