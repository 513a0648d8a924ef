/*
 * Checks how OwnWorkStoryProposal reports its titles, its count line and its text preview. The
 * proposal's source can hold an OwnWorkSource or a FastStorySource, and one test swaps between
 * them on the same object. Fixture beats and foreshadows show the order of the preview's sections
 * and that empty sections are dropped.
 */
#include "app/story_design/own_work_story_proposal.h"
#include "tests/story_design/story_design_fixtures.h"

#include <gtest/gtest.h>

using story_design_test::beat;
using story_design_test::foreshadow;

namespace {

// The book title and scope label differ here, so each accessor's expectation shows which field it
// reads.
OwnWorkSource ai_source() {
    OwnWorkSource source;
    source.book_title = QStringLiteral("霧港｜第三章");
    source.scope_label = QStringLiteral("第三章");
    source.source_key = QStringLiteral("0123456789abcdef01234567");
    return source;
}

TEST(OwnWorkStoryProposal, TitlesComeFromEitherKindOfSource) {
    OwnWorkStoryProposal proposal;
    proposal.source = ai_source();
    EXPECT_EQ(proposal.book_title(), QStringLiteral("霧港｜第三章"));
    EXPECT_EQ(proposal.scope_label(), QStringLiteral("第三章"));
    // The scope label ends in a space that the title lacks, and the expectation below shows
    // scope_label() hands it back untrimmed.
    proposal.source = FastStorySource{QStringLiteral("霧港｜全書 3 章"), QStringLiteral("霧港｜全書 3 章 "), QStringLiteral("fast:x")};
    EXPECT_EQ(proposal.book_title(), QStringLiteral("霧港｜全書 3 章"));
    EXPECT_EQ(proposal.scope_label(), QStringLiteral("霧港｜全書 3 章 "));
}

// A default proposal still counts one blueprint and one style, while beats and foreshadows count
// 0. With nothing to show, the preview is a fixed message rather than an empty string.
TEST(OwnWorkStoryProposal, EmptyProposalCountsBlueprintAndStyleAndSaysItHasNothing) {
    const OwnWorkStoryProposal proposal;
    EXPECT_EQ(proposal.counts_text(), QStringLiteral("故事藍圖 1｜文筆風格 1｜大綱節點 0｜伏筆 0"));
    EXPECT_EQ(proposal.preview_text(), QStringLiteral("沒有分析出可加入的故事設計。"));
}

TEST(OwnWorkStoryProposal, PreviewListsBeatsBeforeStyleInListOrder) {
    OwnWorkStoryProposal proposal;
    proposal.source = ai_source();
    proposal.blueprint.premise = QStringLiteral("失憶的燈塔守");
    proposal.style.tone = QStringLiteral("冷");
    // The beats are given as order 9 and then order 1, and the preview keeps that list order. Only
    // the first beat gets a purpose, so only it gets a purpose line.
    proposal.beats = {beat(QStringLiteral("後"), QStringLiteral("b2"), 9), beat(QStringLiteral("前"), QStringLiteral("b1"), 1)};
    proposal.beats[0].purpose = QStringLiteral("揭開身世");
    proposal.foreshadows = {foreshadow(QStringLiteral("燈"), QStringLiteral("f1")), foreshadow(QStringLiteral("鑰匙"), QStringLiteral("f2"))};
    proposal.warnings = {QStringLiteral("結局尚未確定"), QStringLiteral("伏筆只是推論")};

    EXPECT_EQ(proposal.counts_text(), QStringLiteral("故事藍圖 1｜文筆風格 1｜大綱節點 2｜伏筆 2"));
    EXPECT_EQ(proposal.preview_text(), QStringLiteral("【全書藍圖】\n核心概念：失憶的燈塔守\n\n"
                                                      "【大綱節點】\n9. 後\n節點目的：揭開身世\n\n1. 前\n\n"
                                                      "【文筆風格】\n整體語調：冷\n\n"
                                                      "【伏筆候選】\n伏筆：燈\n狀態：預計埋設\n重要度：3/5\n\n"
                                                      "伏筆：鑰匙\n狀態：預計埋設\n重要度：3/5\n\n"
                                                      "【需要人工確認】\n- 結局尚未確定\n- 伏筆只是推論"));

    // Sections without content are left out, the warnings alone make a preview.
    OwnWorkStoryProposal warnings_only;
    // With only warnings, the preview is the warnings section alone, with no blank sections before
    // it.
    warnings_only.warnings = {QStringLiteral("沒有找到可安全快速收錄的章節摘要或事件證據。")};
    EXPECT_EQ(warnings_only.preview_text(), QStringLiteral("【需要人工確認】\n- 沒有找到可安全快速收錄的章節摘要或事件證據。"));
}

}  // namespace
