/*
 * Holds the built-in category table and the shape checks for custom category and field keys.
 * built_in turns UTF-8 literals into a CategorySchema, and the table is built from these at static
 * initialisation in menu order. Lookups scan a list linearly by key. category_label and
 * category_fields consult only the built-in table, so a custom key gets itself as label and no
 * fields. Custom keys are recognised by shape alone: a fixed prefix followed by a fixed count of
 * lower-case hex digits.
 */
#include "app/world/world_categories.h"

namespace {

// Field pairs keep the order of the initializer list; custom stays at its default of false.
CategorySchema built_in(const char* key, const char* label, std::initializer_list<QPair<const char*, const char*>> fields) {
    CategorySchema schema;
    schema.key = QString::fromUtf8(key);
    schema.label = QString::fromUtf8(label);
    for (const auto& [field_key, field_label] : fields)
        schema.fields.append({QString::fromUtf8(field_key), QString::fromUtf8(field_label)});
    return schema;
}

// Only lower-case letters count, so a key holding "A" through "F" fails.
bool is_lower_hex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// Length is checked first, so only the exact size passes: prefix "custom_" (7) with 12 digits
// needs 19 characters, so "custom_0123456789ab" passes while a 20-character key fails before any
// digit is read.
bool is_prefix_and_hex(const QString& key, QLatin1StringView prefix, qsizetype digits) {
    if (key.size() != prefix.size() + digits || !key.startsWith(prefix)) return false;
    // The loop starts after the prefix, which startsWith has already matched.
    for (qsizetype i = prefix.size(); i < key.size(); ++i)
        if (!is_lower_hex(key[i])) return false;
    return true;
}

}  // namespace

