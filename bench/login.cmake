# Benchmarks of the web login: the password cipher, form decoding and a cookie check
# against a password file.
add_executable(login_bench ${CMAKE_CURRENT_LIST_DIR}/login_bench.cc)
target_link_libraries(login_bench vantrell vantrell_testkit benchmark::benchmark)
