#pragma once
// The records of the story state ledger: one detected change of a character's state (StateEvent),
// each character's final state (CharacterState), and the result of one build of the ledger.
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One change of a character's age, place, life, health, items or skills, with the sentence that
// shows it. Immutable.
class StateEvent {
public:
    // The six state types and their labels, in this order.
    static inline const QString AGE = QStringLiteral("age");
    static inline const QString LOCATION = QStringLiteral("location");
    static inline const QString LIFE = QStringLiteral("life");
    static inline const QString HEALTH = QStringLiteral("health");
    static inline const QString ITEM = QStringLiteral("item");
    static inline const QString SKILL = QStringLiteral("skill");
    static const QList<QPair<QString, QString>> EVENT_LABELS;

    static constexpr qsizetype MAX_EVIDENCE_LENGTH = 500;

    struct Fields {
        int chapter_index = 0;       // 1-based position of the chapter
        QString chapter_id{};
        QString chapter_title{};
        qint64 sentence_index = 0;   // 1-based sentence number (an approved event's stored sequence)
        QString character_id{};
        QString character_name{};
        QString event_type{};        // one of the keys of EVENT_LABELS
        QString before{};
        QString after{};
        QString evidence{};          // at most MAX_EVIDENCE_LENGTH characters

        bool operator==(const Fields& other) const = default;
    };

    // The evidence is cut to MAX_EVIDENCE_LENGTH characters.
    explicit StateEvent(Fields fields);

    int chapter_index() const { return f_.chapter_index; }
    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    qint64 sentence_index() const { return f_.sentence_index; }
    const QString& character_id() const { return f_.character_id; }
    const QString& character_name() const { return f_.character_name; }
    const QString& event_type() const { return f_.event_type; }
    const QString& before() const { return f_.before; }
    const QString& after() const { return f_.after; }
    const QString& evidence() const { return f_.evidence; }
    const Fields& fields() const { return f_; }

    // The label of the event type, or the type itself when it has none.
    QString event_label() const;
    static QString label_of(const QString& event_type);

    bool operator==(const StateEvent& other) const = default;

private:
    Fields f_;
};

// A character's state at the end of the book. Immutable.
class CharacterState {
public:
    static inline const QString AGE_UNKNOWN = QStringLiteral("未確認");
    static inline const QString LOCATION_UNKNOWN = QStringLiteral("未知");
    static inline const QString ALIVE = QStringLiteral("存活");
    static inline const QString DEAD = QStringLiteral("死亡");
    static inline const QString HEALTH_UNRECORDED = QStringLiteral("未記錄");
    static inline const QString HEALTHY = QStringLiteral("健康");
    static inline const QString INJURED = QStringLiteral("受傷");
    static inline const QString SEVERELY_INJURED = QStringLiteral("重傷");
    static inline const QString HEALTHY_WITHOUT_RECOVERY = QStringLiteral("健康（缺少過渡）");

    struct Fields {
        QString character_id{};
        QString character_name{};
        QString age{};               // digits + " 歲", an approved event's text, or "未確認"
        QString life{};              // "存活", "死亡", or an approved event's text
        QString health{};            // "未記錄", "健康", "受傷", "重傷", "健康（缺少過渡）" or an approved event's text
        QString location{};          // a place name, an approved event's place, or "未知"
        QStringList items{};         // sorted by code point
        QStringList known_skills{};  // sorted by code point
        QStringList used_skills{};   // sorted by code point

        bool operator==(const Fields& other) const = default;
    };

    explicit CharacterState(Fields fields) : f_(std::move(fields)) {}

    const QString& character_id() const { return f_.character_id; }
    const QString& character_name() const { return f_.character_name; }
    const QString& age() const { return f_.age; }
    const QString& life() const { return f_.life; }
    const QString& health() const { return f_.health; }
    const QString& location() const { return f_.location; }
    const QStringList& items() const { return f_.items; }
    const QStringList& known_skills() const { return f_.known_skills; }
    const QStringList& used_skills() const { return f_.used_skills; }
    const Fields& fields() const { return f_; }

    bool operator==(const CharacterState& other) const = default;

private:
    Fields f_;
};

// What one build of the ledger found.
struct StateLedgerResult {
    QList<StateEvent> events;        // in story order
    // One state per character id, in the order of the character list (a repeated id keeps its
    // first place and takes the later character's state).
    QList<CharacterState> states;
    QList<NovelIssue> issues;
    QStringList checks;

    // The state of a character id, if the result has one.
    std::optional<CharacterState> state(const QString& character_id) const;
};
