#pragma once
// Stage 1 of the manuscript analysis: a rule scan, without any model, of an outside manuscript, the
// whole book or one chapter. Each chapter is condensed into its own candidates, key sentences and
// event lines; the chapters' candidates are then merged, alias-folded and classified against the
// names the book already knows (new, existing, conflict, review).
//
// The only file written is the per-source cache in the book's hidden folder, which keeps every
// chapter scan keyed by its position, title and text, so that a later scan of the same source
// analyses only what changed. The classifier holds no widget: a page may run scan() in a worker,
// one scan at a time.
#include "app/common/token_scanner.h"
#include "app/manuscript_analysis/author_analysis_memory.h"
#include "app/manuscript_analysis/fast_classification_cache.h"
#include "app/manuscript_analysis/fast_classification_result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct EntityRecognitionResult;
class ManuscriptSemanticPipeline;
class NarrativeEventRecognitionResult;
struct Chapter;
struct ImportProposal;
struct NovelDocument;

// The names a book knows before a scan: case-folded name -> its raw store categories, in the order
// the names were first added. One multi-word scanner finds all of them in a text in one pass.
class StageOneCatalog {
public:
    void add(const QString& folded_name, const QString& category);
    // Builds the scanner; call once after the last add.
    void finish();

    const QStringList& names() const { return names_; }
    // The categories of a case-folded name in the order they were added (empty when unknown).
    QStringList categories(const QString& folded_name) const { return categories_.value(folded_name); }
    bool contains(const QString& folded_name) const { return categories_.contains(folded_name); }
    const TokenScanner& scanner() const { return scanner_; }
    // SHA-256 of the catalog as one line of JSON: names sorted, each with its sorted categories.
    QString digest() const;

private:
    QStringList names_;
    QHash<QString, QStringList> categories_;
    TokenScanner scanner_;
};

class FastManuscriptClassifier {
public:
    static constexpr int CACHE_VERSION = FastClassificationCache::VERSION;
    // A cache file larger than this is not read (it counts as empty). A 3,000,000-character book
    // with a full story database writes a few megabytes, so only an absurd file is refused.
    static constexpr qint64 MAX_CACHE_BYTES = 200'000'000;
    static constexpr qsizetype MIN_SENTENCE_CHARS = 6;
    static constexpr qsizetype MAX_SENTENCE_CHARS = 220;
    static constexpr qsizetype MAX_EXCERPT_CHARS = 220;
    static constexpr qsizetype MAX_EVENT_EVIDENCE_CHARS = 160;
    static constexpr qsizetype MAX_CANDIDATE_CHARS = 40;

    static const QStringList TITLE_SUFFIXES;
    static const QStringList SKILL_SUFFIXES;
    static const QStringList MONSTER_SUFFIXES;
    static const QStringList PET_SUFFIXES;
    static const QStringList FACTION_SUFFIXES;
    static const QStringList BLOCKED_WORDS;
    static const QStringList CUE_WORDS;

    struct Rule {
        QString category;
        QString confidence;  // high or medium
        QString pattern;
        QString reason;
    };
    static const QList<Rule>& RULES();

    // Builds the book's rule pipeline and its analysis memory; reads no store yet.
    explicit FastManuscriptClassifier(const QString& project_root);
    ~FastManuscriptClassifier();
    FastManuscriptClassifier(const FastManuscriptClassifier&) = delete;
    FastManuscriptClassifier& operator=(const FastManuscriptClassifier&) = delete;

    const QString& project_root() const { return project_root_; }
    // The cache file of a source (its path and novel title).
    QString cache_path(const QString& source_path, const QString& novel_title) const;

    // Scans the proposal's document. A book store that exists but cannot be read fails the scan
    // with that store's message before anything is written (every known name would otherwise look
    // new); a cache that cannot be read never does. RuntimeError when the cache cannot be written.
    FastClassificationResult scan(const ImportProposal& import_proposal);
    // The merged, classified candidates of one saved chapter (its id as the unit id), with a fresh
    // catalog and without the cache.
    QList<ClassificationCandidate> scan_chapter(const Chapter& chapter);

    static QString source_digest_for_document(const NovelDocument& document);
    static QString chapter_digest(const QString& content, const QString& summary);
    static QString unit_id(int position, const QString& title);
    static QString source_identity(const QString& source_path, const QString& novel_title);

    // The book's known names: characters (names and alias pieces), world entries, map entries and
    // the analysis memory. A store that cannot be read raises its RuntimeError.
    StageOneCatalog build_catalog() const;

    // ---- The chapter scan and its rules.
    ChapterScan _scan_chapter(const QString& unit_id, const Chapter& chapter, const QString& digest,
                              const StageOneCatalog& catalog);
    QList<ClassificationCandidate> _entity_candidates(const QString& text, const QString& chapter_title,
                                                      const EntityRecognitionResult* result);
    QStringList _event_evidence(const QString& text, const NarrativeEventRecognitionResult* result);
    static QString _normalized_category(const QString& category);
    static bool _valid_typed_candidate(const QString& category, const QString& name);
    static bool _valid_candidate(const QString& name);
    static QString _clean_candidate(const QString& value);
    static QString _evidence_sentence(const QStringList& sentences, const QString& name);
    static QStringList _sentences(const QString& content);
    static QStringList _key_sentences(const QStringList& sentences, const StageOneCatalog& catalog);
    static QString _display_name(const QString& folded_name, const QString& text, const QString& folded_text);

    // ---- Merge, folding and statuses.
    static QList<ClassificationCandidate> merge_and_classify(const QList<ChapterScan>& chapters,
                                                             const StageOneCatalog& catalog);
    static void fold_aliases(QList<ClassificationCandidate>& candidates, const StageOneCatalog& catalog);

private:
    ManuscriptSemanticPipeline& pipeline();

    QString project_root_;
    std::unique_ptr<ManuscriptSemanticPipeline> pipeline_;
    AuthorAnalysisMemory memory_;
};
