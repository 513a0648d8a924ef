// The entity recogniser on small books: what each pass finds in a sentence, with its score, label,
// reason and canon id, and the relations between the findings.
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"

#include "tests/manuscript_analysis/recognition_test_book.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Book = RecognitionTestBook;

// 林凡 is known (alias 小凡); 蘇雪, 周青 and 李明 are not.
QString lin_fan_book(Book& book) { return book.character(QStringLiteral("林凡"), QStringLiteral("小凡"), QStringLiteral("fan")).path(); }

struct MentionRow {
    QString category;
    QString name;
    QString label;
    int score;
};

struct RelationRow {
    QString source;
    QString type;
    QString target_category;
    QString target;
    QString label;
    int score;
};

std::vector<MentionRow> mention_rows(const EntityRecognitionResult& result) {
    std::vector<MentionRow> rows;
    for (const EntityMention& m : result.mentions) rows.push_back({m.category, m.name, m.confidence, m.confidence_score});
    return rows;
}

std::vector<RelationRow> relation_rows(const EntityRecognitionResult& result) {
    std::vector<RelationRow> rows;
    for (const EntityRelation& r : result.relations)
        rows.push_back({r.source_name, r.relation_type, r.target_category, r.target_name, r.confidence, r.confidence_score});
    return rows;
}

bool operator==(const MentionRow& a, const MentionRow& b) {
    return a.category == b.category && a.name == b.name && a.label == b.label && a.score == b.score;
}
bool operator==(const RelationRow& a, const RelationRow& b) {
    return a.source == b.source && a.type == b.type && a.target_category == b.target_category && a.target == b.target &&
           a.label == b.label && a.score == b.score;
}
void PrintTo(const MentionRow& m, std::ostream* os) {
    *os << "(" << m.category.toStdString() << " " << m.name.toStdString() << " " << m.label.toStdString() << " "
        << m.score << ")";
}
void PrintTo(const RelationRow& r, std::ostream* os) {
    *os << "(" << r.source.toStdString() << " " << r.type.toStdString() << " " << r.target_category.toStdString() << " "
        << r.target.toStdString() << " " << r.label.toStdString() << " " << r.score << ")";
}

std::optional<EntityMention> mention(const EntityRecognitionResult& result, const QString& category, const QString& name) {
    for (const EntityMention& m : result.mentions)
        if (m.category == category && m.name == name) return m;
    return std::nullopt;
}

const QString C = QStringLiteral("character");

struct Case {
    const char* text;
    std::vector<MentionRow> mentions;  // in result order: by category, then name
    std::vector<RelationRow> relations;
};

}  // namespace

