/*
 * Builds and checks one approved research entry. Every way of making an entry passes through the
 * constructor: from_result, from_dict and update_from_result. The constructor trims the seven
 * texts, requires a title and an HTTPS address without an account, and rejects any text over its
 * limit. It then fills an empty id and empty times. TEXT_FIELDS drives the trimming, the limit
 * checks, the reading in from_dict and the writing in to_dict, so all four use the same keys in
 * the same order.
 */
#include "app/research/research_reference.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QStringList>

#include <array>
#include <optional>

namespace {

// The key serves both as the JSON key and as the name in the over-limit message, and the member
// pointer lets one loop reach each text of an entry.
struct LimitedText {
    const char* key;
    QString ResearchReferenceFields::*member;
    int limit;
};

// The seven texts in field order, with their limits.
const std::array<LimitedText, 7> TEXT_FIELDS = {{
    {"title", &ResearchReferenceFields::title, ResearchReference::MAX_TITLE},
    {"url", &ResearchReferenceFields::url, ResearchReference::MAX_URL},
    {"snippet", &ResearchReferenceFields::snippet, ResearchReference::MAX_SNIPPET},
    {"source", &ResearchReferenceFields::source, ResearchReference::MAX_SOURCE},
    {"topic", &ResearchReferenceFields::topic, ResearchReference::MAX_TOPIC},
    {"published", &ResearchReferenceFields::published, ResearchReference::MAX_PUBLISHED},
    {"result_type", &ResearchReferenceFields::result_type, ResearchReference::MAX_RESULT_TYPE},
}};

// The address as written must name https (any letter case) and a host, and carry no account.
void check_address(const QString& url) {
    const std::optional<http::UrlParts> parts = http::split_url(url, true);
    // A failed split, a wrong scheme, no authority and an empty host all give the same error; the
    // account check runs only for an address that passed these.
    if (!parts || parts->scheme != QLatin1String("https") || !parts->has_authority || parts->host.isEmpty())
        throw ValueError(QStringLiteral("研究資料只允許 HTTPS 來源。"));
    if (parts->has_userinfo) throw ValueError(QStringLiteral("研究來源網址不可包含帳號或密碼。"));
}

}  // namespace

ResearchReference::ResearchReference(Init init) : ResearchReferenceFields(std::move(init)) {
    // Trimming comes first, so a title of only spaces counts as empty and surrounding spaces do
    // not count against a limit.
    for (const LimitedText& field : TEXT_FIELDS) this->*field.member = text::trimmed(this->*field.member);
    if (title.isEmpty()) throw ValueError(QStringLiteral("研究資料標題不可空白。"));
    check_address(url);
    // Only the first offending field is reported; a 600-character title together with a
    // 5000-character snippet reports the title.
    for (const LimitedText& field : TEXT_FIELDS) {
        if (text::length(this->*field.member) > field.limit)
            throw ValueError(QStringLiteral("研究資料的 ") + QLatin1String(field.key) + QStringLiteral(" 超過安全長度限制。"));
    }
    // Defaults are filled only after every check has passed, so a rejected entry never takes an
    // id.
    if (reference_id.isEmpty()) reference_id = new_id();
    // One timestamp serves both fields, so a new entry starts with approved_at equal to
    // updated_at.
    const QString now = utc_now_iso();
    if (approved_at.isEmpty()) approved_at = now;
    if (updated_at.isEmpty()) updated_at = now;
}

ResearchReference ResearchReference::from_result(const ResearchResult& result, const QString& topic) {
    // Cutting before construction shortens an oversize search result instead of rejecting it: a
    // 600-character title becomes its first 500. An empty title or a bad address still throws.
    return ResearchReference(Init{
        .title = text::left(result.title, MAX_TITLE),
        .url = text::left(result.url, MAX_URL),
        .snippet = text::left(result.snippet, MAX_SNIPPET),
        .source = text::left(result.source, MAX_SOURCE),
        .topic = text::left(topic, MAX_TOPIC),
        .published = text::left(result.published, MAX_PUBLISHED),
        .result_type = text::left(result.result_type, MAX_RESULT_TYPE),
    });
}

ResearchReference ResearchReference::from_dict(const ordered_json& data, const QString& id_when_missing) {
    if (!data.is_object()) throw ValueError(QStringLiteral("研究參考資料格式不正確。"));
    Init init;
    for (const LimitedText& field : TEXT_FIELDS) init.*field.member = json_text_field(data, field.key);
    // This second read replaces the loop's empty default for result_type with FACT.
    init.result_type = json_text_field(data, "result_type", ResearchResult::FACT);
    const auto enabled = data.find("enabled");
    // Anything other than a JSON boolean true gives false: a missing key, the string "true" or the
    // number 1.
    init.enabled = enabled != data.end() && enabled->is_boolean() && enabled->get<bool>();
    init.reference_id = json_text_field(data, "reference_id");
    // When id_when_missing is empty as well, the constructor makes a new id.
    if (init.reference_id.isEmpty()) init.reference_id = id_when_missing;
    init.approved_at = json_text_field(data, "approved_at");
    init.updated_at = json_text_field(data, "updated_at");
    return ResearchReference(std::move(init));
}

void ResearchReference::update_from_result(const ResearchResult& result, const QString& new_topic) {
    // A full entry is built first, so an invalid result throws before any field here changes. The
    // url is never copied, so the address, id and approval time stay.
    const ResearchReference replacement = from_result(result, new_topic);
    title = replacement.title;
    snippet = replacement.snippet;
    source = replacement.source;
    topic = replacement.topic;
    published = replacement.published;
    result_type = replacement.result_type;
    enabled = true;
    updated_at = utc_now_iso();
}

ordered_json ResearchReference::to_dict() const {
    ordered_json out = ordered_json::object();
    out["reference_id"] = to_std(reference_id);
    // The order is reference_id, then the seven texts in TEXT_FIELDS order, then enabled and the
    // two times.
    for (const LimitedText& field : TEXT_FIELDS) out[field.key] = to_std(this->*field.member);
    out["enabled"] = enabled;
    out["approved_at"] = to_std(approved_at);
    out["updated_at"] = to_std(updated_at);
    return out;
}

QString ResearchReference::to_context() const {
    // Source, title and address are always printed as they are; an empty topic, date or snippet
    // gets placeholder text instead.
    return QStringList{
        QStringLiteral("查核主題：") + (topic.isEmpty() ? QStringLiteral("未分類") : topic),
        QStringLiteral("來源：") + source,
        QStringLiteral("標題：") + title,
        QStringLiteral("網址：") + url,
        QStringLiteral("日期：") + (published.isEmpty() ? QStringLiteral("未提供") : published),
        QStringLiteral("摘要：") + (snippet.isEmpty() ? QStringLiteral("無摘要") : snippet),
    }.join(QLatin1Char('\n'));
}

bool ResearchReference::matches(const QString& keyword) const {
    const QString folded = text::case_fold(text::trimmed(keyword));
    // A keyword that is only spaces folds to empty and matches every entry.
    if (folded.isEmpty()) return true;
    for (const QString* value : {&title, &source, &topic, &snippet, &published}) {
        if (text::case_fold(*value).contains(folded)) return true;
    }
    return false;
}
