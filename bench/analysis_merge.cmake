# The end of stage 2 of a manuscript analysis on a large book: answer merge, rule fallback,
# identity reveals and canon filter.
solvane_bench(analysis_merge LINKS solvane_manuscript_analysis solvane_bench_story)
