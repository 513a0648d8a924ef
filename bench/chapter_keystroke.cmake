solvane_bench(chapter_keystroke LINKS solvane_chapter_desk Qt6::Widgets)
