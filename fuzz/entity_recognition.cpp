// The entity recogniser of the small fuzzing book on arbitrary text (the bytes read as UTF-16, so
// lone surrogates and supplementary characters come through). Crashes, hangs, scores outside 0..100,
// labels that disagree with a mention's score, evidence that is no sentence of the text and
// relations whose ends were never recognised are faults.
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/recognition_templates/explainable_confidence.h"
#include "fuzz/recognition_book.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

const ManuscriptEntityRecognizer& recognizer() {
    static const ManuscriptEntityRecognizer instance(fuzz_recognition_book());
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString content(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const EntityRecognitionResult result = recognizer().recognize(content);
    const QStringList sentences = ManuscriptEntityRecognizer::_sentences(content);
    if (result.sentence_count != sentences.size()) std::abort();
    const QSet<QString> sentence_set(sentences.cbegin(), sentences.cend());
    QSet<QString> characters;
    for (const EntityMention& mention : result.mentions) {
        if (mention.confidence_score < 0 || mention.confidence_score > 100) std::abort();
        if (mention.confidence != ExplainableConfidence::label_for(mention.confidence_score)) std::abort();
        if (mention.occurrences < 1 || !sentence_set.contains(mention.evidence)) std::abort();
        if (text::trimmed(mention.name).isEmpty()) std::abort();
        if (mention.category == QStringLiteral("character")) characters.insert(text::case_fold(mention.name));
    }
    for (const EntityRelation& relation : result.relations) {
        if (relation.confidence_score < 0 || relation.confidence_score > 100) std::abort();
        if (relation.source_category != QStringLiteral("character") || !sentence_set.contains(relation.evidence))
            std::abort();
        if (!characters.contains(text::case_fold(relation.source_name))) std::abort();
    }
    return 0;
}
