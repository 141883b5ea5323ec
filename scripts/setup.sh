# Set-up shared by scripts/run, scripts/test and .ci/run (sourced, not run).
#
#   tarvex_need_build [tests]  checks for a C++20 compiler, a C compiler, CMake
#                              and a build tool, and with "tests" also for
#                              GoogleTest, GoogleMock, zlib and python3;
#                              installs what is missing with tarvex_install
#   tarvex_install PKG...      installs Debian packages: with apt-get as root,
#                              through sudo otherwise, or stops with a message
#                              that names the packages and the command
#   tarvex_generator           prints the CMake generator option to use
#
# TARVEX_NO_INSTALL=1 never installs: a missing package stops with the message.

tarvex_die() {
    printf '%s\n' "$@" >&2
    exit 1
}

# What each Debian package provides, for systems without apt-get.
tarvex_describe() {
    case "$1" in
    g++) echo "a C++20 compiler (g++ 12 or clang 14, or later)" ;;
    gcc) echo "a C compiler (gcc or clang)" ;;
    cmake) echo "CMake 3.20 or later" ;;
    ninja-build) echo "a build tool (Ninja or make)" ;;
    libgtest-dev) echo "GoogleTest (headers and libraries)" ;;
    libgmock-dev) echo "GoogleMock (headers and libraries)" ;;
    zlib1g-dev) echo "zlib (headers and library; the gzip decoder's tests compare with it)" ;;
    python3) echo "Python 3" ;;
    *) echo "$1" ;;
    esac
}

tarvex_install() {
    [ $# -gt 0 ] || return 0
    local what=() p
    for p in "$@"; do
        what+=("  - $(tarvex_describe "$p")")
    done
    if ! command -v apt-get >/dev/null 2>&1; then
        tarvex_die "Tarvex needs the following, which this system lacks:" "${what[@]}" \
            "Install them with your system's package manager, then run this command again."
    fi
    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            tarvex_die "Tarvex needs these Debian packages, which are not installed: $*" \
                "Install them as root (there is no sudo here) with:" \
                "  apt-get update && apt-get install -y $*" \
                "then run this command again."
        fi
    fi
    if [ -n "${TARVEX_NO_INSTALL:-}" ]; then
        tarvex_die "Tarvex needs these Debian packages, which are not installed: $*" \
            "Install them with:" \
            "  ${sudo[*]:+${sudo[*]} }apt-get update && ${sudo[*]:+${sudo[*]} }apt-get install -y $*" \
            "then run this command again (TARVEX_NO_INSTALL is set, so nothing was installed)."
    fi
    echo "installing ${sudo[*]:+with ${sudo[*]} }(apt-get): $*" >&2
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/tarvex-apt.XXXXXX")
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ -z "${TARVEX_APT_UPDATED:-}" ]; then
        if ! "${apt[@]}" update >"$log" 2>&1; then
            tail -n 30 "$log" >&2
            rm -f "$log"
            tarvex_die "apt-get update failed (output above); install these packages by hand: $*"
        fi
        export TARVEX_APT_UPDATED=1 # the commands this one starts need no second update
    fi
    if ! "${apt[@]}" install -y --no-install-recommends "$@" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        rm -f "$log"
        tarvex_die "apt-get could not install these packages (output above): $*"
    fi
    rm -f "$log"
}

# True when a header is installed where the compiler looks by default.
tarvex_header() {
    [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]
}

# True when the compiler command (words in $1) compiles C++20 code.
tarvex_cxx20() {
    local cxx
    read -r -a cxx <<<"$1"
    command -v "${cxx[0]}" >/dev/null 2>&1 || return 1
    printf '#include <version>\n#if __cplusplus < 202002L\n#error not C++20\n#endif\nint main() {}\n' |
        "${cxx[@]}" -std=c++20 -x c++ -fsyntax-only - >/dev/null 2>&1
}

tarvex_need_build() {
    local need=() cxx="" c
    if [ -n "${CXX:-}" ]; then
        cxx=$CXX
    else
        for c in c++ g++ clang++; do
            if command -v "$c" >/dev/null 2>&1; then
                cxx=$c
                break
            fi
        done
    fi
    if [ -z "$cxx" ]; then
        need+=(g++)
    elif ! tarvex_cxx20 "$cxx"; then
        local words
        read -r -a words <<<"$cxx"
        if ! command -v "${words[0]}" >/dev/null 2>&1; then
            tarvex_die "The C++ compiler $cxx (from CXX) is not installed."
        fi
        tarvex_die "The C++ compiler $cxx cannot compile C++20 code; Tarvex needs g++ 12 or" \
            "clang 14 or later, with its C++ library. Install one (on Debian: g++) or set" \
            "CXX to one, then run this command again."
    fi
    if [ -z "${CC:-}" ] && ! command -v cc >/dev/null 2>&1 && ! command -v gcc >/dev/null 2>&1 &&
        ! command -v clang >/dev/null 2>&1 && [[ " ${need[*]} " != *" g++ "* ]]; then
        need+=(gcc)
    fi
    if ! command -v cmake >/dev/null 2>&1; then
        need+=(cmake)
    else
        local v
        v=$(cmake --version 2>/dev/null | sed -n '1s/[^0-9]*\([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
        if [ -n "$v" ] && { [ "${v%%.*}" -lt 3 ] || { [ "${v%%.*}" -eq 3 ] && [ "${v#*.}" -lt 20 ]; }; }; then
            tarvex_die "CMake $v is installed; Tarvex needs CMake 3.20 or later."
        fi
    fi
    if ! command -v ninja >/dev/null 2>&1 && ! command -v make >/dev/null 2>&1; then
        need+=(ninja-build)
    fi
    if [ "${1:-}" = tests ]; then
        tarvex_header gtest/gtest.h || need+=(libgtest-dev)
        tarvex_header gmock/gmock.h || need+=(libgmock-dev)
        tarvex_header zlib.h || need+=(zlib1g-dev)
        python3 -c pass >/dev/null 2>&1 || need+=(python3)
    fi
    tarvex_install "${need[@]}"
}

tarvex_generator() {
    if command -v ninja >/dev/null 2>&1; then
        echo "-GNinja"
    fi
}
