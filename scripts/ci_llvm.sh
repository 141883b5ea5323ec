#!/usr/bin/env bash
# CI stage: the LLVM toolchain. clang with libc++ (and GoogleTest built for
# libc++ from the sources Debian's googletest package installs), strict
# warnings, every test. Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
for p in libc++-14-dev libc++abi-14-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
tarvex_install "${need[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
gen=($(tarvex_generator))
deps=build-llvm-deps
libcxx=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++)
mkdir -p "$deps"
if [ ! -f "$deps/root/lib/libgtest.a" ]; then
    echo "-- GoogleTest for libc++"
    if ! { cmake -S /usr/src/googletest -B "$deps/googletest" "${gen[@]}" "${libcxx[@]}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(pwd)/$deps/root" &&
        cmake --build "$deps/googletest" -j "$jobs" && cmake --install "$deps/googletest"; } \
        >"$deps/googletest.log" 2>&1; then
        cat "$deps/googletest.log"
        echo "GoogleTest does not build for libc++"
        exit 1
    fi
fi
mkdir -p build-llvm
if ! cmake -S . -B build-llvm "${gen[@]}" "${libcxx[@]}" -DTARVEX_STRICT=ON \
    -DCMAKE_PREFIX_PATH="$(pwd)/$deps/root" >build-llvm/configure.log 2>&1; then
    cat build-llvm/configure.log
    exit 1
fi
grep -q '^TARVEX_WITH_LIBCXX:INTERNAL=1' build-llvm/CMakeCache.txt || {
    echo "the LLVM build does not use libc++"
    exit 1
}
cmake --build build-llvm -j "$jobs"
(cd build-llvm && ctest --output-on-failure -j "$jobs")
