// The event recogniser on small books: the events each family finds in a sentence, with actor,
// target, place, content, score, label and reason; the sentence split, the learnt names, the
// context and the ids that every event carries; and prose that is outside input.
#include "app/manuscript_analysis/narrative_event_recognizer.h"

#include "app/common/hashing.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using Recognizer = NarrativeEventRecognizer;

// One event flattened for comparison: type, actor, target and its category, place, content, the
// confidence label, its numeric score and the reason text. The field order matches the brace lists
// in every expected vector and the push order in rows_of.
struct EventRow {
    QString type;
    QString actor;
    QString target;
    QString category;
    QString place;
    QString content;
    QString label;
    int score;
    QString reason;

    // The defaulted comparison lets EXPECT_EQ compare whole vectors of rows field by field, so a
    // difference in any one field fails the case.
    bool operator==(const EventRow& other) const = default;
};

// gtest finds this overload by argument lookup and prints a mismatching row on one readable line
// instead of raw bytes. Each QString goes through toStdString, which yields UTF-8.
void PrintTo(const EventRow& r, std::ostream* os) {
    *os << "(" << r.type.toStdString() << " " << r.actor.toStdString() << " -> " << r.target.toStdString() << " ["
        << r.category.toStdString() << "] @" << r.place.toStdString() << " \"" << r.content.toStdString() << "\" "
        << r.label.toStdString() << " " << r.score << " " << r.reason.toStdString() << ")";
}

// Reduces a result to its rows, keeping the recognizer's event order. Ids, sequence, time, action
// and context are left out here; the tests that need them check them directly on the events.
std::vector<EventRow> rows_of(const NarrativeEventRecognitionResult& result) {
    std::vector<EventRow> rows;
    for (const NarrativeEvent& e : result.events())
        rows.push_back({e.event_type(), e.actor_name(), e.target_name(), e.target_category(), e.location_name(),
                        e.content(), e.confidence(), e.confidence_score(), e.reason()});
    return rows;
}

// Scans the events in order and returns the first of the given type, or nullptr when none has it.
// The pointer points into the result's event list, so the result must stay alive and unchanged
// while the pointer is used.
const NarrativeEvent* first_of_type(const NarrativeEventRecognitionResult& result, const QString& type) {
    for (const NarrativeEvent& e : result.events())
        if (e.event_type() == type) return &e;
    return nullptr;
}

// 林月 (a woman) and 星辰 (a man, also 阿辰); the city 王城; the sword 長劍, the armour 護心甲
// (equipment), two skills and the region 北境.
QString moon_book(RecognitionTestBook& book) {
    // Registers two characters (name, alias, id, gender), five world entries and one map place,
    // then returns the book's path for the recognizer's constructor. The third argument of each
    // entry appears behind a category prefix in event ids, for example "character:moon",
    // "world:armor" and "map:castle".
    return book.character(QStringLiteral("林月"), QString(), QStringLiteral("moon"), QStringLiteral("女"))
        .character(QStringLiteral("星辰"), QStringLiteral("阿辰"), QStringLiteral("star"), QStringLiteral("男"))
        .world(QStringLiteral("item"), QStringLiteral("長劍"), QStringLiteral("sword"))
        .world(QStringLiteral("equipment"), QStringLiteral("護心甲"), QStringLiteral("armor"))
        .world(QStringLiteral("skill"), QStringLiteral("火球術"), QStringLiteral("fire"))
        .world(QStringLiteral("skill"), QStringLiteral("冰封術"), QStringLiteral("ice"))
        .world(QStringLiteral("location"), QStringLiteral("北境"), QStringLiteral("north"))
        .map(QStringLiteral("city"), QStringLiteral("王城"), QStringLiteral("castle"))
        .path();
}

// The reason texts the recognizer writes. Expected rows must match them exactly, and some cases
// append a further note after a full-width "；".
const QString EXPLICIT = QStringLiteral("句中明確指出動作人物");
const QString NEAREST = QStringLiteral("依狀態／動作詞附近最近的人物判定");
const QString REFERENCE = QStringLiteral("依前五句場景主詞與人物特徵解析代稱");
const QString HANDOVER = QStringLiteral("明確的物品交接者、接收者與物品");
const QString ATTRIBUTED = QStringLiteral("引號、發言動詞與說話者方向皆明確");
const QString FROM_CONTEXT = QStringLiteral("依前一句明確主詞推定說話者，需作者確認");
const QString NO_SPEAKER = QStringLiteral("正文未標示說話者，保留內容供作者確認");

// One input text and the full list of rows expected from it, in order. An empty list means the
// text must yield no event at all.
struct FamilyCase {
    const char* text;
    std::vector<EventRow> events;
};

// Each text is recognised alone with an empty entity result, so no names are learnt between cases
// and no case can see another case's sentences. The trace names the failing text.
void expect_cases(Recognizer& recognizer, const std::vector<FamilyCase>& cases) {
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rows_of(recognizer.recognize(QString::fromUtf8(c.text), EntityRecognitionResult{})), c.events);
    }
}

}  // namespace

