/*
 * Exercises CanonicalLockEngine in two roles: build, which reads a book's character, world, map
 * and chapter stores into a fixed-order lock text with a source hash, and the static
 * scan_new_facts, which flags names in written text that a lock does not already hold. LockBook
 * seeds one book on disk through ContextBook. Tests rewrite stores and build again from the same
 * engine, so each build reads the files as they are then. guard_of recomputes the expected hash on
 * its own from the segment cache, and lock_with and found let scan cases be written as plain sets
 * and "category|name" strings.
 */
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_context/context_book.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace canonical_lock_engine_test {

namespace {

using namespace context_book;

// Two chapters that name 林凡 and a cast of three with a world of four entries and two map places.
struct LockBook : ContextBook {
    // The fields set here drive the fallbacks below: 林凡 has alias, personality and abilities, 蘇雪
    // only a weakness, and 周青 nothing, so each 未設定 or 未登記 line in the expected text traces back to
    // an empty field.
    LockBook() {
        novel({chapter("c1", "第一章", "林凡來到青石鎮。"), chapter("c2", "第二章", "林凡與蘇雪在王城相遇。")});
        characters({person("fan", "林凡", {.alias = "小凡", .status = "健康", .personality = "冷靜", .abilities = "雷光斬"}),
                    person("xue", "蘇雪", {.weaknesses = "怕冷"}), person("qing", "周青")});
        // The blank notes value does not appear in the rendered row "裝備｜玄鐵甲｜owner=林凡", and the
        // owner 林凡 is what links this item to the character.
        world({world_entry("w1", "equipment", "玄鐵甲", {{"owner", "林凡"}, {"notes", " "}}),
               world_entry("w2", "world_rule", "靈氣守恆"), world_entry("w3", "location", "王城"),
               world_entry("w4", "monster", "影狼")});
        // 青石鎮 is the place chapter c1 names, which becomes 林凡's 目前位置 and the previous chapter's 地點
        // in a c2 lock.
        map({place("m1", "city", "青石鎮"), place("m2", "region", "北境")});
    }
};

// Fills only the four fields scan_new_facts is tested against and leaves the rest default, so scan
// cases need no book on disk; abilities are one text, which the scan case gives as
// newline-separated names.
CanonicalLock lock_with(const QSet<QString>& people, const QString& abilities = {}, const QSet<QString>& items = {},
                        const QSet<QString>& places = {}) {
    CanonicalLock lock;
    lock.character_names = people;
    lock.ability_text = abilities;
    lock.item_names = items;
    lock.location_names = places;
    return lock;
}

// Keeps report order, so comparing against an expected list checks both which facts were found and
// the order they come out in.
QStringList found(const NewFactReport& report) {
    QStringList out;
    for (const NewFactCandidate& candidate : report.candidates) out.append(candidate.category + "|" + candidate.name);
    return out;
}

}  // namespace

// The ledger's state stands in for the record's (林凡 came to 青石鎮 holding 玄鐵甲; 蘇雪's place is the
// ledger's own 未知); 王城 scores 13 (a chapter place, named in the requirement, a piece of it),
// 玄鐵甲 4 (names 林凡), the world rule 2, the monster nothing.
TEST(CanonicalLockEngineTest, AChapterLockReadsItsCanonInTheFixedOrder) {
    LockBook book;
    // Only 林凡 and 蘇雪 are listed, though three characters exist: 周青 is named neither in chapter c2
    // nor in the requirement 王城的夜.
    const CanonicalLock lock = CanonicalLockEngine(book.root).build("c2", "王城的夜");
    EXPECT_EQ(lock.chapter_id, "c2");
    EXPECT_EQ(lock.text,
              "【本章相關人物｜程式直接查詢】\n"
              "人物：林凡（別名：小凡）\n"
              "性格：冷靜\n"
              "能力：雷光斬\n"
              "弱點／限制：未設定\n"
              "目前狀態：未記錄\n"
              "目前位置：青石鎮\n"
              "目前持有：玄鐵甲\n"
              "\n"
              "人物：蘇雪\n"
              "性格：未設定；不得自行固定新性格\n"
              "能力：未登記；不得自行新增或使用未知能力\n"
              "弱點／限制：怕冷\n"
              "目前狀態：未記錄\n"
              "目前位置：未知\n"
              "目前持有：未登記\n"
              "\n"
              "【物品、能力與世界規則｜程式排序】\n"
              "- 地圖／地點｜王城\n"
              "- 裝備｜玄鐵甲｜owner=林凡\n"
              "- 世界規則｜靈氣守恆\n"
              "\n"
              "【時間與位置｜程式直接查詢】\n"
              "上一章：第一章｜時間：未標記｜地點：青石鎮\n"
              "本章：第二章｜時間：未標記｜地點：王城\n"
              "\n"
              "【硬性限制】\n"
              "- 未列入正典的人物、能力、物品、地點或世界規則，不得直接寫成既成事實。\n"
              "- 若劇情確實需要新事實，只能先寫成候選，並在寫作後交由作者確認。\n"
              "- AI 可以判斷資料優先順序與補強表達，但不得變更上述程式查得的值。");
    // Only the prefix is pinned here (title, counts line, instruction line, then the start of the
    // body), so the full body check above stays the one place the text is spelled out.
    EXPECT_TRUE(lock.summary().startsWith("【寫作前正典鎖定｜規則引擎】\n人物 4｜物品／裝備 1｜地點 3｜其他設定 2\n"
                                          "下列資料由程式直接讀取及排序，AI 只能理解與運用，不可自行改寫。\n\n【本章相關人物"));
    // The exact string, blank lines included, is pinned because the scan reads this field as the
    // text of known abilities.
    EXPECT_EQ(lock.ability_text, "雷光斬\n\n");
}

// Without a chapter both timeline rows fall back to placeholders, and the cast comes from names or
// aliases found in the requirement; when nothing matches, all three characters are listed.
TEST(CanonicalLockEngineTest, ALockWithoutAChapterTakesItsFocusFromTheRequirementOrTheCastsHead) {
    LockBook book;
    const CanonicalLockEngine engine(book.root);
    const CanonicalLock named = engine.build(QString(), "周青出場");
    EXPECT_TRUE(named.text.contains("上一章：無｜時間：未標記｜地點：未標記\n本章：未建立事件索引｜時間：未標記｜地點：未標記"));
    EXPECT_TRUE(named.text.contains("人物：周青\n"));
    EXPECT_FALSE(named.text.contains("人物：林凡"));
    // An alias in the requirement brings its character in.
    EXPECT_TRUE(engine.build(QString(), "小凡").text.contains("人物：林凡（別名：小凡）"));
    // 無關 names nobody, so the lock falls back to listing every character.
    const CanonicalLock nobody = engine.build(QString(), "無關");
    for (const char* name : {"人物：林凡", "人物：蘇雪", "人物：周青"}) EXPECT_TRUE(nobody.text.contains(name)) << name;

    // The first chapter has no previous row; a book without characters shows only the section title.
    EXPECT_TRUE(engine.build("c1").text.contains("上一章：無｜時間：未標記｜地點：未標記\n本章：第一章"));
    // Rewrites the character store on disk; the same engine sees the empty list on its next build.
    book.characters({});
    EXPECT_TRUE(engine.build("c1").text.startsWith("【本章相關人物｜程式直接查詢】\n【物品、能力與世界規則"));
}

TEST(CanonicalLockEngineTest, TheSourceHashFollowsTheCanonAndNotTheRequirement) {
    LockBook book;
    const CanonicalLockEngine engine(book.root);
    const QString first = engine.build("c2", "甲").source_hash;
    // 64 lowercase characters is the length and case of a SHA-256 hex digest, matching sha256_hex
    // in guard_of.
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(first, first.toLower());
    EXPECT_EQ(engine.build("c2", "乙").source_hash, first);

    // Only 蘇雪's weakness differs (怕冷 becomes 怕熱), so a single changed field is enough to change
    // the hash.
    book.characters({person("fan", "林凡", {.alias = "小凡", .status = "健康", .personality = "冷靜", .abilities = "雷光斬"}),
                     person("xue", "蘇雪", {.weaknesses = "怕熱"}), person("qing", "周青")});
    const QString edited = engine.build("c2", "甲").source_hash;
    EXPECT_NE(edited, first);
    // Replacing the world with one entry without fields changes the hash again, this time from the
    // edited value.
    book.world({world_entry("w1", "equipment", "玄鐵甲")});
    EXPECT_NE(engine.build("c2", "甲").source_hash, edited);
    // The selected chapter is part of the guard: another chapter, another hash.
    EXPECT_NE(engine.build("c1", "甲").source_hash, engine.build("c2", "甲").source_hash);
}

// The guard as its definition states it: one object of the payloads and the two event rows, its
// JSON text with sorted keys hashed whole. The engine feeds the same text in pieces.
QString guard_of(const QString& root, const char* chapter_id) {
    const SegmentedCacheResult loaded = SegmentedNovelCache(root).load_segments(
        {"character", "world", "map", "timeline", "event"});
    ordered_json selected = ordered_json::object(), previous = ordered_json::object();
    const ordered_json& rows = loaded.segment("event")->data()["chapters"];
    // The loop does not stop at a match, so if two rows shared an id the later one and its
    // predecessor would win.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]["chapter_id"] != chapter_id) continue;
        selected = rows[i];
        if (i > 0) previous = rows[i - 1];
    }
    // Key insertion order here does not matter, because the dump sorts keys before hashing.
    ordered_json source = ordered_json::object();
    source["world"] = loaded.segment("world")->data();
    source["timeline"] = loaded.segment("timeline")->data();
    source["selected"] = selected;
    source["previous"] = previous;
    source["map"] = loaded.segment("map")->data();
    source["characters"] = loaded.segment("character")->data();
    JsonTextOptions options;
    options.sort_keys = true;
    // Keeps non-ASCII text as UTF-8 rather than escapes; the hashed bytes, and so the digest,
    // depend on this choice.
    options.ensure_ascii = false;
    return sha256_hex(dump_json_bytes(source, options));
}

