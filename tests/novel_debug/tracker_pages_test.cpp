/*
 * Tests drive three tracker pages (foreshadow, outline and state ledger) against a real book
 * written to a temporary folder. Each page gets only the book's root folder, reads the novel,
 * story design and character stores itself, and computes its result when constructed or refreshed.
 * The tests then check what the page shows: table rows, the chapter and record ids stored on every
 * cell, the filter combos, the detail and issue boxes, and the summary label. They also check the
 * clipboard text and the navigate and edit signals that the page raises for the chosen row or
 * filter. A last test damages each store in turn and checks that the page reports the store's
 * message, writes no file, and recovers on refresh.
 */
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/text.h"
#include "app/characters/character_repository.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/novel_debug/tracker_page.h"
#include "app/story_design/story_design_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace tracker_pages_test {

namespace {

// Returns every item text in order, including index 0, so the expected lists start with the page's
// "all" entry.
QStringList combo_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// Reads the display text of every column of one row from the model, not the view, so the result
// does not depend on how the view renders the row.
QStringList row_texts(const QTableView* table, int row) {
    QStringList texts;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

// The (chapter id, record id) pair of every cell of the row; each cell must carry the same pair.
QPair<QString, QString> row_ids(const QTableView* table, int row) {
    // The chapter id is what a double-click navigates to, and the record id is what the edit
    // button emits, so every cell must carry both.
    const QAbstractItemModel* model = table->model();
    const auto ids_at = [&](int column) {
        const QModelIndex cell = model->index(row, column);
        return QPair<QString, QString>{cell.data(TrackerTableModel::CHAPTER_ID_ROLE).toString(),
                                       cell.data(TrackerTableModel::RECORD_ID_ROLE).toString()};
    };
    // Compares each column from 1 onward with column 0 and streams the column index on a mismatch.
    // The pair that is returned is column 0's.
    for (int column = 1; column < model->columnCount(); ++column) EXPECT_EQ(ids_at(column), ids_at(0)) << column;
    return ids_at(0);
}

// Setting the current index before emitting doubleClicked by hand runs the page's slot without
// mouse events. It also leaves this row current, which a later edit-button click reads.
void double_click_row(QTableView* table, int row) {
    table->setCurrentIndex(table->model()->index(row, 1));
    emit table->doubleClicked(table->currentIndex());
}

// Builds the expected text of one numbered issue: number, severity in brackets, category, a
// full-width bar and the location, then the message and the suggestion on lines of their own. For
// example, issue 1 with severity "warning" starts "1. [warning] ".
QString issue_block(int number, const NovelIssue& issue) {
    return QString::number(number) + zh(". [") + issue.severity() + zh("] ") + issue.category() + zh("｜") +
           issue.location() + u'\n' + issue.message() + u'\n' + zh("建議：") + issue.suggestion();
}

// A temporary book: three chapters "第1回" .. "第3回" (ids c1 .. c3), a story design with two
// foreshadows and three beats, and two characters whose ages the text states.
class TrackerBook : public ::testing::Test {
protected:
    // Chapter 1 mentions the jade and states both ages (17 and 21), chapter 2 mentions the jade
    // and states 18, and chapter 3 mentions neither. Against the saved ages 16 and 20, this yields
    // three age events: 16→17, 20→21 and 17→18.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(paths.data_dir()));
        NovelDocument novel;
        novel.chapters = {tracker_chapter(1, zh("她拿出黑玉。林凡今年17歲。蘇雪看著遠方說自己21歲。")),
                          tracker_chapter(2, zh("黑玉發光。林凡今年18歲。")), tracker_chapter(3, zh("雨停了。"))};
        NovelRepository(paths.novel()).save(novel);
        write_design(true);
        // The character ids "lin" and "su" are what the ledger stores as record ids and emits when
        // editing.
        Character::Init lin{.name = zh("林凡"), .age = zh("16"), .character_id = zh("lin")};
        Character::Init su{.name = zh("蘇雪"), .age = zh("20"), .character_id = zh("su")};
        CharacterRepository(paths.characters()).save_all({Character(lin), Character(su)});
    }

    // With or without the foreshadow that the text never mentions.
    void write_design(bool with_bell) const {
        // The jade item has both chapters, importance 4 and status "planted". The bell item has
        // neither chapter, so its row shows the page's "unset" placeholder there.
        StoryDesignDocument design;
        design.foreshadows.append(ForeshadowItem({.title = zh("黑玉"),
                                                  .planted_chapter = zh("1"),
                                                  .payoff_chapter = zh("3"),
                                                  .status = zh("planted"),
                                                  .importance = 4,
                                                  .item_id = zh("f-jade")}));
        if (with_bell)
            design.foreshadows.append(ForeshadowItem(
                {.title = zh("銀鈴"), .status = zh("planned"), .importance = 2, .item_id = zh("f-bell")}));
        // Only b-jade names a chapter title that exists (chapter c1). b-road has no act and no
        // target, and b-bell's reference matches no chapter title, so that beat gets an empty
        // chapter id.
        design.beats = {
            PlotBeat({.title = zh("取玉"), .act = zh("第一幕"), .chapter_ref = zh("第1回"), .purpose = zh("拿出黑玉"),
                      .order = 1, .beat_id = zh("b-jade")}),
            PlotBeat({.title = zh("遠行"), .order = 2, .beat_id = zh("b-road")}),
            PlotBeat({.title = zh("尋鈴"), .act = zh("第二幕"), .chapter_ref = zh("第九十回"), .order = 3,
                      .beat_id = zh("b-bell")})};
        // Saving replaces the whole design file, so calling this again with false removes the bell
        // foreshadow from disk.
        StoryDesignRepository(paths.story_design()).save(design);
    }

    // The folder is declared before paths because paths is built from folder.path() and members
    // are initialized in declaration order.
    TempFolder folder;
    BookPaths paths{folder.path()};
};

TEST_F(TrackerBook, TheForeshadowPageShowsEachTrackWithItsEvidenceAndAsksForChaptersAndEdits) {
    // The page computes its result on construction. Tracks follow design order, jade then bell.
    // The jade track has two mentions (chapters 1 and 2), because chapter 3 lacks the word.
    ForeshadowTrackerPanel page(folder.path());
    const ForeshadowTrackerResult& result = *page.result();
    ASSERT_EQ(result.tracks.size(), 2);
    const ForeshadowTrack& jade = result.tracks[0];
    const ForeshadowTrack& bell = result.tracks[1];
    ASSERT_EQ(jade.mentions.size(), 2);

    // The status filter lists all six statuses in a fixed order, even though only two occur among
    // the tracks.
    EXPECT_EQ(combo_texts(page.status_filter),
              (QStringList{zh("全部狀態"), zh("預計埋設"), zh("已埋下"), zh("持續發展"), zh("已回收"), zh("已放棄")}));
    // The health filter lists the tracks' distinct health words, sorted, after the "all" entry.
    // Sorting and removing duplicates here avoids fixing what those words are.
    QStringList health_words{jade.health, bell.health};
    std::sort(health_words.begin(), health_words.end());
    health_words.removeDuplicates();
    EXPECT_EQ(combo_texts(page.health_filter), QStringList{zh("全部追蹤判定")} + health_words);

    ASSERT_EQ(page.table->model()->rowCount(), 2);
    // The fifth column shows the last mention as "index. chapter title (kind)", so jade's entry
    // comes from its chapter-2 mention.
    EXPECT_EQ(row_texts(page.table, 0), (QStringList{zh("★4"), zh("黑玉"), zh("已埋下"), zh("1"), zh("2. 第2回（遞進）"),
                                                     zh("3"), jade.health, jade.next_action}));
    EXPECT_EQ(row_texts(page.table, 1), (QStringList{zh("★2"), zh("銀鈴"), zh("預計埋設"), zh("未指定"), zh("未找到"),
                                                     zh("未指定"), bell.health, bell.next_action}));
    // The jade row carries c2, the chapter of its last mention. The bell row has no mention and
    // carries an empty chapter id.
    EXPECT_EQ(row_ids(page.table, 0), (QPair<QString, QString>{zh("c2"), zh("f-jade")}));
    EXPECT_EQ(row_ids(page.table, 1), (QPair<QString, QString>{QString(), zh("f-bell")}));
    // The summary shows shown/total tracks, the mention count summed over all tracks (1 + 1 = 2
    // here), and the issue count.
    EXPECT_EQ(page.summary_label->text(), zh("伏筆 2／2｜正文證據 2｜提醒 %1").arg(result.issues.size()));

    // The first row is selected and shows its evidence, one four-line block per mention.
    EXPECT_EQ(page.detail_box->toPlainText(),
              jade.to_context() + zh("\n\n正文證據：\n第 1 章《第1回》｜埋設｜句次 2\n命中：黑玉\n她拿出黑玉。\n\n"
                                     "第 2 章《第2回》｜遞進｜句次 2\n命中：黑玉\n黑玉發光。"));
    // Changing the selection rebuilds the detail box. A track without mentions gets a fixed
    // no-evidence line instead of evidence blocks.
    page.table->selectRow(1);
    EXPECT_EQ(page.detail_box->toPlainText(),
              bell.to_context() + zh("\n\n正文證據：\n尚未找到與伏筆名稱或設定文字相符的正文內容。"));

    // A double-click opens the last mention's chapter; a row without a mention opens nothing.
    QSignalSpy navigate(&page, &ForeshadowTrackerPanel::navigate_chapter);
    QSignalSpy edit(&page, &ForeshadowTrackerPanel::edit_foreshadow_requested);
    // Bell's empty chapter id blocks navigation, but the row still becomes current, so the next
    // edit click emits f-bell. Double-clicking row 0 then navigates to c2, and the following click
    // emits f-jade.
    double_click_row(page.table, 1);
    EXPECT_TRUE(navigate.isEmpty());
    page.edit_button->click();
    double_click_row(page.table, 0);
    page.edit_button->click();
    ASSERT_EQ(navigate.size(), 1);
    EXPECT_EQ(navigate[0][0].toString(), zh("c2"));
    ASSERT_EQ(edit.size(), 2);
    EXPECT_EQ(edit[0][0].toString(), zh("f-bell"));
    EXPECT_EQ(edit[1][0].toString(), zh("f-jade"));

    // The filters keep the tracks of the chosen state; a copy takes the shown ones only.
    page.status_filter->setCurrentIndex(page.status_filter->findData(zh("planned")));
    ASSERT_EQ(page.filtered_tracks().size(), 1);
    EXPECT_EQ(page.filtered_tracks()[0].item_id, zh("f-bell"));
    EXPECT_TRUE(page.detail_box->toPlainText().startsWith(bell.to_context()));
    page.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), bell.to_context());
    EXPECT_EQ(page.summary_label->text(), zh("已複製 1 條伏筆追蹤資料"));
    // Back at "all", the summary returns to counts, and a copy joins both contexts with a blank
    // line in table order.
    page.status_filter->setCurrentIndex(0);
    EXPECT_TRUE(page.summary_label->text().startsWith(zh("伏筆 2／2｜正文證據 2｜")));
    page.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), jade.to_context() + zh("\n\n") + bell.to_context());
    EXPECT_EQ(page.summary_label->text(), zh("已複製 2 條伏筆追蹤資料"));

    // With nothing shown the detail box is empty and the buttons ask for nothing.
    page.status_filter->setCurrentIndex(page.status_filter->findData(zh("resolved")));
    EXPECT_EQ(page.table->model()->rowCount(), 0);
    EXPECT_TRUE(page.detail_box->toPlainText().isEmpty());
    page.edit_button->click();
    EXPECT_EQ(edit.size(), 2);
}