// Splits at sentence marks only outside quotes. The cases pin how opened, wrong, stray and
// unclosed quote marks, line breaks, carriage returns and whitespace-only input are handled.
TEST(NarrativeEventText, QuoteAwareSegments) {
    const struct {
        const char* name;
        QString text;
        QStringList segments;
    } cases[] = {
        {"marks inside a quote do not split", QStringLiteral("「你今天去哪裡了？我在城裡等你。」她問。他點頭！"),
         {QStringLiteral("「你今天去哪裡了？我在城裡等你。」她問。"), QStringLiteral("他點頭！")}},
        {"unclosed quote keeps the rest", QStringLiteral("他笑了。林月說：「走吧。快走！星辰。"),
         {QStringLiteral("他笑了。"), QStringLiteral("林月說：「走吧。快走！星辰。")}},
        {"closed quote holds a line break", QStringLiteral("「林月，\n快走。」星辰說。好"),
         {QStringLiteral("「林月，\n快走。」星辰說。"), QStringLiteral("好")}},
        // A quote never closed ends at the end of its paragraph, not of the text; the quotes of
        // the later paragraphs are read as usual.
        {"unclosed quote ends with its paragraph", QStringLiteral("好。林月說：「走吧。快走！\n星辰。「來。」他說。\n『好"),
         {QStringLiteral("好。"), QStringLiteral("林月說：「走吧。快走！"), QStringLiteral("星辰。"),
          QStringLiteral("「來。」他說。"), QStringLiteral("『好")}},
        {"stray closer is text", QStringLiteral("」林月笑了。好"), {QStringLiteral("」林月笑了。"), QStringLiteral("好")}},
        {"wrong closer leaves the quote open", QStringLiteral("『走。」還是走。』好。"),
         {QStringLiteral("『走。」還是走。』好。")}},
        {"straight quotes open and close", QStringLiteral("\"走。\"他說。\"好"),
         {QStringLiteral("\"走。\"他說。"), QStringLiteral("\"好")}},
        {"curly quotes", QStringLiteral("“走。”他說?是!"), {QStringLiteral("“走。”他說?"), QStringLiteral("是!")}},
        {"line breaks and carriage returns end", QStringLiteral("一\r二\r\n三\n\n 四 "),
         {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四")}},
        {"blank", QStringLiteral(" \u3000\t\n\r"), {}},
        {"empty", QString(), {}},
    };
    // _segments is called as a static member, with no book at all. Each case's name is streamed so
    // a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(Recognizer::_segments(c.text), c.segments) << c.name;
}

// _clean_target drops an aspect particle from the front, then a numeral with its classifier, plus
// quotes, whitespace and one trailing particle. A result of one character is dropped only when
// something was cut. _clean_content trims surrounding punctuation and quotes and keeps at most 500
// characters.
TEST(NarrativeEventText, Cleaners) {
    const struct {
        QString (*clean)(const QString&);
        QString value;
        QString expected;
    } cases[] = {
        {Recognizer::_clean_target, QStringLiteral("一把短刀"), QStringLiteral("短刀")},
        {Recognizer::_clean_target, QStringLiteral("「卷軸」"), QStringLiteral("軸")},  // 卷 alone is a classifier
        {Recognizer::_clean_target, QStringLiteral(" 兩件護甲了\t"), QStringLiteral("護甲")},
        {Recognizer::_clean_target, QStringLiteral("長劍著過"), QStringLiteral("長劍著")},  // one particle only
        {Recognizer::_clean_target, QStringLiteral("十個"), QString()},
        // The verb's particle goes from the front, then a quantity behind it.
        {Recognizer::_clean_target, QStringLiteral("了鑰匙"), QStringLiteral("鑰匙")},
        {Recognizer::_clean_target, QStringLiteral("了一把青雲劍"), QStringLiteral("青雲劍")},
        {Recognizer::_clean_target, QStringLiteral("著兩件護甲了"), QStringLiteral("護甲")},
        {Recognizer::_clean_target, QStringLiteral("過三顆靈珠"), QStringLiteral("靈珠")},
        {Recognizer::_clean_target, QStringLiteral("了張三"), QStringLiteral("張三")},  // no numeral: a surname stays
        {Recognizer::_clean_target, QStringLiteral("了凡"), QString()},                // too short once cut
        {Recognizer::_clean_target, QStringLiteral("了一把劍"), QString()},
        {Recognizer::_clean_target, QStringLiteral("劍"), QStringLiteral("劍")},  // nothing cut: a short name stays
        {Recognizer::_clean_content, QStringLiteral("，敵軍已經出發。"), QStringLiteral("敵軍已經出發")},
        {Recognizer::_clean_content, QStringLiteral("：「門在北邊！」"), QStringLiteral("門在北邊")},
        {Recognizer::_clean_content, QStringLiteral("?! "), QString()},
        {Recognizer::_clean_content, QString(600, QChar(u'字')), QString(500, QChar(u'字'))},
    };
    // Both cleaners share the signature QString(const QString&), so the table holds plain function
    // pointers. In the last case, 600 characters go in and 500 come out.
    for (const auto& c : cases) EXPECT_EQ(c.clean(c.value), c.expected) << c.value.toStdString();
}

// Movement needs a place of the book or a place ending, and a negation or conditional before the
// verb suppresses the event. A handover yields loss, gain and transfer in that order, all sharing
// the sentence's place. The loss and gain name the other party in their content.
TEST(NarrativeEventFamilies, PlacesAndItems) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    // Short names for the categories the expected rows carry.
    const QString I = QStringLiteral("item");
    const QString L = QStringLiteral("location");
    // An alias such as 阿辰 resolves to the stored name 星辰. Equipment keeps its own category even in
    // an item_loss row.
    expect_cases(recognizer, {
        {"林月沒有前往王城。", {}},
        {"林月前往王城。", {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT}}},
        // The place ends with a place of the book; the actor's explicit reason keeps the score.
        {"林月前往北方的王城。",
         {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT + QStringLiteral("；地點尚未存在資料庫")}}},
        {"林月來到青石鎮，", {{"location", "林月", "", L, "青石鎮", "", "高", 100, EXPLICIT + QStringLiteral("；地點尚未存在資料庫")}}},
        {"林月前往王城外面的一片很大很大的古老樹林裡", {}},
        {"林月前往大廳。", {}},  // no place of the book and no place ending
        {"如果林月拿到鑰匙，", {}},
        {"林月在王城把鑰匙交給星辰。",
         {{"item_loss", "林月", "鑰匙", I, "王城", "交接對象：星辰", "高", 100, HANDOVER},
          {"item_gain", "星辰", "鑰匙", I, "王城", "交接對象：林月", "高", 100, HANDOVER},
          {"item_transfer", "林月", "鑰匙", I, "王城", "", "高", 100, HANDOVER}}},
        {"林月將一把短刀轉交給星辰",
         {{"item_loss", "林月", "短刀", I, "", "交接對象：星辰", "高", 100, HANDOVER},
          {"item_gain", "星辰", "短刀", I, "", "交接對象：林月", "高", 100, HANDOVER},
          {"item_transfer", "林月", "短刀", I, "", "", "高", 100, HANDOVER}}},
        {"如果林月把鑰匙交給星辰，", {}},
        {"林月把北境交給星辰。", {}},  // a world entry of another category needs an item ending
        {"林月前往北境。", {{"location", "林月", "", L, "北境", "", "高", 100, EXPLICIT}}},
        {"林月拿起勇氣。", {{"item_gain", "林月", "勇氣", I, "", "", "高", 100, EXPLICIT + QStringLiteral("；物品尚未存在資料庫")}}},
        {"林月拿起長劍並離開", {{"item_gain", "林月", "長劍", I, "", "", "高", 100, EXPLICIT}}},
        {"阿辰卸下護心甲，林月拿到兩顆靈珠。",
         {{"item_loss", "星辰", "護心甲", QStringLiteral("equipment"), "", "", "高", 100, EXPLICIT},
          {"item_gain", "林月", "靈珠", I, "", "", "高", 100, EXPLICIT + QStringLiteral("；物品尚未存在資料庫")}}},
    });
}

