#pragma once
// The store of a book's story design, data/story_design.json. It keeps nothing between calls:
// every load reads the whole file, every save replaces it whole, and the last writer wins.
//
// Page saves, the analysis merge, the linked update and the AI writers change the design on the
// GUI thread while AI workers read it; a writer that reads the design in order to change it holds
// the file's lock (PathLockGuard on storage_path, or update() here) from the read to the write, so
// two such writers in this process never undo each other. A plain load needs no lock: a save
// replaces the file in one rename, so a reader sees either the old or the new whole file.
#include "app/story_design/story_design_document.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class StoryDesignRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 5'000'000;
    static constexpr int MAX_BEATS = 500;
    static constexpr int MAX_FORESHADOWS = 500;

    // Remembers the path with links resolved; touches nothing on disk.
    explicit StoryDesignRepository(const QString& storage_path);

    // The stored design; a missing file gives an empty design and writes nothing. Raises
    // RuntimeError "故事設計資料超過安全大小限制。" for a file over MAX_FILE_BYTES (not read), the
    // count and id errors of validate() as they are, and "無法讀取故事設計資料：" + cause for a file
    // that cannot be read, decoded or parsed or whose content is not a design.
    StoryDesignDocument load() const;
    // Writes the whole design. Nothing is written when validate() refuses it or its encoding is over
    // MAX_FILE_BYTES ("故事設計資料超過安全大小限制。"); a file-system failure raises
    // "無法儲存故事設計資料：" + cause. On every failure the previous file stays as it was.
    void save(const StoryDesignDocument& document) const;
    // Under the file's lock: loads, lets `change` edit the design, saves it and returns it. The
    // errors of load and save pass; an exception of `change` passes too and nothing is written.
    StoryDesignDocument update(const std::function<void(StoryDesignDocument&)>& change) const;

    // The checks that load and save both run, in this order: "大綱節點最多只能保存 500 筆。",
    // "伏筆最多只能保存 500 筆。", "大綱節點含有重複識別碼。", "伏筆資料含有重複識別碼。"
    // (RuntimeError). A beat and a foreshadow may share an id.
    static void validate(const StoryDesignDocument& document);

    // The design held in a file's bytes, as load reads it after the size check: the one-pass reader
    // for a file it takes, the general parse for every other, then validate().
    static StoryDesignDocument document_from_bytes(const QByteArray& bytes);
    // The two readers alone, before validate(), so that tests can hold them to the same result. The
    // general parse raises load's read errors. The one-pass reader decodes the common shape (the
    // shape save writes) straight into the records and gives nullopt for anything it does not read
    // exactly as the general parse does, errors included.
    static StoryDesignDocument parse_document(const QByteArray& bytes);
    static std::optional<StoryDesignDocument> scan_document(const QByteArray& bytes);

    // Absolute path of the file, links resolved.
    QString storage_path;
};
