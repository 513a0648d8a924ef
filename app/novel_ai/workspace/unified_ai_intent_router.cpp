/*
 * Classifies a request by substring markers in a fixed precedence: any write marker makes it an
 * AUTO_WRITE draft, then a data-question marker without any creative marker makes it a FAST_QUERY,
 * then the first matching analysis mode makes it CREATIVE, and anything else is a CREATIVE
 * brainstorm. Within each list the first group that matches wins, so the order of the groups
 * settles overlaps. The chapter number and the clamped target length are read once from the whole
 * request and passed to every route, except that FAST_QUERY carries only the number.
 */
#include "app/novel_ai/workspace/unified_ai_intent_router.h"

#include "app/common/errors.h"
#include "app/common/text.h"

namespace {

// Plain substring test; an empty list matches nothing.
bool contains_any(const QString& text, const QStringList& markers) {
    for (const QString& marker : markers)
        if (text.contains(marker)) return true;
    return false;
}

// The length the request writes before 字 is clamped into MIN_TARGET to MAX_TARGET; a request that
// names none gets DEFAULT_TARGET.
int clamped_length(const QString& request) {
    const std::optional<WholeNumber> written = written_numbers::length_before_zi(request);
    if (!written) return UnifiedAIIntentRouter::DEFAULT_TARGET;
    if (*written < UnifiedAIIntentRouter::MIN_TARGET) return UnifiedAIIntentRouter::MIN_TARGET;
    if (*written > UnifiedAIIntentRouter::MAX_TARGET) return UnifiedAIIntentRouter::MAX_TARGET;
    return int(*written->to_int64());
}

}  // namespace

// Groups are tried in order, new before continue before rewrite, so a request holding markers of
// two groups takes the earlier one.
const QList<UnifiedAIIntentRouter::MarkerGroup> UnifiedAIIntentRouter::WRITE_ACTIONS = {
    {QStringLiteral("new"),
     {QStringLiteral("寫下一章"), QStringLiteral("建立下一章"), QStringLiteral("新增下一章"), QStringLiteral("產生下一章"),
      QStringLiteral("生成下一章"), QStringLiteral("寫新章"), QStringLiteral("新增一章"), QStringLiteral("建立新章")},
     QStringLiteral("建立下一章")},
    {QStringLiteral("continue"),
     {QStringLiteral("續寫"), QStringLiteral("接著寫"), QStringLiteral("繼續寫"), QStringLiteral("延續正文"),
      QStringLiteral("承接上章")},
     QStringLiteral("續寫章節")},
    {QStringLiteral("rewrite"),
     {QStringLiteral("重寫本章"), QStringLiteral("重寫這章"), QStringLiteral("重寫第"), QStringLiteral("改寫本章"),
      QStringLiteral("改寫第")},
     QStringLiteral("重寫章節")},
};

// Any of these sends a request to the data alone unless a CREATIVE_MARKERS entry also appears: a
// request holding both 列出 and 大綱 goes on to the modes and lands in outline.
const QStringList UnifiedAIIntentRouter::FAST_MARKERS = {
    QStringLiteral("有哪些"), QStringLiteral("幾歲"),     QStringLiteral("在哪"),     QStringLiteral("哪一章"),
    QStringLiteral("第幾章"), QStringLiteral("何時"),     QStringLiteral("多久沒"),   QStringLiteral("列出"),
    QStringLiteral("字數"),   QStringLiteral("統計"),     QStringLiteral("搜尋"),     QStringLiteral("尋找"),
    QStringLiteral("找出"),   QStringLiteral("目前持有"), QStringLiteral("目前位置"), QStringLiteral("上一章出現"),
    QStringLiteral("重複詞"), QStringLiteral("重複句"),
};

const QStringList UnifiedAIIntentRouter::CREATIVE_MARKERS = {
    QStringLiteral("設計"),     QStringLiteral("規劃"),     QStringLiteral("發想"),     QStringLiteral("建議"),
    QStringLiteral("創作"),     QStringLiteral("寫一段"),   QStringLiteral("寫出"),     QStringLiteral("分析合理"),
    QStringLiteral("人物心理"), QStringLiteral("劇情走向"), QStringLiteral("潤稿"),     QStringLiteral("文風"),
    QStringLiteral("大綱"),
};

