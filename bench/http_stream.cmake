# The HTTP client consuming a long line stream, one line per HTTP chunk, from the loopback fake
# server (run in a child process).
solvane_bench(http_stream LINKS solvane_common)
pkg_check_modules(CPPHTTPLIB_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_http_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_http_stream PRIVATE PkgConfig::CPPHTTPLIB_BENCH)
