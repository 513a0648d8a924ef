#pragma once
// The AI analysis of how the author writes, over the author's own chapters or one article of the
// database. Its source is cut from the book here: the chosen chapters, sized for one model call,
// with the keys that find a stored result again and tell whether the chapters changed since.
#include "app/chapters/novel_document.h"
#include "app/style_library/style_reference.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class NovelProvider;

// What an analysis reads.
struct OwnWorkSource {
    QString author;
    QString book_title;     // the title under which a result is stored
    QString genre;          // trimmed, may be empty
    QString scope_label;    // what was analysed
    QString source_key;     // 24 hex digits: the book folder and the chosen chapters' ids
    QString source_digest;  // SHA-256 hex of the whole selected text
    QString analysis_text;  // the text sent to the model, at most 80,000 characters
    QString excerpt;        // the first 6,000 characters of the whole selected text
    int chapter_count = 0;
    qsizetype character_count = 0;  // of the whole selected text, headings and separators included

    bool operator==(const OwnWorkSource& other) const = default;
};

// A foreshadow that the model believes it sees: a candidate for the author, never a fact.
struct OwnWorkForeshadowCandidate {
    QString clue;
    QString evidence_summary;
    QString possible_payoff;
    QString confidence;  // "高", "中" or "低"

    bool operator==(const OwnWorkForeshadowCandidate& other) const = default;
};

// What the analysis found, each text and list already within its limits.
struct OwnWorkAnalysis {
    static constexpr qsizetype MAX_SECTION_CHARS = 3000;
    static constexpr qsizetype MAX_FORESHADOWS = 30;
    static constexpr qsizetype MAX_LIST_ITEMS = 20;  // strengths, cautions
    static constexpr qsizetype MAX_RULES = 30;
    static constexpr qsizetype MAX_ITEM_CHARS = 500;
    static constexpr qsizetype MAX_REFERENCE_CHARS = 4000;
    static inline const QStringList CONFIDENCE_LABELS = {QStringLiteral("高"), QStringLiteral("中"), QStringLiteral("低")};

    OwnWorkSource source;
    QString narrative_style;
    QString prose;
    QString rhythm;
    QString dialogue;
    QString imagery;
    QList<OwnWorkForeshadowCandidate> foreshadowing;
    QStringList strengths;
    QStringList cautions;
    QStringList reusable_rules;

    bool operator==(const OwnWorkAnalysis& other) const = default;

    // The nine sections that the preview shows ("【title】", a line break and the content, or
    // "未分析出明確特徵"), joined by blank lines.
    QString preview_text() const;
    // The style traits of a stored entry: eight sections, each content cut to its share, the whole
    // cut to 4,000 characters.
    QString _reference_text() const;
    // Four numbered lines per candidate, or the notice that none was clear enough.
    QString _foreshadowing_text() const;
    // "- item" lines, or "無".
    static QString _list_text(const QStringList& items);

    // The article database entry of this analysis: a new one, or, with `existing`, one that keeps
    // that entry's id and creation time and is updated now. Raises the record's ValueError (an
    // author or title over the record's limits).
    StyleReference to_reference(bool include_excerpt = true, bool enabled = true,
                                const StyleReference* existing = nullptr) const;
};

class OwnWorkStyleAnalyzer {
public:
    static constexpr qsizetype MAX_ANALYSIS_CHARS = 80000;
    static constexpr qsizetype MAX_EXCERPT_CHARS = 6000;
    static constexpr int ANALYSIS_NUM_CTX = 32768;
    static constexpr int ANALYSIS_NUM_PREDICT = 3000;
    static constexpr double ANALYSIS_TIMEOUT = 360;
    static constexpr int REPAIR_NUM_CTX = 8192;
    static constexpr int REPAIR_NUM_PREDICT = 3000;
    static constexpr double REPAIR_TIMEOUT = 180;
    // Of an unreadable first answer, the repair prompt quotes this many characters.
    static constexpr qsizetype MAX_REPAIR_QUOTE_CHARS = 24000;
    // The caution that marks an analysis built by rules because the model's answer stayed unreadable.
    static inline const QString FALLBACK_CAUTION = QStringLiteral(
        "AI 回傳格式經自動修復後仍無法解析；目前只顯示可驗證的程式統計，深層文風與伏筆請人工確認或稍後重新分析。");

    explicit OwnWorkStyleAnalyzer(std::shared_ptr<NovelProvider> provider);

    // One call with the analysis prompt; an answer without a readable JSON object gets one repair
    // call, and when that answer is unreadable too the result is the rule fallback (no error).
    // Errors of either call, GenerationCancelledError included, pass to the caller.
    OwnWorkAnalysis analyze(const OwnWorkSource& source, const std::function<bool()>& cancel_check = {}) const;

    static QString analysis_prompt(const OwnWorkSource& source);
    static QString repair_prompt(const QString& answer);
    // The analysis in a model answer, or none when the answer holds no readable JSON object.
    static std::optional<OwnWorkAnalysis> read_answer(const OwnWorkSource& source, const QString& answer);
    // The analysis of one answer object: texts trimmed and cut, lists of their first items.
    static OwnWorkAnalysis analysis_from_json(const OwnWorkSource& source, const ordered_json& data);
    // The writing fingerprint of the analysed text in place of the model's judgement.
    static OwnWorkAnalysis _fallback_analysis(const OwnWorkSource& source);

    // Builds the source of the chapters of `document` with text (only `chapter_id` when given) of
    // the book at `project_root`. ValueError "請輸入作者名稱。" for a blank author (before anything
    // else), "選擇的範圍沒有可分析的章節正文。" when the scope holds no chapter with text.
    static OwnWorkSource prepare_source(const QString& project_root, const NovelDocument& document,
                                        const QString& author, const QString& genre = QString(),
                                        const QString& chapter_id = QString());

    // Joins the blocks by blank lines within `limit` characters: when they do not fit, each block
    // longer than its share (the larger of 1,500 and limit / blocks) keeps its head and tail
    // around the line "（中段抽樣省略）", and the joined result is cut to the limit.
    static QString _sample_blocks(const QStringList& blocks, qsizetype limit);

private:
    std::shared_ptr<NovelProvider> provider_;
};

Q_DECLARE_METATYPE(OwnWorkAnalysis)
