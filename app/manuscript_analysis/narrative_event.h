#pragma once
// One traceable fact of a story found in prose by the event recogniser: who moved, spoke, gained,
// lost or handed over an item, learnt something, changed in life, health or age, used a skill, or
// stands in a relation, with the sentence that says so, the surrounding sentences, the canon ids of
// the people, object and place involved and an explainable score. Plain immutable values: enrichment
// makes a new event rather than changing one.
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class NarrativeEvent {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString event_type{};       // location, dialogue, information, item_gain, ... (see the recogniser)
        QString actor_name{};       // canonical name of the acting character; empty only for an unattributed quote
        QString target_name{};      // the other party, item, state word, skill or relation target
        QString target_category{};  // location, character, information, state, skill, a world category, pet, monster or empty
        QString location_name{};
        QString content{};          // quote, learnt content, state word, age text, skill, relation type or hand-over note
        QString confidence{};       // "高", "中" or "低"; after enrichment the label of confidence_score
        QString evidence{};         // the sentence (for a relation, the relation's own evidence)
        QString reason{};           // fixed phrases joined by "；"
        int sequence = 0;           // 1-based sentence number; 0 for a relation whose sentence is not found
        QString action{};
        QString object_name{};
        QString recipient_name{};
        QString time_text{};        // the story time in force at the sentence
        QString actor_id{};         // canon ids: character:, world: or map: and the record's id
        QString object_id{};
        QString recipient_id{};
        QString location_id{};
        QString evidence_id{};      // 24 lower-case hex digits
        int confidence_score = 0;   // 0 to 100
        QStringList score_breakdown{};
        QStringList context_evidence{};

        bool operator==(const Fields& other) const = default;
    };

    explicit NarrativeEvent(Fields fields) : f_(std::move(fields)) {}

    const QString& event_type() const { return f_.event_type; }
    const QString& actor_name() const { return f_.actor_name; }
    const QString& target_name() const { return f_.target_name; }
    const QString& target_category() const { return f_.target_category; }
    const QString& location_name() const { return f_.location_name; }
    const QString& content() const { return f_.content; }
    const QString& confidence() const { return f_.confidence; }
    const QString& evidence() const { return f_.evidence; }
    const QString& reason() const { return f_.reason; }
    int sequence() const { return f_.sequence; }
    const QString& action() const { return f_.action; }
    const QString& object_name() const { return f_.object_name; }
    const QString& recipient_name() const { return f_.recipient_name; }
    const QString& time_text() const { return f_.time_text; }
    const QString& actor_id() const { return f_.actor_id; }
    const QString& object_id() const { return f_.object_id; }
    const QString& recipient_id() const { return f_.recipient_id; }
    const QString& location_id() const { return f_.location_id; }
    const QString& evidence_id() const { return f_.evidence_id; }
    int confidence_score() const { return f_.confidence_score; }
    const QStringList& score_breakdown() const { return f_.score_breakdown; }
    const QStringList& context_evidence() const { return f_.context_evidence; }
    const Fields& fields() const { return f_; }

    bool operator==(const NarrativeEvent& other) const = default;

private:
    Fields f_;
};

class NarrativeEventRecognitionResult {
public:
    NarrativeEventRecognitionResult() = default;
    NarrativeEventRecognitionResult(QList<NarrativeEvent> events, int sentence_count)
        : events_(std::move(events)), sentence_count_(sentence_count) {}

    const QList<NarrativeEvent>& events() const { return events_; }
    // The number of sentences the text was split into.
    int sentence_count() const { return sentence_count_; }

    bool operator==(const NarrativeEventRecognitionResult& other) const = default;

private:
    QList<NarrativeEvent> events_;
    int sentence_count_ = 0;
};
