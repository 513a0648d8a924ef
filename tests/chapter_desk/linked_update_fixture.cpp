/*
 * Builds a small book in a temporary folder and writes its data stores, so that linked-update
 * tests start from known characters, map, world entries and foreshadows. SetUp creates the book,
 * points paths at its root and only then writes the stores, because every repository here is
 * opened through paths. A test then calls write_chapter to put in the text it needs. The static
 * helpers find candidates in a report by title, and the two file helpers read the data and backup
 * folders so that a test can compare them before and after an operation.
 */
#include "tests/chapter_desk/linked_update_fixture.h"

#include "app/books/book_manager.h"
#include "app/characters/character_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <QDir>

namespace {

// The map's 北城, a city.
MapEntry north_city() {
    // The city's entry id is "north", so tests can check a location update against this id.
    MapEntry::Init init;
    init.kind = MapEntry::CITY;
    init.name = QStringLiteral("北城");
    init.entry_id = QStringLiteral("north");
    return MapEntry(std::move(init));
}

}  // namespace

void LinkedUpdateBookTest::SetUp() {
    // create_book returns the new book's root, and paths depends on that root, so the stores can
    // only be written after both are set.
    root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    paths = BookPaths(root);
    write_fixture_stores();
}

void LinkedUpdateBookTest::write_chapter(const QString& content, const QString& updated_at) {
    // The document holds this one chapter alone, so each call replaces any chapter text written
    // before it; created_at stays OLD and only updated_at follows the argument.
    NovelRepository(paths.novel())
        .save(NovelDocument(QStringLiteral("青雲記"),
                            {Chapter(CHAPTER_TITLE, content, QString(), QString(), CHAPTER_ID, OLD, updated_at)}));
}

void LinkedUpdateBookTest::write_fixture_stores() {
    CharacterRepository(paths.characters())
        .save_all({Character({.name = QStringLiteral("林青"), .alias = QStringLiteral("青兒、阿青"), .character_id = "lin"}),
                   Character({.name = QStringLiteral("王五"), .character_id = "wang"})});
    MapRepository(paths.map()).save_all({north_city()});
    WorldRepository(paths.world())
        .save_all({WorldEntry("item", QStringLiteral("青鋒劍"), {}, {}, "sword", OLD, OLD),
                   WorldEntry("skill", QStringLiteral("烈焰掌"), {{"users", QStringLiteral("王五")}}, {}, "palm", OLD, OLD),
                   WorldEntry("pet", QStringLiteral("小白"), {{"level", QStringLiteral("三級")}}, {}, "white", OLD, OLD),
                   WorldEntry("location", QStringLiteral("南山"), {}, {}, "south", OLD, OLD)});
    StoryDesignDocument design;
    design.foreshadows = {ForeshadowItem({.title = QStringLiteral("玉佩之謎"), .item_id = "jade", .created_at = OLD,
                                          .updated_at = OLD}),
                          ForeshadowItem({.title = QStringLiteral("古井"), .status = "planted", .item_id = "well",
                                          .created_at = OLD, .updated_at = OLD})};
    StoryDesignRepository(paths.story_design()).save(design);
}

// Counts every candidate with this title instead of stopping at the first, so that a duplicate is
// reported; when there are two or more, the last one is returned.
const LinkedUpdateCandidate& LinkedUpdateBookTest::candidate(const LinkedUpdateReport& report, const QString& title) {
    const LinkedUpdateCandidate* found = nullptr;
    int count = 0;
    for (const LinkedUpdateCandidate& c : report.candidates())
        if (c.title() == title) {
            found = &c;
            ++count;
        }
    // EXPECT_EQ does not stop the test, so the message lists every title joined with " | " to show
    // what the report held.
    EXPECT_EQ(count, 1) << title.toStdString() << " among " << titles(report).join(" | ").toStdString();
    // With no match there is no reference to return, so the test stops with an exception here.
    if (!found) throw std::runtime_error("no such candidate");
    return *found;
}

bool LinkedUpdateBookTest::has_title(const LinkedUpdateReport& report, const QString& title) {
    return titles(report).contains(title);
}

QStringList LinkedUpdateBookTest::titles(const LinkedUpdateReport& report) {
    QStringList titles;
    for (const LinkedUpdateCandidate& c : report.candidates()) titles.append(c.title());
    return titles;
}

QStringList LinkedUpdateBookTest::ids_of(const LinkedUpdateReport& report, const QStringList& titles) {
    QStringList ids;
    // Each title goes through candidate, so a missing or doubled title fails the test; ids come
    // out in the order of the titles given.
    for (const QString& title : titles) ids.append(candidate(report, title).candidate_id());
    return ids;
}

testenv::Files LinkedUpdateBookTest::data_files_but_growth() const {
    testenv::Files files = data_files();
    // Files are keyed by name, so only the growth log's entry is dropped.
    files.remove(BookPaths::GROWTH_HISTORY_FILE);
    return files;
}

QStringList LinkedUpdateBookTest::backups(const QString& prefix) const {
    // Only files whose names start with prefix, sorted by name, so the oldest backup comes first
    // when names begin with a time.
    return QDir(paths.book_backups_dir()).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
}
