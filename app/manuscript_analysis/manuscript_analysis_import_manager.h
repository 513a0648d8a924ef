#pragma once
// Writes an approved manuscript-analysis proposal into the book: chapters into novel.json,
// characters, world entries, map entries and entity links into their stores, then brings the
// relationship graph up to date.
//
// The book's story data is guarded as one: the state digest taken when the proposal was made must
// still hold (or the author confirmed the state the book is in now), a zip snapshot of the seven
// guarded files goes into the hidden book folder before anything is written, the stores are
// written in a fixed order and read back to compare their counts, and any failure puts the
// snapshot back. The locks of all seven files are held from the digest to the end of a restore, so
// no other writer of this process comes in between (a restore puts back only those seven). From the
// first write to the last an operation journal names the snapshot, so that a kill in between is put
// back by the next opening. `apply` never raises: what happened is in the result's errors, warnings
// and checks.
#include "app/books/book_paths.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class ManuscriptAnalysisImportManager {
public:
    // The import options; any other key passed in is ignored.
    static inline const QString CHAPTERS = QStringLiteral("chapters");
    static inline const QString CHARACTERS = QStringLiteral("characters");
    static inline const QString WORLD = QStringLiteral("world");
    static inline const QString MAP = QStringLiteral("map");
    static inline const QString LINKS = QStringLiteral("links");
    static inline const QStringList VALID_OPTIONS = {CHAPTERS, CHARACTERS, WORLD, MAP, LINKS};

    // Snapshot archives (see data_files_snapshot): SNAPSHOT_PREFIX + local time + "_" + 8 hex digits
    // + ".zip"; the last entry names the files stored before it.
    static inline const QString SNAPSHOT_PREFIX = BookPaths::ANALYSIS_IMPORT_SNAPSHOT_PREFIX;

    // The custom fields of a character card that identity updates write, each kept to its last
    // MAX_IDENTITY_TEXT characters.
    static inline const QString HISTORY_FIELD = QStringLiteral("身分更新歷程");
    static inline const QString EVIDENCE_FIELD = QStringLiteral("身分判定證據");
    static constexpr qsizetype MAX_IDENTITY_TEXT = 20000;

    // The book folder is resolved; nothing is read yet.
    explicit ManuscriptAnalysisImportManager(const QString& project_root);
    virtual ~ManuscriptAnalysisImportManager() = default;

    const QString& project_root() const { return project_root_; }
    // .solvane/analysis_import_history of the book.
    QString snapshot_root() const;

    // The state digest of the book now (ManuscriptAnalysisEngine::project_state_digest); a guarded
    // file that exists and cannot be read raises its RuntimeError.
    QString current_state_digest() const;
    // Whether that digest differs from the proposal's target_state_digest (raises as above).
    bool project_has_changed(const ManuscriptAnalysisProposal& proposal) const;

    // Writes the chosen kinds of the proposal. `confirmed_state_digest` is the digest the author
    // confirmed after being told the book changed since the analysis; it counts only while the book
    // is still in that state. With `overwrite_existing` a record of the same name is updated in
    // place: it keeps its id and whatever the analysis cannot supply (stored texts where the
    // incoming one is empty, stored custom fields, tags and aliases, a map entry's place, size and
    // colour, a chapter's stored notes). Never raises.
    AnalysisApplyResult apply(const ManuscriptAnalysisProposal& proposal, const QSet<QString>& options,
                              const std::optional<QString>& confirmed_state_digest = std::nullopt,
                              bool overwrite_existing = false) const;

    // Where a test makes the import fail: step_reached is called as each of these begins.
    enum class Step { Snapshot, WriteCharacters, WriteWorld, WriteMap, WriteChapters, WriteLinks, SaveGraph, VerifyCounts };

protected:
    // Test seam; does nothing here. An exception thrown from it fails the step that was beginning.
    virtual void step_reached(Step step) const;

private:
    QString write_snapshot() const;
    // Puts every guarded file back as the snapshot holds it, going on after a file fails; raises
    // RuntimeError naming each file left unrestored with its cause.
    void restore_snapshot(const QString& snapshot_path) const;

    QString project_root_;
};
