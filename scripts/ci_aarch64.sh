#!/usr/bin/env bash
# CI stage: Linux on aarch64. Cross-builds the tool and its tests with
# Debian's cross compilers (cmake/aarch64-linux-gnu.cmake), with GoogleTest
# and zlib built for the target from the sources Debian ships (the
# googletest package's, zlib's source package), runs every test under
# qemu-user, then runs the aarch64 tool under qemu on the examples and on
# generated inputs beside the x86-64 tool given as $1: the files, the
# console, the lines of the reports and the exit status must be the same
# byte for byte. Run by .ci/run; the cross build is left in build-aarch64/
# for the package stage.
#
# Debian's arm64 C library packages are not installed beside the cross
# libraries: children forked under the emulator then hang in the C
# library's fork.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ref_tool=$(readlink -f "${1:?usage: scripts/ci_aarch64.sh X86_64_TOOL}")
[ -x "$ref_tool" ] || tarvex_die "scripts/ci_aarch64.sh: no x86-64 tool at $1"
need=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null 2>&1 || need+=(qemu-user)
dpkg -s libc6-dev-arm64-cross >/dev/null 2>&1 || need+=(libc6-dev-arm64-cross)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v dpkg-source >/dev/null 2>&1 || need+=(dpkg-dev)
command -v xz >/dev/null 2>&1 || need+=(xz-utils)
command -v bzip2 >/dev/null 2>&1 || need+=(bzip2)
command -v gzip >/dev/null 2>&1 || need+=(gzip)
tarvex_install "${need[@]}"

top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
gen=($(tarvex_generator))
deps=$top/build-aarch64-deps
root=$deps/root
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake" -DTARVEX_TARGET_PREFIX="$root")
mkdir -p "$deps"

run_logged() { # LOG WHAT COMMAND...: the command's output only when it fails
    local log=$1 what=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$what failed (above)"
        exit 1
    fi
}

if [ ! -f "$root/lib/libgtest.a" ]; then
    echo "-- GoogleTest for aarch64"
    run_logged "$deps/googletest.log" "GoogleTest for aarch64" bash -c '
        cmake -S /usr/src/googletest -B "$1/googletest" $2 "${@:3}" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$1/root" &&
        cmake --build "$1/googletest" -j "'"$jobs"'" && cmake --install "$1/googletest"' \
        _ "$deps" "${gen[*]:-}" "${toolchain[@]}"
fi
if [ ! -f "$root/lib/libz.a" ]; then
    echo "-- zlib for aarch64, from its Debian source package"
    # apt-get source needs deb-src lines: the machine's own sources, as
    # deb-src, in a private list, so that the system's configuration stays
    # as it is.
    apt_dir=$deps/apt
    rm -rf "$apt_dir" "$deps"/zlib-*
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/${f##*/}"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/parts/main.list"
    fi
    apt_src=(apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
        -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
    run_logged "$deps/zlib-source.log" "fetching zlib's source package" \
        bash -c 'cd "$1" && shift && "$@" update && "$@" source zlib' _ "$deps" "${apt_src[@]}"
    src=$(find "$deps" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)
    [ -n "$src" ] || { echo "zlib's source package did not unpack"; exit 1; }
    run_logged "$deps/zlib.log" "zlib for aarch64" bash -c '
        cd "$1" && CC=aarch64-linux-gnu-gcc CFLAGS=-O2 ./configure --static --prefix="$2" &&
        make -j "'"$jobs"'" libz.a && make install' _ "$src" "$root"
fi

echo "-- the cross build"
mkdir -p build-aarch64
run_logged build-aarch64/configure.log "configuring the aarch64 build" \
    cmake -S . -B build-aarch64 "${gen[@]}" "${toolchain[@]}" -DTARVEX_STRICT=ON \
    -DCMAKE_BUILD_TYPE=Release
grep -q '^ZLIB_LIBRARY_RELEASE:FILEPATH=.*build-aarch64-deps' build-aarch64/CMakeCache.txt || {
    echo "the aarch64 build did not find the target's zlib"
    exit 1
}
cmake --build build-aarch64 -j "$jobs"
echo "-- every test under qemu-user"
(cd build-aarch64 && ctest --output-on-failure -j "$jobs")

echo "-- the aarch64 tool against the x86-64 tool"
scratch=$(mktemp -d)
trap '[ -n "${TARVEX_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
inputs=("$top"/examples/*.out)
gen_input() { # NAME ARGS...
    local name=$1
    shift
    python3 scripts/gen_excited.py "$@" -o "$scratch/$name"
    inputs+=("$scratch/$name")
}
gen_input ten.out --states 10 --seed 3
gen_input wide.out --states 40 --seed 8 --lines 300
gen_input uhf.out --open-shell --states 6 --seed 5
gen_input opt.out --realistic --size-mb 2 --seed 1
gen_input opt_uhf.out --realistic --open-shell --size-mb 1 --seed 2
for f in "${inputs[@]}"; do
    case "$f" in "$scratch"/*) ;; *) continue ;; esac
    gzip -9 -c "$f" >"$f.gz"
done
inputs+=("$scratch"/*.gz)
thresholds=(0.1 0.3 0 -1 1e-5 2.5e-310 .7D0 abc 1e400)
# One run, in $scratch/run with its answers in a file there, so that both
# tools see the same names: standard output, the report lines (without the
# stack listing, whose addresses are the processor's), the two files, the
# status, kept in DIR.
one_run() { # DIR ANSWERS COMMAND...
    local dir=$1 answers=$2
    shift 2
    rm -rf "$scratch/run"
    mkdir -p "$scratch/run"
    printf '%s' "$answers" >"$scratch/run/answers"
    local rc=0
    (cd "$scratch/run" && "$@" <answers >console 2>stderr) || rc=$?
    echo "$rc" >"$scratch/run/status"
    # The console input's name holds the process id: /proc/PID/fd/0.
    sed -e '/^Image  *PC  *Routine/,$d' -e 's|/proc/[0-9]*/|/proc/PID/|g' "$scratch/run/stderr" \
        >"$scratch/run/reports"
    rm "$scratch/run/stderr"
    mv "$scratch/run" "$dir"
}
compared=0
differ=0
compare() { # WHAT ANSWERS
    compared=$((compared + 1))
    mkdir -p "$scratch/x86" "$scratch/arm"
    one_run "$scratch/x86/$compared" "$2" "$ref_tool"
    one_run "$scratch/arm/$compared" "$2" env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu \
        qemu-aarch64 "$top/build-aarch64/tarvex"
    if ! diff -r "$scratch/x86/$compared" "$scratch/arm/$compared" >"$scratch/diff" 2>&1; then
        echo "differs: $1"
        head -n 20 "$scratch/diff"
        differ=$((differ + 1))
    fi
}
for f in "${inputs[@]}"; do
    for t in "${thresholds[@]}"; do
        printf -v answers '%s\n%s\n\n' "$f" "$t"
        compare "${f##*/} with threshold $t" "$answers"
    done
done
compare "a path that names no file" $'/nonexistent/job.log\n0.1\n\n'
compare "an empty path" $'\n0.1\n\n'
compare "no answers" ''
echo "$((compared - differ)) passed, $differ failed: runs of the aarch64 tool identical to the x86-64 tool's"
[ "$differ" = 0 ]
