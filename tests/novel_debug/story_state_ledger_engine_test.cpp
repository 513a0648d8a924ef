/*
 * Tests StoryStateLedgerEngine. It starts each character from their record card and the world
 * entries, reads the chapters sentence by sentence for changes in life, health, location, age,
 * items and skills, and returns the events, the final states, issues and the checks it ran. The
 * helpers build a fixed cast, chapters, world and map records, and render events as one line each
 * so a whole ledger compares at once. An engine given a book folder also reads approved story
 * events from the book's store; these come before the text rules of their sentence, and a store
 * that cannot be used counts as empty. The last tests check that a build resumed through
 * LedgerResume always equals a build from scratch.
 */
#include "app/books/book_paths.h"
#include "tests/support/utf8.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/hashing.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_entry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

#include <gtest/gtest.h>

#include <ostream>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace story_state_ledger_engine_test {

namespace {

QStringList texts(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* s : list) out.append(utf8(s));
    return out;
}

// Name and id are set over whatever the init holds, so a case passes only the other card fields.
Character person(const char* id, const char* name, Character::Init init = {}) {
    init.name = utf8(name);
    init.character_id = utf8(id);
    return Character(init);
}

// 林凡 (a man), 蘇雪 (a woman) and 周青.
QList<Character> cast() {
    return {person("lin", "林凡", {.alias = utf8("小凡"), .custom_fields = {{utf8("性別"), utf8("男")}}}),
            person("su", "蘇雪", {.custom_fields = {{utf8("性別"), utf8("女")}}}), person("zhou", "周青")};
}

Chapter chapter(const char* id, const char* content, const char* title = nullptr) {
    // Without a title, the chapter is called 第<id>章. Issues take the chapter title as their
    // location.
    return Chapter(title ? utf8(title) : utf8("第") + utf8(id) + utf8("章"), utf8(content), {}, {}, utf8(id));
}

NovelDocument novel(QList<Chapter> chapters) { return NovelDocument(utf8("測試"), chapters); }

WorldEntry entry(const char* category, const char* name, WorldFields fields = {}) {
    return WorldEntry(utf8(category), utf8(name), fields);
}

MapEntry city(const char* name) {
    MapEntry::Init init;
    init.kind = MapEntry::CITY;
    init.name = utf8(name);
    return MapEntry(init);
}

// "character: type before→after @chapter:sentence" for each event, so a whole ledger compares at once.
QStringList lines_of(const StateLedgerResult& result) {
    QStringList lines;
    for (const StateEvent& e : result.events) {
        lines.append(QStringLiteral("%1: %2 %3→%4 @%5:%6")
                         .arg(e.character_name(), e.event_type(), e.before(), e.after(), e.chapter_id())
                         .arg(e.sentence_index()));
    }
    return lines;
}

// By default the three-person cast, with no world or map records.
struct Records {
    QList<Character> characters = cast();
    QList<WorldEntry> world;
    QList<MapEntry> map;
};

// The default engine has no book folder, so it reads no story events (see
// WithoutABookFolderNoStoryEventsAreRead).
StateLedgerResult build(const QList<Chapter>& chapters, const Records& records = {},
                        const StoryStateLedgerEngine& engine = StoryStateLedgerEngine()) {
    return engine.build(novel(chapters), records.characters, records.world, records.map);
}

// Records a failure when the character has no state, then hands back an empty state so the test
// can go on.
CharacterState state_of(const StateLedgerResult& result, const char* id) {
    const std::optional<CharacterState> state = result.state(utf8(id));
    EXPECT_TRUE(state.has_value()) << id;
    return state.value_or(CharacterState({}));
}

const QString TIMELINE_CHECK = utf8("一致性：人物狀態時間軸與傷勢過渡");
const QString APPROVED_CHECK = utf8("結構化事件中心：已核准事件優先");

}  // namespace

TEST(StoryStateLedgerEngine, StartsFromTheRecordsAndEndsWithEveryCharacterInListOrder) {
    Records records;
    records.characters = {
        person("a", "甲", {.alias = utf8("小虎、虎哥"), .age = utf8("約 1000 歲"), .status = utf8("已於戰中身亡"),
                           .abilities = utf8("擅長雷光斬")}),
        person("b", "乙", {.age = utf8("十七"), .status = utf8("健在")}),
        person("c", "丙", {.age = utf8("１７歲")}),
    };
    records.world = {
        entry("item", "玉珮", {{utf8("owner"), utf8("小虎、虎哥")}}),  // the whole alias is one token
        entry("equipment", "青鋼劍", {{utf8("owner"), utf8("乙")}}),
        entry("item", "木盒", {{utf8("owner"), utf8("虎哥")}}),        // a piece of the alias is no token
        entry("skill", "雷光斬"),
        entry("skill", "御風術", {{utf8("users"), utf8("甲與乙")}}),
        entry("monster", "石像", {{utf8("owner"), utf8("甲")}}),       // neither item nor equipment
    };
    // With no chapters, the states come from the records alone, in the order of the character
    // list.
    const StateLedgerResult result = build({}, records);
    EXPECT_TRUE(result.events.isEmpty());
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_EQ(result.checks, QStringList{TIMELINE_CHECK});
    ASSERT_EQ(result.states.size(), 3);
    // 約 1000 歲 keeps its first three digits, and 已於戰中身亡 reads as dead. The owner field 小虎、虎哥
    // matches because it equals the whole alias. Skills come from the abilities text naming 雷光斬
    // and from a users field naming 甲, listed in code point order.
    EXPECT_EQ(result.states[0].fields(), CharacterState::Fields({
                                             .character_id = utf8("a"),
                                             .character_name = utf8("甲"),
                                             .age = utf8("100 歲"),
                                             .life = utf8("死亡"),
                                             .health = utf8("未記錄"),
                                             .location = utf8("未知"),
                                             .items = texts({"玉珮"}),
                                             .known_skills = texts({"御風術", "雷光斬"}),
                                         }));
    // 十七 is written in Chinese numerals and stays unconfirmed; 健在 reads as alive.
    EXPECT_EQ(result.states[1].age(), utf8("未確認"));
    EXPECT_EQ(result.states[1].life(), utf8("存活"));
    EXPECT_EQ(result.states[1].items(), texts({"青鋼劍"}));
    EXPECT_EQ(result.states[1].known_skills(), texts({"御風術"}));
    EXPECT_EQ(result.states[2].age(), utf8("１７ 歲"));  // full-width digits kept as written
}

