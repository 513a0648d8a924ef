/*
 * Checks ArticleFastAnalyzer end to end. measure_unit turns one unit's text into counts, key
 * sentences and name hits. split_sections and decode_external_text turn an outside file's bytes
 * into units. analyze_document and analyze_external_file tie these together through a JSON cache
 * per source mode under the book folder. The scan tests share a fixture that builds the analyzer
 * on a fresh temporary book, so each test starts with no cache and no character file. Cache reuse
 * rests on a digest per unit plus a digest of the known names, and the tests change these one at a
 * time to see which units are measured again.
 */
#include "app/story_design/article_fast_analyzer.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

using testenv::read_file;
using testenv::write_file;

namespace {

// ---- measuring one unit

struct FastMeasureCase {
    const char* name;
    QString text;
    QStringList names;
    qint64 characters;
    qint64 paragraphs;
    qint64 sentences;
    // The mean length of the counted sentences only, so it can differ from characters divided by
    // sentences: pieces too short to be sentences still add to characters.
    double average;
    qint64 dialogue;
    QStringList repeated;
    NameCounts entities;
};

TEST(ArticleFastAnalyzerMeasure, CountsEachUnit) {
    // Worked example for the first case. The sentences are 第一段第一句。 (7), 第二段有全形空白。 (9, the
    // ideographic space dropped) and 還是第三段 (5). The line break leaves 第三段 as a piece under 4
    // characters, so it is no sentence. That gives 21 / 3 = 7.0, while characters still counts all
    // 24 non-white characters.
    const std::vector<FastMeasureCase> cases = {
        // Runs of two or more line breaks ("\n" or "\r\n") split paragraphs; one does not. The
        // ideographic space is white space; a piece under 4 solid characters is no sentence.
        {"paragraphs and white space",
         QStringLiteral("  第一段第一句。\n\n\n第二段　有全形空白。\r\n\r\n第三段\n還是第三段  "), {}, 24, 3, 3, 7.0, 0, {}, {}},
        {"one short line", QStringLiteral("好𠀀啊"), {}, 3, 1, 0, 0.0, 0, {}, {}},
        {"blank", QStringLiteral(" \n　\n"), {}, 0, 0, 0, 0.0, 0, {}, {}},
        // Repeats are counted on the sentence without white space, 6 to 160 characters, most
        // frequent first; the 5-character repeat is too short.
        {"repeated sentences",
         QStringLiteral("他搖了搖頭。快點離開這裡吧。好的好的。快點 離開這裡吧。他搖了搖頭。好的好的。快點離開這裡吧。"), {}, 46, 1,
         7, 46.0 / 7, 0, {QStringLiteral("快點離開這裡吧。"), QStringLiteral("他搖了搖頭。")}, {}},
        // Sentences end inside quotation marks too; 『』 inside 「」 counts in both pairs; “” on its own.
        {"dialogue", QStringLiteral("他說：「走吧，『快』一點。」\n“Go now”她答。"), {}, 24, 1, 2, 11.5, 15, {}, {}},
        {"unclosed quotation", QStringLiteral("她喊道：「等一下，不要走"), {}, 12, 1, 1, 12.0, 0, {}, {}},
        // A name inside a longer one counts too; one-character names are never counted.
        {"known names", QStringLiteral("王小明和小明見面。小明說：王小明來了，阿"),
         {QStringLiteral("王小明"), QStringLiteral("小明"), QStringLiteral("阿")}, 20, 1, 2, 10.0, 0, {},
         {{QStringLiteral("王小明"), 2}, {QStringLiteral("小明"), 4}}},
        {"occurrences do not overlap", QStringLiteral("哈哈哈，哈哈哈哈。"), {QStringLiteral("哈哈")}, 9, 1, 1, 9.0, 0, {},
         {{QStringLiteral("哈哈"), 3}}},
        {"names not present", QStringLiteral("空無一人的街道。"), {QStringLiteral("王小明")}, 8, 1, 1, 8.0, 0, {}, {}},
    };
    // In the dialogue case the 15 expected characters add up as 9 inside 「」 (the inner 『』 marks
    // included), 1 more inside 『』, and 5 letters inside “”, with white space not counted. In the
    // repeated case 快點離開這裡吧。 occurs three times once its space is gone, and 他搖了搖頭。 occurs twice,
    // so it comes second.
    for (const FastMeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With the last flag false every case expects key_evidence empty. Name counts: 小明 is found
        // twice alone plus twice inside 王小明, giving 4. 哈哈 is found once in 哈哈哈 and twice in 哈哈哈哈,
        // giving 3.
        const UnitAnalysis unit = ArticleFastAnalyzer::measure_unit(
            ArticleUnit(QStringLiteral("u1"), QStringLiteral("標題"), c.text), c.names, false);
        EXPECT_EQ(unit.characters, c.characters);
        EXPECT_EQ(unit.paragraphs, c.paragraphs);
        EXPECT_EQ(unit.sentences, c.sentences);
        EXPECT_DOUBLE_EQ(unit.average_sentence_length, c.average);
        EXPECT_EQ(unit.dialogue_characters, c.dialogue);
        EXPECT_EQ(unit.repeated_sentences, c.repeated);
        EXPECT_EQ(unit.known_entities, c.entities);
        EXPECT_TRUE(unit.key_evidence.isEmpty());
    }
}

TEST(ArticleFastAnalyzerMeasure, PicksKeySentencesByScoreInTextOrder) {
    // Scores: first and last sentence 3; each known name in it 1 (at most 3, one-character names
    // too); each cue word 1 (at most 2). Ties keep the earlier sentence; too long ones are skipped.
    const QString too_long = QString(181, QChar(u'長')) + QStringLiteral("。");
    const QString text = QStringLiteral("清晨的霧很濃很濃。林月突然發現了秘密。平凡的句子之一。平凡的句子之二。短句。"
                                        "平凡的句子之三。平凡的句子之四。平凡的句子之五。平凡的句子之六。"
                                        "月光照在 遠方的山。") +
                         too_long + QStringLiteral("終於回到了家裡。");
    // Trace: the first sentence scores 3. 林月突然發現了秘密。 gets 1 for 林月, 1 for 月 and points for any cue
    // words. 月光照在遠方的山。 gets 1 for 月, and the last sentence scores 3. 短句。 is under 4 characters and
    // the long one is skipped, so the remaining four of the eight kept are the earliest zero-score
    // sentences, 之一 to 之四. White space is removed in the kept text.
    const UnitAnalysis unit = ArticleFastAnalyzer::measure_unit(
        ArticleUnit(QStringLiteral("c1"), QStringLiteral("第一章"), text, QStringLiteral("摘要")),
        {QStringLiteral("林月"), QStringLiteral("月")}, true);
    EXPECT_EQ(unit.key_evidence,
              (QStringList{QStringLiteral("清晨的霧很濃很濃。"), QStringLiteral("林月突然發現了秘密。"),
                           QStringLiteral("平凡的句子之一。"), QStringLiteral("平凡的句子之二。"),
                           QStringLiteral("平凡的句子之三。"), QStringLiteral("平凡的句子之四。"),
                           QStringLiteral("月光照在遠方的山。"), QStringLiteral("終於回到了家裡。")}));
    // Only 林月 is counted: 月 raises sentence scores, but as a one-character name it never enters
    // known_entities.
    EXPECT_EQ(unit.known_entities, (NameCounts{{QStringLiteral("林月"), 1}}));
    EXPECT_EQ(unit.source_summary, QStringLiteral("摘要"));
}

TEST(ArticleFastAnalyzerMeasure, DigestCoversTextAndSummaryNotTitle) {
    const ArticleUnit unit(QStringLiteral("c1"), QStringLiteral("一"), QStringLiteral(" 正文\n"), QStringLiteral("摘要"));
    // The digest hashes the text, a line feed, a <summary> marker line and the summary. The text's
    // leading space and trailing line feed therefore matter, while the title does not.
    EXPECT_EQ(ArticleFastAnalyzer::unit_digest(unit), sha256_hex(QStringLiteral(" 正文\n\n<summary>\n摘要")));
    EXPECT_EQ(ArticleFastAnalyzer::unit_digest(unit),
              ArticleFastAnalyzer::unit_digest(ArticleUnit(QStringLiteral("c1"), QStringLiteral("二"), unit.text(),
                                                           unit.summary())));
}

// ---- outside texts: headings and decodings

struct FastSectionWant {
    QString id;
    QString title;
    QString text;
};

TEST(ArticleFastAnalyzerSections, SplitsAtHeadings) {
    struct Case {
        const char* name;
        QString text;
        std::vector<FastSectionWant> sections;
    };
    const std::vector<Case> cases = {
        {"chapters and returns", QStringLiteral("第一章 開端\n內容一\n\n第二回 轉折\n內容二\n"),
         {{"section-1", "第一章 開端", "第一章 開端\n內容一"}, {"section-2", "第二回 轉折", "第二回 轉折\n內容二"}}},
        {"preface dropped, digits, sections and volumes",
         QStringLiteral("序言文字\n\n第1節 起\n甲\n　第十二卷　終\n乙"),
         {{"section-1", "第1節 起", "第1節 起\n甲"}, {"section-2", "第十二卷　終", "第十二卷　終\n乙"}}},
        {"a body line with 第三回合", QStringLiteral("前言\n第三回合的比賽開始了\n結束"),
         {{"section-1", "第三回合的比賽開始了", "第三回合的比賽開始了\n結束"}}},
        {"markdown one to three marks",
         QStringLiteral("# 一\nA\n##  二 \nB\n### 三\nC\n#### 四\nD"),
         {{"section-1", "一", "# 一\nA"}, {"section-2", "二", "##  二 \nB"}, {"section-3", "三", "### 三\nC\n#### 四\nD"}}},
        {"no heading", QStringLiteral("沒有標題\n第章\n#無空白\n#   \n第X章\n"), {{"section-1", "全文", "沒有標題\n第章\n#無空白\n#   \n第X章\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heading is a line that, after leading white space, starts with 第, a number in digits
        // or Chinese numerals and 章, 回, 節 or 卷, or one to three # marks, a space and a title. Text
        // before the first heading is dropped, titles are trimmed and section ids count from 1.
        // With no heading the whole text becomes one section titled 全文, kept byte for byte.
        const std::vector<ArticleUnit> units = ArticleFastAnalyzer::split_sections(c.text);
        ASSERT_EQ(units.size(), c.sections.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].unit_id(), c.sections[i].id);
            EXPECT_EQ(units[i].title(), c.sections[i].title);
            EXPECT_EQ(units[i].text(), c.sections[i].text);
            EXPECT_TRUE(units[i].summary().isEmpty());
        }
    }
}

TEST(ArticleFastAnalyzerSections, DecodesInOrderAndReadsLineEndsAsLineFeeds) {
    EXPECT_EQ(ArticleFastAnalyzer::SUPPORTED_ENCODINGS,
              (QStringList{QStringLiteral("utf-8-sig"), QStringLiteral("utf-8"), QStringLiteral("cp950"),
                           QStringLiteral("big5")}));
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"UTF-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF中文"), QStringLiteral("中文")},
        {"UTF-8 keeps a second mark", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF中"), QStringLiteral("\uFEFF中")},
        {"UTF-8", QByteArray("中文 text"), QStringLiteral("中文 text")},
        {"CRLF and CR", QByteArray("一\r\n二\r三\n\r\n"), QStringLiteral("一\n二\n三\n\n")},
        {"code page 950", QByteArray("\xA4\xA4\xA4\xE5\r\n"), QStringLiteral("中文\n")},
        {"code page 950 extension", QByteArray("\xF9\xF9"), QStringLiteral("═")},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding tries SUPPORTED_ENCODINGS in order and takes the first that accepts every byte.
        // Only one leading byte-order mark is removed, and CRLF and lone CR both become LF.
        EXPECT_EQ(ArticleFastAnalyzer::decode_external_text(c.bytes), c.text);
    }
    const QString refused = QStringLiteral("無法辨識外部文章編碼，請另存為 UTF-8 後再試。");
    for (const QByteArray& bytes : {QByteArray("abc\xA4"), QByteArray("\x81\x20 text")}) {
        // Bytes that none of the four encodings accept raise ValueError with this message.
        EXPECT_EQ(message_of<ValueError>([&] { ArticleFastAnalyzer::decode_external_text(bytes); }), refused);
    }
}

