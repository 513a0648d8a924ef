/*
 * Checks how the tracking service turns edits into growth events: which character and world fields
 * give an event and in what order, and how a relation change is named. It also checks which stored
 * character or world entry a linked-update candidate resolves to, and when an error is stored at
 * all. Every case clears the log, calls the service, then reloads through the repository, so what
 * is compared is what reached the file. Change keeps only an event's type and its before and after
 * values, leaving the entity members to separate checks.
 */
#include "app/books/book_paths.h"
#include "app/chapters/chapter.h"
#include "app/common/errors.h"
#include "app/growth/growth_tracking_service.h"
#include "app/linked_update/linked_update_candidate.h"
#include "app/world/world_entry.h"
#include "tests/common/qstring_printer.h"
#include "tests/growth/growth_test_support.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// What a test compares of an event: its type and the two values.
struct Change {
    QString type;
    QString before;
    QString after;
    // Defaulted equality compares all three members, and PrintTo below lets gtest show both sides
    // when a list comparison fails.
    bool operator==(const Change& other) const = default;
};
void PrintTo(const Change& c, std::ostream* out) {
    *out << "(" << c.type.toStdString() << ", " << c.before.toStdString() << ", " << c.after.toStdString() << ")";
}

class GrowthTrackingServiceTest : public ::testing::Test {
protected:
    TempFolder book;
    GrowthRecordRepository repository{BookPaths(book.path()).growth_history()};
    GrowthTrackingService service{repository};

    QList<GrowthEvent> events() const { return repository.load().events; }
    QList<Change> changes() const {
        QList<Change> result;
        for (const GrowthEvent& e : events()) result.append({e.event_type(), e.before(), e.after()});
        return result;
    }
    // Saving empty lists gives each case an empty log to start from.
    void clear() { repository.save({}, {}); }
};

// Every audited field is set, plus two custom fields, so a change to any of them has an old value
// to show.
Character lin_qing() {
    return Character({.name = QStringLiteral("林青"),
                      .alias = QStringLiteral("阿青"),
                      .age = "17",
                      .role = QStringLiteral("主角"),
                      .status = QStringLiteral("健在"),
                      .appearance = QStringLiteral("黑髮"),
                      .personality = QStringLiteral("冷靜"),
                      .goals = QStringLiteral("復仇"),
                      .abilities = QStringLiteral("劍術"),
                      .relationships = QStringLiteral("白霜：師父"),
                      .custom_fields = {{QStringLiteral("目前位置"), QStringLiteral("北城")},
                                        {QStringLiteral("武器"), QStringLiteral("長劍")}},
                      .character_id = "c1"});
}

