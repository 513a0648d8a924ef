// The hand correction of an analysis proposal: what the tables offer, how rows become records
// (kept, moved between kinds, added), which rows are dropped or refused, and that a refusal keeps
// the dialog open with its edits.
#include "app/manuscript_analysis/analysis_proposal_editor_dialog.h"

#include "app/books/book_paths.h"
#include "app/world/custom_category_repository.h"
#include "app/world/world_schema_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Editor = AnalysisProposalEditorDialog;

// The three ids are fixed 32-character strings. Tests compare an edited record's id with them to
// tell a record that was kept from one made anew. Fresh ids are only checked for inequality and
// for a length of 32.
const QString LIN_ID = QStringLiteral("11111111111111111111111111111111");
const QString SWORD_ID = QStringLiteral("22222222222222222222222222222222");
const QString MOUNTAIN_ID = QStringLiteral("33333333333333333333333333333333");
// Key of the custom category that SetUp saves with the label 魔法. The registry therefore lists it
// after the built-in categories, and link ends show it under its raw key.
const QString MAGIC_KEY = QStringLiteral("custom_00000000000a");
// Title that every refusal warning must carry. expect_refused compares it exactly.
const QString REFUSED = QStringLiteral("無法套用人工修正");

// One record in each collection (a character, an equipment entry, a region, a link and an identity
// update), plus warnings and counters. Every value differs from the dialog's defaults, so a kept
// record can be told from a rebuilt one.
ManuscriptAnalysisProposal editor_sample_proposal() {
    ManuscriptAnalysisProposal proposal{.source_path = QStringLiteral("/稿/舊稿.txt"),
                                        .source_format = QStringLiteral("txt"),
                                        .source_document = NovelDocument(QStringLiteral("舊稿")),
                                        .target_state_digest = QStringLiteral("ab12")};
    // The alias has no column in the entity table. When it survives an edit, the character record
    // was reused rather than rebuilt.
    proposal.characters = {Character({.name = QStringLiteral("林默"), .alias = QStringLiteral("阿默"),
                                      .notes = QStringLiteral("主角"), .character_id = LIN_ID})};
    // Four fields and a tag. Only notes feeds the note column. The rest show which fields survive
    // a change of world category.
    proposal.world_entries = {WorldEntry(QStringLiteral("equipment"), QStringLiteral("黑劍"),
                                         {{QStringLiteral("owner"), QStringLiteral("林默")},
                                          {QStringLiteral("slot"), QStringLiteral("右手")},
                                          {QStringLiteral("type"), QStringLiteral("長劍")},
                                          {QStringLiteral("notes"), QStringLiteral("古劍")}},
                                         {QStringLiteral("神兵")}, SWORD_ID, testenv::OLD_TIME, testenv::OLD_TIME)};
    // Geometry of 300/200/400/300, a colour and an affiliation, all unlike the defaults a new map
    // entry gets. A kind change within the map family can then be told from a new entry.
    proposal.map_entries = {MapEntry({.kind = QStringLiteral("region"),
                                      .name = QStringLiteral("青雲山"),
                                      .x = 300,
                                      .y = 200,
                                      .width = 400,
                                      .height = 300,
                                      .color = QStringLiteral("#112233"),
                                      .affiliation = QStringLiteral("青雲門"),
                                      .description = QStringLiteral("宗門所在"),
                                      .entry_id = MOUNTAIN_ID,
                                      .created_at = testenv::OLD_TIME,
                                      .updated_at = testenv::OLD_TIME})};
    proposal.link_specs = {LinkSpec(QStringLiteral("character"), QStringLiteral("林默"), QStringLiteral("持有"),
                                    QStringLiteral("world:equipment"), QStringLiteral("黑劍"),
                                    QStringLiteral("主角的佩劍"))};
    // Arguments run previous name, canonical name, aliases, evidence, confidence. The table shows
    // confidence before evidence and joins the aliases with 、, as ShowsTheProposalInItsThreeTables
    // expects.
    proposal.identity_updates = {CharacterIdentityUpdate(QStringLiteral("少女"), QStringLiteral("林瑤"),
                                                         {QStringLiteral("白衣少女"), QStringLiteral("少女")},
                                                         QStringLiteral("她就是林瑤"), QStringLiteral("高"))};
    proposal.warnings = {QStringLiteral("只分析了前半")};
    // The counters appear in no table. ApplyingUnchangedRowsGivesTheSameProposal expects them back
    // as they are.
    proposal.analyzed_chars = 120;
    proposal.total_chars = 5000;
    proposal.chunk_count = 2;
    return proposal;
}

// The dialog puts a combo box, not an item, in each type column. A missing box is recorded as a
// non-fatal failure naming the cell.
QComboBox* editor_type_box(QTableWidget* table, int row, int column) {
    auto* box = qobject_cast<QComboBox*>(table->cellWidget(row, column));
    EXPECT_NE(box, nullptr) << "no drop-down at row " << row << ", column " << column;
    return box;
}

// Matches on the item data, the type key such as world:equipment, not on the shown label. An
// unknown key fails the assertion before the index is changed.
void choose_type(QTableWidget* table, int row, int column, const QString& type) {
    QComboBox* box = editor_type_box(table, row, column);
    const int index = box->findData(type);
    ASSERT_GE(index, 0) << type.toStdString() << " is not offered";
    box->setCurrentIndex(index);
}

// Type cells are read by their data key. Expected rows therefore list keys rather than labels.
QString chosen_type(QTableWidget* table, int row, int column) {
    return editor_type_box(table, row, column)->currentData().toString();
}

// Writes into the cell's existing item. Every row the dialog creates, loaded or added, is expected
// to hold an item in each text column.
void set_cell(QTableWidget* table, int row, int column, const QString& value) { table->item(row, column)->setText(value); }

