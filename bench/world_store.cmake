solvane_bench(world_store LINKS solvane_world)
