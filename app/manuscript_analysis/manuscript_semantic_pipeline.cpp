/*
 * Runs the entity recogniser on the text, feeds that result to the event recogniser, and turns
 * each event, in event order, into one SemanticEvidence item.
 */
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"

#include <QDir>

SemanticEvidence SemanticEvidence::of(const NarrativeEvent& event) {
    QStringList ids;
    // Ids are gathered in actor, object, recipient, location order. An id repeated in a later
    // slot, such as an actor who is also the recipient, stays at its first place.
    for (const QString* id : {&event.actor_id(), &event.object_id(), &event.recipient_id(), &event.location_id()})
        if (!id->isEmpty() && !ids.contains(*id)) ids.append(*id);
    return SemanticEvidence({
        .evidence_id = event.evidence_id(),
        .sequence = event.sequence(),
        .event_type = event.event_type(),
        .sentence = event.evidence(),
        .context = event.context_evidence(),
        .entity_ids = ids,
        .confidence_score = event.confidence_score(),
        .score_breakdown = event.score_breakdown(),
    });
}

ManuscriptSemanticPipeline::ManuscriptSemanticPipeline(const QString& project_root)
    : project_root_(QDir(project_root).absolutePath()),
      entity_recognizer_(project_root_),
      event_recognizer_(project_root_) {}

ManuscriptSemanticPipeline::~ManuscriptSemanticPipeline() = default;

SemanticAnalysisResult ManuscriptSemanticPipeline::analyze(const QString& content) {
    // Entities are recognised first because the event recogniser reads them. They are moved into
    // the result only after it has finished.
    EntityRecognitionResult entities = entity_recognizer_.recognize(content);
    NarrativeEventRecognitionResult events = event_recognizer_.recognize(content, entities);
    QList<SemanticEvidence> evidence;
    evidence.reserve(events.events().size());
    for (const NarrativeEvent& event : events.events()) evidence.append(SemanticEvidence::of(event));
    return SemanticAnalysisResult(std::move(entities), std::move(events), std::move(evidence));
}