TEST(StoryStateLedgerEngine, WithoutCharactersThereIsNothingButTheCheck) {
    Records records;
    records.characters = {};
    // The sentences hold injury and place words, yet with no characters nothing is tracked.
    const StateLedgerResult result = build({chapter("1", "林凡受傷了。他來到長安。")}, records);
    EXPECT_TRUE(result.events.isEmpty());
    EXPECT_TRUE(result.states.isEmpty());
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_EQ(result.checks, QStringList{TIMELINE_CHECK});
}

TEST(StoryStateLedgerEngine, ACharacterDeadOnTheCardWhoActsIsReportedOnceUntilRevived) {
    Records records;
    records.characters = {person("lin", "林凡", {.status = utf8("已死亡")}), person("su", "蘇雪")};
    const StateLedgerResult result = build(
        {
            chapter("1", "蘇雪在回憶裡看見林凡。林凡拔劍而起。林凡又笑了。", "重逢"),
            chapter("2", "林凡走進院子。"),
        },
        records);
    // The dead card owner is reported once, at the first chapter, even though that first mention
    // is a memory. Later acting sentences and chapters add nothing.
    ASSERT_EQ(result.issues.size(), 1);
    EXPECT_EQ(result.issues[0].fields(), NovelIssue::Fields({
                                             .severity = utf8("warning"),
                                             .category = utf8("一致性：人物狀態"),
                                             .location = utf8("重逢"),
                                             .message = utf8("林凡 的人物資料標示為死亡，正文卻主動出現，且未偵測到復活或假死說明。"),
                                             .suggestion = utf8("確認人物資料是否仍適用；若已復活，補上事件並更新人物狀態。"),
                                             .chapter_id = utf8("1"),
                                             .target_type = utf8("character"),
                                             .target_id = utf8("lin"),
                                         }));
    // Acting while dead leaves the life state alone and records no event, only the issue.
    EXPECT_TRUE(result.events.isEmpty());

    // Revived first: the text now owns the life state and nothing is reported.
    const StateLedgerResult revived = build({chapter("1", "林凡在祭壇上復活。林凡拔劍而起。")}, records);
    EXPECT_TRUE(revived.issues.isEmpty());
    // 復活 is in sentence 1, before the acting sentence, so the life change happens first and the
    // acting is no longer a fault.
    EXPECT_EQ(lines_of(revived), texts({"林凡: life 死亡→存活 @1:1"}));
    EXPECT_EQ(state_of(revived, "lin").life(), utf8("存活"));
}

TEST(StoryStateLedgerEngine, ADeathMarkerBelongsToTheNearestNamedCharacter) {
    Records records;
    records.characters = {person("yue", "林月"), person("xing", "星辰")};
    const StateLedgerResult result = build({chapter("1", "林月和星辰目睹了敵將死亡。")}, records);
    // 死亡 lies closer to 星辰 than to 林月, so only 星辰 dies.
    EXPECT_EQ(lines_of(result), texts({"星辰: life 存活→死亡 @1:1"}));
    EXPECT_EQ(state_of(result, "yue").life(), utf8("存活"));
}

TEST(StoryStateLedgerEngine, APronounOnlySentenceChangesNoState) {
    // Sentences whose only subject is 他 or 她 change nothing, even right after a sentence that
    // names 林凡. Compare TheResolverRemembersActorsAcrossChapters, where the pronoun's sentence
    // also names characters.
    const StateLedgerResult result = build({chapter("1", "林凡走了很久。他受傷了。她死去。他來到長安。")},
                                           {.world = {}, .map = {city("長安")}});
    EXPECT_TRUE(result.events.isEmpty());
    EXPECT_EQ(state_of(result, "lin").health(), utf8("未記錄"));
}

