#pragma once
// A temporary book folder for the recognisers' tests, holding only the stores they read.
#include "app/common/json_text.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QString>

class RecognitionTestBook {
public:
    // A character; a non-empty gender is written as its "性別" custom field.
    RecognitionTestBook& character(const QString& name, const QString& alias, const QString& id,
                                   const QString& gender = {}) {
        ordered_json record{{"name", name.toStdString()}, {"alias", alias.toStdString()}, {"character_id", id.toStdString()}};
        if (!gender.isEmpty()) record["custom_fields"] = ordered_json{{"性別", gender.toStdString()}};
        characters_.push_back(std::move(record));
        return *this;
    }
    RecognitionTestBook& world(const QString& category, const QString& name, const QString& id) {
        world_.push_back({{"entry_id", id.toStdString()}, {"category", category.toStdString()}, {"name", name.toStdString()}});
        return *this;
    }
    RecognitionTestBook& map(const QString& kind, const QString& name, const QString& id) {
        map_.push_back({{"entry_id", id.toStdString()}, {"kind", kind.toStdString()}, {"name", name.toStdString()}});
        return *this;
    }
    // Writes the stores that hold records (a store without records gets no file) and gives the folder.
    QString path() {
        write("characters.json", characters_.empty() ? QByteArray() : QByteArray::fromStdString(characters_.dump()));
        write("world.json", world_.empty() ? QByteArray()
                                          : QByteArray::fromStdString(ordered_json{{"format_version", 1}, {"entries", world_}}.dump()));
        write("map.json", map_.empty() ? QByteArray()
                                      : QByteArray::fromStdString(ordered_json{{"format_version", 1}, {"entries", map_}}.dump()));
        return folder_.path();
    }
    void write(const QString& file, const QByteArray& bytes) {
        if (!bytes.isEmpty()) testenv::write_file(folder_.file(QStringLiteral("data/") + file), bytes);
    }

private:
    TempFolder folder_;
    ordered_json characters_ = ordered_json::array();
    ordered_json world_ = ordered_json::array();
    ordered_json map_ = ordered_json::array();
};
