# Benchmarks of the collected-data files: culling one large file and a directory of many
# small ones, each as a whole vlcullall process.
add_executable(collect_cull_bench ${CMAKE_CURRENT_LIST_DIR}/collect_cull_bench.cc)
target_link_libraries(collect_cull_bench PRIVATE vantrell vantrell_testkit benchmark::benchmark)
add_dependencies(collect_cull_bench vlcullall)
