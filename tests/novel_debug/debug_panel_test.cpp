// The novel check page offscreen on a small real book: the check and its filters, copy and export,
// opening chapters, the damaged category file, and the AI repair batch against a scripted provider
// with the author's answers (previews, boxes) scripted too.
#include "app/novel_debug/debug_panel.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/novel_debug/novel_repair_preview_dialog.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using testenv::read_file;

// Scripted model answer for the repeated-comma issue in chapter c1. It is one text edit on the
// content field that turns the triple comma into a single one, which gives exactly the chapter
// text the tests expect after a successful apply.
const QString COMMA_FIX = QStringLiteral(R"({"text_edits": [{"field": "content", "find": "，，，", "replace": "，"}]})");
const QString TODO_FIX = QStringLiteral(R"({"text_edits": [{"field": "content", "find": "TODO 補寫", "replace": "他來了。"}]})");
// Scripted answer for the character issue. It sets a field instead of editing text; in the batch
// test its preview is cancelled, so the characters file must stay byte-identical.
const QString ROLE_FIX = QStringLiteral(R"({"set_fields": {"role": "配角"}})");

// Two short chapters (one with repeated commas, one with a TODO marker) and two thin characters:
// the check finds chapter issues that the AI may repair ("標點", "待處理標記"), character issues
// ("人物"), and issues it may not ("正文", "文風", the last without a chapter).
// Starts the check and waits until its report (or failure) is shown.
void run_check(DebugPanel& page) {
    // The check runs in the background and fills the report only when it ends, so the helper polls
    // is_checking instead of reading the report right away.
    page.run_debug();
    // An ASSERT inside a void helper only returns from the helper, so after a timeout the caller
    // keeps running and its later expectations fail too.
    ASSERT_TRUE(testenv::wait_until([&] { return !page.is_checking(); }));
}

// Each test gets a fresh temporary book and a scripted prompter that is installed for the
// fixture's lifetime. Message boxes and file dialogs are answered from prompts.answers and
// recorded in prompts.shown. A scripted provider is handed to the page as its model.
class DebugPage : public ::testing::Test {
public:
    TempFolder folder;
    // Relies on folder being declared first, since members are initialised in declaration order.
    BookPaths paths{folder.path()};
    ScriptedPrompter prompts;
    // Declared after prompts, so it is destroyed before the prompter it installs.
    ScopedPrompter scope{prompts};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // Counts calls to the prepare callback given to the page; the batch tests expect one call at
    // the start and one before each apply.
    int prepare_calls = 0;
    QList<bool> prepare_answers;  // taken in order; true once they run out
    std::unique_ptr<DebugPanel> page;
    QList<bool> preview_answers;  // taken in order: accept or cancel each preview
    QStringList previews;         // the texts shown
    // Optional hook that runs inside each preview before it is answered; tests use it to change
    // the book or stop the batch while a preview is open.
    std::function<void()> on_preview;

