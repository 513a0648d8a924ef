/*
 * Runs ImportExportPanel against a real book in a temporary folder. Every message box and file
 * dialog is answered by a scripted prompter, and the export selection dialog is replaced through
 * run_selection_dialog. Importing takes two steps: load_import_preview parses a file and keeps a
 * pending import without touching novel.json. apply_import then asks for confirmation, snapshots
 * the old novel into .solvane/novel_history, writes the book and emits novel_changed with a
 * chapter to focus. Exporting asks the selection dialog, then the save dialog, and writes through
 * NovelExportService without changing the book. The optional callback passed at construction runs
 * once per action and can stop it.
 */
#include "app/import_export/import_export_panel.h"

#include "app/common/apply_result.h"
#include "app/chapters/novel_repository.h"
#include "app/common/file_util.h"
#include "app/import_export/export_selection_dialog.h"
#include "tests/import_export/export_fixtures.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Records where the file dialogs would have opened.
class RecordingPrompter : public ScriptedPrompter {
public:
    QStringList open_folders;
    QStringList save_paths;
    QList<bool> save_folder_existed;  // whether the save dialog's folder was there when it opened

    QString get_open_file_name(QWidget* parent, const QString& caption, const QString& start_folder,
                               const QString& filter) override {
        open_folders << start_folder;
        return ScriptedPrompter::get_open_file_name(parent, caption, start_folder, filter);
    }
    QString get_save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                               const QString& filter) override {
        save_paths << start_path;
        // Checked when the dialog opens, because the panel may create the exports folder just for
        // the dialog and remove it after a cancel.
        save_folder_existed << QFileInfo(QFileInfo(start_path).absolutePath()).isDir();
        return ScriptedPrompter::get_save_file_name(parent, caption, start_path, filter);
    }
};

QStringList combo_texts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

QStringList combo_data(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemData(i).toString();
    return out;
}

class ImportExportPanelTest : public ::testing::Test {
protected:
    // The book's stored novel. Tests read it as a document through NovelRepository and as raw
    // bytes to prove nothing was written.
    QString novel_path() const { return book + "/data/novel.json"; }
    NovelDocument stored() const { return NovelRepository(novel_path()).load(); }
    QByteArray novel_bytes() const { return testenv::read_file(novel_path()); }
    QStringList history() const {
        // Snapshot files written by apply_import, hidden ones included. The list stays empty
        // whenever no import was applied.
        return QDir(book + "/.solvane/novel_history").entryList(QDir::Files | QDir::Hidden);
    }
    // An outside file to import.
    QString source(const QString& name, const QByteArray& bytes) const {
        // Files to import live under incoming/, outside the book, so reading them never touches
        // its data folder.
        const QString path = folder.file("incoming/" + name);
        testenv::write_file(path, bytes);
        return path;
    }
    // The selection dialog answers with this choice and records how it was called.
    void choose(std::optional<ExportChoice> choice) {
        // The choice is captured by value, so calling choose again replaces both the runner and
        // its answer. std::nullopt stands for a cancelled dialog. The runner records the titles
        // and sections it was handed, so tests can check what the panel offered.
        panel.run_selection_dialog = [this, choice](const NovelDocument& document,
                                                    const QList<ExportSectionAvailability>& sections, QWidget*) {
            ++dialog_runs;
            offered_titles = fixtures::titles(document);
            offered_sections = sections;
            return choice;
        };
    }
    QList<ScriptedPrompter::Shown> boxes_of(const QString& kind) const {
        QList<ScriptedPrompter::Shown> out;
        for (const auto& shown : prompts.shown) {
            if (shown.kind == kind) out << shown;
        }
        return out;
    }

    // Members are built in declaration order. folder must exist before make_book fills book, and
    // prompts and scope are in place before panel is built, so the panel's boxes and dialogs all
    // go to the recorder.
    TempFolder folder;
    QString book = make_book(folder);
    RecordingPrompter prompts;
    ScopedPrompter scope{prompts};
    ImportExportPanel panel{book};
    int dialog_runs = 0;
    QStringList offered_titles;
    QList<ExportSectionAvailability> offered_sections;

private:
    // Chapters c1 to c3 are titled 第一章 to 第三章 with contents 舊一 to 舊三, so any chapter left
    // untouched by an import still shows its old content.
    static QString make_book(const TempFolder& folder) {
        return fixtures::make_book(
            folder.path(), NovelDocument(QStringLiteral("霧港紀事"),
                                         {Chapter(QStringLiteral("第一章"), QStringLiteral("舊一"), {}, {}, "c1"),
                                          Chapter(QStringLiteral("第二章"), QStringLiteral("舊二"), {}, {}, "c2"),
                                          Chapter(QStringLiteral("第三章"), QStringLiteral("舊三"), {}, {}, "c3")}));
    }
};