TEST(CanonicalLockEngineTest, TheSourceHashIsThatOfTheWholeSourceTextAfterEveryKindOfChange) {
    LockBook book;
    const CanonicalLockEngine engine(book.root);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Each change builds on the ones before it, so the steps must run in this order; the
    // previous-chapter step changes only c1, which reaches the c2 hash through the previous row.
    const Step steps[] = {
        {"unchanged", [] {}},
        {"a character", [&] { book.characters({person("fan", "林凡", {.alias = "阿凡"}), person("xue", "蘇雪")}); }},
        {"a world entry", [&] { book.world({world_entry("w1", "equipment", "玄鐵甲", {{"owner", "蘇雪"}})}); }},
        {"a map place", [&] { book.map({place("m1", "city", "青石鎮"), place("m3", "city", "王城")}); }},
        {"the previous chapter's text",
         [&] { book.novel({chapter("c1", "第一章", "林凡來到王城。"), chapter("c2", "第二章", "林凡與蘇雪在王城相遇。")}); }},
        {"the selected chapter's text",
         [&] { book.novel({chapter("c1", "第一章", "林凡來到王城。"), chapter("c2", "第二章", "蘇雪受傷了。")}); }},
    };
    QStringList seen;
    for (const Step& step : steps) {
        // Labels any failure inside the loop with the step that caused it.
        SCOPED_TRACE(step.name);
        step.change();
        const QString hash = engine.build("c2", "甲").source_hash;
        EXPECT_EQ(hash, guard_of(book.root, "c2"));
        // A lock without a chapter: both rows are empty objects.
        EXPECT_EQ(engine.build(QString(), "甲").source_hash, guard_of(book.root, ""));
        // The first step only seeds seen; each later step must produce a hash not seen before,
        // proving that each kind of edit reaches the guard.
        if (!seen.isEmpty() && std::string(step.name) != "unchanged") { EXPECT_FALSE(seen.contains(hash)); }
        seen.append(hash);
    }
}

