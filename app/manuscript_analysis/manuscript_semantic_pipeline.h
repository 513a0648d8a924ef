#pragma once
// The one rule layer that turns a text into facts: the entity recogniser runs once, the event
// recogniser reads that very result, and every event becomes one traceable evidence item. Every
// user of a pipeline therefore sees the same canonical names and ids for the same text. Calls no
// model and writes nothing.
//
// A pipeline belongs to one thread at a time: the event recogniser learns names with every call
// and keeps them for the pipeline's life, and its actor memory changes per call.
#include "app/manuscript_analysis/entity_recognition_result.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/manuscript_analysis/narrative_event_recognizer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// One traceable fact candidate, taken from one event.
class SemanticEvidence {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString evidence_id{};          // the event's 24 hex digits
        int sequence = 0;               // the event's sentence number; 0 for a relation found in no sentence
        QString event_type{};
        QString sentence{};             // the event's evidence: its sentence, or a relation's evidence text
        QStringList context{};          // the neighbouring sentences
        QStringList entity_ids{};       // actor, object, recipient, place: empty ones dropped, each id once
        int confidence_score = 0;       // 0 to 100
        QStringList score_breakdown{};

        bool operator==(const Fields& other) const = default;
    };

    SemanticEvidence() : SemanticEvidence(Fields{}) {}
    explicit SemanticEvidence(Fields fields) : f_(std::move(fields)) {}
    static SemanticEvidence of(const NarrativeEvent& event);

    const QString& evidence_id() const { return f_.evidence_id; }
    int sequence() const { return f_.sequence; }
    const QString& event_type() const { return f_.event_type; }
    const QString& sentence() const { return f_.sentence; }
    const QStringList& context() const { return f_.context; }
    const QStringList& entity_ids() const { return f_.entity_ids; }
    int confidence_score() const { return f_.confidence_score; }
    const QStringList& score_breakdown() const { return f_.score_breakdown; }
    const Fields& fields() const { return f_; }

    bool operator==(const SemanticEvidence& other) const = default;

private:
    Fields f_;
};

// What one analysis found: the entity result, the event result made from it, and one evidence
// item per event in the order of the events.
class SemanticAnalysisResult {
public:
    SemanticAnalysisResult(EntityRecognitionResult entities, NarrativeEventRecognitionResult events,
                           QList<SemanticEvidence> evidence)
        : entities_(std::move(entities)), events_(std::move(events)), evidence_(std::move(evidence)) {}

    const EntityRecognitionResult& entities() const { return entities_; }
    const NarrativeEventRecognitionResult& events() const { return events_; }
    const QList<SemanticEvidence>& evidence() const { return evidence_; }

private:
    EntityRecognitionResult entities_;
    NarrativeEventRecognitionResult events_;
    QList<SemanticEvidence> evidence_;
};

class ManuscriptSemanticPipeline {
public:
    // Builds the entity recogniser and then the event recogniser of the book; each reads the
    // book's stores now and never again, an unreadable store counting as empty (its message is
    // kept in entity_recognizer().read_errors()). A failure to build either reaches the caller.
    explicit ManuscriptSemanticPipeline(const QString& project_root);
    ~ManuscriptSemanticPipeline();
    ManuscriptSemanticPipeline(const ManuscriptSemanticPipeline&) = delete;
    ManuscriptSemanticPipeline& operator=(const ManuscriptSemanticPipeline&) = delete;

    // The book folder as an absolute path.
    const QString& project_root() const { return project_root_; }
    // Callers may use the two recognisers directly (for example the events alone after a failed
    // analysis); the event recogniser is the pipeline's own, with its learnt names.
    ManuscriptEntityRecognizer& entity_recognizer() { return entity_recognizer_; }
    NarrativeEventRecognizer& event_recognizer() { return event_recognizer_; }

    // Any text is accepted and nothing is raised for it.
    SemanticAnalysisResult analyze(const QString& content);

private:
    QString project_root_;
    ManuscriptEntityRecognizer entity_recognizer_;
    NarrativeEventRecognizer event_recognizer_;
};
