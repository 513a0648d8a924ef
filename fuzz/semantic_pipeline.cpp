// The semantic pipeline of the small fuzzing book on arbitrary text (the bytes read as UTF-16, so
// lone surrogates and supplementary characters come through). One pipeline serves every input, as
// it serves every chapter of a scan, so names learnt from earlier inputs take part (building one
// per input would run the fuzzer at a few inputs a second). Crashes, hangs and any of these are
// faults: an evidence list that does not follow the events one for one; an evidence id that is not
// 24 lower-case hex digits; an entity id that is empty, repeated or no canon id; a score outside
// 0..100 or a label that is not the score's; a sentence number outside the text's sentences; an
// evidence sentence or context line that is not a piece of the text; more than six context lines
// or one longer than 300 characters.
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"
#include "app/recognition_templates/explainable_confidence.h"
#include "fuzz/recognition_book.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_canon_id(const QString& id) {
    for (const char* prefix : {"character:", "world:", "map:"})
        if (id.startsWith(QLatin1String(prefix)) && id.size() > qsizetype(std::strlen(prefix))) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QRegularExpression evidence_id_form(QStringLiteral("^[0-9a-f]{24}$"));
    const QString content(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    static ManuscriptSemanticPipeline pipeline(fuzz_recognition_book());
    const SemanticAnalysisResult result = pipeline.analyze(content);
    const QList<NarrativeEvent>& events = result.events().events();
    const QList<SemanticEvidence>& evidence = result.evidence();
    check(evidence.size() == events.size());
    for (qsizetype i = 0; i < evidence.size(); ++i) {
        const NarrativeEvent& event = events[i];
        const SemanticEvidence& item = evidence[i];
        check(item.evidence_id() == event.evidence_id() && evidence_id_form.match(item.evidence_id()).hasMatch());
        check(item.sequence() >= 0 && item.sequence() <= result.events().sentence_count());
        check(item.confidence_score() >= 0 && item.confidence_score() <= 100);
        check(event.confidence() == ExplainableConfidence::label_for(item.confidence_score()));
        check(!item.sentence().isEmpty() && content.contains(item.sentence()));
        check(item.context().size() <= 6);
        for (const QString& line : item.context()) check(text::length(line) <= 300 && content.contains(line));
        for (qsizetype k = 0; k < item.entity_ids().size(); ++k) {
            check(is_canon_id(item.entity_ids()[k]));
            check(item.entity_ids().indexOf(item.entity_ids()[k]) == k);
        }
    }
    return 0;
}
