// A store damaged on disk while the book is open, before each of the window's reactions: the page
// that reads it says so (or the crash reporter does, where the error is passed on), the other pages
// still follow the change, the window stays open, and nothing is written.
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_records_panel.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/data_safety/guarded_application.h"
#include "app/growth/growth_record_panel.h"
#include "app/main_window.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_tools_panel.h"
#include "app/relationship_graph/relationship_graph_graphics.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "app/story_design/story_design_panel.h"
#include "app/ui/store_failures.h"
#include "app/world/world_panel.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/store_messages.h"
#include "tests/shell/window_settling.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace store_damage_window_test {
namespace {

const QByteArray DAMAGED = "{\"broken\": ";

// What a reaction reads again that the test can see on a page that is not loaded on demand, or
// marks for a read at its next showing.
enum Follows : unsigned {
    FollowsNothing = 0,
    StorePages = 1u << 0,     // the character and world pages wait for a read when shown
    TrainingPages = 1u << 1,  // the three training pages hold the store as it is now
    BookTitle = 1u << 2,      // the window's title follows novel.json
};

struct Reaction {
    const char* key;  // the row's name
    std::function<void(MainWindow&, const QString& chapter_id)> run;
    unsigned follows;
};

const std::vector<Reaction>& reactions() {
    static const std::vector<Reaction> all = {
        {"full_refresh", [](MainWindow& w, const QString&) { w.toolbar().linked_refresh_button->click(); },
         StorePages | TrainingPages | BookTitle},
        {"linked_update", [](MainWindow& w, const QString& id) { w._linked_update_applied(id); },
         StorePages | TrainingPages | BookTitle},
        {"chapter_saved", [](MainWindow& w, const QString& id) { emit w.book_ui().chapter_panel->chapter_saved(id); },
         FollowsNothing},
        {"cascade", [](MainWindow& w, const QString&) { emit w.book_ui().character_panel->linked_data_changed(); },
         StorePages},
        {"story_event", [](MainWindow& w, const QString&) { emit w.book_ui().growth_panel->data_changed(); },
         FollowsNothing},
        {"restore_reload",
         [](MainWindow& w, const QString&) { emit w.book_ui().novel_tools_panel->data_safety_panel->data_restored(); },
         StorePages | TrainingPages | BookTitle},
    };
    return all;
}

// Every store a book keeps in data/: the blank book's files and the two that the AI call log and
// the training pages write when first used.
QStringList every_store() {
    QStringList stores;
    for (const auto& [file_name, content] : BookManager::initial_data(QStringLiteral("書"))) stores << file_name;
    stores << BookPaths::AI_QUALITY_HISTORY_FILE << BookPaths::AI_TRAINING_FILE;
    return stores;
}

// The files of `after` that are new or differ from `before`, and those of `before` that are gone.
QStringList changed_files(const testenv::Files& before, const testenv::Files& after) {
    QStringList changed;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value() || !before.contains(it.key())) changed << it.key();
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key())) changed << it.key();
    return changed;
}

struct Row {
    QString store;
    std::size_t reaction;
};

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const QString& store : every_store())
        for (std::size_t r = 0; r < reactions().size(); ++r) all.push_back({store, r});
    return all;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.store.toStdString() << " / " << reactions()[row.reaction].key; }

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return QString(info.param.store).replace(QStringLiteral(".json"), QString()).toStdString() + "_" +
           reactions()[info.param.reaction].key;
}

// How the pages name each store they cannot read (the start of their box's text); empty for a store
// that none of these reactions, and no page when shown, reads: the call log and the recognition
// templates are read by the AI and analysis jobs alone.
QString read_message(const QString& store) {
    if (store == BookPaths::RECOGNITION_TEMPLATES_FILE || store == BookPaths::AI_QUALITY_HISTORY_FILE) return QString();
    return store_read_message(store);
}

// Whether the reaction, or showing every page afterwards, reads the store from disk. The training
// pages read only in the reactions that reload them; the chapter-derived refresh works on the
// novel the editor has just saved, not on the file.
bool reads(const Row& row) {
    const Reaction& reaction = reactions()[row.reaction];
    if (read_message(row.store).isEmpty()) return false;
    if (row.store == BookPaths::AI_TRAINING_FILE) return reaction.follows & TrainingPages;
    if (row.store == BookPaths::NOVEL_FILE) return QLatin1String(reaction.key) != QLatin1String("chapter_saved");
    return true;
}


