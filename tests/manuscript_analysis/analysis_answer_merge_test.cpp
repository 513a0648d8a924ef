// How the model's chunk answers become proposed records: the checks and caps of each item, the
// filling-in of repeats across chunks, the map grid, the rule fallback, identity reveals and the
// canon filter.
#include "app/manuscript_analysis/analysis_answer_merge.h"

#include "app/manuscript_analysis/fast_classification_result.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/world/world_schema_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"

#include <gtest/gtest.h>

namespace {

ordered_json json(const char* text) { return ordered_json::parse(text); }

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// Source and target types a link may use. Links naming any other type, such as "person" or
// "world:weapon", are skipped with a warning.
const QSet<QString> LINK_TYPES = {QStringLiteral("character"), QStringLiteral("graph_character"),
                                  QStringLiteral("world:equipment"), QStringLiteral("world:skill"),
                                  QStringLiteral("world:location"), QStringLiteral("map:city"),
                                  QStringLiteral("map:region"), QStringLiteral("map:faction")};

// Members initialise in declaration order, which this order relies on: the test book first, then
// its path, then the schema registry reading that path, then the merge using the registry.
class AnalysisAnswerMergeTest : public ::testing::Test {
protected:
    RecognitionTestBook book;
    QString root = book.path();
    WorldSchemaRegistry registry{root};
    AnalysisAnswerMerge merge{registry, LINK_TYPES};
};

// Builds a rule-engine candidate with confidence "高" and no evidence unless given, and a fixed 1
// as its fifth field.
ClassificationCandidate candidate(const QString& category, const QString& name, const QString& status,
                                  const QString& confidence = QStringLiteral("高"), QList<ClassificationEvidence> evidences = {}) {
    return ClassificationCandidate{category, name, confidence, status, 1, std::move(evidences)};
}

// Every JSON type as an answer value: structures become their JSON text, false values nothing.
TEST(AnalysisAnswerText, EveryJsonTypeAsAValue) {
    // answer_text trims surrounding white space, including full-width, from strings. true becomes
    // "True", and 0, 0.0, false, null and "" all give empty text. Arrays and objects are printed
    // with ", " and ": " separators. The second argument is the character cap.
    const struct {
        const char* value;
        QString expected;
    } cases[] = {
        {R"("  林瑤　")", QStringLiteral("林瑤")},
        {"null", QString()},
        {"false", QString()},
        {"true", QStringLiteral("True")},
        {"0", QString()},
        {"0.0", QString()},
        {"17", QStringLiteral("17")},
        {"2.5", QStringLiteral("2.5")},
        {R"("")", QString()},
        {"[]", QStringLiteral("[]")},
        {"{}", QStringLiteral("{}")},
        {R"([1, "甲"])", QStringLiteral("[1, \"甲\"]")},
        {R"({"劍": {"長": 3}})", QStringLiteral("{\"劍\": {\"長\": 3}}")},
    };
    // A cap of 100 is above every case's length, so no value here is cut.
    for (const auto& c : cases) EXPECT_EQ(AnalysisAnswerMerge::answer_text(json(c.value), 100), c.expected) << c.value;
    // The cut counts characters, a character outside the basic plane being one.
    EXPECT_EQ(AnalysisAnswerMerge::answer_text(ordered_json(std::string("𠀀𠀁𠀂")), 2), QStringLiteral("𠀀𠀁"));
}

// One invalid item is skipped with its record's message; the other items of the answer stay.
TEST_F(AnalysisAnswerMergeTest, InvalidItemsAreSkippedWithTheirMessage) {
    // Each row pairs a list name with an invalid item and the exact warning that item must raise.
    // Rows cover non-object items, blank or null names, unsupported categories or kinds, types
    // missing from LINK_TYPES, and a blank relation.
    const struct {
        const char* list;
        const char* item;
        QString warning;
    } cases[] = {
        {"characters", "5", QStringLiteral("略過無效人物資料：人物必須是物件")},
        {"characters", R"({"name": "　 ", "age": "17"})", QStringLiteral("略過無效人物資料：人物姓名不可空白")},
        {"world_entries", R"("劍")", QStringLiteral("略過無效設定資料：設定必須是物件")},
        {"world_entries", R"({"category": "weapon", "name": "青鋒劍"})", QStringLiteral("略過無效設定資料：不支援的分類 weapon")},
        {"world_entries", R"({"category": "skill", "name": ""})", QStringLiteral("略過無效設定資料：設定名稱不可空白")},
        {"map_entries", "[1]", QStringLiteral("略過無效地圖資料：地圖項目必須是物件")},
        {"map_entries", R"({"kind": "town", "name": "雲城"})", QStringLiteral("略過無效地圖資料：不支援的地圖類型 town")},
        {"map_entries", R"({"kind": "city", "name": null})", QStringLiteral("略過無效地圖資料：地圖名稱必須為 1 至 200 個字。")},
        {"links", "null", QStringLiteral("略過無效聯動資料：聯動必須是物件")},
        {"links", R"({"source_type": "person", "source_name": "林瑤", "relation_type": "持有", "target_type": "character", "target_name": "阿青"})",
         QStringLiteral("略過無效聯動資料：不支援的來源類型 person")},
        {"links", R"({"source_type": "character", "source_name": "林瑤", "relation_type": "持有", "target_type": "world:weapon", "target_name": "劍"})",
         QStringLiteral("略過無效聯動資料：不支援的目標類型 world:weapon")},
        {"links", R"({"source_type": "character", "source_name": "林瑤", "relation_type": " ", "target_type": "map:city", "target_name": "雲城"})",
         QStringLiteral("略過無效聯動資料：分析聯動缺少必要欄位。")},
    };
    for (const auto& c : cases) {
        // A new merge per row keeps warnings and records of earlier rows from piling up.
        AnalysisAnswerMerge fresh(registry, LINK_TYPES);
        ordered_json answer = ordered_json::object();
        // The second item carries the fields that all four lists need, so whichever list it lands
        // in it stays valid. That is why exactly one record must be kept next to the single
        // warning.
        answer[c.list] = ordered_json::array({json(c.item), json(R"({"kind": "city", "category": "skill", "name": "留下",
            "source_type": "character", "source_name": "甲", "relation_type": "位於", "target_type": "map:city", "target_name": "乙"})")});
        fresh.merge_answer(answer);
        EXPECT_EQ(fresh.warnings(), QStringList{c.warning}) << c.list << " " << c.item;
        const qsizetype kept = fresh.characters().size() + fresh.world_entries().size() + fresh.map_entries().size() +
                               fresh.link_specs().size();
        EXPECT_EQ(kept, 1) << c.item;
    }
}

// Answers that are not the asked shape merge nothing and raise nothing.
TEST_F(AnalysisAnswerMergeTest, ListsThatAreNotListsCountAsEmpty) {
    // An object, a string, a number and null in place of the lists, a non-list "warnings", and a
    // top-level array all merge nothing and raise no warning.
    merge.merge_answer(json(R"({"characters": {"name": "林瑤"}, "world_entries": "劍", "map_entries": 3, "links": null, "warnings": "注意"})"));
    merge.merge_answer(json("[]"));
    EXPECT_TRUE(merge.characters().isEmpty());
    EXPECT_TRUE(merge.world_entries().isEmpty());
    EXPECT_TRUE(merge.map_entries().isEmpty());
    EXPECT_TRUE(merge.link_specs().isEmpty());
    EXPECT_TRUE(merge.warnings().isEmpty());
}

// Names match regardless of letter case and surrounding white space, so " LIN " repeats "Lin", and
// the first spelling stays. "" and 0 count as empty and are filled by the later 17 and the JSON
// text of ["舊傷"]. The non-empty role "劍客" is not overwritten.
TEST_F(AnalysisAnswerMergeTest, RepeatedCharacterFillsOnlyEmptyFields) {
    merge.merge_answer(json(R"({"characters": [{"name": "Lin", "age": "", "role": "劍客", "notes": 0}]})"));
    merge.merge_answer(json(R"({"characters": [{"name": " LIN ", "age": 17, "role": "刺客", "notes": ["舊傷"]}]})"));
    ASSERT_EQ(merge.characters().size(), 1);
    const Character& lin = merge.characters().first();
    EXPECT_EQ(lin.name, QStringLiteral("Lin"));
    EXPECT_EQ(lin.age, QStringLiteral("17"));
    EXPECT_EQ(lin.role, QStringLiteral("劍客"));
    EXPECT_EQ(lin.notes, QStringLiteral("[\"舊傷\"]"));
    // A merged character receives a 32-character id.
    EXPECT_EQ(lin.character_id.size(), 32);
    EXPECT_TRUE(lin.custom_fields.isEmpty());
}

// Every text exceeds its cap and is cut to it. The caps are: names 200, background 2000, world
// fields 3000, tags 80, affiliation 300, descriptions 3000, relation 100 and warnings 500. The
// 201-character world name shows the cut lands exactly at the cap. Items lacking other fields are
// still accepted once their names are set.
TEST_F(AnalysisAnswerMergeTest, OverLongTextsAreCut) {
    ordered_json answer = json(R"({"characters": [{}], "world_entries": [{"category": "skill", "fields": {}}],
        "map_entries": [{"kind": "city"}], "links": [{"source_type": "character", "target_type": "map:city"}], "warnings": []})");
    answer["characters"][0]["name"] = to_std(repeated(QStringLiteral("林"), 250));
    answer["characters"][0]["background"] = to_std(repeated(QStringLiteral("往"), 2500));
    answer["world_entries"][0]["name"] = to_std(repeated(QStringLiteral("劍"), 201));
    answer["world_entries"][0]["fields"]["effect"] = to_std(repeated(QStringLiteral("效"), 3500));
    answer["world_entries"][0]["tags"] = ordered_json::array({to_std(repeated(QStringLiteral("標"), 90))});
    answer["map_entries"][0]["name"] = to_std(repeated(QStringLiteral("城"), 300));
    answer["map_entries"][0]["affiliation"] = to_std(repeated(QStringLiteral("屬"), 400));
    answer["map_entries"][0]["description"] = to_std(repeated(QStringLiteral("述"), 4000));
    answer["links"][0]["source_name"] = to_std(repeated(QStringLiteral("源"), 300));
    answer["links"][0]["relation_type"] = to_std(repeated(QStringLiteral("關"), 150));
    answer["links"][0]["target_name"] = to_std(repeated(QStringLiteral("標"), 300));
    answer["links"][0]["description"] = to_std(repeated(QStringLiteral("明"), 4000));
    answer["warnings"].push_back(to_std(repeated(QStringLiteral("警"), 600)));
    merge.merge_answer(answer);

    ASSERT_EQ(merge.characters().size(), 1);
    EXPECT_EQ(merge.characters()[0].name, repeated(QStringLiteral("林"), 200));
    EXPECT_EQ(merge.characters()[0].background, repeated(QStringLiteral("往"), 2000));
    ASSERT_EQ(merge.world_entries().size(), 1);
    EXPECT_EQ(merge.world_entries()[0].name, repeated(QStringLiteral("劍"), 200));
    EXPECT_EQ(merge.world_entries()[0].field(QStringLiteral("effect")), repeated(QStringLiteral("效"), 3000));
    EXPECT_EQ(merge.world_entries()[0].tags, QStringList{repeated(QStringLiteral("標"), 80)});
    ASSERT_EQ(merge.map_entries().size(), 1);
    EXPECT_EQ(merge.map_entries()[0].name, repeated(QStringLiteral("城"), 200));
    EXPECT_EQ(merge.map_entries()[0].affiliation, repeated(QStringLiteral("屬"), 300));
    EXPECT_EQ(merge.map_entries()[0].description, repeated(QStringLiteral("述"), 3000));
    ASSERT_EQ(merge.link_specs().size(), 1);
    const LinkSpec& link = merge.link_specs()[0];
    EXPECT_EQ(link.source_name(), repeated(QStringLiteral("源"), 200));
    EXPECT_EQ(link.relation_type(), repeated(QStringLiteral("關"), 100));
    EXPECT_EQ(link.target_name(), repeated(QStringLiteral("標"), 200));
    EXPECT_EQ(link.description(), repeated(QStringLiteral("明"), 3000));
    EXPECT_EQ(merge.warnings(), QStringList{repeated(QStringLiteral("警"), 500)});
}

TEST_F(AnalysisAnswerMergeTest, WorldEntryFieldsTagsAndRepeats) {
    // weapon_grade is not a key of equipment, and the empty origin is dropped. A tags string is
    // split on both full-width and ASCII commas. Fields given as a list yield none. Tags drop ""
    // and repeats, and print a number and an object as text.
    merge.merge_answer(json(R"({"world_entries": [
        {"category": "equipment", "name": "青鋒劍", "fields": {"abilities": "斬鐵", "weapon_grade": "S", "origin": ""},
         "tags": "主角，武器,稀有"},
        {"category": "skill", "name": "御風", "fields": ["effect"], "tags": ["身法", 3, {"x": 1}, "", "身法"]}]})"));
    // "青锋劍" differs by one character and becomes a third entry. The repeat of 青鋒劍 leaves abilities
    // as it was, fills the empty origin, and appends only the new tag 古物.
    merge.merge_answer(json(R"({"world_entries": [
        {"category": "equipment", "name": "青锋劍", "fields": {"abilities": "不該覆蓋"}},
        {"category": "equipment", "name": "青鋒劍", "fields": {"abilities": "不該覆蓋", "origin": "鑄劍谷"}, "tags": ["稀有", "古物"]}]})"));
    ASSERT_EQ(merge.world_entries().size(), 3);
    const WorldEntry& sword = merge.world_entries()[0];
    // A key outside the category is dropped; an empty value too, until a later chunk fills it.
    EXPECT_EQ(sword.fields, (WorldFields{{QStringLiteral("abilities"), QStringLiteral("斬鐵")},
                                         {QStringLiteral("origin"), QStringLiteral("鑄劍谷")}}));
    EXPECT_EQ(sword.tags, (QStringList{QStringLiteral("主角"), QStringLiteral("武器"), QStringLiteral("稀有"), QStringLiteral("古物")}));
    const WorldEntry& wind = merge.world_entries()[1];
    EXPECT_TRUE(wind.fields.isEmpty());
    EXPECT_EQ(wind.tags, (QStringList{QStringLiteral("身法"), QStringLiteral("3"), QStringLiteral("{\"x\": 1}")}));

    // Only the first 30 non-empty tags are looked at.
    ordered_json many = json(R"({"world_entries": [{"category": "skill", "name": "百技", "tags": []}]})");
    // The leading "" is skipped, so t0 through t29 fill the 30 slots and t30 to t39 are ignored.
    many["world_entries"][0]["tags"].push_back("");
    for (int i = 0; i < 40; ++i) many["world_entries"][0]["tags"].push_back('t' + std::to_string(i));
    merge.merge_answer(many);
    EXPECT_EQ(merge.world_entries().last().tags.size(), 30);
    EXPECT_EQ(merge.world_entries().last().tags.last(), QStringLiteral("t29"));
}

