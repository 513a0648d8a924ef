/*
 * Keeps the AI settings as an immutable AIConfig snapshot, builds the provider for it, collects
 * API keys for redaction and fits local generation options to the hardware. The constructor reads
 * QSettings, falling back to defaults on bad values, and loads the key. configure,
 * set_adapter_enabled and clear_api_key each copy the current snapshot, change it, write the
 * settings and swap it in through publish, so holders of an older snapshot keep a consistent view.
 * mutex_ guards the snapshot, known keys, tracker pointer, model table and hardware profile, and
 * detection_mutex_ serialises hardware detection.
 */
#include "app/novel_ai/ai_provider_manager.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/anthropic_provider.h"
#include "app/novel_ai/gemini_provider.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/openai_compatible_provider.h"
#include "app/novel_ai/secret_store.h"

#include <QRegularExpression>
#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace {

// QSettings keys that the constructor reads and configure writes back in full.
const QString MODE_KEY = QStringLiteral("ai/mode");
const QString OLLAMA_ENDPOINT_KEY = QStringLiteral("ai/ollama_endpoint");
const QString OLLAMA_MODEL_KEY = QStringLiteral("ai/ollama_model");
const QString API_ENDPOINT_KEY = QStringLiteral("ai/api_endpoint");
const QString API_MODEL_KEY = QStringLiteral("ai/api_model");
const QString API_VENDOR_KEY = QStringLiteral("ai/api_vendor");
const QString ADAPTER_KEY = QStringLiteral("ai/hardware_adapter_enabled");

const QString LOCAL = QStringLiteral("local");
const QString API = QStringLiteral("api");
const QString DEFAULT_VENDOR = QStringLiteral("openai");

// Values of AIConfig::api_key_source; source_label maps each one to the label the user sees.
const QString SOURCE_ENVIRONMENT = QStringLiteral("environment");
const QString SOURCE_SAVED = QStringLiteral("saved");
const QString SOURCE_SESSION = QStringLiteral("session");
const QString SOURCE_NONE = QStringLiteral("none");

const QString LABEL_ENVIRONMENT = QStringLiteral("已由環境變數提供");
const QString LABEL_SAVED = QStringLiteral("已用目前 Windows 帳號加密保存");
const QString LABEL_SESSION = QStringLiteral("已輸入，只保留到本次關閉");
const QString LABEL_NONE = QStringLiteral("尚未輸入");

const QString UNKNOWN_VENDOR = QStringLiteral("不支援的外接 AI 廠牌。");

// Each vendor's protected key lives below PROTECTED_KEY_SETTING, in the entry named after the
// vendor.
QString vendor_key_setting(const QString& vendor) {
    return AIProviderManager::PROTECTED_KEY_SETTING + QLatin1Char('/') + vendor;
}

// A null result is how the constructor, configure, display_name and vendor_preset tell an unknown
// vendor.
const VendorPreset* find_preset(const QString& vendor) {
    for (const VendorPreset& preset : AIProviderManager::VENDOR_PRESETS)
        if (preset.key == vendor) return &preset;
    return nullptr;
}

// A stored endpoint passes the same rule as an applied one; anything else reads as the default,
// so the book's text never goes to an address that was not checked.
QString stored_endpoint(const QSettings& settings, const QString& key, const QString& fallback) {
    // validate_endpoint reports a bad value by throwing ValueError. A stored value that fails it
    // is dropped in favour of the fallback rather than passed on.
    const QString value = settings.value(key, fallback).toString();
    try {
        return OpenAICompatibleProvider::validate_endpoint(value);
    } catch (const ValueError&) {
        return fallback;
    }
}

bool stored_switch(const QVariant& value) {
    // A natively stored bool is used as is. Any other form is trimmed and lower-cased and counts
    // as on only for 1, on, yes or true, so an empty or unknown word reads as off.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString word = text::trimmed(value.toString()).toLower();
    return word == QLatin1String("1") || word == QLatin1String("on") || word == QLatin1String("yes") ||
           word == QLatin1String("true");
}

