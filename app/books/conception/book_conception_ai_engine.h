#pragma once
// Lets the model propose a new book's conception from one story idea: one call for a JSON object
// holding the categories the author ticked, one repair call when that answer cannot be read, and
// the answer normalised into a BookConceptionAIProposal. No book exists yet, so the prompt holds
// the idea alone; nothing here touches a file. The call cannot be stopped.
#include "app/books/conception/book_conception_ai_proposal.h"
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

#include <memory>

class NovelProvider;

class BookConceptionAIEngine {
public:
    static constexpr int NUM_CTX = 16384;
    static constexpr int NUM_PREDICT = 6000;
    static constexpr double TIMEOUT = 240;
    static constexpr int REPAIR_NUM_CTX = 8192;
    static constexpr double REPAIR_TIMEOUT = 180;
    static constexpr qsizetype MAX_RESPONSE_CHARS = 180000;
    static constexpr qsizetype REPAIR_ANSWER_CHARS = 30000;
    static constexpr int MAX_LIST_ITEMS = 40;
    static constexpr qsizetype MAX_OBJECT_FIELD_CHARS = 20000;
    static constexpr qsizetype MAX_ROW_FIELD_CHARS = 5000;

    // The provider is required.
    explicit BookConceptionAIEngine(std::shared_ptr<NovelProvider> provider);

    // ValueError "請先輸入故事想法或書名。" for a blank idea and "請至少選擇一種 AI 構思分類。" when no
    // key of `categories` is a category, before any call. The provider's errors pass unchanged from
    // either call; RuntimeError "AI 構思結果超過安全大小限制。" for a first answer over
    // MAX_RESPONSE_CHARS (no repair), "AI 構思回傳格式經自動修復後仍無法使用；原本的新書資料沒有變更，請重試。"
    // when the repaired answer cannot be read either, "AI 沒有產生可用的構思內容。" for an empty preview.
    BookConceptionAIProposal generate(const QString& idea, const QStringList& categories) const;

    // The known keys of `categories`, in the order given, each once.
    static QStringList known_categories(const QStringList& categories);
    static QString prompt(const QString& idea, const QStringList& categories);
    static QString repair_prompt(const QString& answer);
    // The proposal an answer object gives for the categories asked for. An object category's field
    // is its text, trimmed and cut to MAX_OBJECT_FIELD_CHARS. Of a list category only the first
    // MAX_LIST_ITEMS elements are read; elements that are no object, rows without a name and rows
    // whose name (case-folded) came before are dropped. A row field must not reshape the row text
    // it becomes: its line breaks, with the blanks around them, fold into one space, and a bar ("｜"
    // or "|") in any field but the last becomes "／"; then it is trimmed and cut to
    // MAX_ROW_FIELD_CHARS. Lists and objects where a text was asked for read as readable text.
    static BookConceptionAIProposal normalize(const ordered_json& answer, const QStringList& categories);

private:
    std::shared_ptr<NovelProvider> provider_;
};
