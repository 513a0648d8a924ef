# The GPT control page on the full story book: the longest GUI stall of "確認套用全部預覽" with 20
# chapter previews queued by a run against the loopback fake Responses server (in a child process),
# the same apply made at once for comparison, and a GUI-thread save's wait for the manuscript's lock.
solvane_bench(gpt_control_page LINKS solvane_ai_assistants_ui solvane_bench_story)
pkg_check_modules(CPPHTTPLIB_GPT_CONTROL_PAGE_BENCH REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(bench_gpt_control_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_http_server.cpp)
target_link_libraries(bench_gpt_control_page PRIVATE PkgConfig::CPPHTTPLIB_GPT_CONTROL_PAGE_BENCH)