// 第一章 repeats a title the book already has and 第四章 is new, so each import mode treats the pair
// differently.
const QString TWO_CHAPTER_TXT = QStringLiteral("第一章\n新一\n第四章\n新四\n");

// ---------------------------------------------------------------- layout

TEST_F(ImportExportPanelTest, StartsWithTheFormatsModesAndAnEmptyPreview) {
    EXPECT_EQ(combo_texts(panel.format_box()),
              QStringList({"TXT 純文字", "Markdown", "Word DOCX", "Solvane JSON"}));
    EXPECT_EQ(combo_data(panel.format_box()), QStringList({"txt", "md", "docx", "json"}));
    EXPECT_EQ(panel.format_box()->currentIndex(), 0);
    EXPECT_EQ(combo_texts(panel.mode_box()),
              QStringList({"自動加入章節（同名自動改名，建議）", "同名章節覆蓋，其他自動新增", "直接附加到現有章節",
                           "以匯入內容取代整本小說"}));
    EXPECT_EQ(combo_data(panel.mode_box()), QStringList({"append_unique", "overwrite_titles", "append", "replace"}));
    EXPECT_EQ(panel.mode_box()->currentIndex(), 0);
    // Nothing is pending before a file is chosen, so confirmation starts disabled.
    EXPECT_FALSE(panel.confirm_import_button()->isEnabled());
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯入需人工確認；匯出不修改原稿"));
    EXPECT_EQ(panel.source_label()->text(), QStringLiteral("尚未選擇檔案"));
    EXPECT_TRUE(panel.preview_box()->isReadOnly());
    EXPECT_EQ(panel.preview_box()->placeholderText(),
              QStringLiteral("支援 TXT、Markdown、DOCX 與 Solvane JSON。\n"
                             "選擇檔案後會辨識章節並預覽；按下確認後才會自動存入章節頁面。"));
    EXPECT_EQ(panel.export_button()->text(), QStringLiteral("選擇章節與資料後匯出"));
    EXPECT_TRUE(panel.export_button()->font().bold());
    EXPECT_GE(panel.export_button()->minimumHeight(), 34);
    EXPECT_EQ(ImportExportPanel::format_filters().value("docx"), QStringLiteral("Word 文件 (*.docx)"));
}

// ---------------------------------------------------------------- preview

TEST_F(ImportExportPanelTest, ChosenFileIsPreviewedWithWarningsAndCollapsedText) {
    const QString path = source("書稿.md", QStringLiteral("# 書名\n序文一行\n## 第一章\n  第一行\t內容\n\n　第二行  \n"
                                                          "## 第二章\n")
                                               .toUtf8());
    prompts.answers << path;
    panel.select_file_button()->click();

    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("open"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("選擇小說檔案"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("小說檔案 (*.txt *.md *.markdown *.docx *.json)"));
    EXPECT_EQ(prompts.open_folders, QStringList{QDir::homePath()});

    ASSERT_TRUE(panel.has_pending_import());
    EXPECT_EQ(panel.source_label()->text(), QStringLiteral("Markdown｜3 章"));
    EXPECT_TRUE(panel.confirm_import_button()->isEnabled());
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("解析完成，尚未修改小說"));
    EXPECT_EQ(panel.preview_box()->toPlainText(),
              QStringLiteral("來源：") + resolved_path(path) +
                  QStringLiteral("\n格式：Markdown\n小說名稱：書名\n章節數：3\n\n提醒：\n"
                                 "- 章節標題前的文字已收入「前言」\n- 「第二章」沒有正文\n\n章節預覽：\n\n"
                                 "1. 前言\n序文一行\n\n2. 第一章\n第一行 內容 第二行\n\n3. 第二章\n"));
    EXPECT_EQ(novel_bytes(), testenv::read_file(novel_path()));  // reading changes nothing
}