// The aspect particle of the verb is no part of the object: the stored item is found with its id.
TEST(NarrativeEventFamilies, ItemsAfterAnAspectParticle) {
    // The book stores 鑰匙 and 青雲劍 as items. A correctly cleaned target therefore matches a stored
    // entry and carries its world id instead of the not-in-database note.
    RecognitionTestBook book;
    Recognizer recognizer(book.character(QStringLiteral("林月"), QString(), QStringLiteral("moon"), QStringLiteral("女"))
                              .character(QStringLiteral("星辰"), QString(), QStringLiteral("star"), QStringLiteral("男"))
                              .world(QStringLiteral("item"), QStringLiteral("鑰匙"), QStringLiteral("key"))
                              .world(QStringLiteral("item"), QStringLiteral("青雲劍"), QStringLiteral("blade"))
                              .path());
    const struct {
        const char* text;
        QString type;
        QString target;  // empty: no item event
        QString object_id;
    } cases[] = {
        {"林月拿到了鑰匙。", QStringLiteral("item_gain"), QStringLiteral("鑰匙"), QStringLiteral("world:key")},
        {"林月失去了一把青雲劍。", QStringLiteral("item_loss"), QStringLiteral("青雲劍"), QStringLiteral("world:blade")},
        {"星辰接過著兩把青雲劍，", QStringLiteral("item_gain"), QStringLiteral("青雲劍"), QStringLiteral("world:blade")},
        {"林月拿到了劍。", QString(), QString(), QString()},  // one character left: no name
        {"林月把了凡交給星辰。", QString(), QString(), QString()},
    };
    // A case with an empty target only asserts that no item_ event of any kind appears. Every
    // other case needs the first event of the expected type, whose target and object must both be
    // the cleaned name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NarrativeEventRecognitionResult result = recognizer.recognize(QString::fromUtf8(c.text), {});
        if (c.target.isEmpty()) {
            for (const NarrativeEvent& e : result.events()) EXPECT_FALSE(e.event_type().startsWith(QStringLiteral("item_")));
            continue;
        }
        const NarrativeEvent* event = first_of_type(result, c.type);
        // ASSERT ends this iteration before the dereferences below when no event of the type
        // exists.
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->target_name(), c.target);
        EXPECT_EQ(event->object_name(), c.target);
        EXPECT_EQ(event->object_id(), c.object_id);
        EXPECT_EQ(event->confidence(), QStringLiteral("高"));
        // The missing note shows that the stored entry was matched, rather than the name being
        // accepted as new.
        EXPECT_FALSE(event->reason().contains(QStringLiteral("物品尚未存在資料庫")));
    }
}