// The rows show five columns 280 apart starting at x 160, and rows 190 apart starting at y 140,
// with y held at 920 from the sixth row on. For example, position 33 is column 33 mod 5 = 3,
// giving x = 160 + 3×280 = 1000, and row 6, giving y 920.
TEST_F(AnalysisAnswerMergeTest, MapEntriesOnTheGridFirstRepeatWins) {
    const struct {
        int position;
        double x, y;
    } grid[] = {{0, 160, 140}, {4, 1280, 140}, {5, 160, 330}, {6, 440, 330}, {24, 1280, 900}, {25, 160, 920}, {33, 1000, 920}};
    for (const auto& g : grid) {
        EXPECT_EQ(AnalysisAnswerMerge::grid_position(g.position), QPointF(g.x, g.y)) << g.position;
    }

    // Repeats are keyed by kind and name, so region and faction 北境 are both kept. The second
    // region 北境 is dropped with its description and takes no grid slot, so 霧港 lands on position 3,
    // at (1000, 140).
    merge.merge_answer(json(R"({"map_entries": [{"kind": "region", "name": "北境", "description": "冰原"},
        {"kind": "faction", "name": "北境"}, {"kind": "city", "name": "雲城", "affiliation": "北境"}]})"));
    merge.merge_answer(json(R"({"map_entries": [{"kind": "region", "name": "北境", "description": "另一個說法"},
        {"kind": "city", "name": "霧港"}]})"));
    ASSERT_EQ(merge.map_entries().size(), 4);
    const MapEntry& region = merge.map_entries()[0];
    EXPECT_EQ(region.description, QStringLiteral("冰原"));
    EXPECT_EQ(QPointF(region.x, region.y), QPointF(160, 140));
    EXPECT_EQ(QPointF(region.width, region.height), QPointF(280, 190));
    EXPECT_EQ(region.color, QStringLiteral("#70AD47"));
    const MapEntry& faction = merge.map_entries()[1];
    EXPECT_EQ(QPointF(faction.width, faction.height), QPointF(340, 230));
    EXPECT_EQ(faction.color, QStringLiteral("#ED7D31"));
    const MapEntry& city = merge.map_entries()[2];
    EXPECT_EQ(QPointF(city.width, city.height), QPointF(26, 26));
    EXPECT_EQ(city.color, QStringLiteral("#C00000"));
    EXPECT_EQ(city.affiliation, QStringLiteral("北境"));
    // The dropped repeat took no place on the grid: the next entry is the fourth.
    EXPECT_EQ(QPointF(merge.map_entries()[3].x, merge.map_entries()[3].y), QPointF(1000, 140));
}

