/*
 * Drives ExportSelectionDialog directly, finding its widgets by object name, to check its layout
 * and how the chapter list, range spin boxes and buttons change the selection and the count label.
 * It also checks how section availability becomes enabled or disabled boxes. selected_chapter_ids
 * and selected_sections are read back after each step; both follow list or definition order, not
 * the order of clicks. One test feeds in the sections NovelExportService reports for a real book
 * on disk. The others use a hand-made list in which map and custom_categories are missing.
 */
#include "app/import_export/export_selection_dialog.h"
#include "app/import_export/novel_export_service.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

// Chapters are titled 第1章 onward with ids id1, id2 and so on, matching what ids() builds. Zero
// gives a book with no chapters.
NovelDocument book_of(int chapters) {
    QList<Chapter> list;
    for (int i = 1; i <= chapters; ++i) list.append(Chapter(QStringLiteral("第%1章").arg(i), {}, {}, {}, QStringLiteral("id%1").arg(i)));
    return NovelDocument(QStringLiteral("霧港紀事"), list);
}

// Sections as a book without map.json and custom_categories.json offers them.
QList<ExportSectionAvailability> sections_without_map() {
    QList<ExportSectionAvailability> sections;
    for (const ExportSectionDefinition& definition : NovelExportService::section_definitions()) {
        // The order of section_definitions is kept, so the boxes appear in that order; only these
        // two keys are marked unavailable.
        const bool missing = definition.key == u"map" || definition.key == u"custom_categories";
        sections.append({definition.key, definition.label, !missing});
    }
    return sections;
}

template <typename T>
T* child(const QWidget& dialog, const char* name) {
    // A missing widget records a non-fatal failure naming it, and the null pointer is returned as
    // found.
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QString count_text(const ExportSelectionDialog& dialog) { return child<QLabel>(dialog, "count_label")->text(); }

void click(const ExportSelectionDialog& dialog, const char* button) {
    child<QPushButton>(dialog, button)->click();
}

void set_range(const ExportSelectionDialog& dialog, int from, int to) {
    // Start is set before end, and nothing changes until select_range_button is clicked.
    child<QSpinBox>(dialog, "range_start")->setValue(from);
    child<QSpinBox>(dialog, "range_end")->setValue(to);
    click(dialog, "select_range_button");
}

QStringList ids(std::initializer_list<int> numbers) {
    QStringList result;
    for (const int n : numbers) result.append(QStringLiteral("id%1").arg(n));
    return result;
}

TEST(ExportSelectionDialog, StartsWithEveryChapterTickedAndTheFullRange) {
    ExportSelectionDialog dialog(book_of(10), sections_without_map());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("選擇小說匯出內容"));
    EXPECT_EQ(dialog.size(), QSize(720, 560));
    EXPECT_EQ(dialog.minimumSize(), QSize(620, 420));
    auto* scroll = child<QScrollArea>(dialog, "scroll_area");
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    auto* list = child<QListWidget>(dialog, "chapter_list");
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("1. 第1章"));
    EXPECT_EQ(list->item(9)->text(), QStringLiteral("10. 第10章"));
    EXPECT_EQ(list->item(9)->data(Qt::UserRole).toString(), QStringLiteral("id10"));
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 10／10 章"));
    EXPECT_EQ(dialog.selected_chapter_ids(), ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto* start = child<QSpinBox>(dialog, "range_start");
    auto* end = child<QSpinBox>(dialog, "range_end");
    // With ten chapters, both spin boxes run from 1 to 10 and start at 1 and 10, so the initial
    // range covers the whole book.
    EXPECT_EQ(std::make_tuple(start->minimum(), start->maximum(), start->value()), std::make_tuple(1, 10, 1));
    EXPECT_EQ(std::make_tuple(end->minimum(), end->maximum(), end->value()), std::make_tuple(1, 10, 10));
    QStringList groups;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups.append(group->title());
    EXPECT_EQ(groups, (QStringList{"章節範圍", "一併匯出的小說資料"}));
    EXPECT_EQ(child<QPushButton>(dialog, "accept_button")->text(), QStringLiteral("確定匯出"));
    EXPECT_EQ(child<QPushButton>(dialog, "reject_button")->text(), QStringLiteral("取消"));
}

TEST(ExportSelectionDialog, RangeTicksExactlyItsChaptersWhicheverWayRoundItIsGiven) {
    ExportSelectionDialog dialog(book_of(10), sections_without_map());
    const struct {
        int from, to;
        QStringList expected;
        QString count;
    } cases[] = {
        {7, 3, ids({3, 4, 5, 6, 7}), QStringLiteral("已選 5／10 章")},
        {3, 7, ids({3, 4, 5, 6, 7}), QStringLiteral("已選 5／10 章")},
        {10, 10, ids({10}), QStringLiteral("已選 1／10 章")},
        {1, 10, ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), QStringLiteral("已選 10／10 章")},
    };
    for (const auto& c : cases) {
        click(dialog, "select_none_button");  // the range also unticks what lies outside it
        // Chapter 1 is ticked before each range, so only the 1-to-10 case may keep it. A range
        // from 7 to 3 is read as 3 to 7, and both leave five of ten.
        child<QListWidget>(dialog, "chapter_list")->item(0)->setCheckState(Qt::Checked);
        set_range(dialog, c.from, c.to);
        EXPECT_EQ(dialog.selected_chapter_ids(), c.expected) << c.from << "-" << c.to;
        EXPECT_EQ(count_text(dialog), c.count);
    }
}

