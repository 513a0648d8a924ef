// The records that carry an analysis to the author and the import: their checks, the count line and
// the import result's text.
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

namespace {

// Runs make through message_of for ValueError and compares the text it yields, so each case checks
// both that construction throws and which message it gives.
void expect_value_error(const std::function<void()>& make, const QString& message) {
    EXPECT_EQ(message_of<ValueError>(make), message);
}

TEST(LinkSpec, EveryNamingFieldIsRequiredAndValuesStayUntrimmed) {
    // An ASCII space followed by an ideographic space (U+3000), so the blank check must treat
    // full-width white space as empty, not only ASCII.
    const QString blank = utf8(" \u3000");
    const QString missing = utf8("分析聯動缺少必要欄位。");
    const QString c = QStringLiteral("character");
    const QString n = utf8("林默");
    // Each of the five naming arguments is blanked in turn, by white space or by an empty string,
    // and every case gives the same missing-field message.
    expect_value_error([&] { LinkSpec(blank, n, utf8("持有"), c, n); }, missing);
    expect_value_error([&] { LinkSpec(c, QString(), utf8("持有"), c, n); }, missing);
    expect_value_error([&] { LinkSpec(c, n, blank, c, n); }, missing);
    expect_value_error([&] { LinkSpec(c, n, utf8("持有"), QString(), n); }, missing);
    expect_value_error([&] { LinkSpec(c, n, utf8("持有"), c, blank); }, missing);

    // Trimming only decides blankness: the stored source name keeps its spaces, and the
    // description, which is not passed here, comes back empty.
    const LinkSpec link(c, utf8(" 林默 "), utf8("持有"), QStringLiteral("world:equipment"), utf8("黑劍"));
    EXPECT_EQ(link.source_name(), utf8(" 林默 "));
    EXPECT_EQ(link.description(), QString());
}

TEST(CharacterIdentityUpdate, NormalisesNamesAndAliases) {
    // Aliases are trimmed, emptied ones are dropped and duplicates are removed after trimming, in
    // first-seen order. An empty previous name is accepted.
    const CharacterIdentityUpdate update(QString(), utf8(" 林瑤 "), {utf8("少女"), utf8(" 少女"), QString(), utf8("白衣人")});
    EXPECT_EQ(update.previous_name(), QString());
    EXPECT_EQ(update.canonical_name(), utf8("林瑤"));
    EXPECT_EQ(update.aliases(), (QStringList{utf8("少女"), utf8("白衣人")}));
    EXPECT_EQ(update.confidence(), utf8("中"));
    // The canonical name is the required field: one that trims to nothing throws even when a
    // previous name is given.
    expect_value_error([] { CharacterIdentityUpdate(utf8("少女"), utf8("\u3000 ")); }, utf8("人物身分更新缺少正式名稱。"));
}

TEST(ManuscriptAnalysisProposal, CountsTextListsWorldCategoriesInKeyOrder) {
    ManuscriptAnalysisProposal proposal{.source_path = QStringLiteral("/tmp/a.txt"),
                                        .source_format = QStringLiteral("TXT"),
                                        .source_document = NovelDocument(utf8("書"), {Chapter(utf8("第一章"))}),
                                        .target_state_digest = QString()};
    // Every section is shown even at zero, joined by full-width bars. The chapter count comes from
    // source_document.
    EXPECT_EQ(proposal.counts_text(), utf8("章節 1｜人物 0｜設定 0｜地圖 0｜聯動 0｜身分更新 0"));

    proposal.world_entries = {WorldEntry(QStringLiteral("skill"), utf8("火球")),
                              WorldEntry(QStringLiteral("equipment"), utf8("黑劍")),
                              WorldEntry(QStringLiteral("equipment"), utf8("白盾"))};
    proposal.characters = {Character({.name = utf8("林默")})};
    proposal.link_specs = {LinkSpec(QStringLiteral("character"), utf8("林默"), utf8("持有"),
                                    QStringLiteral("world:equipment"), utf8("黑劍"))};
    proposal.identity_updates = {CharacterIdentityUpdate(QString(), utf8("林瑤"))};
    // The world count gains a breakdown in category key order, so equipment comes before skill
    // even though skill was added first. The zero line above has no breakdown.
    EXPECT_EQ(proposal.counts_text(),
              utf8("章節 1｜人物 1｜設定 3（equipment 2、skill 1）｜地圖 0｜聯動 1｜身分更新 1"));

    // add_warning skips a text that is already present, so two identical calls leave one entry.
    proposal.add_warning(utf8("注意"));
    proposal.add_warning(utf8("注意"));
    EXPECT_EQ(proposal.warnings, QStringList{utf8("注意")});
}

TEST(AnalysisApplyResult, SummaryShowsOnlyTheSectionsThatHaveItems) {
    // A fresh result has no errors, so it passes. Its summary is a fixed line saying nothing was
    // done, not an empty string.
    AnalysisApplyResult fresh;
    EXPECT_TRUE(fresh.passed());
    EXPECT_EQ(fresh.summary(), utf8("沒有執行任何處理。"));

    AnalysisApplyResult checks_only;
    checks_only.checks = {utf8("已新增人物 1 筆")};
    EXPECT_EQ(checks_only.summary(), utf8("完成：\n- 已新增人物 1 筆"));

    AnalysisApplyResult failed;
    failed.errors = {utf8("寫入失敗")};
    failed.warnings = {utf8("略過 1 筆"), utf8("略過 2 筆")};
    failed.checks = {utf8("已建立快照")};
    // Any error makes passed false. Sections run errors, warnings, checks; each has a header and
    // then one "- " line per item, a blank line separates sections, and empty sections are left
    // out.
    EXPECT_FALSE(failed.passed());
    EXPECT_EQ(failed.summary(), utf8("失敗：\n- 寫入失敗\n\n提醒：\n- 略過 1 筆\n- 略過 2 筆\n\n完成：\n- 已建立快照"));
}

}  // namespace