    // Writes the book to disk before any test creates the page, so the first check reads these two
    // chapters and two characters.
    DebugPage() {
        QDir().mkpath(paths.data_dir());
        NovelRepository(paths.novel())
            .save(NovelDocument(zh("霧港紀事"),
                                {Chapter(zh("第1回"), zh("林凡走進城門，，，然後停下。"), QString(), QString(), QStringLiteral("c1")),
                                 Chapter(zh("第2回"), zh("蘇月在霧港等他。TODO 補寫"), zh("等待"), QString(), QStringLiteral("c2"))}));
        // p2 gets no role; tests select a 人物 issue targeting p2, and ROLE_FIX answers it by
        // setting a role.
        CharacterRepository(paths.characters())
            .save_all({Character({.name = zh("林凡"), .role = zh("主角"), .character_id = QStringLiteral("p1")}),
                       Character({.name = zh("蘇月"), .character_id = QStringLiteral("p2")})});
    }
    // The prepare callback pops prepare_answers and returns true once the list is empty, so a test
    // only scripts the refusals it needs. Passing false builds the page with a null provider.
    DebugPanel& make_page(bool with_provider = true) {
        page = std::make_unique<DebugPanel>(folder.path(), with_provider ? provider : nullptr, [this] {
            ++prepare_calls;
            return prepare_answers.isEmpty() ? true : prepare_answers.takeFirst();
        });
        // Answers each preview synchronously: it records the text, runs on_preview, then clicks
        // apply or cancel. With no scripted answer left it cancels, so an unscripted preview is
        // never applied.
        page->on_preview_shown = [this](NovelRepairPreviewDialog* dialog) {
            previews << dialog->preview_box->toPlainText();
            if (on_preview) on_preview();
            const bool accept = preview_answers.isEmpty() ? false : preview_answers.takeFirst();
            (accept ? dialog->apply_button : dialog->cancel_button)->click();
        };
        return *page;
    }
    // The rows whose category and chapter-or-target match, in row order.
    int row_of(const QString& category, const QString& where) const {
        // Matches where against either id, so chapter issues are found by chapter id and character
        // issues by target id. An empty where matches an issue whose chapter or target id is
        // empty, as with the 文風 row.
        for (int row = 0; row < page->table->rowCount(); ++row) {
            const std::optional<NovelIssue> issue = issue_at(row);
            if (issue && issue->category() == category && (issue->chapter_id() == where || issue->target_id() == where))
                return row;
        }
        // A missing row is a non-fatal failure; -1 lets the test continue and fail on later
        // checks.
        ADD_FAILURE() << "no row " << category.toStdString() << " " << where.toStdString();
        return -1;
    }
    std::optional<NovelIssue> issue_at(int row) const {
        // NoUpdate moves the current cell without touching the selection, so probing rows does not
        // change what the AI button counts; selected_issue then reads that current row.
        page->table->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
        return page->selected_issue();
    }
    // Rebuilds the selection from scratch with whole rows, as a Ctrl-click would. The current cell
    // goes to the first row so single-issue actions act on it; rows must not be empty, because
    // first() is called.
    void select_rows(const QList<int>& rows) const {
        QItemSelectionModel* selection = page->table->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(page->table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        page->table->setCurrentCell(rows.first(), 0, QItemSelectionModel::NoUpdate);
    }
    // Texts of one column for every visible row in table order; this assumes every cell in that
    // column has an item.
    QStringList column(int column) const {
        QStringList values;
        for (int row = 0; row < page->table->rowCount(); ++row) values << page->table->item(row, column)->text();
        return values;
    }
    // Category filter entries in combo order, including the leading all-categories entry.
    QStringList categories() const {
        QStringList items;
        for (int i = 0; i < page->category_filter->count(); ++i) items << page->category_filter->itemText(i);
        return items;
    }
    // Starts a batch on the given rows and waits until it has finished.
    void run_batch(const QList<int>& rows) {
        select_rows(rows);
        page->ai_button->click();
        // Waits on both flags because a batch ends by checking the book again, which can keep
        // is_checking true after is_busy clears.
        ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy() && !page->is_checking(); }));
    }
    // Reloads from disk on each call, so it shows what was saved, not what the page holds.
    QString chapter_text(int index) const { return NovelRepository(paths.novel()).load().chapters[index].content; }
};