TEST(StoryStateLedgerEngine, PlaceChangesOnlyWhenTheSentenceSettlesWhoAndWhere) {
    struct Case {
        const char* content;
        QStringList expected;
    };
    const Case cases[] = {
        {"林凡在長安。", texts({"林凡: location 未知→長安 @1:1"})},                  // one character, one place
        {"林凡與蘇雪在長安。", {}},                                                  // two characters, no movement word
        {"林凡在長安與洛陽之間。", {}},                                               // two places
        {"蘇雪看著林凡前往洛陽。", texts({"林凡: location 未知→洛陽 @1:1"})},        // the movement word's owner
        {"林凡在長安。林凡在長安。林凡回到洛陽。",
         texts({"林凡: location 未知→長安 @1:1", "林凡: location 長安→洛陽 @1:3"})},  // no event for no change
    };
    Records records;
    records.map = {city("長安")};
    records.world = {entry("location", "洛陽"), entry("location", "長安")};  // a repeated place counts once
    for (const Case& c : cases) EXPECT_EQ(lines_of(build({chapter("1", c.content)}, records)), c.expected) << c.content;
}

// profile_age takes the first three digits of the first digit run anywhere in the text and adds 歲,
// even with no age word there. stated_age needs one to three digits right before 歲, blanks allowed
// between. It skips 0 and values above 199 and moves on to a later match, and it never reads a
// longer digit run.
TEST(StoryStateLedgerEngine, ReadsAgesOfOneToThreeDigitsBeforeTheAgeWord) {
    struct Case {
        const char* text;
        const char* profile;  // as a card's age text
        const char* stated;   // as a sentence
    };
    const Case cases[] = {
        {"17歲", "17 歲", "17 歲"},
        {"１７ 歲", "１７ 歲", "１７ 歲"},                // full-width digits kept as written, a blank before 歲
        {"約 １０００ 歲", "１００ 歲", ""},
        {"十七歲", "", ""},                               // Chinese numerals are not read
        {"約 1000 歲", "100 歲", ""},                     // the card takes the first three digits
        {"250 歲", "250 歲", ""},                         // above 199 in a sentence
        {"0歲", "0 歲", ""},
        {"007歲", "007 歲", "007 歲"},                    // digits as written
        {"他 3 歲那年，今年 18 歲", "3 歲", "3 歲"},     // the first one
        {"2023年2月30日生，年 0 歲，後來 45 歲", "202 歲", "45 歲"},
        {"1234567890123456789012345678901234567890歲", "123 歲", ""},
        {"第1234567890123456789012345678901234567890天，12\u3000歲", "123 歲", "12 歲"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoryStateLedgerEngine::profile_age(utf8(c.text)), utf8(c.profile)) << c.text;
        EXPECT_EQ(StoryStateLedgerEngine::stated_age(utf8(c.text)), utf8(c.stated)) << c.text;
    }
}

TEST(StoryStateLedgerEngine, AnAgeStatedAgainIsRecordedAgain) {
    Records records;
    records.characters = {person("lin", "林凡", {.age = utf8("十六")}), person("su", "蘇雪", {.age = utf8("20")})};
    // 林凡's card 十六 cannot be read, so his age starts as 未確認; 蘇雪's card 20 becomes 20 歲. 250 and
    // 1000 are out of range and give no event.
    const StateLedgerResult result = build(
        {chapter("1", "林凡今年17歲。林凡今年17歲。林凡已經250歲。林凡說他1000歲。蘇雪看著遠方說自己21歲。")}, records);
    // Stating the same age again still records an event, even 17 歲→17 歲.
    EXPECT_EQ(lines_of(result), texts({"林凡: age 未確認→17 歲 @1:1", "林凡: age 17 歲→17 歲 @1:2",
                                       "蘇雪: age 20 歲→21 歲 @1:5"}));
}

// A wound followed by healthy words without a recovery word gives 健康（缺少過渡） and a warning, at most
// one per chapter. A recovery word such as 恢復 gives plain 健康 and no issue.
TEST(StoryStateLedgerEngine, AWoundShownHealedWithoutRecoveryIsReportedOncePerChapter) {
    const StateLedgerResult result = build({
        chapter("1", "林凡受傷了。林凡毫髮無傷地走出來。林凡又受傷了。林凡健步如飛。", "激戰"),
        chapter("2", "林凡奄奄一息。林凡的傷勢恢復了。林凡骨折了。林凡行動自如。"),
    });
    EXPECT_EQ(lines_of(result), texts({
                                    "林凡: health 未記錄→受傷 @1:1",
                                    "林凡: health 受傷→健康（缺少過渡） @1:2",
                                    "林凡: health 健康（缺少過渡）→受傷 @1:3",
                                    "林凡: health 受傷→健康（缺少過渡） @1:4",
                                    "林凡: health 健康（缺少過渡）→重傷 @2:1",
                                    "林凡: health 重傷→健康 @2:2",
                                    "林凡: health 健康→受傷 @2:3",
                                    "林凡: health 受傷→健康（缺少過渡） @2:4",
                                }));
    // Chapter 1 has two unexplained recoveries but is reported once; chapter 2 has one of its own.
    ASSERT_EQ(result.issues.size(), 2);
    EXPECT_EQ(result.issues[0].fields(), NovelIssue::Fields({
                                             .severity = utf8("warning"),
                                             .category = utf8("一致性：傷勢狀態"),
                                             .location = utf8("激戰"),
                                             .message = utf8("林凡 先前處於「受傷」，本章直接呈現健康行動，但未找到治療或康復過渡。"),
                                             .suggestion = utf8("補上治療、休養或時間經過，或調整健康描述。"),
                                             .chapter_id = utf8("1"),
                                         }));
    EXPECT_EQ(result.issues[1].chapter_id(), utf8("2"));
    EXPECT_EQ(state_of(result, "lin").health(), utf8("健康（缺少過渡）"));

    // Shown healthy twice after one wound: one issue; the second time he is no longer wounded.
    const StateLedgerResult twice = build({chapter("1", "林凡受傷了。林凡毫髮無傷。林凡毫髮無傷。")});
    EXPECT_EQ(twice.issues.size(), 1);
    EXPECT_EQ(lines_of(twice), texts({"林凡: health 未記錄→受傷 @1:1", "林凡: health 受傷→健康（缺少過渡） @1:2"}));

    // Healthy words without a wound before change nothing.
    EXPECT_TRUE(build({chapter("1", "林凡毫髮無傷。")}).events.isEmpty());
}

