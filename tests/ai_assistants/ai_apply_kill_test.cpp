// A GPT control apply or a record-proposal apply killed at any of its writes: the next opening
// puts the book back as it was before the apply, and says which was interrupted.
#include "app/books/book_manager.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/world/world_repository.h"
#include "tests/support/operation_kill.h"

namespace {

// A book with one chapter, the character 林青 (id "lin") and one world entry.
class AIApplyKillTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("白塔記"));
    BookPaths paths{root};

    void SetUp() override {
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("白塔記"),
                                {Chapter(QStringLiteral("第一章"), QStringLiteral("林青走進白塔。"), QString(), QString(), "c1")}));
        CharacterRepository(paths.characters()).save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"})});
        WorldRepository(paths.world()).save_all({WorldEntry("location", QStringLiteral("北境"), {})});
    }
    operation_kill::Operation operation(const char* mode, const QString& name) const {
        return {QStringLiteral(AI_APPLY_KILL_CHILD), {QString::fromLatin1(mode)}, root, testenv::files_under(root), name, {}, {}};
    }
};

TEST_F(AIApplyKillTest, AnApplyKilledAtAnyWriteIsPutBackAtTheNextOpening) {
    const struct {
        const char* mode;
        QString name;
        int min_writes;  // the backup, the journal and the stores
    } cases[] = {
        {"gpt", OperationJournal::GPT_CONTROL, 6},
        {"proposal", OperationJournal::AI_PROPOSAL, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        operation_kill::expect_every_kill_undone(operation(c.mode, c.name), c.min_writes);
    }
}

}  // namespace