TEST_F(ImportExportPanelTest, PreviewCutsContentAtCodePointsNotUnits) {
    // 100 characters outside the BMP, each followed by a blank or line break: 199 code points collapsed.
    QString content;
    // Odd i adds a line break and even i a space. Each 𠀀 takes two UTF-16 units.
    for (int i = 0; i < 100; ++i) content += QStringLiteral("𠀀") + QChar(i % 2 ? u'\n' : u' ');
    const QString path = source("長.txt", (QStringLiteral("第一章\n") + content).toUtf8());
    ASSERT_TRUE(panel.load_import_preview(path));
    const QString preview = panel.preview_box()->toPlainText();
    // The body is cut after 160 code points, which is 80 character-and-blank pairs or 240 UTF-16
    // units. A cut at 160 units would have split the 54th character's surrogate pair. With only
    // one chapter, no count of hidden chapters follows.
    EXPECT_TRUE(preview.endsWith(QStringLiteral("\n\n1. 第一章\n") + QStringLiteral("𠀀 ").repeated(80)))
       ;
    EXPECT_FALSE(preview.contains(u"\n\n另有"));
}

TEST_F(ImportExportPanelTest, DocxOfSixtyChaptersPreviewsTheFirstFifty) {
    // The Title paragraph names the novel and each Heading1 starts a chapter. The preview lists
    // chapters 1 to 50 and then reports 60 − 50 = 10 hidden.
    QByteArray body = fixtures::paragraph(QStringLiteral("長篇"), QStringLiteral("Title"));
    for (int i = 1; i <= 60; ++i) {
        body += fixtures::paragraph(QStringLiteral("第%1章").arg(i), QStringLiteral("Heading1"));
        body += fixtures::paragraph(QStringLiteral("內容%1").arg(i));
    }
    const QString path = source("長篇.docx", fixtures::docx(fixtures::document_xml(body)));

    ASSERT_TRUE(panel.load_import_preview(path));
    EXPECT_EQ(panel.source_label()->text(), QStringLiteral("DOCX｜60 章"));
    const QString preview = panel.preview_box()->toPlainText();
    EXPECT_TRUE(preview.contains(QStringLiteral("\n小說名稱：長篇\n章節數：60\n")));
    EXPECT_TRUE(preview.contains(QStringLiteral("\n\n50. 第50章\n內容50\n\n另有 10 個章節未顯示")));
    EXPECT_TRUE(preview.endsWith(QStringLiteral("\n\n另有 10 個章節未顯示")));
    EXPECT_FALSE(preview.contains(QStringLiteral("51. ")));
}

TEST_F(ImportExportPanelTest, FileThatFailsToParseLeavesNothingPending) {
    struct Case {
        QString name;
        QByteArray bytes;  // null: the file is not written
        QString message;
    };
    const QList<Case> cases = {
        {"稿.pdf", "%PDF", QStringLiteral("不支援此檔案格式")},
        {"空白.txt", " \n\t\n", QStringLiteral("匯入檔案沒有文字內容")},
        {"不存在.txt", QByteArray(), QStringLiteral("找不到要匯入的檔案")},
        {"清單.json", "[1, 2]", QString()},  // the reader's message follows the prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A good file is previewed first in every case, so a failed preview must also drop the
        // earlier pending import and disable confirmation.
        ASSERT_TRUE(panel.load_import_preview(source("好.txt", TWO_CHAPTER_TXT.toUtf8())));
        prompts.shown.clear();
        // A null byte array leaves the file unwritten, giving the missing-file case.
        const QString path = c.bytes.isNull() ? folder.file("incoming/" + c.name) : source(c.name, c.bytes);

        EXPECT_FALSE(panel.load_import_preview(path));
        EXPECT_FALSE(panel.has_pending_import());
        EXPECT_FALSE(panel.confirm_import_button()->isEnabled());
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("匯入解析失敗"));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("JSON 小說格式不正確：")));
        } else {
            EXPECT_EQ(prompts.shown[0].text, c.message);
        }

        panel.apply_import();  // nothing pending: no question is asked
        EXPECT_EQ(prompts.shown.size(), 1);
    }
}

TEST_F(ImportExportPanelTest, RefusedPrepareStopsEveryActionSilently) {
    bool allow = true;
    int calls = 0;
    // The callback counts its calls: the first preview, the refused preview, apply_import and
    // export_novel make four.
    ImportExportPanel guarded(book, [&] {
        ++calls;
        return allow;
    });
    ASSERT_TRUE(guarded.load_import_preview(source("甲.txt", TWO_CHAPTER_TXT.toUtf8())));
    EXPECT_EQ(calls, 1);

    // A refused preview keeps the earlier TXT import pending, unlike a parse failure. No action
    // afterwards shows a box, runs the selection dialog or writes a snapshot.
    allow = false;
    EXPECT_FALSE(guarded.load_import_preview(source("乙.md", "# 另一本\n## 第九章\n文")));
    EXPECT_EQ(guarded.pending_import()->source_format, QStringLiteral("TXT"));
    EXPECT_EQ(guarded.source_label()->text(), QStringLiteral("TXT｜2 章"));
    guarded.apply_import();
    bool dialog_ran = false;
    guarded.run_selection_dialog = [&](const NovelDocument&, const QList<ExportSectionAvailability>&, QWidget*) {
        dialog_ran = true;
        return std::optional<ExportChoice>();
    };
    guarded.export_novel();

    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(dialog_ran);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(history().isEmpty());
}

