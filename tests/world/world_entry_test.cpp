/*
 * Checks the world entry value: how the constructor normalises category, name, fields and tags and
 * which categories and names it refuses; how from_dict reads a stored JSON object leniently yet
 * refuses wrong shapes, checking in a fixed order; how to_dict writes its keys in order and reads
 * back equal; and how matches finds a keyword.
 */
#include "app/common/errors.h"
#include "app/world/world_entry.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace {

// Parses the bytes as key-order-keeping JSON and reads them as one stored entry, so each test can
// give raw stored text.
WorldEntry entry_of(const QByteArray& json) { return WorldEntry::from_dict(ordered_json::parse(json.toStdString())); }

}  // namespace

TEST(WorldEntryTest, NormalisesWhenMade) {
    const WorldEntry entry(QStringLiteral(" item\u3000"), QStringLiteral(" 寒鐵劍 "),
                           {{"", "a"}, {"  ", "b"}, {"owner", " 林遠 "}, {" type", "劍"}, {"owner", "林遠"}},
                           {QStringLiteral("北境"), QStringLiteral(" 北境 "), QString(), QStringLiteral("禁忌")});
    EXPECT_EQ(entry.category, "item");
    EXPECT_EQ(entry.name, "寒鐵劍");
    // Blank keys dropped; keys and values untrimmed; a repeated key keeps its place and last value.
    EXPECT_EQ(entry.fields, (WorldFields{{"owner", "林遠"}, {" type", "劍"}}));
    // Tags are trimmed, blank ones dropped and repeats removed, keeping the first place: 北境, 北境
    // padded, an empty tag and 禁忌 give 北境 and 禁忌.
    EXPECT_EQ(entry.tags, (QStringList{"北境", "禁忌"}));
    // A new entry gets a 32-character id and one timestamp for both creation and update, written
    // in UTC with an explicit +00:00 offset.
    EXPECT_EQ(entry.entry_id.size(), 32);
    EXPECT_EQ(entry.created_at, entry.updated_at);
    EXPECT_TRUE(entry.created_at.endsWith("+00:00"));

    EXPECT_EQ(WorldEntry("custom_0123456789ab", "星").category, "custom_0123456789ab");  // defined or not
    const struct {
        const char* category;
        const char* name;
        const char* message;
    } refused[] = {
        {"Item", "a", "不支援的設定分類：Item"},
        {" custom_0123456789AB ", "a", "不支援的設定分類：custom_0123456789AB"},
        {"", "a", "不支援的設定分類："},
        {"item", " \u3000\n", "設定名稱不可空白"},
    };
    // Category checks are exact: letter case counts, and the padded custom id is trimmed in the
    // message but still refused for its capitals.
    for (const auto& c : refused)
        EXPECT_EQ(message_of<ValueError>([&] { WorldEntry(c.category, c.name); }), QString::fromUtf8(c.message)) << c.category;
}

TEST(WorldEntryTest, ReadsOneStoredEntry) {
    const WorldEntry read = entry_of(R"({"entry_id": "e1", "category": "item", "name": 5,
        "fields": {"": "x", " ": "y", "owner": 5, "weight": 1.0, "lost": null, "flag": true},
        "tags": ["北境", 7, null, " 北境 "], "created_at": "c", "updated_at": "u"})");
    EXPECT_EQ(read.entry_id, "e1");
    // Lenient reading: a number name becomes its text, field values become text (1.0 kept as
    // written, true as True, null as empty), blank keys are dropped, and tags lose nulls and
    // repeats after trimming while numbers become text.
    EXPECT_EQ(read.name, "5");
    EXPECT_EQ(read.fields, (WorldFields{{"owner", "5"}, {"weight", "1.0"}, {"lost", ""}, {"flag", "True"}}));
    EXPECT_EQ(read.tags, (QStringList{"北境", "7"}));
    EXPECT_EQ(read.created_at, "c");
    EXPECT_EQ(read.updated_at, "u");

    // An empty or missing id is replaced by a new 32-character one, so two reads of bare entries
    // give different ids.
    const WorldEntry bare = entry_of(R"({"category": "term", "name": "靈脈", "entry_id": ""})");
    EXPECT_EQ(bare.entry_id.size(), 32);
    EXPECT_NE(entry_of(R"({"category": "term", "name": "靈脈"})").entry_id, bare.entry_id);
    EXPECT_TRUE(bare.fields.isEmpty());
    EXPECT_FALSE(bare.created_at.isEmpty());

    // Each case breaks two rules where the first check to run decides the message: category before
    // fields, name before tags.
    const struct {
        const char* name;
        QByteArray json;
        const char* message;
    } refused[] = {
        {"not an object", "[]", "設定資料格式不正確"},
        {"category before fields", R"({"category": "x", "name": "a", "fields": []})", "不支援的設定分類：x"},
        {"name before tags", R"({"category": "item", "tags": 1})", "設定名稱不可空白"},
        {"fields a list", R"({"category": "item", "name": "a", "fields": []})", "設定欄位格式不正確"},
        {"fields null", R"({"category": "item", "name": "a", "fields": null})", "設定欄位格式不正確"},
        {"tags a text", R"({"category": "item", "name": "a", "tags": "北境"})", "標籤格式不正確"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(message_of<ValueError>([&] { entry_of(c.json); }), QString::fromUtf8(c.message)) << c.name;
}

TEST(WorldEntryTest, WritesItsKeysInOrder) {
    const WorldEntry entry("faction", "青雲門", {{"leader", "李"}}, {"正道"}, "id", "c", "u");
    // The Python default JSON form: comma-space and colon-space separators and every non-ASCII
    // character escaped, with keys in the fixed order id, category, name, fields, tags,
    // created_at, updated_at.
    EXPECT_EQ(dump_json(entry.to_dict(), JsonTextOptions::python_default()),
              std::string(R"({"entry_id": "id", "category": "faction", "name": "\u9752\u96f2\u9580", "fields": {"leader": "\u674e"}, "tags": ["\u6b63\u9053"], "created_at": "c", "updated_at": "u"})"));
    EXPECT_EQ(WorldEntry::from_dict(entry.to_dict()), entry);
}

TEST(WorldEntryTest, MatchesAKeywordInNameTagsAndFieldValues) {
    const WorldEntry entry("item", "Straße 劍", {{"owner", "林遠"}, {"secret_key", "x"}}, {"北境"});
    const struct {
        const char* keyword;
        bool matches;
    } cases[] = {
        {"", true},          {" \u3000", true},   {" 北 ", true},    {"STRASSE", true}, {"林", true},
        {"secret", false},   {"南", false},       {"劍 ", true},     {"straße劍", false},
    };
    // Matching trims the keyword, takes a blank one as a match, folds case so STRASSE finds
    // Straße, looks in name, tags and field values but never field keys, and needs the trimmed
    // keyword whole, so straße劍 without the space fails.
    for (const auto& c : cases) EXPECT_EQ(entry.matches(QString::fromUtf8(c.keyword)), c.matches) << c.keyword;
}
