# Start-up cost of the settings: load_settings with every key and 200 collector MIB lines,
# in fresh processes (SNMP library start included) and repeated in one process.
add_executable(settings_bench ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cc)
target_link_libraries(settings_bench PRIVATE vantrell vantrell_testkit benchmark::benchmark)
