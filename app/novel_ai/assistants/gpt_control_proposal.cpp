/*
 * Builds and copies the proposal records that the control channel queues. The constructor moves
 * each argument into its member, with_source_hash returns a stamped copy and leaves the original
 * as it was, and preview_text renders the four-key JSON text that the author sees.
 */
#include "app/novel_ai/assistants/gpt_control_proposal.h"

GPTControlProposal::GPTControlProposal(QString proposal_id, QString category, QString operation, QString target,
                                       ordered_json payload, QString preview, QString source_hash)
    : proposal_id_(std::move(proposal_id)),
      category_(std::move(category)),
      operation_(std::move(operation)),
      target_(std::move(target)),
      payload_(std::move(payload)),
      preview_(std::move(preview)),
      source_hash_(std::move(source_hash)) {}

// Copies the whole proposal and changes only the hash, so the registry can swap a queued entry for
// a stamped one.
GPTControlProposal GPTControlProposal::with_source_hash(const QString& hash) const {
    GPTControlProposal copy = *this;
    copy.source_hash_ = hash;
    return copy;
}

QString GPTControlProposal::preview_text(const QString& category, const QString& operation, const QString& target,
                                         const ordered_json& payload) {
    ordered_json preview = ordered_json::object();
    preview["分類"] = to_std(category);
    preview["動作"] = to_std(operation);
    // An empty target, which means a create given none, shows as 新增, so every preview carries the
    // 目標 key.
    preview["目標"] = to_std(target.isEmpty() ? QStringLiteral("新增") : target);
    preview["內容"] = payload;
    return to_q(dump_json(preview, JsonTextOptions::store()));
}