TEST(StoryStateLedgerEngine, ItemsAreGainedLostAndHandedOver) {
    Records records;
    records.world = {entry("equipment", "青鋼劍", {{utf8("owner"), utf8("林凡")}}), entry("item", "玉珮")};
    const StateLedgerResult result = build(
        {chapter("1", "蘇雪遺失了玉珮。"     // not held: nothing
                      "林凡拿起青鋼劍。"     // already held
                      "林凡把青鋼劍交給蘇雪。"
                      "蘇雪撿起玉珮。"
                      "周青看著蘇雪拿著青鋼劍與玉珮。"  // 蘇雪 is nearest to the marker
                      "蘇雪的玉珮被奪走了。")},
        records);
    // Taking an item already held still records an event, with 已持有 as the before value. A handover
    // gives the giver and the receiver one event each in the same sentence.
    EXPECT_EQ(lines_of(result), texts({
                                    "林凡: item 已持有 青鋼劍→持有 青鋼劍 @1:2",
                                    "林凡: item 持有 青鋼劍→交給 蘇雪 @1:3",
                                    "蘇雪: item 未持有 青鋼劍→持有 青鋼劍 @1:3",
                                    "蘇雪: item 未持有 玉珮→持有 玉珮 @1:4",
                                    "蘇雪: item 已持有 青鋼劍→持有 青鋼劍 @1:5",
                                    "蘇雪: item 已持有 玉珮→持有 玉珮 @1:5",
                                    "蘇雪: item 持有 玉珮→失去 玉珮 @1:6",
                                }));
    // After the handover, 林凡 holds nothing and 蘇雪 keeps the sword; only the pendant was taken from
    // her.
    EXPECT_TRUE(state_of(result, "lin").items().isEmpty());
    EXPECT_EQ(state_of(result, "su").items(), texts({"青鋼劍"}));
}

TEST(StoryStateLedgerEngine, SkillsUsedAreRecordedAtEverySentence) {
    Records records;
    records.world = {entry("skill", "雷光斬"), entry("skill", "御風術")};
    const StateLedgerResult result =
        build({chapter("1", "林凡施展雷光斬。林凡施展雷光斬與御風術。林凡想起雷光斬。")}, records);
    // 施展 records a use every time, even of a skill used before. 想起 names a skill but is not a use.
    EXPECT_EQ(lines_of(result), texts({"林凡: skill —→雷光斬 @1:1", "林凡: skill —→雷光斬 @1:2",
                                       "林凡: skill —→御風術 @1:2"}));
    // Used skills come out in code point order, not in the order of use.
    EXPECT_EQ(state_of(result, "lin").used_skills(), texts({"御風術", "雷光斬"}));
}

TEST(StoryStateLedgerEngine, TheResolverRemembersActorsAcrossChapters) {
    // The injury word lies too far from both names; 他 is resolved through the recent actors, and
    // 林凡 was remembered at the end of the previous chapter.
    const char* far_sentence = "林凡與蘇雪並肩走過漫長的山路、河谷、荒原與城鎮，最後在城門前停下，他受傷了。";
    const StateLedgerResult result = build({chapter("1", "林凡獨自離開。"), chapter("2", far_sentence)});
    EXPECT_EQ(lines_of(result), texts({"林凡: health 未記錄→受傷 @2:1"}));

    // With nobody remembered the same sentence settles nothing.
    EXPECT_TRUE(build({chapter("2", far_sentence)}).events.isEmpty());
}

TEST(StoryStateLedgerEngine, EventsCarryTheChapterAndTheSentenceCutTo500Characters) {
    // A million-character line without an end mark is one sentence. It also shows that scanning it
    // finishes within the test.
    const QString long_line = utf8("林凡受傷了") + QString(1'000'000, QChar(u'啊'));  // one line without an end mark
    const StateLedgerResult result = build({chapter("1", "序。"), Chapter(utf8("長夜"), long_line, {}, {}, utf8("2"))});
    ASSERT_EQ(result.events.size(), 1);
    // chapter_index counts chapters by position from 1, so the second chapter is 2 whatever its
    // id. The evidence keeps the first 500 characters of the sentence.
    EXPECT_EQ(result.events[0].fields(), StateEvent::Fields({
                                             .chapter_index = 2,
                                             .chapter_id = utf8("2"),
                                             .chapter_title = utf8("長夜"),
                                             .sentence_index = 1,
                                             .character_id = utf8("lin"),
                                             .character_name = utf8("林凡"),
                                             .event_type = utf8("health"),
                                             .before = utf8("未記錄"),
                                             .after = utf8("受傷"),
                                             .evidence = long_line.left(500),
                                         }));
    EXPECT_EQ(result.events[0].event_label(), utf8("傷勢狀態"));
}