// Choosing bell's health word keeps one track. A refresh keeps the choice while that word still
// exists among the tracks.
TEST_F(TrackerBook, AFilterWhoseValueDisappearsFallsBackToAllAndAChosenValueStays) {
    ForeshadowTrackerPanel page(folder.path());
    const QString bell_health = page.result()->tracks[1].health;
    ASSERT_NE(bell_health, page.result()->tracks[0].health);
    page.health_filter->setCurrentIndex(page.health_filter->findData(bell_health));
    ASSERT_EQ(page.filtered_tracks().size(), 1);

    page.refresh();  // the value is still there: kept
    EXPECT_EQ(tracker_page::filter_key(page.health_filter), bell_health);
    EXPECT_EQ(page.filtered_tracks().size(), 1);

    // Without the bell item, its health word is gone, so the combo drops back to index 0 with just
    // "all" and jade's word, and only jade is shown.
    write_design(false);
    page.refresh();
    EXPECT_EQ(page.health_filter->currentIndex(), 0);
    EXPECT_EQ(page.health_filter->count(), 2);
    EXPECT_EQ(page.filtered_tracks().size(), 1);
    EXPECT_EQ(page.filtered_tracks()[0].item_id, zh("f-jade"));
}

TEST_F(TrackerBook, TheOutlinePageShowsBeatsTargetsAndUnmappedChapters) {
    // Tracks follow beat order. Only the jade beat maps to a chapter (c1, by title), and it has
    // evidence sentences.
    OutlineTrackerPanel page(folder.path());
    const OutlineTrackerResult& result = *page.result();
    ASSERT_EQ(result.tracks.size(), 3);
    const OutlineBeatTrack& jade = result.tracks[0];
    ASSERT_EQ(jade.chapter_id, zh("c1"));
    ASSERT_FALSE(jade.evidence.isEmpty());

    // Acts are listed distinctly after "all". b-road has no act, so it adds no item.
    EXPECT_EQ(combo_texts(page.act_filter), (QStringList{zh("全部幕／篇章"), zh("第一幕"), zh("第二幕")}));
    EXPECT_EQ(page.health_filter->itemText(0), zh("全部判定"));
    // Columns: order, act, title, target, score with a percent sign, health, matched fields joined
    // by "、", and next action.
    EXPECT_EQ(row_texts(page.table, 0),
              (QStringList{zh("1"), zh("第一幕"), zh("取玉"), zh("第1回"), QString::number(jade.score) + u'%', jade.health,
                           jade.matched_fields.join(u'、'), jade.next_action}));
    // A beat without a target, and one whose reference names no chapter: shown as written.
    EXPECT_EQ(row_texts(page.table, 1).mid(0, 4), (QStringList{zh("2"), zh("未設定"), zh("遠行"), zh("未指定")}));
    EXPECT_EQ(row_texts(page.table, 2).mid(0, 4), (QStringList{zh("3"), zh("第二幕"), zh("尋鈴"), zh("第九十回")}));
    EXPECT_EQ(row_texts(page.table, 2)[6], zh("未找到"));
    EXPECT_EQ(row_ids(page.table, 0), (QPair<QString, QString>{zh("c1"), zh("b-jade")}));
    EXPECT_EQ(row_ids(page.table, 2), (QPair<QString, QString>{QString(), zh("b-bell")}));

    // The average is round_half_even(sum / 3.0) over every beat. For example, scores 50, 0 and 0
    // give 16.67, shown as 17. Chapters 2 and 3 match no beat, so they are the two unmapped
    // chapters.
    int sum = 0;
    for (const OutlineBeatTrack& track : result.tracks) sum += track.score;
    ASSERT_EQ(result.unmapped_chapters.size(), 2);
    EXPECT_EQ(page.summary_label->text(), zh("大綱節點 3／3｜平均落地指標 %1%｜未對應章節 2｜提醒 %2")
                                              .arg(text::round_half_even(sum / 3.0))
                                              .arg(result.issues.size()));

    // Evidence lines are numbered from 1 under a heading. The issue box lists numbered issues,
    // then one block naming the unmapped chapters, all joined by blank lines.
    QStringList evidence;
    for (int i = 0; i < jade.evidence.size(); ++i) evidence << QString::number(i + 1) + zh(". ") + jade.evidence[i];
    EXPECT_EQ(page.detail_box->toPlainText(), jade.to_context() + zh("\n\n正文佐證節錄：\n") + evidence.join(u'\n'));
    QStringList blocks;
    for (int i = 0; i < result.issues.size(); ++i) blocks << issue_block(i + 1, result.issues[i]);
    blocks << zh("未對應大綱節點的章節：\n第 2 章《第2回》、第 3 章《第3回》");
    EXPECT_EQ(page.issue_box->toPlainText(), blocks.join(zh("\n\n")));

    QSignalSpy navigate(&page, &OutlineTrackerPanel::navigate_chapter);
    QSignalSpy edit(&page, &OutlineTrackerPanel::edit_outline_requested);
    // Row 2 has an empty chapter id, so it navigates nowhere. Row 0 navigates to c1, and the edit
    // click then emits its beat id.
    double_click_row(page.table, 2);
    EXPECT_TRUE(navigate.isEmpty());
    double_click_row(page.table, 0);
    page.edit_button->click();
    ASSERT_EQ(navigate.size(), 1);
    EXPECT_EQ(navigate[0][0].toString(), zh("c1"));
    ASSERT_EQ(edit.size(), 1);
    EXPECT_EQ(edit[0][0].toString(), zh("b-jade"));

    // The act filter; the average stays that of every beat; a copy takes the shown beats.
    page.act_filter->setCurrentIndex(page.act_filter->findData(zh("第二幕")));
    ASSERT_EQ(page.filtered_tracks().size(), 1);
    EXPECT_TRUE(page.summary_label->text().startsWith(zh("大綱節點 1／3｜平均")));
    EXPECT_TRUE(page.summary_label->text().contains(zh("平均落地指標 ") + text::round_half_even(sum / 3.0) + u'%'));
    page.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), result.tracks[2].to_context());
    EXPECT_EQ(page.summary_label->text(), zh("已複製 1 個大綱節點落地資料"));
}