// Column 0 is the 收入 column. Its check state decides whether the row is read at all on apply.
void set_ticked(QTableWidget* table, int row, bool ticked) {
    table->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

// Starts at column 1, skipping the tick. Widget cells give their chosen key and the others their
// text, so expected lists mix keys and texts.
QStringList row_texts(QTableWidget* table, int row) {
    QStringList texts;
    for (int column = 1; column < table->columnCount(); ++column)
        texts << (table->cellWidget(row, column) ? chosen_type(table, row, column) : table->item(row, column)->text());
    return texts;
}

// Starts at column 0, so every header list begins with 收入.
QStringList header_texts(QTableWidget* table) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) texts << table->horizontalHeaderItem(column)->text();
    return texts;
}

// Pairs of (data key, shown label) in the combo's own order. Tests compare whole lists, so order
// counts.
QList<QPair<QString, QString>> offered(QComboBox* box) {
    QList<QPair<QString, QString>> choices;
    for (int i = 0; i < box->count(); ++i) choices.append({box->itemData(i).toString(), box->itemText(i)});
    return choices;
}

// Each test gets a fresh temporary book folder holding one custom category, a prompter that
// collects the dialog's warnings, a registry read from that folder, the sample proposal and the
// allowed link types.
class ProposalEditorTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScriptedPrompter prompts;
    // Declared after prompts, so it is built after it and torn down before it. The warnings the
    // dialog raises land in prompts.shown for the whole test.
    ScopedPrompter scope{prompts};
    // Held by pointer because it can only be built in SetUp, once the custom category file is on
    // disk.
    std::unique_ptr<WorldSchemaRegistry> registry;
    // Tests may replace or edit this before open_editor, which hands it to the dialog at
    // construction.
    ManuscriptAnalysisProposal proposal = editor_sample_proposal();
    // The link-end choices come from this set. The dialog sorts them by key text, gives the map
    // keys their map labels, and shows world keys as 設定－ plus the raw key, the custom one
    // included.
    QSet<QString> link_types{QStringLiteral("world:equipment"), QStringLiteral("character"),
                             QStringLiteral("map:region"), QStringLiteral("graph_character"),
                             QStringLiteral("world:") + MAGIC_KEY, QStringLiteral("map:faction"),
                             QStringLiteral("map:city")};

    // The data folder must exist before the custom categories are saved. The registry is created
    // only after the save, so it sees the custom category.
    void SetUp() override {
        QDir().mkpath(folder.file(QStringLiteral("data")));
        CustomCategoryRepository(BookPaths(folder.path()).custom_categories())
            .save_all({CustomCategoryDefinition(MAGIC_KEY, QStringLiteral("魔法"),
                                                {{QStringLiteral("field_000000000a"), QStringLiteral("效果")}})});
        registry = std::make_unique<WorldSchemaRegistry>(folder.path());
    }

    // Shown so that later isVisible checks can measure whether apply or cancel hid the dialog.
    std::unique_ptr<Editor> open_editor() {
        auto editor = std::make_unique<Editor>(proposal, *registry, link_types);
        editor->show();
        return editor;
    }

    // Presses "套用到預覽" and expects it to pass: the edited proposal.
    ManuscriptAnalysisProposal apply_ok(Editor& editor) {
        // A passing apply raises no prompt, accepts the dialog, hides it and offers an edited
        // proposal.
        editor.apply_button->click();
        EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.shown.value(0).text.toStdString();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_FALSE(editor.isVisible());
        EXPECT_TRUE(editor.edited_proposal().has_value());
        // value_or returns the untouched proposal when apply failed, so the caller's checks fail
        // on values instead of reaching an empty optional.
        return editor.edited_proposal().value_or(proposal);
    }

    // Presses "套用到預覽" and expects exactly one refusal with `message`, the dialog left open.
    void expect_refused(Editor& editor, const QString& message) {
        // Needs exactly one prompt, so callers clear prompts.shown before each reuse. The edited
        // proposal stays empty after a refusal.
        editor.apply_button->click();
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts.shown[0].title, REFUSED);
        EXPECT_EQ(prompts.shown[0].text, message);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_FALSE(editor.edited_proposal().has_value());
    }
};

