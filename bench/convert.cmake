# Benchmarks of the conversion: a 30-day backlog of one interface instance converted from
# scratch in-process, and vlconvert as a whole process on an up-to-date instance.
add_executable(convert_bench ${CMAKE_CURRENT_LIST_DIR}/convert_bench.cc)
target_link_libraries(convert_bench PRIVATE vantrell vantrell_testkit benchmark::benchmark)
add_dependencies(convert_bench vlconvert)
