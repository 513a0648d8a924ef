#pragma once
// One person of the book's cast: fifteen free-text fields, up to fifty custom label/value pairs and
// an id. A mutable record without time stamps: only the name and the custom pairs are normalised,
// when a record is made (in code or from the file); what is assigned to the fields afterwards is
// kept as assigned.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>

// Custom label/value pairs in their order; a label appears once.
using CustomFields = QList<QPair<QString, QString>>;

// The stored values of a character in their file order. As the values a character is made from,
// an empty character_id is filled with a new id. (Every member has an initialiser so that a
// designated initialiser may name only some of them.)
struct CharacterFields {
    QString name{};
    QString alias{};  // may list several names, e.g. separated by commas or "、"
    QString age{};    // text, not a number
    QString role{};
    QString status{};
    QString appearance{};
    QString personality{};
    QString goals{};
    QString abilities{};
    QString weaknesses{};
    QString background{};
    QString relationships{};  // one relation a line: the other's name, "：" and the relation
    QString secrets{};
    QString tags{};
    QString notes{};
    CustomFields custom_fields{};
    QString character_id{};

    bool operator==(const CharacterFields& other) const = default;
};

class Character : public CharacterFields {
public:
    static constexpr int MAX_CUSTOM_FIELDS = 50;
    static constexpr qsizetype MAX_CUSTOM_LABEL_LENGTH = 80;
    static constexpr qsizetype MAX_CUSTOM_VALUE_LENGTH = 20000;

    // The fifteen text fields in file order: key, the label the character page shows, member.
    struct TextField {
        const char* key;
        QString label;
        QString CharacterFields::*member;
    };
    static const std::array<TextField, 15> TEXT_FIELDS;

    using Init = CharacterFields;

    // Trims the name (blank: ValueError "人物姓名不可空白"); of the custom pairs only the first 50 are
    // looked at: labels trimmed and cut to 80 characters (a blank one drops its pair), values trimmed
    // and cut to 20,000, a repeated label giving its value to the first one's place. The other
    // fields stay exactly as given.
    explicit Character(Init init);

    // All seventeen keys in field order, "custom_fields" as an object in the pairs' order.
    ordered_json to_dict() const;
    // ValueError "人物資料格式不正確" for a value that is not an object, then the constructor's errors.
    // Missing or null text fields are empty, numbers their decimal text; "custom_fields" that is
    // not an object is empty; a missing or empty "character_id" gets a new random id.
    static Character from_dict(const ordered_json& data);

    // Whether the trimmed keyword, case-folded, is in any text field, custom label or custom value
    // (case-folded too); an empty keyword matches every character.
    bool matches(const QString& keyword) const;
};