// ---------------------------------------------------------------- applying

TEST_F(ImportExportPanelTest, EachModeWritesTheBookAndSignalsTheFocusChapter) {
    struct Case {
        int index;
        QString words;
        QString novel_title;
        QStringList titles;
        QStringList contents;
        int focus;  // position of the chapter to show in the written novel
    };
    // focus is the position of the first imported chapter: 3 when appending after the three old
    // chapters, and 0 for the overwritten c1 or the replaced book's first chapter. append_unique
    // renames the clashing title with （匯入副本）, while append keeps the duplicate. replace gives the
    // novel the title 外來稿, the same as the file's name.
    const QList<Case> cases = {
        {0, "安全新增到", "霧港紀事", {"第一章", "第二章", "第三章", "第一章（匯入副本）", "第四章"},
         {"舊一", "舊二", "舊三", "新一", "新四"}, 3},
        {1, "以同名章節覆蓋並新增到", "霧港紀事", {"第一章", "第二章", "第三章", "第四章"},
         {"新一", "舊二", "舊三", "新四"}, 0},
        {2, "直接附加到", "霧港紀事", {"第一章", "第二章", "第三章", "第一章", "第四章"},
         {"舊一", "舊二", "舊三", "新一", "新四"}, 3},
        {3, "完整取代", "外來稿", {"第一章", "第四章"}, {"新一", "新四"}, 0},
    };
    const QByteArray original = novel_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        // Each case starts from the original novel.json and no .solvane folder, so exactly one
        // snapshot should appear.
        testenv::write_file(novel_path(), original);
        QDir(book + "/.solvane").removeRecursively();
        prompts.shown.clear();

        ASSERT_TRUE(panel.load_import_preview(source("外來稿.txt", TWO_CHAPTER_TXT.toUtf8())));
        panel.mode_box()->setCurrentIndex(c.index);
        QSignalSpy changed(&panel, &ImportExportPanel::novel_changed);
        prompts.answers << true;
        panel.confirm_import_button()->click();

        const auto questions = boxes_of("question");
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0].title, QStringLiteral("確認匯入小說"));
        // The 2 is the number of imported chapters, and the middle words name the chosen mode.
        EXPECT_EQ(questions[0].text, QStringLiteral("即將把 2 個章節") + c.words +
                                         QStringLiteral("目前小說。\n\n確認後會自動存入章節資料庫，並立即更新章節頁面。\n"
                                                        "系統會先建立版本備份。確定繼續嗎？"));

        const NovelDocument written = stored();
        EXPECT_EQ(written.novel_title, c.novel_title);
        EXPECT_EQ(fixtures::titles(written), c.titles);
        EXPECT_EQ(fixtures::contents(written), c.contents);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed[0][0].toString(), written.chapters[c.focus].chapter_id);
        if (c.index == 1) {
            EXPECT_EQ(written.chapters[0].chapter_id, QStringLiteral("c1"));  // overwritten in place
        }

        const QStringList snapshots = history();
        ASSERT_EQ(snapshots.size(), 1);
        const QString snapshot = book + "/.solvane/novel_history/" + snapshots[0];
        // The snapshot holds the novel as it was before this import.
        EXPECT_EQ(testenv::read_file(snapshot), original);
        const auto infos = boxes_of("information");
        ASSERT_EQ(infos.size(), 1);
        EXPECT_EQ(infos[0].title, QStringLiteral("小說匯入完成"));
        EXPECT_TRUE(infos[0].text.endsWith(QStringLiteral("\n\n版本備份：\n") + snapshot));
        EXPECT_TRUE(boxes_of("critical").isEmpty());

        EXPECT_FALSE(panel.has_pending_import());
        EXPECT_FALSE(panel.confirm_import_button()->isEnabled());
        EXPECT_EQ(panel.status_label()->text(), QStringLiteral("小說已安全匯入並完成核對"));
    }
}

