# The staged workflow's rules: joining scenes, appending a supplement, reading a long plan answer,
# and one scene's before/after consistency review on the woven book.
solvane_bench(scene_writing LINKS solvane_novel_workflow solvane_bench_woven)
