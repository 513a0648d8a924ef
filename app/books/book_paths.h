#pragma once
// Where every file and folder of a book lies. A book is a folder: the author's stores are JSON
// files in its data folder; everything derived or protective (logs, recovery drafts, backups,
// snapshots, caches, histories) lies in the hidden folder beside data; exports go to its exports
// folder by default. No other part of the program spells a path inside a book: it asks a
// BookPaths built on the book's root.
//
// A cheap value: it joins names onto the root exactly as given (neither made absolute nor
// resolved) and touches no file; callers create the folders they write into.
#include <QString>

class BookPaths {
public:
    // Folders directly in a book.
    static inline const QString DATA_FOLDER = QStringLiteral("data");
    static inline const QString HIDDEN_FOLDER = QStringLiteral(".solvane");
    static inline const QString EXPORTS_FOLDER = QStringLiteral("exports");

    // The stores in the data folder.
    static inline const QString NOVEL_FILE = QStringLiteral("novel.json");
    static inline const QString CHARACTERS_FILE = QStringLiteral("characters.json");
    static inline const QString WORLD_FILE = QStringLiteral("world.json");
    static inline const QString CUSTOM_CATEGORIES_FILE = QStringLiteral("custom_categories.json");
    static inline const QString MAP_FILE = QStringLiteral("map.json");
    static inline const QString CHARACTER_RELATIONS_FILE = QStringLiteral("character_relations.json");
    static inline const QString ENTITY_LINKS_FILE = QStringLiteral("entity_links.json");
    static inline const QString GROWTH_HISTORY_FILE = QStringLiteral("growth_history.json");
    static inline const QString STORY_EVENTS_FILE = QStringLiteral("story_events.json");
    static inline const QString STORY_DESIGN_FILE = QStringLiteral("story_design.json");
    static inline const QString RECOGNITION_TEMPLATES_FILE = QStringLiteral("recognition_templates.json");
    static inline const QString AI_QUALITY_HISTORY_FILE = QStringLiteral("ai_quality_history.json");
    static inline const QString AI_TRAINING_FILE = QStringLiteral("ai_training.json");

    // The chapter editor's drafts in the recovery folder: the live one, and the one it keeps
    // aside when the author postpones a recovery.
    static inline const QString RECOVERY_DRAFT_FILE = QStringLiteral("chapter_draft.json");
    static inline const QString KEPT_RECOVERY_DRAFT_FILE = QStringLiteral("kept_chapter_draft.json");
    // Further kept drafts are numbered from 2: kept_chapter_draft_2.json, ...
    static QString kept_recovery_draft_file(int number);
    // The number of a kept draft's file name (1 for the first), 0 for any other name.
    static int kept_recovery_draft_number(const QString& file_name);

    // In the hidden folder: the journal a whole-book restore keeps while it swaps data/, and the
    // lock file held while the book is open in a window.
    static inline const QString RESTORE_JOURNAL_FILE = QStringLiteral("restore_journal.json");
    // The journal an apply that writes several stores keeps from its first write to its last, and
    // the copies of the files outside data/ that it writes (numbered from 1).
    static inline const QString OPERATION_JOURNAL_FILE = QStringLiteral("operation_journal.json");
    static inline const QString OPERATION_KEPT_FILE_PREFIX = QStringLiteral("operation_journal.kept_");
    static inline const QString BOOK_LOCK_FILE = QStringLiteral("book.lock");
    // Beside the lock: the file whose OS lock lets only one opener at a time take over a lock file
    // that names no owner. Never removed (removing it would let two openers lock two files).
    static inline const QString BOOK_LOCK_GUARD_FILE = QStringLiteral("book.lock.takeover");
    // What an opening settled and the window has not yet shown the author (see book_opening).
    static inline const QString OPENING_NOTICE_FILE = QStringLiteral("opening_notice.json");

    // Names the whole-book backup and restore give their files and folders: the staging folder of
    // a restore (in the hidden folder; the prefix is followed by six random letters or digits),
    // the former data/ set aside in restore_rollbacks and a failed restore kept there, and the
    // temporary file of an archive being written in book_backups.
    static inline const QString RESTORE_STAGING_PREFIX = QStringLiteral(".book-restore.");
    static inline const QString ROLLBACK_FOLDER_PREFIX = QStringLiteral("data_");
    static inline const QString FAILED_RESTORE_PREFIX = QStringLiteral("failed_restore_");
    static inline const QString BACKUP_TEMP_PREFIX = QStringLiteral(".book-backup.");
    // The snapshots in analysis_import_history ("<prefix><local file stamp>_<8 hex>.zip"): an
    // analysis import's of the stores it writes, and the one the opening takes of the stores it
    // finds before it puts such a snapshot back.
    static inline const QString ANALYSIS_IMPORT_SNAPSHOT_PREFIX = QStringLiteral("before_analysis_import_");
    static inline const QString STORES_FOUND_SNAPSHOT_PREFIX = QStringLiteral("before_restore_");
    // Temporary-file prefixes of two other routines with names of their own: the recovery draft's
    // (in the recovery folder) and a snapshot put back over novel.json (in data/).
    static inline const QString RECOVERY_TEMP_PREFIX = QStringLiteral(".chapter-recovery.");
    static inline const QString NOVEL_RESTORE_TEMP_PREFIX = QStringLiteral(".novel.restore.");