TEST_F(ImportExportPanelTest, ImportIsRefusedAfterTheEditorSavedBetweenPreviewAndConfirmation) {
    ASSERT_TRUE(panel.load_import_preview(source("外來稿.txt", TWO_CHAPTER_TXT.toUtf8())));
    NovelDocument edited = stored();
    edited.chapters[1].content = QStringLiteral("作者剛改過的第二章");
    NovelRepository(novel_path()).save(edited);
    const QByteArray after_edit = novel_bytes();
    QSignalSpy changed(&panel, &ImportExportPanel::novel_changed);
    // A novel.json changed after the preview makes apply_import refuse with this summary. The
    // pending import survives, so a second try meets the same refusal.
    const QString refusal =
        ApplyResult{{QStringLiteral("預覽後小說資料已有變更，請重新選擇匯入檔案")}, {}, {}, {}, {}}.summary();

    for (int attempt = 0; attempt < 2; ++attempt) {  // the same refusal until the file is read again
        SCOPED_TRACE(attempt);
        prompts.shown.clear();
        prompts.answers << true;
        panel.apply_import();
        const auto criticals = boxes_of("critical");
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_EQ(criticals[0].title, QStringLiteral("匯入未完成"));
        EXPECT_EQ(criticals[0].text, refusal);
        EXPECT_EQ(panel.status_label()->text(), QStringLiteral("安全檢查未通過，小說沒有變更"));
        EXPECT_TRUE(panel.has_pending_import());
        EXPECT_EQ(novel_bytes(), after_edit);
        EXPECT_TRUE(history().isEmpty());
        EXPECT_EQ(changed.size(), 0);
    }

    // Previewing again takes the edited book as its base, and the default append_unique mode
    // leaves the edited second chapter alone.
    ASSERT_TRUE(panel.load_import_preview(source("外來稿.txt", TWO_CHAPTER_TXT.toUtf8())));
    prompts.answers << true;
    panel.apply_import();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(stored().chapters[1].content, QStringLiteral("作者剛改過的第二章"));
}

TEST_F(ImportExportPanelTest, FlushInsideConfirmationThatChangesTheBookIsRefused) {
    // The chapter editor's flush writes its pending text when the author confirms.
    int calls = 0;
    ImportExportPanel guarded(book, [&] {
        // The preview makes the first call and apply_import the second, which saves an edit as an
        // editor flush would. The question is still asked, then the import stops, keeping the edit
        // and the three chapters.
        if (++calls == 2) {
            NovelDocument edited = stored();
            edited.chapters[0].content = QStringLiteral("未存的字");
            NovelRepository(novel_path()).save(edited);
        }
        return true;
    });
    ASSERT_TRUE(guarded.load_import_preview(source("外來稿.txt", TWO_CHAPTER_TXT.toUtf8())));
    prompts.answers << true;
    guarded.apply_import();
    EXPECT_EQ(prompts.titles(), QStringList({"確認匯入小說", "匯入未完成"}));
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("未存的字"));
    EXPECT_EQ(stored().chapters.size(), 3);
}

TEST_F(ImportExportPanelTest, CancellingTheQuestionKeepsTheProposalAndTheBook) {
    ASSERT_TRUE(panel.load_import_preview(source("外來稿.txt", TWO_CHAPTER_TXT.toUtf8())));
    const QByteArray before = novel_bytes();
    QSignalSpy changed(&panel, &ImportExportPanel::novel_changed);
    // Answering no to the confirmation keeps the pending import and the enabled button.
    prompts.answers << false;
    panel.apply_import();

    EXPECT_EQ(prompts.titles(), QStringList{"確認匯入小說"});
    EXPECT_TRUE(panel.has_pending_import());
    EXPECT_TRUE(panel.confirm_import_button()->isEnabled());
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("解析完成，尚未修改小說"));
    EXPECT_EQ(novel_bytes(), before);
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(changed.size(), 0);
}

// ---------------------------------------------------------------- exporting

