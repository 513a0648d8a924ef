#pragma once
// One change that a chapter's linked update proposes to the story database: what the preview shows
// (category, title, evidence, before and after), what applying it does (change type and payload)
// and how sure the analysis is. Immutable.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

class LinkedUpdateCandidate {
public:
    // The change types; each decides what applying the candidate does.
    static inline const QString ENTITY_LINK = QStringLiteral("entity_link");
    static inline const QString ENTITY_LINK_BY_NAME = QStringLiteral("entity_link_by_name");
    static inline const QString NEW_CHARACTER = QStringLiteral("new_character");
    static inline const QString NEW_WORLD_ENTRY = QStringLiteral("new_world_entry");
    static inline const QString CHARACTER_LOCATION = QStringLiteral("character_location");
    static inline const QString CHARACTER_LOCATION_BY_NAME = QStringLiteral("character_location_by_name");
    static inline const QString WORLD_FIELD = QStringLiteral("world_field");
    static inline const QString WORLD_FIELD_BY_NAME = QStringLiteral("world_field_by_name");
    static inline const QString FORESHADOW_STATUS = QStringLiteral("foreshadow_status");
    static inline const QString STORY_EVENT = QStringLiteral("story_event");

    // The values in field order. (Every member has an initialiser so that a designated
    // initialiser may name only some of them.)
    struct Fields {
        QString candidate_id{};   // 24 lower-case hex digits, unique within one analysis
        QString category{};       // the Chinese label the preview groups it under
        QString title{};
        QString evidence{};
        QString before{};
        QString after{};
        QString change_type{};
        ordered_json payload = ordered_json::object();  // what applying needs, by change type
        QString confidence = QStringLiteral("高");     // "高", "中" or "低"
        bool default_selected = true;
        int confidence_score = 0;                       // 0 for candidates made by the sentence rules
        QStringList score_breakdown{};

        bool operator==(const Fields& other) const = default;
    };

    // A payload that is null becomes an empty object; the other values are kept as given.
    explicit LinkedUpdateCandidate(Fields fields);

    const QString& candidate_id() const { return f_.candidate_id; }
    const QString& category() const { return f_.category; }
    const QString& title() const { return f_.title; }
    const QString& evidence() const { return f_.evidence; }
    const QString& before() const { return f_.before; }
    const QString& after() const { return f_.after; }
    const QString& change_type() const { return f_.change_type; }
    const ordered_json& payload() const { return f_.payload; }
    const QString& confidence() const { return f_.confidence; }
    bool default_selected() const { return f_.default_selected; }
    int confidence_score() const { return f_.confidence_score; }
    const QStringList& score_breakdown() const { return f_.score_breakdown; }
    const Fields& fields() const { return f_; }

    // The payload's value under `key` as text: a missing or false value (null, "", 0, an empty
    // list or mapping) is empty, a number its decimal text.
    QString payload_text(const char* key) const;

    bool operator==(const LinkedUpdateCandidate& other) const = default;

private:
    Fields f_;
};