// The older single key shares its name with the group of the vendors' keys, and QSettings removes
// a key together with everything below it: put the vendors' keys back after removing it.
void remove_older_key(QSettings& settings) {
    // The vendors' entries are copied out before the remove, because the remove also deletes them.
    const QString prefix = AIProviderManager::PROTECTED_KEY_SETTING + QLatin1Char('/');
    QList<QPair<QString, QVariant>> vendor_keys;
    for (const QString& key : settings.allKeys())
        if (key.startsWith(prefix)) vendor_keys.append({key, settings.value(key)});
    settings.remove(AIProviderManager::PROTECTED_KEY_SETTING);
    for (const auto& [key, value] : vendor_keys) settings.setValue(key, value);
}

QString source_label(const QString& source) {
    if (source == SOURCE_ENVIRONMENT) return LABEL_ENVIRONMENT;
    if (source == SOURCE_SAVED) return LABEL_SAVED;
    if (source == SOURCE_SESSION) return LABEL_SESSION;
    return LABEL_NONE;
}

// An unset variable gives an empty text, which callers treat as no key.
QString variable(const QString& name) { return text::trimmed(qEnvironmentVariable(name.toLatin1().constData())); }

}  // namespace

// These vendor keys are the only ones find_preset accepts. build_provider gives anthropic and
// gemini their own providers, and every other entry, custom included, gets the OpenAI-compatible
// one.
const QList<VendorPreset> AIProviderManager::VENDOR_PRESETS = {
    {QStringLiteral("openai"), QStringLiteral("OpenAI GPT（GPT 專屬控制通道）"),
     QStringLiteral("https://api.openai.com/v1/chat/completions"), QStringLiteral("gpt-5.2"),
     QStringLiteral("OPENAI_API_KEY")},
    {QStringLiteral("anthropic"), QStringLiteral("Anthropic Claude"), QStringLiteral("https://api.anthropic.com/v1/messages"),
     QStringLiteral("claude-sonnet-4-20250514"), QStringLiteral("ANTHROPIC_API_KEY")},
    {QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("https://generativelanguage.googleapis.com/v1beta"),
     QStringLiteral("gemini-3.5-flash"), QStringLiteral("GEMINI_API_KEY")},
    {QStringLiteral("openrouter"), QStringLiteral("OpenRouter（多家模型）"),
     QStringLiteral("https://openrouter.ai/api/v1/chat/completions"), QStringLiteral("openai/gpt-5.2"),
     QStringLiteral("OPENROUTER_API_KEY")},
    {QStringLiteral("deepseek"), QStringLiteral("DeepSeek"), QStringLiteral("https://api.deepseek.com/chat/completions"),
     QStringLiteral("deepseek-v4-flash"), QStringLiteral("DEEPSEEK_API_KEY")},
    {QStringLiteral("custom"), QStringLiteral("自訂 OpenAI 相容 API"), QStringLiteral("https://api.openai.com/v1/chat/completions"),
     QString(), QStringLiteral("SOLVANE_API_KEY")},
};