// The link signature ignores letter case in names and relation, so the "LIN holds sword" link is
// dropped and "第一" is kept. The source type is part of the key, so the graph_character link stays.
// Answer warnings drop "", turn 12 into "12", and drop repeats.
TEST_F(AnalysisAnswerMergeTest, LinksKeyedBySignatureAndAnswerWarningsKept) {
    merge.merge_answer(json(R"({"links": [
        {"source_type": "character", "source_name": "Lin", "relation_type": "Holds", "target_type": "world:equipment", "target_name": "Sword", "description": "第一"},
        {"source_type": "character", "source_name": "LIN", "relation_type": "holds", "target_type": "world:equipment", "target_name": "sword", "description": "第二"},
        {"source_type": "character", "source_name": "Lin", "relation_type": "位於", "target_type": "map:city", "target_name": "雲城"},
        {"source_type": "graph_character", "source_name": "Lin", "relation_type": "Holds", "target_type": "world:equipment", "target_name": "Sword"}],
        "warnings": ["代稱「少女」不明", "", 12, "代稱「少女」不明"]})"));
    ASSERT_EQ(merge.link_specs().size(), 3);
    EXPECT_EQ(merge.link_specs()[0].description(), QStringLiteral("第一"));
    EXPECT_EQ(merge.link_specs()[1].target_type(), QStringLiteral("map:city"));
    EXPECT_EQ(merge.warnings(), (QStringList{QStringLiteral("代稱「少女」不明"), QStringLiteral("12")}));
}