// Covers only what the dialog offers on opening: title, fixed size, modality, tab names, headers,
// row contents and the choices in each type box.
TEST_F(ProposalEditorTest, ShowsTheProposalInItsThreeTables) {
    auto editor = open_editor();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("人工修正分析結果"));
    EXPECT_EQ(editor->size(), QSize(1080, 680));
    EXPECT_TRUE(editor->isModal());
    EXPECT_EQ(editor->tabs->tabText(0), QStringLiteral("人物／物品／設定／地點"));
    EXPECT_EQ(editor->tabs->tabText(1), QStringLiteral("人物與資料聯動"));
    EXPECT_EQ(editor->tabs->tabText(2), QStringLiteral("人物身分更新"));
    EXPECT_EQ(header_texts(editor->entity_table),
              (QStringList{QStringLiteral("收入"), QStringLiteral("分類"), QStringLiteral("名稱"), QStringLiteral("辨識說明／備註")}));
    EXPECT_EQ(header_texts(editor->link_table),
              (QStringList{QStringLiteral("收入"), QStringLiteral("來源類型"), QStringLiteral("來源名稱"), QStringLiteral("關係"),
                           QStringLiteral("目標類型"), QStringLiteral("目標名稱"), QStringLiteral("說明")}));
    EXPECT_EQ(header_texts(editor->identity_table),
              (QStringList{QStringLiteral("收入"), QStringLiteral("原稱／舊名"), QStringLiteral("正式名稱"),
                           QStringLiteral("別名／稱號"), QStringLiteral("信心"), QStringLiteral("原文證據")}));
    // All three tables share the same display settings. Every row loaded from the proposal starts
    // ticked.
    for (QTableWidget* table : {editor->entity_table, editor->link_table, editor->identity_table}) {
        EXPECT_FALSE(table->verticalHeader()->isVisible());
        EXPECT_TRUE(table->alternatingRowColors());
        EXPECT_TRUE(table->horizontalHeader()->stretchLastSection());
        for (int row = 0; row < table->rowCount(); ++row) EXPECT_EQ(table->item(row, 0)->checkState(), Qt::Checked);
    }

    // Characters, then world entries, then map entries; the note column per kind.
    ASSERT_EQ(editor->entity_table->rowCount(), 3);
    // The note column shows a character's notes, a world entry's notes field (not owner, slot or
    // type), and a map entry's description.
    EXPECT_EQ(row_texts(editor->entity_table, 0), (QStringList{QStringLiteral("character"), QStringLiteral("林默"), QStringLiteral("主角")}));
    EXPECT_EQ(row_texts(editor->entity_table, 1),
              (QStringList{QStringLiteral("world:equipment"), QStringLiteral("黑劍"), QStringLiteral("古劍")}));
    EXPECT_EQ(row_texts(editor->entity_table, 2),
              (QStringList{QStringLiteral("map:region"), QStringLiteral("青雲山"), QStringLiteral("宗門所在")}));
    ASSERT_EQ(editor->link_table->rowCount(), 1);
    EXPECT_EQ(row_texts(editor->link_table, 0),
              (QStringList{QStringLiteral("character"), QStringLiteral("林默"), QStringLiteral("持有"), QStringLiteral("world:equipment"),
                           QStringLiteral("黑劍"), QStringLiteral("主角的佩劍")}));
    ASSERT_EQ(editor->identity_table->rowCount(), 1);
    EXPECT_EQ(row_texts(editor->identity_table, 0),
              (QStringList{QStringLiteral("少女"), QStringLiteral("林瑤"), QStringLiteral("白衣少女、少女"), QStringLiteral("高"),
                           QStringLiteral("她就是林瑤")}));

    // Kinds: 人物, every registry category in its order under its label, then the map kinds.
    const auto kinds = offered(editor_type_box(editor->entity_table, 0, Editor::ENTITY_TYPE));
    // One character kind, one kind per registry category, then three map kinds. With N categories
    // that is N + 4 choices.
    ASSERT_EQ(kinds.size(), 1 + registry->schemas().size() + 3);
    EXPECT_EQ(kinds[0], qMakePair(QStringLiteral("character"), QStringLiteral("人物")));
    for (int i = 0; i < registry->schemas().size(); ++i)
        EXPECT_EQ(kinds[1 + i], qMakePair(QStringLiteral("world:") + registry->schemas()[i].key, registry->schemas()[i].label));
    // world:item is the registry's first category. The custom one comes last among them, at index
    // schemas().size() because index 0 is 人物.
    EXPECT_EQ(kinds[1], qMakePair(QStringLiteral("world:item"), QStringLiteral("物品")));
    EXPECT_EQ(kinds[registry->schemas().size()], qMakePair(QStringLiteral("world:") + MAGIC_KEY, QStringLiteral("魔法")));
    // The map kinds keep the order region, city, faction, which is not sorted, unlike the link
    // ends below.
    EXPECT_EQ(kinds.mid(kinds.size() - 3),
              (QList<QPair<QString, QString>>{{QStringLiteral("map:region"), QStringLiteral("地圖－地區")},
                                              {QStringLiteral("map:city"), QStringLiteral("地圖－城市")},
                                              {QStringLiteral("map:faction"), QStringLiteral("地圖－勢力")}}));

    // Link ends: the allowed types sorted by key text, with their labels.
    const QList<QPair<QString, QString>> link_choices{
        {QStringLiteral("character"), QStringLiteral("人物")},
        {QStringLiteral("graph_character"), QStringLiteral("關係圖人物")},
        {QStringLiteral("map:city"), QStringLiteral("地圖－城市")},
        {QStringLiteral("map:faction"), QStringLiteral("地圖－勢力")},
        {QStringLiteral("map:region"), QStringLiteral("地圖－地區")},
        {QStringLiteral("world:") + MAGIC_KEY, QStringLiteral("設定－") + MAGIC_KEY},
        {QStringLiteral("world:equipment"), QStringLiteral("設定－equipment")},
    };
    // The source and target boxes offer the same list when no stored value lies outside it.
    EXPECT_EQ(offered(editor_type_box(editor->link_table, 0, Editor::LINK_SOURCE_TYPE)), link_choices);
    EXPECT_EQ(offered(editor_type_box(editor->link_table, 0, Editor::LINK_TARGET_TYPE)), link_choices);
}

// A stored type missing from the choices is appended as one extra choice whose label is its key.
// It is selected, and it comes back unchanged on apply.
TEST_F(ProposalEditorTest, AStoredTypeOutsideTheChoicesIsOfferedAsItselfAndKept) {
    const QString unknown_category = QStringLiteral("custom_0000000000ff");
    proposal.world_entries.append(WorldEntry(unknown_category, QStringLiteral("禁咒")));
    proposal.link_specs = {LinkSpec(QStringLiteral("character"), QStringLiteral("林默"), QStringLiteral("遇見"),
                                    QStringLiteral("world:monster"), QStringLiteral("山魈"))};
    auto editor = open_editor();
    // Entity rows run characters, then world entries, then map entries. The appended world entry
    // is therefore row 2, before the region.
    QComboBox* kind = editor_type_box(editor->entity_table, 2, Editor::ENTITY_TYPE);
    // N + 4 regular kinds plus the one stored type, so N + 5.
    EXPECT_EQ(kind->count(), 1 + registry->schemas().size() + 3 + 1);
    EXPECT_EQ(kind->currentText(), QStringLiteral("world:") + unknown_category);
    EXPECT_EQ(kind->currentData().toString(), QStringLiteral("world:") + unknown_category);
    QComboBox* target = editor_type_box(editor->link_table, 0, Editor::LINK_TARGET_TYPE);
    // The seven link types plus world:monster. Only the box whose stored value it is gets the
    // extra entry.
    EXPECT_EQ(target->count(), link_types.size() + 1);
    EXPECT_EQ(target->currentText(), QStringLiteral("world:monster"));
    // The other end does not get it.
    EXPECT_EQ(editor_type_box(editor->link_table, 0, Editor::LINK_SOURCE_TYPE)->count(), link_types.size());

    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    ASSERT_EQ(edited.world_entries.size(), 2);
    EXPECT_EQ(edited.world_entries[1].category, unknown_category);
    // The link comes back equal although world:monster is not among the allowed link types.
    EXPECT_EQ(edited.link_specs, proposal.link_specs);
}