    // The libraries every book shares, in the references folder of the default book.
    static inline const QString REFERENCES_FOLDER = QStringLiteral("references");
    static inline const QString STYLE_LIBRARY_FILE = QStringLiteral("novel_article_database.json");
    static inline const QString OLDER_STYLE_LIBRARY_FILE = QStringLiteral("style_references.json");
    static inline const QString RESEARCH_LIBRARY_FILE = QStringLiteral("research_references.json");
    static inline const QString LIBRARY_BACKUPS_FOLDER = QStringLiteral("backups");

    explicit BookPaths(QString book_root);

    const QString& root() const { return root_; }

    // ---- data/
    QString data_dir() const;
    QString data_file(const QString& file_name) const;
    QString novel() const { return data_file(NOVEL_FILE); }
    QString characters() const { return data_file(CHARACTERS_FILE); }
    QString world() const { return data_file(WORLD_FILE); }
    QString custom_categories() const { return data_file(CUSTOM_CATEGORIES_FILE); }
    QString map() const { return data_file(MAP_FILE); }
    QString character_relations() const { return data_file(CHARACTER_RELATIONS_FILE); }
    QString entity_links() const { return data_file(ENTITY_LINKS_FILE); }
    QString growth_history() const { return data_file(GROWTH_HISTORY_FILE); }
    QString story_events() const { return data_file(STORY_EVENTS_FILE); }
    QString story_design() const { return data_file(STORY_DESIGN_FILE); }
    QString recognition_templates() const { return data_file(RECOGNITION_TEMPLATES_FILE); }
    QString ai_quality_history() const { return data_file(AI_QUALITY_HISTORY_FILE); }
    QString ai_training() const { return data_file(AI_TRAINING_FILE); }
    // A research library of the book's own, for a workflow made without the shared library.
    QString research_library() const { return data_file(RESEARCH_LIBRARY_FILE); }

    // ---- .solvane/
    QString hidden_dir() const;
    QString logs_dir() const;
    QString recovery_dir() const;
    QString recovery_file(const QString& file_name) const;
    QString recovery_draft() const { return recovery_file(RECOVERY_DRAFT_FILE); }
    QString kept_recovery_draft() const { return recovery_file(KEPT_RECOVERY_DRAFT_FILE); }
    QString book_backups_dir() const;
    QString restore_rollbacks_dir() const;
    QString novel_history_dir() const;
    QString restore_journal() const;                // restore_journal.json
    QString operation_journal() const;              // operation_journal.json
    // The copy of the n-th file outside data/ an operation writes: operation_journal.kept_<n>.json.
    QString operation_kept_file(int number) const;
    QString book_lock() const;                      // book.lock
    QString book_lock_guard() const;                // book.lock.takeover
    QString opening_notice() const;                 // opening_notice.json
    QString linked_updates_dir() const;             // linked_updates
    QString linked_update_history() const;          // linked_updates/history.json
    QString analysis_import_history_dir() const;
    QString story_analysis_history_dir() const;
    QString ai_debug_history_dir() const;
    QString cache_dir() const;
    QString segment_cache_dir() const;              // cache/segments
    // One file per segment of the AI context cache: cache/segments/<segment>.json.
    QString segment_cache_file(const QString& segment) const;
    QString fast_novel_cache() const;               // cache/fast_novel_cache.json
    QString manuscript_classification_cache_dir() const;
    // The first stage of a manuscript analysis keeps one cache file per source:
    // cache/manuscript_classification/<source identity>.json.
    QString manuscript_classification_cache_file(const QString& source_identity) const;
    QString author_analysis_memory() const;         // cache/author_analysis_memory.json
    QString article_analysis_cache_dir() const;
    // The fast article analysis keeps one folder per mode ("own", "external") and in it one file
    // per identity: cache/article_analysis/<mode>/<identity>.json.
    QString article_analysis_cache_mode_dir(const QString& mode) const;
    QString article_analysis_cache_file(const QString& mode, const QString& identity) const;

    // ---- exports/
    QString exports_dir() const;

    // ---- the shared libraries
    // Their folder when this book is the per-user folder (a packaged run): directly in the book.
    QString references_dir() const;
    // Their folder when this book is the source checkout: inside its hidden folder.
    QString hidden_references_dir() const;

private:
    QString joined(const QString& relative) const;

    QString root_;
};
