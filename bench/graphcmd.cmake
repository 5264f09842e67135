# Standard graphs of a device instance drawn by `vlgraph interface` as whole processes:
# last_info, then the traffic and error graphs of a day and of a year.
add_executable(graphcmd_bench graphcmd_interface.cc)
target_link_libraries(graphcmd_bench PRIVATE vantrell graph_test_support vantrell_testkit)
add_dependencies(graphcmd_bench vlgraph)