// Applying without edits rebuilds every collection equal to the input. Source path, format,
// document, digest, warnings and counters pass through unchanged.
TEST_F(ProposalEditorTest, ApplyingUnchangedRowsGivesTheSameProposal) {
    auto editor = open_editor();
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    EXPECT_EQ(edited.characters, proposal.characters);
    EXPECT_EQ(edited.world_entries, proposal.world_entries);
    EXPECT_EQ(edited.map_entries, proposal.map_entries);
    EXPECT_EQ(edited.link_specs, proposal.link_specs);
    EXPECT_EQ(edited.identity_updates, proposal.identity_updates);
    EXPECT_EQ(edited.source_path, proposal.source_path);
    EXPECT_EQ(edited.source_format, proposal.source_format);
    // Compared through to_dict.
    EXPECT_EQ(edited.source_document.to_dict(), proposal.source_document.to_dict());
    EXPECT_EQ(edited.target_state_digest, proposal.target_state_digest);
    EXPECT_EQ(edited.warnings, proposal.warnings);
    EXPECT_EQ(edited.analyzed_chars, 120);
    EXPECT_EQ(edited.total_chars, 5000);
    EXPECT_EQ(edited.chunk_count, 2);
}

// One entity row edited (every other row unticked): the record it becomes. Rows 0 to 2 are the
// sample's character, equipment and region; row 3 is added by hand.
TEST_F(ProposalEditorTest, ARowKeepsItsRecordOnlyWithinItsFamily) {
    using Check = std::function<void(const ManuscriptAnalysisProposal&)>;
    // One case per edit: which row, the type key chosen, the name and note typed, and the checks
    // on the proposal that results.
    struct Case {
        const char* what;
        int row;
        QString type;
        QString name;
        QString note;
        Check check;
    };
    // Each helper checks that the other two collections are empty and returns the single record.
    // When there is none, it returns a placeholder named ? so later checks fail on values instead
    // of indexing an empty list.
    const auto only_character = [](const ManuscriptAnalysisProposal& p) {
        EXPECT_TRUE(p.world_entries.isEmpty() && p.map_entries.isEmpty());
        EXPECT_EQ(p.characters.size(), 1);
        return p.characters.value(0, Character({.name = QStringLiteral("?")}));
    };
    const auto only_world = [](const ManuscriptAnalysisProposal& p) {
        EXPECT_TRUE(p.characters.isEmpty() && p.map_entries.isEmpty());
        EXPECT_EQ(p.world_entries.size(), 1);
        return p.world_entries.value(0, WorldEntry(QStringLiteral("item"), QStringLiteral("?")));
    };
    const auto only_map = [](const ManuscriptAnalysisProposal& p) {
        EXPECT_TRUE(p.characters.isEmpty() && p.world_entries.isEmpty());
        EXPECT_EQ(p.map_entries.size(), 1);
        MapEntryFields placeholder;
        placeholder.kind = QStringLiteral("city");
        placeholder.name = QStringLiteral("?");
        return p.map_entries.value(0, MapEntry(placeholder));
    };
    // A new map entry is placed at x 800, y 500 with a kind-specific size and colour, no
    // affiliation, and a fresh 32-character id unlike the source row's id.
    const auto new_map_entry = [&](const QString& kind, double width, double height, const QString& color,
                                   const QString& old_id) {
        return [=](const ManuscriptAnalysisProposal& p) {
            const MapEntry entry = only_map(p);
            EXPECT_EQ(entry.kind, kind);
            EXPECT_EQ(QList<double>({entry.x, entry.y, entry.width, entry.height}), QList<double>({800, 500, width, height}));
            EXPECT_EQ(entry.color, color);
            EXPECT_EQ(entry.affiliation, QString());
            EXPECT_NE(entry.entry_id, old_id);
            EXPECT_EQ(entry.entry_id.size(), 32);
        };
    };
    const QString notes = QStringLiteral("notes");
    // Within a family (character, world, map), a type change keeps the id, timestamps, tags and
    // geometry. Across families, a new record with a new id is made. Row 3 is the hand-added row.
    const std::vector<Case> cases = {
        {"a renamed character keeps its card", 0, QStringLiteral("character"), QStringLiteral("林默然"), QStringLiteral("改名"),
         [&](const auto& p) {
             const Character character = only_character(p);
             EXPECT_EQ(character.character_id, LIN_ID);
             EXPECT_EQ(character.name, QStringLiteral("林默然"));
             EXPECT_EQ(character.alias, QStringLiteral("阿默"));
             EXPECT_EQ(character.notes, QStringLiteral("改名"));
         }},
        {"a character made a city is a new city at the centre", 0, QStringLiteral("map:city"), QStringLiteral("林城"),
         QStringLiteral("城"), [&](const auto& p) {
             // City defaults: 26 by 26, colour #C00000.
             new_map_entry(QStringLiteral("city"), 26, 26, QStringLiteral("#C00000"), LIN_ID)(p);
             EXPECT_EQ(only_map(p).name, QStringLiteral("林城"));
             EXPECT_EQ(only_map(p).description, QStringLiteral("城"));
         }},
        {"a character made equipment is a new entry with the note", 0, QStringLiteral("world:equipment"),
         QStringLiteral("林默"), QStringLiteral("說明"), [&](const auto& p) {
             const WorldEntry entry = only_world(p);
             EXPECT_NE(entry.entry_id, LIN_ID);
             // A new world entry carries only the note, under notes, and no tags.
             EXPECT_EQ(entry.fields, (WorldFields{{notes, QStringLiteral("說明")}}));
             EXPECT_TRUE(entry.tags.isEmpty());
         }},
        {"equipment made a skill keeps only the skill's fields", 1, QStringLiteral("world:skill"), QStringLiteral("黑劍訣"),
         QStringLiteral("劍法"), [&](const auto& p) {
             const WorldEntry entry = only_world(p);
             EXPECT_EQ(entry.category, QStringLiteral("skill"));
             EXPECT_EQ(entry.name, QStringLiteral("黑劍訣"));
             EXPECT_EQ(entry.entry_id, SWORD_ID);
             EXPECT_EQ(entry.tags, QStringList{QStringLiteral("神兵")});
             EXPECT_EQ(entry.created_at, testenv::OLD_TIME);
             EXPECT_EQ(entry.updated_at, testenv::OLD_TIME);
             // The id, tags and both timestamps are kept. Of the old fields only type survives the
             // move to skill, and notes takes the new note.
             EXPECT_EQ(entry.fields, (WorldFields{{QStringLiteral("type"), QStringLiteral("長劍")}, {notes, QStringLiteral("劍法")}}));
         }},
        {"equipment left in its category keeps every field, an emptied note too", 1, QStringLiteral("world:equipment"),
         QStringLiteral("玄劍"), QString(), [&](const auto& p) {
             const WorldEntry entry = only_world(p);
             EXPECT_EQ(entry.entry_id, SWORD_ID);
             // Owner, slot and type stay. The emptied note is kept as an empty notes field, not
             // removed.
             EXPECT_EQ(entry.fields, (WorldFields{{QStringLiteral("owner"), QStringLiteral("林默")},
                                                  {QStringLiteral("slot"), QStringLiteral("右手")},
                                                  {QStringLiteral("type"), QStringLiteral("長劍")},
                                                  {notes, QString()}}));
         }},
        {"equipment made a custom category keeps no field", 1, QStringLiteral("world:") + MAGIC_KEY, QStringLiteral("黑劍"),
         QStringLiteral("魔劍"), [&](const auto& p) {
             const WorldEntry entry = only_world(p);
             EXPECT_EQ(entry.category, MAGIC_KEY);
             EXPECT_EQ(entry.entry_id, SWORD_ID);
             // The custom category keeps no field, and the note 魔劍 is not stored as notes either.
             EXPECT_TRUE(entry.fields.isEmpty());
         }},
        {"equipment made a character is a new card", 1, QStringLiteral("character"), QStringLiteral("黑劍"),
         QStringLiteral("劍靈"), [&](const auto& p) {
             const Character character = only_character(p);
             // The character is rebuilt, so it has a fresh id and no alias.
             EXPECT_NE(character.character_id, SWORD_ID);
             EXPECT_EQ(character.notes, QStringLiteral("劍靈"));
             EXPECT_EQ(character.alias, QString());
         }},
        {"a region made a faction keeps place, size and look", 2, QStringLiteral("map:faction"), QStringLiteral("青雲門"),
         QStringLiteral("門派"), [&](const auto& p) {
             const MapEntry entry = only_map(p);
             EXPECT_EQ(entry.kind, QStringLiteral("faction"));
             EXPECT_EQ(entry.entry_id, MOUNTAIN_ID);
             // Region to faction keeps position, size, colour, affiliation and creation time. Only
             // the kind, name and description (from the note) change.
             EXPECT_EQ(QList<double>({entry.x, entry.y, entry.width, entry.height}), QList<double>({300, 200, 400, 300}));
             EXPECT_EQ(entry.color, QStringLiteral("#112233"));
             EXPECT_EQ(entry.affiliation, QStringLiteral("青雲門"));
             EXPECT_EQ(entry.description, QStringLiteral("門派"));
             EXPECT_EQ(entry.created_at, testenv::OLD_TIME);
         }},
        {"a region made a location is a new entry", 2, QStringLiteral("world:location"), QStringLiteral("青雲山"),
         QStringLiteral("山"), [&](const auto& p) {
             const WorldEntry entry = only_world(p);
             // Map to world crosses families: a new id, with the note stored as notes.
             EXPECT_NE(entry.entry_id, MOUNTAIN_ID);
             EXPECT_EQ(entry.fields, (WorldFields{{notes, QStringLiteral("山")}}));
         }},
        {"a row added by hand as a character", 3, QStringLiteral("character"), QStringLiteral("柳青"), QStringLiteral("人工新增"),
         [&](const auto& p) {
             const Character character = only_character(p);
             EXPECT_EQ(character.name, QStringLiteral("柳青"));
             EXPECT_EQ(character.notes, QStringLiteral("人工新增"));
             // A hand-added row gets a generated 32-character id.
             EXPECT_EQ(character.character_id.size(), 32);
         }},
        {"a row added by hand as a region takes the region defaults", 3, QStringLiteral("map:region"), QStringLiteral("北原"),
         QString(), new_map_entry(QStringLiteral("region"), 280, 190, QStringLiteral("#70AD47"), QString())},
        {"a row added by hand as a faction takes the faction defaults", 3, QStringLiteral("map:faction"), QStringLiteral("魔教"),
         QString(), new_map_entry(QStringLiteral("faction"), 340, 230, QStringLiteral("#ED7D31"), QString())},
        {"a new entry with an empty note has no notes field", 3, QStringLiteral("world:skill"), QStringLiteral("御劍"), QString(),
         [&](const auto& p) { EXPECT_TRUE(only_world(p).fields.isEmpty()); }},
    };
    // Each case uses a fresh dialog. A row is added first so that row 3 exists, then every other
    // row is unticked, so exactly one record comes out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        auto editor = open_editor();
        editor->add_entity_row();
        for (int row = 0; row < editor->entity_table->rowCount(); ++row) set_ticked(editor->entity_table, row, row == c.row);
        choose_type(editor->entity_table, c.row, Editor::ENTITY_TYPE, c.type);
        // The name is padded with an ASCII space and an ideographic space (U+3000). The checks
        // expect the bare name, so both kinds of space are trimmed.
        set_cell(editor->entity_table, c.row, Editor::ENTITY_NAME, QStringLiteral(" ") + c.name + QStringLiteral("\u3000"));
        set_cell(editor->entity_table, c.row, Editor::ENTITY_NOTE, c.note);
        c.check(apply_ok(*editor));
    }
}

