/*
 * Tests TrainingRecordsPanel through its three pages, AuthorPreferencesPanel,
 * RevisionLearningPanel and ForbiddenContentPanel, against a real AuthorTrainingRepository file in
 * a TempFolder. open<Page> replaces the panel's run_dialog with a hook that builds the real
 * TrainingRecordDialog, applies the next queued Fill and clicks save, so no modal loop runs. A
 * QSignalSpy counts data_changed. Most tests check the store through load_all and active_for_ai as
 * well as the table cells and preview, so each action is seen both on disk and on screen. Failures
 * surface as boxes in prompts.shown.
 */
#include "app/ai_training/training_records_panel.h"
#include "app/ai_training/training_record_dialog.h"
#include "tests/ai_training/training_fixtures.h"
#include "tests/support/scripted_prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using training_test::ids_of;
using training_test::make;
using training_test::OLD_TIME;

namespace {

using Fill = std::function<void(TrainingRecordDialog&)>;

// The members are initialised in declaration order, so book exists before path is taken from it,
// and path exists before the repository is built on it.
class TrainingRecordsPanelTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/ai_training.json"));
    std::shared_ptr<AuthorTrainingRepository> repository = std::make_shared<AuthorTrainingRepository>(path);
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::unique_ptr<TrainingRecordsPanel> panel;
    std::unique_ptr<QSignalSpy> changed;
    // What the fake author does in each dialog, in order; the real dialog is built and saved.
    QList<Fill> dialog_fills;
    int dialogs_opened = 0;

    // Builds the page over the shared repository, then installs the dialog hook and the spy.
    // Because the spy is made after the page, data_changed is counted only from this point. A
    // refused save and a cancel both return nullopt, so the page sees the same result for either.
    template <typename Page>
    void open() {
        panel = std::make_unique<Page>(repository);
        panel->run_dialog = [this](const QString& category, const std::optional<TrainingRecord>& record) {
            ++dialogs_opened;
            TrainingRecordDialog dialog(category, record, panel.get());
            // Fills are used in order, one per dialog. With none queued, save is clicked on the
            // untouched form.
            if (!dialog_fills.isEmpty()) dialog_fills.takeFirst()(dialog);
            dialog.save_button->click();
            return dialog.result() == QDialog::Accepted ? dialog.result_record() : std::nullopt;
        };
        changed = std::make_unique<QSignalSpy>(panel.get(), &TrainingRecordsPanel::data_changed);
    }

    QString cell(int row, int column) const { return panel->table->item(row, column)->text(); }
    QStringList column(int index) const {
        QStringList values;
        for (int row = 0; row < panel->table->rowCount(); ++row) values << cell(row, index);
        return values;
    }
    // Reads the store again on every call, so it reflects what is on disk and not the table. An
    // unknown id fails the test and returns a placeholder so the test can go on.
    TrainingRecord stored(const QString& id) const {
        for (const TrainingRecord& record : repository->load_all())
            if (record.record_id == id) return record;
        ADD_FAILURE() << "not stored: " << id.toStdString();
        return make(TrainingRecord::RULE, QStringLiteral("?"), id);
    }
    QStringList active_ids() const { return ids_of(repository->active_for_ai()); }
    void select_row(int row) { panel->table->selectRow(row); }
    // Looks a row up by the id stored in column 0, since rows whose updated_at ties may come in
    // either order.
    int row_of(const QString& id) const {
        for (int row = 0; row < panel->table->rowCount(); ++row)
            if (panel->table->item(row, 0)->data(TrainingRecordsPanel::RECORD_ID_ROLE).toString() == id) return row;
        return -1;
    }
};

// Fills only the title and content, which is enough for the rule and forbidden forms but not for a
// revision.
Fill rule_form(const QString& title, const QString& content) {
    return [=](TrainingRecordDialog& dialog) {
        dialog.title_edit->setText(title);
        dialog.content_edit->setPlainText(content);
    };
}

}  // namespace

