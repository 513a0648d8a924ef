// The AI repair analysis on temporary books against a scripted provider: which issues it takes,
// the prompt it sends, the bounds of the book text it shows, and the strict reading of answers
// into a proposal (every refusal with its text, nothing written).
#include "app/novel_debug/novel_repair_analyzer.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/world/world_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <gtest/gtest.h>

namespace {

using RepairAnalyzer = NovelRepairAnalyzer;

// Every issue is a WARNING with a fixed location and suggestion. The preview test below shows the
// message and suggestion as 問題 and 原建議.
NovelIssue repair_issue(const QString& category, const QString& chapter_id, const QString& target_type = QString(),
                 const QString& target_id = QString(), const QString& message = QStringLiteral("訊息")) {
    return NovelIssue({.severity = NovelIssue::WARNING,
                       .category = category,
                       .location = QStringLiteral("位置"),
                       .message = message,
                       .suggestion = QStringLiteral("建議"),
                       .chapter_id = chapter_id,
                       .target_type = target_type,
                       .target_id = target_id});
}

Character repair_character(const QString& name, const QString& id, const QString& alias = QString(), const QString& role = QString()) {
    // Relationships are always 舊關係, so any proposed relationships differ from the stored value.
    return Character({.name = name, .alias = alias, .role = role, .relationships = QStringLiteral("舊關係"), .character_id = id});
}

MapEntry repair_map_entry(const QString& kind, const QString& name, const QString& id, const QString& affiliation = QString()) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = name;
    init.affiliation = affiliation;
    init.entry_id = id;
    // Fixed timestamps keep to_dict stable, so the hash test can spell out the exact JSON.
    init.created_at = init.updated_at = QStringLiteral("2026-01-01T00:00:00+00:00");
    return MapEntry(init);
}

// A book of three chapters, two characters, a few world entries and map entries.
class RepairBook : public ::testing::Test {
public:
    // Each test gets its own temporary book folder.
    TempFolder folder;
    BookPaths paths{folder.path()};
    // emplace() swaps in a fresh provider, dropping any queued answers and recorded calls between
    // cases.
    std::optional<ScriptedProvider> provider{std::in_place};  // made afresh for each case

