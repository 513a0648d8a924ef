#pragma once
// An explicit, directed statement that one record of the book stands in a named relation to
// another (a character holds an item, a faction controls a region). A mutable record: it is
// normalised and checked when made (in code or from the file); the stores check the list again.
#include "app/common/json_text.h"
#include "app/entity_links/entity_types.h"

#include <QString>

#include <functional>
#include <optional>
#include <tuple>

// The stored values of a link. As the values a link is made from, an empty link_id gets a new id
// and empty times the current UTC time. (Every member has an initialiser so that a
// designated initialiser may name only some of them.)
struct EntityLinkFields {
    QString source_type{};
    QString source_id{};
    QString relation_type{};
    QString target_type{};
    QString target_id{};
    QString description{};
    QString link_id{};
    QString created_at{};
    QString updated_at{};

    bool operator==(const EntityLinkFields& other) const = default;
};

// Source type, source id, case-folded relation, target type, target id: no two links of one file
// share it. It has a direction: B to A may stand beside A to B.
using EntityLinkSignature = std::tuple<QString, QString, QString, QString, QString>;

// The display name of the record with a key (the entity catalog's 【type label】name), or nullopt
// when the book holds no such record.
using EntityNameLookup = std::function<std::optional<QString>(const EntityKey&)>;

class EntityLink : public EntityLinkFields {
public:
    static constexpr qsizetype MAX_RELATION_LENGTH = 100;
    static constexpr qsizetype MAX_DESCRIPTION_LENGTH = 3000;

    using Init = EntityLinkFields;

    // Trims the six text fields, then raises ValueError, in this order: "聯動必須選擇來源與目標資料。"
    // (a type or id empty), "資料不能與自己建立聯動。" (both ends the same type and id),
    // "聯動關係必須為 1 至 100 個字。", "聯動說明超過安全長度限制。" (over 3000 characters).
    // The id and the times are kept as given (empty ones filled in).
    explicit EntityLink(Init init);
    EntityLink(const QString& source_type, const QString& source_id, const QString& relation_type,
               const QString& target_type, const QString& target_id, const QString& description = QString());

    // updated_at becomes the current UTC time.
    void touch();
    EntityKey source_key() const { return {source_type, source_id}; }
    EntityKey target_key() const { return {target_type, target_id}; }
    // Of the values as the file will read them back (trimmed), so a twin assigned after making
    // the link is still found.
    EntityLinkSignature signature() const;
    // Raises the constructor's value errors for the values as the file will read them back: a
    // link whose fields were assigned after it was made is checked before it is written.
    void validate() const;

    // Keys in file order: link_id, source_type, source_id, relation_type, target_type, target_id,
    // description, created_at, updated_at.
    ordered_json to_dict() const;
    // ValueError "聯動資料格式不正確。" for a value that is not an object; missing or null values are
    // empty, others their text; then the constructor's normalisation and errors.
    static EntityLink from_dict(const ordered_json& data);

    // "<source> —<relation>→ <target>" with the ends' display names ("已刪除的來源資料" and
    // "已刪除的目標資料" for ends the lookup does not know), and "說明：<description>" on a second
    // line when there is one.
    QString to_context(const EntityNameLookup& display_name_of) const;
};