// Ticked entity rows added by hand to an empty proposal, each (type, name, ticked).
TEST_F(ProposalEditorTest, EntityRowsOfOneKindMustDifferInName) {
    // A hand-added row: its type key, name and tick.
    struct Row {
        QString type;
        QString name;
        bool ticked = true;
    };
    // An empty refusal means the apply must pass and yield `kept` records across all three
    // collections.
    struct Case {
        const char* what;
        QList<Row> rows;
        QString refusal;  // empty: accepted, giving `kept` records
        int kept = 0;
    };
    const QString person = QStringLiteral("character");
    // The refusal quotes the later of the two rows, as typed and trimmed. " 林默 " is reported
    // without its spaces, and STRASSE rather than Straße.
    const auto duplicate = [](const QString& name) {
        return QStringLiteral("「") + name + QStringLiteral("」在相同分類中重複，請取消其中一筆。");
    };
    // Names are compared within one kind only, after trimming and full case folding (ß folds to
    // ss). Unticked rows take no part.
    const std::vector<Case> cases = {
        {"one name in two kinds", {{person, QStringLiteral("林默")}, {QStringLiteral("world:item"), QStringLiteral("林默")}}, {}, 2},
        {"names differing in letter case", {{person, QStringLiteral("Lin")}, {person, QStringLiteral("LIN")}}, duplicate(QStringLiteral("LIN"))},
        {"full case folding", {{QStringLiteral("map:city"), QStringLiteral("Straße")}, {QStringLiteral("map:city"), QStringLiteral("STRASSE")}},
         duplicate(QStringLiteral("STRASSE"))},
        {"names differing in white space at the ends", {{person, QStringLiteral("林默")}, {person, QStringLiteral(" 林默 ")}},
         duplicate(QStringLiteral("林默"))},
        {"an unticked twin", {{person, QStringLiteral("林默"), false}, {person, QStringLiteral("林默")}}, {}, 1},
    };
    // Empty proposal, so only the rows added here exist.
    proposal = ManuscriptAnalysisProposal{.source_path = QStringLiteral("x"), .source_format = QStringLiteral("txt"),
                                          .source_document = NovelDocument(), .target_state_digest = QString()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        auto editor = open_editor();
        for (const Row& row : c.rows) {
            editor->add_entity_row();
            // add_entity_row appends, so the new row is always the last one.
            const int at = editor->entity_table->rowCount() - 1;
            choose_type(editor->entity_table, at, Editor::ENTITY_TYPE, row.type);
            set_cell(editor->entity_table, at, Editor::ENTITY_NAME, row.name);
            set_ticked(editor->entity_table, at, row.ticked);
        }
        // Refusal cases have no records to count.
        if (!c.refusal.isEmpty()) {
            expect_refused(*editor, c.refusal);
            continue;
        }
        const ManuscriptAnalysisProposal edited = apply_ok(*editor);
        EXPECT_EQ(edited.characters.size() + edited.world_entries.size() + edited.map_entries.size(), c.kept);
    }
}

