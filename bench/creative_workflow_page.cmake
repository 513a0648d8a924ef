# The staged workflow page on the woven book: its chapter refresh, step 1 and step 10 on the GUI
# thread, and the longest stall of the GUI thread while its planning job waits on a slow loopback
# fake Ollama server (in a child process).
solvane_bench(creative_workflow_page LINKS solvane_novel_workflow_ui solvane_bench_woven solvane_novel_ai)
pkg_check_modules(CPPHTTPLIB_WORKFLOW_PAGE_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_creative_workflow_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_creative_workflow_page PRIVATE PkgConfig::CPPHTTPLIB_WORKFLOW_PAGE_BENCH)