TEST(StoryStateLedgerEngine, TextFixturesNumberSentencesAsTheSplitDoes) {
    struct Case {
        const char* name;
        QString content;
        QStringList expected;
    };
    // Sentences end at end marks and at line ends, CRLF included. Blank lines and a doubled 。 add
    // no empty sentence, and a last line without a mark still counts. Date-like and forty-digit
    // numbers neither split sentences nor read as ages.
    const Case cases[] = {
        {"CRLF line ends", utf8("林凡在長安。\r\n\r\n林凡受傷了\r\n林凡今年１８歲。\r\n"),
         texts({"林凡: location 未知→長安 @1:1", "林凡: health 未記錄→受傷 @1:2", "林凡: age 未確認→１８ 歲 @1:3"})},
        {"forty-digit runs", utf8("第1234567890123456789012345678901234567890天，林凡受傷了。第9999999999999999999999999999999999999999章，林凡1234歲。"),
         texts({"林凡: health 未記錄→受傷 @1:1"})},
        {"invalid dates", utf8("2023年2月30日，林凡在長安。0年0月0日，林凡33歲。"),
         texts({"林凡: location 未知→長安 @1:1", "林凡: age 未確認→33 歲 @1:2"})},
        {"end marks on the last line", utf8("林凡受傷了。。林凡在長安"),
         texts({"林凡: health 未記錄→受傷 @1:1", "林凡: location 未知→長安 @1:2"})},
    };
    Records records;
    records.map = {city("長安")};
    for (const Case& c : cases) EXPECT_EQ(lines_of(build({Chapter(utf8("一"), c.content, {}, {}, utf8("1"))}, records)), c.expected) << c.name;
}

namespace {

// A temporary book whose story-event store holds the given events.
class LedgerBook {
public:
    // The store is written only when there are events, so a LedgerBook made without any has no
    // store file at all.
    explicit LedgerBook(const QList<StoryEvent>& events = {}) {
        if (!events.isEmpty()) StoryEventRepository(store_path()).save_all(events);
    }
    QString root() const { return folder_.path(); }
    QString store_path() const { return BookPaths(root()).story_events(); }
    // An engine rooted at this book reads the book's story-event store.
    StoryStateLedgerEngine engine() const { return StoryStateLedgerEngine(root()); }

private:
    TempFolder folder_;
};

// An approved event of chapter 1 by 林凡, with the values `set` gives it.
StoryEvent approved(const char* id, const char* type, qint64 sequence,
                    const std::function<void(StoryEvent::Fields&)>& set = [](StoryEvent::Fields&) {}) {
    // `set` runs first. Id, type and sequence always come from the arguments, while chapter,
    // chapter title and actor are filled in only where `set` left them empty. The timestamps are
    // fixed.
    StoryEvent::Fields f;
    set(f);
    f.event_id = utf8(id);
    f.event_type = utf8(type);
    f.sequence = sequence;
    if (f.chapter_id.isEmpty()) f.chapter_id = utf8("1");
    if (f.chapter_title.isEmpty()) f.chapter_title = utf8("舊標題");
    if (f.actor_name.isEmpty()) f.actor_name = utf8("林凡");
    f.created_at = testenv::OLD_TIME;
    f.updated_at = testenv::OLD_TIME;
    return StoryEvent(f);
}

// Sentence 1 holds a place and an injury, sentence 2 a skill use, sentence 3 an item taken.
const char* const STORY = "林凡在長安受傷了。林凡施展雷光斬。林凡拿起玉珮。";

// The text rules alone give 長安, 受傷, a 雷光斬 use and the pendant in STORY's three sentences, so each
// approved event's effect shows as a difference from these.
Records story_records() {
    Records records;
    records.map = {city("長安"), city("洛陽")};
    records.world = {entry("skill", "雷光斬"), entry("item", "玉珮")};
    return records;
}

}  // namespace