TEST(ExportSelectionDialog, ButtonsAndSingleTicksRenewTheCount) {
    ExportSelectionDialog dialog(book_of(4), sections_without_map());
    click(dialog, "select_none_button");
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 0／4 章"));
    EXPECT_TRUE(dialog.selected_chapter_ids().isEmpty());
    auto* list = child<QListWidget>(dialog, "chapter_list");
    // Ticking items directly, without any button, still updates the count label.
    list->item(3)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 2／4 章"));
    EXPECT_EQ(dialog.selected_chapter_ids(), ids({2, 4}));  // list order, not tick order
    click(dialog, "select_all_button");
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 4／4 章"));
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 3／4 章"));
}

TEST(ExportSelectionDialog, MissingSectionsAreDisabledAndNeverSelected) {
    ExportSelectionDialog dialog(book_of(2), sections_without_map());
    const QList<QCheckBox*> boxes = dialog.findChildren<QCheckBox*>();
    QStringList labels;
    for (const QCheckBox* box : boxes) labels.append(box->text());
    // The seven boxes follow definition order. map and custom_categories are unavailable, so the
    // five others start ticked and make up selected_sections.
    EXPECT_EQ(labels, (QStringList{"大綱／故事設計／伏筆／文筆", "人物完整資料", "世界觀／物品／裝備／技能／勢力等設定",
                                   "地圖與勢力分布", "人物關係圖", "人物、物品、地點等聯動資料", "自訂設定分類"}));
    auto* map = child<QCheckBox>(dialog, "section_map");
    EXPECT_FALSE(map->isEnabled());
    EXPECT_FALSE(map->isChecked());
    EXPECT_EQ(map->toolTip(), QStringLiteral("目前新書尚未建立這項資料"));
    EXPECT_TRUE(child<QCheckBox>(dialog, "section_world")->toolTip().isEmpty());
    EXPECT_EQ(dialog.selected_sections(),
              (QStringList{"story_design", "characters", "world", "character_relations", "entity_links"}));

    // A disabled box counts for nothing even when ticked by other means.
    map->setChecked(true);
    // Clicking the enabled characters box unticks it and drops it from the selection, while the
    // checked but disabled map box stays out.
    child<QCheckBox>(dialog, "section_characters")->click();
    EXPECT_EQ(dialog.selected_sections(), (QStringList{"story_design", "world", "character_relations", "entity_links"}));
    auto* note = child<QLabel>(dialog, "format_note");
    EXPECT_EQ(note->text(), QStringLiteral("TXT、Markdown 與 Word 會附上可閱讀的資料區；JSON 會保存完整結構化資料。"));
    EXPECT_TRUE(note->wordWrap());
    EXPECT_TRUE(note->styleSheet().contains(QStringLiteral("#666")));
}

// The sections the service reports for a real book reach the boxes.
TEST(ExportSelectionDialog, BookWithoutMapShowsItsMapBoxDisabled) {
    TempFolder folder;
    const QString book = fixtures::make_book(folder.path(), book_of(3));
    // Only characters.json is written into the new book, so characters is the one section the
    // dialog selects, and map is disabled with the same tooltip as in the hand-made list.
    testenv::write_file(book + "/data/characters.json", "[]");
    ExportSelectionDialog dialog(book_of(3), NovelExportService(book).available_sections());
    EXPECT_FALSE(child<QCheckBox>(dialog, "section_map")->isEnabled());
    EXPECT_EQ(child<QCheckBox>(dialog, "section_map")->toolTip(), QStringLiteral("目前新書尚未建立這項資料"));
    EXPECT_EQ(dialog.selected_sections(), QStringList{"characters"});
}

TEST(ExportSelectionDialog, EmptyBookAcceptsAnEmptyChoice) {
    // With no chapters the spin boxes still run from 1 to 1, and the range button leaves the count
    // at 0 of 0. The dialog accepts the empty choice; it is the panel that answers an empty choice
    // with a message.
    ExportSelectionDialog dialog(book_of(0), {});
    auto* start = child<QSpinBox>(dialog, "range_start");
    auto* end = child<QSpinBox>(dialog, "range_end");
    EXPECT_EQ(std::make_tuple(start->maximum(), start->value(), end->maximum(), end->value()), std::make_tuple(1, 1, 1, 1));
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 0／0 章"));
    click(dialog, "select_range_button");
    EXPECT_EQ(count_text(dialog), QStringLiteral("已選 0／0 章"));
    click(dialog, "accept_button");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.selected_chapter_ids().isEmpty());
    EXPECT_TRUE(dialog.selected_sections().isEmpty());
}

TEST(ExportSelectionDialog, CancelRejects) {
    ExportSelectionDialog dialog(book_of(2), sections_without_map());
    // The reject button alone makes the result Rejected.
    click(dialog, "reject_button");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
