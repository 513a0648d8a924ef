/*
 * Tests the story-design records (beats, foreshadow items, blueprint, style and the whole design
 * document). They are read from JSON with from_dict, written back with to_dict and rendered as
 * context text. Each test builds input with the fixture helpers `parsed`, `beat` and `foreshadow`,
 * then checks how stored values are cleaned, clamped or refused. Refusals are checked as
 * ValueError with an exact message text. Beats built by the `beat` fixture carry OLD_TIME as their
 * creation stamp, which the timing test relies on.
 */
#include "app/common/errors.h"
#include "app/story_design/story_design_document.h"
#include "tests/story_design/story_design_fixtures.h"

#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using story_design_test::beat;
using story_design_test::foreshadow;
using story_design_test::OLD_TIME;
using story_design_test::parsed;

namespace {

// Matches a callable that throws ValueError whose what() equals the message as UTF-8. The
// comparison is exact, so any change to the wording or full-width punctuation of a refusal message
// breaks these tests.
testing::Matcher<std::function<void()>> refused_with(const QString& message) {
    return testing::ThrowsMessage<ValueError>(testing::StrEq(message.toStdString()));
}

// Anchored pattern for second-precision UTC stamps with an explicit +00:00 offset. Fractional
// seconds or a trailing Z would not match.
const QRegularExpression UTC_STAMP(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$"));

// A character outside the basic plane: two UTF-16 units, one code point.
const QString ASTRAL = QString::fromUcs4(U"\U00020000");

}  // namespace

// Falsy stored values (null, false, 0, 0.0, empty text, list or object) become empty text. Other
// values become text in a Python-like form, such as true giving "True" and [1, "a"] giving "[1,
// 'a']". Full-width and no-break spaces are trimmed at both ends, while inner white space is kept.
TEST(StoryDesignRecordsTest, StoredTextsAreCleanedLikeTheFileWouldHaveThem) {
    struct Case {
        const char* what;
        ordered_json stored;
        QString text;
    };
    const QList<Case> cases = {
        {"null", nullptr, ""},
        {"false", false, ""},
        {"zero", 0, ""},
        {"zero as a real", 0.0, ""},
        {"empty text", "", ""},
        {"empty list", ordered_json::array(), ""},
        {"empty object", ordered_json::object(), ""},
        {"true", true, "True"},
        {"a number", 42, "42"},
        {"a real", 2.5, "2.5"},
        {"a list", ordered_json::array({1, "a"}), "[1, 'a']"},
        {"white space of every kind around", "\u3000\u00a0 \n雨夜\t\u3000", "雨夜"},
        {"inner white space kept", "雨 夜\n長", "雨 夜\n長"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record per case keeps one case from leaking into the next, and a title is needed
        // because beats with blank titles are refused.
        ordered_json data = parsed(R"({"title": "節點"})");
        data["notes"] = c.stored;
        EXPECT_EQ(PlotBeat::from_dict(data).notes, c.text);
        ordered_json blueprint = ordered_json::object();
        blueprint["theme"] = c.stored;
        EXPECT_EQ(StoryBlueprint::from_dict(blueprint).theme, c.text);
    }
}

// Limits are 200 code points for titles, 100 for ids and 20000 for text fields. ASTRAL is two
// UTF-16 units, so 250 of them cut to 200 leave 400 units.
TEST(StoryDesignRecordsTest, TextsAreCutByCodePointsAfterTrimming) {
    struct Case {
        const char* what;
        const char* field;
        qsizetype stored_length;
        qsizetype kept_length;
    };
    const QList<Case> cases = {
        {"title", "title", 250, 200},
        {"id", "beat_id", 150, 100},
        {"text field", "purpose", 25000, 20000},
        {"text at its limit", "purpose", 20000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString value;
        for (qsizetype i = 0; i < c.stored_length; ++i) value += ASTRAL;
        ordered_json data = parsed(R"({"title": "節點"})");
        // The padding proves that trimming comes before the cut. Cutting first would keep the two
        // leading spaces among the 200, and trimming afterwards would leave only 198 code points.
        data[c.field] = to_std(QStringLiteral("  ") + value + QStringLiteral("\u3000"));
        const ordered_json written = PlotBeat::from_dict(data).to_dict();
        const QString kept = to_q(written[c.field].get<std::string>());
        // An even unit count equal to twice the kept length shows that no surrogate pair was split
        // at the cut.
        EXPECT_EQ(kept.size(), 2 * c.kept_length);  // every code point whole, none split
        EXPECT_EQ(kept.toUcs4().size(), c.kept_length);
    }
}

// Order is clamped to 1..9999. Reals are truncated toward zero, so 3.9 gives 3 and -0.5 gives 0,
// which is clamped to 1. Text is trimmed and read as an integer, including full-width digits.
// Null, true and empty text give 1.
TEST(StoryDesignRecordsTest, BeatOrderIsReadAsAWholeNumberHeldToItsRange) {
    struct Case {
        const char* what;
        ordered_json stored;
        int order;
    };
    const QList<Case> cases = {
        {"zero", 0, 1},         {"over the range", 12000, 9999}, {"text", "7", 7},
        {"real", 3.9, 3},       {"text with white space", " 7\u3000", 7}, {"negative", -3, 1},
        {"null", nullptr, 1},   {"empty text", "", 1},         {"true", true, 1},
        {"full-width digits", "１２", 12}, {"zero as text", "0", 1}, {"negative real", -0.5, 1},
        {"huge number", 1e300, 9999}, {"huge text", "99999999999999999999999", 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ordered_json data = parsed(R"({"title": "節點"})");
        data["order"] = c.stored;
        EXPECT_EQ(PlotBeat::from_dict(data).order, c.order);
    }
    // A missing order key also gives the lowest order, 1.
    EXPECT_EQ(PlotBeat::from_dict(parsed(R"({"title": "節點"})")).order, 1);

    // Only text that fails integer parsing, lists and objects are refused. Blank white space such
    // as "  " is refused even though the empty text "" falls back to 1.
    for (const ordered_json& bad : {ordered_json("abc"), ordered_json("3.5"), ordered_json("  "), ordered_json("7 8"),
                                    ordered_json::array({1}), parsed(R"({"a": 1})")}) {
        SCOPED_TRACE(bad.dump());
        ordered_json data = parsed(R"({"title": "節點"})");
        data["order"] = bad;
        EXPECT_THAT([&] { PlotBeat::from_dict(data); }, refused_with(QStringLiteral("大綱節點順序必須是整數。")));
    }
}

// Importance is clamped to 1..5. A falsy stored value (0 or null) or a missing key gives the
// default 3, but the text "0" is parsed and clamped to 1. A real such as 2.7 is truncated to 2.
TEST(StoryDesignRecordsTest, ForeshadowImportanceAndStatusAreReadAsTheStoreAllows) {
    struct ImportanceCase {
        ordered_json stored;
        int importance;
    };
    for (const ImportanceCase& c : QList<ImportanceCase>{{0, 3}, {-2, 1}, {9, 5}, {nullptr, 3}, {"4", 4}, {"0", 1}, {2.7, 2}}) {
        SCOPED_TRACE(c.stored.dump());
        ordered_json data = parsed(R"({"title": "玉佩"})");
        data["importance"] = c.stored;
        EXPECT_EQ(ForeshadowItem::from_dict(data).importance, c.importance);
    }
    EXPECT_EQ(ForeshadowItem::from_dict(parsed(R"({"title": "玉佩"})")).importance, 3);
    // Text that is not an integer, here a Chinese word, is refused with its own message.
    EXPECT_THAT([] { ForeshadowItem::from_dict(parsed(R"({"title": "玉佩", "importance": "高"})")); },
                refused_with(QStringLiteral("伏筆重要度必須是整數。")));

    struct StatusCase {
        ordered_json stored;
        QString status;
    };
    // Status is kept only when it is exactly one of the five lowercase values. A different case, a
    // leading space, non-text or any other word all become "planned", because status text is not
    // trimmed before the check.
    const QList<StatusCase> statuses = {
        {"planned", "planned"},   {"planted", "planted"},     {"developing", "developing"},
        {"resolved", "resolved"}, {"abandoned", "abandoned"}, {"Planted", "planned"},
        {" planted", "planned"},  {nullptr, "planned"},       {"", "planned"},
        {5, "planned"},           {"已埋下", "planned"},
    };
    for (const StatusCase& c : statuses) {
        SCOPED_TRACE(c.stored.dump());
        ordered_json data = parsed(R"({"title": "玉佩"})");
        data["status"] = c.stored;
        EXPECT_EQ(ForeshadowItem::from_dict(data).status, c.status);
    }
    EXPECT_EQ(ForeshadowItem::from_dict(parsed(R"({"title": "玉佩"})")).status, "planned");
}

// Constructing from an Init applies the same cleaning as from_dict. A blank beat_id is replaced by
// 32 lowercase hex digits, and both stamps are set to the same UTC time.
TEST(StoryDesignRecordsTest, ConstructionInCodeCleansTheSameWay) {
    PlotBeat::Init beat_init;
    beat_init.title = QStringLiteral("\u3000相遇 ");
    beat_init.order = 0;
    beat_init.beat_id = QStringLiteral("  ");
    const PlotBeat made_beat(beat_init);
    EXPECT_EQ(made_beat.title, "相遇");
    EXPECT_EQ(made_beat.order, 1);
    EXPECT_THAT(made_beat.beat_id.toStdString(), testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_TRUE(UTC_STAMP.match(made_beat.created_at).hasMatch());
    EXPECT_EQ(made_beat.created_at, made_beat.updated_at);

    // Clamping also applies in code: order 10001 becomes 9999, and further down importance 7
    // becomes 5.
    beat_init.order = 10001;
    EXPECT_EQ(PlotBeat(beat_init).order, 9999);

    ForeshadowItem::Init item_init;
    item_init.title = QStringLiteral("玉佩");
    item_init.status = QStringLiteral("gone");
    item_init.importance = 0;
    const ForeshadowItem made_item(item_init);
    EXPECT_EQ(made_item.status, "planned");
    EXPECT_EQ(made_item.importance, 3);
    item_init.importance = 7;
    EXPECT_EQ(ForeshadowItem(item_init).importance, 5);

    StoryBlueprint::Init blueprint_init;
    blueprint_init.genre = QStringLiteral(" 奇幻\u3000");
    EXPECT_EQ(StoryBlueprint(blueprint_init).genre, "奇幻");
    StyleProfile::Init style_init;
    style_init.tone = QStringLiteral("\n冷峻\n");
    EXPECT_EQ(StyleProfile(style_init).tone, "冷峻");

    // Fields assigned later are kept as assigned.
    ForeshadowItem assigned = made_item;
    // Assigning a field after construction bypasses cleaning, so to_dict writes " odd " verbatim.
    assigned.status = QStringLiteral(" odd ");
    EXPECT_EQ(assigned.to_dict()["status"], " odd ");
}

// Titles count as blank after trimming, and false counts as blank too. Records and the document
// must be JSON objects, while beats and foreshadows must be lists; null is refused rather than
// read as empty. One bad beat makes the whole document fail.
TEST(StoryDesignRecordsTest, BlankTitlesAndValuesThatAreNoRecordsAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> action;
        QString message;
    };
    const QList<Case> cases = {
        {"beat without a title", [] { PlotBeat::from_dict(parsed("{}")); }, "大綱節點名稱不可空白。"},
        {"beat titled with white space", [] { PlotBeat::from_dict(parsed(R"({"title": " \u3000\n"})")); }, "大綱節點名稱不可空白。"},
        {"beat titled false", [] { PlotBeat::from_dict(parsed(R"({"title": false})")); }, "大綱節點名稱不可空白。"},
        {"beat made in code", [] { PlotBeat(PlotBeat::Init{}); }, "大綱節點名稱不可空白。"},
        {"beat that is a list", [] { PlotBeat::from_dict(parsed("[]")); }, "大綱節點格式不正確。"},
        {"beat that is a text", [] { PlotBeat::from_dict(parsed(R"("相遇")")); }, "大綱節點格式不正確。"},
        {"foreshadow without a title", [] { ForeshadowItem::from_dict(parsed(R"({"title": null})")); }, "伏筆名稱不可空白。"},
        {"foreshadow made in code", [] { ForeshadowItem(ForeshadowItem::Init{}); }, "伏筆名稱不可空白。"},
        {"foreshadow that is a number", [] { ForeshadowItem::from_dict(parsed("3")); }, "伏筆資料格式不正確。"},
        {"design that is a list", [] { StoryDesignDocument::from_dict(parsed("[]")); }, "故事設計資料格式不正確。"},
        {"design that is null", [] { StoryDesignDocument::from_dict(parsed("null")); }, "故事設計資料格式不正確。"},
        {"beats null", [] { StoryDesignDocument::from_dict(parsed(R"({"beats": null})")); }, "大綱與伏筆資料必須是清單。"},
        {"foreshadows an object", [] { StoryDesignDocument::from_dict(parsed(R"({"foreshadows": {}})")); },
         "大綱與伏筆資料必須是清單。"},
        {"one bad beat among good ones",
         [] { StoryDesignDocument::from_dict(parsed(R"({"beats": [{"title": "甲"}, {"title": ""}]})")); },
         "大綱節點名稱不可空白。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(c.action, refused_with(c.message));
    }
}

// Blueprint and style fall back to defaults when the stored value is not an object, instead of
// refusing it.
TEST(StoryDesignRecordsTest, BlueprintAndStyleNeverFailToRead) {
    for (const char* stored : {"[]", "\"藍圖\"", "null", "5"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(StoryBlueprint::from_dict(parsed(stored)), StoryBlueprint());
        EXPECT_EQ(StyleProfile::from_dict(parsed(stored)), StyleProfile());
    }
    const StoryBlueprint blueprint = StoryBlueprint::from_dict(parsed(R"({"genre": "武俠", "unknown": "x"})"));
    EXPECT_EQ(blueprint.genre, "武俠");
    // Unknown keys are dropped, leaving exactly the 11 blueprint fields.
    EXPECT_EQ(blueprint.to_dict().size(), 11u);

    const StoryDesignDocument document =
        StoryDesignDocument::from_dict(parsed(R"({"blueprint": [1], "style": null, "format_version": "any"})"));
    EXPECT_EQ(document.blueprint, StoryBlueprint());
    EXPECT_TRUE(document.beats.isEmpty());
    EXPECT_TRUE(document.foreshadows.isEmpty());
    EXPECT_EQ(document.to_context(), "");
}

// Empty or null stamps are replaced by the current UTC time. Non-empty stamps are kept verbatim,
// untrimmed, even when they are not timestamps.
TEST(StoryDesignRecordsTest, TimesAreFilledWhenMissingAndKeptAsStoredOtherwise) {
    const PlotBeat fresh = PlotBeat::from_dict(parsed(R"({"title": "甲", "created_at": "", "updated_at": null})"));
    EXPECT_TRUE(UTC_STAMP.match(fresh.created_at).hasMatch());
    EXPECT_TRUE(UTC_STAMP.match(fresh.updated_at).hasMatch());

    const ForeshadowItem kept =
        ForeshadowItem::from_dict(parsed(R"({"title": "乙", "created_at": " 昨天 ", "updated_at": "2020/1/1"})"));
    EXPECT_EQ(kept.created_at, " 昨天 ");
    EXPECT_EQ(kept.updated_at, "2020/1/1");

    // touch() changes only updated_at, so the fixture's OLD_TIME creation stamp survives.
    PlotBeat touched = beat(QStringLiteral("甲"), QStringLiteral("b1"));
    touched.touch();
    EXPECT_EQ(touched.created_at, OLD_TIME);
    EXPECT_NE(touched.updated_at, OLD_TIME);
    EXPECT_TRUE(UTC_STAMP.match(touched.updated_at).hasMatch());
}

// ordered_json keeps insertion order, so these key lists check the exact order that to_dict
// writes.
TEST(StoryDesignRecordsTest, RecordsListTheirFieldsInFileOrder) {
    const char* beat_keys[] = {"title", "act", "chapter_ref", "purpose", "conflict", "turning_point", "outcome",
                               "related_entities", "notes", "order", "beat_id", "created_at", "updated_at"};
    const char* item_keys[] = {"title", "setup", "planted_chapter", "clues", "payoff_plan", "payoff_chapter", "related_entities",
                               "notes", "status", "importance", "item_id", "created_at", "updated_at"};
    const char* blueprint_keys[] = {"genre", "target_reader", "premise", "theme", "core_conflict", "opening",
                                    "climax", "ending", "timeline_rules", "constraints", "notes"};
    const char* style_keys[] = {"viewpoint", "tense", "tone", "vocabulary", "sentence_rhythm", "pace",
                                "description_focus", "dialogue_style", "emotional_intensity", "humor_style",
                                "forbidden", "custom_rules"};
    auto keys_of = [](const ordered_json& data) {
        std::vector<std::string> keys;
        for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    EXPECT_EQ(keys_of(beat(QStringLiteral("甲"), QStringLiteral("b")).to_dict()),
              std::vector<std::string>(std::begin(beat_keys), std::end(beat_keys)));
    EXPECT_EQ(keys_of(foreshadow(QStringLiteral("乙"), QStringLiteral("f")).to_dict()),
              std::vector<std::string>(std::begin(item_keys), std::end(item_keys)));
    EXPECT_EQ(keys_of(StoryBlueprint().to_dict()), std::vector<std::string>(std::begin(blueprint_keys), std::end(blueprint_keys)));
    EXPECT_EQ(keys_of(StyleProfile().to_dict()), std::vector<std::string>(std::begin(style_keys), std::end(style_keys)));
    EXPECT_EQ(keys_of(StoryDesignDocument().to_dict()),
              (std::vector<std::string>{"format_version", "blueprint", "style", "beats", "foreshadows"}));
    // Order is written back as an integer, and a default foreshadow writes importance 3.
    EXPECT_TRUE(beat(QStringLiteral("甲"), QStringLiteral("b"), 4).to_dict()["order"].is_number_integer());
    EXPECT_EQ(foreshadow(QStringLiteral("乙"), QStringLiteral("f")).to_dict()["importance"], 3);
}

// Only non-empty fields appear, each as a label and value, joined by newlines. Multi-line values
// are kept as they are, and an empty blueprint gives empty text.
TEST(StoryDesignRecordsTest, ContextTextsOfEachRecord) {
    StoryBlueprint::Init blueprint_init;
    blueprint_init.genre = QStringLiteral("奇幻");
    blueprint_init.premise = QStringLiteral("少年尋父\n遠行");
    blueprint_init.notes = QStringLiteral("備用");
    EXPECT_EQ(StoryBlueprint(blueprint_init).to_context(), "作品類型：奇幻\n核心概念：少年尋父\n遠行\n補充備註：備用");
    EXPECT_EQ(StoryBlueprint().to_context(), "");

    StyleProfile::Init style_init;
    style_init.viewpoint = QStringLiteral("第三人稱");
    style_init.custom_rules = QStringLiteral("少用成語");
    EXPECT_EQ(StyleProfile(style_init).to_context(), "敘事視角：第三人稱\n自訂寫作規則：少用成語");

    PlotBeat::Init beat_init;
    beat_init.title = QStringLiteral("相遇");
    beat_init.order = 12;
    beat_init.act = QStringLiteral("第一幕");
    beat_init.turning_point = QStringLiteral("認出玉佩");
    beat_init.notes = QStringLiteral("雨夜");
    // Beat context starts with "order. title" and then lists the other filled fields.
    EXPECT_EQ(PlotBeat(beat_init).to_context(), "12. 相遇\n幕／篇章：第一幕\n轉折：認出玉佩\n備註：雨夜");

    ForeshadowItem::Init item_init;
    item_init.title = QStringLiteral("玉佩");
    item_init.status = QStringLiteral("planted");
    item_init.importance = 4;
    item_init.setup = QStringLiteral("母親遺物");
    item_init.planted_chapter = QStringLiteral("第3章");
    item_init.payoff_plan = QStringLiteral("揭示身世");
    item_init.payoff_chapter = QStringLiteral("第40章");
    // Foreshadow context always has title, status label and "importance/5". The planted chapter
    // comes before the setup text and the payoff chapter before the payoff plan, which differs
    // from the stored field order.
    EXPECT_EQ(ForeshadowItem(item_init).to_context(),
              "伏筆：玉佩\n狀態：已埋下\n重要度：4/5\n埋設章節：第3章\n埋設內容：母親遺物\n回收章節：第40章\n回收方式：揭示身世");
    EXPECT_EQ(foreshadow(QStringLiteral("空"), QStringLiteral("f")).to_context(), "伏筆：空\n狀態：預計埋設\n重要度：3/5");
}

// Document context has headed sections for blueprint, style, beats and foreshadows, separated by
// blank lines, with blank lines between entries too. Beats are sorted by order ascending, and ties
// keep stored order, so B stays ahead of A.
TEST(StoryDesignRecordsTest, DesignContextSortsBeatsStablyAndLeavesOutEmptySections) {
    StoryDesignDocument document;
    document.beats = {beat(QStringLiteral("B"), QStringLiteral("1"), 2), beat(QStringLiteral("A"), QStringLiteral("2"), 2),
                      beat(QStringLiteral("C"), QStringLiteral("3"), 1)};
    document.foreshadows = {foreshadow(QStringLiteral("玉佩"), QStringLiteral("f1")), foreshadow(QStringLiteral("信"), QStringLiteral("f2"))};
    EXPECT_EQ(document.to_context(),
              "大綱節點：\n1. C\n\n2. B\n\n2. A\n\n伏筆追蹤：\n伏筆：玉佩\n狀態：預計埋設\n重要度：3/5\n\n"
              "伏筆：信\n狀態：預計埋設\n重要度：3/5");
    // The stored order itself is untouched.
    EXPECT_EQ(document.beats.front().title, "B");

    StoryBlueprint::Init blueprint_init;
    blueprint_init.genre = QStringLiteral("奇幻");
    document.blueprint = StoryBlueprint(blueprint_init);
    StyleProfile::Init style_init;
    style_init.tone = QStringLiteral("冷峻");
    document.style = StyleProfile(style_init);
    // Empty sections are left out entirely, with no heading and no extra blank line, here the
    // beats section.
    document.beats.clear();
    document.foreshadows.removeLast();
    EXPECT_EQ(document.to_context(), "全書藍圖：\n作品類型：奇幻\n\n文筆風格規則：\n整體語調：冷峻\n\n伏筆追蹤：\n伏筆：玉佩\n狀態：預計埋設\n重要度：3/5");
    EXPECT_EQ(StoryDesignDocument().to_context(), "");
}

// Reading the written dictionary again gives the same dictionary. The text order "3" is normalised
// to integer 3, and an id shared by a beat and a foreshadow is kept in both.
TEST(StoryDesignRecordsTest, ADesignReadBackFromItsDictionaryIsEqual) {
    const ordered_json stored = parsed(R"({
        "format_version": 1,
        "blueprint": {"genre": "奇幻", "ending": "團圓"},
        "style": {"pace": "快"},
        "beats": [{"title": "甲", "order": "3", "purpose": "引子"}, {"title": "乙", "beat_id": "same"}],
        "foreshadows": [{"title": "丙", "status": "resolved", "importance": 5, "item_id": "same"}]
    })");
    const StoryDesignDocument first = StoryDesignDocument::from_dict(stored);
    const ordered_json once = first.to_dict();
    EXPECT_EQ(StoryDesignDocument::from_dict(once).to_dict(), once);
    EXPECT_EQ(once["beats"][0]["order"], 3);
    EXPECT_EQ(once["beats"][1]["beat_id"], "same");
    EXPECT_EQ(once["foreshadows"][0]["item_id"], "same");
    // A known status is mapped to its label, while an unknown status is returned unchanged.
    EXPECT_EQ(foreshadow_status_label(QStringLiteral("developing")), "持續發展");
    EXPECT_EQ(foreshadow_status_label(QStringLiteral("odd")), "odd");
}