TEST_F(DebugPage, CheckFillsTheTableUnderItsFilters) {
    DebugPanel& p = make_page();
    // Before any check the summary shows the not-yet-run text and every action button is disabled.
    EXPECT_EQ(p.summary_label->text(), zh("尚未執行檢查"));
    for (QPushButton* b : {p.locate_button, p.ai_button, p.stop_button, p.copy_button, p.export_button})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    // With no report, refreshing yields an empty table instead of failing.
    p.refresh_table();
    EXPECT_EQ(p.table->rowCount(), 0);

    p.run_button->click();
    // The summary switches to CHECKING as soon as the button is clicked, and the run button stays
    // off until the background check ends.
    EXPECT_EQ(p.summary_label->text(), DebugPanel::CHECKING);
    EXPECT_FALSE(p.run_button->isEnabled());
    ASSERT_TRUE(testenv::wait_until([&] { return !p.is_checking(); }));
    EXPECT_TRUE(p.run_button->isEnabled());
    ASSERT_TRUE(p.report());
    const int total = int(p.report()->issues.size());
    EXPECT_EQ(p.table->rowCount(), total);
    // The report's own summary followed by the number of rows currently shown.
    EXPECT_EQ(p.summary_label->text(), p.report()->summary() + zh("｜目前顯示 ") + QString::number(total) + zh(" 項"));
    EXPECT_TRUE(p.copy_button->isEnabled());
    EXPECT_TRUE(p.export_button->isEnabled());
    EXPECT_EQ(column(0).first(), zh("警告"));
    // Distinct categories, sorted by code point, after "全部類型".
    EXPECT_EQ(categories(), (QStringList{zh("全部類型"), zh("人物"), zh("人物資料"), zh("人物關係"), zh("人物關係圖"),
                                         zh("待處理標記"), zh("故事藍圖"), zh("文風"), zh("標點"), zh("正文")}));

    // Index 1 keeps only errors, and this book's report has none; index 2 keeps only warnings, and
    // there are four.
    p.severity_filter->setCurrentIndex(1);  // 只看錯誤
    EXPECT_EQ(p.table->rowCount(), 0);
    p.severity_filter->setCurrentIndex(2);  // 只看警告
    EXPECT_EQ(column(0), QStringList(4, zh("警告")));
    p.severity_filter->setCurrentIndex(0);
    // Choosing a category by its text narrows the table to that category's two rows.
    p.category_filter->setCurrentText(zh("人物關係"));
    EXPECT_EQ(column(1), QStringList(2, zh("人物關係")));
    p.category_filter->setCurrentIndex(0);
    // The search is trimmed and case-folded over category, location, message and suggestion.
    p.search_edit->setText(QStringLiteral("  todo "));
    EXPECT_EQ(column(1), QStringList{zh("待處理標記")});
    p.search_edit->setText(QStringLiteral("   "));
    EXPECT_EQ(p.table->rowCount(), total);
    p.search_edit->setText(zh("蘇月"));
    // The search also hits other columns: the fourth match's location is 關係圖, so the name was
    // found in its message or suggestion.
    EXPECT_EQ(column(2), (QStringList{zh("蘇月"), zh("蘇月"), zh("蘇月"), zh("關係圖")}));
    p.search_edit->clear();

    // refresh_table re-renders the last report; only a new check sees the changed book.
    p.category_filter->setCurrentText(zh("標點"));
    NovelDocument document = NovelRepository(paths.novel()).load();
    document.chapters[0].content = zh("林凡走進城門，然後停下。");
    NovelRepository(paths.novel()).save(document);
    p.refresh_table();
    // The punctuation row is still listed even though chapter 1 no longer has repeated commas on
    // disk.
    EXPECT_EQ(column(1), QStringList{zh("標點")});
    // After the new check the vanished category falls back to all; a kept one stays chosen.
    run_check(p);
    EXPECT_EQ(p.category_filter->currentText(), zh("全部類型"));
    EXPECT_FALSE(categories().contains(zh("標點")));
    p.category_filter->setCurrentText(zh("人物"));
    run_check(p);
    EXPECT_EQ(p.category_filter->currentText(), zh("人物"));
    EXPECT_EQ(column(1), QStringList{zh("人物")});
}

// A long report's rows get heights that fit their wrapped text a pass at a time, after the rows
// themselves: the first pass at once, the rest in later turns of the event loop.
TEST_F(DebugPage, ALongReportsRowsAreFittedToTheirTextAPassAtATime) {
    // Sixty copies of the repeated-comma chapter give more than sixty issues, enough rows to need
    // several fitting passes.
    QList<Chapter> chapters;
    for (int i = 0; i < 60; ++i)
        chapters.append(Chapter(zh("第%1回").arg(i + 1), zh("林凡走進城門，，，然後停下。"), QString(), QString(),
                                QStringLiteral("c%1").arg(i)));
    NovelRepository(paths.novel()).save(NovelDocument(zh("霧港紀事"), chapters));
    DebugPanel& p = make_page();
    // Narrow columns make the wrapped text taller than the default row height, so an unfitted row
    // is measurably shorter than its size hint.
    for (int column = 0; column < 4; ++column) p.table->setColumnWidth(column, 24);
    run_check(p);
    // sizeHintForRow is public on QAbstractItemView but protected in QTableView, so the call goes
    // through the base-class pointer.
    const auto fitted = [&](int row) { return static_cast<const QAbstractItemView*>(p.table)->sizeHintForRow(row); };
    // Refreshing re-renders the rows and restarts fitting, so the checks below see the state right
    // after a fill.
    p.refresh_table();
    const int last = p.table->rowCount() - 1;
    ASSERT_GE(last, 60);
    // Right after the fill the first row is fitted but the last is not; wait_until spins the event
    // loop until the later passes reach it.
    EXPECT_EQ(p.table->rowHeight(0), fitted(0));
    EXPECT_LT(p.table->rowHeight(last), fitted(last));
    ASSERT_TRUE(testenv::wait_until([&] { return p.table->rowHeight(last) == fitted(last); }));
    for (int row : {0, last / 2, last}) EXPECT_EQ(p.table->rowHeight(row), fitted(row)) << row;
}

