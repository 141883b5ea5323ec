#!/usr/bin/env bash
# CI stage: the Debian package. `cpack -G DEB` in a release build (the one
# given as $1, else a release build made here in build-package/), lintian
# with no error, then the package extracted with dpkg-deb -x: its files are
# there, and the extracted tool, run on the example, gives the console, the
# two files and the status of the build's own tool, and shows the package's
# version. An arm64 package (from the cross build) runs under qemu-user.
# Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
need=()
command -v lintian >/dev/null 2>&1 || need+=(lintian)
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
tarvex_install "${need[@]}"

top=$(pwd)
build=${1:-}
if [ -z "$build" ]; then
    build=build-package
    mkdir -p "$build"
    if ! { cmake -S . -B "$build" $(tarvex_generator) -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF \
        -DTARVEX_STRICT=ON && cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"; } \
        >"$build/build.log" 2>&1; then
        cat "$build/build.log"
        echo "the release build failed"
        exit 1
    fi
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    tarvex_die "scripts/ci_package.sh: $build is not a release build"
rm -f "$build"/tarvex_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/tarvex_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || tarvex_die "cpack made no tarvex_VERSION_ARCH.deb"
deb=${debs[0]}
name=${deb##*/}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$name" = "tarvex_${version}_${arch}.deb" ] || tarvex_die "the package is named $name"
echo "-- $name"
lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || tarvex_die "lintian reports errors on $name (above)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/tarvex usr/share/man/man1/tarvex.1.gz usr/share/doc/tarvex/copyright \
    usr/share/doc/tarvex/README.md usr/share/doc/tarvex/changelog.gz; do
    [ -f "$scratch/root/$f" ] || tarvex_die "$name holds no $f"
done
run=()
case "$arch" in
amd64) ;;
arm64) run=(env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64) ;;
*) tarvex_die "no way to run a package for $arch here" ;;
esac
one_run() { # DIR TOOL
    mkdir -p "$1"
    local rc=0
    (cd "$1" && printf '%s\n0.3\n\n' "$top/examples/sample.out" | "${run[@]}" "$2" >console 2>stderr) ||
        rc=$?
    echo "$rc" >"$1/status"
}
one_run "$scratch/packaged" "$scratch/root/usr/bin/tarvex"
one_run "$scratch/built" "$top/$build/tarvex"
if ! diff -r "$scratch/built" "$scratch/packaged"; then
    tarvex_die "the packaged tool's run differs from the build's (above)"
fi
[ "$(cat "$scratch/packaged/status")" = 0 ] && [ -s "$scratch/packaged/new.out" ] ||
    tarvex_die "the packaged tool did not run to its end on the example"
grep -q "^ Version $version," "$scratch/packaged/console" ||
    tarvex_die "the packaged tool does not show the package's version $version"
echo "$name: lintian reports no error; the extracted tool runs the example as the build's does"
