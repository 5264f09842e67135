# Drawing speed of the graph engine: a day graph of 288 rows with two series and a year
# graph from a 797-row archive, in-process and as whole vlgraph processes.
add_executable(graph_bench graph_draw.cc)
target_link_libraries(graph_bench PRIVATE vantrell benchmark::benchmark graph_test_support vantrell_testkit)
add_dependencies(graph_bench vlgraph)