// Dialogue rows take the quote without its marks as content. A quote with no speaker verb takes
// the previous explicit subject (FROM_CONTEXT). Failing that, it has no speaker, the label 低 and
// the score 40.
TEST(NarrativeEventFamilies, DialogueAndInformation) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    const QString C = QStringLiteral("character");
    const QString INFO = QStringLiteral("information");
    // 得知 with 從 yields one information event whose target is the source. A report with a colon
    // uses the information category and has no target. Negated discovery and a content shorter
    // than two characters yield nothing.
    expect_cases(recognizer, {
        {"林月對星辰說：「快走」", {{"dialogue", "林月", "星辰", C, "", "快走", "高", 100, ATTRIBUTED}}},
        {"「走吧。」林月低聲說", {{"dialogue", "林月", "", "", "", "走吧", "高", 100, ATTRIBUTED}}},
        {"星辰問道：「去哪？」「北邊。」",
         {{"dialogue", "星辰", "", "", "", "去哪", "高", 100, ATTRIBUTED},
          {"dialogue", "星辰", "", "", "", "北邊", "高", 100, FROM_CONTEXT}}},
        // A told quote is also a quote of the sentence's only context actor.
        {"林月告訴星辰：「門在北邊」",
         {{"dialogue", "林月", "", "", "", "門在北邊", "高", 100, FROM_CONTEXT},
          {"information", "星辰", "林月", C, "", "門在北邊", "高", 100, QStringLiteral("明確的情報傳遞人物、接收者與內容")}}},
        {"有人喊：「站住！」", {{"dialogue", "", "", "", "", "站住", "低", 40, NO_SPEAKER}}},
        {"「」", {}},
        {"林月從星辰口中得知真相。",
         {{"information", "林月", "星辰", C, "", "真相", "高", 100, EXPLICIT + QStringLiteral("；明確標示情報來源、接收者與內容")}}},
        // The one right after 從 is the source, not a learner.
        {"林月從星辰得知真相。",
         {{"information", "林月", "星辰", C, "", "真相", "高", 100, EXPLICIT + QStringLiteral("；明確標示情報來源、接收者與內容")}}},
        {"星辰收到一份情報：敵軍已出發。",
         {{"information", "星辰", "", INFO, "", "敵軍已出發", "高", 100, EXPLICIT + QStringLiteral("；明確的情報取得動詞與內容")}}},
        {"林月得知，敵軍已經出發。",
         {{"information", "林月", "", INFO, "", "敵軍已經出發", "高", 100, EXPLICIT + QStringLiteral("；明確的認知／發現動詞")}}},
        {"林月並未發現密道。", {}},
        {"林月發現了", {}},  // a content needs two characters
    });
    // The from-source and report events carry the verb as their action and the content as object.
    const NarrativeEventRecognitionResult told =
        recognizer.recognize(QStringLiteral("林月從星辰口中得知真相。星辰收到一份情報：敵軍已出發。"), {});
    // Both sentences are recognised in one call, so the events come in sentence order: the
    // from-source event first, then the report.
    ASSERT_EQ(told.events().size(), 2);
    EXPECT_EQ(told.events()[0].action(), QStringLiteral("得知"));
    EXPECT_EQ(told.events()[0].object_name(), QStringLiteral("真相"));
    EXPECT_EQ(told.events()[1].action(), QStringLiteral("收到"));
    EXPECT_EQ(told.events()[1].object_name(), QStringLiteral("敵軍已出發"));
}

// States cover life and health markers, ages written in Arabic digits, and the use of stored
// skills. A negation or a verb of wanting before the marker yields nothing, and so does a marker
// with no character to own it.
TEST(NarrativeEventFamilies, States) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    const QString S = QStringLiteral("state");
    const QString SK = QStringLiteral("skill");
    // An age is rewritten as the digits, a space and 歲, with leading zeros kept. Chinese numerals,
    // 200 and 0 yield no event. Once the first age fails, the later 18 in the same sentence is not
    // tried.
    expect_cases(recognizer, {
        // The earliest marker of each table; life before health.
        {"林月受傷後死亡。",
         {{"life", "林月", "死亡", S, "", "死亡", "高", 100, NEAREST + QStringLiteral("；偵測到「死亡」")},
          {"health", "林月", "受傷", S, "", "受傷", "高", 100, NEAREST + QStringLiteral("；偵測到「受傷」")}}},
        {"林月並未死亡。", {}},
        // A guarded first marker stops its table: the later 復活 is not tried.
        {"林月沒有死去，星辰復活。", {}},
        {"星辰傷勢恢復。", {{"health", "星辰", "健康", S, "", "健康", "高", 100, NEAREST + QStringLiteral("；偵測到「傷勢恢復」")}}},
        {"遠方有人死亡。", {}},  // nobody to own it
        {"星辰今年18歲。", {{"age", "星辰", "18 歲", S, "", "18 歲", "高", 100, NEAREST + QStringLiteral("；偵測到明確年齡")}}},
        {"林月007 歲。", {{"age", "林月", "007 歲", S, "", "007 歲", "高", 100, NEAREST + QStringLiteral("；偵測到明確年齡")}}},
        {"林月十八歲。", {}},
        {"林月200歲。", {}},
        {"林月0歲，星辰18歲。", {}},  // only the first age counts
        {"林月使用了力量。", {}},
        {"林月施展火球術與冰封術。",
         {{"skill_use", "林月", "火球術", SK, "", "火球術", "高", 100, NEAREST + QStringLiteral("；明確的技能使用動詞")},
          {"skill_use", "林月", "冰封術", SK, "", "冰封術", "高", 100, NEAREST + QStringLiteral("；明確的技能使用動詞")}}},
        {"林月想要施展火球術。", {}},
    });
}

// Reference words reach the actors of the last five sentences; a single one is taken with "中"
// and capped below high, several leave the actor open.
TEST(NarrativeEventContext, ReferenceWordsAndContextActors) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    const QString I = QStringLiteral("item");
    // Each text spans several sentences, so the recognizer must carry actors and place from
    // earlier ones. A resolved reference word gets the label 中 with the score 79, instead of 高
    // with 100.
    const struct {
        const char* text;
        std::vector<EventRow> events;
    } cases[] = {
        {"林月走進大廳。天色已晚。她拿起長劍。", {{"item_gain", "林月", "長劍", I, "", "", "中", 79, REFERENCE}}},
        // The only context actor is a man: a woman's reference word falls back to him.
        {"星辰走進大廳。她拿起長劍。", {{"item_gain", "星辰", "長劍", I, "", "", "中", 79, REFERENCE}}},
        // Gender picks one of two.
        {"林月看著星辰。他拿起長劍。", {{"item_gain", "星辰", "長劍", I, "", "", "中", 79, REFERENCE}}},
        {"林月和星辰走了。對方拿起長劍。", {}},  // two candidates for 對方
        {"林月走進大廳。一。二。三。四。五。她拿起長劍。", {}},  // six sentences back
        {"林月走進大廳。「你來了。」", {{"dialogue", "林月", "", "", "", "你來了", "高", 100, FROM_CONTEXT}}},
        {"林月和星辰走了。「你來了。」", {{"dialogue", "", "", "", "", "你來了", "低", 40, NO_SPEAKER}}},
        // The place entered stays the place of later events until another move.
        {"林月來到王城。她拿起長劍。",
         {{"location", "林月", "", QStringLiteral("location"), "王城", "", "高", 100, EXPLICIT},
          {"item_gain", "林月", "長劍", I, "王城", "", "中", 79, REFERENCE}}},
        {"林月來到王城。星辰走進大廳。她拿起長劍。",
         {{"location", "林月", "", QStringLiteral("location"), "王城", "", "高", 100, EXPLICIT},
          {"item_gain", "林月", "長劍", I, "", "", "中", 79, REFERENCE}}},
    };
    // Each text is a separate call, so actors and place never carry over from one case to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rows_of(recognizer.recognize(QString::fromUtf8(c.text), {})), c.events);
    }
}

