/*
 * Builds a CanonicalEntityRegistry over a temporary book whose characters, world and map stores
 * are written as JSON. It then checks which entities are registered, how aliases and titles are
 * split, and how resolve and tokens_for_category choose among records that share a token. Stores
 * are read in the order characters, world, map, and each entity id is the store prefix plus the
 * record id. A broken store is skipped and reported through read_errors; a missing store is
 * neither.
 */
#include "app/books/book_paths.h"
#include "app/common/text.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace {

// A small book: two characters, world entries of several categories and map entries.
class CanonicalEntityRegistryTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};

    void SetUp() override {
        // c1's alias string mixes 、, commas, a semicolon, a full-width slash, | and an ideographic
        // space. Only the custom fields keyed 稱號 and " Title " (blanks and all) give titles; 稱號：
        // and 外號 add nothing. Some tokens are shared on purpose: 小雪 on c2, c3 and monster w3; 青石鎮
        // as c3's alias and m1's name; 林凡 as c1 and city m4.
        testenv::write_file(paths.characters(), R"([
  {"character_id": "c1", "name": "林凡", "alias": "小凡、 凡哥 ,小凡;阿凡／x|Ｙ\u3000z",
   "custom_fields": {"稱號": "劍聖、北境之王", " Title ": "Sword Saint", "稱號：": "不算", "外號": "劍聖"}},
  {"character_id": "c2", "name": "蘇雪", "alias": "小雪", "custom_fields": {}},
  {"character_id": "c3", "name": "Alice", "alias": "小雪/青石鎮", "custom_fields": {}}
])");
        // w1 has category equipment, aliases under both alias and " Aliases ", and a title field.
        testenv::write_file(paths.world(), R"({"format_version": 1, "entries": [
  {"entry_id": "w1", "category": "equipment", "name": "寒鐵甲", "fields": {"alias": "鐵甲", " Aliases ": "冷甲、鐵甲", "title": "不破之甲"}},
  {"entry_id": "w2", "category": "item", "name": "青雲劍", "fields": {"別名": "青雲"}},
  {"entry_id": "w3", "category": "monster", "name": "雷鷹", "fields": {"alias": "小雪"}}
]})");
        // Map kinds city and region register as location, and faction as faction, as the category
        // checks below show.
        testenv::write_file(paths.map(), R"({"format_version": 1, "entries": [
  {"entry_id": "m1", "kind": "city", "name": "青石鎮"},
  {"entry_id": "m2", "kind": "region", "name": "北境"},
  {"entry_id": "m3", "kind": "faction", "name": "天劍宗"},
  {"entry_id": "m4", "kind": "city", "name": "林凡"}
]})");
    }
};

struct ResolveCase {
    const char* token;
    const char* category;
    const char* match_type;
    const char* entity;           // id of the resolved entity, or empty
    QStringList candidates;       // ids
};

}  // namespace

