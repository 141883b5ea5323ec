# The test support core: what tests, fuzzers and benchmarks share without
# GoogleTest (scratch directories, whole-file helpers, units built by hand,
# the child harness, the dropping of a child's privileges, gzip streams made
# by hand). It is built once per copy of the library a program links:
# tarvex_test_core(<target> <library> [compile options...]).
set(TARVEX_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(tarvex_test_core target library)
  add_library(${target} STATIC
    ${TARVEX_TEST_SUPPORT_DIR}/child.cpp
    ${TARVEX_TEST_SUPPORT_DIR}/gzip_writer.cpp
    ${TARVEX_TEST_SUPPORT_DIR}/privileges.cpp
    ${TARVEX_TEST_SUPPORT_DIR}/temp_dir.cpp
    ${TARVEX_TEST_SUPPORT_DIR}/unit_builder.cpp)
  target_include_directories(${target} PUBLIC ${TARVEX_TEST_SUPPORT_DIR}/..)
  target_compile_options(${target} PRIVATE ${ARGN})
  # g++ 12 at -O3 reports -Wrestrict inside libstdc++ for `"x" + std::string`
  # (a false positive of that compiler); the support builds strings that way.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_link_libraries(${target} PUBLIC ${library})
endfunction()
