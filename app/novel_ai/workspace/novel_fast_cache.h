#pragma once
// A derived file of one book that answers data questions without a model: chapter rows with word
// counts and the characters met in them, character rows with their appearances and current state,
// world and map entries, foreshadows and repeated sentences. It carries a SHA-256 fingerprint of
// the nine source stores and is rebuilt whenever one of them changed; a file that is damaged,
// oversized, of another version or of another shape is rebuilt without a word. It never writes a
// store: its only write is its own file, replaced in one step.
//
// What a cache object has read or hashed is remembered with the stat of the files it came from
// (which every write changes): an unchanged cache file is not parsed again and unchanged sources
// are not hashed again; results are the same as without the memory.
//
// Threads: loads of one cache object may come from several threads; the file may be read and
// written by several objects of one book, each write replacing the whole file.
#include "app/common/file_version.h"
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class LedgerResume;

class NovelFastCache {
public:
    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_FILE_BYTES = 10'000'000;
    static constexpr int MAX_DUPLICATES = 100;
    // Sentences shorter than this are not counted for repeats.
    static constexpr int MIN_SENTENCE = 10;
    // The sources of the fingerprint, in its order.
    static const QStringList SOURCE_FILES;

    // Checks that the folder holds the book's files (BookManager::book_root_with_required_files's
    // ValueError passes) without reading them: a store that cannot be read is a later load's failure.
    explicit NovelFastCache(const QString& project_root);
    ~NovelFastCache();
    NovelFastCache(const NovelFastCache&) = delete;
    NovelFastCache& operator=(const NovelFastCache&) = delete;

    // The data and whether it came from the file. Built and written when the file is not usable or
    // `force`; a store, the custom categories or the file write failing raises its RuntimeError.
    std::pair<std::shared_ptr<const ordered_json>, bool> load(bool force = false);
    // Lower-case hex SHA-256 over each source's file name and, when it exists, its bytes.
    QString fingerprint() const;

    const QString& project_root() const { return root_; }
    const QString& cache_file() const { return cache_file_; }

    // The data derived from the stores as they are now (no file read or written).
    ordered_json build_data();

    // Whether a parsed `data` member has the shape the queries read.
    static bool data_is_usable(const ordered_json& data);

private:
    QString root_;
    QString cache_file_;
    std::mutex ledger_lock_;
    std::unique_ptr<LedgerResume> ledger_resume_;

    struct Remembered {
        std::vector<FileStamp> sources;  // of SOURCE_FILES, when `fingerprint` was hashed
        QString fingerprint;
        FileStamp cache_file;            // of the cache file holding `data` for `fingerprint`
        std::shared_ptr<const ordered_json> data;
    };
    mutable std::mutex memory_lock_;
    mutable Remembered memory_;

    std::vector<FileStamp> source_stamps() const;
    void remember(const QString& fingerprint, std::shared_ptr<const ordered_json> data);
};
