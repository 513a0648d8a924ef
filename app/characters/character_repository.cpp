#include "app/characters/character_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QMutexLocker>

CharacterRepository::CharacterRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)), lock_(&path_lock(path_)) {}

QList<Character> CharacterRepository::load_all() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    std::optional<ordered_json> data;
    try {
        data = read_json_file(path_);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法讀取人物資料：") + error_message(error));
    }
    QList<Character> characters;
    if (!data) return characters;
    if (!data->is_array()) throw RuntimeError(QStringLiteral("人物資料必須是 JSON 清單"));
    characters.reserve(static_cast<qsizetype>(data->size()));
    qsizetype position = 0;
    for (const ordered_json& item : *data) {
        try {
            Character character = Character::from_dict(item);
            if (json_text_field(item, "character_id").isEmpty())
                character.character_id = stable_record_id(position, item);
            characters.append(std::move(character));
        } catch (const ValueError& error) {
            throw RuntimeError(QStringLiteral("人物資料內容不正確：") + error.message());
        }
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
    try {
        write_json_file(path_, list);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存人物資料：") + error_message(error));
    }
}

void CharacterRepository::update(const std::function<bool(QList<Character>&)>& change) const {
    QMutexLocker locker(lock_);
    QList<Character> characters = load_all();
    if (change(characters)) save_all(characters);
}
