/*
 * Tests FastStoryImportBuilder::build, which turns an analysis of the book's own text into an
 * OwnWorkStoryProposal without AI. It makes one plot beat per unit from the summary or key
 * sentences, foreshadow candidates from key sentences with clue words, and style lines from
 * measured figures. The helpers build bare UnitAnalysis values and wrap them in an own-mode
 * analysis whose source digest carries white space, so trimming is checked too. Warnings collect
 * for units without a beat, for no beats or no candidates at all, and for the candidate cap.
 */
#include "app/common/errors.h"
#include "app/story_design/fast_story_import_builder.h"
#include "tests/story_design/story_design_fixtures.h"

#include <gtest/gtest.h>

namespace {

// own_scan pads this digest with white space, and the source key and notes must show it trimmed.
const QString FAST_DIGEST = QStringLiteral("ab12");
const QString FAST_NO_BEAT = QStringLiteral("沒有找到可安全快速收錄的章節摘要或事件證據。");
const QString FAST_NO_FORESHADOW = QStringLiteral("沒有比對到含明確線索詞的伏筆候選。");
const QString FAST_CAP = QStringLiteral("伏筆候選已達 30 筆安全上限，其餘伏筆候選未加入預覽。");

// Only id, title, summary, key sentences and names are set. The counts stay at their defaults
// unless a test sets them.
UnitAnalysis fast_unit(const QString& title, const QString& summary, const QStringList& evidence, NameCounts names = {}) {
    UnitAnalysis unit;
    unit.unit_id = title;
    unit.title = title;
    unit.source_summary = summary;
    unit.key_evidence = evidence;
    unit.known_entities = std::move(names);
    return unit;
}

ArticleFastAnalysis own_scan(QList<UnitAnalysis> units) {
    ArticleFastAnalysis analysis;
    analysis.source_mode = ArticleFastAnalysis::OWN;
    analysis.source_label = QStringLiteral("霧港｜全書 3 章");
    analysis.source_digest = QStringLiteral(" ") + FAST_DIGEST + QStringLiteral("\n");
    analysis.units = std::move(units);
    return analysis;
}

TEST(FastStoryImportBuilder, BeatsComeFromSummariesOrKeySentencesAndKeepTheirChapterNumbers) {
    // The empty entry is skipped, so a beat built from this list takes the first four non-empty
    // sentences, 甲 to 丁, trimmed.
    const QStringList six = {"甲離開港口。", " 乙抵達燈塔。", "丙受傷了。", "", "丁發現地圖。", "戊決定回去。", "己突然出現。"};
    const ArticleFastAnalysis analysis = own_scan({
        fast_unit(QStringLiteral(" 第一章 "), QStringLiteral("  林月回到霧港。 "), {"林月發現了秘密。"},
                  {{QStringLiteral("林月"), 3}, {QStringLiteral(" 白鴉 "), 1}}),
        fast_unit(QStringLiteral("第二章"), QString(), {}),
        fast_unit(QStringLiteral("第三章"), QString(), six),
        fast_unit(QStringLiteral("  "), QString(), {"他必須離開。"}),
    });
    const OwnWorkStoryProposal proposal = FastStoryImportBuilder::build(analysis);

    EXPECT_EQ(proposal.book_title(), analysis.source_label);
    EXPECT_EQ(proposal.scope_label(), analysis.source_label);
    EXPECT_EQ(std::get<FastStorySource>(proposal.source).source_key, QStringLiteral("fast:") + FAST_DIGEST);
    EXPECT_TRUE(proposal.blueprint.to_context().isEmpty());

    // The second unit has neither summary nor key sentences, so it gets a warning and no beat. The
    // other units keep their positions 1, 3 and 4 as order.
    ASSERT_EQ(proposal.beats.size(), 3);
    const PlotBeat& first = proposal.beats[0];
    EXPECT_EQ(first.title, QStringLiteral("第一章"));
    EXPECT_EQ(first.chapter_ref, QStringLiteral("第一章"));
    EXPECT_EQ(first.purpose, QStringLiteral("林月回到霧港。"));
    // Entity names are trimmed and joined with 、.
    EXPECT_EQ(first.related_entities, QStringLiteral("林月、白鴉"));
    // A trimmed summary becomes the purpose. The notes name that basis and end with the trimmed
    // digest.
    EXPECT_EQ(first.notes, QStringLiteral("Solvane 快速收錄｜未使用 AI\n依據：作者已填章節摘要\n來源指紋：") + FAST_DIGEST);
    EXPECT_EQ(first.order, 1);
    EXPECT_TRUE(first.act.isEmpty() && first.conflict.isEmpty() && first.outcome.isEmpty());

    const PlotBeat& third = proposal.beats[1];
    EXPECT_EQ(third.purpose, QStringLiteral("甲離開港口。；乙抵達燈塔。；丙受傷了。；丁發現地圖。"));
    EXPECT_EQ(third.notes,
              QStringLiteral("Solvane 快速收錄｜未使用 AI\n依據：由規則引擎抽取正文事件句，仍需作者確認\n來源指紋：") + FAST_DIGEST);
    EXPECT_EQ(third.order, 3);
    // A blank title gets a placeholder numbered by the unit's position, and no chapter reference.
    EXPECT_EQ(proposal.beats[2].title, QStringLiteral("第 4 個章節事件"));
    EXPECT_EQ(proposal.beats[2].chapter_ref, QString());
    EXPECT_EQ(proposal.beats[2].order, 4);

    ASSERT_EQ(proposal.foreshadows.size(), 1);
    EXPECT_EQ(proposal.warnings, (QStringList{QStringLiteral("第二章 沒有摘要或可確認事件，未建立大綱候選。")}));
}

TEST(FastStoryImportBuilder, CandidatesComeFromKeySentencesWithClueWords) {
    const ArticleFastAnalysis analysis = own_scan({
        fast_unit(QStringLiteral(" 第一章"), QString(),
                  {"「Key 的秘密與約定，」！", "KEY 的秘密與約定。", "普通的一句話。", "封印之後，真相不明？"},
                  {{QStringLiteral("林月"), 2}}),
        fast_unit(QStringLiteral("第二章"), QStringLiteral("摘要"), {"平靜的一天。"}),
    });
    const OwnWorkStoryProposal proposal = FastStoryImportBuilder::build(analysis);
    ASSERT_EQ(proposal.foreshadows.size(), 3);

    const ForeshadowItem& secret = proposal.foreshadows[0];
    // The chapter title as stored, then the sentence without its edge punctuation (the quotation
    // marks are no punctuation here); the record trims the whole title.
    EXPECT_EQ(secret.title, QStringLiteral("第一章｜「Key 的秘密與約定，」"));
    EXPECT_EQ(secret.setup, QStringLiteral("「Key 的秘密與約定，」！"));
    EXPECT_EQ(secret.planted_chapter, QStringLiteral("第一章"));
    EXPECT_EQ(secret.clues, QStringLiteral("規則偵測詞：秘密、約定"));
    EXPECT_EQ(secret.payoff_plan, QStringLiteral("尚未確定，請作者確認是否為伏筆以及預計回收方式。"));
    EXPECT_EQ(secret.payoff_chapter, QString());
    EXPECT_EQ(secret.related_entities, QStringLiteral("林月"));
    EXPECT_EQ(secret.notes, QStringLiteral("Solvane 快速伏筆候選｜未使用 AI\n這是規則比對候選，不代表文章已確定將其作為伏筆。\n來源指紋：") + FAST_DIGEST);
    EXPECT_EQ(secret.status, QStringLiteral("planted"));
    EXPECT_EQ(secret.importance, 2);

    // "KEY 的秘密與約定" folds to another title ("「" is not stripped there), so it stays a candidate
    // of its own: only equal titles up to case are one.
    EXPECT_EQ(proposal.foreshadows[1].title, QStringLiteral("第一章｜KEY 的秘密與約定"));
    EXPECT_EQ(proposal.foreshadows[2].title, QStringLiteral("第一章｜封印之後，真相不明"));
    EXPECT_EQ(proposal.foreshadows[2].clues, QStringLiteral("規則偵測詞：真相、封印、不明"));
    EXPECT_EQ(proposal.beats[1].title, QStringLiteral("第二章"));
    EXPECT_TRUE(proposal.warnings.isEmpty()) << proposal.warnings.join('|').toStdString();

    const ArticleFastAnalysis twice = own_scan({fast_unit(QStringLiteral("章"), QString(), {"Key 的秘密。", "KEY 的秘密！", "key 的秘密"})});
    // Three case variants with different end punctuation fold to one title, so only one candidate
    // is kept.
    EXPECT_EQ(FastStoryImportBuilder::build(twice).foreshadows.size(), 1);
}

TEST(FastStoryImportBuilder, LongSentencesShortenInTheTitle) {
    // The leading comma and the final full stop are edge punctuation. The 50 characters left are
    // cut to 38 in the title, while setup keeps the whole sentence.
    const QString sentence = QStringLiteral("，") + QStringLiteral("線索").repeated(25) + QStringLiteral("。");
    const OwnWorkStoryProposal proposal = FastStoryImportBuilder::build(own_scan({fast_unit(QStringLiteral("章"), QString(), {sentence})}));
    ASSERT_EQ(proposal.foreshadows.size(), 1);
    EXPECT_EQ(proposal.foreshadows[0].title, QStringLiteral("章｜") + QStringLiteral("線索").repeated(19));
    EXPECT_EQ(proposal.foreshadows[0].setup, sentence);
}

TEST(FastStoryImportBuilder, CandidatesStopAtThirtyWhileBeatsGoOn) {
    struct Case {
        const char* name;
        QList<int> clue_sentences;  // per chapter
        qsizetype expected;
        bool cap_warning;
        const char* last;
    };
    // Candidates are taken in unit and sentence order until 30. 9+9+9+2 gives 29 and no warning.
    // 10+10+10 reaches exactly 30 and warns. 11+11 takes 22, then 8 from chapter 3, ending at its
    // sentence 7. Every unit has a summary, so all four beats remain.
    const Case cases[] = {
        {"below", {9, 9, 9, 2}, 29, false, "第4章｜第 1 個秘密"},
        {"exactly thirty", {10, 10, 10, 0}, 30, true, "第3章｜第 9 個秘密"},
        {"above", {11, 11, 11, 3}, 30, true, "第3章｜第 7 個秘密"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<UnitAnalysis> units;
        for (qsizetype u = 0; u < c.clue_sentences.size(); ++u) {
            QStringList evidence;
            for (int s = 0; s < c.clue_sentences[u]; ++s) evidence << QStringLiteral("第 %1 個秘密。").arg(s);
            units << fast_unit(QStringLiteral("第%1章").arg(u + 1), QStringLiteral("摘要"), evidence);
        }
        const OwnWorkStoryProposal proposal = FastStoryImportBuilder::build(own_scan(units));
        EXPECT_EQ(proposal.foreshadows.size(), c.expected);
        EXPECT_EQ(proposal.beats.size(), 4);
        EXPECT_EQ(proposal.warnings.contains(FAST_CAP), c.cap_warning);
        EXPECT_EQ(proposal.foreshadows.last().title, QString::fromUtf8(c.last));
    }
}

TEST(FastStoryImportBuilder, StyleHoldsOnlyMeasuredFigures) {
    UnitAnalysis a = fast_unit(QStringLiteral("一"), QString(), {});
    a.sentences = 10;
    a.average_sentence_length = 12.0;
    a.characters = 150;
    a.dialogue_characters = 5;
    UnitAnalysis b = fast_unit(QStringLiteral("二"), QString(), {});
    b.sentences = 30;
    b.average_sentence_length = 20.0;
    b.characters = 50;
    b.dialogue_characters = 20;
    // Sentence length is weighted by sentence count: (10×12 + 30×20) / 40 = 18.0. The dialogue
    // ratio is (5 + 20) / (150 + 50) = 12.5%.
    const OwnWorkStoryProposal proposal = FastStoryImportBuilder::build(own_scan({a, b}));
    EXPECT_EQ(proposal.style.sentence_rhythm, QStringLiteral("規則統計：平均句長約 18.0 字，共分析 40 句。"));
    EXPECT_EQ(proposal.style.dialogue_style, QStringLiteral("規則統計：對話文字比例約 12.5%。"));
    EXPECT_EQ(proposal.style.to_context().count('\n'), 1);  // those two fields only
    // Neither unit has a summary or evidence, so each gets a warning, followed by the no-beat and
    // no-candidate warnings.
    EXPECT_EQ(proposal.warnings, (QStringList{QStringLiteral("一 沒有摘要或可確認事件，未建立大綱候選。"),
                                              QStringLiteral("二 沒有摘要或可確認事件，未建立大綱候選。"), FAST_NO_BEAT, FAST_NO_FORESHADOW}));

    // No sentence: no rhythm; no character: no dialogue figure.
    UnitAnalysis silent = fast_unit(QStringLiteral("三"), QStringLiteral("摘要"), {});
    silent.characters = 3;
    // With zero sentences the rhythm line is left out, but 0 dialogue characters over 3 characters
    // still gives 0.0%.
    const OwnWorkStoryProposal quiet = FastStoryImportBuilder::build(own_scan({silent}));
    EXPECT_EQ(quiet.style.sentence_rhythm, QString());
    EXPECT_EQ(quiet.style.dialogue_style, QStringLiteral("規則統計：對話文字比例約 0.0%。"));
    // With no units there are no sentences and no characters, so there are no style lines.
    EXPECT_TRUE(FastStoryImportBuilder::build(own_scan({})).style.to_context().isEmpty());
}

TEST(FastStoryImportBuilder, RefusesAnOutsideArticle) {
    ArticleFastAnalysis analysis = own_scan({fast_unit(QStringLiteral("一"), QStringLiteral("摘要"), {})});
    // Only analyses in OWN mode are accepted.
    analysis.source_mode = ArticleFastAnalysis::EXTERNAL;
    EXPECT_EQ(message_of<ValueError>([&] { FastStoryImportBuilder::build(analysis); }),
              QStringLiteral("快速收錄只支援目前新書自己的文章。"));
}

}  // namespace
