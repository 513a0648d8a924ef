#pragma once
// An edit of a record that another writer (another page, the mirroring of chapters) removed in the
// meantime. An edit never brings a removed record back: the save that finds it gone writes nothing.
#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QList>
#include <QString>

#include <algorithm>

class RecordRemovedError : public RuntimeError {
public:
    static inline const QString MESSAGE = QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。");
    RecordRemovedError() : RuntimeError(MESSAGE) {}
};

// The record an edit replaces, found by `same` in the records as stored now; RecordRemovedError
// when none is there any more.
template <typename Records, typename Same>
auto& record_to_edit(Records& stored, Same same) {
    for (auto& record : stored)
        if (same(record)) return record;
    throw RecordRemovedError();
}

// Puts `edited` in the place of the first record of `list` that is `same` (a hand-edited file may
// give several records one id: the first is the one an edit has always replaced). Nothing changes
// when none is: save_list_of_edit then refuses the copy.
template <typename Records, typename Same, typename Record>
void put_edit_in_place(Records& list, Same same, const Record& edited) {
    const auto place = std::find_if(list.begin(), list.end(), same);
    if (place != list.end()) *place = edited;
}

// The save of a page that writes its whole list (`repository` with load_all and save_all, its file
// at `path`). With the id of the record the page edited, `list` (the page's copy with the edit in
// place) is written only while both it and the store still hold that record, else
// RecordRemovedError; the check of the store and the write are one step under the file's lock. With
// an empty id, at once. The errors of load_all and save_all pass.
template <typename Repository, typename Record, typename IdOf>
void save_list_of_edit(const Repository& repository, const QString& path, const QList<Record>& list,
                       const QString& edited_id, IdOf id_of) {
    const PathLockGuard lock(path);
    if (!edited_id.isEmpty()) {
        const auto same = [&](const Record& each) { return id_of(each) == edited_id; };
        QList<Record> stored = repository.load_all();
        if (std::none_of(list.begin(), list.end(), same)) throw RecordRemovedError();
        record_to_edit(stored, same);
    }
    repository.save_all(list);
}
