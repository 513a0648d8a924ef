# The staged workflow's GUI-thread steps on the woven book: reading the chapter (context and
# canonical lock), cold and with cached segments, and the whole-chapter draft's review.
solvane_bench(creative_workflow LINKS solvane_novel_workflow solvane_bench_woven solvane_runtime)
