/*
 * Tests the coordinator that reads one chapter together with the book's stores and turns its text
 * into a report of candidate updates. Each candidate carries a title, category, before and after
 * values, evidence, change type, payload and a 24-hex-digit id. Fixture tests write the chapter,
 * analyse CHAPTER_ID with a coordinator over root, and look candidates up by title through found,
 * candidate or has_title. Between runs, stores are changed through their repositories to show
 * which stored facts suppress a candidate or change its before value. The last tests call the
 * coordinator's underscore helpers directly, with no book behind them.
 */
#include "app/chapters/desk/chapter_linked_update_coordinator.h"

#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "tests/chapter_desk/linked_update_fixture.h"

#include <QDir>

namespace {

using Coordinator = ChapterLinkedUpdateCoordinator;

// Title of the rule-made place candidate for 林青, shared by the place tests and the odd-text cases.
const QString LIN_PLACE = QStringLiteral("更新「林青」目前位置");

// Adds helpers to the base fixture, which supplies root, paths, CHAPTER_ID and the stored people,
// world entries and links used below.
class LinkedUpdateAnalysisTest : public LinkedUpdateBookTest {
protected:
    // The chapter is rewritten on every call, so one case's text never leaks into the next.
    LinkedUpdateReport analyze(const QString& content) {
        write_chapter(content);
        // A new coordinator per call reads the stores as they are on disk at that moment, which is
        // why a change made through a repository shows in the very next analysis.
        return Coordinator(root).analyze(CHAPTER_ID);
    }
    // The candidate of the title that the sentence rules made after analysing the text, or nothing
    // (the semantic pipeline may offer a place or a holder of the same title on its own).
    std::optional<LinkedUpdateCandidate> found(const QString& content, const QString& title) {
        // The first candidate that passes the filter wins; a pipeline candidate sharing the title
        // has a nonzero score or a _by_name change type and is skipped.
        const LinkedUpdateReport report = analyze(content);
        for (const LinkedUpdateCandidate& c : report.candidates())
            if (c.title() == title && c.confidence_score() == 0 && !c.change_type().endsWith(QLatin1String("_by_name")))
                return c;
        // Nothing both when no candidate has the title and when only pipeline candidates have it,
        // so a false has_value below means the sentence rule did not fire.
        return std::nullopt;
    }
    // Replaces the whole custom_fields of the matching character with one pair, dropping any other
    // field; with no match the cast is saved back as loaded.
    void set_custom_field(const QString& id, const QString& label, const QString& value) {
        CharacterRepository store(paths.characters());
        QList<Character> cast = store.load_all();
        for (Character& c : cast)
            if (c.character_id == id) c.custom_fields = {{label, value}};
        store.save_all(cast);
    }
};

// Each sentence is the whole chapter in its case; the place candidate is checked field by field
// only when the case expects it.
TEST_F(LinkedUpdateAnalysisTest, ThePlaceRuleNeedsOnePersonOnePlaceAndAnAssertedVerb) {
    const struct {
        QString sentence;
        bool offered;
    } cases[] = {
        {QStringLiteral("林青來到北城。"), true},
        {QStringLiteral("阿青回到了北城的家。"), true},                  // an alias
        {QStringLiteral("𠀀𠀀林青抵達北城。"), true},                     // supplementary-plane characters before the names
        {QStringLiteral("林青沒有來到北城。"), false},                    // negated right before the verb
        {QStringLiteral("林青尚未 前往北城。"), false},                   // a negation and white space
        {QStringLiteral("林青打算明天一早前往北城。"), false},            // a plan within 18 characters
        {QStringLiteral("假如天晴，林青和師兄弟們一起翻過了十座高山終於來到北城。"), true},  // 21 characters after it
        {QStringLiteral("假如天晴林青就來到北城。"), false},
        {QStringLiteral("林青和王五來到北城。"), false},                  // two people
        {QStringLiteral("林青離開南山來到北城。"), false},                // two places
        {QStringLiteral("林青在北城。"), false},                          // no verb
        {QStringLiteral("林青沒有來到北城，卻來到北城外。"), false},      // only the first verb is tested
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        const std::optional<LinkedUpdateCandidate> place = found(c.sentence, LIN_PLACE);
        EXPECT_EQ(place.has_value(), c.offered);
        if (!place) continue;
        EXPECT_EQ(place->category(), QStringLiteral("人物位置"));
        // The fixture holds no place for lin until set_custom_field below, hence the unset before
        // value.
        EXPECT_EQ(place->before(), QStringLiteral("未設定"));
        EXPECT_EQ(place->after(), QStringLiteral("北城"));
        EXPECT_EQ(place->evidence(), c.sentence);
        EXPECT_EQ(place->change_type(), "character_location");
        // The payload is compared as serialised text, so its key order matters as well as its
        // values.
        EXPECT_EQ(place->payload().dump(), R"({"character_id":"lin","character_name":"林青","location":"北城"})");
        EXPECT_EQ(place->candidate_id(),
                  Coordinator::_candidate_id({"character_location", "lin", QStringLiteral("北城")}));
        EXPECT_EQ(place->confidence(), QStringLiteral("高"));
        EXPECT_TRUE(place->default_selected());
    }

    // A place stored already gives none; another place gives one from the stored one.
    set_custom_field("lin", QStringLiteral("目前位置"), QStringLiteral("北城"));
    // The stored place equals the sentence's place, so there is nothing to update.
    EXPECT_FALSE(found(QStringLiteral("林青來到北城。"), LIN_PLACE).has_value());
    // A different place is offered with the stored one as its before value.
    const std::optional<LinkedUpdateCandidate> south = found(QStringLiteral("林青回到南山。"), LIN_PLACE);
    ASSERT_TRUE(south.has_value());
    EXPECT_EQ(south->before(), QStringLiteral("北城"));
    EXPECT_EQ(south->after(), QStringLiteral("南山"));
}

// Two different places for one person cancel each other; one place reached twice gives one
// candidate whose evidence is the first sentence.
TEST_F(LinkedUpdateAnalysisTest, TwoPlacesForOnePersonOfferNeitherAndOnePlaceTwiceOffersOne) {
    EXPECT_FALSE(found(QStringLiteral("林青來到北城。後來林青回到南山。"), LIN_PLACE).has_value());
    const LinkedUpdateReport report = analyze(QStringLiteral("林青來到北城。第二天林青又回到北城。"));
    EXPECT_EQ(candidate(report, LIN_PLACE).evidence(), QStringLiteral("林青來到北城。"));
}

// One table covers item holders, skill users and pet fields; all of them use the world_field
// change type.
TEST_F(LinkedUpdateAnalysisTest, HoldersSkillUsersAndPetsFollowTheirSentences) {
    const QString sword = QStringLiteral("更新「青鋒劍」持有者");
    const QString palm = QStringLiteral("將「林青」加入技能「烈焰掌」使用者");
    const QString level = QStringLiteral("更新「小白」等級／階級");
    const QString role = QStringLiteral("更新「小白」類型");
    const QString status = QStringLiteral("更新「小白」目前狀態");
    const struct {
        QString sentence;
        QString title;
        QString before;  // empty: no candidate
        QString after;
    } cases[] = {
        {QStringLiteral("林青拿到青鋒劍。"), sword, QStringLiteral("未設定"), QStringLiteral("林青")},
        {QStringLiteral("林青沒有拿到青鋒劍。"), sword, {}, {}},
        {QStringLiteral("林青和王五拿到青鋒劍。"), sword, {}, {}},
        {QStringLiteral("林青施展烈焰掌。"), palm, QStringLiteral("王五"), QStringLiteral("王五、林青")},
        {QStringLiteral("王五施展烈焰掌。"), QStringLiteral("將「王五」加入技能「烈焰掌」使用者"), {}, {}},
        {QStringLiteral("小白升到第五級。"), level, QStringLiteral("三級"), QStringLiteral("五級")},
        {QStringLiteral("小白提升至3階。"), level, QStringLiteral("三級"), QStringLiteral("3階")},
        {QStringLiteral("小白升到三級。"), level, {}, {}},                // the stored level
        {QStringLiteral("小白成為戰寵。"), role, QStringLiteral("未設定"), QStringLiteral("戰寵")},
        {QStringLiteral("小白也許會成為戰寵。"), role, {}, {}},
        {QStringLiteral("小白受傷了。"), status, QStringLiteral("未設定"), QStringLiteral("受傷")},
        {QStringLiteral("小白沒有受傷。"), status, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        const std::optional<LinkedUpdateCandidate> made = found(c.sentence, c.title);
        // ASSERT ends the whole test at the first case whose presence differs, so later cases go
        // unreported then.
        ASSERT_EQ(made.has_value(), !c.before.isEmpty());
        if (!made) continue;
        EXPECT_EQ(made->before(), c.before);
        EXPECT_EQ(made->after(), c.after);
        EXPECT_EQ(made->change_type(), "world_field");
        // The value in the payload is the after text itself, including the 、-joined list of skill
        // users.
        EXPECT_EQ(made->payload_text("value"), c.after);
    }
    // The level is stored as 五級, not as the sentence's 第五級, and the payload keys come in this
    // fixed order.
    const std::optional<LinkedUpdateCandidate> pet = found(QStringLiteral("小白升到第五級。"), level);
    EXPECT_EQ(pet->payload().dump(),
              R"({"entry_id":"white","category":"pet","name":"小白","field":"level","value":"五級"})");
    EXPECT_EQ(pet->category(), QStringLiteral("寵物成長"));

    // An item the person holds already gives none.
    WorldRepository world(paths.world());
    QList<WorldEntry> entries = world.load_all();
    // Makes 林青 the owner of the first stored world entry, the one the sword title below names, so
    // the sentence changes nothing.
    entries[0].set_field("owner", QStringLiteral("林青"));
    world.save_all(entries);
    EXPECT_FALSE(found(QStringLiteral("林青拿到青鋒劍。"), sword).has_value());
}

// A second cast member using the same skill turns the add candidate into one update candidate for
// the skill.
TEST_F(LinkedUpdateAnalysisTest, TwoUsersOfOneSkillMergeIntoOneCandidate) {
    CharacterRepository cast(paths.characters());
    cast.save_all(cast.load_all() << Character({.name = QStringLiteral("李四"), .character_id = "li"}));
    const LinkedUpdateReport report = analyze(QStringLiteral("林青施展烈焰掌。李四也使出烈焰掌。"));
    const LinkedUpdateCandidate& merged = candidate(report, QStringLiteral("將「林青」更新技能「烈焰掌」使用者"));
    // The users list keeps the stored 王五 first, then the users in sentence order.
    EXPECT_EQ(merged.after(), QStringLiteral("王五、林青、李四"));
    EXPECT_EQ(merged.payload_text("value"), QStringLiteral("王五、林青、李四"));
    EXPECT_EQ(merged.before(), QStringLiteral("王五"));
    // Evidence joins the sentences of both users with a newline.
    EXPECT_EQ(merged.evidence(), QStringLiteral("林青施展烈焰掌。\n李四也使出烈焰掌。"));
    // The id is keyed on the skill alone, not on either person, which is what lets both users
    // share one candidate.
    EXPECT_EQ(merged.candidate_id(), Coordinator::_candidate_id({"skill_users", "skill", QStringLiteral("烈焰掌"), "users"}));
    EXPECT_FALSE(has_title(report, QStringLiteral("將「李四」加入技能「烈焰掌」使用者")));
}

TEST_F(LinkedUpdateAnalysisTest, TheChapterIsLinkedToWhatItNamesUnlessTheLinkExists) {
    const QString text = QStringLiteral("林青在北城的南山下拿起青鋒劍。玉佩之謎與古井都還沒解開。");
    const QStringList links = {QStringLiteral("建立「第一章 → 林青」出場聯動"),
                               QStringLiteral("建立「第一章 → 北城」場景聯動"),
                               QStringLiteral("建立「第一章 → 青鋒劍」正文提及聯動"),
                               QStringLiteral("建立「第一章 → 南山」正文場景聯動"),
                               QStringLiteral("建立「第一章 → 玉佩之謎」伏筆證據聯動"),
                               QStringLiteral("將伏筆「玉佩之謎」標記為已埋下"),
                               QStringLiteral("建立「第一章 → 古井」伏筆證據聯動")};
    // One sentence names a person, a map place, an item and a location entry; the second names two
    // foreshadows.
    LinkedUpdateReport report = analyze(text);
    EXPECT_EQ(titles(report).mid(0, links.size()), links);  // characters, map, world, foreshadows
    const LinkedUpdateCandidate& appearance = candidate(report, links[0]);
    EXPECT_EQ(appearance.category(), QStringLiteral("人物出場"));
    EXPECT_EQ(appearance.before(), QStringLiteral("尚未建立"));
    EXPECT_EQ(appearance.after(), QStringLiteral("正文出場"));
    EXPECT_EQ(appearance.evidence(), QStringLiteral("林青在北城的南山下拿起青鋒劍。"));
    // The link payload runs from the chapter to the character by id, with the relation as its
    // label.
    EXPECT_EQ(appearance.payload().dump(), QStringLiteral(R"({"source_type":"chapter","source_id":"%1","relation_type":)"
                                                          R"("正文出場","target_type":"character","target_id":"lin"})")
                                               .arg(CHAPTER_ID)
                                               .toStdString());
    // Map targets carry the map kind after a colon in target_type.
    EXPECT_EQ(candidate(report, links[1]).payload_text("target_type"), "map:city");
    EXPECT_EQ(candidate(report, links[2]).category(), QStringLiteral("設定提及"));
    EXPECT_EQ(candidate(report, links[3]).category(), QStringLiteral("地點場景"));
    // The status change of the planned foreshadow is a separate candidate from its evidence link,
    // with only the item id as payload.
    const LinkedUpdateCandidate& planted = candidate(report, links[5]);
    EXPECT_EQ(planted.before(), QStringLiteral("預計埋設"));
    EXPECT_EQ(planted.after(), QStringLiteral("已埋下（第一章）"));
    EXPECT_EQ(planted.payload().dump(), R"({"item_id":"jade"})");

    // Stored links suppress their candidates; the planned foreshadow is still offered.
    QList<EntityLink> stored;
    // Stored links are built from the candidates' own payloads, so their signatures match what
    // analysis produces.
    for (const QString& title : {links[0], links[4]}) {
        const LinkedUpdateCandidate& c = candidate(report, title);
        stored.append(EntityLink(c.payload_text("source_type"), c.payload_text("source_id"), c.payload_text("relation_type"),
                                 c.payload_text("target_type"), c.payload_text("target_id")));
    }
    // save_all replaces the whole link store with just these two links.
    EntityLinkRepository(paths.entity_links()).save_all(stored);
    report = analyze(text);
    EXPECT_FALSE(has_title(report, links[0]));
    EXPECT_FALSE(has_title(report, links[4]));
    // Suppressing the foreshadow's evidence link leaves its status change offered, since the two
    // are checked apart.
    EXPECT_TRUE(has_title(report, links[5]));
}

// Pipeline candidates carry a positive score and a breakdown; only those rated 高 start selected.
TEST_F(LinkedUpdateAnalysisTest, WhatThePipelineFindsComesWithItsLabelAndScore) {
    const LinkedUpdateReport report = analyze(QStringLiteral(
        "林青遇見了陌生少年趙雲飛。趙雲飛說：「我叫趙雲飛。」林青信任趙雲飛。「走吧。」有人低聲說。林青受了重傷。"));

    const LinkedUpdateCandidate& person = candidate(report, QStringLiteral("新增人物「趙雲飛」並建立本章出場聯動"));
    EXPECT_EQ(person.category(), QStringLiteral("新人物候選"));
    EXPECT_EQ(person.before(), QStringLiteral("人物資料庫沒有此人物"));
    EXPECT_EQ(person.after(), QStringLiteral("新增人物：趙雲飛"));
    EXPECT_EQ(person.change_type(), "new_character");
    EXPECT_EQ(person.candidate_id(), Coordinator::_candidate_id({"new_character", QStringLiteral("趙雲飛")}));
    EXPECT_EQ(person.payload_text("name"), QStringLiteral("趙雲飛"));
    EXPECT_FALSE(person.payload_text("reason").isEmpty());
    EXPECT_TRUE(person.payload().at("occurrences").is_number_integer());
    EXPECT_GT(person.confidence_score(), 0);
    EXPECT_FALSE(person.score_breakdown().isEmpty());
    // Whether the new person starts selected follows the confidence, whatever it turns out to be.
    EXPECT_EQ(person.default_selected(), person.confidence() == QStringLiteral("高"));

    // A relation between a stored and a new person.
    const LinkedUpdateCandidate& trust = candidate(report, QStringLiteral("建立「林青 → 趙雲飛」信任關係"));
    EXPECT_EQ(trust.category(), QStringLiteral("人物關係"));
    EXPECT_EQ(trust.before(), QStringLiteral("尚無此關係"));
    EXPECT_EQ(trust.after(), QStringLiteral("信任"));
    // A relation naming a person not yet stored is keyed by names, hence the _by_name change type
    // and the names in the id.
    EXPECT_EQ(trust.change_type(), "entity_link_by_name");
    EXPECT_EQ(trust.candidate_id(),
              Coordinator::_candidate_id({"character_relation_by_name", QStringLiteral("林青"), QStringLiteral("趙雲飛"),
                                          QStringLiteral("信任")}));

    // Events: a speech without a speaker, and a type without a label of its own.
    const LinkedUpdateCandidate& unattributed = candidate(report, QStringLiteral("收入正文事件：人物：待作者確認｜內容：走吧"));
    EXPECT_EQ(unattributed.category(), QStringLiteral("人物發言"));
    EXPECT_EQ(unattributed.before(), QStringLiteral("正文事件庫尚未收入"));
    EXPECT_EQ(unattributed.after(), QStringLiteral("人物：待作者確認｜內容：走吧"));
    EXPECT_NE(unattributed.confidence(), QStringLiteral("高"));
    EXPECT_FALSE(unattributed.default_selected());
    QStringList keys;
    for (auto it = unattributed.payload().begin(); it != unattributed.payload().end(); ++it)
        keys << QString::fromStdString(it.key());
    // Every event payload has these keys in this order, even when most are empty for a given
    // event.
    EXPECT_EQ(keys, (QStringList{"sequence", "event_type", "actor_name", "target_name", "target_category",
                                 "location_name", "content", "reason", "action", "object_name", "recipient_name",
                                 "time_text", "actor_id", "object_id", "recipient_id", "location_id", "evidence_id",
                                 "confidence_score", "score_breakdown", "context_evidence"}));
    EXPECT_TRUE(unattributed.payload().at("sequence").is_number_integer());
    EXPECT_EQ(candidate(report, QStringLiteral("收入正文事件：人物：林青｜對象：重傷｜內容：重傷")).category(),
              QStringLiteral("正文事件"));
}

// Unknown places and pets in the text become new world-entry candidates with their own fields.
TEST_F(LinkedUpdateAnalysisTest, NewPlacesAndPetsAreOfferedAsWorldEntries) {
    const LinkedUpdateReport report =
        analyze(QStringLiteral("林青收服了一隻雷鷹作為戰寵。林青來到落霞城。"));
    const LinkedUpdateCandidate& town = candidate(report, QStringLiteral("新增地點「落霞城」並建立本章聯動"));
    EXPECT_EQ(town.category(), QStringLiteral("新設定候選"));
    EXPECT_EQ(town.before(), QStringLiteral("設定資料庫沒有此項目"));
    EXPECT_EQ(town.after(), QStringLiteral("新增地點：落霞城"));
    EXPECT_EQ(town.candidate_id(), Coordinator::_candidate_id({"new_world_entry", "location", QStringLiteral("落霞城")}));
    // The notes field names the chapter and ends with the pipeline's reason, so the expected text
    // is built from the candidate's own reason.
    EXPECT_EQ(town.payload().at("fields").dump(),
              (QStringLiteral(R"({"notes":"由正文實體辨識引擎確認新增；來源：第一章；判斷：)") + town.payload_text("reason") +
               QStringLiteral("\"}"))
                  .toStdString());
    bool pet = false;
    // The pet is found by change type and category rather than by title, and its role type comes
    // from the sentence.
    for (const LinkedUpdateCandidate& c : report.candidates()) {
        if (c.change_type() != "new_world_entry" || c.payload_text("category") != "pet") continue;
        pet = true;
        EXPECT_EQ(QString::fromStdString(c.payload().at("fields").at("role_type").get<std::string>()), QStringLiteral("戰寵"));
    }
    EXPECT_TRUE(pet);
    // The place the pipeline read for the person.
    EXPECT_EQ(candidate(report, QStringLiteral("更新「林青」目前位置")).payload_text("location"), QStringLiteral("落霞城"));
}

// A relation stored by ids between two stored people suppresses its candidate.
TEST_F(LinkedUpdateAnalysisTest, AStoredRelationBetweenStoredPeopleIsNotOfferedAgain) {
    const QString betrayal = QStringLiteral("建立「王五 → 林青」背叛關係");
    EXPECT_TRUE(has_title(analyze(QStringLiteral("王五背叛了林青。")), betrayal));
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink("character", "wang", QStringLiteral("背叛"), "character", "lin")});
    EXPECT_FALSE(has_title(analyze(QStringLiteral("王五背叛了林青。")), betrayal));
}