// With no QSettings given, the manager creates and owns one; otherwise it keeps only the pointer.
// With no secret store it uses WindowsSecretStore.
AIProviderManager::AIProviderManager(QSettings* settings, std::shared_ptr<SecretStore> secret_store)
    : secret_store_(secret_store ? std::move(secret_store) : std::make_shared<WindowsSecretStore>()) {
    if (!settings) {
        owned_settings_ = std::make_unique<QSettings>(QStringLiteral("Solvane"), QStringLiteral("SolvaneNovel"));
        settings = owned_settings_.get();
    }
    settings_ = settings;

    auto config = std::make_shared<AIConfig>();
    config->mode = settings_->value(MODE_KEY, LOCAL).toString();
    // Any stored mode other than api reads as local.
    if (config->mode != API) config->mode = LOCAL;
    config->ollama_endpoint = stored_endpoint(*settings_, OLLAMA_ENDPOINT_KEY, DEFAULT_OLLAMA_ENDPOINT);
    config->ollama_model = settings_->value(OLLAMA_MODEL_KEY, DEFAULT_OLLAMA_MODEL).toString();
    config->api_endpoint = stored_endpoint(*settings_, API_ENDPOINT_KEY, DEFAULT_API_ENDPOINT);
    config->api_model = settings_->value(API_MODEL_KEY, QString()).toString();
    config->api_vendor = settings_->value(API_VENDOR_KEY, DEFAULT_VENDOR).toString();
    // A stored vendor outside VENDOR_PRESETS falls back to openai.
    if (!find_preset(config->api_vendor)) config->api_vendor = DEFAULT_VENDOR;
    // The default of true keeps the adapter on until it is switched off.
    config->adapter_enabled = stored_switch(settings_->value(ADAPTER_KEY, true));

    // true lets startup fall back to the older single saved key when the vendor has no entry of
    // its own.
    const LoadedKey loaded = load_key(config->api_vendor, true);
    config->api_key = loaded.key;
    config->api_key_source = loaded.source;
    config->api_key_load_warning = loaded.warning;
    config_ = std::move(config);

    // The provider is built last, after config_ is in place, since it is handed this manager.
    provider_ = std::make_shared<ManagedAIProvider>(*this);
}

// Without this, the destroyed handler, which captures this, could still run after the manager is
// gone.
AIProviderManager::~AIProviderManager() { QObject::disconnect(tracker_connection_); }

