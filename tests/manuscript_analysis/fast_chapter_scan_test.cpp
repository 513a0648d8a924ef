// The stage-1 chapter scan: its typed rules and their cleaning, the known names it counts, the
// recognisers' mentions and relations it keeps, its sentences, key sentences and event lines.
#include "app/chapters/chapter.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/entity_recognition_result.h"
#include "app/manuscript_analysis/narrative_event.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Classifier = FastManuscriptClassifier;

// One row of what a scan found, cut down to the five fields the tests compare: category, name,
// confidence label, occurrence count and the reason of the candidate's first evidence. The
// defaulted equality compares all five.
struct Found {
    QString category;
    QString name;
    QString confidence;
    int occurrences;
    QString reason;
    bool operator==(const Found&) const = default;
};

// Lets gtest print a Found in a failure message, so a mismatch shows every compared field and not
// raw bytes.
void PrintTo(const Found& f, std::ostream* os) {
    *os << "(" << f.category.toStdString() << " " << f.name.toStdString() << " " << f.confidence.toStdString() << " x"
        << f.occurrences << " " << f.reason.toStdString() << ")";
}

// Returns the first candidate with this category and name. A candidate with no evidence gets an
// empty reason, so the lookup itself never reads past an empty list.
std::optional<Found> find(const ChapterScan& scan, const QString& category, const QString& name) {
    for (const ClassificationCandidate& c : scan.candidates)
        if (c.category == category && c.name == name)
            return Found{c.category, c.name, c.confidence, c.occurrences,
                         c.evidences.isEmpty() ? QString() : c.evidences.front().reason};
    return std::nullopt;
}

// The candidate a typed rule gave (the recognisers may find the same name for reasons of their own).
std::optional<Found> find_by_rule(const ChapterScan& scan, const QString& category, const QString& name) {
    // A name can appear as several candidates, so each one with the wanted category and name is
    // checked. Only one whose first evidence's reason equals some typed rule's reason is taken,
    // which skips a recogniser's candidate for the same name.
    for (const ClassificationCandidate& c : scan.candidates) {
        if (c.category != category || c.name != name) continue;
        for (const Classifier::Rule& rule : Classifier::RULES())
            if (c.evidences.front().reason == rule.reason)
                return Found{c.category, c.name, c.confidence, c.occurrences, rule.reason};
    }
    // Nothing is returned when no candidate of that category and name carries a typed rule's
    // reason, which is what the rows expecting std::nullopt rely on.
    return std::nullopt;
}

// Wraps the text in a chapter titled 第一章, with an optional summary, and runs the private chapter
// scan on it with the fixed key "1:第一章". Each test can then feed bare text through the same path
// the classifier uses for a whole book.
ChapterScan scan_text(Classifier& classifier, const QString& content, const StageOneCatalog& catalog,
                      const QString& summary = {}) {
    const Chapter chapter(QStringLiteral("第一章"), content, summary);
    return classifier._scan_chapter(QStringLiteral("1:第一章"), chapter, QStringLiteral("d"), catalog);
}