TEST_F(CanonicalEntityRegistryTest, RegistersEveryStoreInOrderWithAliasesAndTitles) {
    const CanonicalEntityRegistry registry(book.path());
    EXPECT_TRUE(registry.read_errors().isEmpty());
    QStringList ids;
    for (const CanonicalEntity& entity : registry.entities()) ids << entity.entity_id();
    EXPECT_EQ(ids, QStringList({"character:c1", "character:c2", "character:c3", "world:w1", "world:w2", "world:w3",
                                "map:m1", "map:m2", "map:m3", "map:m4"}));

    const CanonicalEntity& lin = registry.entities()[0];
    EXPECT_EQ(lin.category(), "character");
    EXPECT_EQ(lin.source(), "characters.json");
    // Character aliases keep repeats (小凡 twice) and are not split at the full-width slash, so 阿凡／x
    // is one alias. The title value Sword Saint splits at its space.
    EXPECT_EQ(lin.aliases(), QStringList({"小凡", "凡哥", "小凡", "阿凡／x", "Ｙ", "z"}));  // repeats kept
    EXPECT_EQ(lin.titles(), QStringList({"劍聖", "北境之王", "Sword", "Saint"}));
    // tokens lists the canonical name, then the aliases, then the titles, with the repeated 小凡
    // dropped.
    EXPECT_EQ(lin.tokens(), QStringList({"林凡", "小凡", "凡哥", "阿凡／x", "Ｙ", "z", "劍聖", "北境之王", "Sword", "Saint"}));

    const CanonicalEntity& armour = registry.entities()[3];
    EXPECT_EQ(armour.category(), "item");
    // The two alias fields merge into 鐵甲 and 冷甲 with no repeat, and equipment is registered as
    // item.
    EXPECT_EQ(armour.aliases(), QStringList({"鐵甲", "冷甲"}));
    EXPECT_EQ(armour.titles(), QStringList({"不破之甲"}));
    EXPECT_EQ(armour.source(), "world.json");
    EXPECT_EQ(registry.entities()[6].category(), "location");
    EXPECT_EQ(registry.entities()[7].category(), "location");
    EXPECT_EQ(registry.entities()[8].category(), "faction");
    EXPECT_EQ(registry.entities()[8].source(), "map.json");

    // get needs the full prefixed id; the bare record id w2 finds nothing.
    EXPECT_EQ(registry.get("world:w2")->canonical_name(), "青雲劍");
    EXPECT_FALSE(registry.get("").has_value());
    EXPECT_FALSE(registry.get("w2").has_value());
}

TEST_F(CanonicalEntityRegistryTest, ResolvesOnlyWhenExactlyOneRecordFits) {
    const CanonicalEntityRegistry registry(book.path());
    // Matching ignores case and surrounding blanks. Titles match word by word, so sword saint
    // finds nothing while SWORD finds c1. With no category, every record competes, and a canonical
    // match does not outrank another record's alias, so 青石鎮 stays ambiguous. Candidates come in
    // registration order.
    const ResolveCase cases[] = {
        {"林凡", "character", "canonical", "character:c1", {"character:c1"}},
        {"小凡", "", "alias", "character:c1", {"character:c1"}},
        {"凡哥", "character", "alias", "character:c1", {"character:c1"}},
        {"劍聖", "", "title", "character:c1", {"character:c1"}},
        {"sword saint", "", "none", "", {}},
        {"SWORD", "", "title", "character:c1", {"character:c1"}},
        {"alice", "", "canonical", "character:c3", {"character:c3"}},
        {"  蘇雪 ", "", "canonical", "character:c2", {"character:c2"}},
        // a name shared by a character and a map place
        {"林凡", "", "ambiguous", "", {"character:c1", "map:m4"}},
        {"林凡", "location", "canonical", "map:m4", {"map:m4"}},
        // the same alias on two characters, and on a monster
        {"小雪", "character", "ambiguous", "", {"character:c2", "character:c3"}},
        {"小雪", "monster", "alias", "world:w3", {"world:w3"}},
        // one record's canonical name and another's alias in one category
        {"青石鎮", "", "ambiguous", "", {"character:c3", "map:m1"}},
        {"青石鎮", "location", "canonical", "map:m1", {"map:m1"}},
        // equipment is registered as an item; either category finds it
        {"寒鐵甲", "item", "canonical", "world:w1", {"world:w1"}},
        {"鐵甲", "equipment", "alias", "world:w1", {"world:w1"}},
        {"青雲", "equipment", "alias", "world:w2", {"world:w2"}},
        {"寒鐵甲", "character", "none", "", {}},
        {"天劍宗", "faction", "canonical", "map:m3", {"map:m3"}},
        {"天劍宗", "location", "none", "", {}},
        {"", "", "none", "", {}},
        {" \u3000", "character", "none", "", {}},
        {"無名", "", "none", "", {}},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " / " + c.category);
        const CanonicalResolution result = registry.resolve(QString::fromUtf8(c.token), QString::fromUtf8(c.category));
        // The reported token is the trimmed input.
        EXPECT_EQ(result.token, text::trimmed(QString::fromUtf8(c.token)));
        EXPECT_EQ(result.match_type, QString::fromUtf8(c.match_type));
        EXPECT_EQ(result.entity ? result.entity->entity_id() : QString(), QString::fromUtf8(c.entity));
        QStringList candidates;
        for (const CanonicalEntity& entity : result.candidates) candidates << entity.entity_id();
        EXPECT_EQ(candidates, c.candidates);
        EXPECT_EQ(result.ambiguous(), QString::fromUtf8(c.match_type) == "ambiguous");
    }
}

