#pragma once
// The two records of the growth log: a growth event (one audited change of a character, a world
// entry, a relation or link, a chapter's linked update or a clean-up) and a growth error (one such
// operation that failed). Both are immutable and completed when made: an empty id becomes a new
// one, an empty time the current UTC time, an empty source or entity type "system".
#include "app/common/json_text.h"

#include <QString>

class GrowthEvent {
public:
    // The values in the order of the keys in the file. The first four are required (not blank
    // after trimming; stored untrimmed). (Every member has an initialiser so that a designated
    // initialiser may name only some of them.)
    struct Fields {
        QString entity_type{};   // "character", "world:" + category, "relation", or the caller's kind
        QString entity_id{};
        QString entity_name{};   // the record's name at the time of the change
        QString event_type{};    // what happened, in Chinese ("建立人物", "更新姓名")
        QString before{};
        QString after{};
        QString chapter_id{};    // of a linked update
        QString chapter_title{};
        QString evidence{};      // the chapter's sentence behind a linked update
        QString source = QStringLiteral("system");  // who made the change
        QString event_id{};
        QString created_at{};

        bool operator==(const Fields& other) const = default;
    };

    // ValueError "成長紀錄缺少必要欄位。" when a required value is blank.
    explicit GrowthEvent(Fields fields);

    const QString& entity_type() const { return f_.entity_type; }
    const QString& entity_id() const { return f_.entity_id; }
    const QString& entity_name() const { return f_.entity_name; }
    const QString& event_type() const { return f_.event_type; }
    const QString& before() const { return f_.before; }
    const QString& after() const { return f_.after; }
    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    const QString& evidence() const { return f_.evidence; }
    const QString& source() const { return f_.source; }
    const QString& event_id() const { return f_.event_id; }
    const QString& created_at() const { return f_.created_at; }
    const Fields& fields() const { return f_; }

    // Every field in order, as texts.
    ordered_json to_dict() const;
    // ValueError "成長紀錄格式不正確。" for a value that is not an object; every member is read as
    // text, a missing or false one (null, "", 0) as its default. A missing id is `missing_id`, or a
    // new id when that is empty too. Then the constructor's check.
    static GrowthEvent from_dict(const ordered_json& data, const QString& missing_id = QString());

    bool operator==(const GrowthEvent& other) const = default;

private:
    Fields f_;
};

class GrowthError {
public:
    // The values in the order of the keys in the file; operation and message are required (not
    // blank after trimming).
    struct Fields {
        QString operation{};   // the operation that failed, in Chinese
        QString message{};     // the error's text
        QString entity_type = QStringLiteral("system");
        QString entity_id{};
        QString entity_name{};
        QString context{};     // extra text, e.g. what a clean-up was about to remove
        bool resolved = false;
        QString error_id{};
        QString created_at{};

        bool operator==(const Fields& other) const = default;
    };

    // ValueError "錯誤紀錄缺少操作或錯誤訊息。" when the operation or the message is blank.
    explicit GrowthError(Fields fields);

    const QString& operation() const { return f_.operation; }
    const QString& message() const { return f_.message; }
    const QString& entity_type() const { return f_.entity_type; }
    const QString& entity_id() const { return f_.entity_id; }
    const QString& entity_name() const { return f_.entity_name; }
    const QString& context() const { return f_.context; }
    bool resolved() const { return f_.resolved; }
    const QString& error_id() const { return f_.error_id; }
    const QString& created_at() const { return f_.created_at; }
    const Fields& fields() const { return f_; }

    ordered_json to_dict() const;
    // ValueError "錯誤紀錄格式不正確。" for a value that is not an object; texts as for events,
    // `resolved` the truth of the stored value.
    static GrowthError from_dict(const ordered_json& data, const QString& missing_id = QString());

    bool operator==(const GrowthError& other) const = default;

private:
    Fields f_;
};
