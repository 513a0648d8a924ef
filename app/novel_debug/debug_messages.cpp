/*
 * Holds the single table of novel-check findings and turns one row plus caller values into a
 * NovelIssue. build_table lists one row per DebugMessageId in enum order, because debug_message
 * looks a row up by the enum's integer value. The table is built once, on first use, and shared.
 * debug_issue fills the row's location and message templates through fill_debug_template, keeps
 * the row's category and suggestion unless the caller supplies them, and keeps a target id only
 * for rows that name a target type.
 */
#include "app/novel_debug/debug_messages.h"

namespace {

// Converts the UTF-16 literals of one row into QStrings. target_type defaults to empty, which
// marks a row whose issue points at no record.
DebugMessage row(DebugMessageId id, const QString& severity, const char16_t* category, const char16_t* location,
                 const char16_t* message, const char16_t* suggestion, const QString& target_type = QString()) {
    return {id,
            severity,
            QString::fromUtf16(category),
            QString::fromUtf16(location),
            QString::fromUtf16(message),
            QString::fromUtf16(suggestion),
            target_type};
}

QList<DebugMessage> build_table() {
    using Id = DebugMessageId;
    // Short aliases for the severity and target-type constants, so that each row fits on a line or
    // two.
    const QString& E = NovelIssue::ERROR;
    const QString& W = NovelIssue::WARNING;
    const QString& I = NovelIssue::INFO;
    const QString& CHARACTER = NovelIssue::TARGET_CHARACTER;
    const QString& WORLD = NovelIssue::TARGET_WORLD;
    const QString& MAP = NovelIssue::TARGET_MAP;
    // Chapter location template: %1 is the chapter number and %2 its title, so the values {"3",
    // "起點"} give "第 3 章《起點》". CHAPTERS_AT takes the number alone, and NAMED is just the caller's
    // first location value.
    const char16_t* CHAPTER_AT = u"第 %1 章《%2》";
    const char16_t* CHAPTERS_AT = u"第 %1 章";
    const char16_t* NAMED = u"%1";
    const char16_t* MISSING_CHAPTER_FIX = u"改成現有章名或章節編號。";
    // The rows must stay in exactly the order of DebugMessageId, one per id. An inserted, dropped
    // or reordered row makes debug_message return the wrong row for every id after that point.
    return {
        row(Id::DATA_FILE_UNREADABLE, E, u"資料檔", NAMED, u"資料無法讀取或格式不正確：%1",
            u"不要直接覆蓋原檔；先從備份還原，或修正 JSON 格式後再檢查。"),

        row(Id::NOVEL_UNTITLED, W, u"結構", u"小說", u"小說尚未設定正式名稱。", u"在章節頁填寫小說名稱。"),
        row(Id::NOVEL_WITHOUT_CHAPTERS, E, u"結構", u"小說", u"小說目前沒有章節。",
            u"新增章節或使用匯入功能加入現有正文。"),
        row(Id::DUPLICATE_CHAPTER_ID, E, u"結構", CHAPTERS_AT, u"偵測到重複的章節識別碼。",
            u"重新建立其中一個章節，避免資料互相覆蓋。"),
        row(Id::DUPLICATE_CHAPTER_TITLE, W, u"結構", CHAPTERS_AT, u"章名「%1」重複。",
            u"確認是否為刻意安排，否則重新命名。"),

        row(Id::EMPTY_CHAPTER, E, u"正文", CHAPTER_AT, u"章節沒有正文。", u"補寫正文或刪除空章。"),
        row(Id::SHORT_CHAPTER, W, u"正文", CHAPTER_AT, u"章節目前只有約 %1 字。",
            u"確認是否為短章，或補足場景、衝突與結果。"),
        row(Id::PLACEHOLDER_TEXT, W, u"待處理標記", CHAPTER_AT, u"正文仍有待處理文字：%1",
            u"正式匯出前完成或移除這些標記。"),
        row(Id::MISSING_SUMMARY, I, u"章節摘要", CHAPTER_AT, u"章節已有正文，但尚未填寫摘要。",
            u"補上本章事件、角色變化與結果，方便大綱和 AI 理解前後文。"),
        row(Id::UNUSUAL_CHAPTER_LENGTH, I, u"篇幅", CHAPTER_AT, u"本章約 %1 字，與平均 %2 字差異較大。",
            u"確認節奏差異是否符合刻意安排。"),

        row(Id::UNCLOSED_PUNCTUATION, W, u"標點", CHAPTER_AT, u"可能有未閉合的標點：%1",
            u"檢查對話、內心話與書名號是否成對。"),
        row(Id::REPEATED_PUNCTUATION, I, u"標點", CHAPTER_AT, u"偵測到連續三次以上的相同標點：%1",
            u"確認這是刻意語氣，而不是輸入重複。"),
        row(Id::LONG_PARAGRAPH, I, u"可讀性", CHAPTER_AT, u"偵測到過長段落：%1",
            u"確認是否需要依場景、動作或說話者分段。"),
        row(Id::REPEATED_SENTENCE, W, u"章內重複", CHAPTER_AT, u"同一章出現重複句子：「%1…」",
            u"確認是否誤貼，若為刻意反覆請保留。"),

        row(Id::REPEATED_PARAGRAPH, W, u"重複內容", CHAPTERS_AT, u"不同章節出現相同長段落：「%1…」",
            u"確認是否誤貼重複內容。"),

        row(Id::CHARACTER_ABSENT, I, u"人物", NAMED, u"人物尚未在任何章節正文中出現。",
            u"確認是未登場人物，或檢查姓名／別名是否一致。", CHARACTER),
        row(Id::CHARACTER_WITHOUT_ROLE, I, u"人物", NAMED, u"尚未設定角色定位與目標。",
            u"補上人物在故事中的功能與核心動機。", CHARACTER),
        row(Id::CHARACTER_WITHOUT_PROFILE, I, u"人物資料", NAMED, u"性格、背景、能力與弱點都尚未設定。",
            u"至少補上性格與背景，降低 AI 創作時的人物漂移。", CHARACTER),
        row(Id::CHARACTER_WITHOUT_RELATIONSHIPS, I, u"人物關係", NAMED,
            u"尚未填寫人物關係，關係圖也無法依據資料建立連線。", u"根據正文中的互動補上重要關係；證據不足時保持空白。",
            CHARACTER),
        row(Id::CHARACTER_AGE_CONFLICT, W, u"人物矛盾", NAMED, u"人物資料中出現互相衝突的年齡：%1",
            u"根據正文時間點確認正確年齡，並統一人物欄位。", CHARACTER),
        row(Id::CHARACTER_LIFE_CONFLICT, W, u"人物矛盾", NAMED, u"人物狀態同時包含死亡與存活描述。",
            u"依照最新章節統一人物狀態；保留時間差異時要寫明時間點。", CHARACTER),
        row(Id::DUPLICATE_CHARACTER_ID, E, u"人物資料", NAMED, u"多個人物使用相同識別碼 %1。",
            u"重新建立其中一筆人物，避免關係與聯動指向錯誤。"),
        row(Id::CHARACTER_NAME_CLASH, W, u"人物命名", u"人物資料庫", u"姓名或別名互相衝突：%1",
            u"調整別名或補上可區分的稱呼，避免 AI 把兩人視為同一人物。"),
        row(Id::CHARACTER_ALIAS_CLASH, W, u"人物命名", NAMED, u"別名「%1」與其他人物的姓名或別名衝突。",
            u"依正文慣用稱呼調整別名；不得改動人物識別碼。", CHARACTER),

        row(Id::WORLD_WITHOUT_STYLE, W, u"文風", u"設定庫", u"尚未建立風格／文筆規則。",
            u"建立主要文風，讓 AI 續寫與潤稿保持一致。"),
        row(Id::WORLD_UNKNOWN_CATEGORY, E, u"設定分類", NAMED, u"找不到分類定義：%1",
            u"在設定庫重新建立對應自訂頁面，或把資料移到現有分類。", WORLD),
        row(Id::WORLD_STALE_FIELDS, W, u"設定欄位", NAMED, u"包含目前分類無法顯示的舊欄位：%1",
            u"檢查自訂頁面欄位是否曾被刪除或改名。", WORLD),
        row(Id::WORLD_NAME_ONLY, I, u"設定完整度", NAMED, u"只有名稱，尚未填寫任何詳細欄位。",
            u"補上效果、來源、限制或與人物的關係。", WORLD),
        row(Id::WORLD_RECOMMENDED_FIELDS, I, u"", NAMED, u"尚未填寫建議欄位：%1。",
            u"依正文證據補上缺少欄位，讓成長系統與 AI 判斷更完整。", WORLD),
        row(Id::WORLD_TIMELINE_WITHOUT_TIME, W, u"", NAMED, u"尚未填寫建議欄位：%1。",
            u"依正文證據補上缺少欄位，讓成長系統與 AI 判斷更完整。", WORLD),
        row(Id::WORLD_PERSON_REFERENCE, I, u"人物聯動", NAMED, u"人物欄位「%1」未對應到現有人物姓名或別名。",
            u"若它指的是人物，請統一名稱並在聯動中心建立關係。", WORLD),
        row(Id::WORLD_ABSENT, I, u"", NAMED, u"此設定尚未在正文中以相同名稱出現。",
            u"確認尚未登場，或補上正文使用的別稱標籤。", WORLD),
        row(Id::WORLD_NAME_CLASH, W, u"命名", NAMED, u"不同設定分類使用了相同名稱。",
            u"確認是否為同一事物，或使用更明確名稱。"),
        row(Id::DUPLICATE_WORLD_ID, E, u"設定資料", NAMED, u"多筆設定使用相同識別碼 %1。",
            u"重新建立其中一筆設定，避免聯動指向錯誤。"),
        row(Id::TIMELINE_CONFLICT, W, u"時間線衝突", NAMED, u"同名事件出現不同時間：%1",
            u"根據章節順序確認時間，或把不同事件改成可區分名稱。", WORLD),

        row(Id::DESIGN_WITHOUT_PREMISE, I, u"故事藍圖", u"故事設計", u"已有章節，但尚未設定核心概念。",
            u"補上故事前提，讓除錯與 AI 能判斷劇情是否偏離主線。"),
        row(Id::DESIGN_WITHOUT_CONFLICT, I, u"故事藍圖", u"故事設計", u"尚未設定核心衝突。",
            u"補上主角目標、阻力與失敗代價。"),
        row(Id::BEAT_CHAPTER_MISSING, W, u"大綱", NAMED, u"目標章節「%1」找不到對應章節。", MISSING_CHAPTER_FIX),
        row(Id::BEAT_EMPTY, I, u"大綱", NAMED, u"節點目的、衝突與結果都尚未填寫。",
            u"至少補上節點目的與結果，方便檢查故事推進。"),
        row(Id::BEAT_ORDER_CLASH, W, u"大綱順序", u"順序 %1", u"多個大綱節點使用相同順序：%1",
            u"確認是否同時發生，否則調整節點順序。"),
        row(Id::FORESHADOW_WITHOUT_PLANTED_CHAPTER, W, u"伏筆", NAMED, u"標記為已埋下或發展中，但沒有埋設章節。",
            u"填寫埋設章節，方便追蹤首次出現位置。"),
        row(Id::FORESHADOW_WITHOUT_PAYOFF_CHAPTER, W, u"伏筆", NAMED, u"標記為已回收，但沒有回收章節。",
            u"填寫回收章節，或把狀態改回尚未回收。"),
        row(Id::FORESHADOW_WITHOUT_PAYOFF_PLAN, W, u"伏筆", NAMED, u"高重要度伏筆尚未規劃回收方式。",
            u"補上回收方式與預計章節，避免主線伏筆遺漏。"),
        row(Id::FORESHADOW_CHAPTER_MISSING, W, u"伏筆章節", NAMED, u"%1「%2」找不到對應章節。", MISSING_CHAPTER_FIX),

        row(Id::GRAPH_NODE_WITHOUT_CHARACTER, E, u"人物關係圖", NAMED, u"節點連到已不存在的人物資料。",
            u"重新連結人物或刪除失效節點。"),
        row(Id::GRAPH_NODE_NAME_DIFFERS, W, u"人物關係圖", NAMED, u"節點名稱與人物資料「%1」不一致。",
            u"執行人物關係圖的同步更新。"),
        row(Id::GRAPH_CHARACTER_ON_SEVERAL_NODES, W, u"人物關係圖", NAMED, u"同一人物被連結到多個關係圖節點。",
            u"保留一個正式節點，避免關係重複。"),
        row(Id::GRAPH_CHARACTERS_MISSING, I, u"人物關係圖", u"關係圖", u"有 %1 位人物尚未加入關係圖：%2",
            u"在人物關係圖執行同步，並補上重要人物關係。"),
        row(Id::GRAPH_ISOLATED_NODES, I, u"人物關係圖", u"關係圖", u"有 %1 個節點沒有任何關係線：%2",
            u"確認是刻意孤立的人物，或補上關係。"),

        row(Id::MAP_UNKNOWN_AFFILIATION, I, u"地圖", NAMED, u"隸屬／控制「%1」找不到同名勢力。",
            u"確認名稱一致，並在聯動中心連結地點與勢力。", MAP),
        row(Id::MAP_NAME_SIMILAR, I, u"名稱一致性", NAMED, u"地圖名稱與設定庫的「%1」高度相似但不一致。",
            u"核對正文慣用名稱，選擇一個正式名稱；識別碼不會改變。", MAP),
        row(Id::MAP_NAME_CLASH, W, u"地圖命名", NAMED, u"地圖上有同類型同名項目。",
            u"確認是否重複建立，或使用更清楚的名稱。"),

        row(Id::LINK_CATALOG_FAILED, E, u"資料聯動", u"聯動中心", u"無法建立聯動索引：%1",
            u"先修復錯誤中指出的資料檔，再重新執行小說檢查。"),
        row(Id::LINK_SOURCE_MISSING, E, u"資料聯動", NAMED, u"聯動來源已不存在。",
            u"在聯動中心刪除失效關係，或重新選擇來源。"),
        row(Id::LINK_TARGET_MISSING, E, u"資料聯動", NAMED, u"聯動目標已不存在。",
            u"在聯動中心刪除失效關係，或重新選擇目標。"),
        row(Id::LINK_UNLINKED_GROWTH, I, u"資料聯動", u"聯動中心", u"有 %1 筆成長／裝備資料尚未連動：%2",
            u"把技能、天賦、數值或裝備連到持有者與相關事件。"),
        row(Id::LINK_SAME_NAMES, I, u"同名資料", u"聯動中心", u"不同頁面存在同名資料但尚未連動：%1",
            u"若它們代表同一事物，請建立聯動；若不是，建議改成可區分的名稱。"),
    };
}

}  // namespace