// Every category's list ends with "notes", and keys such as "status" and "origin" recur across
// categories, so a field key names a field only together with its category.
const QList<CategorySchema> CATEGORY_SCHEMAS = {
    built_in("item", "物品",
             {{"type", "類型"}, {"owner", "持有者"}, {"appearance", "外觀"}, {"abilities", "能力／用途"},
              {"limits", "限制／代價"}, {"origin", "來源／歷史"}, {"status", "目前狀態"}, {"notes", "備註"}}),
    built_in("equipment", "裝備",
             {{"type", "裝備類型"}, {"owner", "目前使用者／持有者"}, {"slot", "裝備部位"},
              {"appearance", "外觀"}, {"abilities", "能力／效果"}, {"requirements", "使用條件"},
              {"limits", "限制／代價"}, {"origin", "來源／歷史"}, {"status", "目前狀態"}, {"notes", "備註"}}),
    built_in("monster", "怪物",
             {{"alias", "別名／稱號"}, {"species", "種類"}, {"habitat", "棲息地"},
              {"appearance", "外觀"}, {"abilities", "能力"}, {"weaknesses", "弱點"},
              {"behavior", "習性／行為"}, {"threat", "威脅等級"}, {"level", "等級／階級"},
              {"status", "目前狀態"}, {"origin", "來源"}, {"notes", "備註"}}),
    built_in("pet", "寵物／戰寵",
             {{"alias", "別名／稱號"}, {"role_type", "類型（寵物／戰寵／契約獸／召喚獸／坐騎）"},
              {"species", "種類／種族"}, {"owner", "主人／契約者"}, {"level", "等級／階級"},
              {"appearance", "外觀"}, {"personality", "性格／習性"}, {"abilities", "能力／技能"},
              {"equipment", "裝備／攜帶物"}, {"location", "目前位置"}, {"growth", "成長／進化路線"},
              {"status", "目前狀態"}, {"origin", "相遇／契約來源"}, {"notes", "備註"}}),
    built_in("timeline", "時間／事件",
             {{"time", "時間"}, {"location", "地點"}, {"participants", "參與者"}, {"cause", "前因"},
              {"process", "經過"}, {"result", "結果"}, {"impact", "後續影響"}, {"notes", "備註"}}),
    built_in("location", "地圖／地點",
             {{"region", "所屬區域"}, {"terrain", "地貌"}, {"climate", "氣候"},
              {"residents", "居民／勢力"}, {"resources", "資源／特產"}, {"connections", "相鄰地點／交通"},
              {"landmarks", "重要地標"}, {"events", "相關事件"}, {"notes", "備註"}}),
    built_in("faction", "勢力",
             {{"type", "類型"}, {"leader", "領袖"}, {"goal", "目標／理念"}, {"territory", "領地"},
              {"members", "主要成員"}, {"allies", "盟友"}, {"enemies", "敵對勢力"},
              {"resources", "資源／能力"}, {"status", "目前狀態"}, {"notes", "備註"}}),
    built_in("style", "風格／文筆",
             {{"viewpoint", "敘事視角"}, {"tense", "時態"}, {"tone", "語氣／氛圍"},
              {"sentence", "句型與用詞"}, {"pace", "節奏"}, {"focus", "描寫重點"}, {"dialogue", "對話風格"},
              {"avoid", "避免事項"}, {"example", "參考示例"}, {"notes", "備註"}}),
    built_in("world_rule", "世界規則",
             {{"scope", "適用範圍"}, {"rule", "規則內容"}, {"reason", "形成原因"}, {"exceptions", "例外"},
              {"cost", "代價／限制"}, {"impact", "對世界的影響"}, {"notes", "備註"}}),
    built_in("race", "種族／族群",
             {{"appearance", "外觀特徵"}, {"lifespan", "壽命"}, {"culture", "文化"},
              {"society", "社會結構"}, {"abilities", "能力"}, {"weaknesses", "弱點／限制"},
              {"homeland", "主要地區"}, {"relations", "對外關係"}, {"notes", "備註"}}),
    built_in("skill", "能力／技能",
             {{"type", "類型"}, {"users", "使用者"}, {"effect", "效果"}, {"conditions", "使用條件"},
              {"cost", "代價"}, {"limits", "限制／弱點"}, {"origin", "來源"}, {"notes", "備註"}}),
    built_in("upgrade", "升級／成長",
             {{"system", "所屬系統／路線"}, {"level", "階級／等級"}, {"requirements", "升級條件"},
              {"experience", "經驗／進度"}, {"gains", "升級獲得"}, {"branches", "分支選擇"},
              {"cost", "消耗／代價"}, {"bottleneck", "瓶頸／突破方式"}, {"limits", "限制"},
              {"notes", "備註"}}),
    built_in("talent", "天賦",
             {{"type", "天賦類型"}, {"holder", "擁有者"}, {"rank", "階級／稀有度"}, {"effect", "效果"},
              {"trigger", "觸發條件"}, {"growth", "成長方式"}, {"synergy", "搭配／連動"},
              {"weakness", "弱點／代價"}, {"origin", "來源"}, {"notes", "備註"}}),
    built_in("stat", "數值／屬性",
             {{"holder", "所屬人物／事物"}, {"type", "數值類型"}, {"base_value", "基礎值"},
              {"current_value", "目前值"}, {"unit", "單位"}, {"growth", "成長規則"}, {"cap", "上限／下限"},
              {"modifiers", "加成／減益"}, {"calculation", "計算方式"}, {"notes", "備註"}}),
    built_in("term", "專有名詞",
             {{"definition", "定義"}, {"origin", "來源"}, {"usage", "使用方式"},
              {"related", "相關人物／設定"}, {"notes", "備註"}}),
};

// Returns a pointer into `schemas`, usable only while that list lives unchanged; if a key repeats,
// the first match wins.
const CategorySchema* find_category_schema(const QList<CategorySchema>& schemas, const QString& key) {
    for (const CategorySchema& schema : schemas)
        if (schema.key == key) return &schema;
    return nullptr;
}

// A linear scan of the fifteen built-in schemas on each call.
bool is_builtin_category(const QString& key) { return find_category_schema(CATEGORY_SCHEMAS, key) != nullptr; }

// No built-in key starts with "custom_", so a key is never both built in and custom.
bool is_custom_category_key(const QString& key) { return is_prefix_and_hex(key, QLatin1StringView("custom_"), 12); }

// "field_" plus 10 digits, 16 characters in all; "field_abc" fails on length alone.
bool is_custom_field_key(const QString& key) { return is_prefix_and_hex(key, QLatin1StringView("field_"), 10); }

QString category_label(const QString& category) {
    const CategorySchema* schema = find_category_schema(CATEGORY_SCHEMAS, category);
    // For a custom or unknown key the key itself comes back, e.g. "custom_0123456789ab" labels as
    // "custom_0123456789ab".
    return schema ? schema->label : category;
}

CategoryFields category_fields(const QString& category) {
    const CategorySchema* schema = find_category_schema(CATEGORY_SCHEMAS, category);
    // A key outside the built-in table gives an empty list, not an error.
    return schema ? schema->fields : CategoryFields{};
}