// The report records the chapter it read, and identical input gives an identical report.
TEST_F(LinkedUpdateAnalysisTest, TheReportNamesTheChapterAndIsTheSameForTheSameText) {
    const QString text = QStringLiteral("林青來到北城。小白升到第五級。林青施展烈焰掌。");
    write_chapter(text, QStringLiteral("2024-05-01T10:00:00+00:00"));
    Coordinator coordinator(root);
    const LinkedUpdateReport first = coordinator.analyze(CHAPTER_ID);
    EXPECT_EQ(first.chapter_id(), CHAPTER_ID);
    EXPECT_EQ(first.chapter_title(), CHAPTER_TITLE);
    EXPECT_EQ(first.chapter_updated_at(), "2024-05-01T10:00:00+00:00");
    // The content hash is the SHA-256 of the chapter text in UTF-8.
    EXPECT_EQ(first.content_hash(), sha256_hex(text.toUtf8()));
    EXPECT_FALSE(first.candidates().isEmpty());
    for (const LinkedUpdateCandidate& c : first.candidates()) EXPECT_EQ(c.candidate_id().size(), 24);
    // Equal reports from the same coordinator and from a new one show that analysis keeps no state
    // between calls.
    EXPECT_EQ(coordinator.analyze(CHAPTER_ID), first);
    EXPECT_EQ(Coordinator(root).analyze(CHAPTER_ID), first);
}