// With only a map entry and no characters, no actor can be named or resolved. Only the two quotes
// come out, each without a speaker, and the movement and item sentences yield nothing.
TEST(NarrativeEventContext, NoCharacterLeavesOnlyUnattributedQuotesAndRelations) {
    RecognitionTestBook book;
    Recognizer recognizer(book.map(QStringLiteral("city"), QStringLiteral("王城"), QStringLiteral("castle")).path());
    const QString text = QStringLiteral("「你今天去哪裡了？我在城裡等你。」她問。林月對星辰說：「快走」她前往王城。她拿起長劍。");
    const NarrativeEventRecognitionResult result = recognizer.recognize(text, {});
    // Marks inside the first quote do not split it. The second quote closes without a full stop,
    // so 「快走」 and 她前往王城 share a segment, which makes three sentences in all.
    EXPECT_EQ(result.sentence_count(), 3);
    EXPECT_EQ(rows_of(result), (std::vector<EventRow>{
                                   {"dialogue", "", "", "", "", "你今天去哪裡了？我在城裡等你", "低", 40, NO_SPEAKER},
                                   {"dialogue", "", "", "", "", "快走", "低", 40, NO_SPEAKER},
                               }));
}

TEST(NarrativeEventContext, IdsTimeContextAndEvidenceId) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    // The run of 400 走 makes the fourth sentence longer than the 300-character cap on context
    // entries, and 五, 六 and 七 add three short sentences after it.
    const QString text = QStringLiteral("清晨，林月前往王城。她穿上護心甲。第二天，星辰把長劍交給林月。") + QString(400, QChar(u'走')) +
                         QStringLiteral("。五。六。七。");
    const NarrativeEventRecognitionResult result = recognizer.recognize(text, {});
    // Five events in order: the move, the armour gained, then the handover's loss, gain and
    // transfer.
    ASSERT_EQ(result.events().size(), 5);

    const NarrativeEvent& move = result.events()[0];
    EXPECT_EQ(move.event_type(), QStringLiteral("location"));
    EXPECT_EQ(move.sequence(), 1);
    EXPECT_EQ(move.time_text(), QStringLiteral("清晨"));
    EXPECT_EQ(move.action(), QStringLiteral("移動至"));
    EXPECT_EQ(move.object_name(), QStringLiteral("王城"));
    EXPECT_EQ(move.actor_id(), QStringLiteral("character:moon"));
    EXPECT_EQ(move.object_id(), QStringLiteral("map:castle"));
    EXPECT_EQ(move.location_id(), QStringLiteral("map:castle"));
    EXPECT_EQ(move.score_breakdown().size(), 4);  // base, canon name, explicit subject, explicit action
    // The evidence id is the first 24 hex characters of the SHA-256 of sequence, type, actor,
    // object, recipient, place and sentence joined by "|". Here the object and the place are both
    // 王城, and the recipient field is empty.
    EXPECT_EQ(move.evidence_id(),
              sha256_hex(QStringLiteral("1|location|林月|王城||王城|清晨，林月前往王城。")).left(24));
    // The move is in the first sentence, so its context has no earlier sentence, only the sentence
    // itself and the two after it.
    EXPECT_EQ(move.context_evidence(), (QStringList{QStringLiteral("清晨，林月前往王城。"), QStringLiteral("她穿上護心甲。"),
                                                    QStringLiteral("第二天，星辰把長劍交給林月。")}));

    // Equipment is asked for as an item, so it gets its world id; the time word carries on.
    const NarrativeEvent& armour = result.events()[1];
    EXPECT_EQ(armour.event_type(), QStringLiteral("item_gain"));
    EXPECT_EQ(armour.target_category(), QStringLiteral("equipment"));
    EXPECT_EQ(armour.object_id(), QStringLiteral("world:armor"));
    EXPECT_EQ(armour.time_text(), QStringLiteral("清晨"));
    EXPECT_EQ(armour.location_name(), QStringLiteral("王城"));

    // The giver's side of the handover names its recipient with that character's id. Its time word
    // is the sentence's own 第二天, which replaces 清晨.
    const NarrativeEvent& loss = result.events()[2];
    EXPECT_EQ(loss.event_type(), QStringLiteral("item_loss"));
    EXPECT_EQ(loss.time_text(), QStringLiteral("第二天"));
    EXPECT_EQ(loss.recipient_name(), QStringLiteral("林月"));
    EXPECT_EQ(loss.recipient_id(), QStringLiteral("character:moon"));
    EXPECT_EQ(loss.object_id(), QStringLiteral("world:sword"));
    EXPECT_EQ(loss.action(), QStringLiteral("失去"));
    // Three sentences before (only two exist), the sentence and two after, each cut to 300.
    EXPECT_EQ(loss.context_evidence(),
              (QStringList{QStringLiteral("清晨，林月前往王城。"), QStringLiteral("她穿上護心甲。"),
                           QStringLiteral("第二天，星辰把長劍交給林月。"), QString(300, QChar(u'走')), QStringLiteral("五。")}));
    const NarrativeEvent& transfer = result.events()[4];
    EXPECT_EQ(transfer.event_type(), QStringLiteral("item_transfer"));
    EXPECT_EQ(transfer.recipient_name(), QStringLiteral("林月"));
    EXPECT_EQ(transfer.action(), QStringLiteral("交給"));
    // The id is built the same way for sentence 3. The type is part of the hashed text, so the
    // transfer's id differs from the loss's.
    EXPECT_EQ(transfer.evidence_id(),
              sha256_hex(QStringLiteral("3|item_transfer|星辰|長劍|林月|王城|第二天，星辰把長劍交給林月。")).left(24));
    EXPECT_NE(transfer.evidence_id(), loss.evidence_id());
}

