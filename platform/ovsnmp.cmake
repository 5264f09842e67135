# The platform SNMP library, over net-snmp.
vantrell_part(vantrell_ovsnmp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovsnmp.cc
  LINK PkgConfig::NETSNMP)
