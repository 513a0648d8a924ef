/*
 * Tests for NovelExportService: where it may write an export, how it reports bad formats and
 * failed writes, and which data sections of a book it offers and loads. The NovelExportTargets
 * fixture builds a book with one chapter, empty data files and a history file under the hidden
 * .solvane folder. It also builds a separate outside folder next to the book. Refusal tests
 * snapshot the whole book tree, with file hashes, before and after, so any stray write shows up.
 * Links made in the outside folder check that protection follows the resolved path and not the
 * target's spelling.
 */
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/import_export/novel_export_service.h"
#include "tests/import_export/export_fixtures.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

using fixtures::runtime_error_of;

namespace {

// Expected refusal for targets inside the book's data folder. %1 receives the target's file name
// as typed, so "Characters.json" keeps its letter case in the message.
const QString DATA_MESSAGE = QStringLiteral("不可覆蓋專案正在使用的 %1。");
// Expected refusal for any target under the book's .solvane folder. Unlike the data message, it
// names no file.
const QString HIDDEN_MESSAGE = QStringLiteral("不可匯出到系統備份資料夾。");

// The content argument lets a test mark a refused write (for example "新") or tell two successive
// exports apart.
NovelDocument one_chapter_novel(const QString& content = QStringLiteral("雨下著。")) {
    return NovelDocument(QStringLiteral("霧港紀事"), {Chapter(QStringLiteral("第一章"), content)});
}

// Every file and folder under `root` (hidden ones included) with the SHA-256 of each file.
QMap<QString, QString> tree(const QString& root) {
    // Keys are paths relative to root. Values are "link", "dir" or the file's hash, so changing
    // any file's bytes changes the map.
    QMap<QString, QString> entries;
    // Hidden is needed so that .solvane and its history file are part of the snapshot.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Links are recorded as "link" rather than hashed, so the walk never compares content
        // reached through a link.
        entries.insert(QDir(root).relativeFilePath(path),
                       info.isSymLink() ? QStringLiteral("link") : info.isDir() ? QStringLiteral("dir") : sha256_file_hex(path));
    }
    return entries;
}

void make_link(const QString& target, const QString& link) {
    // The parent folder is created first because QFile::link does not create missing folders.
    QDir().mkpath(QFileInfo(link).absolutePath());
    // An ASSERT in a void helper only leaves the helper. The link name is printed so that a
    // platform refusing links shows which one failed.
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// Whether the file system under `folder` ignores letter case in names.
bool ignores_letter_case(const QString& folder) {
    // Writes a lower-case probe and looks it up in upper case. The probe is removed so that later
    // tree snapshots do not include it.
    testenv::write_file(folder + "/case_probe", "x");
    const bool result = QFileInfo::exists(folder + "/CASE_PROBE");
    QFile::remove(folder + "/case_probe");
    return result;
}

class NovelExportTargets : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing real files into both protected folders means a wrongly allowed export would
        // change bytes that the tree snapshot compares.
        book = fixtures::make_book(folder.path(), one_chapter_novel());
        for (const char* name : {"characters.json", "world.json", "map.json"})
            export_fixtures::write_data_file(book, name, "[]");
        testenv::write_file(book + "/.solvane/novel_history/before_import_x.json", "{}");
        // outside is a sibling of the book in the same temporary folder, which lets outside +
        // "/missing/../../book" climb back into the book.
        outside = folder.file("outside");
        QDir().mkpath(outside);
    }

    TempFolder folder;
    QString book;
    QString outside;
};

