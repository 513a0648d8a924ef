/*
 * Picks the Ollama endpoint by the provider's dynamic type. A managed provider gives its manager's
 * configured endpoint, an Ollama provider gives its own, and any other provider gives an empty
 * string.
 */
#include "app/novel_ai/workflow/organizer_endpoint.h"

#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"

QString organizer_endpoint_of(const NovelProvider& provider) {
    if (const auto* managed = dynamic_cast<const ManagedAIProvider*>(&provider)) return managed->manager().ollama_endpoint();
    if (const auto* ollama = dynamic_cast<const OllamaNovelProvider*>(&provider)) return ollama->endpoint;
    // A cloud provider's address is no Ollama server.
    return QString();
}
