/*
 * Drives the cross-record link page through its widgets against a book written to a temporary
 * folder. Each test checks what reaches the links file, the growth log, the data_changed signal
 * and the prompt boxes. SetUp writes the chapters, characters, world item, map city and
 * relationship graph the page reads, and each test then builds the page with open(). The fixture's
 * helpers choose records in the paired combos, read the list rows and load the logged growth
 * events. The scripted prompter records every box shown and answers confirmations from its queue,
 * so a test queues answers before calling delete_selected.
 */
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/entity_catalog/entity_link_panel.h"
#include "app/growth/growth_tracking_service.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// Builds a character with only id, name and role set. The role defaults to empty, as for the
// elder, whose chooser label then shows the name alone.
Character link_page_character(const QString& id, const QString& name, const QString& role = {}) {
    Character::Init init;
    init.character_id = id;
    init.name = name;
    init.role = role;
    return Character(init);
}

// Builds a stored link with both times at testenv::OLD_TIME, so an edit's kept creation time and
// renewed update time can be told apart.
EntityLink link_page_link(const QString& id, const EntityKey& source, const QString& relation, const EntityKey& target,
                          const QString& description = {}) {
    return EntityLink(EntityLink::Init{.source_type = source.first,
                                       .source_id = source.second,
                                       .relation_type = relation,
                                       .target_type = target.first,
                                       .target_id = target.second,
                                       .description = description,
                                       .link_id = id,
                                       .created_at = testenv::OLD_TIME,
                                       .updated_at = testenv::OLD_TIME});
}

// Endpoints as type and id pairs. The first four match records SetUp writes, while GONE names an
// item no store holds, so links to it stand for links to deleted records.
const EntityKey LINK_PAGE_HERO{"character", "a"};
const EntityKey LINK_PAGE_ELDER{"character", "b"};
const EntityKey LINK_PAGE_SWORD{"world:item", "w1"};
const EntityKey LINK_PAGE_CHAPTER{"chapter", "c1"};
const EntityKey LINK_PAGE_GONE{"world:item", "gone"};

// A small book: two characters, a sword, a city, a chapter and one graph line between a node of
// 阿青 and a node of its own.
class EntityLinkPanelTest : public ::testing::Test {
public:  // the cases of a table act on the fixture
    // Members initialize in this listed order: paths needs book, store needs paths, and scope
    // needs prompts, so reordering these fields would break construction.
    TempFolder book;
    BookPaths paths{book.path()};
    EntityLinkRepository store{paths.entity_links()};
    ScriptedPrompter prompts;
    // Keeps the scripted prompter installed for the fixture's life, so boxes the page shows are
    // recorded in prompts.shown and answered from prompts.answers.
    ScopedPrompter scope{prompts};
    // Shared with every page the fixture opens; events() reads its repository to see what saves,
    // edits and deletes logged.
    std::shared_ptr<GrowthTrackingService> growth =
        std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    // Null until open(); the helpers dereference it, so each test opens the page before using
    // them.
    std::unique_ptr<EntityLinkPanel> panel;
    std::unique_ptr<QSignalSpy> changed;