// Every page is opened over one store that holds a record of each category, and each page lists
// only its own. The headers, edit triggers, selection mode and buttons are checked on the last
// page built, the forbidden one.
TEST_F(TrainingRecordsPanelTest, TheThreePagesShowTheirCategoryAndTexts) {
    repository->save_all({
        make(TrainingRecord::RULE, QStringLiteral("規則"), QStringLiteral("r")),
        make(TrainingRecord::REVISION, QStringLiteral("修改"), QStringLiteral("v")),
        make(TrainingRecord::FORBIDDEN, QStringLiteral("禁用"), QStringLiteral("f")),
    });
    const QString rule_text = QStringLiteral(
        "保存視角、對話比例、描寫密度、章節字數、節奏與章末鉤子等偏好。只有已核准且啟用的規則會交給 AI。");
    const QString revision_text = QStringLiteral(
        "保存 AI 原文與作者修改後內容。接受已編輯的 AI 草稿時會自動新增紀錄；也可手動建立、核准或停用。");
    const QString forbidden_text =
        QStringLiteral("管理禁用詞、禁用句型、不要出現的寫法與正典禁區。只有已核准且啟用的項目會限制 AI。");
    const struct {
        std::function<void()> build;
        QString category;
        QString title;
        QString description;
        QString id;
    } cases[] = {
        {[this] { open<AuthorPreferencesPanel>(); }, "rule", QStringLiteral("我的創作規則"), rule_text, "r"},
        {[this] { open<RevisionLearningPanel>(); }, "revision", QStringLiteral("修改學習紀錄"), revision_text, "v"},
        {[this] { open<ForbiddenContentPanel>(); }, "forbidden", QStringLiteral("禁用內容"), forbidden_text, "f"},
    };
    for (const auto& c : cases) {
        c.build();
        EXPECT_EQ(panel->category(), c.category);
        EXPECT_EQ(panel->title_label->text(), c.title);
        EXPECT_EQ(panel->description_label->text(), c.description);
        EXPECT_TRUE(panel->description_label->wordWrap());
        EXPECT_EQ(ids_of(panel->records()), QStringList{c.id});
    }
    QStringList headers;
    for (int i = 0; i < panel->table->columnCount(); ++i) headers << panel->table->horizontalHeaderItem(i)->text();
    EXPECT_EQ(headers.join(QLatin1Char('|')), QStringLiteral("啟用|名稱|適用場景|狀態|使用次數|修改類型|原文證據"));
    EXPECT_EQ(panel->table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(panel->table->selectionBehavior(), QAbstractItemView::SelectRows);
    QStringList buttons;
    for (QPushButton* b : {panel->add_button, panel->edit_button, panel->approval_button, panel->enabled_button,
                           panel->delete_button})
        buttons << b->text();
    EXPECT_EQ(buttons.join(QLatin1Char('|')), QStringLiteral("新增|編輯|核准／取消核准|啟用／停用|刪除"));
    EXPECT_TRUE(panel->preview->isReadOnly());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Rows sort by updated_at, newest first. The two records dated 2022 keep their store order (b
// before d). Enabled shows as 是 or 否, status as its label, and an empty change type as an em dash.
TEST_F(TrainingRecordsPanelTest, RowsAreNewestFirstAndCarryTheirIds) {
    TrainingRecord older = make(TrainingRecord::RULE, QStringLiteral("舊"), QStringLiteral("a"), TrainingRecord::PENDING,
                                false, QStringLiteral("2021-01-01T00:00:00+00:00"));
    TrainingRecord tie1 = make(TrainingRecord::RULE, QStringLiteral("同時一"), QStringLiteral("b"),
                               TrainingRecord::REJECTED, true, QStringLiteral("2022-01-01T00:00:00+00:00"));
    TrainingRecord newest = make(TrainingRecord::RULE, QStringLiteral("新"), QStringLiteral("c"),
                                 TrainingRecord::APPROVED, true, QStringLiteral("2023-01-01T00:00:00+00:00"));
    TrainingRecord tie2 = make(TrainingRecord::RULE, QStringLiteral("同時二"), QStringLiteral("d"),
                               TrainingRecord::APPROVED, true, QStringLiteral("2022-01-01T00:00:00+00:00"));
    newest.usage_count = 12;
    newest.change_type = QStringLiteral("節奏");
    newest.applicable_scene = QStringLiteral("戰鬥");
    newest.evidence = QStringLiteral("第一章");
    repository->save_all({older, tie1, newest, tie2});
    open<AuthorPreferencesPanel>();

    EXPECT_EQ(column(1), (QStringList{QStringLiteral("新"), QStringLiteral("同時一"), QStringLiteral("同時二"),
                                      QStringLiteral("舊")}));
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("是"), QStringLiteral("是"), QStringLiteral("是"),
                                      QStringLiteral("否")}));
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("已核准"), QStringLiteral("已拒絕"), QStringLiteral("已核准"),
                                      QStringLiteral("待核准")}));
    EXPECT_EQ(column(2)[0], QStringLiteral("戰鬥"));
    EXPECT_EQ(column(4)[0], "12");
    EXPECT_EQ(column(5), (QStringList{QStringLiteral("節奏"), QStringLiteral("—"), QStringLiteral("—"),
                                      QStringLiteral("—")}));
    EXPECT_EQ(column(6)[0], QStringLiteral("第一章"));
    const QStringList row_ids = {"c", "b", "d", "a"};
    // Every cell in a row, not only the first, carries the record id under RECORD_ID_ROLE.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(panel->table->item(row, col)->data(TrainingRecordsPanel::RECORD_ID_ROLE).toString(), row_ids[row]);

    // The first row is selected and previewed.
    ASSERT_TRUE(panel->selected_record());
    EXPECT_EQ(panel->selected_record()->record_id, "c");
    // The preview lists scene, status label and evidence, then a blank line and the content.
    EXPECT_EQ(panel->preview->toPlainText(),
              QStringLiteral("適用場景：戰鬥\n作者確認：已核准\n原文證據：第一章\n\n新的內容"));
    select_row(3);
    EXPECT_EQ(panel->preview->toPlainText(),
              QStringLiteral("適用場景：全部場景\n作者確認：待核准\n原文證據：作者手動建立\n\n舊的內容"));
}