// ---- scans on a temporary book

NovelDocument fast_novel(const QString& title, const QList<Chapter>& chapters) { return NovelDocument(title, chapters); }

// Puts the id first for the tests' convenience and passes an empty string as Chapter's fourth
// argument.
Chapter fast_chapter(const QString& id, const QString& title, const QString& content, const QString& summary = QString()) {
    return Chapter(title, content, summary, QString(), id);
}

// c1 has text and a summary padded with spaces, c2 has dialogue, and c3 is only white space.
// Whole-book scans therefore expect two units, and scoping to c3 alone finds nothing to analyze.
NovelDocument fast_two_chapters() {
    return fast_novel(QStringLiteral("霧港"),
                 {fast_chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("林月走進霧港。她突然發現了秘密。"),
                          QStringLiteral("  初到霧港  ")),
                  fast_chapter(QStringLiteral("c2"), QStringLiteral("第二章"), QStringLiteral("「我們離開吧。」林月說。")),
                  fast_chapter(QStringLiteral("c3"), QStringLiteral("空白章"), QStringLiteral(" \n　"))});
}

class ArticleFastAnalyzerScan : public testing::Test {
protected:
    TempFolder book;
    // Declared after book, so member initialisation order gives it the temporary folder as its
    // project root.
    ArticleFastAnalyzer analyzer{book.path()};

