solvane_bench(growth_log LINKS solvane_growth)
