#pragma once
// The book's custom recognition templates, data/recognition_templates.json:
// {"format_version": 1, "templates": [...]} (a bare list of templates is read too). Read each time
// a template library is built; nothing in the program writes it after the book is made, but the
// store can. Keeps nothing but its path.
#include "app/recognition_templates/recognition_template.h"

#include <QByteArray>
#include <QList>
#include <QString>

class RecognitionTemplateRepository {
public:
    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_FILE_BYTES = 2'000'000;
    static constexpr int MAX_TEMPLATES = 2000;

    // The path is made absolute (links resolved) when the store is made.
    explicit RecognitionTemplateRepository(const QString& storage_path);
    const QString& storage_path() const { return path_; }

    // The templates in file order; a missing file gives none. Raises RuntimeError, and returns
    // nothing in part: "識別範本資料超過安全大小限制。" (not read); "無法讀取識別範本：" + cause for
    // a file that cannot be read, is not UTF-8 (a byte-order mark included), not JSON, or holds a
    // row that is no object or fails its checks; "識別範本資料格式或數量不正確。" when the list of
    // an object's "templates" (none: empty) or the top level is no list or holds over 2000 rows.
    // A row without an id gets one derived from its place and content, the same at every read.
    QList<RecognitionTemplate> load_all() const;
    // The templates of a file's bytes, with the checks and messages of load_all.
    static QList<RecognitionTemplate> templates_from_bytes(const QByteArray& bytes);
    // Writes the whole list, replacing the file through a hidden temporary file beside it. Raises
    // RuntimeError before writing: "識別範本最多只能保存 2000 筆。", "識別範本含有重複識別碼。",
    // "識別範本資料超過安全大小限制。"; "無法儲存識別範本：" + cause when the file system fails, the
    // previous file then untouched.
    void save_all(const QList<RecognitionTemplate>& templates) const;

private:
    QString path_;
};