// For a revision, the preview shows the original and revised texts in place of the content, which
// is "對白的內容" here and does not appear.
TEST_F(TrainingRecordsPanelTest, ARevisionPreviewShowsBothTexts) {
    TrainingRecord revision = make(TrainingRecord::REVISION, QStringLiteral("對白"), QStringLiteral("v"));
    revision.original_text = QStringLiteral("他說好");
    revision.revised_text = QStringLiteral("「好。」他說。");
    repository->save_all({revision});
    open<RevisionLearningPanel>();
    EXPECT_EQ(panel->preview->toPlainText(),
              QStringLiteral("適用場景：全部場景\n作者確認：已核准\n原文證據：作者手動建立\n\n"
                             "【AI 原文】\n他說好\n\n【作者修改後】\n「好。」他說。"));
}

// A record added by mouse is stored as pending and enabled, so active_for_ai leaves it out until
// it is approved. Each successful change emits data_changed once. A second approval toggle goes
// back to pending, not to rejected.
TEST_F(TrainingRecordsPanelTest, AnAddedRecordIsPendingUntilApproved) {
    open<AuthorPreferencesPanel>();
    EXPECT_EQ(panel->table->rowCount(), 0);
    EXPECT_TRUE(panel->preview->toPlainText().isEmpty());

    dialog_fills << rule_form(QStringLiteral("第一人稱"), QStringLiteral("全書使用第一人稱。"));
    QTest::mouseClick(panel->add_button, Qt::LeftButton);
    EXPECT_EQ(changed->count(), 1);
    const QList<TrainingRecord> records = repository->load_all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].title, QStringLiteral("第一人稱"));
    EXPECT_EQ(records[0].content, QStringLiteral("全書使用第一人稱。"));
    EXPECT_EQ(records[0].category, "rule");
    EXPECT_EQ(records[0].status, "pending");
    EXPECT_TRUE(records[0].enabled);
    EXPECT_EQ(cell(0, 3), QStringLiteral("待核准"));
    EXPECT_TRUE(active_ids().isEmpty());

    QTest::mouseClick(panel->approval_button, Qt::LeftButton);
    EXPECT_EQ(changed->count(), 2);
    EXPECT_EQ(stored(records[0].record_id).status, "approved");
    EXPECT_EQ(active_ids(), QStringList{records[0].record_id});
    EXPECT_EQ(cell(0, 3), QStringLiteral("已核准"));

    // And back again.
    QTest::mouseClick(panel->approval_button, Qt::LeftButton);
    EXPECT_EQ(stored(records[0].record_id).status, "pending");
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// With a hook that returns nothing, add_record writes nothing, so the store file is never created.
TEST_F(TrainingRecordsPanelTest, ACancelledDialogChangesNothing) {
    open<AuthorPreferencesPanel>();
    panel->run_dialog = [this](const QString&, const std::optional<TrainingRecord>&) {
        ++dialogs_opened;
        return std::optional<TrainingRecord>();
    };
    panel->add_record();
    EXPECT_EQ(dialogs_opened, 1);
    EXPECT_EQ(changed->count(), 0);
    EXPECT_FALSE(QFile::exists(path));
}

