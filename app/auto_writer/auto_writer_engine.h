#pragma once
// The auto writer: one writing request becomes one chapter draft (a new chapter after the last
// one, a continuation or a rewrite of a chapter) over the dispatched book context, with exactly one
// model call. It never writes the novel: the draft is an AutoWriteProposal that only
// ProposalApplier writes after the author confirms it.
//
// Threads: made on the GUI thread with its page; generate runs on the page's worker thread, one
// job at a time, and does all of the job's reading there.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/creative/compute_profile.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct NovelDocument;
class NovelEngine;
class NovelProvider;

// The named arguments of generate; the pages never pass a cancel check.
struct AutoWriteRequest {
    QString action;                   // "new", "continue" or "rewrite"
    QString requirement{};            // blank: default_requirement(action)
    int target_length = 0;            // characters; clamped to 300 … 5000
    std::optional<QString> chapter_id{};
    QString new_title{};
    QString compute = QStringLiteral("auto");  // or "low", "medium", "high"
};

class AutoWriterEngine {
public:
    static const QSet<QString> ACTIONS;
    static constexpr int MIN_TARGET = 300;
    static constexpr int MAX_TARGET = 5000;
    // Characters of a cleaned draft beyond which it is refused.
    static constexpr int MAX_DRAFT = 120000;

    // Builds the book's context builder and a NovelEngine on the same book and provider (their
    // RuntimeError on unreadable custom categories passes). Without a provider a plain local Ollama
    // provider is used.
    explicit AutoWriterEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr);
    ~AutoWriterEngine();
    AutoWriterEngine(const AutoWriterEngine&) = delete;
    AutoWriterEngine& operator=(const AutoWriterEngine&) = delete;

    // The draft of one request. Raises ValueError "不支援的自動寫作模式" or "請選擇要處理的章節", the
    // store's RuntimeError, context and provider failures unchanged (GenerationCancelledError when
    // `cancel_check` turned true), and RuntimeError "AI 沒有產生可用正文" / "AI 草稿超過安全大小限制"
    // for an empty or oversized cleaned draft. Writes no store of the novel.
    AutoWriteProposal generate(const AutoWriteRequest& request, const std::function<bool()>& cancel_check = {});

    // The requirement used when the author gives none; ValueError "不支援的自動寫作模式" for another action.
    static QString default_requirement(const QString& action);
    // A chosen profile key gives that profile; otherwise high for a rewrite, a target of 1500 or
    // more or a requirement over 400 characters, low for a target of 600 or less, else medium.
    static ComputeProfile resolve_profile(const QString& requested, const QString& action, int target_length,
                                          const QString& requirement);
    // The answer trimmed; an answer that opens with a code fence loses its first line and a closing
    // fence line, and is trimmed again. Nothing else (headings, remarks) is removed.
    static QString clean_draft(const QString& text);
    // The output-token limit of a draft: the profile's, raised to the target plus 600 up to 5500.
    static int output_limit(const ComputeProfile& profile, int target_length);

    // The guard of chapter drafts and imports: lower-case hex SHA-256 of the document's to_dict()
    // as canonical JSON (sorted keys, "," and ":", non-ASCII kept) in UTF-8. Reads nothing from
    // disk and never fails. A title that differs only by surrounding blanks hashes the same.
    static QString document_hash(const NovelDocument& document);

    const QString& project_root() const { return project_root_; }
    NovelEngine& profile_router() { return *profile_router_; }

private:
    QString project_root_;
    NovelRepository repository_;
    std::unique_ptr<NovelEngine> profile_router_;
};
