#pragma once
// The result of a fast, rule-only scan of the author's chapters or of an outside article: per-unit
// measurements (the unit of the scan cache) and the two texts rendered from them, the report shown
// to the author and the compact evidence packet handed to the AI in place of the full text.
//
// Every length, count of "字" and cut counts Unicode code points.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Name -> number of occurrences, in the order in which the names were tried.
using NameCounts = QList<QPair<QString, qint64>>;

// One unit of text to scan: a chapter, or a section of an outside article.
class ArticleUnit {
public:
    ArticleUnit(QString unit_id, QString title, QString text, QString summary = QString());

    const QString& unit_id() const { return unit_id_; }
    const QString& title() const { return title_; }
    const QString& text() const { return text_; }
    const QString& summary() const { return summary_; }

private:
    QString unit_id_;
    QString title_;
    QString text_;
    QString summary_;
};

// The measurements of one unit, as the cache keeps them.
struct UnitAnalysis {
    QString unit_id;
    QString title;
    QString digest;
    qint64 characters = 0;
    qint64 paragraphs = 0;
    qint64 sentences = 0;
    qint64 dialogue_characters = 0;
    double average_sentence_length = 0.0;
    QStringList repeated_sentences;
    NameCounts known_entities;
    QString source_summary;
    QStringList key_evidence;

    // The fields above, in this order.
    ordered_json to_dict() const;
    // Each key with its default when missing or null. Raises ValueError when a value cannot be
    // converted (a count that is not a whole number, a list that is not a list, ...).
    static UnitAnalysis from_dict(const ordered_json& data);

    bool operator==(const UnitAnalysis&) const = default;
};

struct ArticleFastAnalysis {
    static inline const QString OWN = QStringLiteral("own");
    static inline const QString EXTERNAL = QStringLiteral("external");
    static constexpr int DEFAULT_MAX_CHARS = 24000;

    QString source_mode;
    QString source_label;
    QString source_digest;
    QList<UnitAnalysis> units;
    qint64 cache_hits = 0;
    qint64 analyzed_units = 0;
    double elapsed_seconds = 0.0;
    QStringList warnings;

    // Sums over the units.
    qint64 characters() const;
    qint64 paragraphs() const;
    qint64 sentences() const;
    // Dialogue characters over all characters; 0.0 for no characters.
    double dialogue_ratio() const;
    // The units' counts added up, highest first; equal counts in order of first appearance.
    NameCounts known_entities() const;
    // Ranked by the number of units that list each one, highest first, equal ranks in order of
    // first appearance; at most 20.
    QStringList repeated_sentences() const;

    // The report shown to the author.
    QString evidence_text() const;
    // The evidence packet: at most max(max_chars, 4000) characters; the closing limits block always
    // stays whole (unit blocks are cut to make room for it). Never holds the chapters' full text.
    QString ai_evidence_text(qint64 max_chars = DEFAULT_MAX_CHARS) const;
};
