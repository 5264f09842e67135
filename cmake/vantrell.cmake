# Helpers shared by every directory of the project.

# vantrell_test(NAME source...): a GoogleTest program linked with the shared library,
# built into build/tests/ and registered with CTest. Tests find the programs through
# VANTRELL_BIN_DIR and their fixtures through VANTRELL_SOURCE_DIR.
function(vantrell_test name)
  if(VANTRELL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vantrell GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VANTRELL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VANTRELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vantrell_fuzz(NAME SECONDS source...): a libFuzzer target, built only with
# VANTRELL_FUZZ=ON (clang). CTest runs it for SECONDS from the seed corpus directory
# NAME_corpus beside its sources (copied, so the checkout stays clean).
function(vantrell_fuzz name seconds)
  if(NOT VANTRELL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vantrell)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${name}_corpus)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}_work)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEED=${seed} -DWORK=${work}
            -DSECONDS=${seconds} -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
