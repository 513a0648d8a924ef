// An analysis import killed at any of its writes: the next opening puts the stores back as the
// import's snapshot holds them, and says that the import was interrupted.
#include "app/books/book_manager.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "tests/support/operation_kill.h"

#include <QDir>

namespace {

TEST(AnalysisImportKillTest, AnImportKilledAtAnyWriteIsPutBackAtTheNextOpening) {
    TempFolder folder;
    const QString root = BookManager::create_book(folder.path(), QStringLiteral("白塔記"));
    const BookPaths paths(root);
    NovelRepository(paths.novel())
        .save(NovelDocument(QStringLiteral("白塔記"), {Chapter(QStringLiteral("第一章"), QStringLiteral("林瑤上山。"))}));
    CharacterRepository(paths.characters()).save_all({Character({.name = QStringLiteral("林瑤")})});
    // map.json did not exist before: put back, it must be gone again.
    QFile::remove(paths.map());

    const operation_kill::Operation op{QStringLiteral(ANALYSIS_IMPORT_KILL_CHILD), {}, root, testenv::files_under(root),
                                       OperationJournal::ANALYSIS_IMPORT, {}, {}};
    // The snapshot, the journal, the characters, the world, the map, the novel, the links, the graph.
    EXPECT_GE(operation_kill::expect_every_kill_undone(op, 8), 8);
    // Each settled kill kept the stores as it found them beside the import's snapshots.
    EXPECT_FALSE(QDir(paths.analysis_import_history_dir()).entryList({QStringLiteral("before_restore_*.zip")}).isEmpty());
}

}  // namespace
