/*
 * Exercises the fast query engine and its cache against the fixture book from workspace_book. Each
 * question is matched to a route label and an exact answer text. A result is served from the cache
 * until a source file's fingerprint changes, and the second argument of ask forces a rebuild. A
 * cache file that fails any of its checks is rebuilt silently from the stores, which are left
 * untouched.
 */
#include "app/common/errors.h"
#include "app/novel_ai/workspace/fast_novel_query_engine.h"
#include "app/novel_ai/workspace/novel_fast_cache.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_workspace/workspace_book.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fast_novel_query_engine_test {

using namespace workspace_book;

namespace {

// One row of the table: a question plus the route label and the full answer text it must produce,
// both compared exactly, so any change to the fixture book's chapters, characters or world data
// changes these strings.
struct Case {
    const char* question;
    const char* route;
    const char* answer;
};

}  // namespace

// Full-width digits, a chapter named by title, and a chapter number far past the range of any
// integer type all reach the same word-count route; missing chapters, including chapter 0, answer
// with the chapter count instead.
TEST(FastNovelQueryEngineTest, AnswersEachKeywordRoute) {
    WorkspaceBook book;
    FastNovelQueryEngine engine(book.root);
    const Case cases[] = {
        {"有重複句嗎", "規則引擎 → 重複詞句", "出現 3 次｜章節 1, 1, 3｜林夜握緊長劍，雨水滴落在石板路上"},
        {"第 2 章字數", "章節索引 → 字數統計", "第 2 章《出城》：7 字"},
        {"第２章字數", "章節索引 → 字數統計", "第 2 章《出城》：7 字"},
        {"出城的字數", "章節索引 → 字數統計", "第 2 章《出城》：7 字"},
        {"所有章節字數統計", "章節索引 → 字數統計",
         "第 1 章《雨夜》：41 字\n第 2 章《出城》：7 字\n第 3 章《決戰》：23 字\n合計：71 字"},
        // A chapter that the book does not have is said so instead of answering every chapter.
        {"第 9 章字數", "章節索引 → 字數統計", "找不到第 9 章；目前共有 3 章。"},
        {"第 0 章字數", "章節索引 → 字數統計", "找不到第 0 章；目前共有 3 章。"},
        {"第 1234567890123456789012345678901234567890 章字數", "章節索引 → 字數統計",
         "找不到第 1234567890123456789012345678901234567890 章；目前共有 3 章。"},
        {"上一章出現的人物", "章節索引 → 上一章人物", "上一章為第 3 章《決戰》。\n出場人物：林、林夜"},
        {"蘇晴多久沒出現", "角色快取 → 出場間隔", "蘇晴 最後出現在第 2 章，至今已有 1 章未登場。"},
        {"王五多久沒登場", "角色快取 → 出場間隔", "找不到問題中指定的人物。請輸入完整人物姓名。"},
        {"伏筆線索", "伏筆快取 → 章節定位", "斷劍｜已埋下\n埋設：1｜回收：未指定"},
        // The first keyword in table order decides; the longer of two nested names is the one meant.
        {"林夜的能力和技能", "角色快取 → 能力", "林夜｜能力：劍術、火焰"},
        {"林夜的年齡", "角色快取 → 年齡", "林夜｜年齡：17"},
        {"林的年齡", "角色快取 → 年齡", "林｜年齡：尚未設定"},
        {"蘇晴的能力", "角色快取 → 能力", "蘇晴｜能力：尚未設定"},
        {"夜哥的血型", "角色快取 → 自訂欄位「血型」", "林夜｜血型：O"},
        {"王都在哪個地點", "世界快取 → 地區／地圖", "【地圖／地點】王都\nclimate：多雨"},
        {"有哪些城市", "世界快取 → 地區／地圖", "【地圖／地點】王都\nclimate：多雨\n\n【地圖／地點】北境"},
        {"時間線", "世界快取 → 時間線", "【時間／事件】雨夜之戰\ntime：三年前"},
        {"有哪些寵物", "世界快取 → 寵物／戰寵", "沒有找到符合的設定資料。"},
        {"搜尋 王都", "本機索引 → 名稱比對", "【地圖／地點】王都\n【章節】第 2 章《出城》"},
        {"夜哥", "本機索引 → 關鍵字搜尋", "【人物】林夜｜主角"},
        {"不存在的東西", "本機索引 → 關鍵字搜尋", "沒有找到符合的名稱或資料。"},
    };
    // SCOPED_TRACE tags each failure with its question, so a broken row can be found in the loop's
    // output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        const FastQueryResult result = engine.ask(QString::fromUtf8(c.question));
        EXPECT_EQ(result.route, QString::fromUtf8(c.route));
        EXPECT_EQ(result.answer, QString::fromUtf8(c.answer));
    }
}

// Questions that carry timing or acquisition words go to the chapter event index rather than to a
// character's stored fields.
TEST(FastNovelQueryEngineTest, AnswersWhereSomethingHappensFromTheEventIndex) {
    WorkspaceBook book;
    FastNovelQueryEngine engine(book.root);
    // 何時 and 獲得 make an event look-up, not a field question about 林夜's abilities.
    const FastQueryResult found = engine.ask(QStringLiteral("林夜何時獲得能力"));
    EXPECT_EQ(found.route, "章節事件索引 → 出現位置");
    // The answer lists matching chapters in order, one block per chapter separated by a blank
    // line, and leaves out chapters with no matching event.
    EXPECT_TRUE(found.answer.startsWith("第 1 章《雨夜》\n")) << found.answer.toStdString();
    EXPECT_TRUE(found.answer.contains("\n\n第 3 章《決戰》\n"));
    EXPECT_FALSE(found.answer.contains("出城"));
    // The first question builds the cache; asking the same text again on unchanged sources must
    // report a hit.
    EXPECT_FALSE(found.cache_hit);
    EXPECT_TRUE(engine.ask(QStringLiteral("林夜何時獲得能力")).cache_hit);
    // Without an index token the question's own terms are looked for in the rows.
    EXPECT_EQ(engine.ask(QStringLiteral("何時發生龍捲風")).answer, "章節事件索引中沒有找到符合的出現紀錄。");
}

