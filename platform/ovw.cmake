# The platform map and map database, over text files.
vantrell_part(vantrell_ovw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovw.cc)

vantrell_test(ovw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovw_test.cc
  LINK vantrell_ovw vantrell_testkit)

vantrell_fuzz(ovw_fuzz 30
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovw_fuzz.cc
  LINK vantrell_ovw)
