// The entity recogniser over the shared prose repeated to 300,000 and to 3,000,000 characters, once
// on a book without canon and once on a canon whose names occur in the prose: 300 characters with
// two aliases each, 2,000 world entries and 200 map places. Prints characters per second and the
// ratio of the long run to the short one.
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "bench/recognition_bench.h"

#include <memory>

int main(int argc, char** argv) {
    return run_recognition_benchmarks(argc, argv, "mentions", [](const QString& root) -> RecognitionCall {
        auto recognizer = std::make_shared<const ManuscriptEntityRecognizer>(root);
        return [recognizer](const QString& content) {
            const EntityRecognitionResult result = recognizer->recognize(content);
            benchmark::DoNotOptimize(result);
            return result.mentions.size();
        };
    });
}
