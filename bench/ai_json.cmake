solvane_bench(ai_json LINKS solvane_novel_ai)