// A folder that is not a book root fails at construction with ValueError, while a corrupt
// characters file passes construction and fails only when build reads it, as RuntimeError.
TEST(CanonicalLockEngineTest, AnInvalidFolderAndAnUnreadableStoreFail) {
    TempFolder folder;
    EXPECT_THROW(CanonicalLockEngine(folder.path()), ValueError);
    LockBook book;
    const CanonicalLockEngine engine(book.root);
    testenv::write_file(book.paths().characters(), "{broken");
    EXPECT_THROW(engine.build("c1"), RuntimeError);
}

TEST(CanonicalLockEngineTest, TheScanFindsNewNamesAndSkipsKnownAndGenericOnes) {
    // 張三 and Lin are known names, 雷光斬 and 冰封 known abilities, 玄鐵甲 a known item, and 王城 a known
    // place; every case below is judged against these.
    const CanonicalLock lock = lock_with({"張三", "Lin"}, "雷光斬\n冰封", {"玄鐵甲"}, {"王城"});
    struct Case {
        const char* text;
        QStringList expected;
    };
    // 青山 shows that candidates come grouped by check (人物, 能力, 物品, 地點) rather than in text order,
    // and 飛雲步 shows a name found twice in one category is reported once.
    const Case cases[] = {
        {"施展「火焰斬」，", {"能力／技能|火焰斬"}},
        // A leading aspect particle and a counted measure word are not part of the name.
        {"他施展了火焰斬，", {"能力／技能|火焰斬"}},
        {"拿出一把赤霄劍，", {"物品／裝備|赤霄劍"}},
        {"他拿出了三件寶衣。", {"物品／裝備|寶衣"}},
        {"他得到了一把劍。", {}},
        {"她拿出一把「赤霄劍」，", {}},
        {"他拿出一把赤霄劍斬向對方。", {"物品／裝備|赤霄劍斬向對方"}},
        {"少年名叫林風。", {"人物|林風"}},
        {"少年名叫張三。自稱lin。", {}},
        {"他施展雷光斬，又施展冰封。", {}},
        {"他來到房間，進入大門。", {}},
        {"他抵達王城，前往北境。", {"地點|北境"}},
        {"她學會飛雲步。又學會飛雲步。", {"能力／技能|飛雲步"}},
        {"他前往青山。她名叫青山。", {"人物|青山", "地點|青山"}},
        {"學會  冰心訣\n", {"能力／技能|冰心訣"}},
        {"獲得 「玄冰甲」", {"物品／裝備|玄冰甲"}},
        // A count set apart by a blank is taken for the whole name, and nothing is left of it.
        {"獲得 一件 玄冰甲", {}},
        {"領悟了一", {}},
    };
    // A fresh scan per case, so no candidate carries over between texts.
    for (const Case& c : cases) {
        const NewFactReport report = CanonicalLockEngine::scan_new_facts(QString::fromUtf8(c.text), lock);
        EXPECT_EQ(found(report), c.expected) << c.text;
        // requires_confirmation must be true exactly when there is at least one candidate.
        EXPECT_EQ(report.requires_confirmation(), !c.expected.isEmpty()) << c.text;
    }
}