TEST_F(GrowthTrackingServiceTest, CharacterChangesGiveOneEventPerAuditedField) {
    const Character base = lin_qing();
    const auto changed = [&](auto edit) {
        Character c = base;
        edit(c);
        return c;
    };
    const struct {
        const char* name;
        std::optional<Character> before;
        Character after;
        QList<Change> expected;
    } cases[] = {
        {"a new character", std::nullopt, base, {{QStringLiteral("建立人物"), "", QStringLiteral("新增人物資料")}}},
        {"renamed", base, changed([](Character& c) { c.name = QStringLiteral("林清"); }),
         {{QStringLiteral("更新姓名"), QStringLiteral("林青"), QStringLiteral("林清")}}},
        {"appearance, background and notes only", base, changed([](Character& c) {
             // Appearance, background and notes are not audited, so this case expects no event.
             c.appearance = QStringLiteral("白髮");
             c.background = QStringLiteral("孤兒");
             c.notes = QStringLiteral("備註");
         }), {}},
        {"a custom field removed", base, changed([](Character& c) { c.custom_fields.removeLast(); }),
         {{QStringLiteral("更新自訂欄位：武器"), QStringLiteral("長劍"), ""}}},
        {"every audited field, then custom labels by code point", base, changed([](Character& c) {
             // The fixed fields come in a set order, then custom labels sorted by code point: 甲
             // (U+7532) sorts before 目 (U+76EE), and the unchanged second custom field gives no
             // event.
             c.name = "N";
             c.alias = "A";
             c.age = "18";
             c.role = "R";
             c.status = "S";
             c.personality = "P";
             c.goals = "G";
             c.abilities = "B";
             c.relationships = "L";
             c.custom_fields = {{QStringLiteral("目前位置"), QStringLiteral("南城")},
                                {QStringLiteral("武器"), QStringLiteral("長劍")},
                                {QStringLiteral("甲"), "1"}};
         }),
         {{QStringLiteral("更新姓名"), QStringLiteral("林青"), "N"},
          {QStringLiteral("更新別名"), QStringLiteral("阿青"), "A"},
          {QStringLiteral("更新年齡"), "17", "18"},
          {QStringLiteral("更新定位"), QStringLiteral("主角"), "R"},
          {QStringLiteral("更新狀態"), QStringLiteral("健在"), "S"},
          {QStringLiteral("更新性格"), QStringLiteral("冷靜"), "P"},
          {QStringLiteral("更新目標"), QStringLiteral("復仇"), "G"},
          {QStringLiteral("更新能力／技能"), QStringLiteral("劍術"), "B"},
          {QStringLiteral("更新人物關係"), QStringLiteral("白霜：師父"), "L"},
          {QStringLiteral("更新自訂欄位：甲"), "", "1"},
          {QStringLiteral("更新自訂欄位：目前位置"), QStringLiteral("北城"), QStringLiteral("南城")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Without a third argument the source is manual. A new character gives a single creation
        // event, however many fields it has.
        service.record_character_change(c.before, c.after);
        EXPECT_EQ(changes(), c.expected);
        for (const GrowthEvent& e : events()) {
            EXPECT_EQ(e.entity_type(), "character");
            EXPECT_EQ(e.entity_id(), "c1");
            EXPECT_EQ(e.entity_name(), c.after.name);
            EXPECT_EQ(e.source(), "manual");
        }
    }
    clear();
    // A third argument replaces the default manual source.
    service.record_character_change(std::nullopt, base, QStringLiteral("人工確認"));
    EXPECT_EQ(events()[0].source(), QStringLiteral("人工確認"));
}

TEST_F(GrowthTrackingServiceTest, WorldChangesGiveOneEventPerChangedFieldKey) {
    const WorldEntry base("item", QStringLiteral("青鋒劍"),
                          {{"type", QStringLiteral("長劍")}, {"owner", QStringLiteral("林青")}}, {"tag"}, "w1");
    const auto changed = [&](auto edit) {
        WorldEntry e = base;
        edit(e);
        return e;
    };
    const struct {
        const char* name;
        std::optional<WorldEntry> before;
        WorldEntry after;
        QList<Change> expected;
    } cases[] = {
        {"a new entry", std::nullopt, base, {{QStringLiteral("建立設定"), "", QStringLiteral("新增設定資料")}}},
        {"the owner changed", base, changed([](WorldEntry& e) { e.set_field("owner", QStringLiteral("白霜")); }),
         {{QStringLiteral("更新欄位：owner"), QStringLiteral("林青"), QStringLiteral("白霜")}}},
        {"renamed, a key removed and keys added, by code point", base, changed([](WorldEntry& e) {
             // The new name comes first. Keys then follow code-point order: N (0x4E) before o
             // (0x6F), and origin before owner since i (0x69) is below r (0x72). The removed key
             // gives an empty after value.
             e.name = QStringLiteral("赤霄劍");
             e.fields = {{"type", QStringLiteral("長劍")}, {"origin", "x"}, {"Notes", "y"}};
         }),
         {{QStringLiteral("更新名稱"), QStringLiteral("青鋒劍"), QStringLiteral("赤霄劍")},
          {QStringLiteral("更新欄位：Notes"), "", "y"},
          {QStringLiteral("更新欄位：origin"), "", "x"},
          {QStringLiteral("更新欄位：owner"), QStringLiteral("林青"), ""}}},
        {"tags only", base, changed([](WorldEntry& e) { e.tags = {"other"}; }), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Tags are not audited, so the tags-only case expects no event.
        service.record_world_change(c.before, c.after);
        EXPECT_EQ(changes(), c.expected);
        for (const GrowthEvent& e : events()) {
            // The entity type is world: followed by the entry's category.
            EXPECT_EQ(e.entity_type(), "world:item");
            EXPECT_EQ(e.entity_id(), "w1");
            EXPECT_EQ(e.entity_name(), c.after.name);
        }
    }
}

// Create applies only when before is empty and after is not, delete for the reverse, and update
// otherwise, including when both are empty.
TEST_F(GrowthTrackingServiceTest, RelationChangesAreNamedByWhichSideIsEmpty) {
    const struct {
        QString before;
        QString after;
        QString type;
    } cases[] = {
        {"", QStringLiteral("師徒"), QStringLiteral("建立關係")},
        {QStringLiteral("師徒"), "", QStringLiteral("刪除關係")},
        {QStringLiteral("師徒"), QStringLiteral("敵對"), QStringLiteral("更新關係")},
        {"", "", QStringLiteral("更新關係")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        clear();
        // The four-argument form takes the id, the name, the before value and the after value.
        service.record_relation_change("r1", QStringLiteral("林青—白霜"), c.before, c.after);
        ASSERT_EQ(events().size(), 1);
        const GrowthEvent e = events()[0];
        EXPECT_EQ(Change({e.event_type(), e.before(), e.after()}), Change({c.type, c.before, c.after}));
        EXPECT_EQ(e.entity_type(), "relation");
        EXPECT_EQ(e.entity_name(), QStringLiteral("林青—白霜"));
        EXPECT_EQ(e.source(), "manual");
    }
    // A blank id is refused with the missing-field error instead of being stored.
    EXPECT_EQ(message_of<ValueError>([&] { service.record_relation_change(" ", "x"); }),
              QStringLiteral("成長紀錄缺少必要欄位。"));
}

// The category becomes the event type, and the before, after and evidence texts are carried into
// the event unchanged, as the checks below show.
LinkedUpdateCandidate candidate(const QString& change_type, const ordered_json& payload,
                                const QString& category = QStringLiteral("人物位置")) {
    return LinkedUpdateCandidate({.candidate_id = "0123456789abcdef01234567",
                                  .category = category,
                                  .title = "t",
                                  .evidence = QStringLiteral("林青來到北城。"),
                                  .before = QStringLiteral("未設定"),
                                  .after = QStringLiteral("北城"),
                                  .change_type = change_type,
                                  .payload = payload});
}

TEST_F(GrowthTrackingServiceTest, LinkedUpdateCandidatesResolveToTheirRecord) {
    // Names match after case folding, so alice finds Alice and bob matches both Bob and BOB.
    const QList<Character> characters = {
        Character({.name = QStringLiteral("林青"), .character_id = "c1"}),
        Character({.name = "Alice", .character_id = "c2"}),
        Character({.name = "Bob", .character_id = "c3"}),
        Character({.name = "BOB", .character_id = "c4"}),  // a later name that folds alike wins
    };
    const QList<WorldEntry> world = {
        WorldEntry("item", QStringLiteral("青鋒劍"), {}, {}, "w1"),
        WorldEntry("location", QStringLiteral("北城"), {}, {}, "w2"),
    };
    struct Subject {
        QString type;
        QString id;
        QString name;
    };
    const Subject lin = {"character", "c1", QStringLiteral("林青")};
    const Subject sword = {"world:item", "w1", QStringLiteral("青鋒劍")};
    // A new character is looked up by name alone, so its character_id c1 is ignored when the name
    // is not stored, and a new world entry needs its category. A known id wins over the name, and
    // an unknown id falls back to the name. A source without a type counts as a character, and
    // chapter links, foreshadows and story events never resolve.
    const struct {
        const char* name;
        LinkedUpdateCandidate candidate;
        std::optional<Subject> expected;
    } cases[] = {
        {"a new character found by folded name", candidate("new_character", {{"name", "alice"}}),
         Subject{"character", "c2", "Alice"}},
        {"a new character not stored", candidate("new_character", {{"name", "無名"}, {"character_id", "c1"}}), {}},
        {"a new world entry", candidate("new_world_entry", {{"category", "item"}, {"name", "青鋒劍"}}), sword},
        {"a new world entry without category", candidate("new_world_entry", {{"name", "青鋒劍"}}), {}},
        {"a character id", candidate("character_location", {{"character_id", "c1"}, {"character_name", "Alice"}}), lin},
        {"an unknown id falls to the name", candidate("character_location", {{"character_id", "gone"}, {"character_name", "林青"}}), lin},
        {"an unknown id alone", candidate("character_location", {{"character_id", "gone"}}), {}},
        {"a named character source", candidate("entity_link_by_name", {{"source_type", "character"}, {"source_name", "bob"}}),
         Subject{"character", "c4", "BOB"}},
        {"a source without type is a character", candidate("entity_link_by_name", {{"source_name", "林青"}}), lin},
        {"a world source", candidate("entity_link_by_name", {{"source_type", "world:location"}, {"source_name", "北城"}}),
         Subject{"world:location", "w2", QStringLiteral("北城")}},
        {"a source of another type", candidate("entity_link_by_name", {{"source_type", "map:city"}, {"source_name", "北城"}}), {}},
        {"a world entry id", candidate("world_field", {{"entry_id", "w1"}, {"category", "location"}, {"name", "北城"}}), sword},
        {"an unknown entry id falls to the name", candidate("world_field", {{"entry_id", "gone"}, {"category", "item"}, {"name", "青鋒劍"}}), sword},
        {"a pet not stored", candidate("world_field_by_name", {{"category", "pet"}, {"name", "小白"}}), {}},
        {"a chapter link", candidate("entity_link", {{"source_type", "chapter"}, {"source_id", "ch1"}, {"target_type", "character"},
                                                     {"target_id", "c1"}}), {}},
        {"a foreshadow", candidate("foreshadow_status", {{"item_id", "f1"}}), {}},
        {"a story event", candidate("story_event", {{"actor_name", "林青"}, {"sequence", 3}}), {}},
    };
    // The chapter's id and title are copied into each written event.
    const Chapter chapter(QStringLiteral("第一章"), QString(), QString(), QString(), "ch1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        service.record_linked_update(chapter, {c.candidate}, characters, world);
        const QList<GrowthEvent> written = events();
        // An unresolved candidate is skipped without writing or throwing.
        if (!c.expected) {
            EXPECT_TRUE(written.isEmpty());
            continue;
        }
        ASSERT_EQ(written.size(), 1);
        const GrowthEvent& e = written[0];
        EXPECT_EQ(e.entity_type(), c.expected->type);
        EXPECT_EQ(e.entity_id(), c.expected->id);
        EXPECT_EQ(e.entity_name(), c.expected->name);
        EXPECT_EQ(e.event_type(), QStringLiteral("人物位置"));
        EXPECT_EQ(e.before(), QStringLiteral("未設定"));
        EXPECT_EQ(e.after(), QStringLiteral("北城"));
        EXPECT_EQ(e.evidence(), QStringLiteral("林青來到北城。"));
        EXPECT_EQ(e.chapter_id(), "ch1");
        EXPECT_EQ(e.chapter_title(), QStringLiteral("第一章"));
        EXPECT_EQ(e.source(), QStringLiteral("正文連動"));
    }

    // Several candidates: one event each, in order; an event that cannot be made stops there,
    // leaving the ones made before it written.
    clear();
    // The third candidate's blank category makes a blank event type. Its ValueError stops the
    // loop, so the c1 and w1 events stay written and the fourth candidate is never recorded.
    EXPECT_EQ(message_of<ValueError>([&] {
                  service.record_linked_update(chapter,
                                               {candidate("new_character", {{"name", "林青"}}),
                                                candidate("world_field", {{"entry_id", "w1"}}),
                                                candidate("world_field", {{"entry_id", "w2"}}, " "),
                                                candidate("new_character", {{"name", "Alice"}})},
                                               characters, world);
              }),
              QStringLiteral("成長紀錄缺少必要欄位。"));
    QStringList ids;
    for (const GrowthEvent& e : events()) ids.append(e.entity_id());
    EXPECT_EQ(ids, (QStringList{"c1", "w1"}));
}

TEST_F(GrowthTrackingServiceTest, RecordErrorStoresTheTextOrNothing) {
    // The RuntimeError's message becomes the stored message, and the optional members fill the
    // entity and context.
    service.record_error(QStringLiteral("刪除連帶關係"), RuntimeError(QStringLiteral("無法儲存人物資料：磁碟已滿")),
                         {.entity_type = "character", .entity_id = "c1", .entity_name = QStringLiteral("林青"),
                          .context = QStringLiteral("合計影響：3 項")});
    service.record_error(QStringLiteral("記錄聯動變化"), QStringLiteral("失敗"));
    // Operations or texts that are blank after trimming, including the ideographic space U+3000
    // and a newline, store nothing and raise nothing.
    service.record_error(" \u3000", QStringLiteral("失敗"));          // blank operation
    service.record_error(QStringLiteral("記錄聯動變化"), "\n");        // blank text
    service.record_error(QStringLiteral("記錄聯動變化"), RuntimeError(" "));
    const QList<GrowthError> errors = repository.load().errors;
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].operation(), QStringLiteral("刪除連帶關係"));
    EXPECT_EQ(errors[0].message(), QStringLiteral("無法儲存人物資料：磁碟已滿"));
    EXPECT_EQ(errors[0].entity_type(), "character");
    EXPECT_EQ(errors[0].entity_id(), "c1");
    EXPECT_EQ(errors[0].entity_name(), QStringLiteral("林青"));
    EXPECT_EQ(errors[0].context(), QStringLiteral("合計影響：3 項"));
    EXPECT_FALSE(errors[0].resolved());
    // The second error named no entity, so it takes the system default.
    EXPECT_EQ(errors[1].entity_type(), "system");
    // Generated ids are 32 characters long and differ per error.
    EXPECT_EQ(errors[0].error_id().size(), 32);
    EXPECT_NE(errors[0].error_id(), errors[1].error_id());
}

}  // namespace