TEST_F(NovelExportTargets, TargetsInTheDataOrHiddenFolderAreRefusedAndNothingChanges) {
    // Four links outside the book point at: the data folder, one data file, the book itself and
    // the hidden folder. A refusal reached through any of them must come from the resolved target.
    make_link(book + "/data", outside + "/data_link");
    make_link(book + "/data/map.json", outside + "/map_link.json");
    make_link(book, outside + "/book_link");
    make_link(book + "/.solvane", outside + "/hidden_link");
    // Each case pairs a target with the exact message it must produce for every format.
    const struct {
        QString target;
        QString message;
        bool root_through_link = false;  // the service is given the book through a link
    } cases[] = {
        {book + "/data/novel.json", DATA_MESSAGE.arg("novel.json")},
        {book + "/data/characters.json", DATA_MESSAGE.arg("characters.json")},
        {book + "/data/new_notes.txt", DATA_MESSAGE.arg("new_notes.txt")},
        {book + "/data/sub/deeper/x.md", DATA_MESSAGE.arg("x.md")},
        {book + "/exports/../data/world.json", DATA_MESSAGE.arg("world.json")},
        {outside + "/missing/../../book/data/world.json", DATA_MESSAGE.arg("world.json")},
        {outside + "/data_link/map.json", DATA_MESSAGE.arg("map.json")},
        {outside + "/map_link.json", DATA_MESSAGE.arg("map.json")},
        {outside + "/book_link/data/characters.json", DATA_MESSAGE.arg("characters.json")},
        {book + "/data/novel.json", DATA_MESSAGE.arg("novel.json"), true},
        {book + "/.solvane/novel_history/before_import_x.json", HIDDEN_MESSAGE},
        {book + "/.solvane/new/x.txt", HIDDEN_MESSAGE},
        {outside + "/hidden_link/x.docx", HIDDEN_MESSAGE},
        {book + "/.solvane/x.json", HIDDEN_MESSAGE, true},
    };
    // The links live in outside, so they are not part of this snapshot of the book.
    const QMap<QString, QString> before = tree(book);
    for (const auto& c : cases) {
        // With root_through_link the service gets book_link, so the book root must also be
        // resolved before it is compared with the target.
        const NovelExportService service(c.root_through_link ? outside + "/book_link" : book);
        // Every format gives the same message, so the path check has to happen before any
        // format-specific writing.
        for (const QString& format : NovelExportService::FORMATS) {
            EXPECT_EQ(runtime_error_of([&] { service.export_document(one_chapter_novel("新"), c.target, format); }),
                      c.message)
                << c.target.toStdString() << " " << format.toStdString();
        }
    }
    // A refused export that wrote, replaced or left any file, temporary ones included, would
    // change this map.
    EXPECT_EQ(tree(book), before);
}

TEST_F(NovelExportTargets, DataFolderInAnotherLetterCaseIsRefusedWhereNamesIgnoreCase) {
    // On a case-sensitive file system, /DATA would be a different folder that may legitimately be
    // written, so the test only applies where case is ignored.
    if (!ignores_letter_case(folder.path())) GTEST_SKIP() << "this file system tells letter cases apart";
    const QMap<QString, QString> before = tree(book);
    EXPECT_EQ(runtime_error_of([&] {
                  NovelExportService(book).export_document(one_chapter_novel("新"), book + "/DATA/Characters.json",
                                                           QStringLiteral("json"));
              }),
              DATA_MESSAGE.arg("Characters.json"));
    EXPECT_EQ(tree(book), before);
}

TEST_F(NovelExportTargets, NeighboursOfTheProtectedFoldersAreAllowed) {
    // Names that merely share a prefix with data or .solvane, or a novel.json at the book root,
    // must not trip the protection check.
    const NovelExportService service(book);
    for (const QString& relative : {QStringLiteral("exports/霧港紀事.txt"), QStringLiteral("data_old/novel.json"),
                                    QStringLiteral("database.json"), QStringLiteral(".solvane_exports/x.md"),
                                    QStringLiteral("novel.json")}) {
        const QString target = book + "/" + relative;
        // The returned path equals the target here because none of these targets contains . or ..
        // steps.
        EXPECT_EQ(service.export_document(one_chapter_novel(), target, QStringLiteral("txt")), target);
        EXPECT_TRUE(QFileInfo(target).isFile()) << relative.toStdString();
    }
}