    // Writes chapter c1, characters a and b, item w1, city m1, and a graph of node n1 (tied to
    // character a) and node n2 (tied to none) joined by one forward relation. The links file is
    // not written here, so open() without links leaves it absent.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(paths.data_dir()));
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("書"),
                                {Chapter(QStringLiteral("第一章"), QStringLiteral("正文"), QStringLiteral("下山"), {}, "c1")}));
        CharacterRepository(paths.characters())
            .save_all({link_page_character("a", QStringLiteral("阿青"), QStringLiteral("劍客")),
                       link_page_character("b", QStringLiteral("老人"))});
        WorldRepository(paths.world())
            .save_all({WorldEntry("item", QStringLiteral("木劍"), {{"effect", QStringLiteral("鋒利")}}, {}, "w1")});
        MapEntry::Init city;
        city.entry_id = "m1";
        city.kind = "city";
        city.name = QStringLiteral("河城");
        MapRepository(paths.map()).save_all({MapEntry(std::move(city))});
        CharacterNode::Init hero;
        hero.node_id = "n1";
        hero.name = QStringLiteral("阿青");
        hero.character_id = "a";
        CharacterNode::Init stranger;
        stranger.node_id = "n2";
        stranger.name = QStringLiteral("路人");
        CharacterRelation::Init relation;
        relation.source_node_id = "n1";
        relation.target_node_id = "n2";
        relation.relation_type = QStringLiteral("師徒");
        relation.direction = "forward";
        relation.description = QStringLiteral("傳授劍法");
        RelationshipGraphRepository(paths.character_relations())
            .save({CharacterNode(std::move(hero)), CharacterNode(std::move(stranger))}, {CharacterRelation(relation)});
    }

    // An empty list leaves the links file as it is rather than writing it empty, which lets a test
    // damage or pre-fill it first. The spy is made after the page, so anything emitted while
    // constructing is not counted.
    void open(const QList<EntityLink>& links = {}) {
        if (!links.isEmpty()) store.save_all(links);
        panel = std::make_unique<EntityLinkPanel>(book.path(), store, growth);
        changed = std::make_unique<QSignalSpy>(panel.get(), &EntityLinkPanel::data_changed);
    }
    // Sets the type first because the record combo is filled for the chosen type. A key not found
    // gives findData -1, which clears the selection.
    static void choose(QComboBox* type_combo, QComboBox* record_combo, const EntityKey& key) {
        type_combo->setCurrentIndex(type_combo->findData(key.first));
        record_combo->setCurrentIndex(record_combo->findData(key.second));
    }
    // Sets both ends, then the relation and the description, the way a user fills the form.
    void fill_form(const EntityKey& source, const QString& relation, const EntityKey& target,
                   const QString& description = {}) {
        choose(panel->source_type_combo, panel->source_record_combo, source);
        choose(panel->target_type_combo, panel->target_record_combo, target);
        panel->relation_combo->setCurrentText(relation);
        panel->description_edit->setPlainText(description);
    }
    // Reads back the item data rather than the labels, so checks compare directly against the
    // EntityKey constants.
    static EntityKey chosen(QComboBox* type_combo, QComboBox* record_combo) {
        return {type_combo->currentData().toString(), record_combo->currentData().toString()};
    }
    // Returns the visible row labels in list order, after any search filter.
    QStringList rows() const {
        QStringList texts;
        for (int row = 0; row < panel->list->count(); ++row) texts << panel->list->item(row)->text();
        return texts;
    }
    void select_row(int row) const { panel->list->setCurrentRow(row); }
    // Loads the growth history through the service's repository, so it shows what was stored.
    QList<GrowthEvent> events() const { return growth->repository().load().events; }
};

