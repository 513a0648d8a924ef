/*
 * Checks that BookPaths builds every path of a book by joining a fixed relative path onto the root
 * it was given. The first test runs a table of accessors against their expected relative paths
 * under a non-ASCII root. The second test pins down how the join treats a trailing slash, a bare
 * "/" root and unnormalized ".." segments, and that root() is returned unchanged.
 */
#include "app/books/book_paths.h"

#include <gtest/gtest.h>


namespace {

// The on-disk layout of a book, as other programs and older books know it.
TEST(BookPaths, NameEveryFileAndFolderOfABook) {
    // The root has no trailing slash, so each accessor must put exactly one "/" between the root
    // and its relative part.
    const BookPaths book(QStringLiteral("/書庫/霧港"));
    // Each row pairs an accessor's result with its expected path; name is used only to label
    // failures.
    const struct {
        const char* name;
        QString path;
        // Kept as a UTF-8 C string and turned into a QString at comparison time, so every expected
        // path is spelled once, relative to the root.
        const char* relative;
    } cases[] = {
        {"data_dir", book.data_dir(), "data"},
        {"novel", book.novel(), "data/novel.json"},
        {"characters", book.characters(), "data/characters.json"},
        {"world", book.world(), "data/world.json"},
        {"custom_categories", book.custom_categories(), "data/custom_categories.json"},
        {"map", book.map(), "data/map.json"},
        {"character_relations", book.character_relations(), "data/character_relations.json"},
        {"entity_links", book.entity_links(), "data/entity_links.json"},
        {"growth_history", book.growth_history(), "data/growth_history.json"},
        {"story_events", book.story_events(), "data/story_events.json"},
        {"story_design", book.story_design(), "data/story_design.json"},
        {"recognition_templates", book.recognition_templates(), "data/recognition_templates.json"},
        {"ai_quality_history", book.ai_quality_history(), "data/ai_quality_history.json"},
        {"ai_training", book.ai_training(), "data/ai_training.json"},
        {"hidden_dir", book.hidden_dir(), ".solvane"},
        {"logs_dir", book.logs_dir(), ".solvane/logs"},
        {"recovery_dir", book.recovery_dir(), ".solvane/recovery"},
        {"recovery_draft", book.recovery_draft(), ".solvane/recovery/chapter_draft.json"},
        {"kept_recovery_draft", book.kept_recovery_draft(), ".solvane/recovery/kept_chapter_draft.json"},
        {"book_backups_dir", book.book_backups_dir(), ".solvane/book_backups"},
        {"restore_rollbacks_dir", book.restore_rollbacks_dir(), ".solvane/restore_rollbacks"},
        {"novel_history_dir", book.novel_history_dir(), ".solvane/novel_history"},
        {"linked_updates_dir", book.linked_updates_dir(), ".solvane/linked_updates"},
        {"linked_update_history", book.linked_update_history(), ".solvane/linked_updates/history.json"},
        {"analysis_import_history_dir", book.analysis_import_history_dir(), ".solvane/analysis_import_history"},
        {"story_analysis_history_dir", book.story_analysis_history_dir(), ".solvane/story_analysis_history"},
        {"ai_debug_history_dir", book.ai_debug_history_dir(), ".solvane/ai_debug_history"},
        {"cache_dir", book.cache_dir(), ".solvane/cache"},
        {"segment_cache_dir", book.segment_cache_dir(), ".solvane/cache/segments"},
        {"fast_novel_cache", book.fast_novel_cache(), ".solvane/cache/fast_novel_cache.json"},
        {"manuscript_classification_cache_dir", book.manuscript_classification_cache_dir(),
         ".solvane/cache/manuscript_classification"},
        {"author_analysis_memory", book.author_analysis_memory(), ".solvane/cache/author_analysis_memory.json"},
        {"article_analysis_cache_dir", book.article_analysis_cache_dir(), ".solvane/cache/article_analysis"},
        {"article_analysis_cache_mode_dir", book.article_analysis_cache_mode_dir(QStringLiteral("own")),
         ".solvane/cache/article_analysis/own"},
        {"article_analysis_cache_file",
         book.article_analysis_cache_file(QStringLiteral("external"), QStringLiteral("0123456789abcdef01234567")),
         ".solvane/cache/article_analysis/external/0123456789abcdef01234567.json"},
        {"exports_dir", book.exports_dir(), "exports"},
        {"references_dir", book.references_dir(), "references"},
        {"hidden_references_dir", book.hidden_references_dir(), ".solvane/references"},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one run reports every mismatching row instead of
    // stopping at the first.
    for (const auto& c : cases) {
        // Without the trace, a failure would show two paths but not which accessor produced them.
        SCOPED_TRACE(c.name);
        // For the "map" row, the expected value is "/書庫/霧港/" followed by "data/map.json", giving
        // "/書庫/霧港/data/map.json".
        EXPECT_EQ(c.path, QStringLiteral("/書庫/霧港/") + QString::fromUtf8(c.relative));
    }
}

TEST(BookPaths, JoinOntoTheRootAsGiven) {
    // A trailing slash on the root does not produce a doubled "//" before "data".
    EXPECT_EQ(BookPaths(QStringLiteral("/books/a/")).novel(), QStringLiteral("/books/a/data/novel.json"));
    // With root "/", the result is "/.solvane/logs", not "//.solvane/logs".
    EXPECT_EQ(BookPaths(QStringLiteral("/")).logs_dir(), QStringLiteral("/.solvane/logs"));
    // ".." is kept as written, so paths are not normalized; data_file puts any given name under
    // "data".
    EXPECT_EQ(BookPaths(QStringLiteral("books/../a")).data_file(QStringLiteral("x.json")),
              QStringLiteral("books/../a/data/x.json"));
    EXPECT_EQ(BookPaths(QStringLiteral("/books/a")).root(), QStringLiteral("/books/a"));
}

}  // namespace
