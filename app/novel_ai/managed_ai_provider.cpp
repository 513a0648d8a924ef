/*
 * Forwards each generate call to a provider built fresh from one configuration snapshot. The
 * manager fits the requested options to that configuration. track_quality_call then runs the
 * concrete provider inside a lambda that captures provider and fitted by reference. Both live
 * until this function returns.
 */
#include "app/novel_ai/managed_ai_provider.h"

#include "app/novel_ai/ai_provider_manager.h"

QString ManagedAIProvider::generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                                    const std::function<bool()>& cancel_check) {
    // One snapshot for the whole call: provider, fitted options and log label always agree.
    const std::shared_ptr<const AIConfig> config = manager_.config();
    const std::unique_ptr<NovelProvider> provider = AIProviderManager::build_provider(*config);

    GenerationOptions requested;
    requested.num_ctx = num_ctx;
    requested.num_predict = num_predict;
    requested.timeout = timeout;
    requested.cancel_check = cancel_check;
    const GenerationOptions fitted = manager_.adapt_generation_options(*config, requested);

    AIQualityCallInfo info;
    info.model_label = AIProviderManager::display_name(*config);
    return manager_.track_quality_call(
        prompt,
        [&]() { return provider->generate(prompt, fitted.num_ctx, fitted.num_predict, fitted.timeout, fitted.cancel_check); },
        info);
}
