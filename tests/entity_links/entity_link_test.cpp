/*
 * Tests EntityLink: the order in which construction checks the link (its two ends, a link to
 * itself, the relation's length, the description's length), how from_dict trims and fills in a
 * stored record, and that a stored record's keys come back in their file order. It also checks
 * that signature() folds only the relation while keeping direction and type, and that to_context()
 * names both ends through a lookup, with placeholders for ends the lookup cannot find. Error cases
 * compare the exact ValueError text against the four message constants.
 */
#include "app/common/errors.h"
#include "app/entity_links/entity_link.h"
#include "app/common/time_util.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>

namespace {

// The exact ValueError texts that EntityLink raises. The tests compare whole strings, so any
// change to a message's wording fails them.
const QString NO_ENDS = QStringLiteral("聯動必須選擇來源與目標資料。");
const QString SELF = QStringLiteral("資料不能與自己建立聯動。");
const QString RELATION = QStringLiteral("聯動關係必須為 1 至 100 個字。");
const QString DESCRIPTION = QStringLiteral("聯動說明超過安全長度限制。");

// Each row must either construct without throwing or throw a ValueError with exactly its message.
// Rows that break two rules at once fix which check runs first.
TEST(EntityLink, ValidationInOrder) {
    // One code point outside the Basic Multilingual Plane, which takes two UTF-16 units. 100 of
    // them (200 units) are accepted, so the 100 and 3000 limits count characters, not QString
    // length.
    const QString wide = QString::fromUcs4(U"\U00020000");
    const QString x = QStringLiteral("x");
    const struct {
        const char* name;
        EntityLink::Init init;
        QString message;  // empty: accepted
    } cases[] = {
        {"a link between two records", {"character", "a", "持有", "world:item", "b"}, {}},
        {"no source type", {"", "a", "持有", "world:item", "b"}, NO_ENDS},
        {"a blank target id", {"character", "a", "持有", "world:item", " \u3000"}, NO_ENDS},
        {"no ends checked before the relation", {"character", "", "", "world:item", "b"}, NO_ENDS},
        {"a character to itself", {"character", "x", "自省", "character", "x"}, SELF},
        {"the same record after trimming", {" character", "x ", "自省", "character", "\tx"}, SELF},
        {"itself checked before the relation", {"character", "x", "", "character", "x"}, SELF},
        {"a character to its graph node", {"character", "x", "化身", "graph_character", "x"}, {}},
        {"a relation of 100 characters", {"character", "a", wide.repeated(100), "chapter", "b"}, {}},
        {"a relation of 101 characters", {"character", "a", x.repeated(101), "chapter", "b"}, RELATION},
        {"a blank relation", {"character", "a", " \u3000 ", "chapter", "b"}, RELATION},
        {"the relation checked before the description", {"character", "a", "", "chapter", "b", x.repeated(3001)}, RELATION},
        {"a description of 3000 characters", {"character", "a", "出場", "chapter", "b", wide.repeated(3000)}, {}},
        {"a description of 3001 characters", {"character", "a", "出場", "chapter", "b", x.repeated(3001)}, DESCRIPTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.isEmpty()) EXPECT_NO_THROW(EntityLink{c.init});
        else EXPECT_EQ(message_of<ValueError>([&] { EntityLink{c.init}; }), c.message);
    }
}

// from_dict trims the ends and the relation, turns non-string values into text, and fills in a
// missing id and missing times. Unknown keys such as "extra" are ignored.
TEST(EntityLink, ReadsTrimsAndFillsInWhatIsMissing) {
    // Reading the clock before and after brackets the filled-in created_at. Timestamps in the same
    // ISO format compare in time order as strings.
    const QString before = utc_now_iso();
    const EntityLink link = EntityLink::from_dict(ordered_json::parse(R"({
        "source_type": " character ", "source_id": 7, "relation_type": "持有 ", "target_type": "world:item",
        "target_id": "sword", "description": null, "created_at": "", "extra": true
    })"));
    const QString after = utc_now_iso();
    EXPECT_EQ(link.source_type, "character");
    // A numeric JSON id is read as its decimal text, so 7 becomes "7".
    EXPECT_EQ(link.source_id, "7");
    EXPECT_EQ(link.relation_type, "持有");
    EXPECT_EQ(link.description, "");
    // An absent link_id is replaced by a fresh id of 32 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(link.link_id).hasMatch());
    EXPECT_GE(link.created_at, before);
    EXPECT_LE(link.created_at, after);
    // An empty created_at becomes the current time, and a missing updated_at copies it.
    EXPECT_EQ(link.updated_at, link.created_at);

    // Any top-level value that is not an object is refused with the format message. An object
    // whose source_type is null gets past that check and fails on the ends instead.
    EXPECT_EQ(message_of<ValueError>([] { EntityLink::from_dict(ordered_json::parse("[]")); }),
              QStringLiteral("聯動資料格式不正確。"));
    EXPECT_EQ(message_of<ValueError>([] { EntityLink::from_dict(ordered_json::parse(R"({"source_type": null})")); }),
              NO_ENDS);

    // The id and the times are kept as stored, untrimmed.
    const ordered_json stored = ordered_json::parse(R"({
        "link_id": "l1", "source_type": "character", "source_id": "a", "relation_type": "持有",
        "target_type": "world:item", "target_id": "b", "description": "自幼隨身",
        "created_at": "2020-01-01T00:00:00+00:00", "updated_at": " 2021-01-01T00:00:00+00:00"
    })");
    const EntityLink kept = EntityLink::from_dict(stored);
    EXPECT_EQ(kept.link_id, "l1");
    EXPECT_EQ(kept.updated_at, " 2021-01-01T00:00:00+00:00");
    // Comparing the dumped text checks the key order as well as the values.
    EXPECT_EQ(kept.to_dict().dump(), stored.dump());  // the file's key order
}