// Ticked links that repeat an earlier one in all five fields, compared case-insensitively, are
// dropped without a warning. The first of them is kept, and unticked rows do not count.
TEST_F(ProposalEditorTest, RepeatedLinksAndIdentityUpdatesAreDroppedSilently) {
    proposal.link_specs.clear();
    proposal.identity_updates.clear();
    auto editor = open_editor();
    struct LinkRow {
        QString source_type, source, relation, target_type, target;
        bool ticked = true;
    };
    const QString person = QStringLiteral("character");
    const QString sword = QStringLiteral("world:equipment");
    // Row 2 differs from row 0 only by case, so it is dropped. Row 3 differs in target type and
    // row 4 in relation, so both stay.
    const QList<LinkRow> links = {
        {person, QStringLiteral("Lin"), QStringLiteral("owns"), sword, QStringLiteral("Sword")},
        {person, QStringLiteral("LIN"), QStringLiteral("OWNS"), sword, QStringLiteral("sword")},       // dropped
        {person, QStringLiteral("Lin"), QStringLiteral("owns"), QStringLiteral("graph_character"), QStringLiteral("Sword")},
        {person, QStringLiteral("Lin"), QStringLiteral("wields"), sword, QStringLiteral("Sword")},
        {sword, QStringLiteral("Lin"), QStringLiteral("owns"), sword, QStringLiteral("Sword"), false},
        {sword, QStringLiteral("lin"), QStringLiteral("owns"), sword, QStringLiteral("sword")},        // kept: its twin is unticked
    };
    for (const LinkRow& link : links) {
        editor->add_link_row();
        const int at = editor->link_table->rowCount() - 1;
        choose_type(editor->link_table, at, Editor::LINK_SOURCE_TYPE, link.source_type);
        set_cell(editor->link_table, at, Editor::LINK_SOURCE_NAME, link.source);
        set_cell(editor->link_table, at, Editor::LINK_RELATION, link.relation);
        choose_type(editor->link_table, at, Editor::LINK_TARGET_TYPE, link.target_type);
        set_cell(editor->link_table, at, Editor::LINK_TARGET_NAME, link.target);
        set_ticked(editor->link_table, at, link.ticked);
    }
    // The second identity row matches the first after trimming and case folding, so it is dropped.
    // The third has an empty previous name, which is allowed and not treated as a twin.
    const QList<QPair<QString, QString>> identities = {
        {QStringLiteral("Girl"), QStringLiteral("Lin Yao")},
        {QStringLiteral("GIRL"), QStringLiteral(" lin yao ")},  // dropped
        {QString(), QStringLiteral("Lin Yao")},
    };
    for (const auto& [previous, canonical] : identities) {
        editor->add_identity_row();
        const int at = editor->identity_table->rowCount() - 1;
        set_cell(editor->identity_table, at, Editor::IDENTITY_PREVIOUS, previous);
        set_cell(editor->identity_table, at, Editor::IDENTITY_CANONICAL, canonical);
    }

    // The descriptions were never edited, so each added link carries the added-row default 人工新增.
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    QStringList kept_links;
    for (const LinkSpec& link : edited.link_specs)
        kept_links << QStringList{link.source_type(), link.source_name(), link.relation_type(), link.target_type(),
                                  link.target_name(), link.description()}
                          .join(QLatin1Char('|'));
    EXPECT_EQ(kept_links, (QStringList{QStringLiteral("character|Lin|owns|world:equipment|Sword|人工新增"),
                                       QStringLiteral("character|Lin|owns|graph_character|Sword|人工新增"),
                                       QStringLiteral("character|Lin|wields|world:equipment|Sword|人工新增"),
                                       QStringLiteral("world:equipment|lin|owns|world:equipment|sword|人工新增")}));
    ASSERT_EQ(edited.identity_updates.size(), 2);
    EXPECT_EQ(edited.identity_updates[0].previous_name(), QStringLiteral("Girl"));
    EXPECT_EQ(edited.identity_updates[1].previous_name(), QString());
}

