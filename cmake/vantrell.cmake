# Helpers shared by every directory of the project.

# vantrell_part(NAME SOURCES src... LINK lib...): one part of the shared library, a static
# library that the umbrella target `vantrell` carries. Headers are included from the top
# of the tree ("rrd/rrd.h").
function(vantrell_part name)
  cmake_parse_arguments(P "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(P_LINK)
    target_link_libraries(${name} PUBLIC ${P_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTRELL_PARTS ${name})
endfunction()

# vantrell_test(NAME SOURCES src... LINK lib...): a GoogleTest program, built into
# build/tests/ and registered with CTest. Tests find the programs through VANTRELL_BIN_DIR
# and their fixtures through VANTRELL_SOURCE_DIR. Tests that run programs should list them
# in DEPENDS so that building the test builds them.
function(vantrell_test name)
  if(VANTRELL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LINK;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VANTRELL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VANTRELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vantrell_fuzz(NAME SECONDS SOURCES src... LINK lib...): a libFuzzer target, built only
# with VANTRELL_FUZZ=ON (clang). CTest runs it for SECONDS from a copy of the seed corpus
# directory NAME_corpus beside its sources.
function(vantrell_fuzz name seconds)
  if(NOT VANTRELL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${name}_corpus)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}_work)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEED=${seed} -DWORK=${work}
            -DSECONDS=${seconds} -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