TEST(TrackerPagesOnAnEmptyBook, ShowEmptyTablesNoIssuesAndZeroCounts) {
    // Each page on an empty folder shows zero rows, its fixed "no issues" text and zero counts,
    // and the ledger's state box reports that there are no characters.
    TempFolder folder;  // no data files at all: every store reads as empty
    ForeshadowTrackerPanel foreshadows(folder.path());
    EXPECT_EQ(foreshadows.table->model()->rowCount(), 0);
    EXPECT_EQ(foreshadows.issue_box->toPlainText(), zh("沒有偵測到新的伏筆生命週期問題。"));
    EXPECT_EQ(foreshadows.summary_label->text(), zh("伏筆 0／0｜正文證據 0｜提醒 0"));
    OutlineTrackerPanel outline(folder.path());
    EXPECT_EQ(outline.table->model()->rowCount(), 0);
    EXPECT_EQ(outline.issue_box->toPlainText(), zh("沒有偵測到新的大綱落地問題。"));
    EXPECT_EQ(outline.summary_label->text(), zh("大綱節點 0／0｜平均落地指標 0%｜未對應章節 0｜提醒 0"));
    StateLedgerPanel ledger(folder.path());
    EXPECT_EQ(ledger.table->model()->rowCount(), 0);
    EXPECT_EQ(ledger.state_box->toPlainText(), zh("尚未建立人物資料。"));
    EXPECT_EQ(ledger.issue_box->toPlainText(), zh("沒有偵測到新的狀態過渡問題。"));
    EXPECT_EQ(ledger.status_label->text(), zh("狀態事件 0／0｜過渡提醒 0"));
    // The data folder must still be absent, so building and reading the pages created nothing.
    QDir data(QDir(folder.path()).filePath(BookPaths::DATA_FOLDER));
    EXPECT_FALSE(data.exists());  // reading wrote nothing
}

