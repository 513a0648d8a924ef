#pragma once
// The shared provider of the settings: each call builds the concrete provider of the settings in
// force at its start, fits the local options to the machine and runs through the book's call log.
// A change applied on the settings page therefore holds for the next call of every page at once;
// a call already running keeps the configuration it started with.
#include "app/novel_ai/novel_provider.h"

class AIProviderManager;

class ManagedAIProvider : public NovelProvider {
public:
    explicit ManagedAIProvider(AIProviderManager& manager) : manager_(manager) {}

    // Errors as the concrete providers raise them, plus the ValueError of building one (for
    // example api mode without a model), which reaches the caller before the call log sees it.
    QString generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check = {}) override;

    AIProviderManager& manager() const { return manager_; }

private:
    AIProviderManager& manager_;
};
