// The semantic pipeline (entity recognition, then event recognition on its result, then the
// evidence) over the shared prose repeated to 300,000 and to 3,000,000 characters, once on a book
// without canon and once on a canon whose names occur in the prose: 300 characters with two aliases
// each, 2,000 world entries and 200 map places. Prints characters per second and the ratio of the
// long run to the short one. Each run gets a new pipeline, so no run starts with names another
// run has learnt.
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"
#include "bench/recognition_bench.h"

#include <memory>

int main(int argc, char** argv) {
    return run_recognition_benchmarks(argc, argv, "events", [](const QString& root) -> RecognitionCall {
        auto pipeline = std::make_shared<ManuscriptSemanticPipeline>(root);
        return [pipeline](const QString& content) {
            const SemanticAnalysisResult result = pipeline->analyze(content);
            benchmark::DoNotOptimize(result);
            return result.evidence().size();
        };
    });
}
