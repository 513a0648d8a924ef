/*
 * Applies an import proposal to the stored novel while holding the path lock. It reads the stored
 * novel, refuses when its document hash differs from the one the proposal recorded, takes a
 * "before_import" snapshot, merges the chapters by mode, saves through the overridable
 * save_document and reads the novel back to compare it. Any failure after the snapshot puts the
 * snapshot back. The anonymous helpers return a Merge, which apply turns into the result's focus
 * chapter, checks and warnings.
 */
#include "app/import_export/import_manager.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// Titles clash when equal after trimming and full case folding.
QString title_key(const QString& title) { return text::case_fold(text::trimmed(title)); }

// A copy with a new id and new times.
Chapter fresh_copy(const Chapter& chapter, const QString& title) {
    return Chapter(title, chapter.content, chapter.summary, chapter.notes);
}

// The plain suffix is tried first, then numbered copies from 2 upward, each compared by title key:
// with "序章（匯入副本）" already taken, "序章" becomes "序章（匯入副本 2）".
QString free_title(const QString& title, const QSet<QString>& taken) {
    QString candidate = title + QStringLiteral("（匯入副本）");
    for (int n = 2; taken.contains(title_key(candidate)); ++n)
        candidate = title + QStringLiteral("（匯入副本 ") + QString::number(n) + QStringLiteral("）");
    return candidate;
}

// The merged novel, the id of the chapter the first imported chapter ended up in (empty when
// nothing was imported), and the counts that apply reports.
struct Merge {
    NovelDocument document;
    QString focus_chapter_id;
    int added = 0;
    int overwritten = 0;
    int retitled = 0;
};

// The imported document becomes the whole novel, its title included. Its chapters keep the ids
// they were read with and all count as added.
Merge merge_replace(const NovelDocument& imported) {
    Merge merge;
    merge.document = imported;
    merge.added = static_cast<int>(imported.chapters.size());
    if (!imported.chapters.isEmpty()) merge.focus_chapter_id = imported.chapters.first().chapter_id;
    return merge;
}

// Stored chapters stay first and unchanged, and each imported chapter is appended as a fresh copy.
// With unique_titles, stored "A" plus imported "A", "A" gives "A（匯入副本）" and "A（匯入副本 2）" with
// retitled 2. Plain APPEND keeps duplicate titles.
Merge merge_append(const NovelDocument& stored, const NovelDocument& imported, bool unique_titles) {
    Merge merge;
    merge.document = stored;
    QSet<QString> taken;
    for (const Chapter& chapter : stored.chapters) taken.insert(title_key(chapter.title));
    for (const Chapter& chapter : imported.chapters) {
        QString title = chapter.title;
        if (unique_titles && taken.contains(title_key(title))) {
            title = free_title(title, taken);
            ++merge.retitled;
        }
        // Later chapters of the same import avoid the titles given earlier.
        taken.insert(title_key(title));
        merge.document.chapters.append(fresh_copy(chapter, title));
        // The post-increment is zero only for the first appended chapter, so the focus is the
        // first imported chapter.
        if (merge.added++ == 0) merge.focus_chapter_id = merge.document.chapters.last().chapter_id;
    }
    return merge;
}

// A matching title keeps the stored chapter's place, id and created_at, takes the imported title,
// content, summary and notes, and gets current_time() as its last argument. Other imported
// chapters are appended as fresh copies.
Merge merge_overwrite(const NovelDocument& stored, const NovelDocument& imported) {
    Merge merge;
    merge.document = stored;
    QList<Chapter>& chapters = merge.document.chapters;
    // A title shared by several stored chapters points to the last of them.
    QHash<QString, qsizetype> position_of;
    for (qsizetype i = 0; i < chapters.size(); ++i) position_of.insert(title_key(chapters[i].title), i);
    for (const Chapter& chapter : imported.chapters) {
        const QString key = title_key(chapter.title);
        const auto found = position_of.constFind(key);
        qsizetype position;
        if (found != position_of.cend()) {
            position = *found;
            const Chapter& old = chapters[position];
            chapters[position] = Chapter(chapter.title, chapter.content, chapter.summary, chapter.notes,
                                         old.chapter_id, old.created_at, current_time());
            ++merge.overwritten;
        } else {
            chapters.append(fresh_copy(chapter, chapter.title));
            position = chapters.size() - 1;
            // Indexing the appended chapter makes a later imported chapter with the same title key
            // overwrite it. Importing "B", "B" with no stored "B" gives one added and one
            // overwritten.
            position_of.insert(key, position);
            ++merge.added;
        }
        if (merge.focus_chapter_id.isEmpty()) merge.focus_chapter_id = chapters[position].chapter_id;
    }
    return merge;
}

