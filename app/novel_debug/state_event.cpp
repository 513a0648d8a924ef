/*
 * The out-of-line parts of the ledger records: the table of type labels, the cut applied to
 * evidence, label lookup by type key, and lookup of a character's final state in a result.
 */
#include "app/novel_debug/state_event.h"

#include "app/common/text.h"

const QList<QPair<QString, QString>> StateEvent::EVENT_LABELS = {
    {StateEvent::AGE, QStringLiteral("年齡")},
    {StateEvent::LOCATION, QStringLiteral("位置")},
    {StateEvent::LIFE, QStringLiteral("生命狀態")},
    {StateEvent::HEALTH, QStringLiteral("傷勢狀態")},
    {StateEvent::ITEM, QStringLiteral("物品／裝備")},
    {StateEvent::SKILL, QStringLiteral("技能使用")},
};

// Cut by text::length, so 600 characters of evidence keep their first 500.
StateEvent::StateEvent(Fields fields) : f_(std::move(fields)) {
    if (text::length(f_.evidence) > MAX_EVIDENCE_LENGTH) f_.evidence = text::left(f_.evidence, MAX_EVIDENCE_LENGTH);
}

// An unknown type key is returned unchanged as its own label.
QString StateEvent::label_of(const QString& event_type) {
    for (const auto& [key, label] : EVENT_LABELS) {
        if (key == event_type) return label;
    }
    return event_type;
}

QString StateEvent::event_label() const { return label_of(f_.event_type); }

// Linear search that returns a copy of the first state with the id, or nullopt when there is none.
std::optional<CharacterState> StateLedgerResult::state(const QString& character_id) const {
    for (const CharacterState& state : states) {
        if (state.character_id() == character_id) return state;
    }
    return std::nullopt;
}
