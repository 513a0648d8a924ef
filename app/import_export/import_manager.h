#pragma once
// Writes an ImportProposal into the book's novel.json, under the hash guard and a snapshot taken
// first, checks what was written and puts the snapshot back when anything fails.
#include "app/common/apply_result.h"
#include "app/import_export/import_proposal.h"

#include <QString>
#include <QStringList>

class ImportManager {
public:
    static inline const QString APPEND = QStringLiteral("append");
    static inline const QString APPEND_UNIQUE = QStringLiteral("append_unique");
    static inline const QString OVERWRITE_TITLES = QStringLiteral("overwrite_titles");
    static inline const QString REPLACE = QStringLiteral("replace");
    static inline const QStringList MODES = {APPEND, APPEND_UNIQUE, OVERWRITE_TITLES, REPLACE};

    // The stored novel is <book_root>/data/novel.json; snapshots go to the book's novel history.
    explicit ImportManager(const QString& book_root);
    virtual ~ImportManager() = default;

    // `mode` is one of MODES. Never raises: refusals and failures are errors of the result.
    ApplyResult apply(const ImportProposal& proposal, const QString& mode) const;

    QString book_root;
    QString storage_path;

protected:
    // Writes the new novel; the seam through which tests make the write fail.
    virtual void save_document(const NovelDocument& document) const;
};