// A book of one chapter, one character, one world entry and every store on disk; a crash reporter
// that records its boxes.
class DamagedBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
        const Chapter chapter(QStringLiteral("第一章"), QStringLiteral("林青走進北城。"));
        chapter_id = chapter.chapter_id;
        NovelRepository(paths().novel()).save(NovelDocument(QStringLiteral("青雲記"), {chapter}));
        CharacterRepository(paths().characters()).save_all({Character({.name = QStringLiteral("林青")})});
        WorldRepository(paths().world()).save_all({WorldEntry("location", QStringLiteral("北城"))});
        testenv::write_file(paths().ai_training(), "{\"format_version\": 1, \"records\": []}\n");
        testenv::write_file(paths().ai_quality_history(), "{\"format_version\": 1, \"records\": []}\n");
        reporter->set_message_presenter([this](const QString&, const QString& text) { crash_boxes << text; });
        reporter->install();
    }
    BookPaths paths() const { return BookPaths(book); }

    // Another program changes stores the pages show (not the damaged one), for the pages to follow.
    // The characters stay as they are: a change of theirs is the graph's to take in, which writes.
    void change_behind_the_pages(const QString& damaged) const {
        if (damaged != BookPaths::WORLD_FILE)
            WorldRepository(paths().world())
                .save_all({WorldEntry("location", QStringLiteral("北城")), WorldEntry("item", QStringLiteral("木棍"))});
        if (damaged != BookPaths::AI_TRAINING_FILE) {
            TrainingRecord::Init init;
            init.category = TrainingRecord::RULE;
            init.title = QStringLiteral("不用網路流行語");
            AuthorTrainingRepository(paths().ai_training()).add(TrainingRecord(std::move(init)));
        }
        if (damaged != BookPaths::NOVEL_FILE) {
            NovelRepository novel(paths().novel());
            NovelDocument document = novel.load();
            document.novel_title = QStringLiteral("青雲續記");
            novel.save(document);
        }
    }
    // Every page shown once, as an author moving through the window does.
    static void show_every_page(MainWindow& window) {
        for (const BookPage& page : window.book_ui().pages()) {
            window._navigate_to(page.widget);
            ASSERT_TRUE(window_settled(window));
        }
    }

    TempFolder folder;
    QString book;
    QString chapter_id;
    QStringList crash_boxes;
    std::unique_ptr<CrashReporter> reporter = std::make_unique<CrashReporter>(folder.path());
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

class StoreDamageWindowTest : public DamagedBookTest, public ::testing::WithParamInterface<Row> {};

TEST_P(StoreDamageWindowTest, TheReadingPageTellsItTheOthersFollowAndNothingIsWritten) {
    const Row& row = GetParam();
    const Reaction& reaction = reactions()[row.reaction];
    const QString& store = row.store;
    MainWindow window(book);
    window.show();
    const BookUi& ui = window.book_ui();
    // The graph takes in the book's characters once, so that the reactions have nothing to add;
    // then every page is shown, and so up to date, before the author goes back to the editor.
    ASSERT_TRUE(window.refresh_all_linked_data());
    show_every_page(window);
    ASSERT_TRUE(window._navigate_to(ui.chapter_panel));
    ASSERT_TRUE(window_settled(window));
    ASSERT_TRUE(prompts.shown.isEmpty()) << prompts.titles().join(" | ").toStdString();
    ASSERT_FALSE(ui.is_stale(ui.character_panel));
    ASSERT_FALSE(ui.is_stale(ui.world_panel));

    change_behind_the_pages(store);
    testenv::write_file(paths().data_file(store), DAMAGED);
    const testenv::Files before = testenv::files_under(paths().data_dir());
    GuardedApplication::deliver_guarded([&] {
        reaction.run(window, chapter_id);
        return true;
    });
    ASSERT_TRUE(window_settled(window));

    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.project_root(), book);
    EXPECT_EQ(changed_files(before, testenv::files_under(paths().data_dir())), QStringList());
    if (reaction.follows & StorePages) {
        EXPECT_TRUE(ui.is_stale(ui.character_panel));
        EXPECT_TRUE(ui.is_stale(ui.world_panel));
    }
    if ((reaction.follows & TrainingPages) && store != BookPaths::AI_TRAINING_FILE) {
        EXPECT_EQ(ui.author_preferences_panel->records().size(), 1);
    }
    if ((reaction.follows & BookTitle) && store != BookPaths::NOVEL_FILE) {
        EXPECT_EQ(window.book_title(), QStringLiteral("青雲續記"));
    }

    // Every page shown: the failure is told, once, by a page that reads the store, and nothing else is.
    show_every_page(window);
    QStringList told;
    for (const ScriptedPrompter::Shown& box : prompts.message_boxes()) told << box.text;
    if (reads(row)) {
        ASSERT_FALSE(told.isEmpty());
        for (const QString& text : told) EXPECT_TRUE(text.startsWith(read_message(store))) << text.toStdString();
        EXPECT_EQ(told.removeDuplicates(), 0);
    } else {
        EXPECT_EQ(told, QStringList());
    }
    // Every page catches its own read error: none reaches the crash reporter.
    EXPECT_EQ(crash_boxes, QStringList());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(changed_files(before, testenv::files_under(paths().data_dir())), QStringList());
}