// Each sentence repeats the same clause twice, and only one event per sentence survives. The two
// survivors differ in sequence and sentence text, hence in evidence id.
TEST(NarrativeEventContext, DuplicatesInOneSentenceAreDropped) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    const NarrativeEventRecognitionResult result =
        recognizer.recognize(QStringLiteral("林月拿起長劍，林月拿起長劍。林月拿起長劍，林月拿起長劍。"), {});
    ASSERT_EQ(result.events().size(), 2);
    EXPECT_EQ(result.events()[0].sequence(), 1);
    EXPECT_EQ(result.events()[1].sequence(), 2);
    EXPECT_NE(result.events()[0].evidence_id(), result.events()[1].evidence_id());
}

TEST(NarrativeEventLearning, TrustworthyNamesJoinTheTableForLaterCalls) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    // None of these five names is stored, so the first call finds no actor and returns nothing.
    const QString text = QStringLiteral("蘇雪拿起長劍。阿寶拿起長劍。小黑拿起長劍。周青拿起長劍。林月兒拿起長劍。");
    EXPECT_TRUE(recognizer.recognize(text, {}).events().isEmpty());

    // Builds a character mention with the given name, label and reason. The known flag marks a
    // name the book already holds.
    const auto mention = [](const char* name, const char* label, const char* reason, bool known = false) {
        return EntityMention{.category = QStringLiteral("character"), .name = QString::fromUtf8(name),
                             .confidence = QString::fromUtf8(label), .reason = QString::fromUtf8(reason), .known = known};
    };
    EntityRecognitionResult entities;
    entities.mentions = {
        mention(" 蘇雪 ", "中", "人物自我介紹、發言或明確動作"),  // a probable person name
        mention("阿寶", "高", "引號內出現明確人物稱呼"),          // named by another
        mention("小黑", "高", "名稱在多個句子的敘事主詞位置重複出現"),  // neither
        mention("周青", "低", "人物自我介紹、發言或明確動作"),    // low
        mention("林月兒", "高", "人物自我介紹、發言或明確動作"),  // holds a stored name
        mention("歐陽明月清風起", "高", "引號內出現明確人物稱呼"),  // seven characters
        mention("星辰", "高", "", true),                          // known already
    };
    // An item mention labelled 高; it does not appear among the character tokens checked below.
    entities.mentions.append(EntityMention{.category = QStringLiteral("item"), .name = QStringLiteral("周天劍"),
                                           .confidence = QStringLiteral("高"), .known = true});
    // With empty text, this call only reads the mentions and keeps the accepted names on the
    // recognizer for later calls.
    recognizer.recognize(QString(), entities);
    // Stored names and aliases come first, then the learnt ones in mention order, with 蘇雪 trimmed.
    // Left out are the low, seven-character, known and stored-name-holding mentions, and the one
    // whose reason is neither kind.
    EXPECT_EQ(recognizer.character_tokens(),
              (QStringList{QStringLiteral("林月"), QStringLiteral("星辰"), QStringLiteral("阿辰"), QStringLiteral("蘇雪"),
                           QStringLiteral("阿寶")}));

    // A later call without those mentions still knows them; a learnt name has no canon id.
    const QString learnt = QStringLiteral("句中明確指出動作人物");
    // The same text that yielded nothing before now gives events for exactly the two learnt names.
    EXPECT_EQ(rows_of(recognizer.recognize(text, {})),
              (std::vector<EventRow>{{"item_gain", "蘇雪", "長劍", "item", "", "", "高", 100, learnt},
                                     {"item_gain", "阿寶", "長劍", "item", "", "", "高", 100, learnt}}));
    // 蘇雪 scores without the canon's 40: a place outside the book brings her to "中" 45 + 25 + 20.
    const NarrativeEventRecognitionResult moved = recognizer.recognize(QStringLiteral("蘇雪來到青石鎮。"), {});
    ASSERT_EQ(moved.events().size(), 1);
    // The single event scores 90 and has an empty actor id, since a learnt name has no stored
    // entry to supply one.
    EXPECT_EQ(moved.events()[0].confidence_score(), 90);
    EXPECT_EQ(moved.events()[0].actor_id(), QString());
}

