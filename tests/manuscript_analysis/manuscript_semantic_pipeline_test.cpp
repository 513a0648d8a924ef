// The semantic pipeline on small books: one evidence item per event with its ids in the stated
// order, the names a pipeline learns kept from text to text, and outside text of every awkward
// shape analysed without failing.
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"

#include "app/common/hashing.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// An event as the tables state it.
struct PipelineEventRow {
    QString type;
    int sequence;
    QString actor;
    QString target;
    QString place;
    QString content;
    QString label;
    int score;

    bool operator==(const PipelineEventRow&) const = default;
};

void PrintTo(const PipelineEventRow& e, std::ostream* os) {
    *os << "(" << e.type.toStdString() << " " << e.sequence << " " << e.actor.toStdString() << " "
        << e.target.toStdString() << " @" << e.place.toStdString() << " [" << e.content.toStdString() << "] "
        << e.label.toStdString() << " " << e.score << ")";
}

std::vector<PipelineEventRow> pipeline_event_rows(const SemanticAnalysisResult& result) {
    std::vector<PipelineEventRow> rows;
    for (const NarrativeEvent& e : result.events().events())
        rows.push_back({e.event_type(), e.sequence(), e.actor_name(), e.target_name(), e.location_name(), e.content(),
                        e.confidence(), e.confidence_score()});
    return rows;
}

// An evidence item as the tables state it.
struct PipelineEvidenceRow {
    QString type;
    int sequence;
    QStringList entity_ids;
    int score;

    bool operator==(const PipelineEvidenceRow&) const = default;
};

void PrintTo(const PipelineEvidenceRow& e, std::ostream* os) {
    *os << "(" << e.type.toStdString() << " " << e.sequence << " [" << e.entity_ids.join(u' ').toStdString() << "] "
        << e.score << ")";
}

std::vector<PipelineEvidenceRow> pipeline_evidence_rows(const SemanticAnalysisResult& result) {
    std::vector<PipelineEvidenceRow> rows;
    for (const SemanticEvidence& e : result.evidence())
        rows.push_back({e.event_type(), e.sequence(), e.entity_ids(), e.confidence_score()});
    return rows;
}

// Whether some event of the result has this actor.
bool has_actor(const SemanticAnalysisResult& result, const QString& actor) {
    const QList<NarrativeEvent>& events = result.events().events();
    return std::any_of(events.begin(), events.end(), [&](const NarrativeEvent& e) { return e.actor_name() == actor; });
}

// 林月 and 星辰 are characters, 鑰匙 an item, 雷鷹 a pet, 王城 a town of the map.
QString key_hand_over_book(RecognitionTestBook& book) {
    return book.character(QStringLiteral("林月"), QString(), QStringLiteral("moon"))
        .character(QStringLiteral("星辰"), QString(), QStringLiteral("star"))
        .world(QStringLiteral("item"), QStringLiteral("鑰匙"), QStringLiteral("key"))
        .world(QStringLiteral("pet"), QStringLiteral("雷鷹"), QStringLiteral("hawk"))
        .map(QStringLiteral("city"), QStringLiteral("王城"), QStringLiteral("royal"))
        .path();
}

const QString MOON_ID = QStringLiteral("character:moon");
const QString STAR_ID = QStringLiteral("character:star");
const QString KEY_ID = QStringLiteral("world:key");
const QString ROYAL_ID = QStringLiteral("map:royal");

}  // namespace

