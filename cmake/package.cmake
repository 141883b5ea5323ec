# The Debian package: `cpack -G DEB` in a release build makes
# tarvex_VERSION_ARCH.deb with the tool, its manual page, the copyright
# file, the README and a changelog (scripts/ci_package.sh builds and checks
# it, with lintian). A cross build makes the package of its processor.
set(TARVEX_VERSION 1.0.0) # the version the banner shows (tool/driver.cpp)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${TARVEX_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarvex maintainers <tarvex-maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "shortens the excited-state section of Gaussian output files")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvex asks for a Gaussian CIS or TD-DFT output file written with
IOp(9/40=x) and a threshold, and keeps for every excited state its header
line and the configuration coefficients whose absolute value reaches the
threshold (new.out), with the orbital pair of the largest coefficient of
each state (largest_pair.txt). gzip-compressed output files are read
directly.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps needs the target's own C library packages, which a cross
  # build does not have: the two libraries the tool links (the C library,
  # libgcc_s for the stack listing's unwinder) at the newest symbol
  # versions it takes from them, as dpkg-shlibdeps gives them for amd64.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.3)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(TARVEX_PACKAGE_DOC share/doc/tarvex)
install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${TARVEX_PACKAGE_DOC})
# The package's changelog, and its manual page compressed as Debian has them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_layout.cmake)
set(TARVEX_PACKAGE_DATE "Tue, 22 Dec 2026 00:00:00 +0000") # the release date the banner shows
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
     "tarvex (${TARVEX_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${TARVEX_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${TARVEX_PACKAGE_DATE}\n")
set(CPACK_TARVEX_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog)
include(CPack)