INSTANTIATE_TEST_SUITE_P(EveryStoreBeforeEveryReaction, StoreDamageWindowTest, ::testing::ValuesIn(rows()), row_name);

// The pages that save only their own change onto their store as it is on disk, each holding an
// unsaved edit when another program damages that store before "同步全部資料".
struct PendingEdit {
    const char* key;
    QString store;
    QString label;  // how the refresh's warning names the page
    std::function<QWidget*(const BookUi&)> page;
    std::function<void(const BookUi&)> edit;  // leaves an edit waiting for the flush alone
    std::function<bool(const BookUi&)> pending;
};

const std::vector<PendingEdit>& pending_edits() {
    static const std::vector<PendingEdit> all = {
        {"story_design", BookPaths::STORY_DESIGN_FILE, QStringLiteral("故事設計"),
         [](const BookUi& ui) { return ui.story_design_panel; },
         [](const BookUi& ui) {
             qobject_cast<QPlainTextEdit*>(ui.story_design_panel->style_editors.value("tone"))->setPlainText(QStringLiteral("冷峻"));
             ui.story_design_panel->save_timer->stop();
         },
         [](const BookUi& ui) { return ui.story_design_panel->has_pending_edit(); }},
        {"map", BookPaths::MAP_FILE, QStringLiteral("地圖"), [](const BookUi& ui) { return ui.map_panel; },
         [](const BookUi& ui) {
             ui.map_panel->graphics_items.value("city")->setPos(300, 200);
             ui.map_panel->save_timer->stop();
         },
         [](const BookUi& ui) { return ui.map_panel->dirty(); }},
        {"relationship_graph", BookPaths::CHARACTER_RELATIONS_FILE, QStringLiteral("人物關係圖"),
         [](const BookUi& ui) { return ui.relationship_graph_panel; },
         [](const BookUi& ui) {
             ui.relationship_graph_panel->node_items.begin().value()->setPos(400, 300);
             ui.relationship_graph_panel->save_timer->stop();
         },
         [](const BookUi& ui) { return ui.relationship_graph_panel->has_pending_moves(); }},
    };
    return all;
}

class DamagedUnderAnEditTest : public DamagedBookTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DamagedUnderAnEditTest, ThePageKeepsItsEditAndTheFileAndTheOtherPagesStillFollow) {
    const PendingEdit& row = pending_edits()[GetParam()];
    MapEntry::Init city;
    city.kind = MapEntry::CITY;
    city.name = QStringLiteral("北城");
    city.entry_id = QStringLiteral("city");
    MapRepository(paths().map()).save_all({MapEntry(std::move(city))});
    const testenv::Files intact = testenv::files_under(paths().data_dir());
    MainWindow window(book);
    window.show();
    const BookUi& ui = window.book_ui();
    ASSERT_TRUE(window.refresh_all_linked_data());  // the graph takes in the characters
    ASSERT_TRUE(window._navigate_to(row.page(ui)));
    ASSERT_TRUE(window_settled(window));
    row.edit(ui);
    ASSERT_TRUE(row.pending(ui));
    change_behind_the_pages(row.store);
    testenv::write_file(paths().data_file(row.store), DAMAGED);
    const testenv::Files before = testenv::files_under(paths().data_dir());
    prompts.shown.clear();

    window.toolbar().linked_refresh_button->click();
    ASSERT_TRUE(window_settled(window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(changed_files(before, testenv::files_under(paths().data_dir())), QStringList());
    EXPECT_TRUE(row.pending(ui));
    // The page's own box on the unreadable file, then the refresh's warning naming the page.
    const QList<ScriptedPrompter::Shown> boxes = prompts.message_boxes();
    ASSERT_GE(boxes.size(), 2) << prompts.titles().join(" | ").toStdString();
    EXPECT_TRUE(boxes.first().text.contains(QStringLiteral("JSON"))) << boxes.first().text.toStdString();
    EXPECT_EQ(boxes.last().title, QStringLiteral("連動更新未完成"));
    EXPECT_EQ(boxes.last().text, row.label + QStringLiteral("尚未成功儲存，已停止重新載入。"));
    EXPECT_EQ(crash_boxes, QStringList());
    const qsizetype rules_shown = ui.author_preferences_panel->records().size();
    const QString title_shown = window.book_title();

    // Put back for the close, which saves the edit onto the file as it is then.
    testenv::write_files(paths().data_dir(), intact);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(row.pending(ui));

    // The steps after the failed save still run, so that no page keeps an older copy.
    EXPECT_EQ(rules_shown, 1);
    EXPECT_EQ(title_shown, QStringLiteral("青雲續記"));
}

INSTANTIATE_TEST_SUITE_P(EachPageThatSavesOntoTheFile, DamagedUnderAnEditTest,
                         ::testing::Range<std::size_t>(0, pending_edits().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(pending_edits()[info.param].key);
                         });

}  // namespace
}  // namespace store_damage_window_test