TEST(NarrativeEventRelations, RelationsBecomeEventsAtTheirSentence) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    // Builds a relation from 林月 labelled 高. Its evidence sentence is what ties the relation to a
    // sentence of the text.
    const auto relation = [](const char* target, const char* category, const char* type, const QString& evidence) {
        return EntityRelation{.source_category = QStringLiteral("character"), .source_name = QStringLiteral("林月"),
                              .relation_type = QString::fromUtf8(type), .target_category = QString::fromUtf8(category),
                              .target_name = QString::fromUtf8(target), .confidence = QStringLiteral("高"),
                              .evidence = evidence, .reason = QStringLiteral("明確的人物關係動詞與方向")};
    };
    EntityRecognitionResult entities;
    entities.relations = {
        relation("星辰", "character", "師徒", QStringLiteral("林月拜星辰為師。")),
        relation("雷鷹", "pet", "飼養", QStringLiteral("不在正文裡的句子。")),
        relation("長劍", "item", "持有／裝備", QStringLiteral("林月拜星辰為師。")),
        // The entity recogniser cuts at a closing quote: the segment holds the evidence.
        relation("星辰", "character", "保護", QStringLiteral("「走吧。")),
        // A lone carriage return cuts a segment but not an entity sentence: the evidence holds it.
        relation("星辰", "character", "信任", QStringLiteral("星辰在\r林月身旁。")),
    };
    // A relation whose source is an item; it produces no relationship or creature_relation row
    // below.
    entities.relations.append(EntityRelation{.source_category = QStringLiteral("item"), .source_name = QStringLiteral("長劍"),
                                             .relation_type = QStringLiteral("屬於"), .target_category = QStringLiteral("character"),
                                             .target_name = QStringLiteral("林月"), .confidence = QStringLiteral("高")});
    // The text splits into five segments: the quote closes before 林月說, and the lone \r cuts 星辰在
    // from 林月身旁.
    const QString text = QStringLiteral("清晨，林月前往王城。林月拜星辰為師。「走吧。」林月說。星辰在\r林月身旁。");
    const NarrativeEventRecognitionResult result = recognizer.recognize(text, entities);
    std::vector<EventRow> relations;
    std::vector<int> sequences;
    // Only relation-type events are collected. Their sequence numbers are kept in a parallel
    // vector to check which sentence each relation was tied to.
    for (const NarrativeEvent& e : result.events()) {
        if (e.event_type() != QStringLiteral("relationship") && e.event_type() != QStringLiteral("creature_relation")) continue;
        relations.push_back({e.event_type(), e.actor_name(), e.target_name(), e.target_category(), e.location_name(),
                             e.content(), e.confidence(), e.confidence_score(), e.reason()});
        sequences.push_back(e.sequence());
    }
    const QString reason = QStringLiteral("明確的人物關係動詞與方向");
    // Relations matched to a sentence take the place current there, 王城 from the first sentence.
    // The pet relation, whose evidence is not in the text, has no place. The item relation and the
    // item-sourced one add no row.
    EXPECT_EQ(relations, (std::vector<EventRow>{
                             {"relationship", "林月", "星辰", "character", "王城", "師徒", "高", 100, reason},
                             {"creature_relation", "林月", "雷鷹", "pet", "", "飼養", "高", 100, reason},
                             {"relationship", "林月", "星辰", "character", "王城", "保護", "高", 100, reason},
                             {"relationship", "林月", "星辰", "character", "王城", "信任", "高", 100, reason},
                         }));
    // Sequence 0 marks the relation whose evidence matched no sentence. The 信任 relation gets
    // sentence 4, where its evidence starts, before the carriage return.
    EXPECT_EQ(sequences, (std::vector<int>{2, 0, 3, 4}));
    // The relation events come after every sentence's own events.
    EXPECT_EQ(result.events().last().content(), QStringLiteral("信任"));

    const NarrativeEvent* creature = first_of_type(result, QStringLiteral("creature_relation"));
    ASSERT_NE(creature, nullptr);
    EXPECT_EQ(creature->time_text(), QString());
    EXPECT_EQ(creature->action(), QStringLiteral("creature_relation"));
    EXPECT_EQ(creature->object_name(), QString());
    // The relation with sequence 0 still gets context, here the text's first two sentences.
    EXPECT_EQ(creature->context_evidence(), (QStringList{QStringLiteral("清晨，林月前往王城。"), QStringLiteral("林月拜星辰為師。")}));
    const NarrativeEvent* tie = first_of_type(result, QStringLiteral("relationship"));
    ASSERT_NE(tie, nullptr);
    EXPECT_EQ(tie->object_id(), QStringLiteral("character:star"));
    EXPECT_EQ(tie->action(), QStringLiteral("建立關係"));
    EXPECT_EQ(tie->time_text(), QStringLiteral("清晨"));
}

// Each unreadable store counts as empty, its message kept on the registry; the others still read.
TEST(NarrativeEventRecognition, UnreadableStoresCountAsEmpty) {
    // Three sentences: a move, an item gain and an unattributed quote, so each unreadable store
    // shows up in a different event.
    const QString text = QStringLiteral("林月前往王城。林月拿起長劍。「走。」");
    const QString L = QStringLiteral("location");
    const QString I = QStringLiteral("item");
    const struct {
        const char* store;
        const char* message;
        std::vector<EventRow> events;
    } cases[] = {
        {"characters.json", "無法讀取人物資料：", {{"dialogue", "", "", "", "", "走", "低", 40, NO_SPEAKER}}},
        {"world.json", "無法讀取設定資料庫：",
         {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT},
          {"item_gain", "林月", "長劍", I, "王城", "", "高", 100, EXPLICIT + QStringLiteral("；物品尚未存在資料庫")},
          {"dialogue", "林月", "", "", "王城", "走", "高", 100, FROM_CONTEXT}}},
        {"map.json", "無法讀取地圖資料：",
         {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT + QStringLiteral("；地點尚未存在資料庫")},
          {"item_gain", "林月", "長劍", I, "王城", "", "高", 100, EXPLICIT},
          {"dialogue", "林月", "", "", "王城", "走", "高", 100, FROM_CONTEXT}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        RecognitionTestBook book;
        const QString root = moon_book(book);
        // Overwrites one store of the built book with malformed JSON, leaving the other two stores
        // readable.
        book.write(QString::fromUtf8(c.store), QByteArray("{not json"));
        std::optional<Recognizer> recognizer;
        // Construction must not throw. The optional lets the recognizer be built inside
        // ASSERT_NO_THROW and still be used afterwards.
        ASSERT_NO_THROW(recognizer.emplace(root));
        // Exactly one read error, and its text must begin with the message for that store.
        ASSERT_EQ(recognizer->read_errors().size(), 1);
        EXPECT_TRUE(recognizer->read_errors()[0].startsWith(QString::fromUtf8(c.message)))
            << recognizer->read_errors()[0].toStdString();
        EXPECT_EQ(rows_of(recognizer->recognize(text, {})), c.events);
    }
}

