#include "app/common/errors.h"
#include "app/novel_ai/workspace/unified_ai_intent_router.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace unified_ai_intent_router_test {

namespace {

struct Case {
    const char* request;
    const char* route;
    const char* action;
    const char* mode;
    const char* chapter;  // "" for none
    int target;
    const char* label;
};

}  // namespace

TEST(UnifiedAIIntentRouterTest, RoutesRequestsByItsTables) {
    const Case cases[] = {
        {"承接上一章寫下一章，約 3000 字。", "auto_write", "new", "continue", "", 3000, "建立下一章"},
        {"請續寫第 3 章，約 1,500 字", "auto_write", "continue", "continue", "3", 1500, "續寫章節"},
        {"重寫第 12 章", "auto_write", "rewrite", "rewrite", "12", 1000, "重寫章節"},
        {"林夜現在有哪些能力？", "fast_query", "", "brainstorm", "", 1000, "小說資料直接查詢"},
        {"幫我設計林夜有哪些新能力", "creative", "", "item", "", 1000, "物品／能力分析"},
        {"幫我規劃下一章的劇情轉折。", "creative", "", "plot", "", 1000, "劇情推演"},
        {"檢查第 5 章的人物與時間線是否矛盾。", "creative", "", "consistency", "5", 1000, "一致性分析"},
        {"幫我重寫這一段", "creative", "", "brainstorm", "", 1000, "靈感與創作討論"},
        {"承接這段情緒，給我三個方向", "creative", "", "continue", "", 1000, "續寫預覽"},
        {"寫一段開場，字數約 800 字", "creative", "", "brainstorm", "", 800, "靈感與創作討論"},
        {"列出人物，字數統計", "fast_query", "", "brainstorm", "", 1000, "小說資料直接查詢"},
        {"寫 99999 字", "creative", "", "brainstorm", "", 5000, "靈感與創作討論"},
        {"寫 100 字的開場", "creative", "", "brainstorm", "", 300, "靈感與創作討論"},
        {"續寫３０００字", "auto_write", "continue", "continue", "", 3000, "續寫章節"},
        {"續寫第0章", "auto_write", "continue", "continue", "0", 1000, "續寫章節"},
        // A refusal is still a continuation write: it only makes a draft that the author may reject.
        {"不要續寫", "auto_write", "continue", "continue", "", 1000, "續寫章節"},
        // Full-width commas and digits of other scripts (Arabic-Indic, Devanagari, mathematical bold).
        {"續寫，約 1，500 字", "auto_write", "continue", "continue", "", 1500, "續寫章節"},
        {"重寫第 ٣ 章，२००० 字", "auto_write", "rewrite", "rewrite", "3", 2000, "重寫章節"},
        {"重寫第\u3000\U0001D7D7\u3000章", "auto_write", "rewrite", "rewrite", "9", 1000, "重寫章節"},
        // Forty digits neither overflow nor wrap: the length clamps, the chapter keeps its value.
        {"續寫第 1234567890123456789012345678901234567890 章，9999999999999999999999999999999999999999 字",
         "auto_write", "continue", "continue", "1234567890123456789012345678901234567890", 5000, "續寫章節"},
        // Commas without a digit, Chinese numerals and a number not before 字 or 章 give nothing.
        {"寫一段，，字 第五章 第 3 節 1200 個字", "creative", "", "brainstorm", "", 1000, "靈感與創作討論"},
        // The first qualifying run wins; leading zeros read as the number.
        {"寫出 12 個片段共 0800 字，後來 4000 字", "creative", "", "brainstorm", "", 800, "靈感與創作討論"},
        {"  請問  ", "creative", "", "brainstorm", "", 1000, "靈感與創作討論"},
    };
    const UnifiedAIIntentRouter router;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const UnifiedAIIntent intent = router.route(QString::fromUtf8(c.request));
        EXPECT_EQ(intent.route(), QString::fromUtf8(c.route));
        EXPECT_EQ(intent.action(), QString::fromUtf8(c.action));
        EXPECT_EQ(intent.mode(), QString::fromUtf8(c.mode));
        EXPECT_EQ(intent.chapter_number() ? intent.chapter_number()->to_string() : QString(), QString::fromUtf8(c.chapter));
        EXPECT_EQ(intent.target_length(), c.target);
        EXPECT_EQ(intent.label(), QString::fromUtf8(c.label));
    }
}

TEST(UnifiedAIIntentRouterTest, RefusesABlankRequest) {
    const UnifiedAIIntentRouter router;
    for (const QString& blank : {QString(), QStringLiteral(" \u3000\n\t")})
        EXPECT_EQ(message_of<ValueError>([&] { router.route(blank); }), "請直接告訴 AI 你想做什麼。");
}

}  // namespace unified_ai_intent_router_test
