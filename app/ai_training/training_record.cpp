/*
 * Builds normalised training records and converts them to and from JSON objects. The constructor
 * is the one place where values are cleaned: text is trimmed and cut to a per-field length,
 * category and title are checked, an unknown status becomes pending, negative counts become zero,
 * and blank ids and timestamps are generated. from_dict only gathers the raw values, with
 * read_usage_count coercing the count, and passes them to the constructor. to_dict writes every
 * field back under the same keys.
 */
#include "app/ai_training/training_record.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <cmath>
#include <limits>

const QList<QPair<QString, QString>> TrainingRecord::STATUS_LABELS = {
    {TrainingRecord::PENDING, QStringLiteral("待核准")},
    {TrainingRecord::APPROVED, QStringLiteral("已核准")},
    {TrainingRecord::REJECTED, QStringLiteral("已拒絕")},
};

const QStringList TrainingRecord::SCENES = {
    QStringLiteral("全部場景"), QStringLiteral("日常"),   QStringLiteral("戰鬥"),   QStringLiteral("感情"),
    QStringLiteral("懸疑／恐怖"), QStringLiteral("對話"), QStringLiteral("內心戲"), QStringLiteral("章末鉤子"),
};

namespace {

// These are the lengths clean cuts to after trimming; category and status are cut before they are
// compared with the allowed keys.
constexpr qsizetype CATEGORY_LIMIT = 30;
constexpr qsizetype TITLE_LIMIT = 200;
constexpr qsizetype TEXT_LIMIT = 20000;
constexpr qsizetype STATUS_LIMIT = 20;

QString clean(const QString& value, qsizetype limit) {
    return text::left(text::trimmed(value), limit);
}

QString or_default(const QString& value, const QString& fallback) {
    return value.isEmpty() ? fallback : value;
}

bool is_category(const QString& category) {
    return category == TrainingRecord::RULE || category == TrainingRecord::REVISION ||
           category == TrainingRecord::FORBIDDEN;
}

bool is_status(const QString& status) {
    return status == TrainingRecord::PENDING || status == TrainingRecord::APPROVED ||
           status == TrainingRecord::REJECTED;
}

[[noreturn]] void bad_usage_count() {
    throw ValueError(QStringLiteral("AI 養成紀錄的使用次數不是整數。"));
}

// A whole number; missing, null or empty values are 0, fractions are cut off.
qint64 read_usage_count(const ordered_json& data) {
    // Examples: 3.9 gives 3, true gives 1 and " 7 " gives 7, and an unsigned value above the
    // qint64 range gives its maximum. "abc", NaN, an array or an object throw. Negative results
    // pass through here and are raised to 0 by the constructor.
    const auto it = data.find("usage_count");
    if (it == data.end() || it->is_null()) return 0;
    const ordered_json& value = *it;
    constexpr auto max = std::numeric_limits<qint64>::max();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(max) ? max : static_cast<qint64>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) bad_usage_count();
        if (d >= static_cast<double>(max)) return max;
        // A float at or below the qint64 minimum cannot be converted, so it becomes 0, the value
        // the constructor gives any negative count.
        if (d <= static_cast<double>(std::numeric_limits<qint64>::min())) return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.is_string()) {
        const QString s = text::trimmed(to_q(value.get<std::string>()));
        if (s.isEmpty()) return 0;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok) bad_usage_count();
        return n;
    }
    // bad_usage_count is noreturn, so no return value has to follow.
    bad_usage_count();
}

}  // namespace

TrainingRecord::TrainingRecord(Init init) {
    category = clean(init.category, CATEGORY_LIMIT);
    if (!is_category(category)) throw ValueError(QStringLiteral("AI 養成資料類型不正確。"));
    title = clean(init.title, TITLE_LIMIT);
    if (title.isEmpty()) throw ValueError(QStringLiteral("AI 養成資料名稱不可空白。"));
    content = clean(init.content, TEXT_LIMIT);
    original_text = clean(init.original_text, TEXT_LIMIT);
    revised_text = clean(init.revised_text, TEXT_LIMIT);
    change_type = clean(init.change_type, TEXT_LIMIT);
    // A blank scene or evidence, including one that is all whitespace, falls back to its default,
    // so these two fields are never empty after construction.
    applicable_scene = or_default(clean(init.applicable_scene, TEXT_LIMIT), ALL_SCENES);
    evidence = or_default(clean(init.evidence, TEXT_LIMIT), MANUAL_EVIDENCE);
    enabled = init.enabled;
    status = clean(init.status, STATUS_LIMIT);
    // An unknown status text becomes pending, while a status missing from the file has already
    // defaulted to approved in from_dict.
    if (!is_status(status)) status = PENDING;
    usage_count = std::max<qint64>(0, init.usage_count);
    // A blank or whitespace-only id gets a fresh one from new_id.
    record_id = or_default(text::trimmed(init.record_id), new_id());
    // One timestamp serves both fields, so a new record's created_at and updated_at are equal.
    const QString now = utc_now_iso();
    created_at = or_default(text::trimmed(init.created_at), now);
    updated_at = or_default(text::trimmed(init.updated_at), now);
}

void TrainingRecord::touch() {
    updated_at = utc_now_iso();
}

ordered_json TrainingRecord::to_dict() const {
    ordered_json data = ordered_json::object();
    data["category"] = to_std(category);
    data["title"] = to_std(title);
    data["content"] = to_std(content);
    data["original_text"] = to_std(original_text);
    data["revised_text"] = to_std(revised_text);
    data["change_type"] = to_std(change_type);
    data["applicable_scene"] = to_std(applicable_scene);
    data["evidence"] = to_std(evidence);
    data["enabled"] = enabled;
    data["status"] = to_std(status);
    data["usage_count"] = usage_count;
    data["record_id"] = to_std(record_id);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

TrainingRecord TrainingRecord::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("AI 養成紀錄格式不正確。"));
    Init init;
    init.category = json_text_field(data, "category");
    init.title = json_text_field(data, "title");
    init.content = json_text_field(data, "content");
    init.original_text = json_text_field(data, "original_text");
    init.revised_text = json_text_field(data, "revised_text");
    init.change_type = json_text_field(data, "change_type");
    init.applicable_scene = json_text_field(data, "applicable_scene", ALL_SCENES);
    init.evidence = json_text_field(data, "evidence", MANUAL_EVIDENCE);
    const auto enabled_it = data.find("enabled");
    // A missing enabled key means enabled; a present one is judged by json_truthy.
    init.enabled = enabled_it == data.end() || json_truthy(*enabled_it);
    init.status = json_text_field(data, "status", APPROVED);
    // A count that is not a whole number throws ValueError here, which fails the whole record and
    // so the whole file read.
    init.usage_count = read_usage_count(data);
    init.record_id = json_text_field(data, "record_id");
    init.created_at = json_text_field(data, "created_at");
    init.updated_at = json_text_field(data, "updated_at");
    return TrainingRecord(std::move(init));
}

QString TrainingRecord::status_label(const QString& status) {
    for (const auto& [key, label] : STATUS_LABELS)
        if (key == status) return label;
    // An unknown key is returned unchanged, so a page still shows some text for it.
    return status;
}
