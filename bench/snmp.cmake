# SNMP access layer: gets of sysName.0 through snmp_get against vlroutersim on loopback.
add_executable(snmp_get_bench ${CMAKE_CURRENT_LIST_DIR}/snmp_get.cc)
target_link_libraries(snmp_get_bench PRIVATE vantrell vantrell_snmp_testkit)
add_dependencies(snmp_get_bench vlroutersim)
