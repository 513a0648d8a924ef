#include "app/novel_ai/ai_provider_manager.h"

#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "app/novel_ai/anthropic_provider.h"
#include "app/novel_ai/gemini_provider.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/openai_compatible_provider.h"
#include "app/novel_ai/secret_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

namespace {

const QString ENV_LABEL = QStringLiteral("已由環境變數提供");
const QString SAVED_LABEL = QStringLiteral("已用目前 Windows 帳號加密保存");
const QString SESSION_LABEL = QStringLiteral("已輸入，只保留到本次關閉");
const QString NONE_LABEL = QStringLiteral("尚未輸入");
const QString CANNOT_READ = QStringLiteral("無法讀取已保存的 API Key。");
const QString REMEMBER_WITHOUT_KEY = QStringLiteral("請先輸入 API Key，再勾選安全記住。");
const QString NO_MODEL = QStringLiteral("請輸入 API 模型名稱。");
const QString NOT_ALLOWED = QStringLiteral("API 只允許 HTTPS，或本機 localhost HTTP 網址。");
const QString NOT_OPEN_AI = QStringLiteral("GPT 專屬控制通道需要在 AI 設定選擇 OpenAI GPT。");
const QString HIDDEN = QStringLiteral("[API Key 已隱藏]");

const char* const KEY_VARIABLES[] = {"OPENAI_API_KEY",     "ANTHROPIC_API_KEY", "GEMINI_API_KEY",
                                     "OPENROUTER_API_KEY", "DEEPSEEK_API_KEY",  "SOLVANE_API_KEY"};

// Clears every key variable for one test and puts the environment back afterwards.
class KeyEnvironment {
public:
    KeyEnvironment() {
        for (const char* name : KEY_VARIABLES) {
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
            qunsetenv(name);
        }
    }
    ~KeyEnvironment() {
        for (const char* name : KEY_VARIABLES) {
            const auto found = saved_.find(name);
            if (found != saved_.end())
                qputenv(name, found->second);
            else
                qunsetenv(name);
        }
    }
    void set(const std::map<std::string, QByteArray>& values) {
        for (const auto& [name, value] : values) qputenv(name.c_str(), value);
    }

private:
    std::map<std::string, QByteArray> saved_;
};

// A reversible store: "FAKE:" and the Base64 of the key. Anything else is "another user's" key.
class FakeSecretStore : public SecretStore {
public:
    std::optional<QString> protect_error;

    static QString sealed(const QString& key) { return QStringLiteral("FAKE:") + QString::fromLatin1(key.toUtf8().toBase64()); }

    bool is_available() const override { return true; }
    QString protect(const QString& secret) const override {
        if (secret.isEmpty()) return QString();
        if (protect_error) throw SecretStoreError(*protect_error);
        return sealed(secret);
    }
    QString unprotect(const QString& protected_value) const override {
        const QString value = protected_value.trimmed();
        if (value.isEmpty()) return QString();
        if (!value.startsWith(QStringLiteral("FAKE:"))) throw SecretStoreError(CANNOT_READ);
        return QString::fromUtf8(QByteArray::fromBase64(value.mid(5).toLatin1()));
    }
};

using Stored = QList<QPair<QString, QVariant>>;

// Every key and value of a settings store, for before/after comparisons.
QStringList dump(QSettings& settings) {
    settings.sync();
    QStringList lines;
    for (const QString& key : settings.allKeys()) lines << key + QLatin1Char('=') + settings.value(key).toString();
    return lines;
}

class ManagerTest : public ::testing::Test {
protected:
    KeyEnvironment env;
    TempFolder folder;
    QSettings settings{folder.file("settings.ini"), QSettings::IniFormat};
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();