// Refusals raise RuntimeError with a message; none of them changes a file under root.
TEST_F(LinkedUpdateAnalysisTest, RefusalsAndUnreadableStores) {
    Coordinator coordinator(root);
    write_chapter(QStringLiteral("林青來到北城。"));
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.analyze("nope"); }), QStringLiteral("找不到要分析的章節。"));
    // White space only, ideographic space included, counts as no text.
    write_chapter(QStringLiteral(" \n\t　\r\n"));
    // Refused before any store but the novel is read.
    testenv::write_file(paths.characters(), "{");
    // The broken characters file goes unreported here, showing the empty text is refused before
    // that store is read.
    EXPECT_EQ(message_of<RuntimeError>([&] { coordinator.analyze(CHAPTER_ID); }),
              QStringLiteral("目前章節沒有正文可供連動分析。"));

    write_chapter(QStringLiteral("林青來到北城。"));
    const struct {
        QString path;
        QByteArray content;
        QString message;
    } stores[] = {
        {paths.characters(), "{", QStringLiteral("無法讀取人物資料：")},
        {paths.world(), "{", QStringLiteral("無法讀取設定資料庫：")},
        {paths.map(), "{", QStringLiteral("無法讀取地圖資料：")},
        {paths.story_design(), "{", QStringLiteral("無法讀取故事設計資料：")},
        {paths.entity_links(), "{", QStringLiteral("無法讀取聯動資料：")},
        {paths.novel(), "{", QStringLiteral("無法讀取小說資料：")},
    };
    // Needed before the good copies are taken, since the characters file still holds the broken
    // text written above.
    write_fixture_stores();
    // One store is broken at a time and restored after its case, so each message comes from that
    // store alone.
    for (const auto& store : stores) {
        SCOPED_TRACE(store.path.toStdString());
        const QByteArray good = testenv::read_file(store.path);
        testenv::write_file(store.path, store.content);
        const testenv::Files before = testenv::files_under(root);
        testenv::expect_store_message(message_of<RuntimeError>([&] { coordinator.analyze(CHAPTER_ID); }), store.message,
                                      true);
        // A failed analysis leaves every file under root as it was.
        EXPECT_EQ(testenv::files_under(root), before);
        testenv::write_file(store.path, good);
    }
}