TEST_F(NovelExportTargets, ExportingTwiceReplacesTheFileAndLeavesNoTemporaryFile) {
    const NovelExportService service(book);
    // The sub folder never exists, yet sub/.. still resolves, and the service returns the resolved
    // path.
    const QString target = outside + "/exports/sub/../書.json";
    const QString resolved = outside + "/exports/書.json";
    EXPECT_EQ(service.export_document(one_chapter_novel("第一版"), target, QStringLiteral("json")), resolved);
    EXPECT_EQ(service.export_document(one_chapter_novel("第二版"), target, QStringLiteral("json")), resolved);
    // Only the second export's content remains, so the first file was replaced rather than kept
    // alongside.
    EXPECT_EQ(NovelDocument::from_dict(parse_json(testenv::read_file(resolved))).chapters.at(0).content,
              QStringLiteral("第二版"));
    // Just the final file is left, so the temporary file used for each write is gone after every
    // success.
    EXPECT_EQ(export_fixtures::folder_entries(outside + "/exports"), QStringList{"書.json"});
}

TEST_F(NovelExportTargets, UnsupportedFormatsWriteNothing) {
    // Formats are matched exactly: an empty string, a leading space and a long spelling are
    // refused just like an unknown name.
    for (const QString& format : {QStringLiteral("pdf"), QString(), QStringLiteral(" txt"), QStringLiteral("markdown")}) {
        EXPECT_EQ(runtime_error_of([&] {
                      NovelExportService(book).export_document(one_chapter_novel(), outside + "/x.txt", format);
                  }),
                  QStringLiteral("不支援的匯出格式"));
    }
    // outside stays empty, so the format is rejected before any folder or file is made.
    EXPECT_TRUE(export_fixtures::folder_entries(outside).isEmpty());
}

TEST_F(NovelExportTargets, WriteFailuresKeepTheTargetAndLeaveNoTemporaryFile) {
    // A folder in place of the target: renaming over it fails.
    testenv::write_file(outside + "/taken.txt/inside.txt", "keep");
    // A file in place of the target's folder: the folder cannot be made.
    testenv::write_file(outside + "/plain", "keep");
    // The two targets fail at different steps. Each message must still carry a cause after the
    // fixed prefix.
    for (const QString& target : {outside + "/taken.txt", outside + "/plain/x.txt"}) {
        const QString message = runtime_error_of(
            [&] { NovelExportService(book).export_document(one_chapter_novel(), target, QStringLiteral("txt")); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法匯出小說："))) << message.toStdString();
        EXPECT_GT(message.size(), QStringLiteral("無法匯出小說：").size());
    }
    // Whatever stood in the way keeps its contents after the failed export.
    EXPECT_EQ(testenv::read_file(outside + "/taken.txt/inside.txt"), "keep");
    EXPECT_EQ(testenv::read_file(outside + "/plain"), "keep");
    // No temporary file is left beside either target.
    EXPECT_EQ(export_fixtures::folder_entries(outside), (QStringList{"plain", "taken.txt"}));
}

TEST(NovelExportSections, AvailabilityFollowsTheDataFiles) {
    TempFolder folder;
    const QString book = fixtures::make_book(folder.path(), one_chapter_novel());
    export_fixtures::write_data_file(book, "world.json", "{}");
    export_fixtures::write_data_file(book, "custom_categories.json", "[]");
    QStringList seen;
    // Each entry records key, label and whether the section's data file exists. Only world.json
    // and custom_categories.json were written, so only those say yes.
    for (const ExportSectionAvailability& section : NovelExportService(book).available_sections())
        seen.append(section.key + "|" + section.label + "|" + (section.available ? "yes" : "no"));
    // The expected list is in the service's own section order, not the order the files were
    // written.
    EXPECT_EQ(seen, (QStringList{"story_design|大綱／故事設計／伏筆／文筆|no", "characters|人物完整資料|no",
                                 "world|世界觀／物品／裝備／技能／勢力等設定|yes", "map|地圖與勢力分布|no",
                                 "character_relations|人物關係圖|no", "entity_links|人物、物品、地點等聯動資料|no",
                                 "custom_categories|自訂設定分類|yes"}));
    // A service made without a book lists the same sections, but none of them is available.
    for (const ExportSectionAvailability& section : NovelExportService().available_sections())
        EXPECT_FALSE(section.available) << section.key.toStdString();
}

TEST(NovelExportSections, LoadedInTheGivenOrderWithMissingFilesLeftOut) {
    TempFolder folder;
    const QString book = fixtures::make_book(folder.path(), one_chapter_novel());
    export_fixtures::write_data_file(book, "entity_links.json", R"({"links": [], "format_version": 1})");
    export_fixtures::write_data_file(book, "characters.json", R"([{"name": "林"}])");
    // Sections come back in request order. map has no file and is left out, and the repeated
    // entity_links gives a single section, hence a size of 2.
    const ExportSections sections = NovelExportService(book).load_sections(
        {"entity_links", "map", "characters", "entity_links"});
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].key, "entity_links");
    EXPECT_EQ(sections[0].label, "人物、物品、地點等聯動資料");
    // The first key is still "links", ahead of "format_version", so loaded data keeps the file's
    // key order instead of sorting it.
    EXPECT_EQ(sections[0].data.begin().key(), "links");
    EXPECT_EQ(sections[1].key, "characters");
    EXPECT_EQ(sections[1].data, ordered_json::parse(R"([{"name": "林"}])"));
    // Without a book nothing is loaded, but an unknown key is still refused.
    EXPECT_TRUE(NovelExportService().load_sections({"characters"}).isEmpty());
    // Here there is no book, yet notes is still rejected, so the key check runs before any lookup
    // of files.
    EXPECT_EQ(runtime_error_of([] { NovelExportService().load_sections({"notes"}); }),
              QStringLiteral("不支援的匯出資料分類：notes"));
}