    QString mode_dir(const QString& mode) const {
        return BookPaths(analyzer.project_root).article_analysis_cache_mode_dir(mode);
    }
    QStringList cache_files(const QString& mode) const {
        return QDir(mode_dir(mode)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Fails the test unless exactly one cache file exists, and returns an empty path when there is
    // none so the caller can still run.
    QString only_cache_file(const QString& mode) const {
        const QStringList files = cache_files(mode);
        EXPECT_EQ(files.size(), 1) << files.join(',').toStdString();
        return files.isEmpty() ? QString() : mode_dir(mode) + QLatin1Char('/') + files.front();
    }
    ordered_json cache_json(const QString& mode) const { return parse_json(read_file(only_cache_file(mode))); }
    // The book's character file is where known names come from.
    void write_characters(const QByteArray& bytes) const { write_file(BookPaths(book.path()).characters(), bytes); }
};

QStringList fast_unit_titles(const ArticleFastAnalysis& result) {
    QStringList titles;
    for (const UnitAnalysis& unit : result.units) titles.append(unit.title);
    return titles;
}

// The statistics of the units without their titles.
std::vector<ordered_json> fast_unit_figures(const ArticleFastAnalysis& result) {
    std::vector<ordered_json> out;
    for (const UnitAnalysis& unit : result.units) {
        ordered_json dict = unit.to_dict();
        // Only the measured figures are compared, so a difference in title cannot mask or cause a
        // mismatch.
        dict.erase("title");
        out.push_back(dict);
    }
    return out;
}

TEST_F(ArticleFastAnalyzerScan, ScansChaptersWithTextAndWritesTheCache) {
    // The alias 月 has one character and is dropped, so the known names are just 林月, which matches
    // known_names_digest below.
    write_characters(R"([{"name": "林月", "alias": "月"}])");
    const ArticleFastAnalysis result = analyzer.analyze_document(fast_two_chapters());
    EXPECT_EQ(result.source_mode, QStringLiteral("own"));
    // c3 holds only white space and is left out, so the label counts 2 chapters.
    EXPECT_EQ(result.source_label, QStringLiteral("霧港｜全書 2 章"));
    EXPECT_EQ(fast_unit_titles(result), (QStringList{QStringLiteral("第一章"), QStringLiteral("第二章")}));
    EXPECT_EQ(result.analyzed_units, 2);
    EXPECT_EQ(result.cache_hits, 0);
    EXPECT_TRUE(result.warnings.isEmpty());
    // The stored summary comes back trimmed.
    EXPECT_EQ(result.units[0].source_summary, QStringLiteral("初到霧港"));
    EXPECT_EQ(result.units[0].key_evidence,
              (QStringList{QStringLiteral("林月走進霧港。"), QStringLiteral("她突然發現了秘密。")}));
    // The source digest hashes the unit digests in unit order, joined by '|'.
    EXPECT_EQ(result.source_digest, sha256_hex(result.units[0].digest + QLatin1Char('|') + result.units[1].digest));

    // The file: its keys in order, indent 2, non-ASCII kept, one final line feed.
    const QString path = only_cache_file(QStringLiteral("own"));
    // The file name is the first 24 hex digits of a hash of the case-folded project root, the
    // novel title and the scope, here all.
    EXPECT_TRUE(path.endsWith(QStringLiteral("/.solvane/cache/article_analysis/own/") +
                              sha256_hex(text::case_fold(analyzer.project_root) + QStringLiteral("|霧港|all")).left(24) +
                              QStringLiteral(".json")));
    const QByteArray bytes = read_file(path);
    ordered_json units = ordered_json::array();
    for (const UnitAnalysis& unit : result.units) units.push_back(unit.to_dict());
    const ordered_json expected{{"cache_version", 2},
                                {"source_mode", "own"},
                                {"source_label", "霧港｜全書 2 章"},
                                {"source_digest", to_std(result.source_digest)},
                                {"known_names_digest", to_std(sha256_hex(QStringLiteral("林月")))},
                                {"units", units}};
    // Comparing the whole bytes pins key order, indentation, non-ASCII text and the final line
    // feed, not just the parsed values.
    EXPECT_EQ(bytes, QByteArray::fromStdString(dump_json(expected, JsonTextOptions::store()) + "\n"));
    EXPECT_TRUE(bytes.contains("\n  \"cache_version\": 2,\n"));
    EXPECT_EQ(UnitAnalysis::from_dict(units[0]), result.units[0]);
}

TEST_F(ArticleFastAnalyzerScan, OneChapterScopeHasItsOwnFileAndLabel) {
    // Scoping to c2 names the label after that chapter and gives it its own cache key, so the
    // whole-book scan after it adds a second file.
    const ArticleFastAnalysis result = analyzer.analyze_document(fast_two_chapters(), QStringLiteral("c2"));
    EXPECT_EQ(result.source_label, QStringLiteral("第二章"));
    EXPECT_EQ(fast_unit_titles(result), QStringList{QStringLiteral("第二章")});
    analyzer.analyze_document(fast_two_chapters());
    EXPECT_EQ(cache_files(QStringLiteral("own")).size(), 2);

    const QString none = QStringLiteral("選擇的範圍沒有可分析的章節正文。");
    // A blank chapter, an unknown id and a novel with no chapters all raise the same error.
    for (const QString& id : {QStringLiteral("c3"), QStringLiteral("missing")}) {
        EXPECT_EQ(message_of<ValueError>([&] { analyzer.analyze_document(fast_two_chapters(), id); }), none);
    }
    EXPECT_EQ(message_of<ValueError>([&] { analyzer.analyze_document(fast_novel(QStringLiteral("空"), {})); }), none);
}

TEST_F(ArticleFastAnalyzerScan, SecondScanTakesUnchangedUnitsFromTheCache) {
    NovelDocument document = fast_two_chapters();
    const ArticleFastAnalysis first = analyzer.analyze_document(document);

    const ArticleFastAnalysis again = analyzer.analyze_document(document);
    // Nothing changed, so both units come from the cache and equal the first results.
    EXPECT_EQ(again.analyzed_units, 0);
    EXPECT_EQ(again.cache_hits, 2);
    EXPECT_EQ(again.units, first.units);

    // A renamed chapter is still a hit and shows its new title.
    document.chapters[0].title = QStringLiteral("新的第一章");
    // The digest leaves out the title, so a rename is still a hit, and the title is taken from the
    // current chapter.
    const ArticleFastAnalysis renamed = analyzer.analyze_document(document);
    EXPECT_EQ(renamed.analyzed_units, 0);
    EXPECT_EQ(renamed.units[0].title, QStringLiteral("新的第一章"));
    EXPECT_TRUE(renamed.evidence_text().contains(QStringLiteral("- 新的第一章：")));

    // A changed summary measures that chapter again.
    document.chapters[1].summary = QStringLiteral("新摘要");
    // The summary is part of the digest, so only chapter 2 is measured again.
    const ArticleFastAnalysis summarised = analyzer.analyze_document(document);
    EXPECT_EQ(summarised.analyzed_units, 1);
    EXPECT_EQ(summarised.cache_hits, 1);
    EXPECT_EQ(summarised.units[1].source_summary, QStringLiteral("新摘要"));

    // A new character is counted in every chapter, changed or not.
    write_characters(R"([{"name": "林月"}])");
    // New names change the names digest, which voids every cached unit. 林月 appears once in each of
    // the two chapters, giving 2.
    const ArticleFastAnalysis named = analyzer.analyze_document(document);
    EXPECT_EQ(named.analyzed_units, 2);
    EXPECT_EQ(named.known_entities(), (NameCounts{{QStringLiteral("林月"), 2}}));

    // Units no longer in scope drop out of the file.
    document.chapters.removeFirst();
    // The rewritten file keeps only the units still in scope.
    analyzer.analyze_document(document);
    ASSERT_EQ(cache_json(QStringLiteral("own"))["units"].size(), 1u);
    EXPECT_EQ(cache_json(QStringLiteral("own"))["units"][0]["unit_id"], "c2");
}

TEST_F(ArticleFastAnalyzerScan, NewNovelTitleStartsANewFileAndKeepsTheOld) {
    NovelDocument document = fast_two_chapters();
    analyzer.analyze_document(document);
    const QString old_path = only_cache_file(QStringLiteral("own"));
    const QByteArray old_bytes = read_file(old_path);
    // The novel title is part of the file-name hash, so this scan writes a second file and
    // measures both units afresh.
    document.novel_title = QStringLiteral("霧港新傳");
    const ArticleFastAnalysis result = analyzer.analyze_document(document);
    EXPECT_EQ(result.analyzed_units, 2);
    EXPECT_EQ(cache_files(QStringLiteral("own")).size(), 2);
    EXPECT_EQ(read_file(old_path), old_bytes);
}

TEST_F(ArticleFastAnalyzerScan, UnusableCachesAreMeasuredAfresh) {
    const ArticleFastAnalysis fresh = analyzer.analyze_document(fast_two_chapters());
    const QString path = only_cache_file(QStringLiteral("own"));
    const ordered_json valid = parse_json(read_file(path));
    // Returns the valid cache with one edit applied, as compact JSON.
    const auto edited = [&](const std::function<void(ordered_json&)>& edit) {
        ordered_json data = valid;
        edit(data);
        return QByteArray::fromStdString(data.dump());
    };
    struct Case {
        const char* name;
        QByteArray cache;
        qint64 analysed;
    };
    QByteArray padded = QByteArray::fromStdString(valid.dump());
    // Pads with spaces to one byte over MAX_CACHE_BYTES. The result is still valid JSON, so only
    // the size check can reject it.
    padded += QByteArray(ArticleFastAnalyzer::MAX_CACHE_BYTES + 1 - padded.size(), ' ');
    // analysed is how many of the two units are measured again. Faults in the whole file or in its
    // names digest void both units; a fault in one entry voids only that unit.
    const std::vector<Case> cases = {
        {"valid", QByteArray::fromStdString(valid.dump()), 0},
        {"a list", "[]", 2},
        {"not JSON", "{\"cache_version\": 2, ", 2},
        {"a byte-order mark", "\xEF\xBB\xBF" + QByteArray::fromStdString(valid.dump()), 2},
        {"version 1", edited([](ordered_json& d) { d["cache_version"] = 1; }), 2},
        {"version as text", edited([](ordered_json& d) { d["cache_version"] = "2"; }), 2},
        {"units not a list", edited([](ordered_json& d) { d["units"] = ordered_json::object(); }), 2},
        {"entries not objects", edited([](ordered_json& d) { d["units"] = {1, "c1", nullptr}; }), 2},
        {"an entry that cannot be read back",
         edited([](ordered_json& d) { d["units"][0]["characters"] = "many"; }), 1},
        {"key sentences not a list", edited([](ordered_json& d) { d["units"][1]["key_evidence"] = "一句"; }), 1},
        {"another digest", edited([](ordered_json& d) { d["units"][1]["digest"] = std::string(64, '0'); }), 1},
        {"other known names", edited([](ordered_json& d) { d["known_names_digest"] = std::string(64, '0'); }), 2},
        {"no known names digest", edited([](ordered_json& d) { d.erase("known_names_digest"); }), 2},
        {"over the byte limit", padded, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the file. The scan must then give the fresh figures and write the
        // valid cache back.
        write_file(path, c.cache);
        const ArticleFastAnalysis result = analyzer.analyze_document(fast_two_chapters());
        EXPECT_EQ(result.analyzed_units, c.analysed);
        EXPECT_EQ(result.cache_hits, 2 - c.analysed);
        EXPECT_EQ(fast_unit_figures(result), fast_unit_figures(fresh));
        EXPECT_EQ(parse_json(read_file(path)), valid);
    }
}

TEST_F(ArticleFastAnalyzerScan, FailedCacheWriteRaisesAndKeepsTheOldFile) {
    NovelDocument document = fast_two_chapters();
    analyzer.analyze_document(document);
    const QString path = only_cache_file(QStringLiteral("own"));
    const QByteArray old_bytes = read_file(path);
    document.chapters[0].content += QStringLiteral("又一句話。");
    {
        // The changed chapter forces a cache write, and while full_disk is in scope that write
        // must raise RuntimeError.
        ScopedWriteFailure full_disk(path, ENOSPC);
        EXPECT_THROW(analyzer.analyze_document(document), RuntimeError);
    }
    EXPECT_EQ(read_file(path), old_bytes);
    // The old file stays intact and no other file is left in the folder.
    EXPECT_EQ(cache_files(QStringLiteral("own")), QStringList{QFileInfo(path).fileName()});

    // A cache folder that cannot be created.
    write_file(mode_dir(QStringLiteral("external")), "not a folder");
    write_file(book.file(QStringLiteral("a.txt")), "一段外部文章。");
    EXPECT_THROW(analyzer.analyze_external_file(book.file(QStringLiteral("a.txt"))), RuntimeError);
}

TEST_F(ArticleFastAnalyzerScan, DamagedCharacterFileMeansNoNames) {
    const struct {
        const char* name;
        QByteArray file;
        QStringList names;
    } cases[] = {
        {"missing", QByteArray(), {}},
        {"not JSON", "[{\"name\": ", {}},
        {"byte-order mark", "\xEF\xBB\xBF[{\"name\": \"林月\"}]", {}},
        {"bad UTF-8", "[{\"name\": \"\xFF\xFE\"}]", {}},
        {"an object", "{\"name\": \"林月\"}", {}},
        {"entries not objects", "[1, \"林月\", null, {\"name\": \"林月\"}]", {QStringLiteral("林月")}},
        // Names trimmed; aliases split at runs of separators and white space, pieces under two
        // characters dropped; longest first, repeats once.
        {"names and aliases",
         "[{\"name\": \" 王小明 \", \"alias\": \"小明，阿明/明 ; 明明、王小明\"}, {\"name\": \"月\", \"alias\": 7}, "
         "{\"name\": \"\"}, {\"alias\": \"霧港的主人\"}]",
         {QStringLiteral("霧港的主人"), QStringLiteral("王小明"), QStringLiteral("小明"), QStringLiteral("阿明"),
          QStringLiteral("明明"), QStringLiteral("月")}},
    };
    const QString characters = BookPaths(book.path()).characters();
    // A missing file, broken JSON, a byte-order mark, bad UTF-8 or a top-level object all yield no
    // names. Entries that are not objects are only skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(characters);
        if (!c.file.isEmpty()) write_characters(c.file);
        // Trace for the last case: 王小明 is trimmed. Its alias splits into 小明, 阿明, 明, 明明 and 王小明; 明
        // is dropped and 王小明 repeats. 月 stays because the rule is on alias pieces and 月 is a name.
        // The empty name adds nothing. Sorting longest first gives lengths 5, 3, 2, 2, 2, 1.
        EXPECT_EQ(analyzer.known_names(), c.names);
        const ArticleFastAnalysis result = analyzer.analyze_document(fast_two_chapters());
        // The fixture chapters mention 林月, so names are found only when 林月 is among the known
        // names.
        EXPECT_EQ(result.known_entities().isEmpty(), !c.names.contains(QStringLiteral("林月")));
        if (!c.file.isEmpty()) {
            // Scanning never rewrites the character file.
            EXPECT_EQ(read_file(characters), c.file);
        }
    }
}

// ---- outside files

TEST_F(ArticleFastAnalyzerScan, ScansAnOutsideFileWithoutKeepingItsText) {
    // The upper-case TXT extension is accepted. The byte-order mark, the CRLF line ends and the
    // preface before the first Markdown heading are handled as in decode_external_text and
    // split_sections.
    const QString path = book.file(QStringLiteral("外部/Story.TXT"));
    write_file(path, "\xEF\xBB\xBF前言不算\r\n# 第一節\r\n私密的正文內容在這裡。\r\n## 第二節\r\n另一段正文。\r\n");
    const ArticleFastAnalysis result = analyzer.analyze_external_file(path);
    EXPECT_EQ(result.source_mode, QStringLiteral("external"));
    EXPECT_EQ(result.source_label, QStringLiteral("Story.TXT"));
    EXPECT_EQ(fast_unit_titles(result), (QStringList{QStringLiteral("第一節"), QStringLiteral("第二節")}));
    EXPECT_EQ(result.units[0].unit_id, QStringLiteral("section-1"));
    // Outside articles get no key sentences, so none of their body text reaches the cache.
    EXPECT_TRUE(result.units[0].key_evidence.isEmpty());
    EXPECT_EQ(result.warnings, (QStringList{QStringLiteral("快取未保存外部文章全文，只保存字數、句長與重複句等衍生結果。"),
                                            QStringLiteral("若要收入風格參考庫，仍需另外預覽並人工確認來源與授權。")}));
    const QString cache = only_cache_file(QStringLiteral("external"));
    // External caches are keyed by the first 24 hex digits of a hash of the case-folded resolved
    // path.
    EXPECT_EQ(QFileInfo(cache).fileName(),
              sha256_hex(text::case_fold(resolved_path(path))).left(24) + QStringLiteral(".json"));
    EXPECT_FALSE(read_file(cache).contains("私密的正文內容"));
    // A second scan of the same file takes both sections from the cache.
    EXPECT_EQ(analyzer.analyze_external_file(path).cache_hits, 2);

    // Outside articles are never compared with the book's characters.
    write_characters(R"([{"name": "正文"}])");
    write_file(book.file(QStringLiteral("b.md")), "正文正文。");
    EXPECT_TRUE(analyzer.analyze_external_file(book.file(QStringLiteral("b.md"))).known_entities().isEmpty());
}

TEST_F(ArticleFastAnalyzerScan, RefusesOutsideFilesItCannotUse) {
    const QString read_prefix = QStringLiteral("無法讀取外部文章：");
    const QString suffix = QStringLiteral("外部快速分析目前支援 TXT 與 Markdown 檔案。");
    const struct {
        const char* file;
        QByteArray bytes;  // empty: the file is not written
        qint64 size;       // > 0: a sparse file of this size
        QString message;
        bool followed_by_cause;
    } cases[] = {
        {"story.docx", "PK\x03\x04", 0, suffix, false},
        {"story", "正文。", 0, suffix, false},
        {".txt", "正文。", 0, suffix, false},
        {"undecodable.txt", "abc\xA4", 0, QStringLiteral("無法辨識外部文章編碼，請另存為 UTF-8 後再試。"), false},
        {"blank.md", " \r\n　\t\n", 0, QStringLiteral("選擇的外部文章沒有可分析文字。"), false},
        {"missing.txt", QByteArray(), 0, read_prefix, true},
        {"huge.txt", QByteArray(), ArticleFastAnalyzer::MAX_EXTERNAL_FILE_BYTES + 1,
         QStringLiteral("無法讀取外部文章：檔案超過 20 MB 安全限制"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Only txt or md suffixes, in any case, are accepted. A file with no suffix, or one named
        // just .txt, is refused like a .docx.
        const QString path = book.file(QString::fromUtf8(c.file));
        if (!c.bytes.isEmpty()) write_file(path, c.bytes);
        // Resizing an empty file yields a file one byte over MAX_EXTERNAL_FILE_BYTES without
        // writing its bytes.
        if (c.size > 0) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(c.size));
        }
        // Only the missing-file case expects the read prefix followed by the underlying cause.
        testenv::expect_store_message(message_of<ValueError>([&] { analyzer.analyze_external_file(path); }),
                                      c.message, c.followed_by_cause);
    }
    // No refusal creates the external cache folder, so every check runs before any cache work.
    EXPECT_FALSE(QFileInfo::exists(mode_dir(QStringLiteral("external"))));
}

TEST_F(ArticleFastAnalyzerScan, AcceptsAnOutsideFileAtTheSizeLimit) {
    const QString path = book.file(QStringLiteral("limit.txt"));
    QByteArray bytes("正文三句。");
    // Pads with ASCII spaces to exactly MAX_EXTERNAL_FILE_BYTES, which is accepted. The spaces add
    // no characters, leaving 5 characters and 1 sentence.
    bytes += QByteArray(ArticleFastAnalyzer::MAX_EXTERNAL_FILE_BYTES - bytes.size(), ' ');
    write_file(path, bytes);
    const ArticleFastAnalysis result = analyzer.analyze_external_file(path);
    EXPECT_EQ(result.characters(), 5);
    EXPECT_EQ(result.sentences(), 1);
}

}  // namespace
