solvane_fuzz(novel_repair_answer LINKS solvane_novel_debug)
target_sources(fuzz_novel_repair_answer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/scripted_provider.cpp)
