# The longest stall of the GUI thread while the AI story analysis streams a long answer from the
# loopback fake Ollama server (run in a child process).
solvane_bench(story_analysis_stream LINKS solvane_story_design)
pkg_check_modules(CPPHTTPLIB_STORY_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_story_analysis_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_story_analysis_stream PRIVATE PkgConfig::CPPHTTPLIB_STORY_BENCH)
