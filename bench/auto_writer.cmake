# The chapter-draft path on the woven book: the document hash, a warm draft generation in its
# worker, the apply of a continuation on the GUI thread, and the longest stall of the GUI thread
# while the single-question page waits on a slow loopback fake Ollama server (in a child process).
solvane_bench(auto_writer LINKS solvane_auto_writer solvane_novel_creative_ui solvane_bench_woven solvane_novel_ai)
pkg_check_modules(CPPHTTPLIB_AUTO_WRITER_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_auto_writer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_auto_writer PRIVATE PkgConfig::CPPHTTPLIB_AUTO_WRITER_BENCH)
