/*
 * Applies a confirmed AutoWriteProposal to the novel under the novel file's path lock, in a fixed
 * order. First it compares the loaded document's hash with the proposal's and, for any action
 * other than "new", checks that the target chapter still holds the draft's original content. Then
 * it snapshots, appends or replaces the chapter, saves and reads back to compare. Only a failure
 * after the snapshot triggers a restore, and every outcome is reported through the result's
 * checks, warnings and errors.
 */
#include "app/auto_writer/proposal_applier.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString resolved_folder(const QString& root) { return QDir::cleanPath(QFileInfo(root).absoluteFilePath()); }

// Returns a pointer into `document`, so it is valid only while that document lives unchanged; null
// when no id is given or no chapter matches, and the first chapter with the id wins.
const Chapter* find_chapter(const NovelDocument& document, const std::optional<QString>& id) {
    if (!id) return nullptr;
    for (const Chapter& chapter : document.chapters)
        if (chapter.chapter_id == *id) return &chapter;
    return nullptr;
}

}  // namespace

ProposalApplier::ProposalApplier(const QString& project_root)
    : project_root_(resolved_folder(project_root)),
      repository_(BookPaths(project_root_).novel()),
      versions_(project_root_, repository_.storage_path) {}

void ProposalApplier::save(const NovelDocument& document) const { repository_.save(document); }

NovelDocument ProposalApplier::read_back() const { return repository_.load(); }

ApplyResult ProposalApplier::apply(const AutoWriteProposal& proposal) const {
    // The guard lives to the end of the function, so the lock covers the load, the checks, the
    // write, the read-back and any restore.
    const PathLockGuard lock(repository_.storage_path);
    ApplyResult result;
    NovelDocument document = repository_.load();

    // Any change to the stored novel since the draft was made, even outside the target chapter,
    // refuses the apply before anything is written.
    if (AutoWriterEngine::document_hash(document) != proposal.document_hash()) {
        result.errors.append(QStringLiteral("草稿產生後小說資料已有變更；為避免覆蓋，請重新產生草稿"));
        return result;
    }
    result.checks.append(QStringLiteral("小說版本與產生草稿時一致"));

    // Every action other than "new" needs an existing target chapter whose content is exactly what
    // the draft was generated from.
    const bool is_new = proposal.action() == QStringLiteral("new");
    if (!is_new) {
        const Chapter* target = find_chapter(document, proposal.chapter_id());
        if (!target) {
            result.errors.append(QStringLiteral("找不到草稿指定的目標章節"));
            return result;
        }
        if (target->content != proposal.original_content()) {
            result.errors.append(QStringLiteral("目標章節內容已改變，請重新產生草稿"));
            return result;
        }
    }

    // Nothing has been written yet, so a failed snapshot returns with novel.json untouched and no
    // restore is attempted.
    try {
        result.snapshot_path = versions_.create_snapshot(QStringLiteral("auto_write"));
    } catch (const std::exception& error) {
        result.errors.append(QStringLiteral("無法建立寫入前版本備份：") + error_message(error));
        return result;
    }
    result.checks.append(QStringLiteral("寫入前版本備份已建立"));

    QString written_id;
    try {
        if (is_new) {
            Chapter chapter(proposal.title(), proposal.proposed_content());
            // The id is taken from the constructed chapter so that the read-back can find the new
            // chapter in the stored document.
            written_id = chapter.chapter_id;
            document.chapters.append(chapter);
        } else {
            // The target was found under the same lock above, so this loop finds it; only the
            // first chapter with the id is changed.
            for (Chapter& chapter : document.chapters) {
                if (chapter.chapter_id != *proposal.chapter_id()) continue;
                chapter.content = proposal.proposed_content();
                chapter.touch();
                written_id = chapter.chapter_id;
                break;
            }
        }
        save(document);
        // The comparison uses the document read back through `read_back`, not the one in memory; a
        // mismatch is thrown so it shares the restore path below.
        const NovelDocument stored = read_back();
        const Chapter* written = find_chapter(stored, written_id);
        if (!written || written->content != proposal.proposed_content())
            throw RuntimeError(QStringLiteral("寫入後內容核對不一致"));
    } catch (const std::exception& error) {
        // The cause is kept before the restore runs, so a restore failure is reported alongside it
        // rather than in its place.
        const QString cause = error_message(error);
        QString restore_error;
        try {
            versions_.restore_snapshot(result.snapshot_path);
        } catch (const std::exception& failure) {
            restore_error = error_message(failure);
        }
        result.errors.append(QStringLiteral("自動寫入失敗：") + cause);
        if (restore_error.isEmpty())
            result.warnings.append(QStringLiteral("已自動還原寫入前版本"));
        else
            result.errors.append(QStringLiteral("版本自動還原失敗：") + restore_error);
        return result;
    }

    result.chapter_id = written_id;
    result.checks.append(QStringLiteral("小說 JSON 已安全寫入並完成內容核對"));
    return result;
}