// Returns the shared snapshot itself, which stays alive for the caller even after a later publish
// replaces config_.
std::shared_ptr<const AIConfig> AIProviderManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void AIProviderManager::publish(std::shared_ptr<const AIConfig> config) {
    // The key is remembered before the swap, so redact already knows it once a config carrying it
    // is visible.
    remember_key(config->api_key);
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

void AIProviderManager::set_adapter_enabled(bool enabled) {
    auto next = std::make_shared<AIConfig>(*config());
    next->adapter_enabled = enabled;
    publish(std::move(next));
}

// ---- keys ----

QString AIProviderManager::environment_key(const QString& vendor) {
    // The vendor's own variable wins, then the shared one. Example: for deepseek with
    // DEEPSEEK_API_KEY unset, the shared variable's value is used. An unknown vendor reads only
    // the shared one.
    if (const VendorPreset* preset = find_preset(vendor)) {
        const QString own = variable(preset->environment);
        if (!own.isEmpty()) return own;
    }
    return variable(SHARED_KEY_ENVIRONMENT);
}

QString AIProviderManager::saved_text(const QString& vendor, bool include_older_key) const {
    QString text = settings_->value(vendor_key_setting(vendor)).toString();
    // The older single key is read only when the vendor's own entry is blank and the caller allows
    // it.
    if (text::trimmed(text).isEmpty() && include_older_key) text = settings_->value(PROTECTED_KEY_SETTING).toString();
    return text::trimmed(text);
}

AIProviderManager::LoadedKey AIProviderManager::load_key(const QString& vendor, bool include_older_key) const {
    // Order of sources: environment, then saved. A saved key is never read while the environment
    // provides one.
    const QString environment = environment_key(vendor);
    if (!environment.isEmpty()) {
        remember_key(environment);
        return {environment, SOURCE_ENVIRONMENT, QString()};
    }
    const QString saved = saved_text(vendor, include_older_key);
    if (saved.isEmpty()) return {QString(), SOURCE_NONE, QString()};
    try {
        // A key that fails to unprotect gives no key and carries the store's message as the
        // warning instead of throwing.
        const QString key = text::trimmed(secret_store_->unprotect(saved));
        if (key.isEmpty()) return {QString(), SOURCE_NONE, QString()};
        remember_key(key);
        return {key, SOURCE_SAVED, QString()};
    } catch (const SecretStoreError& error) {
        return {QString(), SOURCE_NONE, error.message()};
    }
}

// The set only grows; clearing or replacing a key never removes it, so messages from earlier calls
// stay redacted.
void AIProviderManager::remember_key(const QString& key) const {
    if (key.isEmpty()) return;
    std::lock_guard lock(mutex_);
    known_keys_.insert(key);
}

void AIProviderManager::configure(const AIConfigureRequest& request) {
    // Read once, so every check and the new snapshot build on the same config.
    const std::shared_ptr<const AIConfig> current = config();

    // Everything is checked before anything changes.
    if (request.mode != LOCAL && request.mode != API) throw ValueError(QStringLiteral("不支援的 AI 來源。"));
    const QString ollama_endpoint = OpenAICompatibleProvider::validate_endpoint(request.ollama_endpoint);
    const QString ollama_model = OpenAICompatibleProvider::validate_model(request.ollama_model);
    // A request without a vendor keeps the current one.
    const QString vendor = request.api_vendor.value_or(current->api_vendor);
    if (!find_preset(vendor)) throw ValueError(UNKNOWN_VENDOR);
    // The API endpoint and model are validated only in API mode. In local mode they are stored
    // trimmed, and the constructor's stored_endpoint check applies when they are read back.
    QString api_endpoint = text::trimmed(request.api_endpoint);
    QString api_model = text::trimmed(request.api_model);
    if (request.mode == API) {
        api_endpoint = OpenAICompatibleProvider::validate_endpoint(api_endpoint);
        api_model = OpenAICompatibleProvider::validate_model(api_model);
    }

    // The same vendor keeps its current key and source. A vendor switch loads that vendor's key
    // without the older single key, so one vendor's old key is not carried over to another.
    LoadedKey next{current->api_key, current->api_key_source, current->api_key_load_warning};
    if (vendor != current->api_vendor) next = load_key(vendor, false);
    // A key given in the request wins over the loaded one. An empty text clears it, with source
    // none.
    if (request.api_key) {
        next.key = text::trimmed(*request.api_key);
        next.source = next.key.isEmpty() ? SOURCE_NONE : SOURCE_SESSION;
        remember_key(next.key);
    }

    QString protected_text;
    // The key is protected before any setting is written, so a failing store leaves settings and
    // config untouched.
    if (request.remember_api_key == true) {
        if (next.key.isEmpty()) throw ValueError(QStringLiteral("請先輸入 API Key，再勾選安全記住。"));
        try {
            protected_text = secret_store_->protect(next.key);
        } catch (const SecretStoreError& error) {
            throw ValueError(error.message());
        }
    }

    // Take over.
    auto applied = std::make_shared<AIConfig>();
    applied->mode = request.mode;
    applied->ollama_endpoint = ollama_endpoint;
    applied->ollama_model = ollama_model;
    applied->api_endpoint = api_endpoint;
    applied->api_model = api_model;
    applied->api_vendor = vendor;
    applied->api_key = next.key;
    applied->api_key_source = next.source;
    applied->api_key_load_warning = next.warning;
    applied->adapter_enabled = request.adapter_enabled.value_or(current->adapter_enabled);

    // Settings are written only after every check has passed.
    settings_->setValue(MODE_KEY, applied->mode);
    settings_->setValue(OLLAMA_ENDPOINT_KEY, applied->ollama_endpoint);
    settings_->setValue(OLLAMA_MODEL_KEY, applied->ollama_model);
    settings_->setValue(API_ENDPOINT_KEY, applied->api_endpoint);
    settings_->setValue(API_MODEL_KEY, applied->api_model);
    settings_->setValue(API_VENDOR_KEY, applied->api_vendor);
    settings_->setValue(ADAPTER_KEY, applied->adapter_enabled);

    // remember_api_key true saves the protected key, false forgets both this vendor's entry and
    // the older key, and no value leaves stored keys as they were.
    if (request.remember_api_key == true) {
        settings_->setValue(vendor_key_setting(vendor), protected_text);
        applied->api_key_source = SOURCE_SAVED;
    } else if (request.remember_api_key == false) {
        settings_->remove(vendor_key_setting(vendor));
        remove_older_key(*settings_);
        // After forgetting, the source is worked out again: a key equal to the environment's value
        // counts as environment, and any other non-empty key as session.
        if (applied->api_key.isEmpty())
            applied->api_key_source = SOURCE_NONE;
        else if (applied->api_key == environment_key(vendor))
            applied->api_key_source = SOURCE_ENVIRONMENT;
        else
            applied->api_key_source = SOURCE_SESSION;
    }
    // Synced before publish, so the stored settings already match the config others will see.
    settings_->sync();
    publish(std::move(applied));
}

// Only the current vendor's entry and the older key are removed. A key from an environment
// variable is gone from this snapshot, but key_status_for still reports it and a later vendor
// switch or restart reads it again.
void AIProviderManager::clear_api_key() {
    auto next = std::make_shared<AIConfig>(*config());
    next->api_key.clear();
    next->api_key_source = SOURCE_NONE;
    next->api_key_load_warning.clear();
    settings_->remove(vendor_key_setting(next->api_vendor));
    remove_older_key(*settings_);
    settings_->sync();
    publish(std::move(next));
}

QString AIProviderManager::api_key_status() const { return source_label(config()->api_key_source); }

// Same order as load_key: environment, then saved (the older key only for the current vendor),
// then a session key, which exists only for the current vendor.
QString AIProviderManager::key_status_for(const QString& vendor) const {
    const std::shared_ptr<const AIConfig> current = config();
    const bool is_current = vendor == current->api_vendor;
    if (!environment_key(vendor).isEmpty()) return LABEL_ENVIRONMENT;
    if (!saved_text(vendor, is_current).isEmpty()) return LABEL_SAVED;
    if (is_current && !current->api_key.isEmpty()) return LABEL_SESSION;
    return LABEL_NONE;
}

// Hides every key seen this session, the current one and any present in the environment, even for
// vendors not in use.
QString AIProviderManager::redact(const QString& message) const {
    QSet<QString> keys;
    {
        std::lock_guard lock(mutex_);
        keys = known_keys_;
        keys.insert(config_->api_key);
    }
    for (const VendorPreset& preset : VENDOR_PRESETS) keys.insert(variable(preset.environment));
    keys.insert(variable(SHARED_KEY_ENVIRONMENT));
    // An empty alternative would match at every position, so it is dropped.
    keys.remove(QString());
    if (keys.isEmpty() || message.isEmpty()) return message;

    // One pass over the message, longest key first: a key that contains another is hidden whole,
    // and the replacement text is never searched again.
    QStringList ordered(keys.begin(), keys.end());
    // Longest first, with ties broken by text. Example: for keys abc and abcdef the pattern is
    // abcdef|abc, so abcdef is replaced whole rather than leaving def behind.
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    // Escaping makes characters such as + or . in a key match literally.
    for (QString& key : ordered) key = QRegularExpression::escape(key);
    const QRegularExpression pattern(ordered.join(QLatin1Char('|')));
    QString result = message;
    return result.replace(pattern, REDACTED);
}

std::function<QString(const QString&)> AIProviderManager::redactor() const {
    // The function captures this, so it may be called only while the manager exists.
    return [this](const QString& message) { return redact(message); };
}

// ---- names, presets, providers ----

QString AIProviderManager::display_name() const { return display_name(*config()); }

// Example: API mode with vendor gemini and an empty model gives the Gemini label, ｜ and 尚未設定模型.
// Local mode gives 本地 AI｜ followed by the Ollama model.
QString AIProviderManager::display_name(const AIConfig& config) {
    if (config.mode == API) {
        const VendorPreset* preset = find_preset(config.api_vendor);
        const QString label = preset ? preset->label : config.api_vendor;
        const QString model = text::trimmed(config.api_model);
        return label + QStringLiteral("｜") + (model.isEmpty() ? QStringLiteral("尚未設定模型") : model);
    }
    return QStringLiteral("本地 AI｜") + config.ollama_model;
}

VendorPreset AIProviderManager::vendor_preset(const QString& vendor) {
    const VendorPreset* preset = find_preset(vendor);
    if (!preset) throw ValueError(UNKNOWN_VENDOR);
    return *preset;
}

std::unique_ptr<NovelProvider> AIProviderManager::direct_provider() const { return build_provider(*config()); }

// Vendors are matched by exact key; any vendor other than anthropic and gemini gets the
// OpenAI-compatible provider.
std::unique_ptr<NovelProvider> AIProviderManager::build_provider(const AIConfig& config) {
    if (config.mode == API) {
        if (config.api_vendor == QLatin1String("anthropic"))
            return std::make_unique<AnthropicProvider>(config.api_endpoint, config.api_model, config.api_key);
        if (config.api_vendor == QLatin1String("gemini"))
            return std::make_unique<GeminiProvider>(config.api_endpoint, config.api_model, config.api_key);
        return std::make_unique<OpenAICompatibleProvider>(config.api_endpoint, config.api_model, config.api_key);
    }
    return std::make_unique<OllamaNovelProvider>(config.ollama_model, config.ollama_endpoint);
}

OpenAIResponsesConfig AIProviderManager::openai_responses_config() const {
    const std::shared_ptr<const AIConfig> current = config();
    // Works only for the openai vendor in API mode, and uses OPENAI_RESPONSES_ENDPOINT, not the
    // configured API endpoint.
    if (current->mode != API || current->api_vendor != DEFAULT_VENDOR)
        throw RuntimeError(QStringLiteral("GPT 專屬控制通道需要在 AI 設定選擇 OpenAI GPT。"));
    if (current->api_key.isEmpty()) throw RuntimeError(QStringLiteral("請先在 AI 設定輸入 OpenAI API Key。"));
    return {OPENAI_RESPONSES_ENDPOINT, current->api_model, current->api_key};
}

// ---- call log ----

void AIProviderManager::set_quality_tracker(AIQualityTracker* tracker) {
    // The old connection is dropped first, so a previous tracker's destruction no longer touches
    // quality_tracker_.
    QObject::disconnect(tracker_connection_);
    {
        std::lock_guard lock(mutex_);
        quality_tracker_ = tracker;
    }
    if (!tracker) return;
    tracker->set_redactor(redactor());
    // A tracker that goes away with its book detaches itself.
    tracker_connection_ = QObject::connect(tracker, &QObject::destroyed, [this, tracker] {
        std::lock_guard lock(mutex_);
        if (quality_tracker_ == tracker) quality_tracker_ = nullptr;
    });
}

AIQualityTracker* AIProviderManager::quality_tracker() const {
    std::lock_guard lock(mutex_);
    return quality_tracker_;
}

AIQualityCallInfo AIProviderManager::labelled(const AIQualityCallInfo& metadata, const AIConfig& config) const {
    AIQualityCallInfo info = metadata;
    // A blank label is replaced by the display name of the config in use at call time.
    if (text::trimmed(info.model_label).isEmpty()) info.model_label = display_name(config);
    return info;
}

QString AIProviderManager::track_quality_call(const QString& prompt, const std::function<QString()>& callback,
                                              const AIQualityCallInfo& metadata) {
    AIQualityTracker* tracker = quality_tracker();
    // With no tracker the callback runs directly and nothing is recorded.
    if (!tracker) return callback();
    return tracker->execute(prompt, callback, labelled(metadata, *config()));
}

// ---- hardware fit ----

GenerationOptions AIProviderManager::adapt_generation_options(const QString& prompt, const GenerationOptions& options) {
    Q_UNUSED(prompt);
    return adapt_generation_options(*config(), options);
}

GenerationOptions AIProviderManager::adapt_generation_options(const AIConfig& config, const GenerationOptions& options) {
    // API calls and a disabled adapter get the options back unchanged.
    if (config.mode == API || !config.adapter_enabled) return options;
    ensure_hardware_profile();
    const std::optional<HardwareProfile> profile = hardware_profile();
    const LocalAIModel model = model_metadata(config, local_models());
    // The adapter of this call works on the profile read now, so it never measures again.
    ModelHardwareAdapter adapter(profile);
    return adapter.adapt_options(model, options).options;
}

void AIProviderManager::ensure_hardware_profile() {
    // detection_mutex_ keeps two first calls from both detecting. mutex_ is not held during
    // detection, so readers are not blocked while it runs.
    std::lock_guard detection(detection_mutex_);
    if (!hardware_profile()) refresh_hardware_profile();
}

HardwareProfile AIProviderManager::refresh_hardware_profile() {
    const HardwareProfile profile = HardwareProfile::detect();
    std::lock_guard lock(mutex_);
    hardware_profile_ = profile;
    hardware_adapter_.set_hardware(profile);
    return profile;
}

QString AIProviderManager::register_local_models(const QList<LocalAIModel>& models,
                                                 const std::optional<HardwareProfile>& hardware) {
    QMap<QString, LocalAIModel> by_name;
    // Models with blank names are dropped. For equal names QMap::insert keeps the last one.
    for (const LocalAIModel& model : models)
        if (!text::trimmed(model.name).isEmpty()) by_name.insert(model.name, model);
    {
        std::lock_guard lock(mutex_);
        local_models_ = std::move(by_name);
        // No hardware argument keeps the existing profile.
        if (hardware) {
            hardware_profile_ = hardware;
            hardware_adapter_.set_hardware(hardware);
        }
    }
    return adapter_report();
}

LocalAIModel AIProviderManager::model_metadata(const QString& model_name) const {
    return model_metadata(*config(), local_models(), model_name);
}

LocalAIModel AIProviderManager::model_metadata(const AIConfig& config, const QMap<QString, LocalAIModel>& models,
                                               const QString& model_name) {
    // An empty name means the configured Ollama model. A name not registered gives a bare
    // LocalAIModel holding only the name and the Ollama endpoint.
    const QString name = text::trimmed(model_name.isEmpty() ? config.ollama_model : model_name);
    const auto found = models.constFind(name);
    if (found != models.constEnd()) return *found;
    LocalAIModel model;
    model.name = name;
    model.endpoint = config.ollama_endpoint;
    return model;
}

QString AIProviderManager::adapter_report(const QString& model_name) const {
    const std::shared_ptr<const AIConfig> current = config();
    // The checks run in order: adapter off, then no profile yet, and only then the assessment of
    // the model.
    if (!current->adapter_enabled) return QStringLiteral("模型與硬體自動適配已關閉，使用原本的算力設定。");
    const std::optional<HardwareProfile> profile = hardware_profile();
    if (!profile) return QStringLiteral("尚未檢測硬體；按「搜尋模型並檢測」後會顯示安全建議。");
    ModelHardwareAdapter adapter(profile);
    const AdapterAssessment assessment = adapter.assess(model_metadata(*current, local_models(), model_name));
    return text::trimmed(profile->display_label() + QLatin1Char('\n') + assessment.summary());
}

QMap<QString, LocalAIModel> AIProviderManager::local_models() const {
    std::lock_guard lock(mutex_);
    return local_models_;
}

std::optional<HardwareProfile> AIProviderManager::hardware_profile() const {
    std::lock_guard lock(mutex_);
    return hardware_profile_;
}
