#pragma once
// One record of the book's world database: an item, a piece of equipment, a monster, a faction, a
// rule, a skill, a term, or a record of a custom category. Mutable: values are normalised when an
// entry is made (in code, from the file or as a copy); later changes are not validated again.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Field key -> text, in stored order; each key once.
using WorldFields = QList<QPair<QString, QString>>;

class WorldEntry {
public:
    QString category;
    QString name;
    WorldFields fields;
    QStringList tags;
    QString entry_id;
    QString created_at;
    QString updated_at;

    // Normalises and validates, each failure a ValueError: the category trimmed, a built-in key or
    // the custom form ("不支援的設定分類：" + category); the name trimmed ("設定名稱不可空白"); fields
    // whose key is blank after trimming dropped (keys and values kept untrimmed, a repeated key
    // keeping its first place and its last value); tags trimmed, blanks and repeats dropped.
    // An empty id is a new one; empty times are the current time.
    WorldEntry(QString category, QString name, WorldFields fields = {}, QStringList tags = {}, QString entry_id = {},
               QString created_at = {}, QString updated_at = {});

    // updated_at becomes the current UTC time.
    void touch();
    // The stored value of a field; empty when the entry has no such field.
    QString field(const QString& key) const;
    // Sets a field's text, keeping its place, or appends it.
    void set_field(const QString& key, const QString& value);

    // {"entry_id", "category", "name", "fields": {...}, "tags": [...], "created_at", "updated_at"}
    ordered_json to_dict() const;
    // The same object, member by member, to a StoreJsonWriter (a store's text) or a JsonTreeBuilder.
    template <typename Out>
    void write_json(Out& out) const;
    // Builds an entry from one element of "entries". Not an object: ValueError "設定資料格式不正確";
    // fields that are not an object: "設定欄位格式不正確"; tags that are not a list: "標籤格式不正確";
    // keys and values are taken as text. A missing or empty id is `missing_id`, or a new id when
    // that is empty too.
    static WorldEntry from_dict(const ordered_json& data, const QString& missing_id = QString());

    // Whether the trimmed, case-folded keyword is in the case-folded name, a tag or a field value
    // (field keys are not searched); an empty keyword matches every entry.
    bool matches(const QString& keyword) const;

    bool operator==(const WorldEntry& other) const = default;
};