    // The fixture book is set up as follows. c1 has the summary 入城. c2 holds the doubled comma ，，
    // and the closing 」 placed after 。. p1 林凡 has alias 小凡 and role 主角, and p2 is 蘇月. w3 is an
    // item owned by 無人 with the tag 神兵, beside the similarly named w4.
    RepairBook() {
        QDir().mkpath(paths.data_dir());
        write_chapters({tracker_chapter(1, zh("林凡走進城門。"), zh("入城")), tracker_chapter(2, zh("林凡說：「好，，走吧」。\n他笑了。")),
                        tracker_chapter(3, zh("夜深了。"))});
        CharacterRepository(paths.characters()).save_all({repair_character(zh("林凡"), QStringLiteral("p1"), zh("小凡"), zh("主角")),
                                                          repair_character(zh("蘇月"), QStringLiteral("p2"))});
        WorldRepository(paths.world()).save_all(
            {WorldEntry(QStringLiteral("faction"), zh("青雲門"), {}, {}, QStringLiteral("w1")),
             WorldEntry(QStringLiteral("location"), zh("霧港"), {}, {}, QStringLiteral("w2")),
             WorldEntry(QStringLiteral("item"), zh("玄鐵劍"), {{QStringLiteral("owner"), zh("無人")}}, {zh("神兵")}, QStringLiteral("w3")),
             WorldEntry(QStringLiteral("item"), zh("玄鐵刀"), {}, {}, QStringLiteral("w4"))});
    }
    void write_chapters(const QList<Chapter>& chapters) const {
        NovelRepository(paths.novel()).save(NovelDocument(zh("霧港紀事"), chapters));
    }
    void write_map(const QList<MapEntry>& entries) const { MapRepository(paths.map()).save_all(entries); }
    // The book's data files by name with their bytes, to show that nothing was written.
    QMap<QString, QByteArray> files() const {
        QMap<QString, QByteArray> bytes;
        for (const QString& name : QDir(paths.data_dir()).entryList(QDir::Files)) {
            QFile file(paths.data_file(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            bytes.insert(name, file.readAll());
        }
        return bytes;
    }
    NovelRepairProposal analyze(const NovelIssue& what, const QStringList& answers) {
        // Answers are queued in order and a new analyzer is built on every call, so each answer is
        // consumed by one model call.
        for (const QString& answer : answers) provider->add(ScriptedProvider::answer(answer));
        return RepairAnalyzer(folder.path(), *provider).analyze(what);
    }
    // The text of the refusal, or empty when a proposal came back.
    QString refusal(const NovelIssue& what, const QStringList& answers) {
        // Only RuntimeError counts as a refusal; any other exception escapes and fails the test.
        try {
            analyze(what, answers);
        } catch (const RuntimeError& error) {
            return error.message();
        }
        return QString();
    }
};

TEST(NovelRepairAnalyzerSupports, TakesOnlyTheIssuesItCanRepair) {
    const QString character = NovelIssue::TARGET_CHARACTER;
    const QString world = NovelIssue::TARGET_WORLD;
    const QString map = NovelIssue::TARGET_MAP;
    const struct {
        NovelIssue issue;
        bool supported;
    } cases[] = {
        {repair_issue(zh("標點"), QStringLiteral("c1")), true},
        {repair_issue(zh("一致性：物品持有"), QStringLiteral("c1"), world, QStringLiteral("w1")), true},
        // A chapter id decides whatever the target: a chapter category outside the list is refused.
        {repair_issue(zh("章節長度"), QStringLiteral("c1"), character, QStringLiteral("p1")), false},
        {repair_issue(zh("人物關係"), QString(), character, QStringLiteral("p1")), true},
        {repair_issue(zh("人物年齡"), QString(), character, QStringLiteral("p1")), false},
        {repair_issue(zh("設定內容"), QString(), world, QStringLiteral("w1"), zh("設定「甲」只有名稱。")), true},
        {repair_issue(zh("設定欄位"), QString(), world, QStringLiteral("w1"), zh("欄位尚未填寫")), false},
        {repair_issue(zh("時間線衝突"), QString(), world, QStringLiteral("w1")), true},
        {repair_issue(zh("設定內容"), QString(), world, QStringLiteral("w1"), zh("正文沒有提到")), false},
        {repair_issue(zh("名稱一致性"), QString(), map, QStringLiteral("m1")), true},
        {repair_issue(zh("地圖"), QString(), map, QStringLiteral("m1")), true},
        {repair_issue(zh("人物"), QString(), map, QStringLiteral("m1")), false},
        {repair_issue(zh("伏筆"), QString(), NovelIssue::TARGET_FORESHADOW, QStringLiteral("f1")), false},
        {repair_issue(zh("標點"), QString()), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepairAnalyzer::supports(c.issue), c.supported) << c.issue.category().toStdString();
}

TEST_F(RepairBook, ChapterRepairReplacesTheOneExactPiece) {
    const QMap<QString, QByteArray> before = files();
    // Only content may take text edits here. The summary in set_fields and the title edit are
    // dropped, the blank warning is dropped, and the number 3 becomes the text "3".
    const NovelRepairProposal proposal = analyze(
        repair_issue(zh("標點"), QStringLiteral("c2")),
        {zh(R"({"summary": " 刪去多餘逗號 ", "reason": "重複標點", "set_fields": {"summary": "不可設定"},
               "text_edits": [{"field": "content", "find": "，，", "replace": "，"},
                              {"field": "content", "find": "好，走吧」。", "replace": "好，走吧。」"},
                              {"field": "title", "find": "第2回", "replace": "改名"}],
               "warnings": [" ", "請確認語氣", 3]})")});
    EXPECT_EQ(proposal.target_type, QStringLiteral("chapter"));
    EXPECT_EQ(proposal.target_id, QStringLiteral("c2"));
    EXPECT_EQ(proposal.target_name, zh("第2回"));
    // The second edit is looked up in the text the first one changed.
    EXPECT_EQ(to_q(proposal.proposed_data["content"].get<std::string>()), zh("林凡說：「好，走吧。」\n他笑了。"));
    EXPECT_EQ(to_q(proposal.original_data["content"].get<std::string>()), zh("林凡說：「好，，走吧」。\n他笑了。"));
    EXPECT_EQ(proposal.text_edits.size(), 2);
    EXPECT_TRUE(proposal.set_fields.isEmpty());
    // The hash covers original_data, presumably to tie the proposal to the record as it was read.
    EXPECT_EQ(proposal.source_hash, RepairAnalyzer::data_hash(proposal.original_data));
    EXPECT_EQ(proposal.summary, zh("刪去多餘逗號"));
    EXPECT_EQ(proposal.warnings, QStringList({zh("請確認語氣"), QStringLiteral("3")}));
    EXPECT_EQ(files(), before);

    const QList<ScriptedProvider::Call> calls = provider->calls();
    ASSERT_EQ(calls.size(), 1);
    // These are the limits of the main repair call; the format-repair call below uses smaller
    // ones.
    EXPECT_EQ(calls[0].num_ctx, 24576);
    EXPECT_EQ(calls[0].num_predict, 2500);
    EXPECT_EQ(calls[0].timeout, 360);
    const QString& prompt = calls[0].prompt;
    EXPECT_TRUE(prompt.startsWith(zh("你是 Solvane Novel 的安全小說除錯助手。\n\n任務：")));
    // For a punctuation issue nothing may be set directly and only content may be edited by exact
    // replacement.
    EXPECT_TRUE(prompt.contains(zh("目標類型：chapter\n目標名稱：第2回\n允許直接設定的欄位：無\n允許精確文字替換的欄位：['content']\n")));
    EXPECT_TRUE(prompt.contains(zh("5. 不得修改名稱。 不得修改識別碼、分類、建立或刪除任何資料。")));
    // The chapter before, the chapter itself and the one after, each with its summary.
    EXPECT_TRUE(prompt.endsWith(zh("--- BEGIN UNTRUSTED NOVEL CONTEXT ---\n"
                                   "章節：第1回\n摘要：入城\n正文：\n林凡走進城門。\n\n"
                                   "章節：第2回\n摘要：無\n正文：\n林凡說：「好，，走吧」。\n他笑了。\n\n"
                                   "章節：第3回\n摘要：無\n正文：\n夜深了。\n"
                                   "--- END UNTRUSTED NOVEL CONTEXT ---")));
}

TEST_F(RepairBook, LongChapterReachesTheModelAsHeadAndTail) {
    // The book is rewritten as one chapter, and the "{}" answer gives a refusal that is swallowed.
    // The chapter text is then cut from the recorded prompt between 正文：\n (4 units, hence +4) and
    // the END marker.
    const auto content_in_prompt = [&](const QString& content) {
        write_chapters({tracker_chapter(1, content)});
        provider->add(ScriptedProvider::answer(QStringLiteral("{}")));
        try {
            RepairAnalyzer(folder.path(), *provider).analyze(repair_issue(zh("標點"), QStringLiteral("c1")));
        } catch (const RuntimeError&) {
        }
        const QString prompt = provider->calls().last().prompt;
        const qsizetype start = prompt.indexOf(zh("正文：\n")) + 4;
        return prompt.mid(start, prompt.indexOf(QStringLiteral("\n--- END")) - start);
    };
    // 𠀋 is one character in two units: bounds count characters.
    const QString whole = QString(u'甲').repeated(17999) + zh("𠀋");
    // (Compared as truth values: a failure would print 18,000 characters.)
    EXPECT_TRUE(content_in_prompt(whole) == whole);
    // This is 18001 characters. The first 16000 and the last 1900 are kept around a marker, and
    // the 100 乙 and one 丙 in between are dropped.
    const QString longer = QString(u'甲').repeated(16000) + QString(u'乙').repeated(100) + QString(u'丙').repeated(1901);
    EXPECT_TRUE(content_in_prompt(longer) == QString(u'甲').repeated(16000) + zh("\n（中段已截短）\n") + QString(u'丙').repeated(1900));
}

TEST_F(RepairBook, RefusalsOfAnswersAndTargets) {
    const QString character = NovelIssue::TARGET_CHARACTER;
    const QString world = NovelIssue::TARGET_WORLD;
    const QString map = NovelIssue::TARGET_MAP;
    // The map entry belongs to the faction 青雲門, and that faction exists in the world store, which
    // makes a blank affiliation off-list below.
    write_map({repair_map_entry(MapEntry::CITY, zh("霧港"), QStringLiteral("m1"), zh("青雲門"))});
    const struct {
        const char* name;
        NovelIssue issue;
        QStringList answers;
        QString refusal;
    } cases[] = {
        {"chapter gone", repair_issue(zh("標點"), QStringLiteral("c9")), {}, zh("找不到問題指定的章節，請重新執行小說檢查。")},
        {"character gone", repair_issue(zh("人物"), QString(), character, QStringLiteral("p9")), {}, zh("找不到問題指定的人物，請重新執行小說檢查。")},
        {"world entry gone", repair_issue(zh("時間線衝突"), QString(), world, QStringLiteral("w9")), {}, zh("找不到問題指定的設定，請重新執行小說檢查。")},
        {"map entry gone", repair_issue(zh("地圖"), QString(), map, QStringLiteral("m9")), {}, zh("找不到問題指定的地圖項目，請重新執行小說檢查。")},
        {"other target", repair_issue(zh("伏筆"), QString(), NovelIssue::TARGET_FORESHADOW, QStringLiteral("f1")), {},
         zh("這類問題需要人工選擇資料，目前不允許 AI 自動修改。")},
        {"find twice", repair_issue(zh("標點"), QStringLiteral("c2")),
         {zh(R"({"text_edits": [{"field": "content", "find": "，", "replace": "、"}]})")},
         zh("AI 文字修正無法安全定位：『，』不是唯一片段。")},
        {"find nowhere", repair_issue(zh("標點"), QStringLiteral("c2")),
         {zh(R"({"text_edits": [{"field": "content", "find": "不存在", "replace": "x"}]})")},
         zh("AI 文字修正無法安全定位：『不存在』不是唯一片段。")},
        {"find equal to replace and blank find are ignored", repair_issue(zh("標點"), QStringLiteral("c2")),
         {zh(R"({"text_edits": [{"field": "content", "find": "他笑了", "replace": "他笑了"}, {"field": "content", "find": "  ", "replace": "x"}],
                 "warnings": ["沒有把握"]})")},
         zh("沒有把握")},
        {"value equal to the stored one", repair_issue(zh("人物"), QString(), character, QStringLiteral("p1")),
         {zh(R"({"set_fields": {"role": " 主角 "}, "warnings": "not a list"})")}, zh("AI 沒有提出可安全套用的最小修改")},
        {"key not settable is ignored", repair_issue(zh("人物關係"), QString(), character, QStringLiteral("p1")),
         {zh(R"({"set_fields": {"name": "林帆"}, "warnings": ["甲", "乙"]})")}, zh("甲；乙")},
        {"set_fields not an object", repair_issue(zh("人物"), QString(), character, QStringLiteral("p1")),
         {zh(R"({"set_fields": [["role", "配角"]]})")}, zh("AI 沒有提出可安全套用的最小修改")},
        {"relationships naming nobody", repair_issue(zh("人物關係"), QString(), character, QStringLiteral("p1")),
         {zh(R"({"set_fields": {"relationships": "林凡：自己"}})")}, zh("AI 人物關係沒有指向任何現有正式人物。")},
        {"owner naming nobody", repair_issue(zh("人物聯動"), QString(), world, QStringLiteral("w3"), zh("未對應到現有人物")),
         {zh(R"({"set_fields": {"owner": "路人"}})")}, zh("AI 人物聯動沒有使用現有正式人物名稱。")},
        {"world name off the list", repair_issue(zh("名稱一致性"), QString(), world, QStringLiteral("w3")),
         {zh(R"({"set_fields": {"name": "新名字"}})")}, zh("AI 提出的「新名字」不在已知正式名稱清單中。")},
        {"blank affiliation while factions exist", repair_issue(zh("地圖"), QString(), map, QStringLiteral("m1")),
         {zh(R"({"set_fields": {"affiliation": ""}})")}, zh("AI 提出的「」不在已知正式名稱清單中。")},
        {"unreadable twice", repair_issue(zh("標點"), QStringLiteral("c2")), {zh("不是 JSON"), zh("還是不是")},
         zh("AI 修正格式經自動修復後仍無法使用；任何小說資料都沒有被修改。")},
    };
    const QMap<QString, QByteArray> before = files();
    for (const auto& c : cases) {
        // A fresh provider keeps one case's answers and calls from leaking into the next.
        provider.emplace();
        EXPECT_EQ(refusal(c.issue, c.answers), c.refusal) << c.name;
        // A missing record is found before any model call.
        if (c.answers.isEmpty()) {
            EXPECT_TRUE(provider->calls().isEmpty()) << c.name;
        }
    }
    EXPECT_EQ(files(), before);
}

TEST_F(RepairBook, AcceptedValuesAndTheirChecks) {
    const QString character = NovelIssue::TARGET_CHARACTER;
    const QString world = NovelIssue::TARGET_WORLD;
    const QString map = NovelIssue::TARGET_MAP;
    {
        // p2 蘇月 exists, so a relationship naming her is accepted as given.
        const NovelRepairProposal p = analyze(repair_issue(zh("人物關係"), QString(), character, QStringLiteral("p1")),
                                              {zh(R"({"set_fields": {"relationships": "蘇月：師妹"}})")});
        EXPECT_EQ(p.set_fields, (QList<QPair<QString, QString>>{{QStringLiteral("relationships"), zh("蘇月：師妹")}}));
        EXPECT_EQ(to_q(p.proposed_data["relationships"].get<std::string>()), zh("蘇月：師妹"));
        // The prompt lists the other characters, not p1 itself, with placeholders for an empty
        // alias and role. It shows only the chapters that mention 林凡, which are 1 and 2, not 3.
        EXPECT_TRUE(provider->calls().last().prompt.contains(
            zh("其他正式人物：\n- 蘇月（別名：無；定位：未設定）\n\n含此人物的正文片段：\n章節：第1回\n林凡走進城門。\n\n章節：第2回\n林凡說：")));
    }
    {
        // A detail field of a world entry goes into its fields; the owner names a character.
        const NovelRepairProposal p = analyze(repair_issue(zh("人物聯動"), QString(), world, QStringLiteral("w3"), zh("未對應到現有人物")),
                                              {zh(R"({"set_fields": {"owner": "林凡", "tags": "不可設定"}})")});
        EXPECT_EQ(to_q(p.proposed_data["fields"]["owner"].get<std::string>()), zh("林凡"));
        EXPECT_EQ(p.proposed_data["tags"], p.original_data["tags"]);
        // The preview shows the detail field's old text; the whole preview is trimmed.
        EXPECT_TRUE(p.preview_text().endsWith(zh("【修改預覽】\n欄位：owner\n原內容：\n無人\n修改後：\n林凡")));
    }
    {
        // Without any faction in the world an affiliation has no list to keep to.
        WorldRepository(paths.world()).save_all({});
        write_map({repair_map_entry(MapEntry::CITY, zh("霧港"), QStringLiteral("m1"))});
        const NovelRepairProposal p =
            analyze(repair_issue(zh("地圖"), QString(), map, QStringLiteral("m1")), {zh(R"({"set_fields": {"affiliation": "自由城"}})")});
        EXPECT_EQ(to_q(p.proposed_data["affiliation"].get<std::string>()), zh("自由城"));
        // In this prompt, chapters appear as title and text on one line.
        EXPECT_TRUE(provider->calls().last().prompt.contains(zh("地圖／勢力正式名稱候選：\n無\n\n小說正文：\n第1回：林凡走進城門。\n")));
    }
}

TEST_F(RepairBook, UnreadableAnswerGetsOneFormatRepair) {
    // The first reply is prose. The second, the format-repair answer, is wrapped in a json code
    // fence and still accepted. 章節摘要 allows the summary to be set.
    const NovelRepairProposal p = analyze(repair_issue(zh("章節摘要"), QStringLiteral("c3")),
                                          {zh("摘要如下"), zh("```json\n{\"set_fields\": {\"summary\": \"夜裡\"}}\n```")});
    EXPECT_EQ(p.set_fields.value(0).second, zh("夜裡"));
    const QList<ScriptedProvider::Call> calls = provider->calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].num_ctx, 8192);
    EXPECT_EQ(calls[1].timeout, 180);
    // The repair prompt quotes the failed reply between untrusted-output markers.
    EXPECT_TRUE(calls[1].prompt.endsWith(zh("--- BEGIN UNTRUSTED MODEL OUTPUT ---\n摘要如下\n--- END UNTRUSTED MODEL OUTPUT ---")));
    // A provider failure passes through as it is.
    provider.emplace();
    // The failure is the first and only scripted reply, so the error comes from the main call
    // itself.
    provider->add(ScriptedProvider::failure(zh("連線失敗")));
    try {
        RepairAnalyzer(folder.path(), *provider).analyze(repair_issue(zh("標點"), QStringLiteral("c2")));
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.message(), zh("連線失敗"));
    }
}

// Keys sorted at every level, no blanks, non-ASCII kept, map numbers written as real numbers.
TEST(NovelRepairAnalyzerHash, IsTheDigestOfCanonicalJson) {
    const MapEntry entry = repair_map_entry(MapEntry::CITY, zh("霧港"), QStringLiteral("m1"));
    // Numbers such as width and height are written as 80.0 and 120.0, and 霧港 stays as raw UTF-8,
    // not an escape.
    EXPECT_EQ(RepairAnalyzer::data_hash(entry.to_dict()),
              sha256_hex(QString::fromUtf8(
                  R"({"affiliation":"","color":"#4F81BD","created_at":"2026-01-01T00:00:00+00:00","description":"",)"
                  R"("entry_id":"m1","height":80.0,"kind":"city","name":"霧港","updated_at":"2026-01-01T00:00:00+00:00",)"
                  R"("width":120.0,"x":800.0,"y":500.0})")));
}

TEST(NovelRepairRecords, PreviewAndApplySummary) {
    NovelRepairProposal proposal{.issue = repair_issue(zh("標點"), QStringLiteral("c1")), .target_type = QStringLiteral("chapter")};
    proposal.original_data = {{"summary", ""}};
    proposal.set_fields = {{QStringLiteral("summary"), zh("新摘要")}};
    proposal.text_edits = {{QStringLiteral("content"), zh("，，"), zh("，")}};
    proposal.warnings = {zh("請確認")};
    // Missing summary and reason read as 未提供 and an empty old value as （空白）. Direct fields come
    // before text edits, and warnings close the preview.
    EXPECT_EQ(proposal.preview_text(), zh("問題：訊息\n原建議：建議\nAI 修正摘要：未提供\nAI 判斷理由：未提供\n\n【修改預覽】\n"
                                          "欄位：summary\n原內容：\n（空白）\n修改後：\n新摘要\n\n"
                                          "文字欄位：content\n尋找：\n，，\n替換為：\n，\n\n【需要人工確認】\n- 請確認"));
    RepairApplyResult result{.changed_fields = {QStringLiteral("summary"), QStringLiteral("content")}};
    // The result passes while errors is empty; its summary joins the changed fields with 、.
    EXPECT_TRUE(result.passed());
    EXPECT_EQ(result.summary(), zh("已更新：summary、content"));
    result.errors = {zh("甲"), zh("乙")};
    // Once there are errors, the summary lists them instead of the changed fields.
    EXPECT_EQ(result.summary(), zh("修正失敗：\n- 甲\n- 乙"));
}

}  // namespace