// The aliases text is split on full- and half-width commas, slash, bar, both semicolons, 、,
// ideographic space and newline. Pieces are trimmed and empty ones dropped: "瑤兒、," gives one
// alias, not two.
TEST_F(ProposalEditorTest, IdentityRowsSplitAliasesAndDefaultTheConfidence) {
    auto editor = open_editor();
    set_cell(editor->identity_table, 0, Editor::IDENTITY_PREVIOUS, QStringLiteral(" 少女 "));
    set_cell(editor->identity_table, 0, Editor::IDENTITY_ALIASES,
             QStringLiteral("白衣少女，少女/ 林姑娘 | 阿瑤；小瑤;瑤兒、, 瑤\u3000妹\n師妹"));
    set_cell(editor->identity_table, 0, Editor::IDENTITY_CONFIDENCE, QStringLiteral("  "));
    set_cell(editor->identity_table, 0, Editor::IDENTITY_EVIDENCE, QStringLiteral("  她說：我叫林瑤。 "));
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    ASSERT_EQ(edited.identity_updates.size(), 1);
    const CharacterIdentityUpdate& update = edited.identity_updates[0];
    EXPECT_EQ(update.previous_name(), QStringLiteral("少女"));
    EXPECT_EQ(update.canonical_name(), QStringLiteral("林瑤"));
    // 少女 stays among the aliases although it is also the previous name. Nothing removes it.
    EXPECT_EQ(update.aliases(), (QStringList{QStringLiteral("白衣少女"), QStringLiteral("少女"), QStringLiteral("林姑娘"),
                                             QStringLiteral("阿瑤"), QStringLiteral("小瑤"), QStringLiteral("瑤兒"),
                                             QStringLiteral("瑤"), QStringLiteral("妹"), QStringLiteral("師妹")}));
    // A blank confidence, spaces only, falls back to 中.
    EXPECT_EQ(update.confidence(), QStringLiteral("中"));
    EXPECT_EQ(update.evidence(), QStringLiteral("她說：我叫林瑤。"));
}