    void stored(const Stored& values) {
        for (const auto& [key, value] : values) settings.setValue(key, value);
        settings.sync();
    }
    std::unique_ptr<AIProviderManager> make(std::shared_ptr<SecretStore> secrets = nullptr) {
        return std::make_unique<AIProviderManager>(&settings, secrets ? secrets : store);
    }
    static AIConfigureRequest local_request() {
        AIConfigureRequest r;
        r.mode = "local";
        r.ollama_endpoint = AIProviderManager::DEFAULT_OLLAMA_ENDPOINT;
        r.ollama_model = AIProviderManager::DEFAULT_OLLAMA_MODEL;
        r.api_endpoint = AIProviderManager::DEFAULT_API_ENDPOINT;
        r.api_model = "gpt-5.2";
        return r;
    }
    static AIConfigureRequest api_request(const QString& vendor, const QString& endpoint, const QString& model) {
        AIConfigureRequest r = local_request();
        r.mode = "api";
        r.api_vendor = vendor;
        r.api_endpoint = endpoint;
        r.api_model = model;
        return r;
    }
};

Outcome configure_outcome(AIProviderManager& manager, const AIConfigureRequest& request) {
    return outcome_of([&] {
        manager.configure(request);
        return QStringLiteral("ok");
    });
}

// ---------------------------------------------------------------- reading the settings

TEST_F(ManagerTest, StoredSettingsReadByTheirRules) {
    struct Case {
        const char* name;
        Stored values;
        QString mode, ollama_endpoint, api_endpoint, vendor;
        bool adapter;
    };
    const QString ollama = AIProviderManager::DEFAULT_OLLAMA_ENDPOINT;
    const QString api = AIProviderManager::DEFAULT_API_ENDPOINT;
    const QList<Case> cases = {
        {"empty store", {}, "local", ollama, api, "openai", true},
        {"unknown mode and vendor", {{"ai/mode", "cloud"}, {"ai/api_vendor", "mistral"}}, "local", ollama, api, "openai", true},
        {"api mode, known vendor", {{"ai/mode", "api"}, {"ai/api_vendor", "deepseek"}}, "api", ollama, api, "deepseek", true},
        {"switch as padded text", {{"ai/hardware_adapter_enabled", "  YES "}}, "local", ollama, api, "openai", true},
        {"switch as other text", {{"ai/hardware_adapter_enabled", "off"}}, "local", ollama, api, "openai", false},
        {"switch written as boolean", {{"ai/hardware_adapter_enabled", false}}, "local", ollama, api, "openai", false},
        {"switch 1", {{"ai/hardware_adapter_enabled", "1"}}, "local", ollama, api, "openai", true},
        // A stored address is checked like an applied one; a plain-HTTP remote reads as the default.
        {"plain HTTP remote endpoints",
         {{"ai/ollama_endpoint", "http://192.168.1.20:11434/api/generate"}, {"ai/api_endpoint", "http://api.example.com/v1"}},
         "local", ollama, api, "openai", true},
        {"endpoint with a user name",
         {{"ai/api_endpoint", "https://user@api.example.com/v1"}, {"ai/ollama_endpoint", "ftp://localhost/x"}},
         "local", ollama, api, "openai", true},
        {"valid endpoints kept (trimmed)",
         {{"ai/ollama_endpoint", " http://localhost:8080/api/generate "}, {"ai/api_endpoint", "https://llm.example.org/v1/chat/completions"}},
         "local", "http://localhost:8080/api/generate", "https://llm.example.org/v1/chat/completions", "openai", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.clear();
        stored(c.values);
        const auto manager = make();
        EXPECT_EQ(manager->mode(), c.mode);
        EXPECT_EQ(manager->ollama_endpoint(), c.ollama_endpoint);
        EXPECT_EQ(manager->api_endpoint(), c.api_endpoint);
        EXPECT_EQ(manager->api_vendor(), c.vendor);
        EXPECT_EQ(manager->adapter_enabled(), c.adapter);
        EXPECT_EQ(manager->ollama_model(), "qwen2.5-coder:14b");
        EXPECT_EQ(manager->api_model(), "");
    }
}

TEST_F(ManagerTest, KeyAtStartComesFromEnvironmentThenSavedSetting) {
    struct Case {
        const char* name;
        std::map<std::string, QByteArray> environment;
        Stored values;
        QString key, source, warning;
    };
    const QString saved_own = FakeSecretStore::sealed("sk-saved");
    const QString saved_old = FakeSecretStore::sealed("sk-older");
    const QList<Case> cases = {
        {"nothing", {}, {}, "", "none", ""},
        {"vendor variable, trimmed", {{"OPENAI_API_KEY", "  sk-env \n"}}, {}, "sk-env", "environment", ""},
        {"only the shared variable", {{"SOLVANE_API_KEY", "sk-shared"}}, {}, "sk-shared", "environment", ""},
        {"empty vendor variable falls back", {{"OPENAI_API_KEY", ""}, {"SOLVANE_API_KEY", "sk-shared"}}, {}, "sk-shared", "environment", ""},
        {"blank variables count as absent", {{"OPENAI_API_KEY", "   "}}, {}, "", "none", ""},
        {"another vendor's variable does not count", {{"ANTHROPIC_API_KEY", "sk-a"}}, {}, "", "none", ""},
        {"vendor's saved key", {}, {{"ai/api_key_protected/openai", saved_own}}, "sk-saved", "saved", ""},
        {"environment wins over saved", {{"OPENAI_API_KEY", "sk-env"}}, {{"ai/api_key_protected/openai", saved_own}}, "sk-env", "environment", ""},
        {"older single key", {}, {{"ai/api_key_protected", saved_old}}, "sk-older", "saved", ""},
        {"own key first", {}, {{"ai/api_key_protected/openai", saved_own}, {"ai/api_key_protected", saved_old}}, "sk-saved", "saved", ""},
        {"empty own key, older key", {}, {{"ai/api_key_protected/openai", ""}, {"ai/api_key_protected", saved_old}}, "sk-older", "saved", ""},
        {"another vendor's saved key", {}, {{"ai/api_key_protected/anthropic", saved_own}}, "", "none", ""},
        {"another user's key", {}, {{"ai/api_key_protected/openai", "AQAAANCMnd8BFdERjHoAwE"}}, "", "none", CANNOT_READ},
        {"older key of the current vendor anthropic", {}, {{"ai/api_vendor", "anthropic"}, {"ai/api_key_protected", saved_old}}, "sk-older", "saved", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyEnvironment scope;  // restores the variables after the case
        settings.clear();
        env.set(c.environment);
        stored(c.values);
        const auto manager = make();
        EXPECT_EQ(manager->api_key(), c.key);
        EXPECT_EQ(manager->api_key_source(), c.source);
        EXPECT_EQ(manager->api_key_load_warning(), c.warning);
    }
}

TEST_F(ManagerTest, UnreadableSavedKeyIsAWarningNotAFailure) {
    // Another Windows user's key under the fake store, and any key under the real store here.
    stored({{"ai/api_key_protected/openai", "AQAAANCMnd8BFdERjHoAwE"}});
    const auto manager = make();
    EXPECT_EQ(manager->api_key_status() + "｜" + manager->api_key_load_warning(), NONE_LABEL + "｜" + CANNOT_READ);

    stored({{"ai/api_key_protected/openai", FakeSecretStore::sealed("sk")}});
    const auto real = make(std::make_shared<WindowsSecretStore>());
    EXPECT_EQ(real->api_key(), "");
    EXPECT_EQ(real->api_key_source(), "none");
    EXPECT_EQ(real->api_key_load_warning(), "這個系統不支援 Windows 加密讀取。");
}

// ---------------------------------------------------------------- configure

TEST_F(ManagerTest, RefusedConfigureChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(AIConfigureRequest&)> edit;
        QString message;
        std::optional<QString> protect_error;
        bool real_store = false;
        bool saved_keys = true;  // false: the run starts without any key
    };
    const QList<Case> cases = {
        {"unknown mode", [](auto& r) { r.mode = "cloud"; }, "不支援的 AI 來源。", std::nullopt, false},
        {"Ollama on another machine over HTTP", [](auto& r) { r.ollama_endpoint = "http://192.168.1.20:11434/api/generate"; }, NOT_ALLOWED, std::nullopt, false},
        {"Ollama endpoint with a fragment", [](auto& r) { r.ollama_endpoint = "http://localhost:11434/api/generate#x"; },
         "API 網址不可包含帳號、密碼或 # 片段。", std::nullopt, false},
        {"empty Ollama model", [](auto& r) { r.ollama_model = "  "; }, NO_MODEL, std::nullopt, false},
        {"unknown vendor", [](auto& r) { r.api_vendor = "mistral"; }, "不支援的外接 AI 廠牌。", std::nullopt, false},
        {"api mode without model",
         [](auto& r) { r = ManagerTest::api_request("openai", AIProviderManager::DEFAULT_API_ENDPOINT, " "); }, NO_MODEL, std::nullopt, false},
        {"api mode with plain HTTP remote",
         [](auto& r) { r = ManagerTest::api_request("openai", "http://api.example.com/v1/chat/completions", "m"); }, NOT_ALLOWED, std::nullopt, false},
        {"remember without key, local mode", [](auto& r) { r.remember_api_key = true; }, REMEMBER_WITHOUT_KEY, std::nullopt, false, false},
        {"remember with an empty typed key", [](auto& r) { r.remember_api_key = true; r.api_key = "   "; }, REMEMBER_WITHOUT_KEY, std::nullopt, false},
        {"remember without key, api mode",
         [](auto& r) {
             r = ManagerTest::api_request("anthropic", "https://api.anthropic.com/v1/messages", "claude");
             r.remember_api_key = true;
         },
         REMEMBER_WITHOUT_KEY, std::nullopt, false, false},
        {"key store fails",
         [](auto& r) {
             r.api_key = "sk-new";
             r.remember_api_key = true;
             r.api_vendor = "gemini";
         },
         "API Key 加密失敗，未寫入設定。", QStringLiteral("API Key 加密失敗，未寫入設定。"), false},
        {"key store unavailable on this system",
         [](auto& r) {
             r.api_key = "sk-new";
             r.remember_api_key = true;
         },
         "這個系統不支援 Windows 加密保存。", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.clear();
        stored({{"ai/mode", "local"},
                {"ai/ollama_model", "llama3:8b"},
                {"ai/api_vendor", "openai"},
                {"ai/api_model", "gpt-5.2"},
                {"ai/hardware_adapter_enabled", false},
                {"ai/api_key_protected/deepseek", FakeSecretStore::sealed("sk-other")}});
        if (c.saved_keys) {
            stored({{"ai/api_key_protected/openai", FakeSecretStore::sealed("sk-saved")},
                    {"ai/api_key_protected", FakeSecretStore::sealed("sk-older")}});
        }
        store->protect_error = c.protect_error;
        const auto manager = make(c.real_store ? std::shared_ptr<SecretStore>(std::make_shared<WindowsSecretStore>()) : nullptr);
        if (c.real_store) manager->configure(local_request());  // nothing saved yet: a key typed for the run
        const AIConfig before = *manager->config();
        const QStringList stored_before = dump(settings);

        AIConfigureRequest request = local_request();
        request.api_key.reset();
        c.edit(request);
        EXPECT_EQ(configure_outcome(*manager, request), Outcome::value(c.message));

        EXPECT_TRUE(*manager->config() == before);
        EXPECT_EQ(dump(settings), stored_before);
    }
}

TEST_F(ManagerTest, ConfigureWritesEveryValue) {
    const auto manager = make();
    AIConfigureRequest request = local_request();
    request.ollama_endpoint = "  http://localhost:11500/api/generate ";
    request.ollama_model = " llama3:8b ";
    request.api_model = "  ";                             // empty API model is fine in local mode
    request.api_endpoint = " http://10.0.0.2/v1 ";       // stored trimmed, whatever it holds
    request.adapter_enabled = false;
    manager->configure(request);

    EXPECT_EQ(manager->ollama_endpoint(), "http://localhost:11500/api/generate");
    EXPECT_EQ(manager->ollama_model(), "llama3:8b");
    EXPECT_EQ(manager->api_endpoint(), "http://10.0.0.2/v1");
    EXPECT_FALSE(manager->adapter_enabled());
    EXPECT_EQ(dump(settings), QStringList({"ai/api_endpoint=http://10.0.0.2/v1", "ai/api_model=", "ai/api_vendor=openai",
                                           "ai/hardware_adapter_enabled=false",
                                           "ai/mode=local", "ai/ollama_endpoint=http://localhost:11500/api/generate",
                                           "ai/ollama_model=llama3:8b"}));

    // The next start reads the unchecked API address as the default, never as given.
    EXPECT_EQ(make()->api_endpoint(), AIProviderManager::DEFAULT_API_ENDPOINT);

    // An absent switch keeps it.
    manager->configure(local_request());
    EXPECT_FALSE(manager->adapter_enabled());
}

TEST_F(ManagerTest, VendorChangeLoadsThatVendorsKey) {
    struct Case {
        const char* name;
        std::map<std::string, QByteArray> environment;
        Stored values;
        std::optional<QString> typed;
        std::optional<bool> remember;
        QString key, source, warning;
    };
    const QList<Case> cases = {
        {"environment", {{"ANTHROPIC_API_KEY", "sk-ant-env"}}, {}, std::nullopt, std::nullopt, "sk-ant-env", "environment", ""},
        {"shared variable", {{"SOLVANE_API_KEY", "sk-shared"}}, {}, std::nullopt, std::nullopt, "sk-shared", "environment", ""},
        {"typed wins over environment", {{"ANTHROPIC_API_KEY", "sk-ant-env"}}, {}, QString(" sk-typed "), std::nullopt, "sk-typed", "session", ""},
        {"typed and remembered", {{"ANTHROPIC_API_KEY", "sk-ant-env"}}, {}, QString("sk-typed"), true, "sk-typed", "saved", ""},
        {"saved key of the new vendor", {}, {{"ai/api_key_protected/anthropic", FakeSecretStore::sealed("sk-ant-saved")}},
         std::nullopt, std::nullopt, "sk-ant-saved", "saved", ""},
        {"the older single key does not count", {}, {{"ai/api_key_protected", FakeSecretStore::sealed("sk-older")}},
         std::nullopt, std::nullopt, "", "none", ""},
        {"unreadable saved key", {}, {{"ai/api_key_protected/anthropic", "garbage"}}, std::nullopt, std::nullopt, "", "none", CANNOT_READ},
        {"typed empty key", {{"ANTHROPIC_API_KEY", "sk-ant-env"}}, {}, QString(""), std::nullopt, "", "none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyEnvironment scope;
        settings.clear();
        stored(c.values);
        env.set({{"OPENAI_API_KEY", "sk-openai"}});
        const auto manager = make();
        ASSERT_EQ(manager->api_key(), "sk-openai");
        env.set(c.environment);

        AIConfigureRequest request = api_request("anthropic", "https://api.anthropic.com/v1/messages", "claude-sonnet-4-20250514");
        request.api_key = c.typed;
        request.remember_api_key = c.remember;
        manager->configure(request);

        EXPECT_EQ(manager->api_vendor(), "anthropic");
        EXPECT_EQ(manager->api_key(), c.key);
        EXPECT_EQ(manager->api_key_source(), c.source);
        EXPECT_EQ(manager->api_key_load_warning(), c.warning);
        if (c.remember == true) {
            EXPECT_EQ(settings.value("ai/api_key_protected/anthropic").toString(), FakeSecretStore::sealed(c.key));
        }
    }
}

TEST_F(ManagerTest, RememberSwitchSavesOrRemovesTheStoredKeys) {
    stored({{"ai/api_key_protected/openai", FakeSecretStore::sealed("sk-saved")},
            {"ai/api_key_protected", FakeSecretStore::sealed("sk-older")},
            {"ai/api_key_protected/gemini", FakeSecretStore::sealed("sk-gemini")}});
    const auto manager = make();
    ASSERT_EQ(manager->api_key_source(), "saved");

    // Absent: the stored keys stay; the key in memory stays.
    manager->configure(local_request());
    EXPECT_TRUE(settings.contains("ai/api_key_protected/openai"));
    EXPECT_EQ(manager->api_key(), "sk-saved");

    // False after a saved key: both settings of this vendor go, the key stays for the run.
    AIConfigureRequest forget = local_request();
    forget.remember_api_key = false;
    manager->configure(forget);
    EXPECT_FALSE(settings.contains("ai/api_key_protected/openai"));
    EXPECT_FALSE(settings.contains("ai/api_key_protected"));
    EXPECT_TRUE(settings.contains("ai/api_key_protected/gemini"));
    EXPECT_EQ(manager->api_key(), "sk-saved");
    EXPECT_EQ(manager->api_key_source(), "session");
    EXPECT_EQ(make()->api_key_source(), "none");  // the next start has no saved key

    // False with the environment's key in memory: it reads as the environment's again.
    env.set({{"OPENAI_API_KEY", "sk-env"}});
    AIConfigureRequest typed_env = forget;
    typed_env.api_key = "sk-env";
    manager->configure(typed_env);
    EXPECT_EQ(manager->api_key_source(), "environment");

    // True with a key from the environment saves it like a typed one.
    AIConfigureRequest remember = local_request();
    remember.remember_api_key = true;
    manager->configure(remember);
    EXPECT_EQ(manager->api_key_source(), "saved");
    EXPECT_EQ(settings.value("ai/api_key_protected/openai").toString(), FakeSecretStore::sealed("sk-env"));

    // False with no key at all.
    AIConfigureRequest cleared = forget;
    cleared.api_key = "";
    manager->configure(cleared);
    EXPECT_EQ(manager->api_key_source(), "none");
}

TEST_F(ManagerTest, ClearKeyForgetsItUntilTheVendorsKeyIsLoadedAgain) {
    env.set({{"OPENAI_API_KEY", "sk-env"}});
    stored({{"ai/api_key_protected/openai", FakeSecretStore::sealed("sk-saved")},
            {"ai/api_key_protected", FakeSecretStore::sealed("sk-older")},
            {"ai/api_key_protected/openai_extra", "x"}});
    const auto manager = make();
    ASSERT_EQ(manager->api_key(), "sk-env");

    manager->clear_api_key();
    EXPECT_EQ(manager->api_key(), "");
    EXPECT_EQ(manager->api_key_status(), NONE_LABEL);
    EXPECT_FALSE(settings.contains("ai/api_key_protected/openai"));
    EXPECT_FALSE(settings.contains("ai/api_key_protected"));
    EXPECT_TRUE(settings.contains("ai/api_key_protected/openai_extra"));
    EXPECT_EQ(manager->key_status_for("openai"), ENV_LABEL);  // the variable is untouched

    // A change of vendor and back loads the environment key again; so does the next start.
    manager->configure(api_request("deepseek", "https://api.deepseek.com/chat/completions", "deepseek-v4-flash"));
    manager->configure(api_request("openai", AIProviderManager::DEFAULT_API_ENDPOINT, "gpt-5.2"));
    EXPECT_EQ(manager->api_key(), "sk-env");
    EXPECT_EQ(make()->api_key(), "sk-env");
}

TEST_F(ManagerTest, ClearKeyEmptiesTheLoadWarning) {
    stored({{"ai/api_key_protected/openai", "garbage"}});
    const auto manager = make();
    ASSERT_EQ(manager->api_key_load_warning(), CANNOT_READ);
    manager->clear_api_key();
    EXPECT_EQ(manager->api_key_load_warning(), "");
    EXPECT_EQ(make()->api_key_load_warning(), "");
}

TEST_F(ManagerTest, KeyStatusPerVendor) {
    env.set({{"DEEPSEEK_API_KEY", "sk-deep"}});
    stored({{"ai/api_key_protected/gemini", FakeSecretStore::sealed("sk-gem")},
            {"ai/api_key_protected", FakeSecretStore::sealed("sk-older")}});
    const auto manager = make();
    // The current vendor openai: its key came from the older single key.
    EXPECT_EQ(manager->api_key_status(), SAVED_LABEL);

    const QList<QPair<QString, QString>> cases = {
        {"openai", SAVED_LABEL},      // older key counts for the current vendor
        {"anthropic", NONE_LABEL},    // ... but not for another one
        {"gemini", SAVED_LABEL},
        {"deepseek", ENV_LABEL},
        {"custom", NONE_LABEL},
    };
    for (const auto& [vendor, label] : cases) EXPECT_EQ(manager->key_status_for(vendor), label) << vendor.toStdString();

    AIConfigureRequest typed = local_request();
    typed.api_key = "sk-typed";
    typed.remember_api_key = false;  // removes the older key too
    manager->configure(typed);
    EXPECT_EQ(manager->key_status_for("openai"), SESSION_LABEL);
    EXPECT_EQ(manager->api_key_status(), SESSION_LABEL);
    EXPECT_EQ(manager->key_status_for("anthropic"), NONE_LABEL);

    env.set({{"SOLVANE_API_KEY", "sk-shared"}});
    EXPECT_EQ(manager->key_status_for("anthropic"), ENV_LABEL);
}

// ---------------------------------------------------------------- redact, names, presets

TEST_F(ManagerTest, RedactHidesEveryKnownKey) {
    const QString message = QStringLiteral("錯誤 sk-abc 與 sk-abc-long，以及 sk-anthropic、sk-old");
    {
        const auto manager = make();
        EXPECT_EQ(manager->redact(message), message);  // no key known
    }
    env.set({{"ANTHROPIC_API_KEY", "sk-anthropic"}});  // another vendor's variable
    const auto manager = make();
    AIConfigureRequest first = local_request();
    first.api_key = "sk-old";
    manager->configure(first);
    AIConfigureRequest second = local_request();
    second.api_key = "sk-abc";
    manager->configure(second);
    AIConfigureRequest third = local_request();
    third.api_key = "sk-abc-long";
    manager->configure(third);

    EXPECT_EQ(manager->redact(message), "錯誤 " + HIDDEN + " 與 " + HIDDEN + "，以及 " + HIDDEN + "、" + HIDDEN);
    EXPECT_EQ(manager->redactor()("x sk-old x sk-old"), "x " + HIDDEN + " x " + HIDDEN);
}

TEST_F(ManagerTest, RedactHidesSavedKeysReadAndTheSharedVariable) {
    stored({{"ai/api_key_protected/openai", FakeSecretStore::sealed("sk-saved-1")}});
    const auto manager = make();
    AIConfigureRequest typed = local_request();
    typed.api_key = "sk-typed";
    manager->configure(typed);
    env.set({{"SOLVANE_API_KEY", "shared-key"}});
    EXPECT_EQ(manager->redact("sk-saved-1 sk-typed shared-key"), HIDDEN + " " + HIDDEN + " " + HIDDEN);
}

TEST_F(ManagerTest, DisplayName) {
    const QList<QPair<Stored, QString>> cases = {
        {{}, "本地 AI｜qwen2.5-coder:14b"},
        {{{"ai/ollama_model", "llama3:8b"}}, "本地 AI｜llama3:8b"},
        {{{"ai/mode", "api"}, {"ai/api_model", "gpt-5.2"}}, "OpenAI GPT（GPT 專屬控制通道）｜gpt-5.2"},
        {{{"ai/mode", "api"}, {"ai/api_vendor", "openrouter"}, {"ai/api_model", ""}}, "OpenRouter（多家模型）｜尚未設定模型"},
    };
    for (const auto& [values, name] : cases) {
        settings.clear();
        stored(values);
        EXPECT_EQ(make()->display_name(), name);
    }
}

TEST_F(ManagerTest, VendorPresets) {
    QStringList keys;
    for (const VendorPreset& preset : AIProviderManager::VENDOR_PRESETS) {
        keys << preset.key;
        EXPECT_EQ(OpenAICompatibleProvider::validate_endpoint(preset.endpoint), preset.endpoint);
        EXPECT_TRUE(preset.endpoint.startsWith("https://"));
    }
    EXPECT_EQ(keys, QStringList({"openai", "anthropic", "gemini", "openrouter", "deepseek", "custom"}));

    const VendorPreset gemini = AIProviderManager::vendor_preset("gemini");
    EXPECT_EQ(gemini.label, "Google Gemini");
    EXPECT_TRUE(gemini.endpoint.endsWith("/v1beta"));
    EXPECT_EQ(gemini.model, "gemini-3.5-flash");
    EXPECT_EQ(gemini.environment, "GEMINI_API_KEY");
    const VendorPreset custom = AIProviderManager::vendor_preset("custom");
    EXPECT_EQ(custom.endpoint, AIProviderManager::vendor_preset("openai").endpoint);
    EXPECT_EQ(custom.model, "");
    EXPECT_EQ(custom.environment, "SOLVANE_API_KEY");
    EXPECT_EQ(outcome_of([] { return AIProviderManager::vendor_preset("OpenAI").label; }), Outcome::value("不支援的外接 AI 廠牌。"));
}

TEST_F(ManagerTest, OpenAIResponsesConfig) {
    struct Case {
        const char* name;
        Stored values;
        std::map<std::string, QByteArray> environment;
        Outcome expected;
    };
    const QList<Case> cases = {
        {"local mode", {{"ai/mode", "local"}}, {{"OPENAI_API_KEY", "sk"}}, Outcome::runtime(NOT_OPEN_AI)},
        {"openrouter", {{"ai/mode", "api"}, {"ai/api_vendor", "openrouter"}}, {{"OPENROUTER_API_KEY", "sk"}}, Outcome::runtime(NOT_OPEN_AI)},
        {"no key", {{"ai/mode", "api"}, {"ai/api_model", "gpt-5.2"}}, {}, Outcome::runtime("請先在 AI 設定輸入 OpenAI API Key。")},
        {"ready, endpoint not derived from the setting",
         {{"ai/mode", "api"}, {"ai/api_model", "gpt-5.2"}, {"ai/api_endpoint", "https://proxy.example.com/v1/chat/completions"}},
         {{"OPENAI_API_KEY", "sk-o"}}, Outcome::answer("https://api.openai.com/v1/responses gpt-5.2 sk-o")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyEnvironment scope;
        settings.clear();
        stored(c.values);
        env.set(c.environment);
        const auto manager = make();
        EXPECT_EQ(outcome_of([&] {
                      const OpenAIResponsesConfig config = manager->openai_responses_config();
                      return config.endpoint + " " + config.model + " " + config.api_key;
                  }),
                  c.expected);
    }
}

TEST_F(ManagerTest, DirectProviderFollowsModeAndVendor) {
    env.set({{"SOLVANE_API_KEY", "sk-k"}});
    const auto manager = make();
    manager->configure(local_request());
    std::unique_ptr<NovelProvider> local = manager->direct_provider();
    auto* ollama = dynamic_cast<OllamaNovelProvider*>(local.get());
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->model, "qwen2.5-coder:14b");
    EXPECT_EQ(ollama->endpoint, AIProviderManager::DEFAULT_OLLAMA_ENDPOINT);

    manager->configure(api_request("anthropic", "https://api.anthropic.com/v1/messages", "claude"));
    std::unique_ptr<NovelProvider> anthropic = manager->direct_provider();
    ASSERT_NE(dynamic_cast<AnthropicProvider*>(anthropic.get()), nullptr);
    EXPECT_EQ(dynamic_cast<AnthropicProvider*>(anthropic.get())->api_key, "sk-k");

    manager->configure(api_request("gemini", "https://generativelanguage.googleapis.com/v1beta", "gemini-3.5-flash"));
    std::unique_ptr<NovelProvider> gemini = manager->direct_provider();
    ASSERT_NE(dynamic_cast<GeminiProvider*>(gemini.get()), nullptr);
    EXPECT_EQ(dynamic_cast<GeminiProvider*>(gemini.get())->endpoint,
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash:generateContent");

    for (const char* vendor : {"openai", "openrouter", "deepseek", "custom"}) {
        manager->configure(api_request(vendor, "https://llm.example.org/v1/chat/completions", "m-1"));
        std::unique_ptr<NovelProvider> chat = manager->direct_provider();
        auto* compatible = dynamic_cast<OpenAICompatibleProvider*>(chat.get());
        ASSERT_NE(compatible, nullptr) << vendor;
        EXPECT_EQ(compatible->model, "m-1");
    }
}

// ---------------------------------------------------------------- hardware fit

HardwareProfile machine_with_free_ram(qint64 gib) {
    HardwareProfile profile;
    profile.total_ram_bytes = 32 * GIB;
    profile.available_ram_bytes = gib * GIB;
    profile.cpu_count = 8;
    return profile;
}

TEST_F(ManagerTest, AdaptOptionsOnlyForLocalModeWithTheSwitchOn) {
    int polled = 0;
    GenerationOptions requested;
    requested.num_ctx = 32768;
    requested.num_predict = 6000;
    requested.timeout = 180;
    requested.cancel_check = [&polled] { return ++polled > 100; };

    struct Case {
        const char* name;
        QString mode;
        bool adapter;
        int num_ctx, num_predict;
        double timeout;
    };
    // 16 GB free, no card, the default model unknown to the search: low profile, 8192, 900 s.
    const QList<Case> cases = {
        {"local, on", "local", true, 8192, 4500, 900},
        {"local, off", "local", false, 32768, 6000, 180},
        {"api, on", "api", true, 32768, 6000, 180},
        {"api, off", "api", false, 32768, 6000, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.clear();
        stored({{"ai/mode", c.mode}, {"ai/api_model", "gpt-5.2"}});
        const auto fitted_manager = make();
        fitted_manager->register_local_models({}, machine_with_free_ram(16));
        fitted_manager->set_adapter_enabled(c.adapter);
        const GenerationOptions fitted = fitted_manager->adapt_generation_options(QStringLiteral("任何提示"), requested);
        EXPECT_EQ(fitted.num_ctx, c.num_ctx);
        EXPECT_EQ(fitted.num_predict, c.num_predict);
        EXPECT_EQ(fitted.timeout, c.timeout);
        ASSERT_TRUE(fitted.cancel_check);
        const int before = polled;
        fitted.cancel_check();
        EXPECT_EQ(polled, before + 1);  // the caller's own check is passed on
    }
}

LocalAIModel installed(const QString& name, const QString& endpoint, qint64 size) {
    LocalAIModel model;
    model.name = name;
    model.endpoint = endpoint;
    model.size_bytes = size;
    return model;
}

TEST_F(ManagerTest, RegisteredModelsAndAdapterReport) {
    const auto manager = make();
    EXPECT_EQ(manager->adapter_report(), "尚未檢測硬體；按「搜尋模型並檢測」後會顯示安全建議。");
    EXPECT_FALSE(manager->hardware_profile());  // the report never measures

    const LocalAIModel first = installed("llama3:8b", "http://127.0.0.1:11434/api/generate", 4 * GIB);
    const LocalAIModel nameless = installed("", "http://127.0.0.1:11434/api/generate", GIB);
    const LocalAIModel again = installed("llama3:8b", "http://localhost:11500/api/generate", 5 * GIB);
    const HardwareProfile machine = machine_with_free_ram(16);
    const QString report = manager->register_local_models({first, nameless, again}, machine);

    EXPECT_EQ(manager->local_models().keys(), QStringList({"llama3:8b"}));
    EXPECT_EQ(manager->model_metadata(" llama3:8b "), again);
    EXPECT_EQ(manager->hardware_profile(), machine);
    EXPECT_EQ(manager->hardware_adapter().hardware(), machine);
    // The configured model was not found: only its name and the configured endpoint.
    const LocalAIModel configured = manager->model_metadata();
    EXPECT_EQ(configured.name, "qwen2.5-coder:14b");
    EXPECT_EQ(configured.endpoint, AIProviderManager::DEFAULT_OLLAMA_ENDPOINT);
    EXPECT_EQ(configured.size_bytes, 0);

    ModelHardwareAdapter reference(machine);
    EXPECT_EQ(report, machine.display_label() + "\n" + reference.assess(configured).summary());
    EXPECT_EQ(manager->adapter_report("llama3:8b"), machine.display_label() + "\n" + reference.assess(again).summary());

    // A search without a profile keeps the one in use; a new search replaces the models whole.
    manager->register_local_models({first});
    EXPECT_EQ(manager->hardware_profile(), machine);
    EXPECT_EQ(manager->model_metadata("llama3:8b"), first);

    manager->set_adapter_enabled(false);
    EXPECT_EQ(manager->adapter_report(), "模型與硬體自動適配已關閉，使用原本的算力設定。");
}

TEST_F(ManagerTest, FirstAdaptedCallMeasuresOnceAndKeepsTheProfile) {
    const auto manager = make();
    manager->adapt_generation_options(QString(), GenerationOptions{});
    const std::optional<HardwareProfile> measured = manager->hardware_profile();
    ASSERT_TRUE(measured);
    EXPECT_GE(measured->cpu_count, 1);
    EXPECT_EQ(manager->hardware_adapter().hardware(), measured);
}

// ---------------------------------------------------------------- the shared provider and the call log

class ManagedProviderTest : public ManagerTest {
protected:
    FakeHttpServer server;
    std::shared_ptr<AIQualityRepository> repository =
        std::make_shared<AIQualityRepository>(folder.file("book/data/ai_quality_history.json"));
    AIQualityTracker tracker{repository, folder.file("book")};

    QList<AIQualityRecord> records() { return repository->load_all(); }

    // Local mode on the fake server's side "a" or "b", with the model "model-a" or "model-b".
    AIConfigureRequest request_for(const QString& side) const {
        AIConfigureRequest request = local_request();
        request.ollama_endpoint = server.url("/" + side + "/api/generate");
        request.ollama_model = "model-" + side;
        request.adapter_enabled = false;
        return request;
    }
};

TEST_F(ManagedProviderTest, LocalCallIsFittedAndLogged) {
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": " 好的 "})"));
    const auto manager = make();
    AIConfigureRequest request = local_request();
    request.ollama_endpoint = server.url("/api/generate");
    manager->configure(request);
    manager->register_local_models({}, machine_with_free_ram(16));
    manager->set_quality_tracker(&tracker);

    EXPECT_EQ(manager->provider()->generate("寫一段", 32768, 6000, 5), "好的");
    ASSERT_EQ(server.request_count(), 1);
    const ordered_json body = parse_json(server.requests().front().body);
    EXPECT_EQ(body["model"], "qwen2.5-coder:14b");
    EXPECT_EQ(body["options"]["num_ctx"], 8192);
    EXPECT_EQ(body["options"]["num_predict"], 4500);

    const QList<AIQualityRecord> logged = records();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front().model_label(), "本地 AI｜qwen2.5-coder:14b");
    EXPECT_EQ(logged.front().status(), "完成");

    // With the switch off the options go out as requested.
    manager->set_adapter_enabled(false);
    manager->provider()->generate("寫一段", 32768, 6000, 5);
    const ordered_json unfitted = parse_json(server.requests().back().body);
    EXPECT_EQ(unfitted["options"]["num_ctx"], 32768);
    EXPECT_EQ(unfitted["options"]["num_predict"], 6000);
}

TEST_F(ManagedProviderTest, ApiCallErrorsAreLoggedWithEveryKeyHidden) {
    env.set({{"GEMINI_API_KEY", "gem-secret-1"}});
    server.route("POST", "/v1/chat/completions",
                 FakeReply::json(R"({"error": {"message": "key sk-live-123 rejected; gem-secret-1 too"}})", 401));
    const auto manager = make();
    AIConfigureRequest request = api_request("custom", server.url("/v1/chat/completions"), "m-1");
    request.api_key = "sk-live-123";
    manager->configure(request);
    manager->set_quality_tracker(&tracker);

    const Outcome outcome = outcome_of([&] { return manager->provider()->generate("問題", 0, 100, 5); });
    EXPECT_EQ(outcome, Outcome::runtime("API 呼叫失敗（HTTP 401）：key sk-live-123 rejected; gem-secret-1 too"));
    EXPECT_EQ(manager->redact(outcome.text), "API 呼叫失敗（HTTP 401）：key " + HIDDEN + " rejected; " + HIDDEN + " too");

    const QList<AIQualityRecord> logged = records();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front().status(), "失敗");
    EXPECT_EQ(logged.front().model_label(), "自訂 OpenAI 相容 API｜m-1");
    EXPECT_FALSE(logged.front().error().contains("sk-live-123"));
    EXPECT_FALSE(logged.front().error().contains("gem-secret-1"));
    EXPECT_TRUE(logged.front().error().contains(HIDDEN));

    // Cloud calls are never fitted, whatever the switch says.
    server.route("POST", "/v1/chat/completions", FakeReply::json(R"({"choices": [{"message": {"content": "ok"}}]})"));
    manager->register_local_models({}, machine_with_free_ram(1));
    EXPECT_EQ(manager->provider()->generate("問題", 0, 6000, 5), "ok");
    EXPECT_EQ(parse_json(server.requests().back().body)["max_tokens"], 6000);
}

TEST_F(ManagedProviderTest, InvalidProviderFailsBeforeTheCallLog) {
    stored({{"ai/mode", "api"}, {"ai/api_model", ""}});
    const auto manager = make();
    manager->set_quality_tracker(&tracker);
    EXPECT_EQ(outcome_of([&] { return manager->provider()->generate("問題", 0, 100, 5); }), Outcome::value(NO_MODEL));
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(ManagedProviderTest, TrackQualityCall) {
    const auto manager = make();
    // Without a call log the callback just runs.
    EXPECT_EQ(manager->track_quality_call("p", [] { return QStringLiteral("r"); }), "r");
    EXPECT_TRUE(records().isEmpty());

    manager->set_quality_tracker(&tracker);
    EXPECT_EQ(manager->quality_tracker(), &tracker);
    AIQualityCallInfo gpt;
    gpt.task_type = "GPT 控制";
    gpt.model_label = "GPT 控制通道｜gpt-5.2";
    const int answer = manager->track_quality_call("p", [] { return 42; }, gpt, [](int v) { return QString::number(v); });
    EXPECT_EQ(answer, 42);
    manager->track_quality_call("p", [] { return QStringLiteral("r"); });
    const QList<AIQualityRecord> logged = records();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[1].model_label(), "GPT 控制通道｜gpt-5.2");  // the caller's label stays
    EXPECT_EQ(logged[1].task_type(), "GPT 控制");
    EXPECT_EQ(logged[1].output_chars(), 2);
    EXPECT_EQ(logged[0].model_label(), "本地 AI｜qwen2.5-coder:14b");
}

TEST_F(ManagerTest, DestroyedTrackerDetachesItself) {
    const auto manager = make();
    auto repository = std::make_shared<AIQualityRepository>(folder.file("log.json"));
    auto tracker = std::make_unique<AIQualityTracker>(repository, folder.path());
    manager->set_quality_tracker(tracker.get());
    tracker.reset();
    EXPECT_EQ(manager->quality_tracker(), nullptr);
    EXPECT_EQ(manager->track_quality_call("p", [] { return QStringLiteral("r"); }), "r");
}

TEST_F(ManagedProviderTest, ACallKeepsTheSettingsItStartedWith) {
    const auto manager = make();
    // The settings change while the server is answering the call.
    server.route("POST", "/a/api/generate", [&](const RecordedRequest&) {
        manager->configure(request_for("b"));
        return FakeReply::json(R"({"response": "a"})");
    });
    server.route("POST", "/b/api/generate", FakeReply::json(R"({"response": "b"})"));
    manager->configure(request_for("a"));
    // As the main window builds it: the tracker's own label callback reads the manager at the end.
    AIQualityTracker labelled_tracker(repository, folder.file("book"), [&] { return manager->display_name(); });
    manager->set_quality_tracker(&labelled_tracker);

    EXPECT_EQ(manager->provider()->generate("寫", 1024, 10, 5), "a");
    EXPECT_EQ(manager->display_name(), "本地 AI｜model-b");
    EXPECT_EQ(manager->provider()->generate("寫", 1024, 10, 5), "b");

    const QList<AIQualityRecord> logged = records();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[1].model_label(), "本地 AI｜model-a");
    EXPECT_EQ(logged[0].model_label(), "本地 AI｜model-b");
}

// A worker keeps calling while the GUI thread keeps applying other settings: every call must use
// one consistent configuration (the model sent belongs to the endpoint reached, and the log label
// to the same pair).
TEST_F(ManagedProviderTest, CallsSeeOneConsistentConfigurationWhileSettingsChange) {
    server.route("POST", "/a/api/generate", FakeReply::json(R"({"response": "a"})"));
    server.route("POST", "/b/api/generate", FakeReply::json(R"({"response": "b"})"));
    const auto manager = make();
    manager->configure(request_for("a"));
    manager->set_quality_tracker(&tracker);

    constexpr int CALLS = 30;
    std::atomic<int> failures = 0;
    std::atomic<int> mismatched_answers = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < CALLS; ++i) {
            try {
                const QString answer = manager->provider()->generate("寫", 1024, 10, 10);
                if (answer != "a" && answer != "b") ++mismatched_answers;
                manager->redact("message sk");
            } catch (...) {
                ++failures;
            }
        }
    }));
    worker->start();
    for (int i = 0; i < 20000 && !worker->isFinished(); ++i) {
        manager->configure(request_for(i % 2 ? "a" : "b"));
        if (i % 3 == 0) manager->set_adapter_enabled(false);
    }
    ASSERT_TRUE(worker->wait(60000));

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatched_answers, 0);
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), CALLS);
    QMap<QString, int> per_model;
    for (const RecordedRequest& request : requests) {
        const QString model = to_q(parse_json(request.body)["model"].get<std::string>());
        EXPECT_EQ(request.path, "/" + model.right(1) + "/api/generate") << model.toStdString();
        ++per_model["本地 AI｜" + model];
    }
    QMap<QString, int> per_label;
    for (const AIQualityRecord& record : records()) ++per_label[record.model_label()];
    EXPECT_EQ(per_label, per_model);
}