// The book is empty, so every candidate checked here can only come from a typed rule matching the
// sentence, not from a known name.
TEST(FastChapterScan, TypedRulesFindOnlyNamesOfTheirKind) {
    RecognitionTestBook book;
    Classifier classifier(book.path());
    const StageOneCatalog catalog = classifier.build_catalog();
    struct Row {
        const char* text;
        const char* category;
        const char* name;
        std::optional<Found> expected;  // nothing: no candidate of that category and name
    };
    // Each row's text holds its name once, so the expected occurrence count is always 1.
    const auto found = [](const char* category, const char* name, const char* confidence, const char* reason) {
        return std::optional<Found>(Found{utf8(category), utf8(name), utf8(confidence), 1, utf8(reason)});
    };
    const Row rows[] = {
        {"他施展技能，眾人退後。", "skill", "技能", std::nullopt},
        {"他施展火球，眾人退後。", "skill", "火球", std::nullopt},
        {"他施展火球術，眾人退後。", "skill", "火球術", found("skill", "火球術", "中", "明確的技能使用動作")},
        {"【獲得技能：疾風步】", "skill", "疾風步", found("skill", "疾風步", "高", "系統欄明確標示能力或技能名稱")},
        {"【雷霆領域已啟動】", "skill", "雷霆領域", found("skill", "雷霆領域", "中", "系統欄明確記錄能力啟動")},
        {"他擊敗了一頭赤焰狼，轉身離去。", "monster", "赤焰狼",
         found("monster", "赤焰狼", "中", "明確的怪物遭遇或戰鬥動作")},
        {"他擊敗了張三，轉身離去。", "monster", "張三", std::nullopt},
        {"怪物：石像鬼。", "monster", "石像鬼", found("monster", "石像鬼", "高", "正文欄位明確標示怪物名稱")},
        {"戰寵：小雷，跟在身後。", "pet", "小雷", found("pet", "小雷", "高", "正文欄位明確標示寵物或戰寵名稱")},
        {"他收服一隻小白，帶回家。", "pet", "小白", found("pet", "小白", "中", "明確的飼養、馴服或契約動作")},
        // The particle and the quantity after it both go.
        {"他收服了一隻小白，帶回家。", "pet", "小白", found("pet", "小白", "中", "明確的飼養、馴服或契約動作")},
        {"他收服了一隻小白，帶回家。", "pet", "一隻小白", std::nullopt},
        {"他加入一個獵魔人公會，從此不同。", "faction", "獵魔人公會",
         found("faction", "獵魔人公會", "中", "明確的加入或隸屬動作")},
        {"勢力：天星盟。", "faction", "天星盟", found("faction", "天星盟", "高", "正文欄位明確標示勢力名稱")},
        {"守夜人總部傳來消息。", "faction", "守夜人",
         found("faction", "守夜人", "中", "名稱反覆出現在組織成員、總部或分部語境")},
    };
    // SCOPED_TRACE tags any failure with the row's text, since all rows share one expectation
    // line.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(find_by_rule(scan_text(classifier, utf8(row.text), catalog), utf8(row.category), utf8(row.name)),
                  row.expected);
    }
}

// Cleaning strips quote marks and trailing punctuation, a leading 了, a quantity such as 一隻, 一把 or
// 一個, and a trailing 了 or 的時候. A capture made only of particles, such as 了了, cleans to an empty
// name.
TEST(FastChapterScan, CleaningAndTypedTest) {
    const struct {
        const char* capture;
        const char* cleaned;
    } cleanings[] = {
        {"「火球術」，", "火球術"}, {"了一隻小白", "小白"},   {"一把長劍了", "長劍"},
        {"一個獵魔人公會", "獵魔人公會"}, {"赤焰狼的時候", "赤焰狼"}, {"了了", ""},
    };
    for (const auto& row : cleanings) EXPECT_EQ(Classifier::_clean_candidate(utf8(row.capture)), utf8(row.cleaned));
    // A run of 45 characters is cut to 40, so 40 is the longest a cleaned candidate can be.
    EXPECT_EQ(Classifier::_clean_candidate(QString(45, QChar(u'術'))).size(), 40);

    // Validity depends on the category. 火球 fails as a skill while 火球術 passes, 天星 fails as a
    // faction while 天星盟 passes, and a timeline name is never valid here even when it reads like a
    // name.
    const struct {
        const char* category;
        const char* name;
        bool valid;
    } tests[] = {
        {"skill", "火球術", true},   {"skill", "火球", false},    {"skill", "強化", false},  // blocked word
        {"monster", "赤焰狼", true}, {"monster", "張三", false},  {"pet", "小白", true},
        {"pet", "小白!", false},     {"pet", "雷鳴契約獸", true}, {"faction", "天星盟", true},
        {"faction", "天星", false},  {"character", "林默", true}, {"link", "甲 —乙→ 丙", true},
        {"timeline", "大災變", false}, {"skill", "術", false},
    };
    // The trace names the candidate, because several rows share a category and the valid flag
    // alone would not tell them apart.
    for (const auto& row : tests) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Classifier::_valid_typed_candidate(utf8(row.category), utf8(row.name)), row.valid);
    }
    // The untyped check accepts 赤焰狼 and rejects 力量, so it is stricter than a plain length test.
    EXPECT_TRUE(Classifier::_valid_candidate(utf8("赤焰狼")));
    EXPECT_FALSE(Classifier::_valid_candidate(utf8("力量")));
    // Category aliases fold into the stage's own categories: item becomes equipment, while city
    // and region both become location. A category that is already one of the stage's, like skill,
    // passes unchanged.
    EXPECT_EQ(Classifier::_normalized_category(utf8("item")), utf8("equipment"));
    EXPECT_EQ(Classifier::_normalized_category(utf8("city")), utf8("location"));
    EXPECT_EQ(Classifier::_normalized_category(utf8("region")), utf8("location"));
    EXPECT_EQ(Classifier::_normalized_category(utf8("skill")), utf8("skill"));
}

