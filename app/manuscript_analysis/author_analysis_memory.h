#pragma once
// What the author has accepted from manuscript analyses of one book: the names (with their
// categories and aliases) of the characters, world entries and map entries that were imported, the
// links imported by name, and the choices of the last import. No prose is kept. The first stage of
// the analysis adds every remembered name to the names it knows, and the analysis page presets its
// choices from the last ones.
//
// One JSON file in the book's cache folder, read afresh by every operation. Reading never fails:
// a file that is missing, unreadable, not an object or of another version is an empty memory, and
// a part of the wrong type is an empty part.
#include "app/common/json_text.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

struct ManuscriptAnalysisProposal;

class AuthorAnalysisMemory {
public:
    static constexpr int VERSION = 1;
    static constexpr int MAX_RELATIONS = 1000;
    static constexpr int MAX_ALIASES = 50;
    // Names and aliases shorter than this are not remembered.
    static constexpr int MIN_NAME_CHARS = 2;
    // The import options (the import's own list) and the keys of the analysis depths.
    static const QStringList& VALID_OPTIONS;
    static const QStringList VALID_DEPTHS;
    static inline const QString DEFAULT_DEPTH = QStringLiteral("standard");

    // Case-folded name or alias -> the categories under which it was accepted.
    using CatalogEntries = QHash<QString, QSet<QString>>;

    struct Preferences {
        QString depth;
        QSet<QString> options;
        bool overwrite = false;
    };

    // What the author chose for the import being recorded.
    struct Acceptance {
        QSet<QString> options{};
        QString depth{};
        bool overwrite = false;
    };

    // Binds to the book folder (made absolute); reads nothing yet.
    explicit AuthorAnalysisMemory(const QString& project_root);

    const QString& path() const { return path_; }

    CatalogEntries catalog_entries() const;
    // Depth `standard`, all options and no overwrite unless the file says otherwise.
    Preferences preferences() const;
    // Remembers the proposal's records of the chosen kinds and the choices, as one read and write of
    // the file under its lock. A failed write raises RuntimeError with the cause and leaves the old
    // file as it was.
    void record_acceptance(const ManuscriptAnalysisProposal& proposal, const Acceptance& acceptance) const;

    // The file's rules apart from the file. memory_from_bytes gives the stored object when it is a
    // usable memory, otherwise a new, empty one; the others work on such an object.
    static ordered_json new_memory();
    static ordered_json memory_from_bytes(const QByteArray& bytes);
    static CatalogEntries catalog_entries_of(const ordered_json& memory);
    static Preferences preferences_of(const ordered_json& memory);
    static void add_acceptance(ordered_json& memory, const ManuscriptAnalysisProposal& proposal,
                               const Acceptance& acceptance);

private:
    ordered_json read() const;

    QString path_;
};
