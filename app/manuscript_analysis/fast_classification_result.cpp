#include "app/manuscript_analysis/fast_classification_result.h"

#include "app/common/errors.h"
#include "app/common/json_text_list.h"
#include "app/common/text.h"

#include <algorithm>
#include <climits>
#include <cmath>

const QList<QPair<QString, QString>> ClassificationCandidate::CATEGORY_LABELS = {
    {CHARACTER, QStringLiteral("人物")},      {EQUIPMENT, QStringLiteral("裝備／物品")},
    {SKILL, QStringLiteral("技能")},          {MONSTER, QStringLiteral("怪物")},
    {PET, QStringLiteral("寵物／戰寵")},      {LOCATION, QStringLiteral("地點／城市")},
    {FACTION, QStringLiteral("勢力")},        {LINK, QStringLiteral("資料聯動")},
};

const QList<QPair<QString, QString>> ClassificationCandidate::STATUS_LABELS = {
    {NEW, QStringLiteral("建議新增")},
    {EXISTING, QStringLiteral("既有資料")},
    {CONFLICT, QStringLiteral("分類衝突")},
    {REVIEW, QStringLiteral("需要確認")},
};

namespace {

QString label_of(const QList<QPair<QString, QString>>& labels, const QString& key) {
    for (const auto& [label_key, label] : labels)
        if (label_key == key) return label;
    return key;
}

void require_object(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("分類掃描資料格式不正確。"));
}

// A count of the cache: a JSON whole number from 0 up (a float only when it has no fraction); a
// missing one is 0. Anything else (1.5, null, a text, a negative or absurd count) is refused, so
// that the caller drops the entry instead of trusting its sums.
int count_member(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end()) return 0;
    const ordered_json& value = *it;
    double number = -1;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsigned_value = value.get<std::uint64_t>();
            number = unsigned_value > std::uint64_t(INT_MAX) ? -1 : double(unsigned_value);
        } else {
            number = double(value.get<std::int64_t>());
        }
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        if (std::isfinite(real) && std::trunc(real) == real) number = real;
    }
    if (number < 0 || number > INT_MAX)
        throw ValueError(QStringLiteral("分類掃描資料的數量不是整數：") + QString::fromLatin1(key));
    return int(number);
}

template <typename Record>
QList<Record> record_list_member(const ordered_json& data, const char* key) {
    QList<Record> records;
    const auto it = data.find(key);
    if (it == data.end() || !it->is_array()) return records;
    for (const ordered_json& entry : *it)
        if (entry.is_object()) records.append(Record::from_dict(entry));
    return records;
}

template <typename Record>
ordered_json record_list_json(const QList<Record>& records) {
    ordered_json list = ordered_json::array();
    for (const Record& record : records) list.push_back(record.to_dict());
    return list;
}

}  // namespace

QString classification_category_label(const QString& category) {
    return label_of(ClassificationCandidate::CATEGORY_LABELS, category);
}

QString classification_status_label(const QString& status) {
    return label_of(ClassificationCandidate::STATUS_LABELS, status);
}

ordered_json ClassificationEvidence::to_dict() const {
    ordered_json data = ordered_json::object();
    data["chapter_title"] = to_std(chapter_title);
    data["excerpt"] = to_std(excerpt);
    data["reason"] = to_std(reason);
    return data;
}

ClassificationEvidence ClassificationEvidence::from_dict(const ordered_json& data) {
    require_object(data);
    return {json_text_field(data, "chapter_title"), json_text_field(data, "excerpt"), json_text_field(data, "reason")};
}

std::pair<QString, QString> ClassificationCandidate::key() const { return {category, text::case_fold(name)}; }

ordered_json ClassificationCandidate::to_dict() const {
    ordered_json data = ordered_json::object();
    data["category"] = to_std(category);
    data["name"] = to_std(name);
    data["confidence"] = to_std(confidence);
    data["status"] = to_std(status);
    data["occurrences"] = occurrences;
    data["evidences"] = record_list_json(evidences);
    return data;
}

ClassificationCandidate ClassificationCandidate::from_dict(const ordered_json& data) {
    require_object(data);
    ClassificationCandidate candidate;
    candidate.category = json_text_field(data, "category");
    candidate.name = json_text_field(data, "name");
    candidate.confidence = json_text_field(data, "confidence");
    if (candidate.category.isEmpty() || candidate.confidence.isEmpty())
        throw ValueError(QStringLiteral("分類候選資料缺少分類或信心。"));
    if (data.contains("status")) candidate.status = json_text_field(data, "status");
    candidate.occurrences = count_member(data, "occurrences");
    candidate.evidences = record_list_member<ClassificationEvidence>(data, "evidences");
    return candidate;
}

ordered_json ChapterScan::to_dict() const {
    ordered_json data = ordered_json::object();
    data["unit_id"] = to_std(unit_id);
    data["chapter_title"] = to_std(chapter_title);
    data["digest"] = to_std(digest);
    data["characters"] = characters;
    data["summary"] = to_std(summary);
    data["key_sentences"] = json_text_array(key_sentences);
    data["event_evidence"] = json_text_array(event_evidence);
    data["candidates"] = record_list_json(candidates);
    return data;
}

ChapterScan ChapterScan::from_dict(const ordered_json& data) {
    require_object(data);
    ChapterScan scan;
    scan.unit_id = json_text_field(data, "unit_id");
    scan.chapter_title = json_text_field(data, "chapter_title");
    scan.digest = json_text_field(data, "digest");
    scan.characters = count_member(data, "characters");
    scan.summary = json_text_field(data, "summary");
    scan.key_sentences = json_text_list_field(data, "key_sentences");
    scan.event_evidence = json_text_list_field(data, "event_evidence");
    scan.candidates = record_list_member<ClassificationCandidate>(data, "candidates");
    return scan;
}

qint64 FastClassificationResult::total_chars() const {
    qint64 total = 0;
    for (const ChapterScan& chapter : chapters) total += chapter.characters;
    return total;
}

QMap<QString, int> FastClassificationResult::status_counts() const {
    QMap<QString, int> counts;
    for (const ClassificationCandidate& candidate : candidates) ++counts[candidate.status];
    return counts;
}
