/*
 * Normalises, validates and converts recognition templates to and from ordered JSON. from_dict
 * only collects raw values leniently and hands them to the constructor, so a row read from a file
 * and one built in code go through the same trimming, cutting, folding and checks; to_dict writes
 * back the already normalised values.
 */
#include "app/recognition_templates/recognition_template.h"

#include "app/common/json_text_list.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"

#include <algorithm>

namespace {

// Trimmed again after the cut, and keys folded before it, so that a value read back from a saved
// file is the value that was saved (a cut may end at a blank; folding may lengthen a text).
QString clean_text(const QString& value, qsizetype max_length) {
    // Example: "  abc def  " cut to 4 gives "abc " after the first trim, and the second trim gives
    // "abc".
    return text::trimmed(text::left(text::trimmed(value), max_length));
}

QString clean_key(const QString& value, qsizetype max_length) {
    return clean_text(text::case_fold(text::trimmed(value)), max_length);
}

// At most 100 entries: a plain search for repeats is cheaper than a set.
QStringList clean_list(const QStringList& values) {
    QStringList result;
    const qsizetype count = std::min<qsizetype>(values.size(), RecognitionTemplate::MAX_LIST_ENTRIES);
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString entry = clean_text(values[i], RecognitionTemplate::MAX_LIST_ENTRY_LENGTH);
        if (!entry.isEmpty() && !result.contains(entry)) result.append(entry);
    }
    return result;
}

// A list field: one text is split at the three commas; another value that is no list is empty.
QStringList value_list(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end()) return {};
    if (it->is_string()) {
        QStringList parts;
        QString part;
        for (const QChar c : to_q(it->get<std::string>())) {
            if (c == u'，' || c == u'、' || c == u',') {
                parts.append(part);
                part.clear();
            } else {
                part.append(c);
            }
        }
        parts.append(part);
        return parts;
    }
    if (!it->is_array()) return {};
    QStringList result;
    const size_t count = std::min<size_t>(it->size(), RecognitionTemplate::MAX_LIST_ENTRIES);
    result.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i) result.append(json_truthy_text((*it)[i]));
    return result;
}

// A member that is missing or null takes the default; any other value is taken as text.
QString text_or_default(const ordered_json& data, const char* key, const QString& fallback) {
    const auto it = data.find(key);
    return it == data.end() || it->is_null() ? fallback : json_truthy_text(*it);
}

}  // namespace

// The checks run in order category, layer, status, so a row with several bad values reports the
// category first.
RecognitionTemplate::RecognitionTemplate(Fields fields) : f_(std::move(fields)) {
    f_.category = clean_key(f_.category, 50);
    if (f_.category.isEmpty()) throw ValueError(QStringLiteral("識別範本必須指定類型。"));
    f_.layer = clean_key(f_.layer, 20);
    if (f_.layer != LAYER_BOOK && f_.layer != LAYER_GENRE && f_.layer != LAYER_BUILTIN)
        throw ValueError(QStringLiteral("不支援的識別範本層級。"));
    f_.status = clean_key(f_.status, 20);
    if (f_.status != STATUS_PENDING && f_.status != STATUS_APPROVED && f_.status != STATUS_REJECTED)
        throw ValueError(QStringLiteral("不支援的識別範本核准狀態。"));
    f_.subtype = clean_key(f_.subtype, 50);
    f_.name = clean_text(f_.name, 200);
    f_.aliases = clean_list(f_.aliases);
    f_.suffixes = clean_list(f_.suffixes);
    f_.action_terms = clean_list(f_.action_terms);
    f_.context_terms = clean_list(f_.context_terms);
    f_.blocked_terms = clean_list(f_.blocked_terms);
    f_.genre = clean_text(f_.genre, 80);
    f_.source = clean_text(f_.source, 300);
    f_.priority = std::clamp(f_.priority, 0, 100);
    f_.template_id = clean_text(f_.template_id, 100);
    // A new id is made only when the cleaned id is empty, so an id of blanks also gets a fresh
    // one.
    if (f_.template_id.isEmpty()) f_.template_id = new_id();

    // The folded forms come from the cleaned, cut values, so they match what is stored and saved.
    folded_name_ = text::case_fold(f_.name);
    folded_aliases_.reserve(f_.aliases.size());
    for (const QString& alias : f_.aliases) folded_aliases_.append(text::case_fold(alias));
}

QStringList RecognitionTemplate::tokens() const {
    QStringList result;
    if (!f_.name.isEmpty()) result.append(f_.name);
    for (const QString& alias : f_.aliases)
        if (!result.contains(alias)) result.append(alias);
    return result;
}

ordered_json RecognitionTemplate::to_dict() const {
    ordered_json data = ordered_json::object();
    data["category"] = to_std(f_.category);
    data["subtype"] = to_std(f_.subtype);
    data["name"] = to_std(f_.name);
    data["aliases"] = json_text_array(f_.aliases);
    data["suffixes"] = json_text_array(f_.suffixes);
    data["action_terms"] = json_text_array(f_.action_terms);
    data["context_terms"] = json_text_array(f_.context_terms);
    data["blocked_terms"] = json_text_array(f_.blocked_terms);
    data["layer"] = to_std(f_.layer);
    data["genre"] = to_std(f_.genre);
    data["status"] = to_std(f_.status);
    data["source"] = to_std(f_.source);
    data["priority"] = f_.priority;
    data["template_id"] = to_std(f_.template_id);
    return data;
}

RecognitionTemplate RecognitionTemplate::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("識別範本格式不正確。"));
    Fields fields;
    fields.category = json_text_or_empty(data, "category");
    fields.subtype = json_text_or_empty(data, "subtype");
    fields.name = json_text_or_empty(data, "name");
    fields.aliases = value_list(data, "aliases");
    fields.suffixes = value_list(data, "suffixes");
    fields.action_terms = value_list(data, "action_terms");
    fields.context_terms = value_list(data, "context_terms");
    fields.blocked_terms = value_list(data, "blocked_terms");
    fields.layer = text_or_default(data, "layer", LAYER_BOOK);
    fields.genre = json_text_or_empty(data, "genre");
    fields.status = text_or_default(data, "status", STATUS_APPROVED);
    fields.source = json_text_or_empty(data, "source");
    const auto priority = data.find("priority");
    if (priority != data.end()) {
        const std::optional<qint64> number = json_whole_number(*priority);
        if (!number) throw ValueError(QStringLiteral("識別範本優先度必須是整數。"));
        fields.priority = static_cast<int>(std::clamp<qint64>(*number, 0, 100));
    }
    fields.template_id = json_text_or_empty(data, "template_id");
    // An id of blanks counts as missing; when missing_id is empty as well, the constructor
    // generates the id.
    if (text::trimmed(fields.template_id).isEmpty()) fields.template_id = missing_id;
    return RecognitionTemplate(std::move(fields));
}