// More items than the prompt asks for are merged whole; the store limits refuse them at import.
TEST_F(AnalysisAnswerMergeTest, TenThousandItemsAreMergedWhole) {
    // Index 9999 lies in column 9999 mod 5 = 4, giving x 1280, in a row far below the sixth,
    // giving y 920. So the last of 10000 map entries sits at (1280, 920).
    ordered_json answer = json(R"({"characters": [], "map_entries": [], "links": []})");
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        answer["characters"].push_back({{"name", "角色" + n}});
        answer["map_entries"].push_back({{"kind", "city"}, {"name", "城" + n}});
        answer["links"].push_back({{"source_type", "character"}, {"source_name", "角色" + n}, {"relation_type", "位於"},
                                   {"target_type", "map:city"}, {"target_name", "城" + n}});
    }
    merge.merge_answer(answer);
    EXPECT_EQ(merge.characters().size(), 10000);
    EXPECT_EQ(merge.map_entries().size(), 10000);
    EXPECT_EQ(merge.link_specs().size(), 10000);
    EXPECT_EQ(QPointF(merge.map_entries().last().x, merge.map_entries().last().y), QPointF(1280, 920));
    EXPECT_TRUE(merge.warnings().isEmpty());
}

// Candidates with status new or review are added, and existing or conflict ones are not. The
// timeline item, the blank name and 阿青, whom the model already gave, add nothing new. Evidence
// text is cut from 310 to 300 characters and written as "證據：chapter｜text". The confidence becomes
// a tag, except for the empty one on 雲城.
TEST_F(AnalysisAnswerMergeTest, RuleFallbackAddsWhatTheModelLeftOut) {
    const QList<ClassificationEvidence> evidence = {
        {QStringLiteral("第一章"), repeated(QStringLiteral("證"), 310), QStringLiteral("句型")}};
    const QString high = QStringLiteral("高");
    const QList<ClassificationCandidate> candidates = {
        candidate(QStringLiteral("skill"), QStringLiteral("御風訣"), QStringLiteral("new"), high, evidence),
        candidate(QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("review"), QStringLiteral("中")),
        candidate(QStringLiteral("character"), QStringLiteral("阿青"), QStringLiteral("new")),  // the model gave it
        candidate(QStringLiteral("equipment"), QStringLiteral("青鋒劍"), QStringLiteral("existing")),
        candidate(QStringLiteral("faction"), QStringLiteral("天劍門"), QStringLiteral("conflict")),
        candidate(QStringLiteral("timeline"), QStringLiteral("大戰"), QStringLiteral("new")),
        candidate(QStringLiteral("location"), QStringLiteral("雲城"), QStringLiteral("new"), QString()),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 學會 → 御風訣"), QStringLiteral("review")),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 持有 → 青鋒劍"), QStringLiteral("review")),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 拜訪 → 天劍門"), QStringLiteral("review")),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 認識 → 無名氏"), QStringLiteral("review")),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 見過 → 阿青"), QStringLiteral("new")),
        candidate(QStringLiteral("link"), QStringLiteral("林瑤 — 去過 → 大戰"), QStringLiteral("new")),
        candidate(QStringLiteral("character"), QStringLiteral("  "), QStringLiteral("new")),
    };
    merge.merge_answer(json(R"({"characters": [{"name": "阿青", "notes": "模型的註記"}]})"));
    merge.add_rule_fallback(candidates);

    // The model's 阿青 keeps its own notes, and the fallback 林瑤 is appended after it with the
    // rule-engine note.
    ASSERT_EQ(merge.characters().size(), 2);
    EXPECT_EQ(merge.characters()[0].notes, QStringLiteral("模型的註記"));
    EXPECT_EQ(merge.characters()[1].name, QStringLiteral("林瑤"));
    EXPECT_EQ(merge.characters()[1].notes, QStringLiteral("第一階段規則引擎候選，需作者確認。"));

    ASSERT_EQ(merge.world_entries().size(), 2);
    const WorldEntry& skill = merge.world_entries()[0];
    EXPECT_EQ(skill.category, QStringLiteral("skill"));
    EXPECT_EQ(skill.name, QStringLiteral("御風訣"));
    EXPECT_EQ(skill.tags, (QStringList{QStringLiteral("規則引擎候選"), high}));
    EXPECT_EQ(skill.fields, (WorldFields{{QStringLiteral("notes"),
                                          QStringLiteral("第一階段規則引擎候選，已通過名稱與句型檢查。 證據：第一章｜") +
                                              repeated(QStringLiteral("證"), 300)}}));
    // Rule-found places become world entries, not map entries.
    EXPECT_EQ(merge.world_entries()[1].category, QStringLiteral("location"));
    EXPECT_EQ(merge.world_entries()[1].tags, QStringList{QStringLiteral("規則引擎候選")});
    EXPECT_TRUE(merge.map_entries().isEmpty());

    // Links only to a target that is itself a candidate, under an allowed type.
    QStringList links;
    // Link candidates are read as "source — relation → target", with source type character. Only
    // targets 御風訣, 青鋒劍 and 阿青 survive, while the links to 天劍門, 無名氏 and 大戰 are dropped.
    for (const LinkSpec& link : merge.link_specs())
        links << link.source_type() + " " + link.source_name() + " " + link.relation_type() + " " + link.target_type() + " " +
                     link.target_name();
    EXPECT_EQ(links, (QStringList{QStringLiteral("character 林瑤 學會 world:skill 御風訣"),
                                  QStringLiteral("character 林瑤 持有 world:equipment 青鋒劍"),
                                  QStringLiteral("character 林瑤 見過 character 阿青")}));
    EXPECT_EQ(merge.link_specs()[0].description(), QStringLiteral("第一階段規則引擎候選，需作者確認。"));
}