TEST_F(EntityLinkPanelTest, AddEditAndDeleteAreSavedLoggedAndReported) {
    open();
    QStringList labels;
    // The source type chooser lists five kinds in this order. With no records at all it is empty,
    // as a later test shows, so the list follows the stored data.
    for (int i = 0; i < panel->source_type_combo->count(); ++i) labels << panel->source_type_combo->itemText(i);
    EXPECT_EQ(labels, QString("人物 城市 物品 章節 關係圖人物").split(' '));
    choose(panel->source_type_combo, panel->source_record_combo, LINK_PAGE_HERO);
    // The hero's label joins name and role with a full-width bar. The elder has no role, is
    // labelled by name alone and sits at index 0.
    EXPECT_EQ(panel->source_record_combo->currentText(), QStringLiteral("阿青｜劍客"));
    EXPECT_EQ(panel->source_record_combo->itemText(0), QStringLiteral("老人"));
    // The preset relation list holds fourteen entries and starts on 持有, which a save keeps in the
    // form.
    EXPECT_EQ(panel->relation_combo->currentText(), QStringLiteral("持有"));
    EXPECT_EQ(panel->relation_combo->count(), 14);
    // Before any link exists the list already shows the graph line. Its n2 end has no character,
    // so the row uses the node name 路人.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("人物關係圖｜關係：阿青 → 路人｜類型：師徒｜說明：傳授劍法")}));
    // The status counts links and graph relations separately, here 0 and 1.
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("跨資料聯動 0｜人物關係 1"));

    // Add: a chapter may be linked to a foreshadow, a character to an item: any two kinds.
    fill_form(LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD, QStringLiteral("平時藏著"));
    // With no edit in progress, the save adds a link. It clears only the description and keeps
    // both ends and the relation, so a similar link can be added next.
    panel->save_link();
    ASSERT_EQ(store.load_all().size(), 1);
    const EntityLink added = store.load_all()[0];
    EXPECT_EQ(added.target_key(), LINK_PAGE_SWORD);
    EXPECT_EQ(added.description, QStringLiteral("平時藏著"));
    EXPECT_EQ(changed->count(), 1);
    EXPECT_TRUE(panel->description_edit->toPlainText().isEmpty());
    EXPECT_EQ(chosen(panel->source_type_combo, panel->source_record_combo), LINK_PAGE_HERO);
    EXPECT_EQ(chosen(panel->target_type_combo, panel->target_record_combo), LINK_PAGE_SWORD);
    EXPECT_EQ(panel->relation_combo->currentText(), QStringLiteral("持有"));
    const QString title = QStringLiteral("【人物】阿青 —持有→ 【物品】木劍");
    // The new link becomes the current row. Its detail text adds a summary of each end: the hero's
    // role and the sword's effect field.
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("聯動｜") + title);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("聯動已儲存，小說 AI 會自動讀取｜跨資料聯動 1｜人物關係 1"));
    EXPECT_EQ(panel->detail_text->toPlainText(),
              QStringLiteral("【人物】阿青 —持有→ 【物品】木劍\n說明：平時藏著\n\n來源摘要：劍客\n\n目標摘要：鋒利"));

    // Edit, saved unchanged but for the relation: same id and creation time, a new update time.
    store.save_all({link_page_link(added.link_id, LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD,
                                   QStringLiteral("平時藏著"))});
    // The store now holds the added link's id with OLD_TIME stamps. The reload makes the page see
    // them before the edit.
    panel->reload();
    // Edit mode loads the current row into the form, relabels the save button and shows cancel.
    // The added link is still current after the reload.
    panel->edit_selected();
    EXPECT_EQ(panel->editing_link_id(), added.link_id);
    EXPECT_EQ(panel->save_button->text(), QStringLiteral("儲存修改"));
    EXPECT_FALSE(panel->cancel_button->isHidden());
    EXPECT_EQ(panel->description_edit->toPlainText(), QStringLiteral("平時藏著"));
    panel->relation_combo->setCurrentText(QStringLiteral("裝備"));
    // In edit mode the save replaces the link with the same id instead of adding one, then leaves
    // edit mode.
    panel->save_link();
    ASSERT_EQ(store.load_all().size(), 1);
    const EntityLink edited = store.load_all()[0];
    EXPECT_EQ(edited.link_id, added.link_id);
    EXPECT_EQ(edited.relation_type, QStringLiteral("裝備"));
    EXPECT_EQ(edited.created_at, testenv::OLD_TIME);
    EXPECT_NE(edited.updated_at, testenv::OLD_TIME);
    EXPECT_FALSE(panel->editing_link_id());
    EXPECT_EQ(panel->save_button->text(), QStringLiteral("新增聯動"));
    EXPECT_TRUE(panel->cancel_button->isHidden());

    // Delete: declined, then confirmed.
    prompts.answers << false << true;
    // The first queued answer, false, declines, so the file keeps its link; the second confirms.
    panel->delete_selected();
    EXPECT_EQ(store.load_all().size(), 1);
    panel->delete_selected();
    EXPECT_TRUE(store.load_all().isEmpty());
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("確認刪除"), QStringLiteral("確認刪除")}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("確定刪除這筆資料聯動？原始人物、裝備或地圖資料不會被刪除。"));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("聯動已刪除，原始資料保持不變｜跨資料聯動 0｜人物關係 1"));
    // Three signals: the add, the edit and the confirmed delete. The declined delete sends none.
    EXPECT_EQ(changed->count(), 3);

    // Each change logs one event of entity type relation under the link's id. Before and after
    // hold the title and description joined by a bar, with no before for the add and no after for
    // the delete.
    const QList<GrowthEvent> logged = events();
    ASSERT_EQ(logged.size(), 3);
    const QString edited_title = QStringLiteral("【人物】阿青 —裝備→ 【物品】木劍");
    struct Expected {
        const char* event_type;
        QString name;
        QString before;
        QString after;
    };
    const QList<Expected> expected = {
        {"建立關係", title, {}, title + QStringLiteral("｜平時藏著")},
        {"更新關係", edited_title, title + QStringLiteral("｜平時藏著"), edited_title + QStringLiteral("｜平時藏著")},
        {"刪除關係", edited_title, edited_title + QStringLiteral("｜平時藏著"), {}},
    };
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logged[i].event_type(), QString::fromUtf8(expected[i].event_type));
        EXPECT_EQ(logged[i].entity_type(), QStringLiteral("relation"));
        EXPECT_EQ(logged[i].entity_id(), added.link_id);
        EXPECT_EQ(logged[i].entity_name(), expected[i].name);
        EXPECT_EQ(logged[i].before(), expected[i].before);
        EXPECT_EQ(logged[i].after(), expected[i].after);
        EXPECT_EQ(logged[i].source(), QStringLiteral("聯動中心"));
    }
}

