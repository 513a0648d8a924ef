// The first stage's records: their cache objects in both directions (and the entries a cache file
// must not be trusted with), the preview text and the evidence packet within its budget.
#include "app/manuscript_analysis/fast_classification_result.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

namespace {

using Candidate = ClassificationCandidate;

// A scan with every field filled, including one candidate with one evidence, so that each key of
// the record takes part in the round trip below.
ChapterScan sample_scan() {
    ChapterScan scan;
    scan.unit_id = utf8("1:第一章");
    scan.chapter_title = utf8("第一章");
    scan.digest = QStringLiteral("ab");
    scan.characters = 12;
    scan.summary = utf8("林默入城");
    scan.key_sentences = {utf8("林默走進青石城。")};
    scan.event_evidence = {utf8("林默｜抵達｜青石城")};
    scan.candidates = {{.category = Candidate::CHARACTER,
                        .name = utf8("林默"),
                        .confidence = Candidate::HIGH,
                        .occurrences = 2,
                        .evidences = {{utf8("第一章"), utf8("林默走進青石城。"), utf8("人名規則")}}}};
    return scan;
}

TEST(ClassificationRecords, ChapterScanWritesEveryKeyInFieldOrderAndReadsItBack) {
    const ChapterScan scan = sample_scan();
    // Compact output with sort_keys off shows the keys in field order; the candidate gains
    // "status":"review" although none was set, and its category and confidence are written as
    // their stored texts ("character", "高").
    EXPECT_EQ(QString::fromStdString(dump_json(scan.to_dict(), {.indent = -1, .item_separator = ",", .key_separator = ":",
                                                                 .sort_keys = false, .ensure_ascii = false})),
              utf8(R"({"unit_id":"1:第一章","chapter_title":"第一章","digest":"ab","characters":12,"summary":"林默入城",)"
                   R"("key_sentences":["林默走進青石城。"],"event_evidence":["林默｜抵達｜青石城"],)"
                   R"("candidates":[{"category":"character","name":"林默","confidence":"高","status":"review",)"
                   R"("occurrences":2,"evidences":[{"chapter_title":"第一章","excerpt":"林默走進青石城。","reason":"人名規則"}]}]})"));
    // Reading the written object back gives an equal scan, so no field is lost in either
    // direction.
    EXPECT_EQ(ChapterScan::from_dict(scan.to_dict()), scan);
}

TEST(ClassificationRecords, MissingKeysReadAsEmptyAndStrayEntriesAreSkipped) {
    // Each key is off in a different way: a number for a text, a text for a list, mixed list
    // items, a non-object candidate and evidences that are a bare text and an empty object.
    const ChapterScan scan = ChapterScan::from_dict(ordered_json::parse(
        R"({"unit_id": 3, "key_sentences": "not a list", "event_evidence": ["a", 5, null],
            "candidates": [7, {"category": "skill", "name": "火球", "confidence": "中", "evidences": ["x", {}]}]})"));
    // The number 3 is read as the text "3"; keys that are absent, such as the chapter title and
    // characters, read as empty or zero.
    EXPECT_EQ(scan.unit_id, QStringLiteral("3"));
    EXPECT_EQ(scan.chapter_title, QString());
    EXPECT_EQ(scan.characters, 0);
    EXPECT_TRUE(scan.key_sentences.isEmpty());
    // List items are turned into text one by one: 5 becomes "5" and null becomes an empty string,
    // while the list itself is kept.
    EXPECT_EQ(scan.event_evidence, (QStringList{QStringLiteral("a"), QStringLiteral("5"), QString()}));
    // The bare 7 in the candidates is skipped, leaving only the object.
    ASSERT_EQ(scan.candidates.size(), 1);
    const Candidate& candidate = scan.candidates.first();
    // A candidate without a status reads as REVIEW, and without occurrences as 0.
    EXPECT_EQ(candidate.status, Candidate::REVIEW);
    EXPECT_EQ(candidate.occurrences, 0);
    // The evidence "x" is dropped, while {} is kept as one default evidence.
    EXPECT_EQ(candidate.evidences, (QList<ClassificationEvidence>{ClassificationEvidence{}}));
}

TEST(ClassificationRecords, EntriesThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* name;
        const char* json;
    };
    // Each case breaks one rule for a whole, non-negative, bounded count, for the shape of the
    // root, or for a candidate's required category and confidence.
    const Case cases[] = {
        {"not an object", R"([1, 2])"},
        {"characters with a fraction", R"({"characters": 1.5})"},
        {"characters null", R"({"characters": null})"},
        {"characters as text", R"({"characters": "12"})"},
        {"characters negative", R"({"characters": -1})"},
        {"characters a boolean", R"({"characters": true})"},
        {"characters beyond any chapter", R"({"characters": 99999999999})"},
        {"occurrences with a fraction",
         R"({"candidates": [{"category": "character", "name": "林默", "confidence": "高", "occurrences": 2.5}]})"},
        {"candidate without category", R"({"candidates": [{"name": "林默", "confidence": "高"}]})"},
        {"candidate without confidence", R"({"candidates": [{"category": "character", "name": "林默"}]})"},
        {"candidate with empty confidence",
         R"({"candidates": [{"category": "character", "name": "林默", "confidence": ""}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A whole-record refusal is a ValueError, unlike the stray entries above, which are
        // skipped.
        EXPECT_THROW(ChapterScan::from_dict(ordered_json::parse(c.json)), ValueError);
    }
    // A whole float is still a whole number.
    EXPECT_EQ(ChapterScan::from_dict(ordered_json::parse(R"({"characters": 40.0})")).characters, 40);
}

TEST(ClassificationRecords, KeyFoldsTheNameAndKeepsTheCategory) {
    // a and b differ in letter case, in ß against SS and in confidence, yet they share a key; c
    // has the same folded name as both but another category.
    const Candidate a{.category = Candidate::EQUIPMENT, .name = QStringLiteral("Straße"), .confidence = Candidate::LOW};
    const Candidate b{.category = Candidate::EQUIPMENT, .name = QStringLiteral("STRASSE"), .confidence = Candidate::HIGH};
    const Candidate c{.category = Candidate::SKILL, .name = QStringLiteral("strasse"), .confidence = Candidate::HIGH};
    EXPECT_EQ(a.key(), b.key());
    EXPECT_NE(a.key(), c.key());
}

}  // namespace