// Imported prose: every text is read without an exception, with the entity recogniser run first.
TEST(NarrativeEventRecognition, OutsideTextIsReadWithoutFailing) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    const QString I = QStringLiteral("item");
    const QString L = QStringLiteral("location");
    // Six characters plus 4994 copies of 啊 give a 5000-character text without any sentence mark.
    const QString long_run = QStringLiteral("林月拿起長劍") + QString(4994, QChar(0x554A));  // 啊
    const struct {
        const char* label;
        QString text;
        int sentences;
        std::vector<EventRow> events;
    } cases[] = {
        {"empty", QString(), 0, {}},
        {"blank", QStringLiteral(" \t\u3000\n\r\n"), 0, {}},
        {"crlf", QStringLiteral("林月來到王城。\r\n星辰說道：「走。」"), 2,
         {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT},
          {"dialogue", "星辰", "", "", "王城", "走", "高", 100, ATTRIBUTED}}},
        {"lone cr", QStringLiteral("林月來到王城\r星辰拿起長劍"), 2,
         {{"location", "林月", "", L, "王城", "", "高", 100, EXPLICIT},
          {"item_gain", "星辰", "長劍", I, "王城", "", "高", 100, EXPLICIT}}},
        {"run without a mark", long_run, 1, {}},  // the item run never reaches a clause end
        {"unclosed quote", QStringLiteral("林月說：「走吧。星辰拿起長劍。"), 1,
         {{"item_gain", "星辰", "長劍", I, "", "", "高", 100, EXPLICIT}}},
        {"stray and straight quotes", QStringLiteral("」林月拿起長劍。\"走吧。\"星辰說。"), 2,
         {{"item_gain", "林月", "長劍", I, "", "", "高", 100, EXPLICIT},
          {"dialogue", "星辰", "", "", "", "走吧", "高", 100, ATTRIBUTED}}},
        // The quote patterns do not cross the line break: nothing is quoted.
        {"quote holding a line break", QStringLiteral("「林月，\n快走。」星辰說道。"), 1, {}},
        {"supplementary characters", QStringLiteral("𠀋😀，林月拿起長劍。😀星辰今年18歲。"), 2,
         {{"item_gain", "林月", "長劍", I, "", "", "高", 100, EXPLICIT},
          {"age", "星辰", "18 歲", "state", "", "18 歲", "高", 100, NEAREST + QStringLiteral("；偵測到明確年齡")}}},
        {"ideographic space and tab", QStringLiteral("\u3000林月\u3000拿起長劍。\t林月\t來到\t王城。"), 2,
         {{"item_gain", "林月", "長劍", I, "", "", "高", 100, EXPLICIT}}},  // a tab breaks the place's name
        {"full-width age", QStringLiteral("林月今年１８ 歲。"), 1,
         {{"age", "林月", "１８ 歲", "state", "", "１８ 歲", "高", 100, NEAREST + QStringLiteral("；偵測到明確年齡")}}},
        {"lone surrogate", QStringLiteral("林月") + QChar(0xD800) + QStringLiteral("拿起長劍。"), 1, {}},
        {"lone surrogate after", QStringLiteral("林月拿起長劍。") + QChar(0xDC00), 2,
         {{"item_gain", "林月", "長劍", I, "", "", "高", 100, EXPLICIT}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NarrativeEventRecognitionResult result;
        // The single-argument call is used here, with no entity result supplied by the test.
        ASSERT_NO_THROW(result = recognizer.recognize(c.text));
        EXPECT_EQ(result.sentence_count(), c.sentences);
        EXPECT_EQ(rows_of(result), c.events);
    }
}

// Code points, not UTF-16 units: a character outside the basic plane before a name must not move
// the 24-character window of the state owner nor the 12-character reference look-back.
TEST(NarrativeEventRecognition, WindowsCountCodePoints) {
    RecognitionTestBook book;
    Recognizer recognizer(moon_book(book));
    // 星辰 ends 24 code points before 死亡 (48 UTF-16 units): within the window, and nearer than
    // 林月, who stands far after it. One more and neither is near: two names settle nothing.
    const QString emoji = QString::fromUcs4(U"😀");
    // Thirty emoji before 林月 keep that name out of reach of 死亡 in both texts.
    const QString far_after = emoji.repeated(30) + QStringLiteral("林月。");
    // Between 星辰 and 死亡 are 24 code points but 48 UTF-16 units, so a window counted in units would
    // miss 星辰.
    const QString near = QStringLiteral("星辰") + emoji.repeated(24) + QStringLiteral("死亡") + far_after;
    const NarrativeEventRecognitionResult owned = recognizer.recognize(near, {});
    ASSERT_EQ(owned.events().size(), 1);
    EXPECT_EQ(owned.events()[0].actor_name(), QStringLiteral("星辰"));
    // With 25 emoji, 星辰 falls outside the window as well, and no event is produced.
    const QString too_far = QStringLiteral("星辰") + emoji.repeated(25) + QStringLiteral("死亡") + far_after;
    EXPECT_TRUE(recognizer.recognize(too_far, {}).events().isEmpty());
}