TEST_F(DebugPage, OpensChaptersOnlyForIssuesWithOne) {
    DebugPanel& p = make_page();
    run_check(p);
    // Records each navigate_chapter emission; its first argument is the chapter id.
    QSignalSpy opened(&p, &DebugPanel::navigate_chapter);
    const int todo = row_of(zh("待處理標記"), QStringLiteral("c2"));
    select_rows({todo});
    EXPECT_TRUE(p.locate_button->isEnabled());
    // The locate button and a double-click on the marker row each emit once for c2.
    p.locate_button->click();
    emit p.table->cellDoubleClicked(todo, 3);
    const int style = row_of(zh("文風"), QString());
    select_rows({style});
    // An issue without a chapter disables locate; neither the direct call nor a double-click
    // emits, so the count stays at two.
    EXPECT_FALSE(p.locate_button->isEnabled());
    p.open_selected_issue();
    emit p.table->cellDoubleClicked(style, 1);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("c2"));
    EXPECT_EQ(opened[1][0].toString(), QStringLiteral("c2"));
}

TEST_F(DebugPage, CopiesAndExportsTheReportBytes) {
    DebugPanel& p = make_page();
    // With no report, copy and export do nothing and show no dialog.
    p.copy_report();  // without a report: nothing
    p.export_report();
    EXPECT_TRUE(prompts.shown.isEmpty());
    run_check(p);
    // Taken once as the reference for both the clipboard and the exported file.
    const QString text = p.report()->as_text();

    p.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    EXPECT_EQ(p.summary_label->text(), p.report()->summary() + zh("｜報告已複製"));

    const QString target = folder.file(QStringLiteral("exports/new/報告.txt"));
    // The empty QVariant cancels this export's save dialog; the path answers the export started by
    // the button below.
    prompts.answers = {QVariant(), target};
    p.export_report();  // cancelled: nothing written
    EXPECT_EQ(prompts.titles(), QStringList{zh("匯出小說檢查報告")});
    EXPECT_EQ(prompts.shown[0].text, zh("文字文件 (*.txt)"));
    // The dialog offers a default file name inside the book folder's canonical path.
    EXPECT_EQ(prompts.offered_save_paths, QStringList{QDir(QDir(folder.path()).canonicalPath()).filePath(zh("Solvane小說檢查報告.txt"))});
    EXPECT_FALSE(QFile::exists(target));
    prompts.shown.clear();
    p.export_button->click();
    // The file holds a UTF-8 byte order mark, the report text and one trailing line feed; the
    // exports/new folders did not exist beforehand.
    EXPECT_EQ(read_file(target), QByteArray("\xEF\xBB\xBF") + (text + u'\n').toUtf8());
    ASSERT_EQ(prompts.titles(), (QStringList{zh("匯出小說檢查報告"), zh("匯出完成")}));
    EXPECT_EQ(prompts.shown[1].text, zh("小說檢查報告已建立：\n") + QDir(folder.path()).canonicalPath() +
                                         zh("/exports/new/報告.txt"));
    // Hidden files are listed too, so no temporary file is left beside the report.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("exports/new"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{zh("報告.txt")});

    // A failed write (a full disk) leaves the earlier report as it was and no temporary file.
    const QByteArray earlier = read_file(target);
    p.search_edit->setText(QStringLiteral("x"));  // filters do not change the report's text
    prompts.shown.clear();
    prompts.answers = {target};
    {
        // Scoped to this one export, so the read-back below is unaffected.
        ScopedWriteFailure full_disk(target, ENOSPC);
        p.export_report();
    }
    // The save dialog, then a critical box whose text starts with the write-failure prefix.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts.shown[1].title, zh("匯出失敗"));
    EXPECT_TRUE(prompts.shown[1].text.startsWith(zh("無法寫入報告："))) << prompts.shown[1].text.toStdString();
    EXPECT_EQ(read_file(target), earlier);
    EXPECT_EQ(QDir(folder.file(QStringLiteral("exports/new"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{zh("報告.txt")});
}

TEST_F(DebugPage, DamagedCategoriesShowAsAFailedCheckUntilMended) {
    // Unparsable JSON in the custom categories file.
    testenv::write_file(paths.custom_categories(), "{ broken");
    DebugPanel& p = make_page();
    // The page is still built, but it has no debugger or repair analyzer, and the summary shows
    // the failure before any check runs.
    EXPECT_FALSE(p.has_debugger());
    EXPECT_FALSE(p.has_repair_analyzer());
    EXPECT_TRUE(p.summary_label->text().startsWith(zh("檢查失敗："))) << p.summary_label->text().toStdString();
    // The check shows one failure box, copies its text into the summary after the prefix, and
    // leaves no report.
    run_check(p);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, zh("小說檢查失敗"));
    EXPECT_EQ(p.summary_label->text(), zh("檢查失敗：") + prompts.shown[0].text);
    EXPECT_FALSE(p.report());

    // With the file gone, the next check rebuilds both parts and produces a report, and the repair
    // button works again.
    QFile::remove(paths.custom_categories());
    run_check(p);
    EXPECT_TRUE(p.has_debugger());
    EXPECT_TRUE(p.has_repair_analyzer());
    ASSERT_TRUE(p.report());
    select_rows({row_of(zh("標點"), QStringLiteral("c1"))});
    EXPECT_TRUE(p.ai_button->isEnabled());
}

TEST_F(DebugPage, AIButtonCountsSupportedSelection) {
    DebugPanel& p = make_page();
    // Its first tooltip stays until the first fill, a filter changed before it included.
    const QString first = zh("選取一項可安全定位的問題，讓 AI 產生最小修改預覽");
    EXPECT_EQ(p.ai_button->toolTip(), first);
    // Changing a filter before any report has been shown does not replace the tooltip.
    p.severity_filter->setCurrentIndex(1);
    p.severity_filter->setCurrentIndex(0);
    EXPECT_EQ(p.ai_button->toolTip(), first);
    EXPECT_FALSE(p.ai_button->isEnabled());
    run_check(p);
    // After the first fill with nothing selected, the tooltip asks for a selection.
    EXPECT_EQ(p.ai_button->toolTip(), zh("請先選取一項檢查問題"));
    // Three rows are selected but the button counts two: the 正文 issue is one the AI may not
    // repair.
    select_rows({row_of(zh("標點"), QStringLiteral("c1")), row_of(zh("正文"), QStringLiteral("c1")),
                 row_of(zh("人物"), QStringLiteral("p2"))});
    EXPECT_EQ(p.ai_button->text(), zh("AI 修正選取問題（2）"));
    EXPECT_TRUE(p.ai_button->isEnabled());
    EXPECT_EQ(p.ai_button->toolTip(), zh("可用 Ctrl 或 Shift 多選；AI 會逐項顯示預覽，逐項確認後才套用"));
    // A lone unsupported selection removes the count, disables the button and explains why in the
    // tooltip.
    select_rows({row_of(zh("文風"), QString())});
    EXPECT_EQ(p.ai_button->text(), zh("AI 修正選取問題"));
    EXPECT_FALSE(p.ai_button->isEnabled());
    EXPECT_EQ(p.ai_button->toolTip(), zh("這項問題需要人工選擇或判斷，AI 不會自動猜測修改"));
    // Asked directly anyway, the page explains instead of starting.
    p.start_ai_repair();
    EXPECT_EQ(prompts.titles(), QStringList{zh("需要人工處理")});

    // Without a provider the button never comes on.
    DebugPanel bare(folder.path());
    run_check(bare);
    bare.table->selectAll();
    EXPECT_FALSE(bare.ai_button->isEnabled());
    EXPECT_EQ(bare.ai_button->text(), zh("AI 修正選取問題"));
}

TEST_F(DebugPage, BatchAppliesFailsAndSkipsThenChecksAgain) {
    DebugPanel& p = make_page();
    run_check(p);
    QSignalSpy applied(&p, &DebugPanel::repair_applied);
    // In row order: the marker (fails), the commas (applied), the character (preview cancelled).
    provider->add(ScriptedProvider::failure(zh("模型連線中斷")));
    provider->add(ScriptedProvider::answer(COMMA_FIX));
    provider->add(ScriptedProvider::answer(ROLE_FIX));
    // Only two previews appear, because the failed request produces none: the commas are accepted
    // and the character is cancelled.
    preview_answers = {true, false};
    const QByteArray characters_before = read_file(paths.characters());
    run_batch({row_of(zh("標點"), QStringLiteral("c1")), row_of(zh("正文"), QStringLiteral("c1")),
               row_of(zh("待處理標記"), QStringLiteral("c2")), row_of(zh("人物"), QStringLiteral("p2"))});

    EXPECT_EQ(prepare_calls, 2);  // at the start and before the one apply
    ASSERT_EQ(applied.size(), 1);
    // repair_applied carries the target type and target id.
    EXPECT_EQ(applied[0][0].toString(), QStringLiteral("chapter"));
    EXPECT_EQ(applied[0][1].toString(), QStringLiteral("c1"));
    EXPECT_EQ(chapter_text(0), zh("林凡走進城門，然後停下。"));
    EXPECT_EQ(read_file(paths.characters()), characters_before);  // its preview was cancelled
    ASSERT_EQ(previews.size(), 2);
    // The preview opens with the issue's message, including the repeated punctuation it found.
    EXPECT_TRUE(previews[0].startsWith(zh("問題：偵測到連續三次以上的相同標點：，，，"))) << previews[0].toStdString();

    // The failure box, then the final box with the snapshot; the check ran again.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, zh("此項 AI 修正失敗"));
    EXPECT_EQ(prompts.shown[0].text, zh("模型連線中斷"));
    EXPECT_EQ(prompts.shown[1].title, zh("AI 批次修正完成"));
    // One snapshot file is written, for the single applied fix; its path ends the final box.
    const QStringList snapshots = QDir(paths.ai_debug_history_dir()).entryList(QDir::Files);
    ASSERT_EQ(snapshots.size(), 1);
    // Applied 1 is the commas. Skipped 2 is the 正文 row, which needs a person, plus the cancelled
    // character preview. Failed 1 is the marker.
    EXPECT_EQ(prompts.shown[1].text, zh("已套用 1｜略過 2｜失敗 1\n\n修正前備份：\n") +
                                         QDir(paths.ai_debug_history_dir()).filePath(snapshots[0]));
    EXPECT_EQ(p.summary_label->text(), p.report()->summary() + zh("｜已套用 1｜略過 2｜失敗 1"));
    // The check after the batch sees chapter 1 fixed, so no punctuation issue remains.
    for (const NovelIssue& issue : p.report()->issues) EXPECT_NE(issue.category(), zh("標點"));
    EXPECT_TRUE(p.run_button->isEnabled());
    EXPECT_FALSE(p.stop_button->isEnabled());
}

TEST_F(DebugPage, BatchStartRefusals) {
    DebugPanel& p = make_page();
    run_check(p);
    // With nothing selected the page refuses with a box. With a row selected but prepare answering
    // false, it refuses with the save message. In both cases no request reaches the provider and
    // the page is not left busy.
    p.start_ai_repair();  // nothing selected
    select_rows({row_of(zh("標點"), QStringLiteral("c1"))});
    prepare_answers = {false};
    p.start_ai_repair();
    EXPECT_EQ(prompts.titles(), (QStringList{zh("無法 AI 修正"), zh("無法開始 AI 修正")}));
    EXPECT_EQ(prompts.shown[1].text, zh("目前章節尚未成功儲存，請先處理儲存問題。"));
    EXPECT_FALSE(p.is_busy());
    EXPECT_TRUE(provider->calls().isEmpty());
}

// The editor could not save right before the apply: nothing is written and the failure is counted.
TEST_F(DebugPage, UnsavedEditorBeforeAnApplyCountsAFailure) {
    DebugPanel& p = make_page();
    run_check(p);
    provider->add(ScriptedProvider::answer(COMMA_FIX));
    // The first prepare call, at the batch start, succeeds; the second, right before the apply,
    // refuses.
    prepare_answers = {true, false};
    preview_answers = {true};
    const QByteArray before = read_file(paths.novel());
    QSignalSpy applied(&p, &DebugPanel::repair_applied);
    run_batch({row_of(zh("標點"), QStringLiteral("c1"))});
    EXPECT_EQ(read_file(paths.novel()), before);
    EXPECT_TRUE(applied.isEmpty());
    // Nothing was applied, so no snapshot folder is created.
    EXPECT_FALSE(QDir(paths.ai_debug_history_dir()).exists());
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, zh("此項 AI 修正未套用"));
    EXPECT_EQ(prompts.shown[0].text, zh("目前章節尚未成功儲存，請先處理儲存問題。"));
    // A single selected issue ends with the non-batch title, and the failure is counted.
    EXPECT_EQ(prompts.shown[1].title, zh("AI 修正完成"));
    EXPECT_EQ(prompts.shown[1].text, zh("已套用 0｜略過 0｜失敗 1"));
}

// The chapter changed while the preview was open: the hash guard refuses and the batch goes on.
TEST_F(DebugPage, RefusedApplyShowsTheResultSummary) {
    DebugPanel& p = make_page();
    run_check(p);
    provider->add(ScriptedProvider::answer(TODO_FIX));
    provider->add(ScriptedProvider::answer(COMMA_FIX));
    preview_answers = {true, true};
    // Clears itself first so it runs only during the first preview; it appends to chapter 2, so
    // the stored chapter no longer matches what the AI analysed.
    on_preview = [this] {
        on_preview = nullptr;
        NovelDocument document = NovelRepository(paths.novel()).load();
        document.chapters[1].content += zh("作者剛打的字。");
        NovelRepository(paths.novel()).save(document);
    };
    QSignalSpy applied(&p, &DebugPanel::repair_applied);
    run_batch({row_of(zh("標點"), QStringLiteral("c1")), row_of(zh("待處理標記"), QStringLiteral("c2"))});
    // The author's typing survives and the marker is left untouched.
    EXPECT_EQ(chapter_text(1), zh("蘇月在霧港等他。TODO 補寫作者剛打的字。"));
    EXPECT_EQ(chapter_text(0), zh("林凡走進城門，然後停下。"));
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied[0][1].toString(), QStringLiteral("c1"));
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, zh("此項 AI 修正未套用"));
    EXPECT_EQ(prompts.shown[0].text, zh("修正失敗：\n- AI 分析後目標資料已有變更；請重新檢查並再次產生修正。"));
    // One applied, one failed, and a snapshot line because something was applied.
    EXPECT_TRUE(prompts.shown[1].text.startsWith(zh("已套用 1｜略過 0｜失敗 1\n\n修正前備份：\n")));
}