// Every refusal of the page: the box, and the file, the log and the signal untouched.
TEST_F(EntityLinkPanelTest, GuardsShowTheirBoxAndChangeNothing) {
    // Each case acts on a freshly opened page holding l1 (hero to elder, relation mentor) and l2
    // (elder to the missing item). The rows are then l1, l2 and the graph line, in that order.
    struct Case {
        const char* what;
        std::function<void(EntityLinkPanelTest&)> act;
        const char* title;
        const char* text;
    };
    const QList<Case> cases = {
        {"same record at both ends",
         [](EntityLinkPanelTest& t) {
             t.fill_form(LINK_PAGE_HERO, QStringLiteral("相關"), LINK_PAGE_HERO);
             t.panel->save_link();
         },
         "聯動資料未完成", "資料不能與自己建立聯動。"},
        {"blank relation",
         [](EntityLinkPanelTest& t) {
             // An ASCII space and an ideographic space only. Once trimmed, the relation is empty
             // and fails the 1 to 100 character rule.
             t.fill_form(LINK_PAGE_HERO, QStringLiteral(" \u3000"), LINK_PAGE_ELDER);
             t.panel->save_link();
         },
         "聯動資料未完成", "聯動關係必須為 1 至 100 個字。"},
        {"twin differing in letter case",
         [](EntityLinkPanelTest& t) {
             // MENTOR differs from l1's mentor only in letter case, yet counts as the same name
             // between the same two records.
             t.fill_form(LINK_PAGE_HERO, QStringLiteral("MENTOR"), LINK_PAGE_ELDER);
             t.panel->save_link();
         },
         "聯動儲存失敗", "相同資料之間已有同名聯動。"},
        {"edit without a row",
         [](EntityLinkPanelTest& t) {
             // A search that matches nothing leaves no current row, so edit and delete have
             // nothing to act on.
             t.panel->search_edit->setText(QStringLiteral("找不到的字"));
             t.panel->edit_selected();
         },
         "尚未選取", "請先選取要編輯的聯動。"},
        {"delete without a row",
         [](EntityLinkPanelTest& t) {
             t.panel->search_edit->setText(QStringLiteral("找不到的字"));
             t.panel->delete_selected();
         },
         "尚未選取", "請先選取要刪除的聯動。"},
        {"edit a graph line",
         [](EntityLinkPanelTest& t) {
             // Row 2 is the graph line, listed after both links.
             t.select_row(2);
             t.panel->edit_selected();
         },
         "人物關係圖資料", "這筆關係請到「人物關係圖」頁面編輯。"},
        {"delete a graph line",
         [](EntityLinkPanelTest& t) {
             t.select_row(2);
             t.panel->delete_selected();
         },
         "人物關係圖資料", "這筆關係請到「人物關係圖」頁面刪除。"},
        {"edit a link to a deleted record",
         [](EntityLinkPanelTest& t) {
             // Row 1 is l2, whose target names no stored item.
             t.select_row(1);
             t.panel->edit_selected();
         },
         "來源資料已刪除", "這筆聯動含有已刪除資料，請刪除後重新建立。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the boxes and reopening for each case keeps one case's boxes and state from
        // reaching the next.
        prompts.shown.clear();
        open({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("mentor"), LINK_PAGE_ELDER),
              link_page_link("l2", LINK_PAGE_ELDER, QStringLiteral("持有"), LINK_PAGE_GONE)});
        // Captured after open() has written l1 and l2, so the comparison catches only what the act
        // changed.
        const QByteArray before = testenv::read_file(paths.entity_links());
        c.act(*this);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompts.shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(testenv::read_file(paths.entity_links()), before);
        // No refusal may leave the page in edit mode.
        EXPECT_FALSE(panel->editing_link_id());
        EXPECT_EQ(changed->count(), 0);
        EXPECT_TRUE(events().isEmpty());
    }
}