TEST(SemanticPipeline, EvidenceCarriesEachEventsIdsOnceInTheStatedOrder) {
    RecognitionTestBook book;
    ManuscriptSemanticPipeline pipeline(key_hand_over_book(book));
    const struct {
        const char* text;
        std::vector<PipelineEvidenceRow> evidence;
    } cases[] = {
        // The hand-over's loss and transfer name actor, object, recipient and place; the gain has no
        // recipient.
        {"林月在王城把鑰匙交給星辰。",
         {{"item_loss", 1, {MOON_ID, KEY_ID, STAR_ID, ROYAL_ID}, 100},
          {"item_gain", 1, {STAR_ID, KEY_ID, ROYAL_ID}, 100},
          {"item_transfer", 1, {MOON_ID, KEY_ID, STAR_ID, ROYAL_ID}, 100}}},
        // Giver and receiver are one character: listed once.
        {"林月把鑰匙交給林月。",
         {{"item_loss", 1, {MOON_ID, KEY_ID}, 100},
          {"item_gain", 1, {MOON_ID, KEY_ID}, 100},
          {"item_transfer", 1, {MOON_ID, KEY_ID}, 100}}},
        // A quote without speaker or listener outside any place: the quote as object has no id.
        {"「快走。」", {{"dialogue", 1, {}, 40}}},
        // Sentence by sentence by family, then the relations. (A closing quote ends no sentence.)
        {"林月來到王城。林月說：「走吧。」林月拿起鑰匙。林月受傷了。林月收服了雷鷹。",
         {{"location", 1, {MOON_ID, ROYAL_ID}, 100},
          {"dialogue", 2, {MOON_ID, ROYAL_ID}, 100},
          {"item_gain", 2, {MOON_ID, KEY_ID, ROYAL_ID}, 100},
          {"health", 3, {MOON_ID, ROYAL_ID}, 100},
          {"creature_relation", 4, {MOON_ID, ROYAL_ID}, 100}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SemanticAnalysisResult result = pipeline.analyze(QString::fromUtf8(c.text));
        EXPECT_EQ(pipeline_evidence_rows(result), c.evidence);
        // Every item is traceable to its event: same id, sentence, context and breakdown.
        const QList<NarrativeEvent>& events = result.events().events();
        ASSERT_EQ(result.evidence().size(), events.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            const SemanticEvidence& item = result.evidence()[i];
            EXPECT_EQ(item.evidence_id(), events[i].evidence_id());
            EXPECT_EQ(item.sentence(), events[i].evidence());
            EXPECT_EQ(item.context(), events[i].context_evidence());
            EXPECT_EQ(item.score_breakdown(), events[i].score_breakdown());
            EXPECT_FALSE(item.score_breakdown().isEmpty());
        }
    }
}

TEST(SemanticPipeline, EmptyTextGivesNothing) {
    RecognitionTestBook book;
    ManuscriptSemanticPipeline pipeline(key_hand_over_book(book));
    const SemanticAnalysisResult result = pipeline.analyze(QString());
    EXPECT_TRUE(result.entities().mentions.isEmpty());
    EXPECT_TRUE(result.entities().relations.isEmpty());
    EXPECT_EQ(result.entities().sentence_count, 0);
    EXPECT_TRUE(result.events().events().isEmpty());
    EXPECT_EQ(result.events().sentence_count(), 0);
    EXPECT_TRUE(result.evidence().isEmpty());
}

TEST(SemanticPipeline, EvidenceIdAndContextAreThoseOfTheSentence) {
    RecognitionTestBook book;
    ManuscriptSemanticPipeline pipeline(key_hand_over_book(book));
    const SemanticAnalysisResult result =
        pipeline.analyze(QStringLiteral("甲。乙。丙。丁。「快走」。戊。己。庚。"));
    ASSERT_EQ(result.evidence().size(), 1);
    const SemanticEvidence& item = result.evidence()[0];
    EXPECT_EQ(item.sequence(), 5);
    EXPECT_EQ(item.sentence(), QStringLiteral("「快走」。"));
    // Three sentences before, the sentence, two after.
    EXPECT_EQ(item.context(), (QStringList{QStringLiteral("乙。"), QStringLiteral("丙。"), QStringLiteral("丁。"),
                                           QStringLiteral("「快走」。"), QStringLiteral("戊。"), QStringLiteral("己。")}));
    // sequence | type | actor | object (the quote) | recipient | place | sentence
    EXPECT_EQ(item.evidence_id(), sha256_hex(QStringLiteral("5|dialogue||快走|||「快走」。")).left(24));
}

TEST(SemanticPipeline, EntityResultIsTheOneTheEventsWereMadeFrom) {
    RecognitionTestBook book;
    ManuscriptSemanticPipeline pipeline(key_hand_over_book(book));
    const QString text = QStringLiteral("林月收服了雷鷹。星辰說：「好。」");
    const SemanticAnalysisResult result = pipeline.analyze(text);
    EXPECT_EQ(result.entities(), pipeline.entity_recognizer().recognize(text));
    EXPECT_EQ(result.events(), pipeline.event_recognizer().recognize(text, result.entities()));
}

// A name the pipeline learnt from one text counts as a character in every later text; the actor
// memory does not carry over.
TEST(SemanticPipeline, LearntNamesLiveAsLongAsThePipeline) {
    RecognitionTestBook book;
    const QString root = key_hand_over_book(book);
    const QString teacher = QStringLiteral("王大明");
    const QString learning_text = QStringLiteral("王大明說：「跟我來。」");
    // Texts from which the entity recogniser alone finds no 王大明.
    const char* later_texts[] = {
        "王大明把鑰匙交給林月。",
        "王大明來到王城。",
        "王大明受傷了。",
        "王大明對林月說：「走」",  // without the name, 林月說 makes 林月 the speaker
    };
    for (const char* later : later_texts) {
        SCOPED_TRACE(later);
        const QString text = QString::fromUtf8(later);
        // Learnt from the first text, so the name stands for a character here.
        ManuscriptSemanticPipeline pipeline(root);
        ASSERT_TRUE(has_actor(pipeline.analyze(learning_text), teacher));
        EXPECT_TRUE(has_actor(pipeline.analyze(text), teacher));
        // A pipeline that never read the first text does not know the name.
        ManuscriptSemanticPipeline fresh(root);
        EXPECT_FALSE(has_actor(fresh.analyze(text), teacher));
    }
    // The second text starts without the first one's actors: 她 finds nobody.
    ManuscriptSemanticPipeline pipeline(root);
    const QString reference = QStringLiteral("她受傷了。");
    ASSERT_TRUE(has_actor(pipeline.analyze(QStringLiteral("林月來到王城。") + reference), QStringLiteral("林月")));
    const SemanticAnalysisResult later = pipeline.analyze(reference);
    EXPECT_TRUE(later.events().events().isEmpty());
}

TEST(SemanticPipeline, StoresAreReadOnceWhenThePipelineIsBuilt) {
    RecognitionTestBook book;
    const QString root = book.character(QStringLiteral("林月"), QString(), QStringLiteral("moon")).path();
    ManuscriptSemanticPipeline pipeline(root);
    book.write(QStringLiteral("characters.json"),
               QByteArrayLiteral(R"([{"name":"林月","character_id":"moon"},{"name":"星辰","character_id":"star"}])"));
    const SemanticAnalysisResult result = pipeline.analyze(QStringLiteral("星辰把鑰匙交給林月。"));
    for (const SemanticEvidence& item : result.evidence()) EXPECT_FALSE(item.entity_ids().contains(STAR_ID));
    ManuscriptSemanticPipeline rebuilt(root);
    const SemanticAnalysisResult seen = rebuilt.analyze(QStringLiteral("星辰把鑰匙交給林月。"));
    ASSERT_FALSE(seen.evidence().isEmpty());
    EXPECT_EQ(seen.evidence()[0].entity_ids().value(0), STAR_ID);
}

TEST(SemanticPipeline, UnreadableStoresCountAsEmptyWithTheirMessagesKept) {
    RecognitionTestBook broken;
    for (const char* store : {"characters.json", "world.json", "map.json"})
        broken.write(QString::fromUtf8(store), QByteArrayLiteral("{not json"));
    std::optional<ManuscriptSemanticPipeline> pipeline;
    ASSERT_NO_THROW(pipeline.emplace(broken.path()));
    const QStringList errors = pipeline->entity_recognizer().registry().read_errors();
    ASSERT_EQ(errors.size(), 3);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("無法讀取人物資料："))) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("無法讀取設定資料庫："))) << errors[1].toStdString();
    EXPECT_TRUE(errors[2].startsWith(QStringLiteral("無法讀取地圖資料："))) << errors[2].toStdString();
    // The event recogniser read the same stores by the same rule.
    EXPECT_EQ(pipeline->event_recognizer().registry().read_errors(), errors);
    // The same findings as a book without those stores.
    RecognitionTestBook empty;
    ManuscriptSemanticPipeline without_stores(empty.path());
    const QString text = QStringLiteral("林月來到王城。林月說：「走吧。」林月拿起鑰匙。她受傷了。");
    const SemanticAnalysisResult result = pipeline->analyze(text);
    const SemanticAnalysisResult expected = without_stores.analyze(text);
    EXPECT_EQ(result.entities(), expected.entities());
    EXPECT_EQ(result.events(), expected.events());
    EXPECT_EQ(result.evidence(), expected.evidence());
    EXPECT_FALSE(result.events().events().isEmpty());
}