TEST_F(TrackerBook, TheLedgerPageShowsEventsEveryCharactersStateAndEditsTheRowsOrTheChosenCharacter) {
    // Three events in chapter and text order: lin in c1, su in c1, lin in c2. Each row shows the
    // chapter, character, type, old and new value, a count column and the sentence.
    StateLedgerPanel page(folder.path());
    ASSERT_EQ(page.result()->events.size(), 3);
    EXPECT_EQ(combo_texts(page.character_filter), (QStringList{zh("全部人物"), zh("林凡"), zh("蘇雪")}));
    EXPECT_EQ(combo_texts(page.type_filter), (QStringList{zh("全部狀態"), zh("年齡"), zh("位置"), zh("生命狀態"),
                                                          zh("傷勢狀態"), zh("物品／裝備"), zh("技能使用")}));
    EXPECT_EQ(row_texts(page.table, 0),
              (QStringList{zh("1. 第1回"), zh("林凡"), zh("年齡"), zh("16 歲"), zh("17 歲"), zh("2"), zh("林凡今年17歲。")}));
    EXPECT_EQ(row_ids(page.table, 1), (QPair<QString, QString>{zh("c1"), zh("su")}));
    EXPECT_EQ(row_ids(page.table, 2), (QPair<QString, QString>{zh("c2"), zh("lin")}));
    // Unlike the foreshadow page, which selects its first row, the ledger starts with no current
    // row.
    EXPECT_FALSE(page.table->currentIndex().isValid());  // no row is chosen for the author
    EXPECT_EQ(page.status_label->text(), zh("狀態事件 3／3｜過渡提醒 0"));
    EXPECT_EQ(page.issue_box->toPlainText(), zh("沒有偵測到新的狀態過渡問題。"));
    // The state box lists every character with the latest stated age (18 and 21) and default text
    // for fields the text never tracks.
    const QString states =
        zh("【林凡】\n年齡：18 歲｜生命：存活｜傷勢：未記錄\n位置：未知\n物品／裝備：未追蹤到\n已知技能：未設定\n正文使用技能：未追蹤到\n\n"
           "【蘇雪】\n年齡：21 歲｜生命：存活｜傷勢：未記錄\n位置：未知\n物品／裝備：未追蹤到\n已知技能：未設定\n正文使用技能：未追蹤到");
    EXPECT_EQ(page.state_box->toPlainText(), states);

    // Editing without a row and without a chosen character asks for nothing.
    QSignalSpy edit(&page, &StateLedgerPanel::edit_character_requested);
    QSignalSpy navigate(&page, &StateLedgerPanel::navigate_chapter);
    // With no current row and the filter at "all", there is no character to edit.
    page.edit_button->click();
    EXPECT_TRUE(edit.isEmpty());

    // The character filter narrows the table, not the state box, and edits the chosen character.
    page.character_filter->setCurrentIndex(2);
    EXPECT_EQ(page.filtered_events().size(), 1);
    EXPECT_EQ(page.state_box->toPlainText(), states);
    EXPECT_EQ(page.status_label->text(), zh("狀態事件 1／3｜過渡提醒 0"));
    page.edit_button->click();
    ASSERT_EQ(edit.size(), 1);
    EXPECT_EQ(edit[0][0].toString(), zh("su"));

    // A row's own character wins over the filter's; a double-click opens the row's chapter.
    page.character_filter->setCurrentIndex(0);
    // The type filter's data is the key "age", not the label. Row 2 is lin's chapter-2 event, so
    // edit emits lin and navigation carries c2.
    page.type_filter->setCurrentIndex(page.type_filter->findData(zh("age")));
    double_click_row(page.table, 2);
    page.edit_button->click();
    ASSERT_EQ(edit.size(), 2);
    EXPECT_EQ(edit[1][0].toString(), zh("lin"));
    ASSERT_EQ(navigate.size(), 1);
    EXPECT_EQ(navigate[0][0].toString(), zh("c2"));

    // A copy puts one line per shown event, joined by single newlines, and replaces the status
    // text with the copied count.
    page.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              zh("第 1 章《第1回》｜林凡｜年齡｜16 歲 → 17 歲｜林凡今年17歲。\n"
                 "第 1 章《第1回》｜蘇雪｜年齡｜20 歲 → 21 歲｜蘇雪看著遠方說自己21歲。\n"
                 "第 2 章《第2回》｜林凡｜年齡｜17 歲 → 18 歲｜林凡今年18歲。"));
    EXPECT_EQ(page.status_label->text(), zh("已複製 3 筆狀態事件"));

    // The chosen character stays while it exists and falls back to everyone once it is gone.
    page.type_filter->setCurrentIndex(0);
    // su stays chosen across a refresh. Saving only the first loaded character removes su, so the
    // next refresh falls back to "all" and shows lin's two events.
    page.character_filter->setCurrentIndex(2);
    page.refresh();
    EXPECT_EQ(tracker_page::filter_key(page.character_filter), zh("su"));
    EXPECT_EQ(page.filtered_events().size(), 1);
    const CharacterRepository characters(paths.characters());
    characters.save_all({characters.load_all()[0]});
    page.refresh();
    EXPECT_EQ(page.character_filter->currentIndex(), 0);
    EXPECT_EQ(combo_texts(page.character_filter), (QStringList{zh("全部人物"), zh("林凡")}));
    EXPECT_EQ(page.filtered_events().size(), 2);
}