TEST_F(EntityLinkPanelTest, WithoutRecordsTheChoosersAreEmptyAndSavingSaysWhatIsMissing) {
    // Removing every source file leaves no records of any kind. Both choosers are empty and the
    // save refuses before writing, so the links file is never created.
    for (const QString& file : {paths.novel(), paths.characters(), paths.world(), paths.map(), paths.character_relations()})
        QFile::remove(file);
    open();
    EXPECT_EQ(panel->source_type_combo->count(), 0);
    EXPECT_EQ(panel->target_record_combo->count(), 0);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("跨資料聯動 0｜人物關係 0"));
    panel->save_link();
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("聯動資料未完成")}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("聯動必須選擇來源與目標資料。"));
    EXPECT_FALSE(QFile::exists(paths.entity_links()));
}

// Built for a book just opened, the first read takes the chapters from the manuscript it is
// handed; a reload reads novel.json.
TEST_F(EntityLinkPanelTest, TheOpenedManuscriptServesTheFirstRead) {
    // This manuscript holds chapter c0 while novel.json on disk holds c1, so the chapter labels
    // show which source was read.
    const NovelDocument opened(QStringLiteral("書"), {Chapter(QStringLiteral("序章"), {}, QStringLiteral("開端"), {}, "c0")});
    EntityLinkPanel page(book.path(), store, growth, opened);
    const auto chapter_names = [&] {
        // An empty id picks the chapter type and leaves no record chosen, so the record combo
        // lists every chapter.
        choose(page.source_type_combo, page.source_record_combo, {"chapter", {}});
        QStringList names;
        for (int i = 0; i < page.source_record_combo->count(); ++i) names << page.source_record_combo->itemText(i);
        return names;
    };
    EXPECT_EQ(chapter_names(), QStringList({QStringLiteral("序章｜開端")}));
    // After the reload the chapters come from novel.json, which SetUp wrote.
    page.reload();
    EXPECT_EQ(chapter_names(), QStringList({QStringLiteral("第一章｜下山")}));
}