TEST_F(DebugPage, StopWhileTheModelAnswersEndsAfterTheWorker) {
    DebugPanel& p = make_page();
    run_check(p);
    // The provider blocks on the first request until that request is cancelled.
    provider->add(ScriptedProvider::until_cancelled());
    select_rows({row_of(zh("標點"), QStringLiteral("c1")), row_of(zh("待處理標記"), QStringLiteral("c2"))});
    p.ai_button->click();
    EXPECT_TRUE(p.is_busy());
    // Progress names item 1 of 2; the first item processed is the marker in chapter 2.
    EXPECT_EQ(p.summary_label->text(), zh("AI 正在分析第 1/2 項問題：第 2 章《第2回》…"));
    EXPECT_FALSE(p.run_button->isEnabled());
    EXPECT_TRUE(p.stop_button->isEnabled());
    EXPECT_FALSE(p.ai_button->isEnabled());
    // A check requested while a batch runs is refused with a box.
    p.run_debug();  // refused while busy
    EXPECT_EQ(prompts.titles(), QStringList{zh("AI 修正進行中")});
    // Waiting for the provider makes the stop land while the request is in flight.
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));

    p.stop_button->click();
    // The stop is acknowledged at once and the stop button turns off; the batch then waits for the
    // worker to return.
    EXPECT_EQ(p.summary_label->text(), zh("正在停止 AI 修正…"));
    EXPECT_FALSE(p.stop_button->isEnabled());
    // The batch ends with the book checked again, in the background.
    ASSERT_TRUE(testenv::wait_until([&] { return !p.is_busy() && !p.is_checking(); }));
    // Only one request was made, so the second item never starts; the cancelled item counts as
    // neither skipped nor failed.
    EXPECT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(previews.isEmpty());
    EXPECT_EQ(prompts.titles(), (QStringList{zh("AI 修正進行中"), zh("AI 批次修正完成")}));
    EXPECT_EQ(prompts.shown.last().text, zh("已套用 0｜略過 0｜失敗 0｜使用者已停止後續處理"));
    EXPECT_TRUE(p.summary_label->text().endsWith(zh("｜使用者已停止後續處理")));
    EXPECT_TRUE(p.run_button->isEnabled());
}