TEST(EntityRecognition, PassesGiveTheStatedMentionsRelationsAndScores) {
    Book book;
    const ManuscriptEntityRecognizer recognizer(lin_fan_book(book));
    const QString L = QStringLiteral("location");
    const std::vector<Case> cases = {
        // An alias is recognised as its canonical name.
        {"小凡出門了。", {{C, "林凡", "高", 100}}, {}},
        // The reverse dialogue pattern: 65 - 10 + 25 + 20.
        {"「走吧。」蘇雪說道。林凡看向她。", {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}}, {}},
        // A known name in the prefix wins over the cut at 對.
        {"蘇雪對林凡說：「快走。」", {{C, "林凡", "高", 100}}, {}},
        // A speech modifier before the verb is stripped from the speaker.
        {"蘇雪低聲說道：「走。」", {{C, "蘇雪", "高", 100}}, {}},
        {"周青並未回答。", {}, {}},
        {"他名叫周青。", {{C, "周青", "高", 100}}, {}},
        {"蘇雪獲得了青雲劍。",
         {{C, "蘇雪", "高", 80}, {"item", "青雲劍", "中", 75}},
         {{"蘇雪", "持有／裝備", "item", "青雲劍", "中", 55}}},
        {"周青穿上鐵甲。",
         {{C, "周青", "高", 80}, {"equipment", "鐵甲", "中", 75}},
         {{"周青", "持有／裝備", "equipment", "鐵甲", "中", 55}}},
        {"林凡沒有獲得青雲劍。", {{C, "林凡", "高", 100}}, {}},
        {"林凡想要獲得青雲劍。", {{C, "林凡", "高", 100}}, {}},
        {"林凡與蘇雪來到青石鎮。",
         {{C, "林凡", "高", 100}, {L, "青石鎮", "高", 90}},
         {{"林凡", "目前位置", L, "青石鎮", "高", 100}}},
        // Two recognised characters before the verb: the place, but nobody is placed there.
        {"蘇雪說道：「走。」林凡和蘇雪來到青石鎮。",
         {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}, {L, "青石鎮", "高", 90}},
         {}},
        // The template match (city, 52) sets the label instead of the place-like ending.
        {"林凡抵達青石鎮。", {{C, "林凡", "高", 100}, {L, "青石鎮", "低", 45}}, {{"林凡", "目前位置", L, "青石鎮", "低", 70}}},
        {"林凡來到青石鎮。林凡進入青石鎮。",
         {{C, "林凡", "高", 100}, {L, "青石鎮", "高", 95}},
         {{"林凡", "目前位置", L, "青石鎮", "高", 100}}},
        // The quantity after the particle is no part of the pet's name.
        {"林凡收服了一隻雷鷹。", {{C, "林凡", "高", 100}, {"pet", "雷鷹", "高", 90}}, {{"林凡", "契約戰寵", "pet", "雷鷹", "高", 100}}},
        {"林凡飼養名為「小白」的寵物。",
         {{C, "林凡", "高", 100}, {"pet", "小白", "高", 90}},
         {}},
        // No owner: the pet is asked for "中" only.
        {"收養了小黑。", {{"pet", "小黑", "中", 70}}, {}},
        {"林凡擊敗一頭赤炎獸。", {{C, "林凡", "高", 100}, {"monster", "赤炎獸", "低", 50}}, {}},
        {"怪物：「影狼」，潛伏在林中。", {{"monster", "影狼", "高", 90}}, {}},
        {"林凡保護蘇雪。", {{C, "林凡", "高", 100}, {C, "蘇雪", "中", 55}}, {{"林凡", "協助", C, "蘇雪", "高", 100}}},
        // The target is sought after 為師, where no name stands.
        {"林凡拜蘇雪為師。", {{C, "林凡", "高", 100}}, {}},
        {"林凡沒有背叛蘇雪。", {{C, "林凡", "高", 100}}, {}},
        // Only the first relation of a sentence counts.
        {"周青保護林凡，攻擊蘇雪。", {{C, "周青", "高", 80}, {C, "林凡", "高", 100}}, {{"周青", "協助", C, "林凡", "高", 85}}},
        {"李明的目光一沉。李明轉頭。", {{C, "李明", "低", 40}}, {}},
        {"李明的目光一沉。李明轉頭。李明的聲音很低。", {{C, "李明", "中", 60}}, {}},
        // One sentence is not enough for a repeated subject outside the canon.
        {"李明的目光一沉。", {}, {}},
        // A vocative needs no surname.
        {"「暗影大人，請小心。」", {{C, "暗影", "高", 100}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EntityRecognitionResult result = recognizer.recognize(QString::fromUtf8(c.text));
        EXPECT_EQ(mention_rows(result), c.mentions);
        EXPECT_EQ(relation_rows(result), c.relations);
    }
}

