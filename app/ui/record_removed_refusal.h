#pragma once
// How a page answers an edit whose record another writer removed while the author was editing it
// (RecordRemovedError): nothing was written; the author is told so and the page shows the data as
// stored now, without the record. An editor dialog stays open with what the author typed.
#include <functional>

class QWidget;

// The box "這筆資料已被刪除（可能在其他頁面），這次修改未儲存。", then `reload`.
void refuse_edit_of_removed_record(QWidget* parent, const std::function<void()>& reload);