// Traced: 第一句話很長吧。 has 8 characters and is kept. 第二句 is cut by the line break at 3 and dropped. 第三
// 句有六個字！ loses its space and is kept at 8. 短。 has 2 and is dropped. The 221 長 plus 。 make 222 and
// are dropped. The unterminated last line is still a sentence.
TEST(FastChapterScan, SentencesDropBlanksAndKeepSixToTwoHundredTwentyCharacters) {
    const QString text = utf8("第一句話很長吧。  第二句\r\n\r\n第三 句有六個字！短。\n") + QString(221, QChar(u'長')) +
                         utf8("。") + utf8("\n最後一句沒有句號");
    EXPECT_EQ(Classifier::_sentences(text),
              (QStringList{utf8("第一句話很長吧。"), utf8("第三句有六個字！"), utf8("最後一句沒有句號")}));
    // A lone surrogate is one character of its sentence: the break after it still ends the
    // sentence, and a pair beyond the basic plane stays whole.
    const QString lone = utf8("第一句話很長吧") + QChar(0xDBFF);
    // 𠀋 is a surrogate pair, and the test requires it to stay whole inside its sentence.
    const QString paired = utf8("第二句有𠀋字啊");
    // A line break after the lone surrogate ends the sentence and is itself dropped. A full stop
    // stays at the end of its sentence.
    EXPECT_EQ(Classifier::_sentences(lone + utf8("\n") + paired + utf8("。")), (QStringList{lone, paired + utf8("。")}));
    EXPECT_EQ(Classifier::_sentences(lone + utf8("。") + paired), (QStringList{lone + utf8("。"), paired}));
}

// The same name known both as a character and as an item gives one candidate per category, and
// item is filed as equipment.
TEST(FastChapterScan, KnownNamesAreCountedPerCategoryAndSpelledAsInTheText) {
    RecognitionTestBook book;
    book.character(utf8("林默"), utf8("默哥、x"), QStringLiteral("c1"))
        .world(QStringLiteral("item"), utf8("林默"), QStringLiteral("w1"))
        .world(QStringLiteral("item"), QStringLiteral("Excalibur"), QStringLiteral("w2"));
    Classifier classifier(book.path());
    const StageOneCatalog catalog = classifier.build_catalog();
    // 林默 stands three times, once inside 默哥林默, so both of its candidates count 3. Excalibur is
    // matched regardless of case but kept as the text spells it, EXCALIBUR. The alias 默哥 is a
    // candidate of its own with 1 occurrence.
    const ChapterScan scan = scan_text(classifier, utf8("林默走進城門，拔出EXCALIBUR。林默說話。默哥林默"), catalog);
    const QString reason = utf8("名稱已存在目前資料庫");
    EXPECT_EQ(find(scan, QStringLiteral("character"), utf8("林默")), (Found{QStringLiteral("character"), utf8("林默"), utf8("高"), 3, reason}));
    EXPECT_EQ(find(scan, QStringLiteral("equipment"), utf8("林默")), (Found{QStringLiteral("equipment"), utf8("林默"), utf8("高"), 3, reason}));
    EXPECT_EQ(find(scan, QStringLiteral("equipment"), QStringLiteral("EXCALIBUR")),
              (Found{QStringLiteral("equipment"), QStringLiteral("EXCALIBUR"), utf8("高"), 1, reason}));
    EXPECT_EQ(find(scan, QStringLiteral("character"), utf8("默哥")), (Found{QStringLiteral("character"), utf8("默哥"), utf8("高"), 1, reason}));
    // The excerpt is the first kept sentence holding the name.
    for (const ClassificationCandidate& c : scan.candidates) {
        // Only the known-name candidates are checked, and their excerpt is the first kept sentence
        // containing the name.
        if (c.name == utf8("林默") && c.evidences.front().reason == reason) {
            EXPECT_EQ(c.evidences.front().excerpt, utf8("林默走進城門，拔出EXCALIBUR。"));
        }
    }
    // A one-letter alias piece is no name.
    EXPECT_FALSE(catalog.contains(QStringLiteral("x")));
}

