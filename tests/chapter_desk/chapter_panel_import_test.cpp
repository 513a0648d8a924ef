/*
 * Tests importing chapters from a plain text file into the chapter page. The fixture starts from a
 * two-chapter book and a source file whose first heading repeats a stored title and whose second
 * is new. It swaps the import dialog for a lambda that records what it is offered and returns the
 * chosen mode. before_answer lets a test change the book on disk between the preview and the
 * apply. The tests cover appending renamed copies, overwriting chapters of the same title after a
 * confirmation, cancellation, a missing file, a book changed meanwhile, and how duplicate titles
 * are listed.
 */
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/common/text.h"
#include "app/import_export/import_proposal.h"

#include <QFileInfo>
#include <QSignalSpy>

class TextImportTest : public ChapterPanelTest {
public:
    QString source_path() const { return book.file("草稿.txt"); }

    void SetUp() override {
        write_book({chapter(1, QStringLiteral("第一章"), QStringLiteral("舊文一")),
                    chapter(2, QStringLiteral("第二章"), QStringLiteral("舊文二"))});
        // 第一章 matches stored chapter 1 and 第三章 matches nothing, which gives one duplicate and two
        // proposed chapters.
        testenv::write_file(source_path(), QStringLiteral("第一章\n新文一\n第三章\n新文三\n").toUtf8());
        open_panel();
        // The spy is created after open_panel, so only signals from the import itself are counted.
        changed = std::make_unique<QSignalSpy>(panel.get(), &ChapterPanel::novel_changed);
        panel->run_import_dialog = [this](const ImportProposal& proposal, const QStringList& duplicates) {
            ++dialogs;
            offered_duplicates = duplicates;
            offered_chapters = proposal.document.chapters.size();
            if (before_answer) before_answer();
            // When mode is left empty, the import goes no further, and the stored bytes stay as
            // they were.
            return mode;
        };
    }

    std::unique_ptr<QSignalSpy> changed;
    std::optional<QString> mode;
    std::function<void()> before_answer;
    int dialogs = 0;
    QStringList offered_duplicates;
    qsizetype offered_chapters = 0;
};

TEST_F(TextImportTest, AppendUniqueAddsRenamedCopiesAndSelectsTheFirstImported) {
    mode = QStringLiteral("append_unique");
    // The only scripted answer is the path returned by the open-file box.
    prompts.answers << source_path();
    trigger("import_text_chapters_action");
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("open"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("選擇要匯入的文字文件"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("文字文件 (*.txt)"));
    EXPECT_EQ(offered_duplicates, QStringList{QStringLiteral("第一章")});
    EXPECT_EQ(offered_chapters, 2);

    // Stored chapters keep their place, the duplicate comes in renamed with a suffix, and new
    // chapters follow in source order.
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第一章"), QStringLiteral("第二章"),
                                            QStringLiteral("第一章（匯入副本）"), QStringLiteral("第三章")}));
    const QString first_imported = stored().chapters[2].chapter_id;
    EXPECT_EQ(panel->current_chapter_id(), first_imported);
    EXPECT_EQ(list()->count(), 4);
    EXPECT_EQ(status(), QStringLiteral("文字章節已安全匯入"));
    ASSERT_EQ(changed->count(), 1);
    EXPECT_EQ((*changed)[0][0].toString(), first_imported);
    const auto& done = prompts.shown.last();
    EXPECT_EQ(done.kind, QStringLiteral("information"));
    EXPECT_EQ(done.title, QStringLiteral("文字章節匯入完成"));
    // The path of the backup follows this marker in the completion text; at > 0 requires text
    // before it.
    const qsizetype at = done.text.indexOf(QStringLiteral("\n\n版本備份：\n"));
    ASSERT_GT(at, 0);
    const QString snapshot = done.text.mid(at + QStringLiteral("\n\n版本備份：\n").size());
    EXPECT_TRUE(snapshot.contains(QStringLiteral("before_import"))) << snapshot.toStdString();
    EXPECT_TRUE(QFileInfo::exists(snapshot));
}

