#pragma once
// One change that the GPT control channel queued for the author's confirmation.
#include "app/common/json_text.h"

#include <QString>

class GPTControlProposal {
public:
    GPTControlProposal(QString proposal_id, QString category, QString operation, QString target, ordered_json payload,
                       QString preview, QString source_hash = QString());

    const QString& proposal_id() const { return proposal_id_; }
    const QString& category() const { return category_; }    // chapter, character, world or story
    const QString& operation() const { return operation_; }  // create, update or delete
    const QString& target() const { return target_; }        // trimmed; empty for a create without one
    const ordered_json& payload() const { return payload_; }
    const QString& preview() const { return preview_; }
    // The book's data hash once the run that queued it has ended and been logged; empty before.
    const QString& source_hash() const { return source_hash_; }

    GPTControlProposal with_source_hash(const QString& hash) const;

    // The preview text: {"分類", "動作", "目標" (or "新增"), "內容"} indented by 2, non-ASCII kept.
    static QString preview_text(const QString& category, const QString& operation, const QString& target,
                                const ordered_json& payload);

private:
    QString proposal_id_;
    QString category_;
    QString operation_;
    QString target_;
    ordered_json payload_;
    QString preview_;
    QString source_hash_;
};

struct GPTControlApplyResult {
    int applied_count = 0;
    QString backup_path;
};
