#pragma once
// Stage 2 of the manuscript analysis: the model reads the stage-1 evidence packet in chunks and its
// answers become one proposal, stamped with the digest of the book's story data at that moment so
// that an import can tell whether the book changed in between.
#include <QList>
#include <QString>
#include <QStringList>

class ManuscriptAnalysisEngine {
public:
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
        QStringLiteral("characters.json"), QStringLiteral("novel.json"),          QStringLiteral("world.json"),
        QStringLiteral("custom_categories.json"), QStringLiteral("map.json"), QStringLiteral("character_relations.json"),
        QStringLiteral("entity_links.json")};

    // SHA-256 (lower-case hex) over DATA_FILES: for each in order, its file name's UTF-8 bytes and
    // then the file's bytes (nothing for a missing file). A file that exists and cannot be read
    // raises RuntimeError with the cause, so that a digest is never taken of what could not be seen.
    static QString project_state_digest(const QString& project_root);
};