TEST_F(AnalysisAnswerMergeTest, IdentityRevealsAddOrExtendCharacters) {
    // Only character candidates with status new or existing are named, in input order. The
    // conflict and the skill candidate are left out.
    EXPECT_EQ(AnalysisAnswerMerge::identity_candidate_names(
                  {candidate(QStringLiteral("character"), QStringLiteral("林瑤"), QStringLiteral("new")),
                   candidate(QStringLiteral("character"), QStringLiteral("白衣人"), QStringLiteral("conflict")),
                   candidate(QStringLiteral("skill"), QStringLiteral("御風"), QStringLiteral("new")),
                   candidate(QStringLiteral("character"), QStringLiteral("沈舟"), QStringLiteral("existing"))}),
              (QStringList{QStringLiteral("林瑤"), QStringLiteral("沈舟")}));

    // The alias text is split on "|", "，" and ";" and trimmed, repeats are dropped, and the parts
    // are rejoined with "、". The reveal with an empty first argument then appends 守夜人少年 to 沈舟,
    // skipping 阿舟, which is already present.
    merge.merge_answer(json(R"({"characters": [{"name": "沈舟", "alias": "舟哥 | 阿舟，舟哥;小沈"}]})"));
    merge.add_identity_reveals({
        CharacterIdentityUpdate(QStringLiteral("少女"), QStringLiteral("林瑤"), {QStringLiteral("少女"), QStringLiteral("銀髮少女")},
                                QStringLiteral("  少女抬頭：「我叫林瑤。」")),
        CharacterIdentityUpdate(QStringLiteral("少女"), QStringLiteral("林瑤"), {QStringLiteral("別的")}),
        CharacterIdentityUpdate(QString(), QStringLiteral("沈舟"), {QStringLiteral("守夜人少年"), QStringLiteral("阿舟")}),
    });
    // Three reveals but two updates: the second 少女→林瑤 reveal merges into the first. Since 林瑤 was
    // not yet a character, the reveal creates the card after 沈舟.
    ASSERT_EQ(merge.identity_updates().size(), 2);
    ASSERT_EQ(merge.characters().size(), 2);
    EXPECT_EQ(merge.characters()[0].alias, QStringLiteral("舟哥、阿舟、小沈、守夜人少年"));
    const Character& lin = merge.characters()[1];
    EXPECT_EQ(lin.name, QStringLiteral("林瑤"));
    // The repeated reveal adds no second card but its aliases join the first.
    EXPECT_EQ(lin.alias, QStringLiteral("少女、銀髮少女、別的"));
    // The evidence is kept with its leading spaces intact.
    EXPECT_EQ(lin.notes, QStringLiteral("身分揭露候選；須由作者確認。\n證據：  少女抬頭：「我叫林瑤。」"));
}

