# The graph page: whole CGI runs of vlgraph drawing a device instance's day and year graphs.
add_executable(graph_page_bench ${CMAKE_CURRENT_LIST_DIR}/graph_page_bench.cc)
target_include_directories(graph_page_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(graph_page_bench PRIVATE vantrell_testkit)
target_compile_definitions(graph_page_bench PRIVATE VANTRELL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(graph_page_bench vlgraph vlrrd vlpasswd)
