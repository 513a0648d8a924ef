#pragma once
// The one place that decides which model answers: the local Ollama server or a cloud vendor,
// which endpoint and model, which API key. Lives for the whole run; keeps the AI settings in the
// settings store, the key of the chosen vendor (environment, protected store or typed for the
// run), the hardware fit of local models and the shared provider handed to every AI page.
//
// Threads: the GUI thread changes the settings; worker threads read them at the start of each
// call. The settings are published as one immutable snapshot (AIConfig), swapped whole, so a call
// that read a snapshot builds its provider, fits its options and labels its log entry from the
// same configuration even while the settings page applies a new one.
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/local_ai_model_discovery.h"
#include "app/novel_ai/model_hardware_adapter.h"
#include "app/novel_ai/novel_provider.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QSettings;
class ManagedAIProvider;
class SecretStore;

struct VendorPreset {
    QString key;          // "openai", "anthropic", ...
    QString label;        // shown in the vendor list
    QString endpoint;     // default endpoint
    QString model;        // default model ("" for custom)
    QString environment;  // the variable that holds the vendor's key

    bool operator==(const VendorPreset&) const = default;
};

// One consistent set of AI settings, as applied.
struct AIConfig {
    QString mode;             // "local" or "api"
    QString ollama_endpoint;
    QString ollama_model;
    QString api_endpoint;
    QString api_model;
    QString api_vendor;       // a key of VENDOR_PRESETS
    QString api_key;          // the key in memory, empty when none
    QString api_key_source;   // "environment", "saved", "session" or "none"
    QString api_key_load_warning;  // the last failure to read a saved key, empty when none
    bool adapter_enabled = true;

    bool operator==(const AIConfig&) const = default;
};

// What configure() applies. Mode, endpoints and models are always given; an absent optional
// keeps what the manager holds (api_key: keep the key; remember_api_key: leave the stored keys
// alone; api_vendor: keep the vendor; adapter_enabled: keep the switch).
struct AIConfigureRequest {
    QString mode;
    QString ollama_endpoint;
    QString ollama_model;
    QString api_endpoint;
    QString api_model;
    std::optional<QString> api_key;
    std::optional<bool> remember_api_key;
    std::optional<QString> api_vendor;
    std::optional<bool> adapter_enabled;
};

struct OpenAIResponsesConfig {
    QString endpoint;
    QString model;
    QString api_key;
};

class AIProviderManager {
public:
    static inline const QString DEFAULT_OLLAMA_ENDPOINT = QStringLiteral("http://127.0.0.1:11434/api/generate");
    static inline const QString DEFAULT_OLLAMA_MODEL = QStringLiteral("qwen2.5-coder:14b");
    static inline const QString DEFAULT_API_ENDPOINT = QStringLiteral("https://api.openai.com/v1/chat/completions");
    static inline const QString OPENAI_RESPONSES_ENDPOINT = QStringLiteral("https://api.openai.com/v1/responses");
    // The older single saved key; read for the current vendor only, never written.
    static inline const QString PROTECTED_KEY_SETTING = QStringLiteral("ai/api_key_protected");
    // Set by every key variable that serves any vendor as a fall-back.
    static inline const QString SHARED_KEY_ENVIRONMENT = QStringLiteral("SOLVANE_API_KEY");
    static inline const QString REDACTED = QStringLiteral("[API Key 已隱藏]");

    // In the order of the vendor list on the settings page.
    static const QList<VendorPreset> VENDOR_PRESETS;

    // `settings`: the store to use (the caller keeps it alive), else the user's store
    // ("Solvane", "SolvaneNovel"). `secret_store`: the protected key store, else WindowsSecretStore.
    explicit AIProviderManager(QSettings* settings = nullptr, std::shared_ptr<SecretStore> secret_store = nullptr);
    ~AIProviderManager();
    AIProviderManager(const AIProviderManager&) = delete;
    AIProviderManager& operator=(const AIProviderManager&) = delete;

    QSettings& settings() const { return *settings_; }

    // The current snapshot; it never changes once published.
    std::shared_ptr<const AIConfig> config() const;
    // Field-like readers of the current snapshot.
    QString mode() const { return config()->mode; }
    QString ollama_endpoint() const { return config()->ollama_endpoint; }
    QString ollama_model() const { return config()->ollama_model; }
    QString api_endpoint() const { return config()->api_endpoint; }
    QString api_model() const { return config()->api_model; }
    QString api_vendor() const { return config()->api_vendor; }
    QString api_key() const { return config()->api_key; }
    QString api_key_source() const { return config()->api_key_source; }
    QString api_key_load_warning() const { return config()->api_key_load_warning; }
    bool adapter_enabled() const { return config()->adapter_enabled; }
    // The settings page switches the adapter at once; it is stored only by configure().
    void set_adapter_enabled(bool enabled);

    // Validates everything first; on a ValueError nothing has changed (fields, key, settings).
    void configure(const AIConfigureRequest& request);
    // Forgets the key in memory and removes the current vendor's saved key and the older single
    // key. An environment variable comes back at the next start or change of vendor.
    void clear_api_key();