TEST(StoryStateLedgerEngine, ApprovedEventsComeFirstAndSilenceTheirTypeForTheSentence) {
    const auto moved = [](StoryEvent::Fields& f) {
        f.location_name = utf8("洛陽");
        f.evidence = utf8("林凡抵達洛陽。");
    };
    const auto hurt = [](StoryEvent::Fields& f) {
        f.content = utf8("骨折");
        f.context_evidence = texts({"前一句", "這一句"});
    };
    const auto sword_to_su = [](StoryEvent::Fields& f) {
        f.object_name = utf8("玉珮");
        f.recipient_name = utf8(" 蘇雪 ");
    };
    const LedgerBook book({
        approved("e1", "location", 1, moved),
        approved("e2", "health", 1, hurt),
        approved("e3", "skill_use", 2),                      // no skill named: still silences the skill rule
        approved("e4", "item_transfer", 3, sword_to_su),     // not held: no event, but 蘇雪 gets it
        approved("e5", "dialogue", 3),                        // another type: nothing
        approved("e6", "age", 3, [](StoryEvent::Fields& f) { f.actor_name = utf8("不存在的人"); f.content = utf8("30 歲"); }),  // no such character
    });
    const StateLedgerResult result = build({chapter("1", STORY)}, story_records(), book.engine());
    // Approved events of sentence 1 replace what the text says there: 洛陽 instead of 長安, and 骨折
    // instead of 受傷.
    EXPECT_EQ(lines_of(result), texts({"林凡: location 未知→洛陽 @1:1", "林凡: health 未記錄→骨折 @1:1"}));
    // Evidence comes from the event's own evidence, or else from its context lines joined by
    // newlines. The chapter title comes from the event, not from the chapter.
    EXPECT_EQ(result.events[0].evidence(), utf8("林凡抵達洛陽。"));
    EXPECT_EQ(result.events[0].chapter_title(), utf8("舊標題"));
    EXPECT_EQ(result.events[1].evidence(), utf8("前一句\n這一句"));
    EXPECT_EQ(result.checks, texts({"一致性：人物狀態時間軸與傷勢過渡", "結構化事件中心：已核准事件優先"}));
    const CharacterState lin = state_of(result, "lin");
    EXPECT_EQ(lin.location(), utf8("洛陽"));
    EXPECT_EQ(lin.health(), utf8("骨折"));
    // e3 names no skill, so it gives no event, yet the text rule for 雷光斬 in sentence 2 is silenced
    // all the same.
    EXPECT_TRUE(lin.used_skills().isEmpty());
    EXPECT_TRUE(lin.items().isEmpty());  // the transfer silenced the item rule of sentence 3
    // The recipient name is trimmed, so " 蘇雪 " finds 蘇雪. She gets the pendant with no event line,
    // since 林凡 never held it.
    EXPECT_EQ(state_of(result, "su").items(), texts({"玉珮"}));
}

TEST(StoryStateLedgerEngine, ApprovedValuesFollowTheirFieldOrderAndLaterRulesStillApply) {
    const LedgerBook book({
        approved("e1", "health", 1, [](StoryEvent::Fields& f) { f.target_name = utf8("中毒"); }),
        approved("e2", "life", 2, [](StoryEvent::Fields& f) { f.object_name = utf8("昏迷"); f.content = utf8("不省人事"); }),
        approved("e3", "age", 2, [](StoryEvent::Fields& f) { f.content = utf8("三十"); }),
        approved("e4", "item_gain", 3, [](StoryEvent::Fields& f) { f.target_name = utf8("令牌"); }),
        approved("e5", "item_loss", 3, [](StoryEvent::Fields& f) { f.object_name = utf8("令牌"); }),
        approved("e6", "item_gain", 4),  // no item: skipped, so the sentence rule still runs
        approved("e7", "skill_use", 5, [](StoryEvent::Fields& f) { f.target_name = utf8("御風術"); }),
        approved("e8", "skill_use", 5, [](StoryEvent::Fields& f) { f.object_name = utf8("御風術"); }),  // already used: no second event
    });
    Records records;
    records.world = {entry("item", "玉珮")};
    const StateLedgerResult result = build(
        {chapter("1", "林凡走著。林凡停下。林凡看著令牌。林凡拿起玉珮。林凡出手。林凡的傷口痊癒了。")}, records,
        book.engine());
    // target_name alone serves (e1, e4, e7), and object_name is preferred to content (e2 becomes
    // 昏迷, not 不省人事). e8 uses the skill e7 already used in sentence 5, so only one event results.
    // The text rules still run after the approved events: 拿起玉珮 in sentence 4 and 痊癒 in sentence 6.
    EXPECT_EQ(lines_of(result), texts({
                                    "林凡: health 未記錄→中毒 @1:1",
                                    "林凡: life 存活→昏迷 @1:2",
                                    "林凡: age 未知→三十 @1:2",
                                    "林凡: item 未持有 令牌→持有 令牌 @1:3",
                                    "林凡: item 持有 令牌→失去 令牌 @1:3",
                                    "林凡: item 未持有 玉珮→持有 玉珮 @1:4",
                                    "林凡: skill —→御風術 @1:5",
                                    "林凡: health 中毒→健康 @1:6",
                                }));
    const CharacterState lin = state_of(result, "lin");
    EXPECT_EQ(lin.life(), utf8("昏迷"));
    EXPECT_EQ(lin.age(), utf8("三十"));
}