TEST_F(TextImportTest, OverwriteTitlesAsksFirstAndReplacesInPlace) {
    mode = QStringLiteral("overwrite_titles");
    const QByteArray before = stored_bytes();
    // false answers the overwrite question with No, so the file must stay byte for byte as it was.
    prompts.answers << source_path() << false;
    panel->import_text_chapters();
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("確認覆蓋同名章節"));
    EXPECT_EQ(prompts.shown[1].text,
              QStringLiteral("確定要覆蓋 1 個同名章節？\n\n系統會先建立版本備份，其他不同名稱的章節會新增。"));
    EXPECT_EQ(stored_bytes(), before);

    prompts.answers << source_path() << true;
    panel->import_text_chapters();
    const NovelDocument after = stored();
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第一章"), QStringLiteral("第二章"), QStringLiteral("第三章")}));
    // Overwriting replaces the content but keeps the stored id of chapter 1; 第三章 is appended,
    // which makes three chapters.
    EXPECT_EQ(after.chapters[0].chapter_id, id_of(1));
    EXPECT_EQ(text::trimmed(after.chapters[0].content), QStringLiteral("新文一"));
    EXPECT_EQ(panel->current_chapter_id(), id_of(1));
    EXPECT_EQ(text::trimmed(content()->toPlainText()), QStringLiteral("新文一"));
    // Only the confirmed second import changed the book, so the signal fired once.
    EXPECT_EQ(changed->count(), 1);
}

TEST_F(TextImportTest, CancelUnreadableFileAndChangedBookChangeNothing) {
    const QByteArray before = stored_bytes();
    // Cancelled file box, then cancelled dialog.
    prompts.answers << QString() << source_path();
    // The empty answer cancels the file box before any dialog opens, so only the second call
    // reaches it.
    panel->import_text_chapters();
    panel->import_text_chapters();
    EXPECT_EQ(dialogs, 1);

    // A missing file.
    prompts.answers << book.file("沒有這個.txt");
    // The missing file is reported in a critical box before the dialog opens, so the book stays as
    // it was.
    panel->import_text_chapters();
    EXPECT_EQ(prompts.shown.last().kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("文字章節讀取失敗"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("找不到要匯入的檔案"));
    EXPECT_EQ(stored_bytes(), before);

    // The book changes between the preview and the apply.
    mode = QStringLiteral("append_unique");
    // Rewriting the file while the dialog is open makes the disk differ from the preview, so the
    // apply is refused and the outside version stays.
    before_answer = [this] { write_book({chapter(1, QStringLiteral("別處改的"))}); };
    prompts.answers << source_path();
    panel->import_text_chapters();
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("文字章節匯入失敗"));
    EXPECT_TRUE(prompts.shown.last().text.contains(QStringLiteral("預覽後小說資料已有變更，請重新選擇匯入檔案")))
        << prompts.shown.last().text.toStdString();
    EXPECT_EQ(stored_titles(), QStringList{QStringLiteral("別處改的")});
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(TextImportTest, SameTitlesAreListedOnceByTheLastStoredChapterOfThatTitle) {
    // Two stored titles that differ only in case, and one more that the source also uses.
    write_book({chapter(1, QStringLiteral("Chapter 1 Dawn")), chapter(2, QStringLiteral("CHAPTER 1 DAWN")),
                chapter(3, QStringLiteral("第五章"))});
    testenv::write_file(source_path(),
                        QStringLiteral("chapter 1 dawn\n甲\nChapter 1 dawn\n乙\n第五章\n丙\n第六章\n丁\n").toUtf8());
    // The panel was opened in SetUp, so it must reload to see this book.
    panel->reload();
    settle();
    prompts.answers << source_path();
    panel->import_text_chapters();
    EXPECT_EQ(dialogs, 1);
    // Both case variants in the source match once and are named by the later stored title, CHAPTER
    // 1 DAWN; 第六章 matches nothing.
    EXPECT_EQ(offered_duplicates, (QStringList{QStringLiteral("CHAPTER 1 DAWN"), QStringLiteral("第五章")}));
}