TEST(CanonicalLockEngineTest, TheScanSurvivesBadInputAndKeepsTheFirstFifty) {
    // Only 林凡 is known, so every trigger in the cases below yields a new name.
    const CanonicalLock lock = lock_with({"林凡"});
    QString sixty;
    // Sixty sentences, each naming 甲, a distinct character counted up from 一, then 乙, so that no
    // two names collide and the cap, not deduplication, limits the count.
    for (int i = 0; i < 60; ++i) sixty += QStringLiteral("他名叫甲%1乙。").arg(QChar(u'一' + i));
    const QString lone_surrogate = QString(QChar(0xD800)) + QStringLiteral("學會天罡拳。");
    struct Case {
        QString text;
        int candidates;
    };
    // Empty text, a long run with no trigger, surrogate pairs, a lone high surrogate, CRLF line
    // ends and unclosed or empty quotes must neither throw nor lose the triggers that are well
    // formed.
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("他學會天罡拳\r\n名叫林風\r\n"), 2},
        {QString(100000, QChar(u'字')), 0},
        {QStringLiteral("𠀋𠀋學會天罡拳。"), 1},
        {lone_surrogate, 1},
        {QStringLiteral("他名叫「林風"), 1},
        {QStringLiteral("名叫「」。學會『"), 0},
        {sixty, 50},
    };
    for (const Case& c : cases) {
        const NewFactReport report = CanonicalLockEngine::scan_new_facts(c.text, lock);
        EXPECT_EQ(report.candidates.size(), c.candidates) << c.text.left(30).toStdString();
        // The check list is the same four in the same order even when the text is empty.
        EXPECT_EQ(report.checks, QStringList({"人物名稱", "能力／技能", "物品／裝備", "地點"}));
    }
    // The cap keeps the first fifty in text order: names one to fifty survive and the last ten are
    // dropped.
    const NewFactReport capped = CanonicalLockEngine::scan_new_facts(sixty, lock);
    EXPECT_EQ(capped.candidates.first().name, "甲一乙");
    EXPECT_EQ(capped.candidates.last().name, QStringLiteral("甲%1乙").arg(QChar(u'一' + 49)));
}

