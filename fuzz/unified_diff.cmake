solvane_fuzz(unified_diff LINKS solvane_common)
