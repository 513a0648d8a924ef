#pragma once
// One recovery draft per book: the chapter editor writes it shortly after each pause in typing
// and offers it back after a crash, until the next save or the author's choice clears it.
#include "app/books/book_paths.h"
#include "app/data_safety/chapter_recovery_draft.h"

#include <QString>
#include <QtGlobal>
#include <optional>

struct NovelDocument;

class ChapterRecoveryService {
public:
    static constexpr int FORMAT_VERSION = 1;
    // 20 MiB: the encoded draft written, and the file read, may not be larger.
    static constexpr qint64 MAX_DRAFT_BYTES = 20971520;

    static inline const QString DEFAULT_FILE_NAME = BookPaths::RECOVERY_DRAFT_FILE;

    // Only remembers the paths; creates nothing. The draft lives in the book's recovery folder under
    // `file_name`, so that a second service can keep another draft beside the live one.
    explicit ChapterRecoveryService(const QString& book_root, const QString& file_name = DEFAULT_FILE_NAME);

    const QString& draft_path() const { return draft_path_; }

    // Stores the whole draft in one step or raises RuntimeError and leaves the previous file as it was.
    ChapterRecoveryDraft write(const QString& chapter_id, const QString& title, const QString& content,
                               const QString& summary = QString(), const QString& notes = QString()) const;
    // The stored draft, or nullopt when there is no draft file; RuntimeError when one exists but cannot be used.
    std::optional<ChapterRecoveryDraft> load() const;
    // The draft when it still differs from its chapter in the document (or the chapter is gone).
    // A draft equal to its saved chapter is cleared and nullopt is returned.
    std::optional<ChapterRecoveryDraft> pending_for(const NovelDocument& document) const;
    // Deletes the draft; no error when there is none.
    void clear() const;

private:
    QString draft_path_;
};
