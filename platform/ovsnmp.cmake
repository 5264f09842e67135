# The platform SNMP library, over net-snmp.
vantrell_part(vantrell_ovsnmp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovsnmp.cc
  LINK PkgConfig::NETSNMP)

vantrell_test(ovsnmp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovsnmp_test.cc LINK vantrell_ovsnmp vantrell_testkit)