TEST(EntityRecognition, MentionCarriesReasonEvidenceIdAndBreakdown) {
    Book book;
    const ManuscriptEntityRecognizer recognizer(lin_fan_book(book));

    const EntityRecognitionResult alias = recognizer.recognize(QStringLiteral("小凡出門了。"));
    ASSERT_EQ(alias.mentions.size(), 1);
    EXPECT_EQ(alias.mentions[0].reason, QStringLiteral("名稱已存在目前資料庫"));
    EXPECT_TRUE(alias.mentions[0].known);
    EXPECT_EQ(alias.mentions[0].entity_id, QStringLiteral("character:fan"));
    EXPECT_EQ(alias.sentence_count, 1);

    const EntityRecognitionResult speaker = recognizer.recognize(QStringLiteral("「走吧。」蘇雪說道。林凡看向她。"));
    EXPECT_EQ(speaker.sentence_count, 3);
    const auto su_xue = mention(speaker, C, QStringLiteral("蘇雪"));
    ASSERT_TRUE(su_xue);
    EXPECT_EQ(su_xue->reason, QStringLiteral("人物自我介紹、發言或明確動作"));
    EXPECT_EQ(su_xue->evidence, QStringLiteral("」蘇雪說道。"));
    EXPECT_FALSE(su_xue->known);
    EXPECT_TRUE(su_xue->entity_id.isEmpty());
    EXPECT_EQ(su_xue->score_breakdown, (QStringList{"基礎分數 +65", "尚未存在正典資料 -10", "句中明確指出主詞 +25",
                                                     "句中具有明確動作 +20"}));

    const EntityRecognitionResult item = recognizer.recognize(QStringLiteral("蘇雪獲得了青雲劍。"));
    const auto sword = mention(item, QStringLiteral("item"), QStringLiteral("青雲劍"));
    ASSERT_TRUE(sword);
    EXPECT_EQ(sword->reason, QStringLiteral("人物獲得物品；名稱尾詞「劍」符合物品範本；上下文動作「獲得」相符"));
    EXPECT_EQ(mention(item, C, QStringLiteral("蘇雪"))->reason, QStringLiteral("物品取得句的動作執行者"));
    ASSERT_EQ(item.relations.size(), 1);
    EXPECT_EQ(item.relations[0].reason, QStringLiteral("明確的物品取得或裝備句型"));
    EXPECT_EQ(item.relations[0].evidence, QStringLiteral("蘇雪獲得了青雲劍。"));
    EXPECT_EQ(item.relations[0].score_breakdown, (QStringList{"基礎分數 +45", "句中具有明確動作 +20", "尚未存在正典資料 -10"}));

    const EntityRecognitionResult city = recognizer.recognize(QStringLiteral("林凡抵達青石鎮。"));
    EXPECT_EQ(mention(city, QStringLiteral("location"), QStringLiteral("青石鎮"))->reason,
              QStringLiteral("由「抵達」判斷為城市；名稱尾詞「鎮」符合地點範本；上下文詞「抵達」相符"));
    ASSERT_EQ(city.relations.size(), 1);
    EXPECT_EQ(city.relations[0].reason, QStringLiteral("人物與移動／位置句型同時出現"));
    EXPECT_EQ(city.relations[0].source_id, QStringLiteral("character:fan"));
    EXPECT_TRUE(city.relations[0].target_id.isEmpty());

    // The repetition scores higher, so its sentence and reason replace the first ones.
    const EntityRecognitionResult twice = recognizer.recognize(QStringLiteral("林凡來到青石鎮。林凡進入青石鎮。"));
    const auto town = mention(twice, QStringLiteral("location"), QStringLiteral("青石鎮"));
    ASSERT_TRUE(town);
    EXPECT_EQ(town->occurrences, 2);
    EXPECT_EQ(town->evidence, QStringLiteral("林凡進入青石鎮。"));
    EXPECT_EQ(town->reason, QStringLiteral("由「進入」判斷為具體地點"));
    EXPECT_EQ(town->score_breakdown, (QStringList{"基礎分數 +90", "正文重複出現 +5"}));

    // A repetition that scores no higher keeps the first sentence, and a new judgement is added
    // to the reason.
    const EntityRecognitionResult judged = recognizer.recognize(QStringLiteral("林凡來到青石鎮。林凡抵達青石鎮。"));
    const auto judged_town = mention(judged, QStringLiteral("location"), QStringLiteral("青石鎮"));
    ASSERT_TRUE(judged_town);
    EXPECT_EQ(judged_town->evidence, QStringLiteral("林凡來到青石鎮。"));
    EXPECT_EQ(judged_town->confidence_score, 90);
    EXPECT_EQ(judged_town->reason,
              QStringLiteral("由「來到」判斷為具體地點；由「抵達」判斷為城市；名稱尾詞「鎮」符合地點範本；上下文詞「抵達」相符"));

    const EntityRecognitionResult vocative = recognizer.recognize(QStringLiteral("「暗影大人，請小心。」"));
    EXPECT_EQ(mention(vocative, C, QStringLiteral("暗影"))->reason, QStringLiteral("引號內出現明確人物稱呼"));
    const EntityRecognitionResult subject = recognizer.recognize(QStringLiteral("李明的目光一沉。李明轉頭。"));
    EXPECT_EQ(mention(subject, C, QStringLiteral("李明"))->occurrences, 2);
    EXPECT_EQ(mention(subject, C, QStringLiteral("李明"))->reason, QStringLiteral("名稱在多個句子的敘事主詞位置重複出現"));
    const EntityRecognitionResult protect = recognizer.recognize(QStringLiteral("林凡保護蘇雪。"));
    EXPECT_EQ(mention(protect, C, QStringLiteral("蘇雪"))->reason, QStringLiteral("「協助」關係的對象"));
    EXPECT_EQ(protect.relations[0].reason, QStringLiteral("明確的人物關係動詞與方向"));
}

