#pragma once
// The fixed vocabulary of recognition: the built-in templates, the genre templates, the genre
// aliases and the labels under which categories and subtypes are shown. Kept as plain data, in
// the words and order the recognisers and the AI block rely on; lists are written as one text
// whose entries are separated by "、".
#include <QString>

#include <array>
#include <string_view>
#include <utility>

struct TemplateRowText {
    const char* template_id;
    const char* category;
    const char* subtype;
    const char* suffixes;
    const char* action_terms;
    const char* context_terms;
    const char* blocked_terms;
    int priority;
    const char* genre;  // the genre key of a genre row; empty for a built-in row
};

inline constexpr const char* TEMPLATE_SOURCE = "Solvane 內建識別範本 V0.1";

inline constexpr std::array<TemplateRowText, 11> BUILTIN_TEMPLATES = {{
    {"builtin_character", "character", "person", "", "說、問、回答、看向、走向、攻擊、保護、受傷",
     "姓名、人物、角色、少年、少女、男人、女人", "自己、對方、眾人、有人、沒人", 65, ""},
    {"builtin_region", "location", "region", "國、州、省、市、區、郡、域、界、大陸、領地", "",
     "位於、包含、管轄、境內、地區、區域、行政", "", 72, ""},
    {"builtin_city", "location", "city", "城、城市、鎮、村、聚落、要塞", "", "抵達、前往、返回、位於、居民、城內", "",
     70, ""},
    {"builtin_place", "location", "place",
     "街、路、巷、店、院、所、塔、宮、殿、府、館、樓、廟、洞、遺跡、碼頭、廣場、車站、房、室、庫、層",
     "來到、抵達、進入、回到、身處、留在、前往、走進、返回、趕往", "", "", 70, ""},
    {"builtin_item", "item", "object", "刀、劍、槍、弓、杖、戒指、項鍊、鑰匙、令、符、珠、石、書、卷、瓶、盒、袋、筆記、燈",
     "獲得、拿到、取得、撿起、接過、收下、持有、交給、失去", "", "", 72, ""},
    {"builtin_equipment", "equipment", "equipment", "甲、衣、袍、靴、冠、盔、面具、護腕、腰帶", "裝備、佩戴、穿上、卸下", "",
     "", 75, ""},
    {"builtin_skill", "skill", "ability", "術、訣、法、式、招、技能、能力、天賦", "施展、發動、使用、習得、領悟、升級", "", "",
     68, ""},
    {"builtin_faction", "faction", "organization", "會、盟、派、宗、門、團、軍、隊、局、社、教、公會", "",
     "加入、隸屬、成員、首領、敵對、同盟、勢力", "", 70, ""},
    {"builtin_monster", "monster", "creature", "獸、魔、妖、鬼、怪、龍、靈", "出現、襲擊、擊敗、討伐、遭遇、斬殺", "", "", 62,
     ""},
    {"builtin_pet", "pet", "companion", "寵物、戰寵、靈寵、獸寵、契約獸、召喚獸、坐騎",
     "收養、領養、飼養、馴服、收服、契約、召喚、進化", "主人、契約者、夥伴、跟隨、忠誠", "", 78, ""},
    {"builtin_race", "race", "species", "族、種、裔", "", "種族、血統、後裔", "", 60, ""},
}};

// Grouped by genre key, the groups in key order.
inline constexpr std::array<TemplateRowText, 9> GENRE_TEMPLATES = {{
    {"genre_xianxia_faction", "faction", "sect", "宗、門、仙盟、聖地", "", "宗主、弟子、長老、入門", "", 82, "修仙"},
    {"genre_xianxia_skill", "skill", "cultivation", "訣、功、法、術、神通", "修煉、運轉、領悟、突破", "", "", 82, "修仙"},
    {"genre_xianxia_item", "item", "treasure", "丹、符、鼎、法寶、靈器", "煉製、祭出、服下、收取", "", "", 80, "修仙"},
    {"genre_fantasy_skill", "skill", "power", "鬥技、魔法、戰技、血脈", "施展、覺醒、突破", "", "", 80, "玄幻"},
    {"genre_supernatural_monster", "monster", "supernatural", "鬼、靈、煞、妖", "", "附身、顯現、驅邪、封印", "", 82, "靈異"},
    {"genre_supernatural_place", "location", "forbidden_place", "凶宅、禁地、鬼屋、靈堂", "", "鬧鬼、封鎖、失蹤", "", 82,
     "靈異"},
    {"genre_horror_monster", "monster", "horror", "怪物、惡靈、怨靈", "", "追逐、襲擊、死亡", "", 80, "恐怖"},
    {"genre_game_location", "location", "dungeon", "副本、關卡、迷宮", "進入、攻略、通關", "", "", 84, "遊戲"},
    {"genre_game_faction", "faction", "guild", "公會、戰隊", "", "加入、會長、成員", "", 82, "遊戲"},
}};

using TextPair = std::pair<std::string_view, std::string_view>;

// A whole genre text -> its genre key.
inline constexpr std::array<TextPair, 6> GENRE_ALIASES = {{
    {"仙俠", "修仙"}, {"修真", "修仙"}, {"奇幻", "玄幻"}, {"懸疑", "靈異"}, {"驚悚", "恐怖"}, {"網遊", "遊戲"},
}};

inline constexpr std::array<TextPair, 13> CATEGORY_LABELS = {{
    {"character", "人物"}, {"location", "地點"}, {"item", "物品"}, {"equipment", "裝備"}, {"skill", "技能／能力"},
    {"faction", "勢力"}, {"monster", "怪物"}, {"pet", "寵物／戰寵"}, {"race", "種族"}, {"timeline", "時間"},
    {"world_rule", "世界規則"}, {"talent", "天賦"}, {"stat", "數值"},
}};

inline constexpr std::array<TextPair, 9> SUBTYPE_LABELS = {{
    {"person", "人物"}, {"region", "地區"}, {"city", "城市"}, {"place", "具體地點"}, {"organization", "組織"},
    {"equipment", "裝備"}, {"ability", "能力"}, {"creature", "怪物"}, {"companion", "寵物／戰寵"},
}};

// The subtype of a book-layer template by its category; any other category is its own subtype.
inline constexpr std::array<TextPair, 8> DEFAULT_SUBTYPES = {{
    {"character", "person"}, {"location", "place"}, {"faction", "organization"}, {"item", "object"},
    {"equipment", "equipment"}, {"skill", "ability"}, {"monster", "creature"}, {"pet", "companion"},
}};

// The label of a category or subtype; a key without one is shown as itself.
QString template_category_label(const QString& category);
QString template_subtype_label(const QString& subtype);
QString template_default_subtype(const QString& category);
