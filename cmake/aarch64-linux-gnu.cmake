# Cross build for Linux on aarch64 with Debian's cross compilers
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); the tests run under
# qemu-user:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DTARVEX_TARGET_PREFIX=<where GoogleTest and zlib for aarch64 are installed>
#
# scripts/ci_aarch64.sh builds GoogleTest and zlib for the target and runs
# the whole stage.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TARVEX_TARGET_PREFIX "$ENV{TARVEX_TARGET_PREFIX}"
    CACHE PATH "where the libraries built for the target (GoogleTest, zlib) are installed")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVEX_TARGET_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${TARVEX_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests (and the listing of each test program's cases) run under
# qemu-user with the cross C library. TARVEX_UNDER_EMULATOR marks the run
# for the tests (a few cases that cannot pass under the emulator skip
# themselves) and names the emulator, through which the tests start the
# programs of this processor that they run as children.
set(TARVEX_QEMU_LD_PREFIX /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env TARVEX_UNDER_EMULATOR=qemu-aarch64 QEMU_LD_PREFIX=${TARVEX_QEMU_LD_PREFIX} qemu-aarch64)