    // Where the key in memory came from, as the author reads it.
    QString api_key_status() const;
    // Where this vendor's key would come from.
    QString key_status_for(const QString& vendor) const;

    // Hides every API key the program knows in `message`: the environment keys of all vendors,
    // every saved key read and every key typed in this run. Safe on any thread.
    QString redact(const QString& message) const;
    // redact() as a function object, for the call log and the crash reporter.
    std::function<QString(const QString&)> redactor() const;

    QString display_name() const;
    static QString display_name(const AIConfig& config);

    // A copy of the preset; ValueError "不支援的外接 AI 廠牌。" for an unknown vendor.
    static VendorPreset vendor_preset(const QString& vendor);

    // The concrete provider of the current settings, without hardware fit and without the call
    // log. ValueError when the endpoint or model is invalid.
    std::unique_ptr<NovelProvider> direct_provider() const;
    static std::unique_ptr<NovelProvider> build_provider(const AIConfig& config);

    // RuntimeError unless api mode with vendor openai and a key in memory.
    OpenAIResponsesConfig openai_responses_config() const;

    // The call log of the open book, or nullptr. The tracker gets redact() as its redactor.
    // The owner detaches it (or destroys it, which detaches it) when the book closes.
    void set_quality_tracker(AIQualityTracker* tracker);
    AIQualityTracker* quality_tracker() const;

    // Runs callback through the call log (when one is attached); the model label is
    // display_name() unless the caller gave one. Returns the callback's result.
    QString track_quality_call(const QString& prompt, const std::function<QString()>& callback,
                               const AIQualityCallInfo& metadata = {});
    // The same for a call with another result; answer_getter turns it into the answer text.
    template <typename Callback, typename AnswerGetter>
    std::invoke_result_t<Callback&> track_quality_call(const QString& prompt, Callback&& callback,
                                                       const AIQualityCallInfo& metadata,
                                                       AnswerGetter&& answer_getter) {
        AIQualityTracker* tracker = quality_tracker();
        if (!tracker) return callback();
        return tracker->execute(prompt, std::forward<Callback>(callback), labelled(metadata, *config()),
                                std::forward<AnswerGetter>(answer_getter));
    }

    // The options fitted to the machine (local mode with the adapter on); otherwise a copy.
    // Only num_ctx, num_predict and timeout change.
    GenerationOptions adapt_generation_options(const QString& prompt, const GenerationOptions& options);
    GenerationOptions adapt_generation_options(const AIConfig& config, const GenerationOptions& options);

    // Keeps the models of a model search (by name; a later one replaces an earlier one) and,
    // when given, its hardware profile. Returns adapter_report() for the configured model.
    QString register_local_models(const QList<LocalAIModel>& models,
                                  const std::optional<HardwareProfile>& hardware = std::nullopt);
    // Measures the machine now (up to 3 seconds) and uses that profile from now on.
    HardwareProfile refresh_hardware_profile();
    // The model of that name (else the configured Ollama model) from the last search, else a
    // record with only the name and the configured endpoint.
    LocalAIModel model_metadata(const QString& model_name = QString()) const;
    static LocalAIModel model_metadata(const AIConfig& config, const QMap<QString, LocalAIModel>& models,
                                       const QString& model_name = QString());
    // The profile and the fit of that model, or why there is none. Never measures.
    QString adapter_report(const QString& model_name = QString()) const;

    QMap<QString, LocalAIModel> local_models() const;
    std::optional<HardwareProfile> hardware_profile() const;
    ModelHardwareAdapter& hardware_adapter() { return hardware_adapter_; }

    // The one provider handed to every AI page.
    std::shared_ptr<ManagedAIProvider> provider() const { return provider_; }

private:
    struct LoadedKey {
        QString key;
        QString source;
        QString warning;
    };

    LoadedKey load_key(const QString& vendor, bool include_older_key) const;
    QString saved_text(const QString& vendor, bool include_older_key) const;
    static QString environment_key(const QString& vendor);
    void publish(std::shared_ptr<const AIConfig> config);
    void remember_key(const QString& key) const;
    AIQualityCallInfo labelled(const AIQualityCallInfo& metadata, const AIConfig& config) const;
    void ensure_hardware_profile();

    std::unique_ptr<QSettings> owned_settings_;
    QSettings* settings_ = nullptr;
    std::shared_ptr<SecretStore> secret_store_;

    mutable std::mutex mutex_;  // guards the members below; never held while calling out
    std::shared_ptr<const AIConfig> config_;
    AIQualityTracker* quality_tracker_ = nullptr;
    QMetaObject::Connection tracker_connection_;  // GUI thread only
    QMap<QString, LocalAIModel> local_models_;
    std::optional<HardwareProfile> hardware_profile_;
    mutable QSet<QString> known_keys_;

    std::mutex detection_mutex_;  // one measurement at a time
    ModelHardwareAdapter hardware_adapter_;
    std::shared_ptr<ManagedAIProvider> provider_;
};