TEST(AnalysisCanonFilter, DropsKnownRecordsKeepsLinksUnderCanonNames) {
    // The canon gives 沈舟 and 沈影 the same alias 阿影, so that alias points to no single character.
    RecognitionTestBook book;
    book.character(QStringLiteral("林瑤"), QStringLiteral("小瑤、銀髮少女"), QStringLiteral("c1"))
        .character(QStringLiteral("沈舟"), QStringLiteral("阿影"), QStringLiteral("c2"))
        .character(QStringLiteral("沈影"), QStringLiteral("阿影"), QStringLiteral("c3"))
        .world(QStringLiteral("item"), QStringLiteral("青鋒劍"), QStringLiteral("w1"))
        .world(QStringLiteral("skill"), QStringLiteral("御風訣"), QStringLiteral("w2"))
        .map(QStringLiteral("city"), QStringLiteral("雲城"), QStringLiteral("m1"))
        .map(QStringLiteral("faction"), QStringLiteral("天劍門"), QStringLiteral("m2"));
    const QString root = book.path();
    const WorldSchemaRegistry registry(root);
    AnalysisAnswerMerge merge(registry, LINK_TYPES);
    merge.merge_answer(json(R"({
        "characters": [{"name": "小瑤"}, {"name": "阿影"}, {"name": "新人"}],
        "world_entries": [{"category": "equipment", "name": "青鋒劍"}, {"category": "skill", "name": "御風訣"},
                          {"category": "monster", "name": "御風訣"}, {"category": "location", "name": "雲城"}],
        "map_entries": [{"kind": "region", "name": "雲城"}, {"kind": "faction", "name": "雲城"}, {"kind": "city", "name": "天劍門"}],
        "links": [
          {"source_type": "character", "source_name": "小瑤", "relation_type": "持有", "target_type": "world:equipment", "target_name": "青鋒劍"},
          {"source_type": "character", "source_name": "林瑤", "relation_type": "持有", "target_type": "world:equipment", "target_name": "青鋒劍", "description": "重複"},
          {"source_type": "character", "source_name": "阿影", "relation_type": "位於", "target_type": "map:city", "target_name": "雲城"},
          {"source_type": "graph_character", "source_name": "銀髮少女", "relation_type": "位於", "target_type": "map:faction", "target_name": "雲城"}]})"));
    merge.add_identity_reveals({CharacterIdentityUpdate(QStringLiteral("銀髮少女"), QStringLiteral("林瑤"))});
    merge.apply_canon_filter(CanonicalEntityRegistry(root));

    QStringList characters;
    for (const Character& c : merge.characters()) characters << c.name;
    // 林瑤 (added by the reveal) is the canon's own; the ambiguous alias 阿影 stays.
    EXPECT_EQ(characters, (QStringList{QStringLiteral("阿影"), QStringLiteral("新人")}));
    QStringList world;
    for (const WorldEntry& e : merge.world_entries()) world << e.category + ":" + e.name;
    EXPECT_EQ(world, (QStringList{QStringLiteral("monster:御風訣")}));
    QStringList map;
    for (const MapEntry& e : merge.map_entries()) map << e.kind + ":" + e.name;
    EXPECT_EQ(map, (QStringList{QStringLiteral("faction:雲城"), QStringLiteral("city:天劍門")}));

    QStringList links;
    for (const LinkSpec& link : merge.link_specs())
        links << link.source_name() + " " + link.relation_type() + " " + link.target_name() + " " + link.description();
    // Source names are rewritten to canon names (小瑤 and 銀髮少女 become 林瑤, 阿影 stays as is). The two
    // "林瑤 持有 青鋒劍" links then coincide, and the first one, without a description, is kept.
    EXPECT_EQ(links, (QStringList{QStringLiteral("林瑤 持有 青鋒劍 "), QStringLiteral("阿影 位於 雲城 "),
                                  QStringLiteral("林瑤 位於 雲城 ")}));
    EXPECT_EQ(merge.identity_updates().size(), 1);
    EXPECT_EQ(merge.warnings(), QStringList{QStringLiteral("已與原有正典名稱、別名及識別碼比對，略過 6 筆重複資料；人物、物品的持有、位置、關係與成長聯動仍保留供確認。")});
}

// When nothing matches the canon, no record is dropped and the skip-count warning is not added.
TEST_F(AnalysisAnswerMergeTest, CanonFilterWithNothingKnownAddsNoWarning) {
    merge.merge_answer(json(R"({"characters": [{"name": "新人"}]})"));
    merge.apply_canon_filter(CanonicalEntityRegistry(root));
    EXPECT_EQ(merge.characters().size(), 1);
    EXPECT_TRUE(merge.warnings().isEmpty());
}

}  // namespace