// The chapter's only sentences are 林默。 with 3 characters and 走。 with 2, both under six. So nothing
// is kept as a key sentence and the known name gets an empty excerpt, yet it is still found.
TEST(FastChapterScan, ChaptersWithoutKeptSentences) {
    RecognitionTestBook book;
    book.character(utf8("林默"), QString(), QStringLiteral("c1"));
    Classifier classifier(book.path());
    const StageOneCatalog catalog = classifier.build_catalog();

    const ChapterScan shorts = scan_text(classifier, utf8("林默。\n走。"), catalog, QString(1600, QChar(u'摘')));
    EXPECT_TRUE(shorts.key_sentences.isEmpty());
    ASSERT_TRUE(find(shorts, QStringLiteral("character"), utf8("林默")));
    EXPECT_TRUE(shorts.candidates.front().evidences.front().excerpt.isEmpty());
    // The 1600-character summary is cut to its first 1500.
    EXPECT_EQ(shorts.summary.size(), 1500);
    // The character count is 5: the six code units of the text less its line break. A text of
    // nothing but whitespace below therefore counts 0.
    EXPECT_EQ(shorts.characters, 5);

    // Spaces, an ideographic space, a tab and CRLF alone leave no candidates, key sentences or
    // event lines.
    const ChapterScan blanks = scan_text(classifier, utf8(" \n\u3000\t\r\n "), catalog);
    EXPECT_EQ(blanks.characters, 0);
    EXPECT_TRUE(blanks.candidates.isEmpty());
    EXPECT_TRUE(blanks.key_sentences.isEmpty());
    EXPECT_TRUE(blanks.event_evidence.isEmpty());

    // With a single kept sentence, that sentence is the whole key list.
    EXPECT_EQ(scan_text(classifier, utf8("只有這一句夠長而已"), catalog).key_sentences, QStringList{utf8("只有這一句夠長而已")});
}

// Of 14 sentences, 3 scores 5 and 7 scores 2. The choice keeps 3 and 7, the first (0) and the last
// (13), then fills up with the earliest plain ones, 1, 2, 4, 5, 6 and 8. The result is returned in
// text order, not in score order.
TEST(FastChapterScan, KeySentencesAreTheTenBestInTextOrder) {
    RecognitionTestBook book;
    book.character(utf8("林默"), QString(), QStringLiteral("c1")).character(utf8("蘇晴"), QString(), QStringLiteral("c2"));
    Classifier classifier(book.path());
    const StageOneCatalog catalog = classifier.build_catalog();
    QStringList sentences;
    for (int i = 0; i < 14; ++i) sentences.append(utf8("平凡無奇的一句話") + QString::number(i) + utf8("。"));
    sentences[3] = utf8("林默和蘇晴決定離開並獲得秘密。");  // cues capped at 3, names 2: score 5
    sentences[7] = utf8("林默發現了什麼東西。");            // 1 + 1
    const QStringList chosen = Classifier::_key_sentences(sentences, catalog);
    ASSERT_EQ(chosen.size(), 10);
    // The two scored sentences, the first and the last, then the earliest plain ones, in text order.
    const QStringList expected{sentences[0], sentences[1], sentences[2], sentences[3], sentences[4],
                               sentences[5], sentences[6], sentences[7], sentences[8], sentences[13]};
    EXPECT_EQ(chosen, expected);
}