TEST_F(EntityLinkPanelTest, ALinkToADeletedRecordIsFlaggedAndCanBeDeleted) {
    // A missing source shows as a placeholder in the row and adds a third count to the status. The
    // detail text gives only the target summary and a closing reminder.
    open({link_page_link("l1", LINK_PAGE_GONE, QStringLiteral("持有"), LINK_PAGE_HERO)});
    EXPECT_EQ(rows().first(), QStringLiteral("聯動｜【已刪除資料】 —持有→ 【人物】阿青"));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("跨資料聯動 1｜人物關係 1｜待修正 1"));
    EXPECT_EQ(panel->detail_text->toPlainText(),
              QStringLiteral("已刪除的來源資料 —持有→ 【人物】阿青\n\n目標摘要：劍客\n\n提醒：這筆聯動含有已刪除的原始資料。"));
    prompts.answers << true;
    panel->delete_selected();
    EXPECT_TRUE(store.load_all().isEmpty());
    // The delete is logged under the same placeholder title the row showed.
    EXPECT_EQ(events().last().entity_name(), QStringLiteral("【已刪除資料】 —持有→ 【人物】阿青"));
}

TEST_F(EntityLinkPanelTest, SearchFindsDescriptionsAndGraphLinesAndKeepsTheCurrentRow) {
    // l1's description holds Sword in mixed case. l2's row title contains the chapter type label,
    // so both can be found by search.
    open({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD, QStringLiteral("藏在Sword鞘裡")),
          link_page_link("l2", LINK_PAGE_CHAPTER, QStringLiteral("相關"), LINK_PAGE_ELDER)});
    EXPECT_EQ(rows().size(), 3);
    // Makes l2 current before searching, so later checks show where the selection goes.
    ASSERT_TRUE(panel->select_link("l2"));
    const auto listed = [this](const QString& keyword) {
        panel->search_edit->setText(keyword);
        return rows();
    };
    // Padded and differing in case, the keyword still matches: the search trims and ignores case.
    EXPECT_EQ(listed(QStringLiteral(" sWORD ")), QStringList({QStringLiteral("聯動｜【人物】阿青 —持有→ 【物品】木劍")}));
    // A graph line's relation type is searchable too. The detail text then shows that line, with
    // the reminder to edit it on the graph page.
    EXPECT_EQ(listed(QStringLiteral("師徒")), QStringList({QStringLiteral("人物關係圖｜關係：阿青 → 路人｜類型：師徒｜說明：傳授劍法")}));
    EXPECT_EQ(panel->detail_text->toPlainText(),
              QStringLiteral("【人物關係圖】\n關係：阿青 → 路人\n類型：師徒\n說明：傳授劍法\n\n請到「人物關係圖」頁面編輯或刪除。"));
    EXPECT_EQ(listed(QStringLiteral("章節")), QStringList({QStringLiteral("聯動｜【章節】第一章 —相關→ 【人物】老人")}));
    // With no match, both the list and the detail text are empty.
    EXPECT_TRUE(listed(QStringLiteral("無此字")).isEmpty());
    EXPECT_TRUE(panel->detail_text->toPlainText().isEmpty());
    // Clearing the search restores every row, and the current row falls on row 0 although l2 was
    // the last row shown.
    listed(QString());
    ASSERT_NE(panel->list->currentItem(), nullptr);
    EXPECT_EQ(panel->list->currentRow(), 0);
    // A plain reload, by contrast, keeps l2 at its row 1.
    ASSERT_TRUE(panel->select_link("l2"));
    panel->reload();
    EXPECT_EQ(panel->list->currentRow(), 1);
}

