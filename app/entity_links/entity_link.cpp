/*
 * Models a named relation between two records. Both constructors go through Init: the six text
 * fields are trimmed and checked, then a missing id and timestamps are filled, so each link passes
 * its rules when built. from_dict uses the same path, so a stored record is trimmed and checked on
 * read. signature() gives a comparison key, and to_context() renders the link as text with display
 * names.
 */
#include "app/entity_links/entity_link.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

namespace {

// The rules of a link, on trimmed values, in the order they are checked.
void check(const EntityLinkFields& link) {
    if (link.source_type.isEmpty() || link.source_id.isEmpty() || link.target_type.isEmpty() || link.target_id.isEmpty())
        throw ValueError(QStringLiteral("聯動必須選擇來源與目標資料。"));
    // A self-link needs both type and id to match; the same id under two types is allowed.
    if (link.source_type == link.target_type && link.source_id == link.target_id)
        throw ValueError(QStringLiteral("資料不能與自己建立聯動。"));
    // The relation's length comes from text::length, not QString::size(); it must be between 1 and
    // MAX_RELATION_LENGTH.
    const qsizetype relation_length = text::length(link.relation_type);
    if (relation_length < 1 || relation_length > EntityLink::MAX_RELATION_LENGTH)
        throw ValueError(QStringLiteral("聯動關係必須為 1 至 100 個字。"));
    if (text::length(link.description) > EntityLink::MAX_DESCRIPTION_LENGTH)
        throw ValueError(QStringLiteral("聯動說明超過安全長度限制。"));
}

// The link as the file reads it back: its six text fields trimmed.
EntityLinkFields trimmed_fields(const EntityLinkFields& link) {
    // The link_id and the timestamps are copied through untrimmed.
    EntityLinkFields result = link;
    for (QString* value : {&result.source_type, &result.source_id, &result.relation_type, &result.target_type,
                           &result.target_id, &result.description})
        *value = text::trimmed(*value);
    return result;
}

}  // namespace

EntityLink::EntityLink(Init init) : EntityLinkFields(trimmed_fields(init)) {
    // The check runs on the trimmed values, before any id or timestamp is filled.
    check(*this);
    if (link_id.isEmpty()) link_id = new_id();
    // Stored values are kept; only empty ones are filled. A new link takes one shared time, so
    // created_at equals updated_at.
    if (created_at.isEmpty() || updated_at.isEmpty()) {
        const QString now = utc_now_iso();
        if (created_at.isEmpty()) created_at = now;
        if (updated_at.isEmpty()) updated_at = now;
    }
}

EntityLink::EntityLink(const QString& source_type, const QString& source_id, const QString& relation_type,
                       const QString& target_type, const QString& target_id, const QString& description)
    : EntityLink(Init{.source_type = source_type,
                      .source_id = source_id,
                      .relation_type = relation_type,
                      .target_type = target_type,
                      .target_id = target_id,
                      .description = description}) {}

void EntityLink::touch() { updated_at = utc_now_iso(); }

EntityLinkSignature EntityLink::signature() const {
    const EntityLinkFields link = trimmed_fields(*this);
    // The relation is case-folded, so relations differing only in case give the same signature;
    // the description, id and timestamps are left out.
    return {link.source_type, link.source_id, text::case_fold(link.relation_type), link.target_type, link.target_id};
}

// The fields can change after construction, so they are trimmed and checked again.
void EntityLink::validate() const { check(trimmed_fields(*this)); }

ordered_json EntityLink::to_dict() const {
    ordered_json data = ordered_json::object();
    data["link_id"] = to_std(link_id);
    data["source_type"] = to_std(source_type);
    data["source_id"] = to_std(source_id);
    data["relation_type"] = to_std(relation_type);
    data["target_type"] = to_std(target_type);
    data["target_id"] = to_std(target_id);
    data["description"] = to_std(description);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

EntityLink EntityLink::from_dict(const ordered_json& data) {
    // Anything but a JSON object is refused before any field is read.
    if (!data.is_object()) throw ValueError(QStringLiteral("聯動資料格式不正確。"));
    return EntityLink(Init{
        .source_type = json_text_field(data, "source_type"),
        .source_id = json_text_field(data, "source_id"),
        .relation_type = json_text_field(data, "relation_type"),
        .target_type = json_text_field(data, "target_type"),
        .target_id = json_text_field(data, "target_id"),
        .description = json_text_field(data, "description"),
        .link_id = json_text_field(data, "link_id"),
        .created_at = json_text_field(data, "created_at"),
        .updated_at = json_text_field(data, "updated_at"),
    });
}

QString EntityLink::to_context(const EntityNameLookup& display_name_of) const {
    const std::optional<QString> source = display_name_of(source_key());
    const std::optional<QString> target = display_name_of(target_key());
    // An end with no display name gets a fixed placeholder instead of its id.
    QString context = source.value_or(QStringLiteral("已刪除的來源資料")) + QStringLiteral(" —") + relation_type +
                      QStringLiteral("→ ") + target.value_or(QStringLiteral("已刪除的目標資料"));
    // The description line is added only when it is not empty.
    if (!description.isEmpty()) context += QStringLiteral("\n說明：") + description;
    return context;
}
