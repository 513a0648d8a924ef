/*
 * Builds the preview text of a proposal and the summary of an apply result, and reads the values
 * of a repair's fields. For a world entry, a key that is not one of the entry's own keys is read
 * from its "fields" object. repair_field_value() is the lookup that the apply step verifies with;
 * the preview uses a lookup of its own.
 */
#include "app/novel_debug/novel_repair_records.h"

#include "app/common/text.h"

namespace {

// The value the preview shows as a field's current text: for a world entry its detail field of that
// key when it has one.
QString preview_current_value(const NovelRepairProposal& proposal, const QString& key) {
    // When a world entry's "fields" object holds the key, that value is shown even if the key is
    // also one of the entry's own keys; otherwise the top-level value is shown.
    const std::string k = to_std(key);
    if (proposal.target_type == NovelIssue::TARGET_WORLD) {
        const auto fields = proposal.original_data.find("fields");
        if (fields != proposal.original_data.end() && fields->is_object() && fields->contains(k))
            return json_text_field(*fields, k.c_str());
    }
    return json_text_field(proposal.original_data, k.c_str());
}

// An empty value is shown as a blank marker, so an empty text still has a visible line under its
// heading.
QString or_blank(const QString& value) { return value.isEmpty() ? QStringLiteral("（空白）") : value; }

}  // namespace

QString NovelRepairProposal::preview_text() const {
    // The model's summary and reason show a not-given marker when they are empty.
    const auto or_missing = [](const QString& s) { return s.isEmpty() ? QStringLiteral("未提供") : s; };
    QStringList lines = {QStringLiteral("問題：") + issue.message(), QStringLiteral("原建議：") + issue.suggestion(),
                         QStringLiteral("AI 修正摘要：") + or_missing(summary),
                         QStringLiteral("AI 判斷理由：") + or_missing(reason), QString(), QStringLiteral("【修改預覽】")};
    for (const auto& [key, value] : set_fields) {
        lines << QStringLiteral("欄位：") + key << QStringLiteral("原內容：\n") + or_blank(preview_current_value(*this, key))
              << QStringLiteral("修改後：\n") + or_blank(value) << QString();
    }
    for (const TextEdit& edit : text_edits) {
        lines << QStringLiteral("文字欄位：") + edit.field << QStringLiteral("尋找：\n") + edit.find
              << QStringLiteral("替換為：\n") + edit.replace << QString();
    }
    if (!warnings.isEmpty()) {
        lines << QStringLiteral("【需要人工確認】");
        for (const QString& warning : warnings) lines << QStringLiteral("- ") + warning;
    }
    // Trimming the joined text drops the blank line left after the last change when there are no
    // warnings.
    return text::trimmed(lines.join(u'\n'));
}

QString RepairApplyResult::summary() const {
    // Any error makes the summary list only the errors; the changed fields are shown only when
    // there is no error, joined with the ideographic comma.
    if (!errors.isEmpty()) {
        QStringList lines;
        for (const QString& error : errors) lines << QStringLiteral("- ") + error;
        return QStringLiteral("修正失敗：\n") + lines.join(u'\n');
    }
    return QStringLiteral("已更新：") + changed_fields.join(QStringLiteral("、"));
}

bool is_world_own_key(const QString& key) {
    // A world entry's own top-level keys; every other key of a world repair is looked up inside
    // "fields".
    static const QStringList OWN = {QStringLiteral("entry_id"), QStringLiteral("category"), QStringLiteral("name"),
                                    QStringLiteral("fields"),   QStringLiteral("tags"),     QStringLiteral("created_at"),
                                    QStringLiteral("updated_at")};
    return OWN.contains(key);
}

QString repair_field_value(const QString& target_type, const ordered_json& data, const QString& key) {
    const std::string k = to_std(key);
    // For a world entry, "name" reads data["name"] while a key such as "origin" reads
    // data["fields"]["origin"]; a missing or non-object "fields" gives an empty string.
    if (target_type == NovelIssue::TARGET_WORLD && !is_world_own_key(key)) {
        const auto fields = data.find("fields");
        return fields != data.end() && fields->is_object() ? json_text_field(*fields, k.c_str()) : QString();
    }
    return json_text_field(data, k.c_str());
}