TEST_F(EntityLinkPanelTest, SwapAndCancelKeepTheForm) {
    open({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD, QStringLiteral("說明"))});
    fill_form(LINK_PAGE_CHAPTER, QStringLiteral("相關"), LINK_PAGE_ELDER);
    // Swapping exchanges both the type and the record of the two ends.
    panel->swap_endpoints();
    EXPECT_EQ(chosen(panel->source_type_combo, panel->source_record_combo), LINK_PAGE_ELDER);
    EXPECT_EQ(chosen(panel->target_type_combo, panel->target_record_combo), LINK_PAGE_CHAPTER);

    // Entering edit mode on the current l1 row overwrites the swapped form with l1's own ends.
    panel->edit_selected();
    EXPECT_EQ(chosen(panel->source_type_combo, panel->source_record_combo), LINK_PAGE_HERO);
    EXPECT_EQ(chosen(panel->target_type_combo, panel->target_record_combo), LINK_PAGE_SWORD);
    // Cancel leaves edit mode but keeps the form as filled, description included.
    panel->cancel_button->click();
    EXPECT_FALSE(panel->editing_link_id());
    EXPECT_EQ(panel->description_edit->toPlainText(), QStringLiteral("說明"));
    // Saved after cancelling, the form adds a new link: here a twin of the one it came from.
    panel->save_link();
    // The save is now an add, and the form equals l1, so it is refused as a duplicate and the
    // store keeps one link.
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("聯動儲存失敗")}));
    EXPECT_EQ(store.load_all().size(), 1);

    // The edited link was deleted by another writer: the save leaves edit mode and writes nothing.
    prompts.shown.clear();
    panel->edit_selected();
    // Another writer empties the file between entering edit mode and saving.
    store.save_all({});
    const QByteArray emptied = testenv::read_file(paths.entity_links());
    panel->reload();
    EXPECT_EQ(panel->editing_link_id(), QString("l1"));  // a reload keeps the mode
    // The save finds l1 gone and quietly drops edit mode: no box, no write, no signal.
    panel->save_link();
    EXPECT_FALSE(panel->editing_link_id());
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(testenv::read_file(paths.entity_links()), emptied);
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(EntityLinkPanelTest, AFailedWriteKeepsTheFormTheEditAndTheFile) {
    open({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD)});
    const QByteArray before = testenv::read_file(paths.entity_links());
    {
        // Writes to the links file fail with ENOSPC only inside this block, so the edit save and
        // the confirmed delete both fail while the later save succeeds.
        ScopedWriteFailure full_disk(paths.entity_links(), ENOSPC);
        panel->edit_selected();
        panel->description_edit->setPlainText(QStringLiteral("新的說明"));
        panel->save_link();
        prompts.answers << true;
        // The delete asks first and only then fails on writing, which makes three boxes in all.
        panel->delete_selected();
    }
    EXPECT_EQ(prompts.titles(),
              QStringList({QStringLiteral("聯動儲存失敗"), QStringLiteral("確認刪除"), QStringLiteral("聯動刪除失敗")}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存聯動資料：")));
    EXPECT_EQ(testenv::read_file(paths.entity_links()), before);
    EXPECT_EQ(panel->editing_link_id(), QString("l1"));
    EXPECT_EQ(panel->description_edit->toPlainText(), QStringLiteral("新的說明"));
    // The page's own list still holds the old link with an empty description: the failed write
    // changed neither memory nor disk.
    EXPECT_EQ(panel->links().size(), 1);
    EXPECT_TRUE(panel->links()[0].description.isEmpty());
    EXPECT_EQ(changed->count(), 0);
    EXPECT_TRUE(events().isEmpty());
    // Once writing works again the kept edit is saved.
    panel->save_link();
    EXPECT_EQ(store.load_all()[0].description, QStringLiteral("新的說明"));
}

TEST_F(EntityLinkPanelTest, AFailedGrowthRecordShowsNoBoxAndStillReportsTheChange) {
    // A truncated growth file makes logging fail. The link save must still succeed and signal,
    // with no box and the broken file left as it was.
    testenv::write_file(paths.growth_history(), "{");
    open();
    fill_form(LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD);
    panel->save_link();
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(store.load_all().size(), 1);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(testenv::read_file(paths.growth_history()), QByteArray("{"));
}

// A damaged store: the page opens with its box, and whatever the author does next writes nothing
// until a reload reads every store again.
TEST_F(EntityLinkPanelTest, DamagedStoresAreNeverWrittenOver) {
    struct Case {
        const char* what;
        QString file;
        const char* message_start;
    };
    const QList<Case> cases = {
        {"links", paths.entity_links(), "無法讀取聯動資料："},
        {"custom categories", paths.custom_categories(), "無法讀取自訂分類："},
        {"characters", paths.characters(), "無法讀取人物資料："},
    };
    const QList<EntityLink> stored = {link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.save_all(stored);
        // Custom categories may have no file yet. An empty capture means the file is removed
        // afterwards rather than written back empty.
        const QByteArray good = QFile::exists(c.file) ? testenv::read_file(c.file) : QByteArray();
        // Breaks this case's file with truncated JSON after the good links are saved, so opening
        // fails on whichever store it is.
        testenv::write_file(c.file, "{\"broken\": ");
        prompts.shown.clear();
        open();
        ASSERT_EQ(prompts.titles(), QStringList({QStringLiteral("聯動資料讀取失敗")}));
        EXPECT_TRUE(prompts.shown[0].text.startsWith(QString::fromUtf8(c.message_start))) << prompts.shown[0].text.toStdString();

        // Nothing is listed, so only the save can be tried.
        EXPECT_EQ(panel->list->count(), 0);
        const QByteArray links_before = testenv::read_file(paths.entity_links());
        // With a store unread, the save is refused with 無法編輯. Neither the broken file nor the
        // links file changes.
        panel->save_link();
        EXPECT_EQ(prompts.titles().last(), QStringLiteral("無法編輯"));
        EXPECT_EQ(testenv::read_file(c.file), QByteArray("{\"broken\": "));
        EXPECT_EQ(testenv::read_file(paths.entity_links()), links_before);
        EXPECT_EQ(changed->count(), 0);

        // Mended, the next reload lifts the refusal.
        if (good.isEmpty()) QFile::remove(c.file); else testenv::write_file(c.file, good);
        prompts.shown.clear();
        panel->reload();
        EXPECT_TRUE(prompts.shown.isEmpty());
        ASSERT_TRUE(panel->select_link("l1"));
        prompts.answers << true;
        panel->delete_selected();
        EXPECT_TRUE(store.load_all().isEmpty());
    }
}

// Read once, then another writer adds a link and a store of the catalog breaks: the failed reload
// keeps what the page shows, and the page refuses to write its older list over the newer file.
TEST_F(EntityLinkPanelTest, AFailedReloadKeepsThePageAndRefusesToWriteItsOlderList) {
    open({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD)});
    const QStringList shown_rows = rows();
    store.save_all({link_page_link("l1", LINK_PAGE_HERO, QStringLiteral("持有"), LINK_PAGE_SWORD),
                    link_page_link("l9", LINK_PAGE_ELDER, QStringLiteral("守護"), LINK_PAGE_HERO)});
    const QByteArray newer = testenv::read_file(paths.entity_links());
    // Breaks the map store after another writer has added l9, so the next reload fails.
    testenv::write_file(paths.map(), "[");
    panel->reload();
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("聯動資料讀取失敗")}));
    // The failed reload keeps the rows and links read before, without l9.
    EXPECT_EQ(rows(), shown_rows);
    EXPECT_EQ(panel->links().size(), 1);
    fill_form(LINK_PAGE_HERO, QStringLiteral("相關"), LINK_PAGE_ELDER);
    panel->save_link();
    ASSERT_TRUE(panel->select_link("l1"));
    panel->delete_selected();  // refused before the question
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("聯動資料讀取失敗"), QStringLiteral("無法編輯"),
                                             QStringLiteral("無法編輯")}));
    // The refusal text names the store that failed to read.
    EXPECT_TRUE(prompts.shown[1].text.contains(QStringLiteral("無法讀取地圖資料：")));
    // The newer file holding l9 is left as the other writer wrote it.
    EXPECT_EQ(testenv::read_file(paths.entity_links()), newer);
    EXPECT_EQ(changed->count(), 0);
}

}  // namespace