// Each add button appends a ticked row with defaults, switches to that table's tab, and puts the
// current cell on the row's first name column.
TEST_F(ProposalEditorTest, AddedRowsStartWithTheirDefaults) {
    struct Case {
        const char* what;
        std::function<QPushButton*(Editor&)> button;
        std::function<QTableWidget*(Editor&)> table;
        int tab;
        int cursor_column;
        QStringList texts;  // the row's cells after "收入": chosen type keys and texts
    };
    const QString person = QStringLiteral("character");
    const QString added = QStringLiteral("人工新增");
    // Link rows start with character at both ends and 關係 as the relation. Identity rows start with
    // confidence 中. Every kind puts 人工新增 in its last column.
    const std::vector<Case> cases = {
        {"新增辨識資料", [](Editor& e) { return e.add_entity_button; }, [](Editor& e) { return e.entity_table; }, 0,
         Editor::ENTITY_NAME, {person, QString(), added}},
        {"新增聯動", [](Editor& e) { return e.add_link_button; }, [](Editor& e) { return e.link_table; }, 1,
         Editor::LINK_SOURCE_NAME, {person, QString(), QStringLiteral("關係"), person, QString(), added}},
        {"新增人物身分更新", [](Editor& e) { return e.add_identity_button; }, [](Editor& e) { return e.identity_table; }, 2,
         Editor::IDENTITY_PREVIOUS, {QString(), QString(), QString(), QStringLiteral("中"), added}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto editor = open_editor();
        EXPECT_EQ(c.button(*editor)->text(), QString::fromUtf8(c.what));
        // Starts on another tab, (tab + 1) % 3, so the switch to the row's tab is observable.
        editor->tabs->setCurrentIndex((c.tab + 1) % 3);
        QTableWidget* table = c.table(*editor);
        const int rows = table->rowCount();
        c.button(*editor)->click();
        ASSERT_EQ(table->rowCount(), rows + 1);
        EXPECT_EQ(editor->tabs->currentIndex(), c.tab);
        EXPECT_EQ(table->currentRow(), rows);
        EXPECT_EQ(table->currentColumn(), c.cursor_column);
        EXPECT_EQ(table->item(rows, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(row_texts(table, rows), c.texts);
    }
}

// Unticked rows are skipped before any validation, so even an added link with empty names is never
// refused. Source data and warnings still pass through.
TEST_F(ProposalEditorTest, UntickingEveryRowGivesAnEmptyProposal) {
    auto editor = open_editor();
    editor->add_link_row();  // left as added, it would be refused
    for (QTableWidget* table : {editor->entity_table, editor->link_table, editor->identity_table})
        for (int row = 0; row < table->rowCount(); ++row) set_ticked(table, row, false);
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    EXPECT_TRUE(edited.characters.isEmpty());
    EXPECT_TRUE(edited.world_entries.isEmpty());
    EXPECT_TRUE(edited.map_entries.isEmpty());
    EXPECT_TRUE(edited.link_specs.isEmpty());
    EXPECT_TRUE(edited.identity_updates.isEmpty());
    EXPECT_EQ(edited.source_path, proposal.source_path);
    EXPECT_EQ(edited.warnings, proposal.warnings);
}

// Limits are counted in characters, not UTF-16 units. 199 + 1 emoji is 200 characters for a map
// name. 100 is the relation limit. 2999 + 1 emoji is 3000 characters for a description.
TEST_F(ProposalEditorTest, TextsAtTheirLimitsAreAccepted) {
    auto editor = open_editor();
    set_cell(editor->entity_table, 2, Editor::ENTITY_NAME, QString(199, QChar(u'山')) + QStringLiteral("😀"));
    set_cell(editor->link_table, 0, Editor::LINK_RELATION, QString(100, QChar(u'係')));
    set_cell(editor->link_table, 0, Editor::LINK_DESCRIPTION, QString(2999, QChar(u'說')) + QStringLiteral("😀"));
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    ASSERT_EQ(edited.map_entries.size(), 1);
    EXPECT_EQ(edited.map_entries[0].name.size(), 201);  // 200 characters, one of them two UTF-16 units
    ASSERT_EQ(edited.link_specs.size(), 1);
    EXPECT_EQ(edited.link_specs[0].relation_type().size(), 100);
}

// Each refusal: the box, the dialog still open, and the edit that caused it still in its cell.
TEST_F(ProposalEditorTest, ARefusedRowKeepsTheDialogOpenWithItsEdits) {
    // A table getter, row, column and text to write. prepare runs on the fresh dialog before the
    // edit.
    struct Edit {
        std::function<QTableWidget*(Editor&)> table;
        int row;
        int column;
        QString text;
    };
    struct Case {
        const char* what;
        std::function<void(Editor&)> prepare;  // before the edit
        Edit edit;
        QString message;
    };
    const auto entities = [](Editor& e) { return e.entity_table; };
    const auto links = [](Editor& e) { return e.link_table; };
    const auto identities = [](Editor& e) { return e.identity_table; };
    const auto nothing = [](Editor&) {};
    const std::vector<Case> cases = {
        {"an empty name, counted among unticked rows", [](Editor& e) { set_ticked(e.entity_table, 0, false); },
         {entities, 1, Editor::ENTITY_NAME, QStringLiteral(" \u3000")}, QStringLiteral("第 2 筆辨識資料缺少名稱。")},
        {"a duplicate", [](Editor& e) { choose_type(e.entity_table, 1, Editor::ENTITY_TYPE, QStringLiteral("character")); },
         {entities, 1, Editor::ENTITY_NAME, QStringLiteral("林默")},
         QStringLiteral("「林默」在相同分類中重複，請取消其中一筆。")},
        {"a map name over 200 characters", nothing, {entities, 2, Editor::ENTITY_NAME, QString(201, QChar(u'山'))},
         QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"a link row left as added", [](Editor& e) { e.add_link_row(); },
         {links, 1, Editor::LINK_RELATION, QStringLiteral("同門")}, QStringLiteral("分析聯動缺少必要欄位。")},
        {"an empty relation", nothing, {links, 0, Editor::LINK_RELATION, QStringLiteral("  ")},
         QStringLiteral("分析聯動缺少必要欄位。")},
        {"a relation over 100 characters", nothing, {links, 0, Editor::LINK_RELATION, QString(101, QChar(u'係'))},
         QStringLiteral("聯動關係必須為 1 至 100 個字。")},
        {"a description over 3000 characters", nothing, {links, 0, Editor::LINK_DESCRIPTION, QString(3001, QChar(u'說'))},
         QStringLiteral("聯動說明超過安全長度限制。")},
        {"an empty canonical name", [](Editor& e) { e.add_identity_row(); },
         {identities, 1, Editor::IDENTITY_CANONICAL, QStringLiteral(" ")}, QStringLiteral("第 2 筆人物身分更新缺少正式名稱。")},
        {"the first table's refusal comes first", [](Editor& e) { set_cell(e.link_table, 0, Editor::LINK_RELATION, QString()); },
         {entities, 0, Editor::ENTITY_NAME, QString()}, QStringLiteral("第 1 筆辨識資料缺少名稱。")},
    };
    // Besides the single warning, each case checks that no row was added or removed and that the
    // offending text is still in its cell.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        auto editor = open_editor();
        c.prepare(*editor);
        QTableWidget* table = c.edit.table(*editor);
        set_cell(table, c.edit.row, c.edit.column, c.edit.text);
        const int rows = table->rowCount();
        expect_refused(*editor, c.message);
        EXPECT_EQ(table->rowCount(), rows);
        EXPECT_EQ(table->item(c.edit.row, c.edit.column)->text(), c.edit.text);
    }
}

// After a refusal, the same dialog can be corrected and applied. The original link still names 林默
// after the character was renamed, and it is kept: link names are not checked against the entity
// rows.
TEST_F(ProposalEditorTest, AfterARefusalTheCorrectedRowsApply) {
    auto editor = open_editor();
    set_cell(editor->entity_table, 0, Editor::ENTITY_NAME, QStringLiteral("林默然"));
    editor->add_link_row();
    expect_refused(*editor, QStringLiteral("分析聯動缺少必要欄位。"));
    set_cell(editor->link_table, 1, Editor::LINK_SOURCE_NAME, QStringLiteral("林默然"));
    set_cell(editor->link_table, 1, Editor::LINK_TARGET_NAME, QStringLiteral("林瑤"));
    // apply_ok requires no prompt at all, so the earlier refusal must be cleared first.
    prompts.shown.clear();
    const ManuscriptAnalysisProposal edited = apply_ok(*editor);
    ASSERT_EQ(edited.characters.size(), 1);
    EXPECT_EQ(edited.characters[0].name, QStringLiteral("林默然"));
    ASSERT_EQ(edited.link_specs.size(), 2);
    // The added row keeps its defaults for relation (關係), both end types (character) and
    // description (人工新增).
    EXPECT_EQ(edited.link_specs[1], LinkSpec(QStringLiteral("character"), QStringLiteral("林默然"), QStringLiteral("關係"),
                                             QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("人工新增")));
}

// Cancel rejects and hides the dialog without a prompt. It leaves no edited proposal, so the
// rename made before is discarded.
TEST_F(ProposalEditorTest, CancellingGivesNoProposal) {
    auto editor = open_editor();
    set_cell(editor->entity_table, 0, Editor::ENTITY_NAME, QStringLiteral("林默然"));
    editor->cancel_button->click();
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_FALSE(editor->edited_proposal().has_value());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