TEST(CanonicalLockEngineTest, EvidenceAndTheReportTextAreTheAuthorsReadingOfTheScan) {
    // Thirty characters before and forty after the match make the evidence window cut on both
    // sides.
    const QString before(30, QChar(u'前'));
    const QString text = before + QStringLiteral("少年\n\n名叫林風。") + QString(40, QChar(u'後'));
    // An empty lock knows no names, so 林風 is new.
    const NewFactReport report = CanonicalLockEngine::scan_new_facts(text, {});
    ASSERT_EQ(report.candidates.size(), 1);
    // The window keeps 21 of the leading 前 and 34 of the trailing 後, and the blank line inside is
    // folded into a single space.
    EXPECT_EQ(report.candidates.first().evidence,
              QString(21, QChar(u'前')) + QStringLiteral("少年 名叫林風。") +
                  QString(34, QChar(u'後')));
    // Each candidate becomes a numbered line of category, name, evidence and confidence under a
    // fixed header.
    EXPECT_EQ(report.to_text(),
              "【寫作後新事實掃描】\n程式只標記疑似新增資料，不會自動改人物庫或設定庫。\n"
              "檢查：人物名稱、能力／技能、物品／裝備、地點\n發現 1 項疑似新事實；作者確認前不可收入正文。\n1. [人物] 林風｜" +
                  report.candidates.first().evidence + "｜可信度：中");
    // With no candidates the numbered list is replaced by a single "nothing found" line.
    EXPECT_EQ(CanonicalLockEngine::scan_new_facts("平靜的一天。", {}).to_text(),
              "【寫作後新事實掃描】\n程式只標記疑似新增資料，不會自動改人物庫或設定庫。\n"
              "檢查：人物名稱、能力／技能、物品／裝備、地點\n未偵測到需要確認的新人物、能力、物品、地點或設定。");
}

}  // namespace canonical_lock_engine_test
