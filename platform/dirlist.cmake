# Directory listing with a wildcard pattern, in byte order of the names.
vantrell_part(vantrell_dirlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/dirlist.cc)
vantrell_test(dirlist_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dirlist_test.cc LINK vantrell_dirlist vantrell_testkit)
