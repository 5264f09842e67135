# sonarbox: a whole page-mode run against the simulated router, timed per target.
if(TARGET sonarbox_testkit)
  add_executable(sonarbox_page_bench ${CMAKE_CURRENT_LIST_DIR}/sonarbox_page.cc)
  target_link_libraries(sonarbox_page_bench PRIVATE sonarbox_testkit)
  add_dependencies(sonarbox_page_bench sonarbox vlroutersim)
endif()
