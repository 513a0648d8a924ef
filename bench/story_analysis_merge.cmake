# Merging a story-analysis proposal into a large design: snapshot, save and read-back included.
solvane_bench(story_analysis_merge LINKS solvane_bench_story)