// The mentions cover each keep-or-drop rule for recogniser findings, and the relations cover a
// full link and one whose target name is empty.
TEST(FastChapterScan, MentionsAndRelationsKeptByTheirRules) {
    RecognitionTestBook book;
    Classifier classifier(book.path());
    EntityRecognitionResult result;
    const auto mention = [](const char* category, const char* name, const char* confidence, bool known, int occurrences,
                            const char* reason) {
        EntityMention m;
        m.category = utf8(category);
        m.name = utf8(name);
        m.confidence = utf8(confidence);
        m.known = known;
        m.occurrences = occurrences;
        m.reason = utf8(reason);
        // The spaces and the line break in every evidence must disappear from the excerpt, as the
        // last two checks show.
        m.evidence = utf8("他 說 了\n一句");
        return m;
    };
    result.mentions = {
        mention("character", "林默", "中", false, 1, "對話"),            // a probable person name
        mention("character", "少年郎", "中", false, 3, "對話"),          // no surname: dropped
        mention("character", "少年郎", "中", false, 3, "明確人物稱呼"),  // but named so: kept
        mention("character", "阿呆呆", "低", true, 1, "已知"),           // known: kept despite the low score
        mention("item", "青鋒劍", "高", false, 1, "持有"),               // unknown: medium, as equipment
        mention("item", "鐵塊劍", "低", false, 1, "持有"),               // unknown, low, once: dropped
        mention("timeline", "大災變", "高", true, 1, "已知"),            // no stage category
    };
    EntityRelation relation;
    relation.source_category = QStringLiteral("character");
    relation.source_name = utf8("林默");
    relation.relation_type = utf8("持有／裝備");
    relation.target_category = QStringLiteral("item");
    relation.target_name = utf8("青鋒劍");
    relation.confidence = utf8("高");
    relation.evidence = utf8("林默 握著青鋒劍");
    relation.reason = utf8("持有");
    // The copy with an empty target name must yield no link candidate.
    EntityRelation broken = relation;
    broken.target_name.clear();
    result.relations = {relation, broken};

    // A link candidate is named "source —type→ target" and keeps the relation's confidence, while
    // the timeline mention is left out entirely.
    const QList<ClassificationCandidate> candidates =
        classifier._entity_candidates(QString(), utf8("第一章"), &result);
    QList<Found> rows;
    for (const ClassificationCandidate& c : candidates)
        rows.append({c.category, c.name, c.confidence, c.occurrences, c.evidences.front().reason});
    const QList<Found> expected{
        {QStringLiteral("character"), utf8("林默"), utf8("中"), 1, utf8("對話")},
        {QStringLiteral("character"), utf8("少年郎"), utf8("中"), 3, utf8("明確人物稱呼")},
        {QStringLiteral("character"), utf8("阿呆呆"), utf8("低"), 1, utf8("已知")},
        {QStringLiteral("equipment"), utf8("青鋒劍"), utf8("中"), 1, utf8("持有")},
        {QStringLiteral("link"), utf8("林默 —持有／裝備→ 青鋒劍"), utf8("高"), 1, utf8("持有")},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(candidates.front().evidences.front().excerpt, utf8("他說了一句"));
    EXPECT_EQ(candidates.back().evidences.front().excerpt, utf8("林默握著青鋒劍"));
}

// Each event line is built from labelled fields joined by ｜. The location is trimmed of its
// spaces.
TEST(FastChapterScan, EventLines) {
    RecognitionTestBook book;
    Classifier classifier(book.path());
    const auto event = [](const char* actor, const char* action, const char* object, const char* confidence,
                          const char* evidence) {
        NarrativeEvent::Fields f;
        f.event_type = QStringLiteral("item_gain");
        f.actor_name = utf8(actor);
        f.action = utf8(action);
        f.object_name = utf8(object);
        f.target_name = utf8("備用目標");
        f.location_name = utf8(" 北城 ");
        f.confidence = utf8(confidence);
        f.evidence = utf8(evidence);
        return NarrativeEvent(f);
    };
    // An empty action falls back to the event type, and an empty object falls back to the target
    // name. 原文 is appended only when the evidence is non-empty, with its whitespace removed. A
    // line repeating an earlier one apart from letter case is dropped, and so is a 低 event.
    QList<NarrativeEvent> events{
        event("林默", "獲得", "青鋒劍", "高", "林默 獲得\n青鋒劍。"),
        event("林默", "", "", "中", ""),
        event("Lin", "獲得", "Sword", "中", ""),
        event("LIN", "獲得", "SWORD", "中", ""),  // the same line apart from letter case
        event("林默", "獲得", "青鋒劍", "低", ""),  // too weak
    };
    const NarrativeEventRecognitionResult result(events, 5);
    const QStringList lines = classifier._event_evidence(QString(), &result);
    EXPECT_EQ(lines, (QStringList{utf8("主詞=林默｜動作=獲得｜物件=青鋒劍｜地點=北城｜信心=高｜原文=林默獲得青鋒劍。"),
                                  utf8("主詞=林默｜動作=item_gain｜物件=備用目標｜地點=北城｜信心=中"),
                                  utf8("主詞=Lin｜動作=獲得｜物件=Sword｜地點=北城｜信心=中")}));

    // Event lines are capped at 30, and the checks require the first thirty in order, so the last
    // kept line is the one for object 29.
    QList<NarrativeEvent> many;
    for (int i = 0; i < 31; ++i) many.append(event("林默", "獲得", qPrintable(QString::number(i)), "中", ""));
    const NarrativeEventRecognitionResult many_result(many, 31);
    const QStringList capped = classifier._event_evidence(QString(), &many_result);
    ASSERT_EQ(capped.size(), 30);
    EXPECT_TRUE(capped.back().contains(QStringLiteral("=29")));
}

}  // namespace
