#pragma once
// What the first, rule-only stage of a manuscript analysis finds: per chapter its key sentences,
// event lines and own candidates, and one merged, classified candidate list. Each record converts
// to and from its JSON object (the stage's cache keeps chapter scans in a compact form of its own,
// fast_classification_cache.h). From a finished result come two texts: the preview the author
// reads after a scan, and the compact evidence packet that the model receives instead of the
// manuscript.
#include "app/common/json_text.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct ClassificationEvidence {
    QString chapter_title{};
    QString excerpt{};  // a sentence or an evidence text of the chapter (at most 220 characters from a scan)
    QString reason{};   // why the rule or recogniser took the candidate

    // {"chapter_title", "excerpt", "reason"}
    ordered_json to_dict() const;
    // The same object to a JsonTreeBuilder (or a StoreJsonWriter, for a file's text).
    template <typename Out>
    void write_json(Out& out) const;
    // Every value taken as text; a missing or null one is empty. Not an object: ValueError.
    static ClassificationEvidence from_dict(const ordered_json& data);

    bool operator==(const ClassificationEvidence& other) const = default;
};

struct ClassificationCandidate {
    // The stage's own categories with their labels, in the order they are listed.
    static const QList<QPair<QString, QString>> CATEGORY_LABELS;
    static inline const QString CHARACTER = QStringLiteral("character");
    static inline const QString EQUIPMENT = QStringLiteral("equipment");
    static inline const QString SKILL = QStringLiteral("skill");
    static inline const QString MONSTER = QStringLiteral("monster");
    static inline const QString PET = QStringLiteral("pet");
    static inline const QString LOCATION = QStringLiteral("location");
    static inline const QString FACTION = QStringLiteral("faction");
    static inline const QString LINK = QStringLiteral("link");

    // The four statuses with their labels, in status order of the preview's count line.
    static const QList<QPair<QString, QString>> STATUS_LABELS;
    static inline const QString NEW = QStringLiteral("new");
    static inline const QString EXISTING = QStringLiteral("existing");
    static inline const QString CONFLICT = QStringLiteral("conflict");
    static inline const QString REVIEW = QStringLiteral("review");

    static inline const QString HIGH = QStringLiteral("高");
    static inline const QString MEDIUM = QStringLiteral("中");
    static inline const QString LOW = QStringLiteral("低");

    // At most this many evidences are kept in a merged candidate.
    static constexpr int MAX_MERGED_EVIDENCES = 5;

    QString category{};    // a key of CATEGORY_LABELS or a category the book already uses (timeline, custom_…)
    QString name{};        // as spelled in the text; a link: "source — relation → target"
    QString confidence{};  // HIGH, MEDIUM or LOW
    QString status = REVIEW;
    int occurrences = 0;
    QList<ClassificationEvidence> evidences{};

    // (category, case-folded name): candidates with one key are one finding.
    std::pair<QString, QString> key() const;

    // The name of a link: the source name, " —", the relation, "→ " and the target name.
    static QString link_name(const QString& source, const QString& relation, const QString& target);
    // The three parts of a link name, each trimmed; nullopt when it has no "—" with a "→" after it.
    struct LinkParts {
        QString source;
        QString relation;
        QString target;
    };
    static std::optional<LinkParts> link_parts(const QString& name);

    // Every field under its own name in field order, evidences as objects.
    ordered_json to_dict() const;
    template <typename Out>
    void write_json(Out& out) const;
    // Texts as text (missing or null: empty), a missing status `review`, `occurrences` a whole
    // number (missing: 0), evidence entries that are not objects skipped. ValueError when the value
    // is not an object, when `occurrences` is no whole number of at least 0, and when the category
    // or the confidence is missing or empty: a candidate without them cannot be classified, so the
    // cache entry that holds one is treated as unusable rather than given made-up values.
    static ClassificationCandidate from_dict(const ordered_json& data);

    bool operator==(const ClassificationCandidate& other) const = default;
};

// The label of a category key (the key itself for a category outside CATEGORY_LABELS) and of a status
// (likewise the key itself when unknown).
QString classification_category_label(const QString& category);
QString classification_status_label(const QString& status);

struct ChapterScan {
    static constexpr int MAX_SUMMARY_CHARS = 1500;
    static constexpr int MAX_KEY_SENTENCES = 10;
    static constexpr int MAX_EVENT_LINES = 30;

    QString unit_id{};        // the chapter's position, ":" and its case-folded title
    QString chapter_title{};
    QString digest{};         // of the chapter's content and summary
    int characters = 0;       // non-white-space characters of the content
    QString summary{};        // at most MAX_SUMMARY_CHARS
    QStringList key_sentences{};   // at most MAX_KEY_SENTENCES, in text order
    QStringList event_evidence{};  // at most MAX_EVENT_LINES structured event lines
    QList<ClassificationCandidate> candidates{};  // the chapter's own, unmerged

    // Every field under its own name in field order.
    ordered_json to_dict() const;
    // The same object to a JsonTreeBuilder (or a StoreJsonWriter, for a file's text).
    template <typename Out>
    void write_json(Out& out) const;
    // As ClassificationCandidate::from_dict: texts as text, list entries as text (a value that is no
    // list reads as an empty list), candidate entries that are not objects skipped. ValueError when
    // the value is not an object, when `characters` is no whole number of at least 0, and whatever a
    // candidate entry raises.
    static ChapterScan from_dict(const ordered_json& data);

    bool operator==(const ChapterScan& other) const = default;
};

struct FastClassificationResult {
    // The packet's budget never falls below this many characters.
    static constexpr int MIN_EVIDENCE_BUDGET = 8000;
    static constexpr int DEFAULT_EVIDENCE_BUDGET = 100000;

    QString source_label{};    // the source path or label
    QString source_digest{};   // 64 hex digits
    QList<ChapterScan> chapters{};                  // in document order
    QList<ClassificationCandidate> candidates{};    // merged and classified, in status order
    int cache_hits = 0;
    int analyzed_chapters = 0;
    double elapsed_seconds = 0;

    // The chapters' characters added up.
    qint64 total_chars() const;
    // Status -> number of candidates; a status without candidates is absent.
    QMap<QString, int> status_counts() const;

    // The preview shown after a scan. `status` "all" lists every candidate, a status only those that
    // have it.
    QString preview_text(const QString& status = QStringLiteral("all")) const;
    // The classification evidence packet within a budget of max(MIN_EVIDENCE_BUDGET, max_chars)
    // characters. It always ends with its whole section of rules against invention; what stands
    // before that section is cut when the whole would exceed the budget.
    QString ai_evidence_text(int max_chars = DEFAULT_EVIDENCE_BUDGET) const;
};
