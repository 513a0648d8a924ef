/*
 * Exercises the AI quality page widget against a real repository that keeps its JSON file in a
 * temporary folder. Each test fills or breaks that file, builds an AIQualityPanel on the shared
 * repository, then drives filters, buttons, table selection and refresh, and reads back the
 * summary label, table rows, filter entries and report box. write_log stores records so that the
 * file's newest-first order is the order of the list passed in. Prompts go to a ScriptedPrompter,
 * so tests can check that prompts.shown stays empty. One test logs a call through an
 * AIQualityTracker on a worker thread, and the page changes only after the event loop runs.
 */
#include "app/ai_quality/ai_quality_panel.h"
#include "app/ai_quality/ai_quality_report.h"
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The line shown when there are no records to count: a missing, empty or unreadable log.
const QString EMPTY_SUMMARY = QStringLiteral("總任務 0｜完成 0｜待確認 0｜失敗 0｜平均耗時 0.0 秒");

// The record's date comes from the last character of the id, so "r5" is dated 2026-03-05 10:00;
// issues adds that many canon issues, named 新人1 up to 新人N, each with confidence 中.
AIQualityRecord make_record(const QString& id, const QString& task, const QString& status, qint64 duration_ms,
                            int issues = 0, const QString& error = QString()) {
    AIQualityRecord::Fields f;
    f.record_id = id;
    f.created_at = QStringLiteral("2026-03-0%1T10:00:00+08:00").arg(id.right(1));
    f.task_type = task;
    f.model_label = QStringLiteral("本地模型");
    f.duration_ms = duration_ms;
    // 1200 input characters appear in the table as "1,200 字".
    f.input_chars = 1200;
    f.output_chars = 300;
    f.status = status;
    f.engines = {QStringLiteral("AI 模型")};
    for (int i = 1; i <= issues; ++i)
        f.canon_issues.append(AIQualityRecord::canon_issue("人物", QStringLiteral("新人%1").arg(i), "證據", "中"));
    f.error = error;
    return AIQualityRecord(f);
}

// Each test builds a new fixture and so gets its own temporary folder, where the log starts
// absent.
class AIQualityPanelTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/ai_quality_history.json"));
    // Held by shared_ptr because the panel and the tracker are both constructed from this same
    // repository.
    std::shared_ptr<AIQualityRepository> repository = std::make_shared<AIQualityRepository>(path);
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};

    // Replaces the log with these records, given newest first.
    void write_log(const QList<AIQualityRecord>& newest_first) {
        // Removing the file first makes this a replacement; append alone would add to whatever the
        // file held.
        QFile::remove(path);
        // Walks the list backwards because each append puts its record at the front: appending r1
        // first and r5 last leaves r5 on top.
        for (auto it = newest_first.crbegin(); it != newest_first.crend(); ++it) repository->append(*it);
    }
    // The usual log: five calls of three tasks and every status, newest first.
    void write_mixed_log() {
        // r4 and r2 take 0 ms, which the summary leaves out of its average.
        write_log({make_record("r5", "續寫", "待確認", 1250, 3), make_record("r4", "規劃", "完成", 0),
                   make_record("r3", "續寫", "失敗", 800, 0, "連線逾時"), make_record("r2", "研究討論", "已取消", 0),
                   make_record("r1", "規劃", "完成", 2000)});
    }

    // Reads one column's texts from top to bottom; it expects every cell to hold an item.
    static QStringList column(const QTableWidget* table, int col) {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row) cells.append(table->item(row, col)->text());
        return cells;
    }
    // Reads the record id that each row keeps in column 0 under RECORD_ID_ROLE, so row checks do
    // not depend on the displayed text.
    static QStringList row_ids(const QTableWidget* table) {
        QStringList ids;
        for (int row = 0; row < table->rowCount(); ++row)
            ids.append(table->item(row, 0)->data(AIQualityPanel::RECORD_ID_ROLE).toString());
        return ids;
    }
    static QStringList entries(const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts.append(box->itemText(i));
        return texts;
    }
    // With whole-row selection any selected item gives the selected row; -1 means nothing is
    // selected.
    static int selected_row(const QTableWidget* table) {
        const QList<QTableWidgetItem*> items = table->selectedItems();
        return items.isEmpty() ? -1 : items.first()->row();
    }
};

}  // namespace

