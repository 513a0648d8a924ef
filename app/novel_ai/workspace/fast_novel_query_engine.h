#pragma once
// Answers questions about the book's data without a model: abilities, age, relations, state,
// place or items of a character, how long one has been absent, who appeared in the last chapter,
// word counts, foreshadows, setting entries, repeated sentences, where something happens, name
// searches. It reads the fast cache (NovelFastCache) and, for "in which chapter" questions, the
// event segment of the segmented source cache; it keeps nothing between questions.
//
// Threads: a question may take a cache rebuild (seconds on a large book), so its page asks it in a
// background job, one question at a time per engine.
#include "app/common/json_text.h"

#include <QList>
#include <QString>

#include <memory>

class NovelFastCache;
class SegmentedNovelCache;

// One answer. Immutable.
struct FastQueryResult {
    QString answer;
    QString route;          // the source and rule that answered, shown to the author
    double elapsed_ms = 0;  // from the start of the question to the answer
    bool cache_hit = false; // nothing had to be rebuilt
};

class FastNovelQueryEngine {
public:
    struct FieldRoute {
        QString keyword;
        const char* field;
        QString label;
    };
    // The character-field questions, in the order their keywords are tried.
    static const QList<FieldRoute> FIELD_ROUTES;
    static constexpr int MAX_LISTED = 30;
    static constexpr int MAX_NAME_LINES = 50;

    // Checks that the folder holds the book's files, without reading them (BookManager's ValueError
    // passes); a store that cannot be read is the failure of the question that reads it.
    explicit FastNovelQueryEngine(const QString& project_root);
    ~FastNovelQueryEngine();
    FastNovelQueryEngine(const FastNovelQueryEngine&) = delete;
    FastNovelQueryEngine& operator=(const FastNovelQueryEngine&) = delete;

    // ValueError "請輸入要查詢的小說資料。" for a blank question; the RuntimeError of a store, of the
    // custom categories or of a cache write during a rebuild passes. `force_refresh` rebuilds both
    // the fast cache and the event segment.
    FastQueryResult ask(const QString& question, bool force_refresh = false);

    NovelFastCache& cache() { return *cache_; }

    // The answer of the keyword routes over cache data (no file read); `route` receives the rule.
    static QString answer_from_data(const ordered_json& data, const QString& question, QString& route);
    // The answer of an event look-up over the event segment's payload.
    static QString answer_from_events(const ordered_json& payload, const QStringList& row_texts, const QString& question);

private:
    std::unique_ptr<NovelFastCache> cache_;
    std::unique_ptr<SegmentedNovelCache> segments_;
};
