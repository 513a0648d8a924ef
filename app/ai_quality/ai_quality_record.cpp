/*
 * Turns one call-log entry between its JSON object and AIQualityRecord. to_dict writes every field
 * under fixed keys in Fields order, relying on ordered_json to keep that order in the file.
 * from_dict reads the same keys back through the lenient helpers above it. Those helpers fill
 * defaults, drop blank list entries and coerce counts, so a hand-edited or older log still loads.
 */
#include "app/ai_quality/ai_quality_record.h"

#include "app/common/json_text_list.h"
#include "app/common/errors.h"
#include "app/common/text.h"

#include <cmath>
#include <limits>

namespace {

QStringList read_text_list(const ordered_json& data, const char* key) {
    QStringList items;
    const auto it = data.find(key);
    // A missing key or a value that is not a list gives an empty list, not an error.
    if (it == data.end() || !it->is_array()) return items;
    for (const ordered_json& item : *it) {
        if (item.is_null()) continue;
        // Non-string entries such as numbers are kept as their JSON text. Only nulls and blank
        // results are dropped, and kept strings are stored untrimmed.
        const QString value = item.is_string() ? to_q(item.get<std::string>()) : json_to_text(item);
        if (!text::trimmed(value).isEmpty()) items.append(value);
    }
    return items;
}

QString text_or(const ordered_json& data, const char* key, const QString& fallback) {
    const QString value = json_text_field(data, key);
    return value.isEmpty() ? fallback : value;
}

[[noreturn]] void bad_count(const char* key) {
    throw ValueError(QStringLiteral("紀錄數值不正確：") + QString::fromLatin1(key));
}

qint64 clamp_count(double value) {
    // The comparison is negated so that NaN, for which every comparison is false, also gives 0.
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
    // Truncation goes toward zero: 3.9 gives 3.
    return static_cast<qint64>(std::trunc(value));
}

// A whole number of at least 0: fractions are truncated, negatives and missing values read as 0.
qint64 read_count(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return 0;
    const ordered_json& value = *it;
    // true counts as 1 and false as 0.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Unsigned values above the qint64 range are capped at its maximum instead of wrapping to
        // a negative number.
        return n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                  : static_cast<qint64>(n);
    }
    if (value.is_number_integer()) return std::max<qint64>(0, value.get<std::int64_t>());
    if (value.is_number_float()) return clamp_count(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        // Strings must hold a whole number: " 42 " gives 42, "-5" gives 0, and "1.5" or "abc"
        // raise ValueError.
        const qint64 n = text::trimmed(to_q(value.get<std::string>())).toLongLong(&ok);
        if (!ok) bad_count(key);
        return std::max<qint64>(0, n);
    }
    // Objects and arrays end up here and raise ValueError; bad_count never returns.
    bad_count(key);
}

}  // namespace

AIQualityRecord::AIQualityRecord(Fields fields) : f_(std::move(fields)) {}

ordered_json AIQualityRecord::canon_issue(const QString& category, const QString& name, const QString& evidence,
                                          const QString& confidence) {
    ordered_json issue = ordered_json::object();
    issue["category"] = to_std(category);
    issue["name"] = to_std(name);
    issue["evidence"] = to_std(evidence);
    issue["confidence"] = to_std(confidence);
    return issue;
}

ordered_json AIQualityRecord::to_dict() const {
    ordered_json data = ordered_json::object();
    data["record_id"] = to_std(f_.record_id);
    data["created_at"] = to_std(f_.created_at);
    data["task_type"] = to_std(f_.task_type);
    data["model_label"] = to_std(f_.model_label);
    data["duration_ms"] = f_.duration_ms;
    data["input_chars"] = f_.input_chars;
    data["context_chars"] = f_.context_chars;
    data["output_chars"] = f_.output_chars;
    data["status"] = to_std(f_.status);
    data["evidence_sources"] = json_text_array(f_.evidence_sources);
    data["engines"] = json_text_array(f_.engines);
    ordered_json issues = ordered_json::array();
    // Canon issues are written back exactly as stored, extra keys included.
    for (const ordered_json& issue : f_.canon_issues) issues.push_back(issue);
    data["canon_issues"] = std::move(issues);
    data["error"] = to_std(f_.error);
    return data;
}

AIQualityRecord AIQualityRecord::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("AI 品質紀錄格式不正確"));
    Fields f;
    // An empty record_id is accepted here; AIQualityRepository::load_all skips such entries before
    // calling this.
    f.record_id = json_text_field(data, "record_id");
    f.created_at = json_text_field(data, "created_at");
    f.task_type = text_or(data, "task_type", QStringLiteral("AI 協助"));
    f.model_label = text_or(data, "model_label", QStringLiteral("未知模型"));
    f.duration_ms = read_count(data, "duration_ms");
    f.input_chars = read_count(data, "input_chars");
    f.context_chars = read_count(data, "context_chars");
    f.output_chars = read_count(data, "output_chars");
    f.status = text_or(data, "status", QStringLiteral("完成"));
    f.evidence_sources = read_text_list(data, "evidence_sources");
    f.engines = read_text_list(data, "engines");
    const auto issues = data.find("canon_issues");
    if (issues != data.end() && issues->is_array()) {
        // Non-object issues are dropped; object issues are kept whole without checking their keys.
        for (const ordered_json& issue : *issues)
            if (issue.is_object()) f.canon_issues.append(issue);
    }
    f.error = json_text_field(data, "error");
    return AIQualityRecord(std::move(f));
}