// Any mode other than REPLACE and OVERWRITE_TITLES appends, and only APPEND_UNIQUE renames. In
// merging modes the stored title is kept unless it is blank after trimming or equals
// DEFAULT_TITLE, in which case the imported title is used.
Merge merge_by_mode(const NovelDocument& stored, const NovelDocument& imported, const QString& mode) {
    if (mode == ImportManager::REPLACE) return merge_replace(imported);
    Merge merge = mode == ImportManager::OVERWRITE_TITLES ? merge_overwrite(stored, imported)
                                                          : merge_append(stored, imported, mode == ImportManager::APPEND_UNIQUE);
    if (text::trimmed(stored.novel_title).isEmpty() || stored.novel_title == NovelDocument::DEFAULT_TITLE)
        merge.document.novel_title = imported.novel_title;
    return merge;
}

// Reads the written novel back; raises RuntimeError with the mismatch found.
void verify_written(const NovelRepository& repository, const NovelDocument& expected) {
    // Only the chapter count and each chapter's content at the same position are compared; titles,
    // ids and other fields are not checked.
    const NovelDocument written = repository.load();
    if (written.chapters.size() != expected.chapters.size())
        throw RuntimeError(QStringLiteral("匯入後章節數核對不一致"));
    for (qsizetype i = 0; i < expected.chapters.size(); ++i) {
        if (written.chapters[i].content != expected.chapters[i].content)
            throw RuntimeError(QStringLiteral("匯入後正文核對不一致"));
    }
}

}  // namespace

ImportManager::ImportManager(const QString& root)
    : book_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath())),
      storage_path(BookPaths(book_root).novel()) {}

void ImportManager::save_document(const NovelDocument& document) const { NovelRepository(storage_path).save(document); }

ApplyResult ImportManager::apply(const ImportProposal& proposal, const QString& mode) const {
    ApplyResult result;
    // An unknown mode is refused before the lock is taken or anything is read.
    if (!MODES.contains(mode)) {
        result.errors.append(QStringLiteral("不支援的匯入模式"));
        return result;
    }
    // Held from the read to the check of what was written (or the restore), as every writer of the
    // manuscript holds it: a whole-book apply or a background save running on another thread never
    // comes in between, nor is this import rolled back by such an apply's restore.
    const PathLockGuard lock(storage_path);
    const NovelRepository repository(storage_path);
    const NovelVersionManager versions(book_root, storage_path);
    NovelDocument stored;
    try {
        stored = repository.load();
    } catch (const std::exception& error) {
        result.errors.append(error_message(error));
        return result;
    }
    // The proposal carries the hash of the stored novel as it was at preview time. A mismatch
    // means the novel changed since then, and the import is refused before any snapshot or write.
    if (AutoWriterEngine::document_hash(stored) != proposal.target_document_hash) {
        result.errors.append(QStringLiteral("預覽後小說資料已有變更，請重新選擇匯入檔案"));
        return result;
    }
    try {
        // The snapshot is taken before any write, so a failure here leaves the novel untouched.
        result.snapshot_path = versions.create_snapshot(QStringLiteral("before_import"));
    } catch (const std::exception& error) {
        result.errors.append(QStringLiteral("無法建立匯入前版本備份：") + error_message(error));
        return result;
    }

    Merge merge;
    try {
        // The merge also runs inside the try, so an exception from it also leads to a restore,
        // even though nothing was written yet.
        merge = merge_by_mode(stored, proposal.document, mode);
        save_document(merge.document);
        verify_written(repository, merge.document);
    } catch (const std::exception& error) {
        result.errors.append(QStringLiteral("匯入失敗：") + error_message(error));
        // When the restore also fails, its error is added after the import error and no restore
        // warning is given. snapshot_path stays set in the result.
        try {
            versions.restore_snapshot(result.snapshot_path);
            result.warnings.append(QStringLiteral("已自動還原匯入前版本"));
        } catch (const std::exception& restore_error) {
            result.errors.append(error_message(restore_error));
        }
        return result;
    }

    result.chapter_id = merge.focus_chapter_id;
    // This counts the proposal's chapters; the added and overwritten lines below come from the
    // merge. In REPLACE mode every chapter counts as added.
    result.checks.append(QStringLiteral("已安全處理 ") + QString::number(proposal.document.chapters.size()) +
                         QStringLiteral(" 個匯入章節"));
    if (merge.added > 0) result.checks.append(QStringLiteral("新增章節 ") + QString::number(merge.added) + QStringLiteral(" 個"));
    if (merge.overwritten > 0)
        result.checks.append(QStringLiteral("覆蓋同名章節 ") + QString::number(merge.overwritten) + QStringLiteral(" 個"));
    result.checks.append(QStringLiteral("匯入後 JSON 內容核對通過"));
    if (merge.retitled > 0)
        result.warnings.append(QStringLiteral("有 ") + QString::number(merge.retitled) + QStringLiteral(" 個同名章節已自動改名為匯入副本"));
    return result;
}