TEST(EntityRecognition, CanonRecordsGiveTheirIdsAndCategories) {
    Book book;
    book.character(QStringLiteral("林凡"), QStringLiteral("小凡"), QStringLiteral("fan"))
        .character(QStringLiteral("周青"), {}, QStringLiteral("q1"))
        .character(QStringLiteral("周青"), {}, QStringLiteral("q2"))
        .world(QStringLiteral("equipment"), QStringLiteral("玄鐵甲"), QStringLiteral("armour"))
        .world(QStringLiteral("pet"), QStringLiteral("雷鷹"), QStringLiteral("hawk"))
        .map(QStringLiteral("city"), QStringLiteral("青石鎮"), QStringLiteral("town"));
    const ManuscriptEntityRecognizer recognizer(book.path());

    // Equipment is filed as an item; its world id follows the name into the relation.
    const EntityRecognitionResult armour = recognizer.recognize(QStringLiteral("林凡穿上玄鐵甲。"));
    const auto item = mention(armour, QStringLiteral("item"), QStringLiteral("玄鐵甲"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->known);
    EXPECT_EQ(item->entity_id, QStringLiteral("world:armour"));
    EXPECT_EQ(item->confidence_score, 100);
    ASSERT_EQ(armour.relations.size(), 1);
    EXPECT_EQ(armour.relations[0].target_id, QStringLiteral("world:armour"));
    EXPECT_EQ(armour.relations[0].confidence, QStringLiteral("高"));

    const EntityRecognitionResult place = recognizer.recognize(QStringLiteral("林凡來到青石鎮。"));
    const auto town = mention(place, QStringLiteral("location"), QStringLiteral("青石鎮"));
    ASSERT_TRUE(town);
    EXPECT_EQ(town->entity_id, QStringLiteral("map:town"));
    EXPECT_EQ(town->reason, QStringLiteral("名稱已存在目前資料庫；由「來到」判斷為城市；符合正典名稱"));
    ASSERT_EQ(place.relations.size(), 1);
    EXPECT_EQ(place.relations[0].target_id, QStringLiteral("map:town"));

    // A known pet met in a fight stays a pet, asked for "高".
    const EntityRecognitionResult hawk = recognizer.recognize(QStringLiteral("蘇雪擊敗雷鷹。"));
    const auto pet = mention(hawk, QStringLiteral("pet"), QStringLiteral("雷鷹"));
    ASSERT_TRUE(pet);
    EXPECT_EQ(pet->entity_id, QStringLiteral("world:hawk"));
    EXPECT_FALSE(mention(hawk, QStringLiteral("monster"), QStringLiteral("雷鷹")));

    // A name two characters share is left out of the canon step and comes back through the
    // template step, with the first record's book template as its id.
    const EntityRecognitionResult shared = recognizer.recognize(QStringLiteral("周青點頭。"));
    const auto zhou = mention(shared, C, QStringLiteral("周青"));
    ASSERT_TRUE(zhou);
    EXPECT_TRUE(zhou->known);
    EXPECT_EQ(zhou->entity_id, QStringLiteral("template:book:character:q1"));
    EXPECT_EQ(recognizer.canon_id(QStringLiteral("周青"), C), QStringLiteral("template:book:character:q1"));
}

TEST(EntityRecognition, RecognizeKeepsNothingBetweenCalls) {
    Book book;
    const ManuscriptEntityRecognizer recognizer(lin_fan_book(book));
    const QString text = QStringLiteral("蘇雪獲得了青雲劍。林凡保護蘇雪。");
    const EntityRecognitionResult first = recognizer.recognize(text);
    EXPECT_EQ(recognizer.recognize(text), first);
    EXPECT_EQ(recognizer.recognize(QStringLiteral("周青並未回答。")).mentions.size(), 0);
}

TEST(EntityRecognition, UnreadableStoresCountAsEmptyAndAreReported) {
    Book book;
    book.write(QStringLiteral("characters.json"), QByteArray("{not json"));
    const QString root = book.map(QStringLiteral("city"), QStringLiteral("青石鎮"), QStringLiteral("town")).path();
    std::optional<ManuscriptEntityRecognizer> recognizer;
    ASSERT_NO_THROW(recognizer.emplace(root));
    const QStringList errors = recognizer->read_errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("無法讀取人物資料："))) << errors[0].toStdString();
    EXPECT_TRUE(recognizer->recognize(QStringLiteral("小凡出門了。")).mentions.isEmpty());
    // What reads is still known.
    EXPECT_EQ(recognizer->recognize(QStringLiteral("青石鎮很安靜。")).mentions.value(0).entity_id, QStringLiteral("map:town"));
}

