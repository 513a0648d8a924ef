/*
 * Implements the character record. One table of fifteen text fields drives to_dict, from_dict and
 * matches alike, so each field is listed once in TEXT_FIELDS. The constructor is the only
 * normalising step: it trims and requires the name, cleans the custom pairs and assigns an id when
 * none is given. from_dict only gathers raw values into an Init and passes them through that
 * constructor.
 */
#include "app/characters/character.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"

#include <algorithm>

// The entry order here is the key order that to_dict writes and the order in which matches
// searches.
const std::array<Character::TextField, 15> Character::TEXT_FIELDS = {{
    {"name", QStringLiteral("姓名"), &CharacterFields::name},
    {"alias", QStringLiteral("別名"), &CharacterFields::alias},
    {"age", QStringLiteral("年齡"), &CharacterFields::age},
    {"role", QStringLiteral("角色定位"), &CharacterFields::role},
    {"status", QStringLiteral("目前狀態"), &CharacterFields::status},
    {"appearance", QStringLiteral("外觀"), &CharacterFields::appearance},
    {"personality", QStringLiteral("性格"), &CharacterFields::personality},
    {"goals", QStringLiteral("目標／動機"), &CharacterFields::goals},
    {"abilities", QStringLiteral("能力"), &CharacterFields::abilities},
    {"weaknesses", QStringLiteral("弱點"), &CharacterFields::weaknesses},
    {"background", QStringLiteral("背景"), &CharacterFields::background},
    {"relationships", QStringLiteral("人物關係"), &CharacterFields::relationships},
    {"secrets", QStringLiteral("秘密"), &CharacterFields::secrets},
    {"tags", QStringLiteral("標籤"), &CharacterFields::tags},
    {"notes", QStringLiteral("備註"), &CharacterFields::notes},
}};

namespace {

// For example, ("境界 ", "築基"), ("", "x"), ("境界", "金丹") gives the single pair ("境界", "金丹"). The
// blank label is dropped and the repeat overwrites the first value in place. Only the first
// MAX_CUSTOM_FIELDS given pairs are looked at, even when some of them are dropped, so the result
// can be shorter than the cap.
CustomFields normalized_custom_fields(const CustomFields& given) {
    CustomFields result;
    const qsizetype looked_at = std::min<qsizetype>(given.size(), Character::MAX_CUSTOM_FIELDS);
    for (qsizetype i = 0; i < looked_at; ++i) {
        const QString label = text::left(text::trimmed(given[i].first), Character::MAX_CUSTOM_LABEL_LENGTH);
        if (label.isEmpty()) continue;
        const QString value = text::left(text::trimmed(given[i].second), Character::MAX_CUSTOM_VALUE_LENGTH);
        // The result never holds more than fifty pairs, so this linear search stays short.
        const auto same = std::find_if(result.begin(), result.end(), [&](const auto& pair) { return pair.first == label; });
        if (same != result.end()) same->second = value;
        else result.append({label, value});
    }
    return result;
}

}  // namespace

Character::Character(Init init) : CharacterFields(std::move(init)) {
    name = text::trimmed(name);
    // The name is trimmed before the check, so a name of only spaces is refused.
    if (name.isEmpty()) throw ValueError(QStringLiteral("人物姓名不可空白"));
    custom_fields = normalized_custom_fields(custom_fields);
    // Only an empty id is replaced. Any non-empty id is kept exactly as given.
    if (character_id.isEmpty()) character_id = new_id();
}

ordered_json Character::to_dict() const {
    ordered_json data = ordered_json::object();
    // Every text field is written, even when empty, so all fifteen keys are always present.
    for (const TextField& field : TEXT_FIELDS) data[field.key] = to_std(this->*field.member);
    ordered_json custom = ordered_json::object();
    // Labels are unique after the constructor, so no pair overwrites another key in this object.
    for (const auto& [label, value] : custom_fields) custom[to_std(label)] = to_std(value);
    data["custom_fields"] = std::move(custom);
    data["character_id"] = to_std(character_id);
    return data;
}

Character Character::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("人物資料格式不正確"));
    Init init;
    for (const TextField& field : TEXT_FIELDS) init.*field.member = json_text_field(data, field.key);
    const auto custom = data.find("custom_fields");
    // Custom pairs are read only from an object; an array or string under "custom_fields" gives no
    // pairs.
    if (custom != data.end() && custom->is_object()) {
        // Only the first pairs are ever looked at: a huge object is not turned into text whole.
        for (const auto& [label, value] : custom->items()) {
            // The cap is applied before normalisation. Pairs that the constructor later drops as
            // blank are not replaced by later ones.
            if (init.custom_fields.size() == MAX_CUSTOM_FIELDS) break;
            // A null value becomes an empty string. Values of any other kind become their text
            // through json_to_text.
            init.custom_fields.append({to_q(label), value.is_null() ? QString() : json_to_text(value)});
        }
    }
    init.character_id = json_text_field(data, "character_id");
    return Character(std::move(init));
}

bool Character::matches(const QString& keyword) const {
    // Both the keyword and each field are case-folded, so a search for "abc" also finds "ABC".
    const QString needle = text::case_fold(text::trimmed(keyword));
    // An empty or spaces-only keyword, such as a cleared search box, matches every character.
    if (needle.isEmpty()) return true;
    const auto has = [&](const QString& value) { return text::case_fold(value).contains(needle); };
    for (const TextField& field : TEXT_FIELDS)
        if (has(this->*field.member)) return true;
    return std::any_of(custom_fields.begin(), custom_fields.end(),
                       [&](const auto& pair) { return has(pair.first) || has(pair.second); });
}
