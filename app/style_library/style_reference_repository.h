#pragma once
// The shared article database, novel_article_database.json, kept once per user for every book:
// {"format_version": 2, "database_type": "novel_article_style_database", "entries": [...]} in the
// author's order (a bare list of entries, the older form, is read too).
//
// It holds no entries between calls: every call reads or writes the whole file. What it keeps is
// derived from the file as last read or written here (known by its stamp and digest, not by a copy
// of its bytes): the entries it holds, so that a read that finds the same file again is spared the
// parse, and, for a file written here, where each entry lies in it, so that a save copies the
// unchanged entries from the file instead of encoding them again (a library of many chapters is
// large, and the window reads it, and may write it, after every chapter save). Copies of a
// repository share that memory.
#include "app/style_library/style_reference.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <string>

class StyleReferenceRepository {
public:
    static constexpr int FORMAT_VERSION = 2;
    static inline const char* const DATABASE_TYPE = "novel_article_style_database";
    static constexpr qint64 MAX_FILE_BYTES = 25'000'000;
    static constexpr int MAX_ENTRIES = 2000;

    explicit StyleReferenceRepository(const QString& storage_path);

    // Resolved to an absolute path.
    QString storage_path;

    // The entries in file order; a missing file gives none. RuntimeError:
    // "小說文章資料庫超過安全大小限制。" (over 25,000,000 bytes, not read), "無法讀取小說文章資料庫："
    // + cause, "小說文章資料庫必須是 JSON 清單。", "小說文章資料筆數超過安全限制。" (over 2,000),
    // "小說文章資料內容不正確：" + the first invalid entry's message. An entry stored without an id,
    // or with the id of an entry before it, gets one derived from its place and content: the same
    // at every read of the same file, so that the library can be saved as it was read.
    QList<StyleReference> load_all() const;
    // Replaces the file with the entries in their order. Every check comes before anything is
    // written: "小說文章最多只能保存 2000 筆。", "小說文章資料包含重複識別碼。", an entry that the file
    // could not be read back with ("小說文章資料內容不正確：" + its message), an encoding over the
    // byte limit; then "無法儲存小說文章資料庫：" + cause with the old file kept.
    void save_all(const QList<StyleReference>& entries) const;

    // The entries that pass every given filter (source type; category among the categories or
    // equal to the genre; enabled; `matches(keyword)`), newest `updated_at` first, ties in file order.
    QList<StyleReference> search(const QString& keyword = QString(), const QString& source_type = QString(),
                                 const QString& category = QString(), bool enabled_only = false) const;
    // total, own_work, external_author, enabled, article_characters.
    QMap<QString, qint64> statistics() const;

    // The entries of a file's bytes, with the checks and messages of load_all.
    static QList<StyleReference> entries_from_bytes(const QByteArray& bytes);
    // The file's text for the entries, trailing line feed included (`expected_bytes`: room to reserve).
    static std::string text_of(const QList<StyleReference>& entries, size_t expected_bytes = 0);

private:
    static QList<StyleReference> parsed_entries(const QByteArray& bytes);
    struct Parsed;
    std::shared_ptr<Parsed> parsed_;
};
