# The cycle counter stand-in: the seed source of the login module's random generator.
vantrell_part(vantrell_cycles SOURCES ${CMAKE_CURRENT_LIST_DIR}/cycles.cc)