TEST_F(AIQualityPanelTest, AMissingLogShowsAnEmptyPage) {
    AIQualityPanel panel(repository);
    EXPECT_EQ(panel.summary_label()->text(), EMPTY_SUMMARY);
    EXPECT_EQ(panel.table()->rowCount(), 0);
    EXPECT_EQ(panel.report_box()->toPlainText(), "");
    // With no records the task filter offers only the all-tasks entry.
    EXPECT_EQ(entries(panel.task_filter()), QStringList({"全部任務"}));
    EXPECT_FALSE(QFile::exists(path));  // the page never writes the log
}

// A readable file whose records list is empty must look the same as a missing one.
TEST_F(AIQualityPanelTest, AnEmptyRecordsListShowsAnEmptyPage) {
    testenv::write_file(path, R"({"version": 1, "records": []})");
    AIQualityPanel panel(repository);
    EXPECT_EQ(panel.summary_label()->text(), EMPTY_SUMMARY);
    EXPECT_EQ(panel.table()->rowCount(), 0);
    EXPECT_EQ(panel.report_box()->toPlainText(), "");
}

TEST_F(AIQualityPanelTest, PageShowsItsFixedTextsAndControls) {
    AIQualityPanel panel(repository);
    QTableWidget* table = panel.table();
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c) headers.append(table->horizontalHeaderItem(c)->text());
    EXPECT_EQ(headers, QStringList({"時間", "任務", "模型", "狀態", "耗時", "輸入", "輸出", "正典問題"}));
    EXPECT_EQ(entries(panel.status_filter()), QStringList({"全部狀態", "完成", "待確認", "失敗", "已取消"}));
    EXPECT_EQ(panel.refresh_button()->text(), "更新紀錄");
    EXPECT_EQ(panel.copy_button()->text(), "複製目前報告");
    EXPECT_EQ(panel.report_box()->placeholderText(), "選取一筆紀錄，即可查看證據、引擎與正典待確認項目。");
    EXPECT_TRUE(panel.report_box()->isReadOnly());
    // Clicking a cell selects its whole row, and cells cannot be edited in place.
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->columnWidth(2), 260);
    QStringList labels;
    for (const QLabel* label : panel.findChildren<QLabel*>()) labels.append(label->text());
    EXPECT_TRUE(labels.contains("AI 品質控制中心 V0.1"));
    EXPECT_TRUE(labels.contains("品質報告"));
}

TEST_F(AIQualityPanelTest, TableShowsEveryCallNewestFirstAndSelectsTheFirst) {
    write_mixed_log();
    AIQualityPanel panel(repository);
    QTableWidget* table = panel.table();

    // Only timed calls enter the mean: (1250 + 800 + 2000) / 3 = 1350 ms, shown as 1.4 s; the
    // cancelled r2 counts in the total but under no status.
    EXPECT_EQ(panel.summary_label()->text(), "總任務 5｜完成 2｜待確認 1｜失敗 1｜平均耗時 1.4 秒");
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(row_ids(table), QStringList({"r5", "r4", "r3", "r2", "r1"}));
    EXPECT_EQ(column(table, 0).first(), "2026-03-05 10:00:00");
    EXPECT_EQ(column(table, 3), QStringList({"待確認", "完成", "失敗", "已取消", "完成"}));
    // 1250 ms becomes 1.2 s while 800 ms becomes 0.8 s; untimed calls show 0.0 s.
    EXPECT_EQ(column(table, 4), QStringList({"1.2 秒", "0.0 秒", "0.8 秒", "0.0 秒", "2.0 秒"}));
    EXPECT_EQ(column(table, 5).first(), "1,200 字");
    EXPECT_EQ(column(table, 7), QStringList({"3", "0", "0", "0", "0"}));
    // Every cell of a row, not only the first, carries the record id, and none of them is
    // editable.
    for (int c = 0; c < table->columnCount(); ++c) {
        EXPECT_EQ(table->item(4, c)->data(AIQualityPanel::RECORD_ID_ROLE).toString(), "r1");
        EXPECT_FALSE(table->item(4, c)->flags() & Qt::ItemIsEditable);
    }
    // Tasks follow the all-tasks entry in the order they first occur in the newest-first log: 續寫
    // from r5, 規劃 from r4, 研究討論 from r2.
    EXPECT_EQ(entries(panel.task_filter()), QStringList({"全部任務", "續寫", "規劃", "研究討論"}));

    // The newest call is selected and its three canon issues are numbered in the report.
    EXPECT_EQ(selected_row(table), 0);
    const QString report = panel.report_box()->toPlainText();
    // The report box holds exactly report_text of the selected record, so the report's format is
    // checked in the report tests.
    EXPECT_EQ(report, AIQualityReport::report_text(panel.records().first()));
    EXPECT_TRUE(report.contains("\n1. [人物] 新人1｜證據｜可信度：中\n2. [人物] 新人2｜證據｜可信度：中\n"
                                "3. [人物] 新人3｜證據｜可信度：中"));

    // Selecting another row replaces the report; r3 is the failed call, so its error block shows.
    table->selectRow(2);
    EXPECT_TRUE(panel.report_box()->toPlainText().contains("狀態：失敗\n"));
    EXPECT_TRUE(panel.report_box()->toPlainText().contains("\n【錯誤】\n連線逾時\n"));
    // With no selection the report box is emptied rather than keeping the last report.
    table->clearSelection();
    EXPECT_EQ(panel.report_box()->toPlainText(), "");
}