TEST(StoryStateLedgerEngine, ApprovedEventsApplyOnlyAtTheirSentenceOfTheSameText) {
    const QString digest = sha256_hex(utf8(STORY));
    // An approved event applies only when its chapter id matches and its sequence lies between 1
    // and the chapter's sentence count. It must also not be revoked, and a source hash, when set,
    // must equal the SHA-256 of the chapter content.
    const LedgerBook book({
        approved("stale", "location", 1, [](StoryEvent::Fields& f) { f.location_name = utf8("洛陽"); f.source_hash = QString(64, u'0'); }),
        approved("zero", "health", 0, [](StoryEvent::Fields& f) { f.content = utf8("骨折"); }),
        approved("beyond", "health", 4, [](StoryEvent::Fields& f) { f.content = utf8("骨折"); }),
        approved("other", "health", 1, [](StoryEvent::Fields& f) { f.chapter_id = utf8("2"); f.content = utf8("骨折"); }),
        approved("current", "skill_use", 2, [&](StoryEvent::Fields& f) { f.object_name = utf8("御風術"); f.source_hash = digest; }),
        approved("revoked", "life", 3, [](StoryEvent::Fields& f) {
            f.content = utf8("死亡");
            f.status = StoryEvent::REVOKED;
        }),
    });
    const StateLedgerResult result = build({chapter("1", STORY)}, story_records(), book.engine());
    // The ignored events leave the text rules of their sentences in force.
    EXPECT_EQ(lines_of(result), texts({
                                    "林凡: health 未記錄→受傷 @1:1",
                                    "林凡: location 未知→長安 @1:1",  // the stale event is ignored
                                    "林凡: skill —→御風術 @1:2",       // tied to this text: applies
                                    "林凡: item 未持有 玉珮→持有 玉珮 @1:3",
                                }));
    EXPECT_EQ(result.checks.size(), 2);  // events were loaded, though not all applied
}

TEST(StoryStateLedgerEngine, AnUnusableStoryEventStoreCountsAsNoApprovedEvents) {
    // Every store below holds (or would hold) an approved event moving 林凡 to 洛陽 at sentence 1.
    const std::string event_json =
        R"({"chapter_id": "1", "chapter_title": "一", "sequence": 1, "event_type": "location", "actor_name": "林凡", "location_name": "洛陽", "event_id": "e%1"})";
    // MAX_EVENTS + 1 well-formed events, each with its own id, so only the count is at fault.
    QByteArray too_many = "{\"events\": [";
    for (int i = 0; i <= StoryEventRepository::MAX_EVENTS; ++i) {
        if (i) too_many += ",";
        too_many += QString::fromStdString(event_json).arg(i).toUtf8();
    }
    too_many += "]}";
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // nothing: no file
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"not JSON", QByteArray("{\"events\": [")},
        {"a bare list", "[" + QString::fromStdString(event_json).arg(1).toUtf8() + "]"},
        {"events not a list", QByteArray(R"({"events": {"a": 1}})")},
        {"an invalid event", QByteArray(R"({"events": [{"chapter_id": "1", "sequence": -1}]})")},
        {"over the count limit", too_many},
        {"over the byte limit", QByteArray(StoryEventRepository::MAX_FILE_BYTES + 1, ' ')},
    };
    for (const Case& c : cases) {
        const LedgerBook book;
        if (c.bytes) testenv::write_file(book.store_path(), *c.bytes);
        // Snapshot of the book's files: reading a bad store must not repair, move or create
        // anything.
        const testenv::Files before = testenv::files_under(book.root());
        StateLedgerResult result;
        EXPECT_NO_THROW(result = build({chapter("1", STORY)}, story_records(), book.engine())) << c.name;
        // The text's 長安 stands, so no event from the bad store was applied, and only the timeline
        // check is listed.
        EXPECT_EQ(state_of(result, "lin").location(), utf8("長安")) << c.name;
        EXPECT_EQ(result.checks, QStringList{TIMELINE_CHECK}) << c.name;
        EXPECT_EQ(testenv::files_under(book.root()), before) << c.name;
    }

    // A folder where the file should be cannot be read either.
    const LedgerBook book;
    // A folder in the file's place cannot be read as a store.
    ASSERT_TRUE(QDir().mkpath(book.store_path()));
    EXPECT_EQ(build({chapter("1", STORY)}, story_records(), book.engine()).checks, QStringList{TIMELINE_CHECK});

    // The same event in a well-formed store applies (the rows above fail for their fault only).
    const LedgerBook good({approved("e1", "location", 1, [](StoryEvent::Fields& f) { f.location_name = utf8("洛陽"); })});
    EXPECT_EQ(state_of(build({chapter("1", STORY)}, story_records(), good.engine()), "lin").location(), utf8("洛陽"));
}

TEST(StoryStateLedgerEngine, WithoutABookFolderNoStoryEventsAreRead) {
    const LedgerBook book({approved("e1", "location", 1, [](StoryEvent::Fields& f) { f.location_name = utf8("洛陽"); })});
    // The book holds an event, but this engine has no folder and reads the text alone.
    const StateLedgerResult result = build({chapter("1", STORY)}, story_records());
    EXPECT_EQ(state_of(result, "lin").location(), utf8("長安"));
    EXPECT_EQ(result.checks, QStringList{TIMELINE_CHECK});
}

namespace {

// A build resumed through `resume` agrees in everything with one from scratch over the same text;
// gives the latter.
StateLedgerResult expect_resumed_as_fresh(const StoryStateLedgerEngine& engine, const Records& records,
                                          LedgerResume& resume, const QList<Chapter>& text) {
    // The same resume object is passed by reference to every step, so each resumed build follows
    // the one before it. The fresh build is given no resume.
    const StateLedgerResult resumed = engine.build(novel(text), records.characters, records.world, records.map, resume);
    StateLedgerResult fresh = engine.build(novel(text), records.characters, records.world, records.map);
    EXPECT_EQ(lines_of(resumed), lines_of(fresh));
    EXPECT_EQ(resumed.events, fresh.events);
    EXPECT_EQ(resumed.states, fresh.states);
    EXPECT_EQ(resumed.issues, fresh.issues);
    EXPECT_EQ(resumed.checks, fresh.checks);
    return fresh;
}

}  // namespace

