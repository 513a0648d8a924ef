#pragma once
// An edit of a record that another writer (another page, the mirroring of chapters) removed in the
// meantime. An edit never brings a removed record back: the save that finds it gone writes nothing.
#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QList>
#include <QString>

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

// The save of a page that writes its whole list (`repository` with load_all and save_all, its file
// at `path`): with the id of the record the page edited, the list is written only while the store
// still holds that record (RecordRemovedError otherwise), the check and the write under the file's
// lock; with an empty id, at once. The errors of load_all and save_all pass.
template <typename Repository, typename Record, typename IdOf>
void save_list_of_edit(const Repository& repository, const QString& path, const QList<Record>& list,
                       const QString& edited_id, IdOf id_of) {
    const PathLockGuard lock(path);
    if (!edited_id.isEmpty()) {
        QList<Record> stored = repository.load_all();
        record_to_edit(stored, [&](const Record& each) { return id_of(each) == edited_id; });
    }
    repository.save_all(list);
}
