# The AI creation centre on the woven book: a question from a valid fast cache, cache rebuilds,
# the accept of a draft of the last chapter, and the longest GUI stall while the unified page
# waits on a slow loopback fake Ollama server (in a child process) or rebuilds the fast cache.
solvane_bench(ai_workspace LINKS solvane_novel_workspace_ui solvane_bench_woven solvane_novel_ai)
pkg_check_modules(CPPHTTPLIB_AI_WORKSPACE_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_ai_workspace PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_ai_workspace PRIVATE PkgConfig::CPPHTTPLIB_AI_WORKSPACE_BENCH)