// 300 mentioned items would give 300 link candidates; only the first 250 are kept, in text order.
TEST_F(LinkedUpdateAnalysisTest, AtMost250CandidatesRemainInTheirOrder) {
    QList<WorldEntry> items;
    QString text;
    for (int i = 0; i < 300; ++i) {
        // Three-digit names keep each name from matching inside another, so 寶物249號 is exactly the
        // 250th candidate.
        const QString name = QStringLiteral("寶物%1號").arg(i, 3, 10, QChar(u'0'));
        items.append(WorldEntry("item", name, {}, {}, QStringLiteral("item%1").arg(i), OLD, OLD));
        text += QStringLiteral("桌上放著") + name + QStringLiteral("。");
    }
    WorldRepository(paths.world()).save_all(items);
    const LinkedUpdateReport report = analyze(text);
    ASSERT_EQ(report.candidates().size(), 250);
    EXPECT_EQ(report.candidates().first().title(), QStringLiteral("建立「第一章 → 寶物000號」正文提及聯動"));
    EXPECT_EQ(report.candidates().last().title(), QStringLiteral("建立「第一章 → 寶物249號」正文提及聯動"));
}

// Odd input must not make analysis fail; cases with a title also show matching still works.
TEST_F(LinkedUpdateAnalysisTest, OddTextsAreAnalysedWithoutError) {
    WorldRepository world(paths.world());
    world.save_all(world.load_all() << WorldEntry("pet", QStringLiteral("小白("), {}, {}, "odd", OLD, OLD));
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("林青來到北城。") + QChar(0xDC00);
    // One million characters with no sentence mark; that case only checks that analysis returns.
    const QString long_text = QString(1'000'000, QChar(u'雨'));
    const struct {
        const char* name;
        QString text;
        QString expected_title;  // empty: nothing in particular
    } cases[] = {
        {"CRLF line ends", QStringLiteral("林青來到北城\r\n小白升到第五級\r\n"), LIN_PLACE},
        {"a pet whose name holds a bracket", QStringLiteral("小白(升到第五級。"),
         QStringLiteral("更新「小白(」等級／階級")},
        {"a lone surrogate", lone, LIN_PLACE},
        {"a supplementary-plane character", QStringLiteral("𩸽林青來到北城。"), LIN_PLACE},
        {"1 MB without a sentence mark", long_text + QStringLiteral("林青來到北城"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkedUpdateReport report = analyze(c.text);
        if (!c.expected_title.isEmpty()) {
            EXPECT_TRUE(has_title(report, c.expected_title));
        }
    }
}

// Helpers called without a book, each shown with a small input and its exact output.
TEST(LinkedUpdateCoordinatorOperations, TextOperations) {
    const Character lin({.name = QStringLiteral(" 林青 "), .alias = QStringLiteral("青兒，阿青/林青; 小青、 、青兒")});
    // The name is trimmed and listed first; aliases split on the marks shown, empty and repeated
    // tokens dropped.
    EXPECT_EQ(Coordinator::_character_tokens(lin),
              (QStringList{QStringLiteral("林青"), QStringLiteral("青兒"), QStringLiteral("阿青"), QStringLiteral("小青")}));
    EXPECT_EQ(Coordinator::_split_names(QStringLiteral("王五、林青；王五 / ,")),
              (QStringList{QStringLiteral("王五"), QStringLiteral("林青")}));
    // Text is cut after 。！？!? and at line ends; blank pieces go and leading space is trimmed.
    EXPECT_EQ(Coordinator::_sentences(QStringLiteral("一。二！\n\n 三？四!五?六\r\n")),
              (QStringList{QStringLiteral("一。"), QStringLiteral("二！"), QStringLiteral("三？"), QStringLiteral("四!"),
                           QStringLiteral("五?"), QStringLiteral("六")}));
    // A run with no mark is cut into pieces of at most 1000 characters.
    EXPECT_EQ(Coordinator::_sentences(QString(1500, QChar(u'字'))).first().size(), 1000);
    // An empty needle never matches, and matching is case-sensitive, as the B case shows.
    EXPECT_TRUE(Coordinator::_contains_any(QStringLiteral("ab"), {QString(), "b"}));
    EXPECT_FALSE(Coordinator::_contains_any(QStringLiteral("ab"), {QString(), "B"}));
    EXPECT_EQ(Coordinator::_first_matching_sentence({"xa", "yb", "zb"}, {"b"}), "yb");
    EXPECT_EQ(Coordinator::_first_matching_sentence({"xa"}, {"b"}), "");
    // Only names found in the text, in list order, each once even when listed with two ids.
    EXPECT_EQ(Coordinator::_unique_names_in_text(QStringLiteral("林青與王五"),
                                                 {{QStringLiteral("王五"), "w"}, {QStringLiteral("林青"), "l"},
                                                  {QStringLiteral("王五"), "w2"}, {QStringLiteral("李四"), "li"}}),
              (QStringList{QStringLiteral("王五"), QStringLiteral("林青")}));
    // The relation is lowercased in the signature; the other parts are kept as given.
    EXPECT_EQ(Coordinator::_link_signature("chapter", "c", "ReLation", "character", "x"),
              (EntityLinkSignature{"chapter", "c", "relation", "character", "x"}));
    // The id: 24 hex digits of the SHA-256 of the parts joined by U+001F.
    EXPECT_EQ(Coordinator::_candidate_id({"a", "b"}), sha256_hex(QByteArray("a\x1F" "b")).left(24));
    EXPECT_EQ(Coordinator::_world_category_label("pet"), QStringLiteral("寵物／戰寵"));
    // An unknown category falls back to the generic label.
    EXPECT_EQ(Coordinator::_world_category_label("custom_0123456789ab"), QStringLiteral("設定"));
    EXPECT_TRUE(Coordinator::_looks_like_character_name(QStringLiteral(" 林青 ")));
    // One character is too short, a Latin letter is refused, and six characters are too long.
    EXPECT_FALSE(Coordinator::_looks_like_character_name(QStringLiteral("林")));
    EXPECT_FALSE(Coordinator::_looks_like_character_name(QStringLiteral("林青A")));
    EXPECT_FALSE(Coordinator::_looks_like_character_name(QStringLiteral("林青林青林青")));
    EXPECT_EQ(Coordinator::RELATION_RULES.size(), 5);
}

// ß folds to ss, so STRASSE, trimmed and case-folded, matches the stored Straße.
TEST_F(LinkedUpdateAnalysisTest, AKnownCharacterNameIsFoundCaseFolded) {
    CharacterRepository cast(paths.characters());
    cast.save_all(cast.load_all() << Character({.name = QStringLiteral("Straße")}));
    const Coordinator coordinator(root);
    EXPECT_TRUE(coordinator._known_character_name(QStringLiteral(" STRASSE ")));
    EXPECT_TRUE(coordinator._known_character_name(QStringLiteral("林青")));
    EXPECT_FALSE(coordinator._known_character_name(QStringLiteral("林")));
}

}  // namespace