namespace {

// The fixed closing text that every evidence packet ends with; the packet tests chop its length
// off to measure the section before it.
const QString LIMITS = utf8(
    "\n\n【限制】\n每個輸出項目必須能對應上方證據；證據不足時放入 warnings，不可自行創造人物、物品、地點或關係。"
    "已確認正典只用來解析名稱與關係，不要在沒有新證據時重複建立。");

// Status comes first so the table below reads by status; evidences default to none.
ClassificationCandidate candidate(const QString& status, const QString& category, const QString& name,
                                  const QString& confidence, int occurrences,
                                  const QList<ClassificationEvidence>& evidences = {}) {
    return {.category = category, .name = name, .confidence = confidence, .status = status,
            .occurrences = occurrences, .evidences = evidences};
}

// Only the fields the preview and packet print are set; unit id and digest stay empty.
ChapterScan chapter(const QString& title, int characters, const QString& summary, const QStringList& key_sentences,
                    const QStringList& events = {}) {
    ChapterScan scan;
    scan.chapter_title = title;
    scan.characters = characters;
    scan.summary = summary;
    scan.key_sentences = key_sentences;
    scan.event_evidence = events;
    return scan;
}

// Two chapters and one candidate of each status, one of them in a category of the book's own.
FastClassificationResult sample_result() {
    FastClassificationResult result;
    result.source_label = QStringLiteral("/books/a.txt");
    result.source_digest = QString(64, QLatin1Char('f'));
    // 1200 + 34 characters are the 1,234 in both headers, and the second chapter has no summary
    // and no event lines.
    result.chapters = {chapter(utf8("第一章"), 1200, utf8("林默入城"), {utf8("林默拔劍。")}, {utf8("林默｜戰鬥｜黑狼")}),
                       chapter(utf8("第二章"), 34, QString(), {utf8("又是火球。")})};
    result.candidates = {
        candidate(Candidate::CONFLICT, Candidate::CHARACTER, utf8("林默"), Candidate::HIGH, 3,
                  {{utf8("第一章"), utf8("林默拔劍。"), utf8("人名規則")}}),
        candidate(Candidate::REVIEW, Candidate::LINK, utf8("林默 — 持有 → 黑劍"), Candidate::MEDIUM, 1),
        candidate(Candidate::NEW, Candidate::SKILL, utf8("火球"), Candidate::HIGH, 2,
                  {{utf8("第一章"), utf8("火球飛出。"), utf8("技能規則")}, {utf8("第二章"), utf8("又是火球。"), utf8("技能規則")}}),
        candidate(Candidate::EXISTING, QStringLiteral("custom_0123456789ab"), utf8("青石城"), Candidate::LOW, 1,
                  {{utf8("第二章"), utf8("青石城"), utf8("已知名稱")}}),
    };
    // These two counts and 0.5 seconds show in the header as one chapter rescanned, one from the
    // cache and 0.500 seconds.
    result.cache_hits = 1;
    result.analyzed_chapters = 1;
    result.elapsed_seconds = 0.5;
    return result;
}

// Chapter count 2 and the summed 1,234 characters with a thousands separator; the source is the
// label as given.
const char* const PREVIEW_HEADER =
    "【第一階段快速掃描】\n"
    "等級 0／1：沒有呼叫 AI，也沒有修改目前新書。\n"
    "來源：/books/a.txt\n"
    "章節：2｜約 1,234 字\n"
    "重新掃描 1 章｜沿用快取 1 章｜0.500 秒\n";
const char* const PREVIEW_FOOTER = "\n\n【下一步】\n檢查證據後，可啟動第二階段；14B 只會收到精簡證據包。";

TEST(ClassificationPreview, ListsEveryCandidateWithItsFirstEvidence) {
    // Items keep the list's order and number from 1; the skill with two evidences shows only its
    // first, the link without evidence shows "無" with a stock reason, and the custom category is
    // printed as its raw id.
    EXPECT_EQ(sample_result().preview_text(),
              utf8(PREVIEW_HEADER) + utf8("建議新增 1｜既有 1｜衝突 1｜待確認 1\n"
                                          "\n"
                                          "【分類證據｜顯示 4 項】\n"
                                          "\n"
                                          "1. [分類衝突] 人物：林默\n"
                                          "   信心：高｜出現：3 次\n"
                                          "   證據：第一章｜林默拔劍。\n"
                                          "   原因：人名規則\n"
                                          "\n"
                                          "2. [需要確認] 資料聯動：林默 — 持有 → 黑劍\n"
                                          "   信心：中｜出現：1 次\n"
                                          "   證據：無\n"
                                          "   原因：需要人工確認\n"
                                          "\n"
                                          "3. [建議新增] 技能：火球\n"
                                          "   信心：高｜出現：2 次\n"
                                          "   證據：第一章｜火球飛出。\n"
                                          "   原因：技能規則\n"
                                          "\n"
                                          "4. [既有資料] custom_0123456789ab：青石城\n"
                                          "   信心：低｜出現：1 次\n"
                                          "   證據：第二章｜青石城\n"
                                          "   原因：已知名稱") +
                  utf8(PREVIEW_FOOTER));
}

TEST(ClassificationPreview, FiltersByStatus) {
    FastClassificationResult result = sample_result();
    // Filtering leaves the per-status counts line about all candidates and changes only the listed
    // items and their count.
    EXPECT_EQ(result.preview_text(Candidate::NEW),
              utf8(PREVIEW_HEADER) + utf8("建議新增 1｜既有 1｜衝突 1｜待確認 1\n"
                                          "\n"
                                          "【分類證據｜顯示 1 項】\n"
                                          "\n"
                                          "1. [建議新增] 技能：火球\n"
                                          "   信心：高｜出現：2 次\n"
                                          "   證據：第一章｜火球飛出。\n"
                                          "   原因：技能規則") +
                  utf8(PREVIEW_FOOTER));

    // Index 2 is the only NEW candidate, so the filter now matches nothing and a single line says
    // so in place of the items.
    result.candidates.removeAt(2);
    EXPECT_EQ(result.preview_text(Candidate::NEW),
              utf8(PREVIEW_HEADER) + utf8("建議新增 0｜既有 1｜衝突 1｜待確認 1\n"
                                          "\n"
                                          "【分類證據｜顯示 0 項】\n"
                                          "沒有符合篩選條件的候選資料。") +
                  utf8(PREVIEW_FOOTER));
}

TEST(ClassificationPacket, HoldsCanonCandidateLinesChapterEvidenceAndLimits) {
    // Existing candidates go by category:name on one line, all others as one line each with every
    // evidence joined by "；"; a chapter prints its summary and event block only when they are
    // present, as the second chapter shows.
    EXPECT_EQ(sample_result().ai_evidence_text(),
              utf8("【分析分類證據包】\n"
                   "此證據由規則引擎產生。請分類與合併，不可假裝讀過完整小說。\n"
                   "來源：/books/a.txt\n"
                   "來源指紋：") +
                  QString(64, QLatin1Char('f')) +
                  utf8("\n"
                       "章節：2｜原文約 1,234 字\n"
                       "\n"
                       "【候選資料】\n"
                       "custom_0123456789ab:青石城\n"
                       "\n"
                       "【需要 AI 判斷的新資料／衝突／關係】\n"
                       "- 人物｜林默｜狀態=分類衝突｜信心=高｜證據=第一章:林默拔劍。\n"
                       "- 資料聯動｜林默 — 持有 → 黑劍｜狀態=需要確認｜信心=中｜證據=\n"
                       "- 技能｜火球｜狀態=建議新增｜信心=高｜證據=第一章:火球飛出。；第二章:又是火球。\n"
                       "\n"
                       "【分章重要證據】\n"
                       "### 第一章\n"
                       "摘要：林默入城\n"
                       "- 林默拔劍。\n"
                       "結構化事件：\n"
                       "- 林默｜戰鬥｜黑狼\n"
                       "\n"
                       "### 第二章\n"
                       "- 又是火球。") +
                  LIMITS);

    // With no chapters or candidates, both candidate sections say none, and the chapter section
    // keeps its header with nothing under it.
    FastClassificationResult empty;
    const QString packet = empty.ai_evidence_text();
    EXPECT_TRUE(packet.contains(utf8("【候選資料】\n無\n\n【需要 AI 判斷的新資料／衝突／關係】\n- 無\n\n【分章重要證據】\n\n\n【限制】")))
        << packet.toStdString();
}

TEST(ClassificationPacket, NamesAtMostTwoHundredCanonEntriesButEveryOtherCandidate) {
    FastClassificationResult result;
    // 250 existing and 300 review candidates, with a budget large enough that nothing is cut for
    // room.
    for (int i = 0; i < 250; ++i)
        result.candidates.append(candidate(Candidate::EXISTING, Candidate::SKILL, QStringLiteral("s%1").arg(i), Candidate::HIGH, 1));
    for (int i = 0; i < 300; ++i)
        result.candidates.append(candidate(Candidate::REVIEW, Candidate::PET, QStringLiteral("p%1").arg(i), Candidate::LOW, 1));
    const QString packet = result.ai_evidence_text(1000000);
    const QStringList lines = packet.split(QLatin1Char('\n'));
    // The canon line is the one right after its header.
    const QString canon = lines.at(lines.indexOf(utf8("【候選資料】")) + 1);
    // 199 separators mean 200 names, and ending on s199 shows they are the first 200 in list
    // order; every one of the 300 pets keeps its line.
    EXPECT_EQ(canon.count(utf8("、")), 199);
    EXPECT_TRUE(canon.endsWith(utf8("技能:s199")));
    EXPECT_EQ(packet.count(utf8("\n- 寵物／戰寵｜p")), 300);
}

// One candidate to review whose name has `name_length` characters, and chapters with one long key
// sentence each.
FastClassificationResult result_with_name_length(qsizetype name_length, int chapters = 1) {
    FastClassificationResult result;
    for (int i = 0; i < chapters; ++i)
        result.chapters.append(chapter(QStringLiteral("c%1").arg(i), 1, QString(), {QString(3000, QChar(0x5B57))}));
    result.candidates = {
        candidate(Candidate::REVIEW, Candidate::PET, QString(name_length, QChar(0x72D7)), Candidate::LOW, 1)};
    return result;
}

TEST(ClassificationPacket, ChapterEvidenceNeedsMoreThanFiveHundredCharactersOfRoom) {
    // What stands before the chapter section with an empty candidate name.
    const qsizetype head =
        text::length(result_with_name_length(0).ai_evidence_text(1000000).section(utf8("\n\n【分章重要證據】"), 0, 0));
    // The room is the budget, less what stands before the section, less 300.
    const qsizetype name_for_room_500 = 8000 - 300 - 500 - head;

    // Here the room is exactly 500, and the whole chapter section and its header are left out.
    const QString without = result_with_name_length(name_for_room_500).ai_evidence_text(100);
    EXPECT_FALSE(without.contains(utf8("【分章重要證據】")));
    EXPECT_TRUE(without.endsWith(LIMITS));

    // One character less in the name gives a room of 501, and the section appears filling all of
    // it.
    const QString with = result_with_name_length(name_for_room_500 - 1).ai_evidence_text(100);
    // The part after the section header, without the closing limits.
    const QString section = with.section(utf8("\n\n【分章重要證據】\n"), 1).chopped(LIMITS.size());
    EXPECT_EQ(text::length(section), 501);  // one chapter gets the whole room
    EXPECT_TRUE(section.startsWith(utf8("### c0\n- 字字")));
}

TEST(ClassificationPacket, EachChapterIsCutToItsShareBetween180And1000) {
    // With room to spare, a single chapter is still cut at 1000 characters.
    const QString one = result_with_name_length(10, 1).ai_evidence_text(100000);
    EXPECT_EQ(text::length(one.section(utf8("\n\n【分章重要證據】\n"), 1).chopped(LIMITS.size())), 1000);

    // 100 chapters sharing the room of an 8000 budget get less than 180 each, so each block is
    // raised to 180.
    const QString many = result_with_name_length(10, 100).ai_evidence_text(8000);
    const QString first_block = many.section(utf8("\n\n【分章重要證據】\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    EXPECT_EQ(text::length(first_block), 180);
}

TEST(ClassificationPacket, StaysWithinItsBudgetAndAlwaysEndsWithTheWholeLimits) {
    FastClassificationResult result;
    // 400 new candidates, each with a 60-character excerpt, are far more than any of the asked
    // budgets holds.
    for (int i = 0; i < 400; ++i)
        result.candidates.append(candidate(Candidate::NEW, Candidate::MONSTER, QStringLiteral("monster %1").arg(i),
                                           Candidate::HIGH, 2, {{utf8("第一章"), QString(60, QChar(0x9F8D)), QString()}}));
    for (const int asked : {100, 8000, 20000}) {
        SCOPED_TRACE(asked);
        const QString packet = result.ai_evidence_text(asked);
        // The packet is filled to exactly the larger of 8000 and the asked budget: 8000 for 100
        // and 8000, and 20000 for 20000.
        EXPECT_EQ(text::length(packet), std::max(8000, asked));
        EXPECT_TRUE(packet.startsWith(utf8("【分析分類證據包】\n")));
        EXPECT_TRUE(packet.endsWith(LIMITS));
        // An empty result still prints this header, so its absence here means the section was
        // dropped for lack of room.
        EXPECT_FALSE(packet.contains(utf8("【分章重要證據】")));
    }
}

TEST(ClassificationPacket, CutsLongExcerptsThatThePreviewShowsWhole) {
    // 190 characters, so a cut at 180 falls inside the run of repeated characters and drops all of
    // the trailing ASCII.
    const QString excerpt = QString(170, QChar(0x5B57)) + QStringLiteral("0123456789ABCDEFGHIJ");
    FastClassificationResult result;
    result.candidates = {candidate(Candidate::NEW, Candidate::SKILL, utf8("火球"), Candidate::HIGH, 1,
                                   {{utf8("第一章"), excerpt, utf8("技能規則")}})};
    // The packet keeps the first 180 characters of the excerpt, while the preview prints all 190.
    EXPECT_TRUE(result.ai_evidence_text().contains(utf8("｜證據=第一章:") + text::left(excerpt, 180) + QLatin1Char('\n')));
    EXPECT_TRUE(result.preview_text().contains(utf8("   證據：第一章｜") + excerpt + QLatin1Char('\n')));
}

}  // namespace