// A proposal delivered before the stop is still previewed and, confirmed, applied; nothing after it.
TEST_F(DebugPage, StopAfterADeliveryStillAppliesIt) {
    DebugPanel& p = make_page();
    run_check(p);
    provider->add(ScriptedProvider::answer(TODO_FIX));
    provider->add(ScriptedProvider::answer(COMMA_FIX));
    preview_answers = {true};
    // The stop comes while the first preview is open, and the batch stays busy until the preview
    // is answered.
    on_preview = [&] {
        EXPECT_TRUE(p.is_busy());
        p.stop_ai_repair();
        EXPECT_TRUE(p.is_busy());  // the batch waits for this preview
    };
    QSignalSpy applied(&p, &DebugPanel::repair_applied);
    run_batch({row_of(zh("標點"), QStringLiteral("c1")), row_of(zh("待處理標記"), QStringLiteral("c2"))});
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(provider->calls().size(), 1);
    EXPECT_EQ(chapter_text(1), zh("蘇月在霧港等他。他來了。"));
    EXPECT_EQ(chapter_text(0), zh("林凡走進城門，，，然後停下。"));
    EXPECT_EQ(prompts.titles(), QStringList{zh("AI 批次修正完成")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(zh("已套用 1｜略過 0｜失敗 0｜使用者已停止後續處理\n\n修正前備份：\n")));
}

}  // namespace

