/*
 * Builds every path inside a book by joining relative names onto the stored root, without touching
 * any file. Folder getters pass a relative path through joined(), which adds one slash between
 * root and name. File getters append a slash and a name to a folder getter's result. Names in the
 * hidden folder are spelled through hidden(), which puts HIDDEN_FOLDER in front. The two static
 * kept-draft functions map draft numbers to file names and back; the round trip holds for numbers
 * 1 through 999999999.
 */
#include "app/books/book_paths.h"

#include <QRegularExpression>

#include <utility>

namespace {

// Gives a path relative to the root, not a full path; callers pass it through joined(). For
// example, "logs" becomes ".solvane/logs".
QString hidden(const char* relative) { return BookPaths::HIDDEN_FOLDER + QLatin1Char('/') + QLatin1String(relative); }

}  // namespace

BookPaths::BookPaths(QString book_root) : root_(std::move(book_root)) {}

QString BookPaths::joined(const QString& relative) const {
    // With no root, the result stays a bare relative path such as "data/novel.json".
    if (root_.isEmpty()) return relative;
    // The root gets one slash either way: "/books/a/" and "/books/a" both give "/books/a/data".
    return root_.endsWith(QLatin1Char('/')) ? root_ + relative : root_ + QLatin1Char('/') + relative;
}

QString BookPaths::data_dir() const { return joined(DATA_FOLDER); }
// file_name is appended as given, so a name holding slashes reaches below data/.
QString BookPaths::data_file(const QString& file_name) const { return joined(DATA_FOLDER + QLatin1Char('/') + file_name); }

QString BookPaths::hidden_dir() const { return joined(HIDDEN_FOLDER); }
QString BookPaths::logs_dir() const { return joined(hidden("logs")); }
QString BookPaths::recovery_dir() const { return joined(hidden("recovery")); }
QString BookPaths::kept_recovery_draft_file(int number) {
    // Any number up to 1, including 0 and negatives, gives the unnumbered name; 3 gives
    // "kept_chapter_draft_3.json".
    return number <= 1 ? KEPT_RECOVERY_DRAFT_FILE : QStringLiteral("kept_chapter_draft_%1.json").arg(number);
}

int BookPaths::kept_recovery_draft_number(const QString& file_name) {
    if (file_name == KEPT_RECOVERY_DRAFT_FILE) return 1;
    // No leading zero is allowed, and at most nine digits, so toInt() cannot overflow int. The
    // pattern is compiled once and shared by all calls.
    static const QRegularExpression numbered(QStringLiteral("^kept_chapter_draft_([1-9][0-9]{0,8})\\.json$"));
    const QRegularExpressionMatch match = numbered.match(file_name);
    if (!match.hasMatch()) return 0;
    const int number = match.captured(1).toInt();
    // "kept_chapter_draft_1.json" matches the pattern but returns 0, so only the unnumbered name
    // reads as draft 1.
    return number >= 2 ? number : 0;
}

// recovery_dir() already holds the root, so the file name is not joined a second time.
QString BookPaths::recovery_file(const QString& file_name) const { return recovery_dir() + QLatin1Char('/') + file_name; }
QString BookPaths::book_backups_dir() const { return joined(hidden("book_backups")); }
QString BookPaths::restore_rollbacks_dir() const { return joined(hidden("restore_rollbacks")); }
QString BookPaths::novel_history_dir() const { return joined(hidden("novel_history")); }
QString BookPaths::restore_journal() const { return hidden_dir() + QLatin1Char('/') + RESTORE_JOURNAL_FILE; }
QString BookPaths::operation_journal() const { return hidden_dir() + QLatin1Char('/') + OPERATION_JOURNAL_FILE; }
QString BookPaths::operation_kept_file(int number) const {
    // number is not checked; 1 gives ".solvane/operation_journal.kept_1.json" under the root.
    return hidden_dir() + QLatin1Char('/') + OPERATION_KEPT_FILE_PREFIX + QString::number(number) + QStringLiteral(".json");
}
QString BookPaths::book_lock() const { return hidden_dir() + QLatin1Char('/') + BOOK_LOCK_FILE; }
QString BookPaths::book_lock_guard() const { return hidden_dir() + QLatin1Char('/') + BOOK_LOCK_GUARD_FILE; }
QString BookPaths::opening_notice() const { return hidden_dir() + QLatin1Char('/') + OPENING_NOTICE_FILE; }
QString BookPaths::linked_updates_dir() const { return joined(hidden("linked_updates")); }
QString BookPaths::linked_update_history() const { return linked_updates_dir() + QStringLiteral("/history.json"); }
QString BookPaths::analysis_import_history_dir() const { return joined(hidden("analysis_import_history")); }
QString BookPaths::story_analysis_history_dir() const { return joined(hidden("story_analysis_history")); }
QString BookPaths::ai_debug_history_dir() const { return joined(hidden("ai_debug_history")); }
QString BookPaths::cache_dir() const { return joined(hidden("cache")); }
// A nested relative path works through hidden() the same way: ".solvane/cache/segments".
QString BookPaths::segment_cache_dir() const { return joined(hidden("cache/segments")); }
QString BookPaths::segment_cache_file(const QString& segment) const {
    return segment_cache_dir() + QLatin1Char('/') + segment + QStringLiteral(".json");
}
QString BookPaths::fast_novel_cache() const { return joined(hidden("cache/fast_novel_cache.json")); }
QString BookPaths::manuscript_classification_cache_dir() const { return joined(hidden("cache/manuscript_classification")); }
QString BookPaths::manuscript_classification_cache_file(const QString& source_identity) const {
    // source_identity is used as a file name as given, with no escaping.
    return manuscript_classification_cache_dir() + QLatin1Char('/') + source_identity + QStringLiteral(".json");
}
QString BookPaths::author_analysis_memory() const { return joined(hidden("cache/author_analysis_memory.json")); }
QString BookPaths::article_analysis_cache_dir() const { return joined(hidden("cache/article_analysis")); }
QString BookPaths::article_analysis_cache_mode_dir(const QString& mode) const {
    return article_analysis_cache_dir() + QLatin1Char('/') + mode;
}
QString BookPaths::article_analysis_cache_file(const QString& mode, const QString& identity) const {
    // Builds on the mode folder: for mode "own" and identity "x", the path is
    // ".solvane/cache/article_analysis/own/x.json" under the root.
    return article_analysis_cache_mode_dir(mode) + QLatin1Char('/') + identity + QStringLiteral(".json");
}

QString BookPaths::exports_dir() const { return joined(EXPORTS_FOLDER); }

QString BookPaths::references_dir() const { return joined(REFERENCES_FOLDER); }
// The references folder sits inside the hidden folder here, not directly under the root as in
// references_dir().
QString BookPaths::hidden_references_dir() const { return joined(HIDDEN_FOLDER + QLatin1Char('/') + REFERENCES_FOLDER); }
