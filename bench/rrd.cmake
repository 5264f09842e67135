# Benchmarks of the round-robin engine; each prints its own figures.
add_executable(rrd_update_bench ${CMAKE_CURRENT_LIST_DIR}/rrd_update.cc ${CMAKE_CURRENT_LIST_DIR}/rrd_bench_file.cc)
target_link_libraries(rrd_update_bench PRIVATE vantrell vantrell_testkit benchmark::benchmark)
add_executable(rrd_fetch_bench ${CMAKE_CURRENT_LIST_DIR}/rrd_fetch.cc ${CMAKE_CURRENT_LIST_DIR}/rrd_bench_file.cc)
target_link_libraries(rrd_fetch_bench PRIVATE vantrell vantrell_testkit benchmark::benchmark)
