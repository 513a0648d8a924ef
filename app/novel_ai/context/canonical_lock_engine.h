#pragma once
// The rule engine that keeps AI prose inside the book's canon. Before writing, `build` reads the
// cached segments and gives a lock for one chapter: a short text of the canon facts that matter
// there (focus characters with their ledger state, the most relevant world entries, time and place
// of this and the previous chapter, three hard rules), the sets of every known name and a hash of
// the data it came from. After writing, `scan_new_facts` looks for abilities, items, persons and
// places that a text introduces with typical verbs and that the canon does not know, and reports
// them for the author to confirm. It never calls a model and never writes a store.
//
// Threads: an engine holds only the book folder and its cache object; every build re-reads the
// segments (a cold cache derives the whole book: run it off the GUI thread). The scan is pure.
#include "app/novel_ai/context/segmented_novel_cache.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class ValidatedBookRoot;

// A fact that a text introduces and the canon does not hold. Immutable.
struct NewFactCandidate {
    static inline const QString DEFAULT_CONFIDENCE = QStringLiteral("中");

    QString category;  // "能力／技能", "物品／裝備", "人物" or "地點"
    QString name;
    QString evidence;  // the passage around the match, white space folded
    QString confidence = DEFAULT_CONFIDENCE;

    // "[category] name｜evidence｜可信度：confidence"
    QString to_text() const;
};

// The candidates of one scan (at most MAX_CANDIDATES, in the order found) and the checks it ran.
struct NewFactReport {
    static constexpr int MAX_CANDIDATES = 50;

    QList<NewFactCandidate> candidates;
    QStringList checks;

    bool requires_confirmation() const { return !candidates.isEmpty(); }
    QString to_text() const;
};

// The canon of one chapter as the program read it. Immutable.
struct CanonicalLock {
    static inline const QString HEADER = QStringLiteral("【寫作前正典鎖定｜規則引擎】");

    QString chapter_id;  // empty for a lock without a chapter
    QString text;
    QSet<QString> character_names;  // names and aliases, trimmed, non-empty
    QString ability_text;           // every character's abilities joined by newlines
    QSet<QString> item_names;       // world entries of the item and equipment categories
    QSet<QString> location_names;   // world entries of the location category and every map entry
    QSet<QString> setting_names;    // world entries of every other category
    QString source_hash;            // 64 lower-case hex digits over the data the lock came from

    // The header, the counts, the rule that the AI may not rewrite the values, a blank line and text.
    QString summary() const;
};

class CanonicalLockEngine {
public:
    static const QStringList GENERIC_CANDIDATES;
    static inline const QString ABILITY_CATEGORY = QStringLiteral("能力／技能");
    static inline const QString ITEM_CATEGORY = QStringLiteral("物品／裝備");
    static inline const QString PERSON_CATEGORY = QStringLiteral("人物");
    static inline const QString LOCATION_CATEGORY = QStringLiteral("地點");

    // The ValueError of an invalid book folder passes.
    explicit CanonicalLockEngine(const QString& project_root);
    // For a folder that BookManager has validated already: reads no data file.
    explicit CanonicalLockEngine(const ValidatedBookRoot& project_root);

    const QString& project_root() const { return cache_.project_root(); }

    // Errors of the cache (an unreadable store during a rebuild, a segment that cannot be written)
    // propagate; no lock is made.
    CanonicalLock build(const QString& chapter_id, const QString& requirement = QString()) const;

    // Never fails, whatever the text.
    static NewFactReport scan_new_facts(const QString& text, const CanonicalLock& lock);

private:
    SegmentedNovelCache cache_;
};
