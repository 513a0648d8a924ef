# The research pages: the library page over a full library, its filter per keystroke, and the GUI
# thread while a search waits on the loopback fake server (run in a child process).
solvane_bench(research_pages LINKS solvane_research_ui)
pkg_check_modules(CPPHTTPLIB_BENCH_RESEARCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_research_pages PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_research_pages PRIVATE PkgConfig::CPPHTTPLIB_BENCH_RESEARCH)