TEST_F(TrackerBook, TheLedgerPageNumbersItsIssues) {
    // Marking the first character as dead yields exactly one issue, numbered with the same block
    // format as the outline page and with severity "warning".
    const CharacterRepository characters(paths.characters());
    QList<Character> cast = characters.load_all();
    cast[0].status = zh("已死亡");
    characters.save_all(cast);
    StateLedgerPanel page(folder.path());
    ASSERT_EQ(page.result()->issues.size(), 1);
    EXPECT_EQ(page.issue_box->toPlainText(), issue_block(1, page.result()->issues[0]));
    EXPECT_TRUE(page.issue_box->toPlainText().startsWith(zh("1. [warning] ")));
    EXPECT_EQ(page.status_label->text(), zh("狀態事件 %1／%1｜過渡提醒 1").arg(page.result()->events.size()));
}

// A store that cannot be read stops neither the page nor its owner: the page shows the store's
// message in its issue box and summary, keeps what it showed (nothing at first) and writes nothing;
// once the store is mended a refresh shows the book again.
TEST_F(TrackerBook, AnUnreadableStoreIsShownOnThePageAndChangesNoFile) {
    // Collects the widgets each panel names differently (the ledger's summary is its status_label)
    // and wraps refresh, so one loop can drive all three panels.
    struct Page {
        QPlainTextEdit* issue_box;
        QLabel* summary;
        QTableView* table;
        std::function<void()> refresh;
    };
    using PageFactory = std::function<std::pair<std::shared_ptr<QWidget>, Page>(const QString&)>;
    // The returned shared_ptr owns the panel. The raw widget pointers and the captured panel
    // pointer stay valid only while that owner lives, which the structured binding in the loop
    // ensures for each iteration.
    const PageFactory foreshadows = [](const QString& root) {
        auto page = std::make_shared<ForeshadowTrackerPanel>(root);
        return std::pair{std::shared_ptr<QWidget>(page),
                         Page{page->issue_box, page->summary_label, page->table, [p = page.get()] { p->refresh(); }}};
    };
    const PageFactory outline = [](const QString& root) {
        auto page = std::make_shared<OutlineTrackerPanel>(root);
        return std::pair{std::shared_ptr<QWidget>(page),
                         Page{page->issue_box, page->summary_label, page->table, [p = page.get()] { p->refresh(); }}};
    };
    const PageFactory ledger = [](const QString& root) {
        auto page = std::make_shared<StateLedgerPanel>(root);
        return std::pair{std::shared_ptr<QWidget>(page),
                         Page{page->issue_box, page->status_label, page->table, [p = page.get()] { p->refresh(); }}};
    };
    // rows is the table size expected after mending: 2 foreshadow tracks, 3 beats or 3 age events.
    struct Case {
        const char* page_name;
        PageFactory make;
        QString file;
        QByteArray damaged;
        QString message;
        int rows;  // shown once the book can be read
    };
    // Each damaged content is one its store rejects, and the store's message is expected to start
    // with the given prefix.
    const QList<Case> cases = {
        {"foreshadows", foreshadows, BookPaths::NOVEL_FILE, "{", zh("無法讀取小說資料："), 2},
        {"foreshadows", foreshadows, BookPaths::STORY_DESIGN_FILE, "[1]", zh("無法讀取故事設計資料："), 2},
        {"outline", outline, BookPaths::NOVEL_FILE, "{\"chapters\": [{\"title\": \" \"}]}", zh("無法讀取小說資料："), 3},
        {"outline", outline, BookPaths::STORY_DESIGN_FILE, "{\"beats\": null}", zh("無法讀取故事設計資料："), 3},
        {"ledger", ledger, BookPaths::NOVEL_FILE, "{", zh("無法讀取小說資料："), 3},
        {"ledger", ledger, BookPaths::CHARACTERS_FILE, "{}", zh("人物資料必須是 JSON 清單"), 3},
        {"ledger", ledger, BookPaths::WORLD_FILE, "{\"entries\": {}}", zh("設定資料必須是 JSON 清單"), 3},
        {"ledger", ledger, BookPaths::MAP_FILE, "{\"entries\": 3}", zh("地圖資料必須是 JSON 清單。"), 3},
    };
    for (const Case& c : cases) {
        // The trace names the page and the file, so a failure shows which case broke.
        SCOPED_TRACE(std::string(c.page_name) + " " + c.file.toStdString());
        const QString path = paths.data_file(c.file);
        // A store the book does not have yet (world, map) reads as empty.
        const bool existed = QFile::exists(path);
        // mend restores the saved bytes, or deletes a file the fixture never wrote, so each case
        // starts from the fixture's book.
        const QByteArray good = existed ? testenv::read_file(path) : QByteArray();
        const auto mend = [&] {
            if (existed) testenv::write_file(path, good);
            else QFile::remove(path);
        };
        testenv::write_file(path, c.damaged);
        // A snapshot taken after the damage, so the comparison below shows that the page itself
        // wrote nothing.
        const testenv::Files before = testenv::files_under(folder.path());

        // The message is identical in the issue box and the summary, and the table is empty
        // because there was no earlier result to keep.
        auto [owner, page] = c.make(folder.path());
        const QString message = page.issue_box->toPlainText();
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        EXPECT_EQ(page.summary->text(), message);
        EXPECT_EQ(page.table->model()->rowCount(), 0);
        EXPECT_EQ(testenv::files_under(folder.path()), before);

        // After mending, a refresh shows the book's rows and drops the store message.
        mend();
        page.refresh();
        EXPECT_EQ(page.table->model()->rowCount(), c.rows);
        EXPECT_FALSE(page.issue_box->toPlainText().startsWith(c.message));

        // Broken again: the last result stays on the table beside the message.
        testenv::write_file(path, c.damaged);
        // Damaged again, the refresh shows the message but keeps the previous rows, and the
        // damaged file is left as written.
        page.refresh();
        EXPECT_TRUE(page.issue_box->toPlainText().startsWith(c.message));
        EXPECT_TRUE(page.summary->text().startsWith(c.message));
        EXPECT_EQ(page.table->model()->rowCount(), c.rows);
        EXPECT_EQ(testenv::read_file(path), c.damaged);
        // Mending again before the next case keeps later cases from reading this damaged store.
        mend();
    }
}

}  // namespace

}  // namespace tracker_pages_test