TEST(SemanticPipeline, OutsideTextIsAnalysedWithoutFailing) {
    RecognitionTestBook book;
    ManuscriptSemanticPipeline pipeline(book.character(QStringLiteral("林凡"), QString(), QStringLiteral("fan"))
                                            .character(QStringLiteral("蘇雪"), QString(), QStringLiteral("xue"), QStringLiteral("女"))
                                            .map(QStringLiteral("city"), QStringLiteral("青石鎮"), QStringLiteral("town"))
                                            .path());
    const QString fan = QStringLiteral("林凡");
    const QString xue = QStringLiteral("蘇雪");
    const QString town = QStringLiteral("青石鎮");
    const QString hurt = QStringLiteral("受傷");
    const QString high = QStringLiteral("高");
    const auto emoji = [](int n) { return QStringLiteral("😀").repeated(n); };
    const QString long_run = QStringLiteral("林凡走進青石鎮，") + QString(4992, QChar(0x98A8));  // 風
    const PipelineEventRow fan_arrives = {"location", 1, fan, "", town, "", high, 100};
    struct BadInputRow {
        const char* label;
        QString text;
        int sentences;
        std::vector<PipelineEventRow> events;
    };
    const std::vector<BadInputRow> rows = {
        {"empty", QString(), 0, {}},
        {"blank", QStringLiteral(" \t\u3000\n\r\n "), 0, {}},
        {"crlf", QStringLiteral("林凡走進青石鎮。\r\n蘇雪受傷了。\r\n"), 2,
         {fan_arrives, {"health", 2, xue, hurt, town, hurt, high, 100}}},
        // A lone carriage return ends a sentence too.
        {"lone cr", QStringLiteral("林凡走進青石鎮\r蘇雪受傷了"), 2,
         {fan_arrives, {"health", 2, xue, hurt, town, hurt, high, 100}}},
        {"run without a mark", long_run, 1, {fan_arrives}},
        // The quote is never closed: one sentence to the end, and no quote is found.
        {"unclosed quote", QStringLiteral("林凡說：「我們走吧。明天見！蘇雪受傷了。"), 1,
         {{"health", 1, xue, hurt, "", hurt, high, 100}}},
        {"stray and straight quotes", QStringLiteral("」林凡走進青石鎮。\"快走。\"蘇雪說。"), 2,
         {fan_arrives, {"dialogue", 2, xue, "", town, QStringLiteral("快走"), high, 100}}},
        {"quote holding a line break", QStringLiteral("林凡說：「第一行\n第二行。」蘇雪點頭。"), 1, {}},
        {"supplementary characters before names", QStringLiteral("𠀋😀林凡走進青石鎮。"), 1, {fan_arrives}},
        // The supposition guard looks 24 code points back: 如果 and 16 emoji are within it, 19 are too many.
        {"supposition within 24 code points", QStringLiteral("林凡如果") + emoji(16) + QStringLiteral("走進青石鎮。"), 1, {}},
        {"supposition beyond 18 code points", QStringLiteral("林凡如果") + emoji(19) + QStringLiteral("走進青石鎮。"), 1,
         {fan_arrives}},
        // A state word's owner: a name within 24 code points, else a reference word within 12.
        {"owner within 24 code points", fan + emoji(20) + QStringLiteral("受傷了。"), 1,
         {{"health", 1, fan, hurt, "", hurt, high, 100}}},
        {"reference within 12 code points",
         QStringLiteral("林凡走進青石鎮。她") + emoji(11) + QStringLiteral("受傷了。"), 2,
         {fan_arrives, {"health", 2, fan, hurt, town, hurt, QStringLiteral("中"), 79}}},
        {"reference beyond 12 code points",
         QStringLiteral("林凡走進青石鎮。她") + emoji(12) + QStringLiteral("受傷了。"), 2, {fan_arrives}},
        {"ideographic space and tab", QStringLiteral("\u3000\u3000林凡\t走進青石鎮。\t"), 1, {fan_arrives}},
        {"full-width age", QStringLiteral("林凡今年１８歲。"), 1,
         {{"age", 1, fan, QStringLiteral("１８ 歲"), "", QStringLiteral("１８ 歲"), high, 100}}},
        {"full-width age out of range", QStringLiteral("林凡今年２００歲。"), 1, {}},
        {"lone surrogate", QStringLiteral("林凡走進青石鎮，") + QChar(0xD800) + QStringLiteral("蘇雪受傷了。"), 1,
         {fan_arrives, {"health", 1, xue, hurt, town, hurt, high, 100}}},
    };
    for (const BadInputRow& row : rows) {
        SCOPED_TRACE(row.label);
        std::optional<SemanticAnalysisResult> result;
        ASSERT_NO_THROW(result.emplace(pipeline.analyze(row.text)));
        EXPECT_EQ(result->events().sentence_count(), row.sentences);
        EXPECT_EQ(pipeline_event_rows(*result), row.events);
        EXPECT_EQ(result->evidence().size(), result->events().events().size());
    }
    // Sentences are trimmed of the ideographic space and the tab around them, not inside them.
    EXPECT_EQ(pipeline.analyze(QStringLiteral("\u3000林凡\t走進青石鎮。\t")).evidence().value(0).sentence(),
              QStringLiteral("林凡\t走進青石鎮。"));
    // The unmarked run: the entity side reads its first 1000 characters, the event keeps the whole
    // sentence as evidence and 300 characters of it as context.
    const SemanticAnalysisResult run = pipeline.analyze(long_run);
    ASSERT_FALSE(run.entities().mentions.isEmpty());
    EXPECT_EQ(run.entities().mentions[0].evidence, long_run.left(1000));
    ASSERT_EQ(run.evidence().size(), 1);
    EXPECT_EQ(run.evidence()[0].sentence(), long_run);
    EXPECT_EQ(run.evidence()[0].context(), QStringList{long_run.left(300)});
}
