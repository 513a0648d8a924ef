#include "app/characters/character_repository.h"

#include "app/common/errors.h"
#include "app/common/json_scanner.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QMutexLocker>
#include <QSet>

namespace {

const QString READ_FAILED = QStringLiteral("無法讀取人物資料：");
// The cast has no byte limit, so it has no message for one.
const StoreMessages MESSAGES = {QString(), READ_FAILED, QStringLiteral("無法儲存人物資料：")};

// One stored character whose values are texts or null, with its custom pairs in stored order.
Character::Init character_fields(JsonScanner& reader) {
    Character::Init init;
    bool seen[Character::TEXT_FIELDS.size() + 2] = {};
    const auto first_time = [&seen](size_t i) {
        if (seen[i]) throw JsonScanGiveUp{};
        seen[i] = true;
    };
    reader.expect('{');
    reader.members([&](const QString& key) {
        for (size_t i = 0; i < Character::TEXT_FIELDS.size(); ++i) {
            if (key != QLatin1String(Character::TEXT_FIELDS[i].key)) continue;
            first_time(i);
            init.*Character::TEXT_FIELDS[i].member = reader.text_or_null();
            return;
        }
        if (key == QLatin1String("character_id")) {
            first_time(Character::TEXT_FIELDS.size());
            init.character_id = reader.text_or_null();
        } else if (key == QLatin1String("custom_fields")) {
            first_time(Character::TEXT_FIELDS.size() + 1);
            if (reader.peek() != '{') return reader.skip_value(2);  // not a map: no custom pairs
            reader.expect('{');
            QSet<QString> labels;
            reader.members([&](const QString& label) {
                // The general tree keeps one pair of a label that repeats: left to it.
                if (labels.contains(label)) throw JsonScanGiveUp{};
                labels.insert(label);
                QString value = reader.text_or_null();
                if (init.custom_fields.size() < Character::MAX_CUSTOM_FIELDS) init.custom_fields.append({label, value});
            });
        } else {
            reader.skip_value(2);
        }
    });
    // A character stored without an id gets one from its stored JSON: left to the general path.
    if (init.character_id.isEmpty()) throw JsonScanGiveUp{};
    return init;
}

// The stored values of the characters of a file in its common shape, or nullopt for the general
// path to read.
std::optional<QList<Character::Init>> read_characters_fast(const QByteArray& bytes) {
    QList<Character::Init> characters;
    try {
        JsonScanner reader(bytes);
        reader.skip_space();
        reader.expect('[');
        reader.items([&] { characters.append(character_fields(reader)); });
        reader.expect_end();
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
    return characters;
}

}  // namespace

CharacterRepository::CharacterRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)), lock_(&path_lock(path_)) {}

QList<Character> CharacterRepository::load_all() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    const std::optional<QByteArray> bytes = read_store_bytes(path_, JsonReadOptions{}, MESSAGES);
    QList<Character> characters;
    if (!bytes) return characters;
    const auto add = [&characters](auto&& make) {
        try {
            characters.append(make());
        } catch (const ValueError& error) {
            throw RuntimeError(QStringLiteral("人物資料內容不正確：") + error.message());
        }
    };
    if (std::optional<QList<Character::Init>> stored = read_characters_fast(*bytes)) {
        characters.reserve(stored->size());
        for (Character::Init& init : *stored) add([&] { return Character(std::move(init)); });
        return characters;
    }
    ordered_json data;
    try {
        data = parse_json(*bytes);
    } catch (const std::exception& error) {
        throw RuntimeError(READ_FAILED + error_message(error));
    }
    if (!data.is_array()) throw RuntimeError(QStringLiteral("人物資料必須是 JSON 清單"));
    characters.reserve(static_cast<qsizetype>(data.size()));
    qsizetype position = 0;
    for (const ordered_json& item : data) {
        add([&] {
            Character character = Character::from_dict(item);
            if (json_text_field(item, "character_id").isEmpty())
                character.character_id = missing_record_id(position, item, "character_id");
            return character;
        });
        ++position;
    }
    return characters;
}

void CharacterRepository::save_all(const QList<Character>& characters) const {
    // A name blanked after the record was made would make the whole file unreadable for every
    // reader of the cast, so it is refused before anything is written.
    for (const Character& character : characters)
        if (text::trimmed(character.name).isEmpty())
            throw RuntimeError(QStringLiteral("人物資料內容不正確：人物姓名不可空白"));
    ordered_json list = ordered_json::array();
    for (const Character& character : characters) list.push_back(character.to_dict());
    QMutexLocker locker(lock_);
    write_store_json(path_, list, JsonWriteOptions{}, MESSAGES);
}

void CharacterRepository::update(const std::function<bool(QList<Character>&)>& change) const {
    QMutexLocker locker(lock_);
    QList<Character> characters = load_all();
    if (change(characters)) save_all(characters);
}
