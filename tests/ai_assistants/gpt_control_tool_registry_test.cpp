/*
 * Tests the GPT tool registry: the tool schemas it publishes, argument checks on each call, read
 * tools that answer from the book's stores, a bounded queue of change proposals, and the apply
 * step that writes queued proposals with a backup and restores it on failure. The fixture makes a
 * book with chapters c1 and c2, character lin and one world item, and stamp() records the current
 * data hash on the queued proposals so that apply will accept them. A write-fault hook installed
 * by ScopedGptFault fails saves of one chosen data file with ENOSPC and, when asked, fails writes
 * under the restore staging prefix with EIO. Every refused or failed apply is checked to leave the
 * data files and the pending list as they were.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Parses JSON text into the ordered_json form that registry.call takes as its arguments.
ordered_json gpt_args(const char* text) { return ordered_json::parse(text); }

// Globals because the hook is a plain function pointer that cannot capture state; ScopedGptFault
// sets and clears them.
QString gpt_failing_file;
bool gpt_failing_staging = false;

// Returns an errno value for a write to the given path, or 0 to let the write go through.
int gpt_write_fault(const QString& path) {
    // Staging paths are checked first, so a restore write whose path also ends with the failing
    // file's name fails only when gpt_failing_staging is set.
    if (path.contains(QLatin1Char('/') + BookPaths::RESTORE_STAGING_PREFIX)) return gpt_failing_staging ? EIO : 0;
    // Only a file sitting directly in the data folder fails, so a copy of the same name elsewhere,
    // e.g. in a backup, still writes.
    if (path.endsWith(QLatin1Char('/') + BookPaths::DATA_FOLDER + QLatin1Char('/') + gpt_failing_file)) return ENOSPC;
    return 0;
}

// Installs the fault hook for one scope and removes it in the destructor; copying is deleted so
// the hook is cleared exactly once.
class ScopedGptFault {
public:
    ScopedGptFault(const QString& file, bool fail_restore) {
        gpt_failing_file = file;
        gpt_failing_staging = fail_restore;
        set_write_fault_for_testing(gpt_write_fault);
    }
    ~ScopedGptFault() {
        set_write_fault_for_testing(nullptr);
        gpt_failing_file.clear();
        gpt_failing_staging = false;
    }
    ScopedGptFault(const ScopedGptFault&) = delete;
    ScopedGptFault& operator=(const ScopedGptFault&) = delete;
};

// A book with two chapters, one character and one world entry.
class GptToolsTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("控制"));
    BookPaths paths{root};
    // Built on the same root, so its tools read and write the stores that SetUp saves.
    GPTControlToolRegistry registry{root};

    void SetUp() override {
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("控制"),
                                {Chapter(QStringLiteral("第一章 Rain"), QStringLiteral("林青走進白塔。"),
                                         QStringLiteral("開端"), QString(), "c1"),
                                 Chapter(QStringLiteral("第二章"), QStringLiteral("雨夜。"), QString(), QString(), "c2")}));
        CharacterRepository(paths.characters())
            .save_all({Character({.name = QStringLiteral("林青"), .notes = QStringLiteral("舊"), .character_id = "lin"})});
        WorldRepository(paths.world()).save_all({WorldEntry("item", QStringLiteral("霜刃"), {{"owner", QStringLiteral("林青")}})});
    }

    testenv::Files data_files() const { return testenv::files_under(paths.data_dir()); }
    // stamp_pending records the hash on proposals from the given index on; index 0 stamps every
    // pending proposal, while the two-runs case below stamps only from index 1.
    void stamp() { registry.stamp_pending(0, AIDataProposalEngine::data_hash(root)); }
};

// Checks the eight published tools, their order, two full schema dumps, the search limit's range
// and the log label fallback.
TEST_F(GptToolsTest, DefinitionsAreStrictObjectSchemas) {
    const ordered_json& tools = GPTControlToolRegistry::tool_definitions();
    ASSERT_EQ(tools.size(), 8u);
    QStringList names;
    for (const ordered_json& tool : tools) names << to_q(tool["name"].get<std::string>());
    EXPECT_EQ(names, (QStringList{"get_book_overview", "search_book_data", "read_chapter", "run_novel_check",
                                  "propose_chapter_change", "propose_character_change", "propose_world_change",
                                  "propose_story_change"}));
    // Strict schemas list every property as required and forbid extra ones; nullable fields use a
    // type array with null instead of being optional.
    EXPECT_EQ(to_q(dump_json(tools[0], {.ensure_ascii = false})),
              QStringLiteral(R"({"type": "function", "name": "get_book_overview", "description": "取得小說名稱、資料數量與章節清單。", )"
                             R"("parameters": {"type": "object", "properties": {}, "required": [], "additionalProperties": false}, "strict": true})"));
    EXPECT_EQ(to_q(dump_json(tools[6]["parameters"], {.ensure_ascii = false})),
              QStringLiteral(R"({"type": "object", "properties": {"operation": {"type": "string", "enum": ["create", "update", "delete"]}, )"
                             R"("target": {"type": ["string", "null"]}, "category": {"type": ["string", "null"]}, )"
                             R"("name": {"type": ["string", "null"]}, "fields_json": {"type": "string"}}, )"
                             R"("required": ["operation", "target", "category", "name", "fields_json"], "additionalProperties": false})"));
    EXPECT_EQ(tools[1]["parameters"]["properties"]["limit"], gpt_args(R"({"type":"integer","minimum":1,"maximum":30})"));
    EXPECT_EQ(GPTControlToolRegistry::log_label("propose_story_change"), QStringLiteral("建立故事設計修改預覽"));
    // A name with no label is logged unchanged.
    EXPECT_EQ(GPTControlToolRegistry::log_label("rm_rf"), QStringLiteral("rm_rf"));
}

// Each bad call throws its own message and leaves the queue empty, so one faulty call fails alone
// without changing the registry.
TEST_F(GptToolsTest, BadArgumentsFailOnlyThatCall) {
    // 101 copies of one character, one over the 100-character title limit that the error message
    // names.
    const QString long_title = QString(101, QChar(0x7AE0));
    const struct {
        const char* name;
        const char* tool;
        ordered_json arguments;
        QString message;
    } cases[] = {
        {"arguments a list", "get_book_overview", gpt_args("[]"), QStringLiteral("工具參數必須是物件。")},
        {"arguments a text", "read_chapter", gpt_args(R"("c1")"), QStringLiteral("工具參數必須是物件。")},
        {"unknown tool", "delete_book", gpt_args("{}"), QStringLiteral("GPT 要求了未授權的工具。")},
        {"missing argument", "read_chapter", gpt_args("{}"), QStringLiteral("工具參數不正確：target")},
        {"extra argument", "get_book_overview", gpt_args(R"({"path":"/etc"})"), QStringLiteral("工具參數不正確：path")},
        {"wrong type", "read_chapter", gpt_args(R"({"target":5})"), QStringLiteral("工具參數不正確：target")},
        {"null where not nullable", "read_chapter", gpt_args(R"({"target":null})"), QStringLiteral("工具參數不正確：target")},
        {"category label", "search_book_data", gpt_args(R"({"query":"a","category":"人物","limit":3})"),
         QStringLiteral("工具參數不正確：category")},
        {"limit 0", "search_book_data", gpt_args(R"({"query":"a","category":"all","limit":0})"),
         QStringLiteral("工具參數不正確：limit")},
        {"limit 99", "search_book_data", gpt_args(R"({"query":"a","category":"all","limit":99})"),
         QStringLiteral("工具參數不正確：limit")},
        {"limit a fraction", "search_book_data", gpt_args(R"({"query":"a","category":"all","limit":2.5})"),
         QStringLiteral("工具參數不正確：limit")},
        {"max_issues 51", "run_novel_check", gpt_args(R"({"max_issues":51})"), QStringLiteral("工具參數不正確：max_issues")},
        {"blank query", "search_book_data", gpt_args(R"({"query":"  ","category":"all","limit":3})"),
         QStringLiteral("搜尋文字不可空白。")},
        {"chapter not found", "read_chapter", gpt_args(R"({"target":"第九章"})"), QStringLiteral("找不到指定章節。")},
        {"101-character title", "propose_chapter_change",
         {{"operation", "create"}, {"target", nullptr}, {"title", to_std(long_title)}, {"content", nullptr},
          {"summary", nullptr}, {"notes", nullptr}},
         QStringLiteral("文字超過安全長度 100。")},
        {"create chapter, empty title", "propose_chapter_change",
         gpt_args(R"({"operation":"create","target":null,"title":"","content":"x","summary":null,"notes":null})"),
         QStringLiteral("新增章節需要章名。")},
        {"bad operation", "propose_chapter_change",
         gpt_args(R"({"operation":"rename","target":"c1","title":null,"content":null,"summary":null,"notes":null})"),
         QStringLiteral("工具參數不正確：operation")},
        {"update without target", "propose_chapter_change",
         gpt_args(R"({"operation":"update","target":"  ","title":null,"content":"x","summary":null,"notes":null})"),
         QStringLiteral("更新或刪除需要指定目標識別碼或完整名稱。")},
        {"data_json a list", "propose_character_change",
         gpt_args(R"({"operation":"update","target":"lin","data_json":"[1]"})"), QStringLiteral("資料內容必須是 JSON 物件。")},
        {"create character without name", "propose_character_change",
         gpt_args(R"({"operation":"create","target":null,"data_json":"{\"name\":\" \",\"role\":\"x\"}"})"),
         QStringLiteral("新增人物需要姓名。")},
        {"create world without name", "propose_world_change",
         gpt_args(R"({"operation":"create","target":null,"category":"item","name":null,"fields_json":""})"),
         QStringLiteral("新增設定需要分類與名稱。")},
        {"create blueprint", "propose_story_change",
         gpt_args(R"({"operation":"create","section":"blueprint","target":null,"data_json":"{}"})"),
         QStringLiteral("全書藍圖與文風只允許更新。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // message_of runs the call and returns the message of the error it throws, which must
        // match the case's text exactly.
        EXPECT_EQ(message_of([&] { registry.call(QString::fromLatin1(c.tool), c.arguments); }), c.message);
    }
    // A data_json that is not valid JSON fails as a ValueError whose message begins with the
    // JSON-format prefix.
    const QString bad_json = message_of<ValueError>([&] {
        registry.call("propose_character_change", gpt_args(R"({"operation":"update","target":"lin","data_json":"{bad"})"));
    });
    EXPECT_TRUE(bad_json.startsWith(QStringLiteral("JSON 格式不正確："))) << bad_json.toStdString();
    // 2000 nested opening brackets inside data_json must be refused with a non-empty ValueError
    // message.
    const QString deep = QString("[").repeated(2000);
    EXPECT_FALSE(message_of<ValueError>([&] {
                     registry.call("propose_story_change", {{"operation", "update"}, {"section", "plot"}, {"target", "x"},
                                                            {"data_json", to_std(deep)}});
                 }).isEmpty());
    // None of the calls above queued anything, the valid-shaped ones included.
    EXPECT_TRUE(registry.pending().isEmpty());
}

// Checks that the read tools answer from the saved stores: the overview's title, counts and
// chapter list, chapter lookup, search and the novel check.
TEST_F(GptToolsTest, ReadToolsAnswerFromTheStores) {
    const ordered_json overview = registry.call("get_book_overview", ordered_json::object());
    EXPECT_EQ(overview["novel_title"], "控制");
    EXPECT_EQ(overview["chapters"][0], gpt_args(R"({"id":"c1","title":"第一章 Rain","summary":"開端"})"));
    EXPECT_EQ(overview["counts"]["chapters"], 2);
    EXPECT_EQ(overview["counts"]["characters"], 1);
    EXPECT_EQ(overview["counts"]["world_entries"], 1);

    // The target is trimmed and matched against the title without regard to letter case, e.g. "
    // 第一章 rain " finds 第一章 Rain with id c1.
    EXPECT_EQ(registry.call("read_chapter", gpt_args(R"({"target":"  第一章 rain "})"))["chapter_id"], "c1");
    // Ids match without regard to case as well: C2 finds c2.
    EXPECT_EQ(registry.call("read_chapter", gpt_args(R"({"target":"C2"})"))["content"], "雨夜。");

    const auto search = [&](const char* query, const char* category, int limit) {
        return registry.call("search_book_data", {{"query", query}, {"category", category}, {"limit", limit}});
    };
    // Keys are searched too: every chapter record holds "title".
    ordered_json result = search("TITLE", "chapter", 30);
    EXPECT_EQ(result["matches"].size(), 2u);
    EXPECT_EQ(result["truncated"], false);
    // Truncated only when a further record matched.
    EXPECT_EQ(search("林青", "all", 3)["truncated"], false);
    // With limit 2 the chapter and character matches are returned in that order and the world
    // entry that also mentions 林青 sets truncated.
    result = search("林青", "all", 2);
    EXPECT_EQ(result["matches"].size(), 2u);
    EXPECT_EQ(result["matches"][0]["category"], "chapter");
    EXPECT_EQ(result["matches"][1]["category"], "character");
    EXPECT_EQ(result["truncated"], true);
    // A category outside the known ones matches nothing rather than failing.
    EXPECT_EQ(search("林青", "map", 30)["matches"].size(), 0u);
    // Every store is read whatever the category.
    testenv::write_file(paths.character_relations(), "{ broken");
    // Searching chapters alone still fails once the relations file is broken.
    EXPECT_FALSE(message_of<RuntimeError>([&] { search("林青", "chapter", 30); }).isEmpty());

    // max_issues caps the issues returned, while total counts every issue found, so total can be
    // larger.
    const ordered_json check = registry.call("run_novel_check", gpt_args(R"({"max_issues":1})"));
    EXPECT_LE(check["issues"].size(), 1u);
    EXPECT_GE(check["total"].get<int>(), static_cast<int>(check["issues"].size()));
    EXPECT_FALSE(check["checks"].empty());
}

// Checks a proposal's cleaned payload and preview, the result-length limit and the cap of 20
// queued proposals.
TEST_F(GptToolsTest, ProposalsQueueUpToTwentyAndNeverOverLength) {
    const ordered_json result = registry.call(
        "propose_character_change",
        gpt_args(R"({"operation":"update","target":" 林青 ","data_json":"{\"notes\":\"新\",\"character_id\":\"x\",\"power\":9}"})"));
    EXPECT_EQ(result["status"], "等待使用者確認");
    ASSERT_EQ(registry.pending().size(), 1);
    const GPTControlProposal& queued = registry.pending()[0];
    // The target's surrounding spaces are trimmed before it is queued.
    EXPECT_EQ(queued.target(), QStringLiteral("林青"));
    // character_id and the unknown power field are dropped from the payload; only notes remains.
    EXPECT_EQ(queued.payload(), gpt_args(R"({"notes":"新"})"));
    // A new proposal carries no hash until stamp_pending gives it one.
    EXPECT_EQ(queued.source_hash(), QString());
    EXPECT_EQ(queued.preview(), QStringLiteral("{\n  \"分類\": \"character\",\n  \"動作\": \"update\",\n  \"目標\": \"林青\",\n"
                                               "  \"內容\": {\n    \"notes\": \"新\"\n  }\n}"));
    EXPECT_EQ(to_q(result["preview"].get<std::string>()), queued.preview());

    // A result over the limit (the preview repeats the content escaped) queues nothing.
    const QString big = QString(GPTControlToolRegistry::MAX_TEXT, QChar('"'));
    EXPECT_EQ(message_of<RuntimeError>([&] {
                  registry.call("propose_chapter_change", {{"operation", "update"}, {"target", "c1"}, {"title", nullptr},
                                                           {"content", to_std(big)}, {"summary", nullptr}, {"notes", nullptr}});
              }),
              QStringLiteral("工具結果超過安全長度限制。"));
    // The failed call queued nothing; the earlier proposal is still the only one.
    EXPECT_EQ(registry.pending().size(), 1);

    // Starting at 1 adds the proposals that, with the one already queued, fill the queue to
    // MAX_PROPOSALS, so the next call must be refused.
    for (int i = 1; i < GPTControlToolRegistry::MAX_PROPOSALS; ++i)
        registry.call("propose_chapter_change",
                      gpt_args(R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})"));
    EXPECT_EQ(message_of<RuntimeError>([&] {
                  registry.call("propose_chapter_change",
                                gpt_args(R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})"));
              }),
              QStringLiteral("單次最多只能建立 20 筆修改預覽。"));
    // clear_pending empties the queue without writing anything.
    registry.clear_pending();
    EXPECT_TRUE(registry.pending().isEmpty());
}

// Queues nine proposals across all four stores and applies them in one go, checking both the
// written values and that the queue order is kept.
TEST_F(GptToolsTest, ApplyWritesEveryPreviewInOrder) {
    registry.call("propose_chapter_change",
                  gpt_args(R"({"operation":"create","target":null,"title":" A ","content":"新章","summary":null,"notes":null})"));
    registry.call("propose_chapter_change",
                  gpt_args(R"({"operation":"update","target":"a","title":null,"content":null,"summary":"改摘要","notes":null})"));
    registry.call("propose_chapter_change",
                  gpt_args(R"({"operation":"update","target":"c1","title":null,"content":"","summary":null,"notes":null})"));
    registry.call("propose_character_change",
                  gpt_args(R"({"operation":"update","target":"lin","data_json":"{\"notes\":\"新\",\"age\":17}"})"));
    registry.call("propose_world_change", gpt_args(R"({"operation":"create","target":null,"category":"faction","name":"塔盟","fields_json":"{\"leader\":\"林青\"}"})"));
    registry.call("propose_world_change", gpt_args(R"({"operation":"update","target":"霜刃","category":null,"name":"霜刃二","fields_json":"{\"status\":\"斷\"}"})"));
    registry.call("propose_story_change", gpt_args(R"({"operation":"update","section":"style","target":"x","data_json":"{\"viewpoint\":\"第三人稱\",\"unknown\":1}"})"));
    registry.call("propose_story_change", gpt_args(R"({"operation":"create","section":"plot","target":null,"data_json":"{\"title\":\"決戰\"}"})"));
    // Deleting 第二章 last leaves two chapters: c1 and the new A.
    registry.call("propose_chapter_change",
                  gpt_args(R"({"operation":"delete","target":"第二章","title":null,"content":null,"summary":null,"notes":null})"));
    // All nine are stamped with the current hash; without it the apply would refuse them as
    // changed data.
    stamp();
    const GPTControlApplyResult result = registry.apply_pending();
    EXPECT_EQ(result.applied_count, 9);
    // The backup taken before writing is named with the before_gpt_control prefix.
    EXPECT_TRUE(QFileInfo(result.backup_path).fileName().startsWith("before_gpt_control"));
    EXPECT_TRUE(registry.pending().isEmpty());

    const NovelDocument novel = NovelRepository(paths.novel()).load();
    ASSERT_EQ(novel.chapters.size(), 2);
    // An empty string clears a field, while a null leaves it as it was.
    EXPECT_EQ(novel.chapters[0].content, QString());             // "" empties
    EXPECT_EQ(novel.chapters[0].summary, QStringLiteral("開端"));  // null keeps
    EXPECT_EQ(novel.chapters[1].title, QStringLiteral("A"));
    EXPECT_EQ(novel.chapters[1].summary, QStringLiteral("改摘要"));
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    EXPECT_EQ(characters[0].character_id, "lin");
    EXPECT_EQ(characters[0].notes, QStringLiteral("新"));
    // The numeric age 17 is stored as the text 17.
    EXPECT_EQ(characters[0].age, "17");
    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    ASSERT_EQ(world.size(), 2);
    EXPECT_EQ(world[0].name, QStringLiteral("霜刃二"));
    // An update merges fields_json into the existing fields, keeping owner and adding status, and
    // renames the entry.
    EXPECT_EQ(world[0].fields, (WorldFields{{"owner", QStringLiteral("林青")}, {"status", QStringLiteral("斷")}}));
    // An entry created through this channel is tagged GPT 控制通道.
    EXPECT_EQ(world[1].tags, QStringList{QStringLiteral("GPT 控制通道")});
    const StoryDesignDocument story = StoryDesignRepository(paths.story_design()).load();
    EXPECT_EQ(story.style.viewpoint, QStringLiteral("第三人稱"));
    ASSERT_EQ(story.beats.size(), 1);
    // The new plot beat gets order 1 as the first beat.
    EXPECT_EQ(story.beats[0].order, 1);
}

// Each case queues its proposals, then applies; the apply must throw the case's message and leave
// both the data files and the queue unchanged.
TEST_F(GptToolsTest, RefusedOrFailedAppliesLeaveTheBookAndThePreviews) {
    const auto queue = [&](const char* tool, const char* arguments) { registry.call(tool, gpt_args(arguments)); };
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString message;
    } cases[] = {
        {"nothing pending", [] {}, QStringLiteral("目前沒有等待確認的修改。")},
        {"two runs' hashes",
         [&] {
             queue("propose_chapter_change", R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})");
             stamp();
             testenv::write_file(paths.data_file("ai_quality_history.json"), "[]\n");
             queue("propose_chapter_change", R"({"operation":"delete","target":"c1","title":null,"content":null,"summary":null,"notes":null})");
             registry.stamp_pending(1, AIDataProposalEngine::data_hash(root));
         },
         QStringLiteral("修改預覽不是同一個資料版本，請重新要求 GPT。")},
        {"data changed after the run",
         [&] {
             queue("propose_chapter_change", R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})");
             stamp();
             NovelRepository repository(paths.novel());
             NovelDocument novel = repository.load();
             novel.chapters[0].content += QStringLiteral("。");
             repository.save(novel);
         },
         QStringLiteral("預覽產生後小說資料已有變更，請重新要求 GPT。")},
        {"no hash taken",
         [&] { queue("propose_chapter_change", R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})"); },
         QStringLiteral("預覽產生後小說資料已有變更，請重新要求 GPT。")},
        {"title of spaces",
         [&] {
             // Spaces pass the call's empty-title check but fail when saved, so the apply rolls
             // back from its backup.
             queue("propose_chapter_change", R"({"operation":"create","target":null,"title":"   ","content":null,"summary":null,"notes":null})");
             stamp();
         },
         QStringLiteral("GPT 寫入失敗，已自動還原：章節名稱不可空白")},
        {"delete then update",
         [&] {
             // The update then names the character deleted just before it, so it fails mid-apply
             // and the earlier delete is rolled back too.
             queue("propose_character_change", R"({"operation":"delete","target":"lin","data_json":""})");
             queue("propose_character_change", R"({"operation":"update","target":"林青","data_json":"{\"notes\":\"x\"}"})");
             stamp();
         },
         QStringLiteral("GPT 寫入失敗，已自動還原：找不到人物：林青")},
        {"world category label",
         [&] {
             // A category label instead of a category key is queued but refused when written.
             queue("propose_world_change", R"({"operation":"create","target":null,"category":"物品","name":"劍","fields_json":"{}"})");
             stamp();
         },
         QStringLiteral("GPT 寫入失敗，已自動還原：不支援的設定分類：物品")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so each case starts with only its own proposals.
        registry.clear_pending();
        c.prepare();
        const qsizetype queued = registry.pending().size();
        const testenv::Files before = data_files();
        EXPECT_EQ(message_of([&] { registry.apply_pending(); }), c.message);
        EXPECT_EQ(data_files(), before);
        EXPECT_EQ(registry.pending().size(), queued);
    }
}

// Drives the static apply with a stop callback: a stop at either of its two checks throws
// GenerationCancelledError without touching the data.
TEST_F(GptToolsTest, AStopBeforeTheSavesWritesNothing) {
    registry.call("propose_chapter_change",
                  gpt_args(R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})"));
    stamp();
    const QList<GPTControlProposal> proposals = registry.pending();
    // The stop comes at the first question (before the backup) or the second (after it).
    for (const int stop_at : {1, 2}) {
        SCOPED_TRACE(stop_at);
        // Backups from the previous round are removed so the count below reflects only this round.
        QDir(paths.book_backups_dir()).removeRecursively();
        const testenv::Files before = data_files();
        int asked = 0;
        EXPECT_THROW(GPTControlToolRegistry::apply(root, proposals, [&] { return ++asked == stop_at; }),
                     GenerationCancelledError);
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(data_files(), before);
        // A stop at the first check leaves no backup; a stop at the second leaves exactly one,
        // taken in between.
        EXPECT_EQ(QDir(paths.book_backups_dir()).entryList(QDir::Files).size(), stop_at - 1);
    }
    // Copies of the previews are applied; the registry's own list is the caller's to clear.
    int asked = 0;
    // The callback returns false at both checks, so the apply runs through and deletes c2.
    const GPTControlApplyResult result = GPTControlToolRegistry::apply(root, proposals, [&] { return ++asked > 2; });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(result.applied_count, 1);
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters.size(), 1);
    EXPECT_EQ(registry.pending().size(), 1);
}

// A chapter-only proposal still fails under a fault at any of the four store files, so the apply
// saves every store, and each failure restores the backup.
TEST_F(GptToolsTest, AFailedSaveAtEachStoreRestoresTheBackup) {
    for (const QString& store : {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE,
                                 BookPaths::STORY_DESIGN_FILE}) {
        SCOPED_TRACE(store.toStdString());
        registry.clear_pending();
        registry.call("propose_chapter_change",
                      gpt_args(R"({"operation":"delete","target":"c2","title":null,"content":null,"summary":null,"notes":null})"));
        stamp();
        const testenv::Files before = data_files();
        QString message;
        {
            // The fault stays in place only for the apply, and is removed before the data files
            // are compared.
            const ScopedGptFault fault(store, false);
            message = message_of<RuntimeError>([&] { registry.apply_pending(); });
        }
        EXPECT_TRUE(message.startsWith(QStringLiteral("GPT 寫入失敗，已自動還原："))) << message.toStdString();
        EXPECT_EQ(data_files(), before);
        EXPECT_EQ(registry.pending().size(), 1);
    }
    {
        // A world save fault combined with a failing restore staging write: the message says the
        // restore failed and points to the backup taken before writing.
        const ScopedGptFault fault(BookPaths::WORLD_FILE, true);
        const QString message = message_of<RuntimeError>([&] { registry.apply_pending(); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("GPT 寫入失敗，且自動還原失敗："))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("｜寫入前備份：") + paths.book_backups_dir())) << message.toStdString();
    }
}

}  // namespace