TEST(FastNovelQueryEngineTest, RebuildsWhenASourceChangesAndRefusesABlankQuestion) {
    WorkspaceBook book;
    FastNovelQueryEngine engine(book.root);
    // A question of only spaces, the ideographic space U+3000 included, is rejected with
    // ValueError before any lookup.
    EXPECT_EQ(message_of<ValueError>([&] { engine.ask(QStringLiteral(" \u3000")); }), "請輸入要查詢的小說資料。");
    EXPECT_FALSE(engine.ask(QStringLiteral("字數")).cache_hit);
    const FastQueryResult again = engine.ask(QStringLiteral("字數"));
    EXPECT_TRUE(again.cache_hit);
    EXPECT_GE(again.elapsed_ms, 0.0);
    // Any byte of story_events.json, or its removal, changes the fingerprint.
    const QString events = book.paths().story_events();
    const QByteArray bytes = testenv::read_file(events);
    testenv::write_file(events, bytes + "\n");
    // Appending a single newline to the events file is enough to change the fingerprint and force
    // a rebuild.
    EXPECT_FALSE(engine.ask(QStringLiteral("字數")).cache_hit);
    QFile::remove(events);
    // Deleting the file also changes the fingerprint; the next ask then reuses the rebuilt cache.
    EXPECT_FALSE(engine.ask(QStringLiteral("字數")).cache_hit);
    EXPECT_TRUE(engine.ask(QStringLiteral("字數")).cache_hit);
    // Passing true forces a rebuild even though nothing changed since the previous hit.
    EXPECT_FALSE(engine.ask(QStringLiteral("字數"), true).cache_hit);
    // A store that cannot be read during a rebuild is the question's failure.
    testenv::write_file(book.paths().characters(), "[");
    // A characters store that fails to parse during a rebuild surfaces as RuntimeError from ask
    // itself, not as an empty answer.
    EXPECT_TRUE(message_of<RuntimeError>([&] { engine.ask(QStringLiteral("字數")); }).startsWith("無法讀取人物資料"));
    // Constructing the engine on a folder that is not a book throws ValueError with a non-empty
    // message.
    EXPECT_FALSE(message_of<ValueError>([&] { FastNovelQueryEngine(book.folder.file("無此書")); }).isEmpty());
}

TEST(NovelFastCacheTest, RebuildsADamagedCacheFileSilently) {
    WorkspaceBook book;
    NovelFastCache cache(book.root);
    // The first load has no cache file to read, so it builds the data and writes the file; the
    // pair's second member is false.
    const auto [built, from_file] = cache.load();
    EXPECT_FALSE(from_file);
    const QByteArray good = testenv::read_file(cache.cache_file());
    EXPECT_TRUE(good.endsWith("}\n"));
    EXPECT_TRUE(good.contains("\"novel_title\": \"測試書\""));
    EXPECT_TRUE(cache.load().second);
    const QString print = cache.fingerprint();

    // Helper that replaces one top-level key of the good cache file and re-serialises it in the
    // store's text format, so only that key differs.
    const auto with = [&](const char* key, const ordered_json& value) {
        ordered_json file = parse_json(good);
        file[key] = value;
        return QByteArray::fromStdString(dump_json(file, JsonTextOptions::store()));
    };
    // Two data copies that still parse as JSON but break the expected shape: a word count stored
    // as a string, and world changed to an object.
    ordered_json bad_rows = *built;
    bad_rows["chapters"][0]["word_count"] = "41";
    ordered_json not_object = *built;
    not_object["world"] = ordered_json::object();
    // Worked size: dropping the trailing "}\n" leaves size−2 bytes, then 10,000,002−size spaces
    // and a closing "}" are added, giving exactly 10,000,001 bytes, as checked after the loop.
    const QByteArray oversized = good.left(good.size() - 2) + QByteArray(10'000'001 - good.size() + 1, ' ') + "}";
    const std::pair<const char*, QByteArray> files[] = {
        {"not JSON", "{\"format_version\": 1,"},
        {"a BOM", "\xEF\xBB\xBF" + good},
        {"an array", "[" + good + "]"},
        {"version 2", with("format_version", 2)},
        {"version true", with("format_version", true)},
        {"another fingerprint", with("source_fingerprint", std::string(64, '0'))},
        {"10,000,001 bytes", oversized},
        {"data not an object", with("data", ordered_json::array())},
        {"a row of the wrong shape", with("data", bad_rows)},
        {"world not a list", with("data", not_object)},
    };
    // A snapshot of the store files, compared after each rebuild to show that recovering the cache
    // writes only the cache file.
    const testenv::Files stores = book.stores();
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        testenv::write_file(cache.cache_file(), bytes);
        const auto [data, reused] = cache.load();
        EXPECT_FALSE(reused);
        EXPECT_EQ(*data, *built);
        // Each damaged file is replaced by bytes identical to the first good write, so the rebuild
        // is deterministic.
        EXPECT_EQ(testenv::read_file(cache.cache_file()), good);
        EXPECT_EQ(book.stores(), stores);
    }
    EXPECT_EQ(oversized.size(), 10'000'001);
    // The fingerprint is unchanged after all the rewrites because it depends on the stores, not on
    // the cache file.
    EXPECT_EQ(cache.fingerprint(), print);
}

}  // namespace fast_novel_query_engine_test