TEST_F(AIQualityPanelTest, FiltersNarrowTheTableButNotTheSummary) {
    write_mixed_log();
    AIQualityPanel panel(repository);
    const QString summary = panel.summary_label()->text();

    struct FilterCase {
        QString status;
        QString task;
        QStringList ids;
    };
    // The cases run in turn on one panel, each setting both filters; expected ids are newest
    // first, and 待確認 with 規劃 matches nothing.
    const QList<FilterCase> cases = {
        {"全部狀態", "全部任務", {"r5", "r4", "r3", "r2", "r1"}},
        {"完成", "全部任務", {"r4", "r1"}},
        {"已取消", "全部任務", {"r2"}},
        {"全部狀態", "續寫", {"r5", "r3"}},
        {"失敗", "續寫", {"r3"}},
        {"完成", "規劃", {"r4", "r1"}},
        {"待確認", "規劃", {}},
    };
    for (const FilterCase& c : cases) {
        panel.status_filter()->setCurrentText(c.status);
        panel.task_filter()->setCurrentText(c.task);
        EXPECT_EQ(row_ids(panel.table()), c.ids) << c.status.toStdString() << " " << c.task.toStdString();
        if (c.ids.isEmpty()) {
            EXPECT_EQ(panel.report_box()->toPlainText(), "");
        } else {
            // After each filter change the first remaining row is selected and reported, so its
            // status cell must appear in the report.
            EXPECT_EQ(selected_row(panel.table()), 0);
            EXPECT_TRUE(panel.report_box()->toPlainText().contains("\n狀態：" + panel.table()->item(0, 3)->text() + "\n"));
        }
        // The summary always covers the whole log, whatever the filters hide.
        EXPECT_EQ(panel.summary_label()->text(), summary);
    }
}