// The signature identifies a link by its direction, both ends and the folded relation.
TEST(EntityLink, SignatureFoldsTheRelationAndKeepsTheDirection) {
    const EntityLink a("character", "a", "Straße", "world:item", "b");
    // Trimming and full case folding map "STRASSE " and "Straße" to the same relation, because ß
    // folds to "ss". Reversing the direction or changing the target type gives a different
    // signature.
    EXPECT_EQ(EntityLink("character", "a", "STRASSE ", "world:item", "b").signature(), a.signature());
    EXPECT_NE(EntityLink("world:item", "b", "Straße", "character", "a").signature(), a.signature());
    EXPECT_NE(EntityLink("character", "a", "Straße", "world:pet", "b").signature(), a.signature());

    // Values assigned after making the link count as the file will read them back.
    EntityLink changed = a;
    // signature() works from the current field values, so a relation assigned later is trimmed
    // (including the ideographic space) and folded just like one read from the file.
    changed.relation_type = " strasse\u3000";
    EXPECT_EQ(changed.signature(), a.signature());
    changed.relation_type = " ";
    // validate() can be called again after fields change, and applies the same rules as
    // construction.
    EXPECT_EQ(message_of<ValueError>([&] { changed.validate(); }), RELATION);
}

TEST(EntityLink, ContextNamesBothEndsOrSaysTheyAreGone) {
    const std::map<EntityKey, QString> names = {
        {{"character", "a"}, QStringLiteral("【人物】阿青")},
        {{"world:item", "b"}, QStringLiteral("【物品】青霜劍")},
    };
    // The lookup returns nullopt for any key not in the map. to_context() shows that end with a
    // placeholder.
    const EntityNameLookup lookup = [&](const EntityKey& key) -> std::optional<QString> {
        const auto it = names.find(key);
        return it == names.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    const struct {
        EntityLink link;
        const char* context;
    } cases[] = {
        {EntityLink("character", "a", "持有", "world:item", "b"), "【人物】阿青 —持有→ 【物品】青霜劍"},
        {EntityLink("character", "a", "持有", "world:item", "gone", "自幼隨身"),
         "【人物】阿青 —持有→ 已刪除的目標資料\n說明：自幼隨身"},
        {EntityLink("world:item", "a", "屬於", "character", "b"), "已刪除的來源資料 —屬於→ 已刪除的目標資料"},
    };
    // The third case uses ids that exist in the map but with the types swapped. Both ends are
    // reported gone, so the lookup matches on type and id together.
    for (const auto& c : cases) EXPECT_EQ(c.link.to_context(lookup), QString::fromUtf8(c.context));
}

}  // namespace
