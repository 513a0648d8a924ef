#pragma once
// The AI analysis of how the author writes, over the author's own chapters or one article of the
// database. Its source is cut from the book here: the chosen chapters, sized for one model call,
// with the keys that find a stored result again and tell whether the chapters changed since.
#include "app/chapters/novel_document.h"

#include <QString>
#include <QStringList>

#include <memory>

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
};

class OwnWorkStyleAnalyzer {
public:
    static constexpr qsizetype MAX_ANALYSIS_CHARS = 80000;
    static constexpr qsizetype MAX_EXCERPT_CHARS = 6000;

    explicit OwnWorkStyleAnalyzer(std::shared_ptr<NovelProvider> provider);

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