// A function-local static is initialised only once, even when several threads call this first, so
// every caller shares one table.
const QList<DebugMessage>& debug_messages() {
    static const QList<DebugMessage> table = build_table();
    return table;
}

// Indexes the table by the enum's integer value; this is correct only while build_table keeps one
// row per id in enum order.
const DebugMessage& debug_message(DebugMessageId id) { return debug_messages().at(static_cast<qsizetype>(id)); }

// Single pass over the template. When "%" is followed by a digit from 1 to 9, that digit picks
// values[digit-1]. Replacement text goes straight to the output and is never scanned again.
QString fill_debug_template(const QString& text, const QStringList& values) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Only one digit is read after "%", so "%10" becomes the first value followed by "0".
        if (c == u'%' && i + 1 < text.size() && text.at(i + 1) >= u'1' && text.at(i + 1) <= u'9') {
            const qsizetype index = text.at(i + 1).unicode() - u'1';
            // When there is no value for the placeholder, only the "%" is copied here, and the
            // digit is copied on the next turn of the loop; with one value, "%2" therefore stays
            // "%2".
            if (index < values.size()) {
                out += values.at(index);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

NovelIssue debug_issue(DebugMessageId id, const DebugIssueValues& values) {
    const DebugMessage& row = debug_message(id);
    // The row's category wins unless it is empty, whereas the caller's suggestion wins unless it
    // is empty. The target id is dropped for rows with no target type, so such an issue never
    // points at a record.
    return NovelIssue({.severity = row.severity,
                       .category = row.category.isEmpty() ? values.category : row.category,
                       .location = fill_debug_template(row.location, values.location),
                       .message = fill_debug_template(row.message, values.message),
                       .suggestion = values.suggestion.isEmpty() ? row.suggestion : values.suggestion,
                       .chapter_id = values.chapter_id,
                       .target_type = row.target_type,
                       .target_id = row.target_type.isEmpty() ? QString() : values.target_id});
}