TEST(StoryStateLedgerEngine, AResumedBuildGivesWhatABuildFromScratchGives) {
    // Ten chapters, so that marks lie before chapters 1, 5 and 9 and an edit falls between them.
    QList<Chapter> chapters;
    for (int i = 1; i <= 10; ++i) {
        const QByteArray n = QByteArray::number(i);
        chapters.append(chapter(n.constData(), i % 3 == 0 ? "林凡來到洛陽。他受傷了。蘇雪拿起玉珮。"
                                               : i % 3 == 1 ? "林凡在長安。小凡施展雷光斬。蘇雪今年17歲。"
                                                            : "蘇雪把玉珮交給林凡。林凡痊癒了。"));
    }
    const LedgerBook book({approved("e1", "location", 1, [](StoryEvent::Fields& f) { f.location_name = utf8("洛陽"); })});
    Records records = story_records();
    const StoryStateLedgerEngine engine = book.engine();
    LedgerResume resume;
    const auto expect_same = [&](const QList<Chapter>& text, const char* step) {
        SCOPED_TRACE(step);
        expect_resumed_as_fresh(engine, records, resume, text);
    };
    // The steps cover no change, edits early and late, a removed chapter, a new title, a shorter
    // and then longer book, an added world entry and an emptied event store.
    expect_same(chapters, "first build");
    expect_same(chapters, "nothing changed");
    chapters[6].content = utf8("蘇雪來到洛陽。林凡重傷。");
    expect_same(chapters, "chapter 7 edited");
    chapters[0].content += utf8("林凡死亡。");
    expect_same(chapters, "chapter 1 edited");
    chapters.removeAt(4);
    expect_same(chapters, "chapter 5 removed");
    chapters[8].title = utf8("新標題");
    expect_same(chapters, "last title changed");
    expect_same(chapters.mid(0, 3), "book cut short");
    expect_same(chapters, "book whole again");
    records.world.append(entry("item", "木盒"));
    expect_same(chapters, "another world entry");
    // An empty list is saved on purpose, replacing the stored event, whereas LedgerBook skips
    // saving one.
    StoryEventRepository(book.store_path()).save_all({});
    expect_same(chapters, "approved events gone");
}

TEST(StoryStateLedgerEngine, AResumedBuildThatFallsBackInStepTakesOverTheRestOfTheLastBuild) {
    // Every third chapter heals 林凡 and hands the pendant back, so most edits stop mattering a few
    // chapters later; chapter 21 raises an issue of its own late in the book.
    QList<Chapter> chapters;
    for (int i = 1; i <= 24; ++i) {
        const QByteArray n = QByteArray::number(i);
        chapters.append(chapter(n.constData(), i == 21         ? "林凡受傷了。林凡毫髮無傷地離開。"
                                               : i % 3 == 0    ? "林凡來到洛陽。他受傷了。蘇雪拿起玉珮。"
                                               : i % 3 == 1    ? "林凡在長安。小凡施展雷光斬。蘇雪今年17歲。"
                                                               : "蘇雪把玉珮交給林凡。林凡痊癒了。"));
    }
    // Sets 林凡 to 洛陽 at sentence 2 of chapter 1, after the text put him in 長安 at sentence 1.
    const LedgerBook book({approved("e1", "location", 2, [](StoryEvent::Fields& f) { f.location_name = utf8("洛陽"); })});
    const Records records = story_records();
    const StoryStateLedgerEngine engine = book.engine();
    LedgerResume resume;
    const auto expect_same = [&](const QList<Chapter>& text, const char* step) {
        SCOPED_TRACE(step);
        // Every step must still report the chapter 21 issue, so a resumed build that takes over
        // the rest of the last one keeps that issue.
        EXPECT_FALSE(expect_resumed_as_fresh(engine, records, resume, text).issues.isEmpty());
    };
    expect_same(chapters, "first build");
    const Chapter original = chapters[5];
    chapters[5].content += utf8("天色漸暗。");
    expect_same(chapters, "a sentence that changes no state");
    chapters[9].content += utf8("林凡重傷。蘇雪失去玉珮。");
    expect_same(chapters, "states that later chapters set again");
    chapters[13].content += utf8("周青來到長安。");
    expect_same(chapters, "a state that lasts to the end");
    // Restores chapter 6, bringing its text back to a state an earlier build already saw.
    chapters[5] = original;
    expect_same(chapters, "the first edit taken back");
    chapters[22].content += utf8("蘇雪受傷了。");
    expect_same(chapters, "an edit near the end");
    // Swapping chapters 3 and 4 moves their ids as well as their text.
    chapters.swapItemsAt(2, 3);
    expect_same(chapters, "two chapters swapped");
    // A chapter added after the last one, with no earlier build to take over from.
    chapters.append(chapter("25", "林凡來到長安。"));
    expect_same(chapters, "a chapter added at the end");
}

}  // namespace story_state_ledger_engine_test
