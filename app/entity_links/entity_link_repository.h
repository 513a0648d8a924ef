#pragma once
// The book's entity links, data/entity_links.json: {"format_version": 1, "links": [...]} in the
// store's order (a bare array reads too), at most MAX_LINKS links and MAX_FILE_BYTES bytes, no two
// links with one id or one signature. A file that breaks a rule cannot be loaded at all and is
// never repaired here. Every call reads or writes the whole file; nothing is kept between calls.
#include "app/entity_links/entity_link.h"

#include <QList>
#include <QString>

#include <functional>

class QRecursiveMutex;

class EntityLinkRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 5'000'000;
    static constexpr int MAX_LINKS = 2000;
    static constexpr int FORMAT_VERSION = 1;

    // The path is made absolute (and resolved) when the store is built.
    explicit EntityLinkRepository(const QString& storage_path);

    const QString& path() const { return path_; }

    // The links in file order; a missing file gives none. Raises RuntimeError, in this order:
    // "聯動資料超過安全大小限制。" (unread), "無法讀取聯動資料：" + cause, "聯動資料必須是 JSON 清單。",
    // "聯動資料筆數超過安全限制。", "聯動資料內容不正確：" + the record's message, then the list's
    // rules as on saving. "format_version" is not looked at.
    QList<EntityLink> load_all() const;
    // Writes the list whole. Every rule is checked before anything is written: "最多只能保存 2000
    // 筆聯動。", "聯動資料內容不正確：" + message (a link changed after it was made into one that
    // could not be read back), "聯動資料包含重複識別碼。", "相同資料之間已有同名聯動。", then an
    // encoding over MAX_FILE_BYTES "聯動資料超過安全大小限制。"; "無法儲存聯動資料：" + cause on a
    // file-system failure, the old file kept.
    void save_all(const QList<EntityLink>& links) const;
    // Read-modify-write under the file's process-wide lock: reads the list, lets `change` edit it
    // and writes it back when `change` returns true. Errors as load_all and save_all.
    void update(const std::function<bool(QList<EntityLink>&)>& change) const;

private:
    QString path_;
    QRecursiveMutex* lock_;  // the file's process-wide lock
};