TEST_F(AIQualityPanelTest, CopyPutsTheTrimmedReportOnTheClipboardOnlyWhenThereIsOne) {
    write_mixed_log();
    AIQualityPanel panel(repository);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Seeding the clipboard shows whether a click wrote to it.
    clipboard->setText("舊內容");
    QTest::mouseClick(panel.copy_button(), Qt::LeftButton);
    // The first click copies the report of the newest call, which the page selected on load.
    EXPECT_EQ(clipboard->text(), AIQualityReport::report_text(panel.records().first()));

    // Nothing matches: the report box is empty and the clipboard keeps what it held.
    clipboard->setText("舊內容");
    panel.status_filter()->setCurrentText("待確認");
    panel.task_filter()->setCurrentText("規劃");
    ASSERT_EQ(panel.report_box()->toPlainText(), "");
    // With an empty report box the click leaves the clipboard as it was and shows no prompt.
    QTest::mouseClick(panel.copy_button(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "舊內容");
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AIQualityPanelTest, RefreshKeepsTheChosenTaskOrFallsBackWhenItIsGone) {
    write_mixed_log();
    AIQualityPanel panel(repository);
    panel.task_filter()->setCurrentText("規劃");

    // Appended straight to the repository, so nothing shows until the refresh.
    repository->append(make_record("r6", "續寫", "完成", 100));
    QTest::mouseClick(panel.refresh_button(), Qt::LeftButton);
    // The chosen task survives the reload; r6 is a 續寫 call, so the table keeps r4 and r1 while the
    // summary now counts six.
    EXPECT_EQ(panel.task_filter()->currentText(), "規劃");
    EXPECT_EQ(row_ids(panel.table()), QStringList({"r4", "r1"}));
    EXPECT_EQ(panel.summary_label()->text().left(5), "總任務 6");

    // The new log has no 規劃 call, so the refresh falls back to all tasks instead of showing an
    // empty table.
    write_log({make_record("r7", "場景寫作", "完成", 100), make_record("r6", "續寫", "完成", 100)});
    // Called directly, refresh rebuilds the task list from the new log as the button's click did
    // above.
    panel.refresh();
    EXPECT_EQ(entries(panel.task_filter()), QStringList({"全部任務", "場景寫作", "續寫"}));
    EXPECT_EQ(panel.task_filter()->currentText(), "全部任務");
    EXPECT_EQ(row_ids(panel.table()), QStringList({"r7", "r6"}));
}

TEST_F(AIQualityPanelTest, ACallLoggedOnAWorkerThreadShowsUpOnceTheSignalIsDelivered) {
    write_mixed_log();
    // The third argument supplies the model label, which the new row and its report must show.
    AIQualityTracker tracker(repository, book.path(), [] { return QStringLiteral("工人模型"); });
    // Given the tracker, the page reloads when the tracker reports a logged call.
    AIQualityPanel panel(repository, &tracker);
    panel.table()->selectRow(3);  // the author reads an older report

    std::unique_ptr<QThread> worker(QThread::create([&tracker] {
        // Runs one tracked call on the worker; the lambda returns the answer text that gets
        // logged.
        tracker.execute(QStringLiteral("請續寫下一段"), [] { return QStringLiteral("雨停了。"); });
    }));
    worker->start();
    // Waits up to ten seconds for the call to be logged and the thread to finish.
    ASSERT_TRUE(worker->wait(10000));

    // The signal is queued to this thread: nothing changed before the event loop runs.
    EXPECT_EQ(panel.table()->rowCount(), 5);
    // Delivers the queued signal: the page reloads, puts the new call on top and selects it,
    // leaving the older row the author had chosen.
    QCoreApplication::processEvents();

    ASSERT_EQ(panel.table()->rowCount(), 6);
    // The record id is generated by the tracker, so it is taken from the repository instead of a
    // literal.
    EXPECT_EQ(row_ids(panel.table()).first(), repository->load_all().first().record_id());
    EXPECT_EQ(panel.table()->item(0, 2)->text(), "工人模型");
    EXPECT_EQ(selected_row(panel.table()), 0);
    EXPECT_TRUE(panel.report_box()->toPlainText().contains("模型：工人模型\n"));
    EXPECT_EQ(panel.summary_label()->text().left(5), "總任務 6");
}

TEST_F(AIQualityPanelTest, AnUnreadableLogShowsItsErrorInTheReportBoxUntilTheNextRefresh) {
    struct BrokenCase {
        const char* name;
        std::function<void()> break_log;
    };
    // Three ways the read can fail: broken JSON syntax, a count value the record refuses, and a
    // folder where the file should be.
    const QList<BrokenCase> cases = {
        {"invalid JSON", [&] { testenv::write_file(path, "{\"records\": [oops"); }},
        {"count that is not a number",
         [&] { testenv::write_file(path, R"({"records": [{"record_id": "x", "duration_ms": "很久"}]})"); }},
        {"log path is a folder",
         [&] {
             QFile::remove(path);
             QDir().mkpath(path);
         }},
    };
    for (const BrokenCase& c : cases) {
        // Each case starts from the healthy mixed log with a new page and picks a task, so the
        // reset of the task filter can be seen.
        write_mixed_log();
        AIQualityPanel panel(repository);
        panel.task_filter()->setCurrentText("續寫");
        c.break_log();

        // The error replaces the page's content: empty summary, no rows, only the all-tasks entry,
        // and the message in the report box.
        panel.refresh();
        EXPECT_EQ(panel.summary_label()->text(), EMPTY_SUMMARY) << c.name;
        EXPECT_EQ(panel.table()->rowCount(), 0) << c.name;
        EXPECT_EQ(entries(panel.task_filter()), QStringList({"全部任務"})) << c.name;
        EXPECT_TRUE(panel.report_box()->toPlainText().startsWith("AI 品質紀錄無法讀取：")) << c.name;
        // The prefix must be followed by the repository's reason, not stand alone.
        EXPECT_GT(panel.report_box()->toPlainText().size(), QStringLiteral("AI 品質紀錄無法讀取：").size()) << c.name;
        // The failure is shown on the page only, never as a prompt.
        EXPECT_TRUE(prompts.shown.isEmpty()) << c.name;

        // Mended, the next refresh shows the log again.
        QDir(path).removeRecursively();
        write_mixed_log();
        panel.refresh();
        EXPECT_EQ(panel.table()->rowCount(), 5) << c.name;
        // After recovery the newest call is selected again and its report shown.
        EXPECT_EQ(panel.report_box()->toPlainText(), AIQualityReport::report_text(panel.records().first())) << c.name;
    }
}
