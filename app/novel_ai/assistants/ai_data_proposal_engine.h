#pragma once
// The AI record proposals' engine: one model call over the dispatched book context asks for new
// story-database records as JSON, one repair call mends an unusable answer, and the book-data
// guard `data_hash` is taken after the calls, so the apply refuses once anything in data/ moved.
//
// Threads: built on the GUI thread with its page; generate runs on the page's worker thread, one
// call at a time (the orchestrator is not locked). data_hash runs wherever its caller runs.
#include "app/novel_ai/assistants/ai_data_proposal.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class NovelProvider;
struct ComputeProfile;

class AIDataProposalEngine {
public:
    static inline const QString AUTO = QStringLiteral("auto");
    static constexpr int MAX_ITEMS = MAX_PROPOSAL_ITEMS;
    // The repair call sees at most this much of the first answer.
    static constexpr qsizetype REPAIR_INPUT_LIMIT = 30000;
    static constexpr int REPAIR_NUM_CTX = 8192;
    static constexpr int REPAIR_TIMEOUT_CAP = 180;

    // Validates the folder (BookManager's ValueError propagates) and builds the book's context
    // builder (its RuntimeError on unreadable custom categories propagates). Without a provider
    // the engine uses a plain local Ollama provider.
    AIDataProposalEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider);
    ~AIDataProposalEngine();
    AIDataProposalEngine(const AIDataProposalEngine&) = delete;
    AIDataProposalEngine& operator=(const AIDataProposalEngine&) = delete;

    // The proposal for a request and the requested categories (keys of proposal_categories(); others
    // dropped, repeats dropped in first-seen order). ValueError "請輸入希望 AI 建立的架構內容。" or
    // "請至少選擇一種提案分類。" before anything is read; GenerationCancelledError when stopped; the
    // provider's errors unchanged; RuntimeError "AI 資料提案格式經自動修復後仍無法使用；作品資料沒有變更，請重試。"
    // when neither the answer nor its repair can be used.
    AIDataProposal generate(const QString& request, const QStringList& categories, const QString& compute = AUTO,
                            const std::function<bool()>& cancel_check = {});

    // The requested categories that are known, without repeats, in first-seen order.
    static QStringList requested_categories(const QStringList& categories);
    // `link` for more than two categories, else the first category's routing mode.
    static QString routing_mode(const QStringList& categories);
    // The first call's prompt (no final line feed).
    static QString build_prompt(const QStringList& categories, const QString& context, const QString& request);
    // The repair call's prompt over the first answer (no final line feed).
    static QString build_repair_prompt(const QString& answer);
    // A profile's output limit, raised to 2000 and capped at 5000.
    static int output_limit(const ComputeProfile& profile);

    // SHA-256 (lower-case hex) fed, file by file in ascending order of name, with each data/*.json
    // file's UTF-8 name and then its bytes. Validates the book first (its ValueError propagates);
    // an unreadable data file raises RuntimeError with the cause.
    static QString data_hash(const QString& project_root);
    // The data files that data_hash reads, in its order (full paths).
    static QStringList data_files(const QString& project_root);

    const QString& project_root() const { return root_; }

private:
    QString root_;
    std::shared_ptr<NovelProvider> provider_;
    NovelContextBuilder context_builder_;
    AITaskOrchestrator orchestrator_;
};
