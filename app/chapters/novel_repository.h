#pragma once
// The store of one novel.json. It keeps nothing between calls: every load reads the whole file,
// every save writes it whole; the last writer wins.
#include "app/chapters/novel_document.h"

#include <QByteArray>
#include <QString>

struct FileVersion;

class NovelRepository {
public:
    explicit NovelRepository(const QString& storage_path);

    // A missing file gives an empty novel (nothing is written). Any failure raises
    // RuntimeError "無法讀取小說資料：" + cause. `read`, when given, receives the version of the file
    // that was read (for a caller that must notice when another program changes it later).
    NovelDocument load(FileVersion* read = nullptr) const;
    // The novel held by novel.json's parsed content, as load() reads it; raises RuntimeError
    // "無法讀取小說資料：" + cause when the content is not a novel.
    static NovelDocument document_from(const ordered_json& data);
    // The novel held by novel.json's bytes, as load() reads them (RuntimeError as there).
    static NovelDocument document_from_bytes(const QByteArray& bytes);
    // Writes the document atomically (temporary file beside the target, synced, renamed over it).
    // Raises RuntimeError "無法儲存小說資料：" + cause; the previous file then stays as it was.
    // `written`, when given, receives the version of the file just written.
    void save(const NovelDocument& document, FileVersion* written = nullptr) const;

    // Absolute path of novel.json.
    QString storage_path;
};
