#pragma once
// The records of an applied linked update: the transaction kept in the book's linked-update history
// (which backup to restore to take it back, and the fingerprint of the data files as the apply left
// them), and what an apply and an undo give back. Immutable.
#include "app/common/json_text.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class LinkedUpdateCandidate;

class LinkedUpdateTransaction {
public:
    static inline const QString APPLIED = QStringLiteral("applied");
    static inline const QString UNDONE = QStringLiteral("undone");
    static inline const QString FORMAT_ERROR = QStringLiteral("連動交易記錄格式不正確。");

    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString transaction_id{};       // 32 hex digits of a random UUID
        QString chapter_id{};
        QString chapter_title{};        // at apply time
        QString created_at{};           // UTC, ISO 8601 to the second, "+00:00"
        QString backup_path{};          // absolute path of the backup taken before the apply
        QString post_data_hash{};       // the data fingerprint after every write of the apply
        QStringList selected_ids{};     // the applied candidates, in report order
        QList<ordered_json> changes{};  // one mapping per applied candidate (without its payload)
        QString status = APPLIED;       // "applied" or "undone"
        QString undone_at{};
        QString restore_safety_path{};  // the safety backup the undo's restore took

        bool operator==(const Fields& other) const = default;
    };

    explicit LinkedUpdateTransaction(Fields fields) : f_(std::move(fields)) {}

    const QString& transaction_id() const { return f_.transaction_id; }
    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    const QString& created_at() const { return f_.created_at; }
    const QString& backup_path() const { return f_.backup_path; }
    const QString& post_data_hash() const { return f_.post_data_hash; }
    const QStringList& selected_ids() const { return f_.selected_ids; }
    const QList<ordered_json>& changes() const { return f_.changes; }
    const QString& status() const { return f_.status; }
    const QString& undone_at() const { return f_.undone_at; }
    const QString& restore_safety_path() const { return f_.restore_safety_path; }
    const Fields& fields() const { return f_; }

    // The mapping a transaction keeps of one applied candidate: candidate_id, category, title,
    // evidence, before, after, change_type, confidence, confidence_score.
    static ordered_json change_of(const LinkedUpdateCandidate& candidate);

    // The eleven keys in field order, the lists as lists.
    ordered_json to_dict() const;
    // ValueError FORMAT_ERROR for anything but a mapping. Every text field reads as text, a missing
    // or false value as empty; a missing or empty status as "applied"; `selected_ids` as texts and
    // of `changes` only the mappings (a value that is not a list holds none of either).
    static LinkedUpdateTransaction from_dict(const ordered_json& data);

    bool operator==(const LinkedUpdateTransaction& other) const = default;

private:
    Fields f_;
};

// What a successful apply did.
struct LinkedUpdateApplyResult {
    int applied_count = 0;  // the sum of the five counts below
    int link_count = 0;
    int character_count = 0;  // new characters, location changes, relationship lines added
    int world_count = 0;      // new world entries and field changes
    int foreshadow_count = 0;
    QString backup_path{};
    int event_count = 0;  // story events actually added
    int graph_node_count = 0;
    int graph_relation_count = 0;
    QString transaction_id{};

    bool operator==(const LinkedUpdateApplyResult& other) const = default;
};

// What a successful undo did.
struct LinkedUpdateUndoResult {
    QString transaction_id{};
    QString chapter_id{};
    QString chapter_title{};
    QString restored_backup_path{};  // the backup that was put back
    QString safety_backup_path{};    // the backup of the data as it was just before the restore

    bool operator==(const LinkedUpdateUndoResult& other) const = default;
};