TEST(NovelExportSections, UnreadableOrOversizedFilesFailWithTheLabel) {
    TempFolder folder;
    const QString book = fixtures::make_book(folder.path(), one_chapter_novel());
    const NovelExportService service(book);
    const QString world_label = QStringLiteral("世界觀／物品／裝備／技能／勢力等設定");
    // Each byte string makes world.json unreadable. The message starts with the section label and
    // then a cause.
    const struct {
        QByteArray bytes;
        QString message_start;
    } cases[] = {
        {"{\"entries\": [", QStringLiteral("無法讀取") + world_label + QStringLiteral("：")},
        {"\xEF\xBB\xBF{}", QStringLiteral("無法讀取") + world_label + QStringLiteral("：")},
        {"\xFF\xFE{}", QStringLiteral("無法讀取") + world_label + QStringLiteral("：")},
    };
    for (const auto& c : cases) {
        export_fixtures::write_data_file(book, "world.json", c.bytes);
        // characters is requested first but has no file. The error names world, so a missing file
        // is skipped while a bad one fails the whole call.
        const QString message = runtime_error_of([&] { service.load_sections({"characters", "world"}); });
        EXPECT_TRUE(message.startsWith(c.message_start)) << message.toStdString();
        EXPECT_GT(message.size(), c.message_start.size()) << "the cause follows the label";
    }

    // The size limit is inclusive: exactly MAX_SECTION_BYTES loads, one byte more fails unread.
    const QString path = book + "/data/characters.json";
    // A quoted run of a's is a valid JSON string exactly MAX_SECTION_BYTES long. Its parsed value
    // is two bytes shorter because of the quotes.
    QByteArray at_limit(NovelExportService::MAX_SECTION_BYTES, 'a');
    at_limit[0] = '"';
    at_limit[at_limit.size() - 1] = '"';
    testenv::write_file(path, at_limit);
    EXPECT_EQ(service.load_sections({"characters"}).at(0).data.get<std::string>().size(),
              static_cast<size_t>(NovelExportService::MAX_SECTION_BYTES - 2));
    QFile file(path);
    ASSERT_TRUE(file.resize(NovelExportService::MAX_SECTION_BYTES + 1));
    // The extra byte also breaks the JSON, yet the message is the size one, so the size is checked
    // before parsing.
    EXPECT_EQ(runtime_error_of([&] { service.load_sections({"characters"}); }),
              QStringLiteral("人物完整資料超過安全大小限制"));
}

}  // namespace
