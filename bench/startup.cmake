solvane_bench(startup LINKS solvane_shell)