// Tried in order: consistency precedes plot, so a request with 衝突檢查 is a consistency check
// although it also holds the plot marker 衝突, and 人物關係 is always caught first by 人物 in its own
// group.
const QList<UnifiedAIIntentRouter::MarkerGroup> UnifiedAIIntentRouter::MODE_MARKERS = {
    {QStringLiteral("consistency"),
     {QStringLiteral("一致性"), QStringLiteral("矛盾"), QStringLiteral("衝突檢查"), QStringLiteral("合理嗎"),
      QStringLiteral("除錯")},
     QStringLiteral("一致性分析")},
    {QStringLiteral("rewrite"),
     {QStringLiteral("潤稿"), QStringLiteral("改寫"), QStringLiteral("修飾"), QStringLiteral("文筆"), QStringLiteral("節奏")},
     QStringLiteral("潤稿改寫")},
    {QStringLiteral("continue"),
     {QStringLiteral("續寫"), QStringLiteral("接著寫"), QStringLiteral("延續"), QStringLiteral("承接")},
     QStringLiteral("續寫預覽")},
    {QStringLiteral("outline"),
     {QStringLiteral("大綱"), QStringLiteral("章綱"), QStringLiteral("章節規劃"), QStringLiteral("故事結構")},
     QStringLiteral("大綱規劃")},
    {QStringLiteral("character"),
     {QStringLiteral("人物"), QStringLiteral("角色"), QStringLiteral("性格"), QStringLiteral("動機"),
      QStringLiteral("人物關係")},
     QStringLiteral("人物分析")},
    {QStringLiteral("item"),
     {QStringLiteral("物品"), QStringLiteral("裝備"), QStringLiteral("武器"), QStringLiteral("道具"), QStringLiteral("技能"),
      QStringLiteral("能力")},
     QStringLiteral("物品／能力分析")},
    {QStringLiteral("faction"),
     {QStringLiteral("勢力"), QStringLiteral("組織"), QStringLiteral("陣營"), QStringLiteral("國家")},
     QStringLiteral("勢力分析")},
    {QStringLiteral("location"),
     {QStringLiteral("地點"), QStringLiteral("地區"), QStringLiteral("城市"), QStringLiteral("地圖"), QStringLiteral("場景")},
     QStringLiteral("地點／場景分析")},
    {QStringLiteral("link"),
     {QStringLiteral("連動"), QStringLiteral("關聯"), QStringLiteral("互相影響"), QStringLiteral("跨資料")},
     QStringLiteral("跨資料連動分析")},
    {QStringLiteral("plot"),
     {QStringLiteral("劇情"), QStringLiteral("走向"), QStringLiteral("衝突"), QStringLiteral("轉折"), QStringLiteral("伏筆"),
      QStringLiteral("結局")},
     QStringLiteral("劇情推演")},
};

UnifiedAIIntent UnifiedAIIntentRouter::route(const QString& request) const {
    const QString text = text::trimmed(request);
    if (text.isEmpty()) throw ValueError(QStringLiteral("請直接告訴 AI 你想做什麼。"));
    const std::optional<WholeNumber> chapter = written_numbers::chapter_number(text);
    const int target = clamped_length(text);

    for (const MarkerGroup& group : WRITE_ACTIONS) {
        if (!contains_any(text, group.markers)) continue;
        // rewrite keeps its own mode; new and continue drafts both use the continue mode.
        return UnifiedAIIntent({.route = AUTO_WRITE,
                                .mode = group.key == QLatin1String("rewrite") ? group.key : QStringLiteral("continue"),
                                .action = group.key,
                                .chapter_number = chapter,
                                .target_length = target,
                                .label = group.label});
    }
    if (contains_any(text, FAST_MARKERS) && !contains_any(text, CREATIVE_MARKERS))
        return UnifiedAIIntent({.route = FAST_QUERY, .chapter_number = chapter, .label = QStringLiteral("小說資料直接查詢")});
    for (const MarkerGroup& group : MODE_MARKERS) {
        if (!contains_any(text, group.markers)) continue;
        return UnifiedAIIntent(
            {.route = CREATIVE, .mode = group.key, .chapter_number = chapter, .target_length = target, .label = group.label});
    }
    // No marker at all: a brainstorming discussion, still carrying the chapter number and target
    // length.
    return UnifiedAIIntent({.route = CREATIVE,
                            .mode = QStringLiteral("brainstorm"),
                            .chapter_number = chapter,
                            .target_length = target,
                            .label = QStringLiteral("靈感與創作討論")});
}
