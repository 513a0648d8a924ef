#pragma once
// A temporary book folder for the recognisers' tests, with the character, world and map stores
// given record by record (a store with no record gets no file).
#include "app/common/json_text.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QString>

class RecognitionTestBook {
public:
    RecognitionTestBook& character(const QString& name, const QString& alias, const QString& id,
                                   const QString& gender = {}) {
        ordered_json record = {{"name", to_std(name)}, {"alias", to_std(alias)}, {"character_id", to_std(id)}};
        if (!gender.isEmpty()) record["custom_fields"] = {{"性別", to_std(gender)}};
        characters_.push_back(record);
        return *this;
    }
    RecognitionTestBook& world(const QString& category, const QString& name, const QString& id) {
        world_.push_back({{"entry_id", to_std(id)}, {"category", to_std(category)}, {"name", to_std(name)}});
        return *this;
    }
    RecognitionTestBook& map(const QString& kind, const QString& name, const QString& id) {
        map_.push_back({{"entry_id", to_std(id)}, {"kind", to_std(kind)}, {"name", to_std(name)}});
        return *this;
    }
    // Writes the stores and gives the book folder.
    QString path() {
        write("characters.json", characters_.empty() ? QByteArray() : QByteArray::fromStdString(characters_.dump()));
        write("world.json", world_.empty() ? QByteArray()
                                          : QByteArray::fromStdString(ordered_json{{"format_version", 1}, {"entries", world_}}.dump()));
        write("map.json", map_.empty() ? QByteArray()
                                      : QByteArray::fromStdString(ordered_json{{"format_version", 1}, {"entries", map_}}.dump()));
        return folder_.path();
    }
    // Writes the bytes as the store file of that name (nothing for no bytes).
    void write(const QString& file, const QByteArray& bytes) {
        if (!bytes.isEmpty()) testenv::write_file(folder_.file(QStringLiteral("data/") + file), bytes);
    }

private:
    TempFolder folder_;
    ordered_json characters_ = ordered_json::array();
    ordered_json world_ = ordered_json::array();
    ordered_json map_ = ordered_json::array();
};
