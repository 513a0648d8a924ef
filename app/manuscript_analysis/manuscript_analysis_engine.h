#pragma once
// Stage 2 of the manuscript analysis: the model reads the stage-1 evidence packet in chunks and its
// answers become one proposal, stamped with the digest of the book's story data at that moment so
// that an import can tell whether the book changed in between.
#include "app/books/book_paths.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"
#include "app/world/world_schema_registry.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class NovelProvider;
struct FastClassificationResult;
struct ImportProposal;

class ManuscriptAnalysisEngine {
public:
    // Settings of the two model calls of a chunk.
    static constexpr int ANALYSIS_NUM_CTX = 32768;
    static constexpr int REPAIR_NUM_CTX = 8192;
    static constexpr int NUM_PREDICT = 3500;
    static constexpr double ANALYSIS_TIMEOUT = 360;
    static constexpr double REPAIR_TIMEOUT = 180;
    // How much of a failed answer the repair prompt quotes, in characters.
    static constexpr qsizetype REPAIR_ANSWER_CHARS = 28000;

    using CancelCheck = std::function<bool()>;
    // (chunk number from 1, chunk count, what is being done)
    using ProgressCallback = std::function<void(int, int, const QString&)>;

    // How much of the evidence packet one analysis sends, and in what pieces.
    struct Depth {
        QString key;
        QString label;
        int max_chars;    // the packet's budget
        int chunk_chars;  // the length of one chunk
        int max_chunks;
    };
    static inline const QList<Depth> DEPTHS = {
        {QStringLiteral("quick"), QStringLiteral("快速"), 45000, 15000, 3},
        {QStringLiteral("standard"), QStringLiteral("標準"), 100000, 16000, 7},
        {QStringLiteral("complete"), QStringLiteral("完整"), 200000, 18000, 12},
    };
    // The depth of a key; an unknown key is the standard depth.
    static const Depth& depth(const QString& key);

    // The book's data files (in its data folder) whose bytes make up the state digest, in the
    // order they are fed to it. An import snapshots the same files.
    static inline const QStringList DATA_FILES = {
        BookPaths::CHARACTERS_FILE, BookPaths::NOVEL_FILE,          BookPaths::WORLD_FILE,
        BookPaths::CUSTOM_CATEGORIES_FILE, BookPaths::MAP_FILE, BookPaths::CHARACTER_RELATIONS_FILE,
        BookPaths::ENTITY_LINKS_FILE};

    // SHA-256 (lower-case hex) over DATA_FILES: for each in order, its file name's UTF-8 bytes and
    // then the file's bytes (nothing for a missing file). A file that exists and cannot be read
    // raises RuntimeError with the cause, so that a digest is never taken of what could not be seen.
    static QString project_state_digest(const QString& project_root);

    // Built by the page once per book. Reads the book's world categories; a categories file that
    // cannot be read does not stop the construction: the engine then has no registry (and refuses
    // to analyse) until reload_schema() succeeds.
    ManuscriptAnalysisEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider);

    const QString& project_root() const { return project_root_; }
    // The book's world categories as last read; null while they could never be read.
    const WorldSchemaRegistry* schema_registry() const { return schema_registry_ ? &*schema_registry_ : nullptr; }
    // The entity reference types a proposed link may use: character, graph_character, "world:" and
    // every category key of the registry, map:region, map:faction and map:city.
    const QSet<QString>& allowed_link_types() const { return allowed_link_types_; }
    // Reads the categories again (the page does so before each analysis, so that a category added
    // since is known) and rebuilds the link types. A file that cannot be read raises its
    // RuntimeError and leaves the registry and the link types as they were.
    void reload_schema();

    // Stage 2 of one analysis; see the .cpp for its steps. `fast_scan` null: no stage-1 result.
    // Raises RuntimeError for a missing or stale scan, an empty packet, a stop ("小說分析已停止。")
    // and whatever a first call of a chunk raises (GenerationCancelledError included); an
    // unreadable answer is not an error. Writes nothing.
    ManuscriptAnalysisProposal analyze(const ImportProposal& import_proposal, const FastClassificationResult* fast_scan,
                                       const QString& depth = QStringLiteral("standard"),
                                       const CancelCheck& cancel_check = {},
                                       const ProgressCallback& progress_callback = {}) const;

    // The prompt of one chunk and the prompt that asks for a failed answer to be repaired.
    static QString analysis_prompt(int chunk_number, int chunk_count, const QList<CategorySchema>& schemas,
                                   const QString& chunk);
    static QString repair_prompt(const QString& answer);
    // The evidence text cut into consecutive pieces of `chunk_chars` characters.
    static QStringList chunks_of(const QString& evidence, int chunk_chars);

private:
    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::optional<WorldSchemaRegistry> schema_registry_;
    QString schema_error_;  // why the categories could not be read, while there is no registry
    QSet<QString> allowed_link_types_;
};
