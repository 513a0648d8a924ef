#pragma once
// What an AI repair of one issue hands from the analysis to the preview and the apply step: the
// record it would change as read, the copy with every accepted change, and the changes themselves.
#include "app/common/json_text.h"
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One exact replacement in a text field of the record.
struct TextEdit {
    QString field{};
    QString find{};  // as the model gave it, untrimmed
    QString replace{};

    bool operator==(const TextEdit& other) const = default;
};

struct NovelRepairProposal {
    // The target type of a chapter repair; the other three are those of NovelIssue.
    static inline const QString TARGET_CHAPTER = QStringLiteral("chapter");

    NovelIssue issue;
    QString target_type{};  // chapter, character, world or map
    QString target_id{};
    QString target_name{};
    QString source_hash{};  // data hash of original_data
    ordered_json original_data{};
    ordered_json proposed_data{};
    QList<QPair<QString, QString>> set_fields{};  // accepted new values by key, in answer order
    QList<TextEdit> text_edits{};                  // accepted replacements, in the order applied
    QString summary{};
    QString reason{};
    QStringList warnings{};

    // The text the preview dialog shows: the issue, the model's summary and reason, every change
    // with its old and new text, and the warnings the author must check.
    QString preview_text() const;
};

struct RepairApplyResult {
    QString snapshot_path{};
    QString target_type{};
    QString target_id{};
    QStringList changed_fields{};
    QStringList errors{};

    bool passed() const { return errors.isEmpty(); }
    QString summary() const;
};

// Whether a key is one of a world entry's own keys; any other key of a world repair is a detail
// field inside "fields".
bool is_world_own_key(const QString& key);
// The text a repair reads under a key of a record's stored mapping: the record's own key, or for a
// world entry (target type "world") the detail field of a key that is not one of its own.
QString repair_field_value(const QString& target_type, const ordered_json& data, const QString& key);
