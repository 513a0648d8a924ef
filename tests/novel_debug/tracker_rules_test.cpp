#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/tracker_rules.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_debug/tracker_fixtures.h"

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace tracker_rules_test {

namespace {

TEST(TrackerChapterReferenceTest, ResolvesByIdTitleDigitsThenContainment) {
    NovelDocument document;
    document.chapters = {
        tracker_chapter(1, {}, {}, zh("序章")),       tracker_chapter(2, {}, {}, zh("回憶")),
        tracker_chapter(3, {}, {}, zh("c5")),         tracker_chapter(4, {}, {}, zh("第三章 風起")),
        tracker_chapter(5, {}, {}, zh("終章12")),
    };
    const TrackerChapterIndex index(document);
    const struct {
        const char* reference;
        int position;  // 0: nothing
    } cases[] = {
        {"", 0},
        {"　\t", 0},
        {" c2 ", 2},          // an id, trimmed
        {"回憶", 2},          // a title
        {"c5", 3},            // the title of chapter 3 comes before the id of chapter 5
        {"第3章 回憶", 3},    // the digits win over the title 回憶 contained in the text
        {"第４章", 4},        // full-width digits
        {"第٣章", 3},         // other scripts' decimal digits
        {"12", 5},            // out of range: only a title containing it
        {"第三章", 4},        // Chinese numerals are not numbers: containment
        {"終章12之後", 5},    // holds the title 終章12
        {"1234567890123456789012345678901234567890", 0},
        {"第1234567890123456789012345678901234567890章 風起", 0},
        {"風起", 4},
        {"第0章", 0},
        {"第三章 風起 增補", 4},  // the title is contained in the text
        {"序", 1},
        {"章", 1},            // the first title that contains it
        {"Ｃ2", 2},           // no id or title is Ｃ2; its digit run names chapter 2
    };
    for (const auto& c : cases) {
        const auto found = resolve_tracker_chapter_reference(index, zh(c.reference));
        EXPECT_EQ(found ? found->position : 0, c.position) << c.reference;
        if (found) {
            EXPECT_EQ(found->chapter, &document.chapters[found->position - 1]) << c.reference;
        }
    }
}

TEST(TrackerTokensTest, SplitsTrimsFiltersAndKeepsFirstOccurrence) {
    const QStringList generic = ForeshadowTrackerEngine::GENERIC_TOKENS;
    EXPECT_EQ(tracker_tokens({zh("黑玉（玉佩）、線索/黑玉|鑰匙"), zh("鑰匙 銅鏡\u3000大門；a,bc"), zh("")}, generic),
              QStringList({zh("黑玉"), zh("玉佩"), zh("鑰匙"), zh("銅鏡"), zh("大門"), zh("bc")}));
    // 2 and 20 characters are kept, 1 and 21 are not; the pattern's brackets and backslash cut.
    const QString twenty(20, u'字');
    EXPECT_EQ(tracker_tokens({zh("甲【乙乙】[丙丙]「丁丁」『戊戊』\\己己 ") + twenty + zh(" ") + twenty + zh("字")}, generic),
              QStringList({zh("乙乙"), zh("丙丙"), zh("丁丁"), zh("戊戊"), zh("己己"), twenty}));
    // Lengths count characters beyond the basic plane once: a lone one is too short, twenty are
    // kept and twenty-one are not.
    const QString wide = zh("𠀋");
    EXPECT_EQ(tracker_tokens({wide + zh("、") + wide + wide + zh("、a") + wide + zh("、") + wide.repeated(20) + zh("、") +
                              wide.repeated(21) + zh("、字字")},
                             generic),
              QStringList({wide + wide, zh("a") + wide, wide.repeated(20), zh("字字")}));
    // Each tracker's own generic list.
    EXPECT_EQ(tracker_tokens({zh("回收、衝突")}, ForeshadowTrackerEngine::GENERIC_TOKENS), QStringList{zh("衝突")});
    EXPECT_EQ(tracker_tokens({zh("回收、衝突")}, OutlineTrackerEngine::GENERIC_TOKENS), QStringList{zh("回收")});
}

}  // namespace

}  // namespace tracker_rules_test
