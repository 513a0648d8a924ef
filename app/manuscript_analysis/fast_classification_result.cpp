/*
 * Implements the JSON side of the stage-1 records. Each record writes itself through a templated
 * `write_json`, and `to_dict` runs that same writer into a tree builder, so the in-memory object
 * and a file's text share one key order. `from_dict` reads leniently, with absent texts empty and
 * odd lists empty, but strictly for counts and for a candidate's category and confidence. Those
 * throw ValueError so the caller can drop a bad entry whole. Label lookup and the result's totals
 * are small helpers over the same records.
 */
#include "app/manuscript_analysis/fast_classification_result.h"

#include "app/common/errors.h"
#include "app/common/json_text_list.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The order here is the order `label_of` scans, so if a key appeared twice the first label would
// win.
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

// A linear scan of at most eight pairs. An unknown key comes back as itself, so a book's own
// category such as a custom one shows its raw key as its label.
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
    // -1 means "not a usable count". It survives for null, text, booleans, arrays and fractional
    // or non-finite floats, so the one range check below refuses all of them together with
    // negatives. Example: 3.0 gives 3, while 1.5 leaves -1 and throws.
    double number = -1;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsigned_value = value.get<std::uint64_t>();
            // An unsigned value above INT_MAX is mapped to -1 before any conversion, so it is
            // refused like a negative one.
            number = unsigned_value > std::uint64_t(INT_MAX) ? -1 : double(unsigned_value);
        } else {
            // A negative signed value fails the `number < 0` check below, and one above INT_MAX
            // fails the upper bound.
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
    // A missing key or a non-array reads as no records, and non-object entries are skipped. A
    // ValueError from an object entry's `from_dict` is not caught here and fails the whole parent
    // record.
    if (it == data.end() || !it->is_array()) return records;
    for (const ordered_json& entry : *it)
        if (entry.is_object()) records.append(Record::from_dict(entry));
    return records;
}

template <typename Out, typename Record>
void write_records(Out& out, const QList<Record>& records) {
    out.begin_array();
    for (const Record& record : records) record.write_json(out);
    out.end_array();
}

// Going through `write_json` keeps `to_dict` and the streamed file text identical in keys and
// order, with no second list of fields to keep in step.
template <typename Record>
ordered_json tree_of(const Record& record) {
    JsonTreeBuilder out;
    record.write_json(out);
    return out.take();
}

}  // namespace

QString classification_category_label(const QString& category) {
    return label_of(ClassificationCandidate::CATEGORY_LABELS, category);
}

QString classification_status_label(const QString& status) {
    return label_of(ClassificationCandidate::STATUS_LABELS, status);
}

template <typename Out>
void ClassificationEvidence::write_json(Out& out) const {
    out.begin_object();
    out.key("chapter_title");
    out.value(chapter_title);
    out.key("excerpt");
    out.value(excerpt);
    out.key("reason");
    out.value(reason);
    out.end_object();
}

ordered_json ClassificationEvidence::to_dict() const { return tree_of(*this); }

ClassificationEvidence ClassificationEvidence::from_dict(const ordered_json& data) {
    require_object(data);
    return {json_text_field(data, "chapter_title"), json_text_field(data, "excerpt"), json_text_field(data, "reason")};
}

// Merging groups on this pair. Case folding makes names that differ only in letter case one
// finding, while the same name under two categories stays two findings.
std::pair<QString, QString> ClassificationCandidate::key() const { return {category, text::case_fold(name)}; }

QString ClassificationCandidate::link_name(const QString& source, const QString& relation, const QString& target) {
    // Example: ("A", "師徒", "B") gives "A —師徒→ B".
    return source + QStringLiteral(" —") + relation + QStringLiteral("→ ") + target;
}

std::optional<ClassificationCandidate::LinkParts> ClassificationCandidate::link_parts(const QString& name) {
    // The split is at the first "—" and at the first "→" after it. For "A —師徒→ B" the dash is at 2
    // and the arrow at 5, so left(2) is "A ", mid(3, 2) is "師徒" and mid(6) is " B", which trim to
    // "A", "師徒" and "B".
    const qsizetype dash = name.indexOf(u'—');
    if (dash < 0) return std::nullopt;
    const qsizetype arrow = name.indexOf(u'→', dash + 1);
    if (arrow < 0) return std::nullopt;
    return LinkParts{text::trimmed(name.left(dash)), text::trimmed(name.mid(dash + 1, arrow - dash - 1)),
                     text::trimmed(name.mid(arrow + 1))};
}

template <typename Out>
void ClassificationCandidate::write_json(Out& out) const {
    out.begin_object();
    out.key("category");
    out.value(category);
    out.key("name");
    out.value(name);
    out.key("confidence");
    out.value(confidence);
    out.key("status");
    out.value(status);
    out.key("occurrences");
    out.value(occurrences);
    out.key("evidences");
    write_records(out, evidences);
    out.end_object();
}

ordered_json ClassificationCandidate::to_dict() const { return tree_of(*this); }

ClassificationCandidate ClassificationCandidate::from_dict(const ordered_json& data) {
    require_object(data);
    ClassificationCandidate candidate;
    candidate.category = json_text_field(data, "category");
    candidate.name = json_text_field(data, "name");
    candidate.confidence = json_text_field(data, "confidence");
    // An empty name is accepted; only category and confidence are required.
    if (candidate.category.isEmpty() || candidate.confidence.isEmpty())
        throw ValueError(QStringLiteral("分類候選資料缺少分類或信心。"));
    // The status is replaced only when the key exists, so a missing status keeps the default
    // REVIEW. A present null status reads as empty text instead.
    if (data.contains("status")) candidate.status = json_text_field(data, "status");
    candidate.occurrences = count_member(data, "occurrences");
    candidate.evidences = record_list_member<ClassificationEvidence>(data, "evidences");
    return candidate;
}

template <typename Out>
void ChapterScan::write_json(Out& out) const {
    out.begin_object();
    out.key("unit_id");
    out.value(unit_id);
    out.key("chapter_title");
    out.value(chapter_title);
    out.key("digest");
    out.value(digest);
    out.key("characters");
    out.value(characters);
    out.key("summary");
    out.value(summary);
    out.key("key_sentences");
    out.value(key_sentences);
    out.key("event_evidence");
    out.value(event_evidence);
    out.key("candidates");
    write_records(out, candidates);
    out.end_object();
}

// The template bodies live only in this file, so these explicit instantiations are the writer
// types other files can link against. Adding a new writer type needs a new line here.
template void ClassificationEvidence::write_json(StoreJsonWriter&) const;
template void ClassificationEvidence::write_json(JsonTreeBuilder&) const;
template void ClassificationCandidate::write_json(StoreJsonWriter&) const;
template void ClassificationCandidate::write_json(JsonTreeBuilder&) const;
template void ChapterScan::write_json(StoreJsonWriter&) const;
template void ChapterScan::write_json(JsonTreeBuilder&) const;

ordered_json ChapterScan::to_dict() const { return tree_of(*this); }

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

// The sum is kept as qint64 so that many large chapters cannot overflow the per-chapter int
// counts.
qint64 FastClassificationResult::total_chars() const {
    qint64 total = 0;
    for (const ChapterScan& chapter : chapters) total += chapter.characters;
    return total;
}

QMap<QString, int> FastClassificationResult::status_counts() const {
    QMap<QString, int> counts;
    // `operator[]` inserts a 0 before incrementing, so exactly the statuses that occur appear,
    // each with its count.
    for (const ClassificationCandidate& candidate : candidates) ++counts[candidate.status];
    return counts;
}