namespace {

TEST(RepairPreview, ShowsTheProposalAndOnlyAcceptsOnItsApplyButton) {
    // A chapter proposal with one text edit on its content.
    NovelRepairProposal proposal{.issue = NovelIssue({.message = zh("逗號重複"), .suggestion = zh("刪去")}),
                                 .target_type = QStringLiteral("chapter"),
                                 .target_name = zh("第1回")};
    proposal.text_edits = {{QStringLiteral("content"), zh("，，"), zh("，")}};
    // Runs the same checks twice, once answering with apply and once with cancel.
    for (const bool accept : {true, false}) {
        NovelRepairPreviewDialog dialog(proposal);
        EXPECT_EQ(dialog.windowTitle(), zh("AI 小說除錯修改預覽"));
        EXPECT_EQ(dialog.size(), QSize(900, 720));
        EXPECT_EQ(dialog.target_label->text(), zh("目標：第1回｜只會套用下方列出的修改"));
        EXPECT_EQ(dialog.preview_box->toPlainText(), proposal.preview_text());
        EXPECT_TRUE(dialog.preview_box->isReadOnly());
        EXPECT_EQ(dialog.apply_button->text(), zh("確定套用 AI 修正"));
        EXPECT_EQ(dialog.cancel_button->text(), zh("取消"));
        // Apply and cancel sit in the dialog's button box as its Save and Cancel buttons.
        const auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->standardButton(dialog.apply_button), QDialogButtonBox::Save);
        EXPECT_EQ(box->standardButton(dialog.cancel_button), QDialogButtonBox::Cancel);
        // exec blocks until the dialog closes, so the click is posted to run once its event loop
        // starts.
        QTimer::singleShot(0, &dialog, [&] { (accept ? dialog.apply_button : dialog.cancel_button)->click(); });
        EXPECT_EQ(dialog.exec(), accept ? QDialog::Accepted : QDialog::Rejected);
    }
}

}  // namespace