TEST(EntityRecognition, OutsideTextIsReadWithoutFailing) {
    Book book;
    const ManuscriptEntityRecognizer recognizer(lin_fan_book(book));
    const QString L = QStringLiteral("location");
    const QString long_run = QStringLiteral("林凡") + QString(4998, QChar(0x554A));  // 啊
    struct BadCase {
        const char* label;
        QString text;
        int sentences;
        std::vector<MentionRow> mentions;
        std::vector<RelationRow> relations;
    };
    const std::vector<BadCase> cases = {
        {"empty", QString(), 0, {}, {}},
        {"blank", QStringLiteral(" \t\u3000\n\r\n"), 0, {}, {}},
        {"crlf", QStringLiteral("林凡來到青石鎮。\r\n蘇雪說道：「走。」"), 3,
         {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}, {L, "青石鎮", "高", 90}},
         {{"林凡", "目前位置", L, "青石鎮", "高", 100}}},
        // A lone carriage return is no line break: one sentence, and no name ends at it.
        {"lone cr", QStringLiteral("林凡來到青石鎮\r蘇雪說道。"), 1, {{C, "林凡", "高", 100}}, {}},
        {"run without a mark", long_run, 1, {{C, "林凡", "高", 100}}, {}},
        {"unclosed quote", QStringLiteral("「林凡來到青石鎮"), 1, {{C, "林凡", "高", 100}, {L, "青石鎮", "高", 90}},
         {{"林凡", "目前位置", L, "青石鎮", "高", 100}}},
        {"stray and straight quotes", QStringLiteral("」林凡說道。\"走吧。\"蘇雪說。"), 3,
         {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}}, {}},
        {"quote holding a line break", QStringLiteral("「林凡，\n快走。」蘇雪說道。"), 3,
         {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}}, {}},
        // Positions count code points: nobody stands before the verb, so nobody is placed (a
        // position in UTF-16 units would reach 林凡).
        {"supplementary characters", QStringLiteral("😀😀😀😀來到林凡城。"), 1,
         {{C, "林凡", "高", 100}, {L, "林凡城", "高", 90}}, {}},
        {"supplementary before a speaker", QStringLiteral("𠀋😀，蘇雪說道：「走。」"), 2, {{C, "蘇雪", "高", 100}}, {}},
        {"ideographic space and tab", QStringLiteral("林凡看了看，\u3000蘇雪說道：\t「走。」"), 2,
         {{C, "林凡", "高", 100}, {C, "蘇雪", "高", 100}}, {}},
        {"lone surrogate", QStringLiteral("林凡") + QChar(0xD800) + QStringLiteral("來到青石鎮。"), 1,
         {{C, "林凡", "高", 100}, {L, "青石鎮", "高", 90}}, {{"林凡", "目前位置", L, "青石鎮", "高", 100}}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        EntityRecognitionResult result;
        ASSERT_NO_THROW(result = recognizer.recognize(c.text));
        EXPECT_EQ(result.sentence_count, c.sentences);
        EXPECT_EQ(mention_rows(result), c.mentions);
        EXPECT_EQ(relation_rows(result), c.relations);
    }
    // The unmarked run is cut to its first 1000 characters.
    EXPECT_EQ(recognizer.recognize(long_run).mentions.value(0).evidence, long_run.left(1000));
}
