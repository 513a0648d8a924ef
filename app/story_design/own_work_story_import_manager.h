#pragma once
// Writes what the author confirmed of a story-analysis proposal into the book's story design.
//
// The author picks the categories (blueprint, style, beats, foreshadows) and whether filled fields
// and records of the same title may be overwritten; without overwriting only empty fields are
// filled and records under new titles added. The whole design is saved as a snapshot in the hidden
// book folder first, the merged design is read back and compared after writing, and on any failure
// the previous design is written back. Failures come back in the result, never as exceptions.
#include "app/story_design/own_work_story_proposal.h"
#include "app/story_design/story_design_repository.h"

#include <QMap>
#include <QString>
#include <QStringList>

struct StoryAnalysisApplyResult {
    QString snapshot_path;  // empty until the snapshot is written
    QMap<QString, int> added{{QStringLiteral("beats"), 0}, {QStringLiteral("foreshadows"), 0}};
    // For the blueprint and the style 1 when at least one field changed.
    QMap<QString, int> updated{{QStringLiteral("blueprint"), 0}, {QStringLiteral("style"), 0},
                               {QStringLiteral("beats"), 0}, {QStringLiteral("foreshadows"), 0}};
    // Fields for the blueprint and the style, records for beats and foreshadows.
    QMap<QString, int> skipped{{QStringLiteral("blueprint"), 0}, {QStringLiteral("style"), 0},
                               {QStringLiteral("beats"), 0}, {QStringLiteral("foreshadows"), 0}};
    QStringList errors;

    bool passed() const { return errors.isEmpty(); }
    // All values of `added` and `updated` added up.
    int change_count() const;
    // `skipped` added up over the distinct names given (an unknown name counts 0).
    int skipped_for(const QStringList& options) const;
    // The failure list, the no-change text or the four count lines, as the page shows them.
    QString summary() const;
};

class OwnWorkStoryImportManager {
public:
    static inline const QStringList VALID_OPTIONS = {QStringLiteral("beats"), QStringLiteral("style"),
                                                     QStringLiteral("blueprint"), QStringLiteral("foreshadows")};
    static inline const QString SNAPSHOT_PREFIX = QStringLiteral("before_story_analysis_");

    // `project_root` is the book folder (made absolute); snapshots go to its
    // BookPaths::story_analysis_history_dir().
    OwnWorkStoryImportManager(const QString& project_root, const StoryDesignRepository& repository);

    // Merges the chosen categories of `proposal` into the design as stored now. Options outside
    // VALID_OPTIONS are ignored; with none left, nothing is read or written. Otherwise one snapshot
    // "before_story_analysis_<local time>_<8 hex>.json" of the design is left behind, also when
    // nothing changes. The file stays locked from the read to the last write, so no other writer in
    // this process interleaves.
    StoryAnalysisApplyResult apply(const OwnWorkStoryProposal& proposal, const QStringList& options,
                                   bool overwrite_existing = false) const;

    const QString& project_root() const { return project_root_; }
    QString snapshot_dir() const;

private:
    QString write_snapshot(const StoryDesignDocument& design) const;

    QString project_root_;
    StoryDesignRepository repository_;
};