TEST_F(CanonicalEntityRegistryTest, TokensForCategoryKeepOnlyUniqueTokensOfExactlyThatCategory) {
    const CanonicalEntityRegistry registry(book.path());
    // Only tokens held by exactly one record of that category are kept, keyed case-folded. 林凡
    // stays because m4 is a location, and 小雪 goes because c2 and c3 share it. The item count of 6
    // counts 鐵甲, named twice by w1, once.
    const QHash<QString, CanonicalEntity> characters = registry.tokens_for_category("character");
    EXPECT_EQ(characters.value("林凡").entity_id(), "character:c1");  // the map place is another category
    EXPECT_EQ(characters.value("alice").entity_id(), "character:c3");
    EXPECT_FALSE(characters.contains("小雪"));
    EXPECT_FALSE(characters.contains("Alice"));  // keys are case-folded
    // A query for equipment finds nothing, because the store's equipment was registered under
    // item.
    EXPECT_TRUE(registry.tokens_for_category("equipment").isEmpty());
    EXPECT_EQ(registry.tokens_for_category("item").size(), 6);  // 寒鐵甲 鐵甲 冷甲 不破之甲 青雲劍 青雲
}

TEST_F(CanonicalEntityRegistryTest, UnreadableStoresAddNothingAndAreReported) {
    testenv::write_file(paths.characters(), "{not json");
    // The map store here is a bare list with an unknown kind and is refused with a content error,
    // unlike the unparsable characters file. The world store still loads, and errors are listed in
    // store order.
    testenv::write_file(paths.map(), "[{\"kind\": \"planet\", \"name\": \"x\"}]");
    const CanonicalEntityRegistry registry(book.path());
    QStringList ids;
    for (const CanonicalEntity& entity : registry.entities()) ids << entity.entity_id();
    EXPECT_EQ(ids, QStringList({"world:w1", "world:w2", "world:w3"}));
    ASSERT_EQ(registry.read_errors().size(), 2);
    EXPECT_TRUE(registry.read_errors()[0].startsWith("無法讀取人物資料：")) << registry.read_errors()[0].toStdString();
    EXPECT_TRUE(registry.read_errors()[1].startsWith("地圖資料內容不正確：")) << registry.read_errors()[1].toStdString();
    EXPECT_EQ(registry.resolve("林凡").match_type, "none");

    const TempFolder empty;
    const CanonicalEntityRegistry none(empty.path());  // no stores at all: nothing, and no error
    EXPECT_TRUE(none.entities().isEmpty());
    EXPECT_TRUE(none.read_errors().isEmpty());
}

TEST(CanonicalEntityRegistrySplitTest, SplitsAtEveryRunOfSeparators) {
    // split_value breaks at 、 , ， ; / ； | and at any run of blanks, drops empty parts, and keeps
    // surrogate pairs whole.
    const std::pair<QString, QStringList> cases[] = {
        {"", {}},
        {"  、,，;/；|  ", {}},
        {"甲、乙,,丙，丁;戊/己；庚|辛 壬\t癸\n子\u3000丑", {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸", "子", "丑"}},
        {"甲\u001c乙", {"甲", "乙"}},  // white space as trimming sees it
        {"😀甲 😀", {"😀甲", "😀"}},
    };
    for (const auto& [value, parts] : cases) EXPECT_EQ(CanonicalEntityRegistry::split_value(value), parts) << value.toStdString();
}