// The dialog refuses the form without the revised text, so its box is the only one shown and
// nothing reaches the store.
TEST_F(TrainingRecordsPanelTest, ARevisionDialogWithoutTheRevisedTextStaysOpen) {
    open<RevisionLearningPanel>();
    dialog_fills << [](TrainingRecordDialog& dialog) {
        dialog.title_edit->setText(QStringLiteral("對白"));
        dialog.original_edit->setPlainText(QStringLiteral("AI 原文"));
    };
    panel->add_record();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料未完成"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請填寫 AI 原文與作者修改後內容。"));
    EXPECT_EQ(changed->count(), 0);
    EXPECT_FALSE(QFile::exists(path));
}

// Toggling a rejected record makes it approved and touches it, which moves it to the top of the
// list. The "r" record from the rule page still counts in active_for_ai, so that list is not
// limited to the page's category.
TEST_F(TrainingRecordsPanelTest, ToggledAndEditedRecordsGoToTheTopAndStaySelected) {
    repository->save_all({
        make(TrainingRecord::FORBIDDEN, QStringLiteral("甲"), QStringLiteral("a"), TrainingRecord::APPROVED, true,
             QStringLiteral("2022-01-01T00:00:00+00:00")),
        make(TrainingRecord::FORBIDDEN, QStringLiteral("乙"), QStringLiteral("b"), TrainingRecord::REJECTED, true),
        make(TrainingRecord::RULE, QStringLiteral("別頁"), QStringLiteral("r")),
    });
    open<ForbiddenContentPanel>();
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));

    // A rejected record becomes approved.
    select_row(1);
    panel->toggle_approval();
    EXPECT_EQ(stored("b").status, "approved");
    EXPECT_NE(stored("b").updated_at, OLD_TIME);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));
    EXPECT_EQ(panel->selected_record()->record_id, "b");

    // Disabling an approved record takes it out of the AI's records; it stays approved. (It was
    // touched in the same second as "乙" or later, so the two may tie: find its row by id.)
    select_row(1);
    panel->toggle_enabled();
    EXPECT_FALSE(stored("a").enabled);
    EXPECT_EQ(stored("a").status, "approved");
    EXPECT_EQ(active_ids(), (QStringList{"b", "r"}));
    ASSERT_GE(row_of("a"), 0);
    EXPECT_EQ(cell(row_of("a"), 0), QStringLiteral("否"));
    EXPECT_EQ(cell(row_of("a"), 3), QStringLiteral("已核准"));

    // Edit "乙" through a double click on its row.
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    dialog_fills << [](TrainingRecordDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯 AI 養成資料"));
        EXPECT_EQ(dialog.title_edit->text(), QStringLiteral("乙"));
        dialog.title_edit->setText(QStringLiteral("乙（新）"));
        dialog.scene_combo->setCurrentIndex(3);
    };
    const QRect rect = panel->table->visualItemRect(panel->table->item(row_of("b"), 1));
    // The single click selects the row before the double click opens the editor for it.
    QTest::mouseClick(panel->table->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(panel->table->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(dialogs_opened, 1);
    EXPECT_EQ(stored("b").title, QStringLiteral("乙（新）"));
    EXPECT_EQ(stored("b").applicable_scene, QStringLiteral("感情"));
    ASSERT_GE(row_of("b"), 0);
    EXPECT_EQ(cell(row_of("b"), 1), QStringLiteral("乙（新）"));
    // Three changes so far: the approval, the enable toggle and the edit. The store still holds 3
    // records, so the edit replaced "b" instead of adding a copy.
    EXPECT_EQ(changed->count(), 3);
    EXPECT_EQ(repository->load_all().size(), 3);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Both records have the same updated_at, so the first row is "視角", in store order, and it is the
// one the question names. The answer false keeps both records and emits nothing; the answer true
// deletes it from the store and the page.
TEST_F(TrainingRecordsPanelTest, DeleteAsksFirstWithNoAsTheAnswerThatKeeps) {
    repository->save_all({make(TrainingRecord::RULE, QStringLiteral("視角"), QStringLiteral("a")),
                          make(TrainingRecord::RULE, QStringLiteral("節奏"), QStringLiteral("b"))});
    open<AuthorPreferencesPanel>();

    prompts.answers << false;
    QTest::mouseClick(panel->delete_button, Qt::LeftButton);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確認刪除"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("確定刪除「視角」嗎？"));
    EXPECT_EQ(repository->load_all().size(), 2);
    EXPECT_EQ(changed->count(), 0);

    prompts.answers << true;
    QTest::mouseClick(panel->delete_button, Qt::LeftButton);
    EXPECT_EQ(ids_of(repository->load_all()), QStringList{"b"});
    EXPECT_EQ(ids_of(panel->records()), QStringList{"b"});
    EXPECT_EQ(changed->count(), 1);
}

// The store is written compact, as no writer of the program would write it, so comparing its bytes
// afterwards shows that neither opening the page nor clicking the buttons rewrote the file.
TEST_F(TrainingRecordsPanelTest, WithoutASelectionTheRecordButtonsDoNothing) {
    training_test::write_raw_store(path, 2);  // compact: any rewrite would change the bytes
    const QByteArray before = testenv::read_file(path);
    open<AuthorPreferencesPanel>();
    panel->table->clearSelection();
    EXPECT_FALSE(panel->selected_record());
    EXPECT_TRUE(panel->preview->toPlainText().isEmpty());
    for (QPushButton* button : {panel->edit_button, panel->approval_button, panel->enabled_button, panel->delete_button})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dialogs_opened, 0);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(testenv::read_file(path), before);
}

// A second repository on the same path stands for another writer, and the page does not see its
// record until reload. The Init leaves status at its default, so the row shows approved.
// classify_revision gives 語氣／文風修整 for this pair.
TEST_F(TrainingRecordsPanelTest, ARecordAddedElsewhereShowsAfterTheNextReload) {
    open<RevisionLearningPanel>();
    // What the creation page does when the author accepts an edited AI draft.
    TrainingRecord::Init init;
    init.category = TrainingRecord::REVISION;
    init.title = QStringLiteral("接受草稿");
    init.original_text = QStringLiteral("原稿");
    init.revised_text = QStringLiteral("改稿");
    init.change_type = AuthorTrainingRepository::classify_revision(init.original_text, init.revised_text);
    const AuthorTrainingRepository worker_side(path);
    worker_side.add(TrainingRecord(init));
    EXPECT_EQ(panel->table->rowCount(), 0);

    panel->reload();
    ASSERT_EQ(panel->table->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("接受草稿"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("已核准"));
    EXPECT_EQ(cell(0, 5), QStringLiteral("語氣／文風修整"));
}

TEST_F(TrainingRecordsPanelTest, AnUnreadableStoreShowsABoxAndAnEmptyPage) {
    // The file starts with a UTF-8 byte order mark and has no format_version key; opening the page
    // then shows one critical box and leaves the table and preview empty.
    testenv::write_file(path, "\xEF\xBB\xBF{\"records\": []}");
    open<AuthorPreferencesPanel>();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "critical");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("無法讀取 AI 養成資料"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取 AI 養成資料：")));
    EXPECT_EQ(panel->table->rowCount(), 0);
    EXPECT_TRUE(panel->preview->toPlainText().isEmpty());
}

// A store already holding MAX_RECORDS, 2000, refuses a 2001st record. The file stays byte for byte
// the same, no signal is sent, and the table keeps its 2000 rows.
TEST_F(TrainingRecordsPanelTest, AStoreFailureIsShownAndThePageShowsTheStore) {
    training_test::write_raw_store(path, AuthorTrainingRepository::MAX_RECORDS);
    const QByteArray full = testenv::read_file(path);
    open<AuthorPreferencesPanel>();
    ASSERT_EQ(panel->table->rowCount(), 2000);

    // The 2001st record.
    dialog_fills << rule_form(QStringLiteral("多一筆"), QStringLiteral("內容"));
    panel->add_record();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "critical");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("無法儲存 AI 養成資料"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("AI 養成紀錄最多只能保存 2000 筆。"));
    EXPECT_EQ(testenv::read_file(path), full);
    EXPECT_EQ(panel->table->rowCount(), 2000);
    EXPECT_EQ(changed->count(), 0);

    // An edit too large to store: the page goes on showing the stored values.
    const QString id = panel->selected_record()->record_id;
    const QString title = panel->selected_record()->title;
    dialog_fills << [](TrainingRecordDialog& dialog) {
        dialog.title_edit->setText(QStringLiteral("巨大"));
        // The store refuses the edited record on size, and the selected row still shows the stored
        // title rather than the one typed.
        dialog.content_edit->setPlainText(QStringLiteral("字").repeated(3'000'000));
    };
    panel->edit_record();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("AI 養成資料超過安全大小限制。"));
    EXPECT_EQ(testenv::read_file(path), full);
    EXPECT_EQ(panel->selected_record()->record_id, id);
    EXPECT_EQ(panel->selected_record()->title, title);
    EXPECT_EQ(changed->count(), 0);

    // Another writer left the store unreadable: the toggle fails with one box and the page is empty.
    training_test::write_raw_store(path, AuthorTrainingRepository::MAX_RECORDS + 1);
    panel->toggle_enabled();
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[2].title, QStringLiteral("無法儲存 AI 養成資料"));
    EXPECT_EQ(prompts.shown[2].text, QStringLiteral("AI 養成紀錄最多只能保存 2000 筆。"));
    EXPECT_EQ(panel->table->rowCount(), 0);
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(TrainingRecordsPanelTest, AnUnwritableStoreIsShownInABox) {
    // A plain file named "blocked" occupies the place where the store's folder would have to be,
    // so the store cannot be written. The repository is replaced before open so the page uses it.
    // rule_form also works on the forbidden page, because that form has the same title and content
    // fields.
    testenv::write_file(book.file(QStringLiteral("blocked")), "not a folder");
    repository = std::make_shared<AuthorTrainingRepository>(book.file(QStringLiteral("blocked/data/ai_training.json")));
    open<ForbiddenContentPanel>();
    dialog_fills << rule_form(QStringLiteral("禁詞"), QStringLiteral("不要寫「突然」"));
    panel->add_record();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("無法儲存 AI 養成資料"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存 AI 養成資料："))) << prompts.shown[0].text.toStdString();
    EXPECT_EQ(panel->table->rowCount(), 0);
    EXPECT_EQ(changed->count(), 0);
}