TEST_F(ImportExportPanelTest, ExportsEachFormatWithTheTickedChaptersInBookOrder) {
    struct Case {
        int index;
        QString key;
        QString filter;
    };
    const QList<Case> cases = {
        {0, "txt", "文字檔 (*.txt)"},
        {1, "md", "Markdown (*.md)"},
        {2, "docx", "Word 文件 (*.docx)"},
        {3, "json", "Solvane JSON (*.json)"},
    };
    const QByteArray before = novel_bytes();
    const NovelDocument book_now = stored();
    // The choice lists c3 before c1, but the expected document holds c1 then c3, because exports
    // follow book order, not choice order.
    const NovelDocument expected(book_now.novel_title, {book_now.chapters[0], book_now.chapters[2]});
    choose(ExportChoice{{"c3", "c1"}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        prompts.shown.clear();
        panel.format_box()->setCurrentIndex(c.index);
        // The typed name has no extension; the panel adds the chosen format's, such as 匯出稿.docx.
        prompts.answers << folder.file("out/匯出稿");
        panel.export_button()->click();

        const auto saves = boxes_of("save");
        ASSERT_EQ(saves.size(), 1);
        EXPECT_EQ(saves[0].title, QStringLiteral("匯出小說"));
        EXPECT_EQ(saves[0].text, c.filter);
        const QString target = resolved_path(folder.file("out/匯出稿." + c.key));
        ASSERT_TRUE(QFileInfo::exists(target));
        const QByteArray bytes = testenv::read_file(target);
        if (c.key == u"docx") {
            // DOCX is compared member by member after unpacking, not byte for byte. The other
            // formats must equal the service's bytes exactly.
            EXPECT_EQ(export_fixtures::zip_members(bytes),
                      export_fixtures::zip_members(NovelExportService::docx_bytes(expected, {})));
        } else {
            const QByteArray service_bytes = c.key == u"txt" ? NovelExportService::text_bytes(expected, {})
                                             : c.key == u"md"
                                                 ? NovelExportService::markdown_bytes(expected, {})
                                                 : NovelExportService::json_bytes(expected, {}, QString());
            EXPECT_EQ(bytes, service_bytes);
        }

        EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯出完成：2 章、0 類資料"));
        const auto infos = boxes_of("information");
        ASSERT_EQ(infos.size(), 1);
        EXPECT_EQ(infos[0].title, QStringLiteral("小說匯出完成"));
        EXPECT_EQ(infos[0].text, QStringLiteral("已匯出 2 個章節與 0 類小說資料。\n\n檔案位置：\n") + target);
    }
    // The runner was handed the whole book, all three titles, even though only two chapters were
    // exported.
    EXPECT_EQ(offered_titles, fixtures::titles(book_now));
    EXPECT_EQ(novel_bytes(), before);
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(ImportExportPanelTest, OfferedFileNameDropsOnlyTheForbiddenAsciiCharacters) {
    struct Case {
        QString title;
        int format_index;
        QString file_name;
    };
    const QList<Case> cases = {
        {QStringLiteral("霧港/紀事:上?卷：終"), 0, QStringLiteral("霧港紀事上卷：終.txt")},
        {QStringLiteral(" <霧|港>*\"\\ "), 1, QStringLiteral("霧港.md")},
        {QStringLiteral("<>:?*"), 3, QStringLiteral("novel.json")},
    };
    choose(ExportChoice{{"c1"}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        NovelDocument titled = stored();
        titled.novel_title = c.title;
        NovelRepository(novel_path()).save(titled);
        prompts.save_paths.clear();
        panel.format_box()->setCurrentIndex(c.format_index);
        prompts.answers << QVariant();  // cancelled: nothing is written
        panel.export_novel();
        EXPECT_EQ(prompts.save_paths, QStringList{QDir(book).filePath("exports/" + c.file_name)});
    }
    // Every save dialog was cancelled, so the exports folder created for it was removed each time.
    EXPECT_FALSE(QFileInfo::exists(book + "/exports"));
    EXPECT_TRUE(boxes_of("information").isEmpty());
}

TEST_F(ImportExportPanelTest, SaveDialogOpensInTheExportsFolderWhichIsMadeForIt) {
    choose(ExportChoice{{"c1"}, {}});
    const QString offered = QDir(book).filePath(QStringLiteral("exports/霧港紀事.txt"));

    // Cancelled: the dialog opened in the folder, which goes again while empty.
    prompts.answers << QVariant();
    panel.export_novel();
    EXPECT_EQ(prompts.save_paths, QStringList{offered});
    EXPECT_EQ(prompts.save_folder_existed, QList<bool>{true});
    EXPECT_FALSE(QFileInfo::exists(book + "/exports"));

    // Accepting the offered name writes the export there.
    prompts.answers << offered;
    panel.export_novel();
    EXPECT_EQ(prompts.save_folder_existed, QList<bool>({true, true}));
    EXPECT_TRUE(QFileInfo(offered).isFile());
    EXPECT_EQ(boxes_of("information").size(), 1);

    // A folder that cannot be made: the dialog offers the name in the home folder instead.
    QDir(book + "/exports").removeRecursively();
    // A plain file named exports blocks creating the folder. No error box appears, and the file
    // keeps its content.
    testenv::write_file(book + "/exports", "a file in the way");
    prompts.answers << QVariant();
    panel.export_novel();
    EXPECT_EQ(prompts.save_paths.last(), QDir(QDir::homePath()).filePath(QStringLiteral("霧港紀事.txt")));
    EXPECT_EQ(testenv::read_file(book + "/exports"), "a file in the way");
    EXPECT_TRUE(boxes_of("critical").isEmpty());
}

TEST_F(ImportExportPanelTest, MarkdownExportReplacesOrAddsTheExtension) {
    struct Case {
        QString typed;
        QString written;
    };
    // Any other final suffix is replaced by .md and a missing one is added. .MD is kept because
    // the match ignores case.
    const QList<Case> cases = {
        {"稿.v2", "稿.md"}, {"稿", "稿.md"}, {"稿.txt", "稿.md"}, {"稿.MD", "稿.MD"},
        {"v1.0/稿", "v1.0/稿.md"},  // a point in a folder name is no extension
    };
    choose(ExportChoice{{"c1"}, {}});
    panel.format_box()->setCurrentIndex(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case writes into its own folder, md-0, md-1 and so on, numbered by the case's index
        // in the array.
        const QString out = folder.file("md-" + QString::number(&c - cases.data()));
        prompts.shown.clear();
        prompts.answers << out + "/" + c.typed;
        panel.export_novel();
        const QString target = resolved_path(out + "/" + c.written);
        EXPECT_TRUE(QFileInfo::exists(target));
        if (c.typed != c.written) {
            EXPECT_FALSE(QFileInfo::exists(out + "/" + c.typed));
        }
        const auto infos = boxes_of("information");
        ASSERT_EQ(infos.size(), 1);
        EXPECT_TRUE(infos[0].text.endsWith(QStringLiteral("\n") + target));
    }
}

TEST_F(ImportExportPanelTest, TargetsInsideTheBookAreRefusedWithTheServiceMessage) {
    struct Case {
        QString typed;  // inside the book
        QString message;
    };
    // data/novel gains .json before the check and so hits novel.json. The path through exports/..
    // is normalised into .solvane.
    const QList<Case> cases = {
        {"data/novel.json", QStringLiteral("不可覆蓋專案正在使用的 novel.json。")},
        {"data/novel", QStringLiteral("不可覆蓋專案正在使用的 novel.json。")},
        {"data/characters.json", QStringLiteral("不可覆蓋專案正在使用的 characters.json。")},
        {".solvane/匯出.json", QStringLiteral("不可匯出到系統備份資料夾。")},
        {".solvane/novel_history/x", QStringLiteral("不可匯出到系統備份資料夾。")},
        {"exports/../.solvane/y.json", QStringLiteral("不可匯出到系統備份資料夾。")},
    };
    // characters.json is written so that the book has a second data file in use.
    export_fixtures::write_data_file(book, "characters.json", "[]\n");
    const QByteArray before = novel_bytes();
    choose(ExportChoice{{"c1", "c2"}, {}});
    panel.format_box()->setCurrentIndex(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompts.shown.clear();
        prompts.answers << book + "/" + c.typed;
        panel.export_novel();
        const auto criticals = boxes_of("critical");
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_EQ(criticals[0].title, QStringLiteral("匯出失敗"));
        EXPECT_EQ(criticals[0].text, c.message);
        EXPECT_TRUE(boxes_of("information").isEmpty());
    }
    EXPECT_EQ(novel_bytes(), before);
    EXPECT_EQ(testenv::read_file(book + "/data/characters.json"), QByteArray("[]\n"));
    // Nothing is written under .solvane and the status text is unchanged, so each refusal comes
    // before any write.
    EXPECT_EQ(export_fixtures::folder_entries(book + "/.solvane"), QStringList());
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯入需人工確認；匯出不修改原稿"));
}

TEST_F(ImportExportPanelTest, OnlyTheCharacterSectionExportsWithoutChapters) {
    const QByteArray characters = "[\n  {\n    \"name\": \"林霧\",\n    \"age\": 17\n  }\n]\n";
    export_fixtures::write_data_file(book, "characters.json", characters);
    choose(ExportChoice{{}, {"characters"}});
    const NovelExportService service(book);
    // load_sections gives the same section data the panel exports, so the service can rebuild the
    // expected TXT file.
    const ExportSections loaded = service.load_sections({"characters"});

    // JSON: a selection package with an empty chapter list.
    panel.format_box()->setCurrentIndex(3);
    prompts.answers << folder.file("out/人物.json");
    panel.export_novel();
    const ordered_json package = parse_json(testenv::read_file(folder.file("out/人物.json")));
    EXPECT_EQ(package.at("export_type"), "solvane_novel_selection");
    EXPECT_EQ(package.at("novel").at("novel_title"), "霧港紀事");
    EXPECT_TRUE(package.at("novel").at("chapters").empty());
    EXPECT_EQ(package.at("included_sections"), ordered_json::array({"characters"}));
    EXPECT_EQ(package.at("data").at("characters"), parse_json(characters));
    EXPECT_EQ(package.at("data").size(), 1u);
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯出完成：0 章、1 類資料"));

    // TXT: the title and that section alone.
    panel.format_box()->setCurrentIndex(0);
    prompts.answers << folder.file("out/人物.txt");
    panel.export_novel();
    EXPECT_EQ(testenv::read_file(folder.file("out/人物.txt")),
              NovelExportService::text_bytes(NovelDocument(QStringLiteral("霧港紀事"), {}), loaded));

    const auto infos = boxes_of("information");
    ASSERT_EQ(infos.size(), 2);
    EXPECT_TRUE(infos[1].text.startsWith(QStringLiteral("已匯出 0 個章節與 1 類小說資料。\n\n檔案位置：\n")));
    // Only characters.json exists besides the novel, so it alone was offered as available.
    for (const auto& section : offered_sections) {
        EXPECT_EQ(section.available, section.key == u"characters") << section.key.toStdString();
    }
}

TEST_F(ImportExportPanelTest, SectionWhoseFileVanishedIsNotCounted) {
    export_fixtures::write_data_file(book, "characters.json", "[]\n");
    export_fixtures::write_data_file(book, "world.json", "{}\n");
    // The runner deletes world.json before returning a choice that still names it. The export goes
    // on and counts only characters.
    panel.run_selection_dialog = [this](const NovelDocument&, const QList<ExportSectionAvailability>&, QWidget*) {
        QFile::remove(book + "/data/world.json");  // gone while the dialog was open
        return std::optional<ExportChoice>(ExportChoice{{"c2"}, {"characters", "world"}});
    };
    prompts.answers << folder.file("out/稿.txt");
    panel.export_novel();
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯出完成：1 章、1 類資料"));
    EXPECT_TRUE(boxes_of("information").value(0).text.startsWith(QStringLiteral("已匯出 1 個章節與 1 類小說資料。")));
}

TEST_F(ImportExportPanelTest, EmptyOrCancelledChoiceWritesNothing) {
    // An accepted but empty choice brings the information box, and a cancel brings nothing. Both
    // leave the status unchanged, and the runner is called twice.
    choose(ExportChoice{});
    panel.export_novel();
    EXPECT_EQ(prompts.titles(), QStringList{"尚未選擇匯出內容"});
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請至少選擇一個章節或一項小說資料。"));

    prompts.shown.clear();
    choose(std::nullopt);
    panel.export_novel();
    EXPECT_EQ(dialog_runs, 2);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯入需人工確認；匯出不修改原稿"));
}

TEST_F(ImportExportPanelTest, UnreadableNovelOrSectionFailsTheExport) {
    export_fixtures::write_data_file(book, "characters.json", "{ broken");
    choose(ExportChoice{{"c1"}, {"characters"}});
    // The broken section is read only after the dialog answers, so the runner has run once.
    panel.export_novel();
    ASSERT_EQ(prompts.titles(), QStringList{"匯出失敗"});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取人物完整資料：")));
    EXPECT_EQ(dialog_runs, 1);

    prompts.shown.clear();
    // A broken novel.json fails before the runner is called.
    testenv::write_file(novel_path(), "not json");
    panel.export_novel();
    ASSERT_EQ(prompts.titles(), QStringList{"匯出失敗"});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取小說資料：")));
    EXPECT_EQ(dialog_runs, 1);  // the dialog is not opened on an unreadable novel
}

TEST_F(ImportExportPanelTest, DefaultRunnerOpensTheSelectionDialog) {
    export_fixtures::write_data_file(book, "characters.json", "[]\n");
    bool accepted = false;
    // run_selection_dialog keeps its default, so the real modal dialog opens. The timer fires
    // every 10 ms inside the dialog's event loop and accepts it once it is the active modal
    // widget.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<ExportSelectionDialog*>(QApplication::activeModalWidget())) {
            accepted = true;
            dialog->accept();
        }
    });
    closer.start(10);
    prompts.answers << folder.file("out/全部.txt");
    panel.export_novel();
    closer.stop();

    ASSERT_TRUE(accepted);
    // Accepted as it opened, the dialog selects all three chapters and the one available section.
    EXPECT_EQ(panel.status_label()->text(), QStringLiteral("匯出完成：3 章、1 類資料"));
}

}  // namespace
