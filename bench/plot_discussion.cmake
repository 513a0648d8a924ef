# The plot discussion page on the woven book: its chapter list refresh and the longest stall of the
# GUI thread while a discussion waits on a slow loopback fake Ollama server (in a child process).
solvane_bench(plot_discussion LINKS solvane_novel_discussion_ui solvane_bench_woven solvane_novel_ai)
pkg_check_modules(CPPHTTPLIB_PLOT_DISCUSSION_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_plot_discussion PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_plot_discussion PRIVATE PkgConfig::CPPHTTPLIB_PLOT_DISCUSSION_BENCH)