// ---------------------------------------------------------------- the protected key store

TEST(WindowsSecretStoreTest, ReportsItselfUnavailableOnThisSystem) {
#ifndef Q_OS_WIN
    const WindowsSecretStore store;
    EXPECT_FALSE(store.is_available());
    EXPECT_EQ(outcome_of([&] { return store.protect(""); }), Outcome::answer(""));
    EXPECT_EQ(outcome_of([&] { return store.unprotect("  \n"); }), Outcome::answer(""));
    EXPECT_EQ(outcome_of([&] { return store.protect("sk-1"); }), Outcome::runtime("這個系統不支援 Windows 加密保存。"));
    EXPECT_EQ(outcome_of([&] { return store.unprotect("AAAA"); }), Outcome::runtime("這個系統不支援 Windows 加密讀取。"));
    try {
        store.protect("sk-1");
        ADD_FAILURE() << "no error";
    } catch (const SecretStoreError&) {
    }
#endif
    EXPECT_EQ(WindowsSecretStore::DESCRIPTION, "Solvane Novel API Key");
    EXPECT_EQ(WindowsSecretStore::UI_FORBIDDEN, 1u);
}

TEST(WindowsSecretStoreTest, StrictBase64) {
    const QList<QPair<QString, std::optional<QByteArray>>> cases = {
        {"c2stMQ==", QByteArray("sk-1")},
        {"c2stMTI=", QByteArray("sk-12")},
        {"c2stMTIz", QByteArray("sk-123")},
        {"", QByteArray()},
        {"c2stMQ", std::nullopt},      // wrong length
        {"c2st MQ=", std::nullopt},    // outside the alphabet
        {"c2-tMQ==", std::nullopt},    // URL-safe alphabet is not standard
        {"c2=tMQ==", std::nullopt},    // data after a fill character
        {"c2s===", std::nullopt},
        {"c===", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(WindowsSecretStore::decode_base64_strict(input), expected) << input.toStdString();
}

}  // namespace
