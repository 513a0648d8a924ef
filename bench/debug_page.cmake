# The novel check page on the woven book: the fill of its table with a full report, and the
# longest stall of the GUI thread while its repair worker waits on a slow stream from the loopback
# fake Ollama server (run in a child process).
solvane_bench(debug_page LINKS solvane_novel_debug_ui solvane_bench_woven solvane_novel_ai)
pkg_check_modules(CPPHTTPLIB_DEBUG_PAGE_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_debug_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_debug_page PRIVATE PkgConfig::CPPHTTPLIB_DEBUG_PAGE_BENCH)
