#pragma once
// Reads one request of the AI creation centre in plain words with fixed local rules (no model) and
// decides what answers it: a chapter draft (new, continuation, rewrite), a data question for the
// fast query, or a creative answer in one of eleven modes. It also picks up a chapter number and a
// target length written in the request.
#include "app/novel_ai/workspace/written_numbers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the router understood of one request. Immutable.
class UnifiedAIIntent {
public:
    struct Fields {
        QString route{};                                   // "auto_write", "fast_query" or "creative"
        QString mode = QStringLiteral("brainstorm");       // creative mode; "rewrite"/"continue" for a write
        QString action{};                                  // a write's "new", "continue" or "rewrite"
        std::optional<WholeNumber> chapter_number{};       // as written; may lie outside the book
        int target_length = 1000;                          // characters to write, 300 … 5000
        QString label = QStringLiteral("AI 創作");
    };

    explicit UnifiedAIIntent(Fields fields) : f_(std::move(fields)) {}

    const QString& route() const { return f_.route; }
    const QString& mode() const { return f_.mode; }
    const QString& action() const { return f_.action; }
    const std::optional<WholeNumber>& chapter_number() const { return f_.chapter_number; }
    int target_length() const { return f_.target_length; }
    const QString& label() const { return f_.label; }

private:
    Fields f_;
};

class UnifiedAIIntentRouter {
public:
    static inline const QString AUTO_WRITE = QStringLiteral("auto_write");
    static inline const QString FAST_QUERY = QStringLiteral("fast_query");
    static inline const QString CREATIVE = QStringLiteral("creative");

    static constexpr int MIN_TARGET = 300;
    static constexpr int MAX_TARGET = 5000;
    static constexpr int DEFAULT_TARGET = 1000;

    struct MarkerGroup {
        QString key;  // the write action or the creative mode
        QStringList markers;
        QString label;
    };
    // Searched in this order; a marker matches anywhere in the request.
    static const QList<MarkerGroup> WRITE_ACTIONS;
    static const QStringList FAST_MARKERS;
    static const QStringList CREATIVE_MARKERS;
    static const QList<MarkerGroup> MODE_MARKERS;

    // ValueError "請直接告訴 AI 你想做什麼。" for a request that is blank after trimming.
    UnifiedAIIntent route(const QString& request) const;

};
