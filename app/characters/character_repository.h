#pragma once
// The book's cast, data/characters.json: a bare JSON array of character objects in the store's
// order (no version, no wrapper), with no limit on its size or count and duplicate ids allowed.
// Every call reads or writes the whole file; nothing is kept between calls.
#include "app/characters/character.h"

#include <QList>
#include <QString>

#include <functional>

class QRecursiveMutex;

class CharacterRepository {
public:
    // The path is made absolute (and resolved) when the store is built.
    explicit CharacterRepository(const QString& storage_path);

    const QString& path() const { return path_; }

    // The characters in file order; a missing file gives none. Raises RuntimeError
    // "無法讀取人物資料：" + cause (I/O, not UTF-8, not JSON, a byte-order mark), "人物資料必須是 JSON
    // 清單" for any other top level, or "人物資料內容不正確：" + the first record's value error.
    // A character stored without an id gets one derived from its place and content, the same at
    // every read until the file is saved with it, so links made to it stay whole.
    QList<Character> load_all() const;
    // Writes the list whole, as given, through a hidden temporary file beside the target. Only a
    // name blanked after its record was made is refused ("人物資料內容不正確：人物姓名不可空白"),
    // since no reader could load the file after it; "無法儲存人物資料：" + cause on a file-system
    // failure, the old file kept.
    void save_all(const QList<Character>& characters) const;
    // Read-modify-write under the file's process-wide lock: reads the list, lets `change` edit it
    // and writes it back when `change` returns true. Errors as load_all and save_all.
    void update(const std::function<bool(QList<Character>&)>& change) const;

private:
    QString path_;
    QRecursiveMutex* lock_;  // the file's process-wide lock
};
