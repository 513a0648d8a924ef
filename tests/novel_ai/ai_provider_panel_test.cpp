/*
 * Tests the AI provider settings panel against a real manager that is built over a temporary INI
 * settings file and a fake secret store. Each test drives the panel's widgets, calls
 * apply_settings, test_connection, search_local_models or clear_api_key, and then checks the
 * widgets, the manager, the settings file and the message boxes recorded by the scripted prompter.
 * The base fixture builds the manager lazily, so any test that seeds settings must do it before
 * its first make_panel. The network fixture adds a fake HTTP server and a quality log to show that
 * connection tests never log a call. The search fixture serves a fake Ollama model list.
 */
#include "app/novel_ai/ai_provider_panel.h"

#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/common/errors.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/local_model_search_worker.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/provider_test_worker.h"
#include "app/novel_ai/secret_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_ai/default_server_guard.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Sits between a status message and the manager's display name. The status() helper rebuilds the
// whole line that way.
const QString SUFFIX = QStringLiteral("｜目前：");
const QString KEY_HINT = QStringLiteral("貼上服務商提供的 API Key");
const QString HELD_KEY_HINT = QStringLiteral("目前已有 API Key；留空即可沿用");
const QString VENDOR_KEY_HINT = QStringLiteral("貼上此服務商提供的 API Key；已保存時可留空");
const QString NEED_KEY_TO_REMEMBER = QStringLiteral("請先輸入 API Key，再勾選安全記住。");
const QString INCOMPLETE = QStringLiteral("AI 選項不完整");
// The four texts of key_status_label, one per key source: typed for this session only, saved
// encrypted, taken from the environment, or none.
const QString SESSION = QStringLiteral("已輸入，只保留到本次關閉");
const QString SAVED = QStringLiteral("已用目前 Windows 帳號加密保存");
const QString ENVIRONMENT = QStringLiteral("已由環境變數提供");
const QString NO_KEY = QStringLiteral("尚未輸入");
// This is also the text the fake store throws from unprotect, so the tests can see the store's own
// message surface beside the key status.
const QString KEY_UNREADABLE = QStringLiteral("無法讀取已保存的 API Key。");

// Cleared before and after every test, so that a key set in the developer's own environment cannot
// change the source the manager reports. One test sets OPENAI_API_KEY itself, and TearDown removes
// it again.
const char* const KEY_ENVIRONMENT_VARIABLES[] = {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY",
                                     "OPENROUTER_API_KEY", "DEEPSEEK_API_KEY", "SOLVANE_API_KEY"};

// A protected store that works on every system: "enc:" before the key, in Base64.
class FakePanelSecretStore : public SecretStore {
public:
    // When set, protect throws and no protected value exists, which lets a test show that a
    // failing store refuses the whole apply. The refused-apply loop resets it for every case.
    bool fail_protect = false;

    bool is_available() const override { return true; }
    // An empty secret gives an empty string without the prefix. Any other secret becomes the
    // Base64 of "enc:" followed by its UTF-8 bytes, so "sk-1" is stored as the Base64 of
    // "enc:sk-1".
    QString protect(const QString& secret) const override {
        if (fail_protect) throw SecretStoreError(QStringLiteral("API Key 加密失敗，未寫入設定。"));
        if (secret.isEmpty()) return QString();
        return QString::fromLatin1(("enc:" + secret.toUtf8()).toBase64());
    }
    // The value is trimmed, then decoded from Base64. Anything without the four-byte "enc:" prefix
    // throws KEY_UNREADABLE, and mid(4) drops the prefix to give back the secret.
    QString unprotect(const QString& protected_value) const override {
        const QByteArray plain = QByteArray::fromBase64(protected_value.trimmed().toLatin1());
        if (!plain.startsWith("enc:")) throw SecretStoreError(KEY_UNREADABLE);
        return QString::fromUtf8(plain.mid(4));
    }
};

// Members are built in declaration order. The closed default server comes first, and folder comes
// before settings because the settings path is a file inside it. The store is shared with every
// manager, so keys protected by a test are readable by the manager.
class AIProviderPanelTest : public ::testing::Test {
protected:
    // A model search asks the default server too.
    const ClosedDefaultServer default_server;
    // The temporary folder holds the settings file and, in the network tests, the book's quality
    // log.
    TempFolder folder;
    QSettings settings{folder.file(QStringLiteral("settings.ini")), QSettings::IniFormat};
    std::shared_ptr<FakePanelSecretStore> secrets = std::make_shared<FakePanelSecretStore>();
    // Stays null until fresh_manager or the first make_panel creates it.
    std::unique_ptr<AIProviderManager> manager;
    ScriptedPrompter prompts;
    // While the fixture lives, message boxes go to prompts: tests read prompts.shown and preload
    // yes/no replies in prompts.answers.
    ScopedPrompter scope{prompts};

    void SetUp() override {
        for (const char* name : KEY_ENVIRONMENT_VARIABLES) qunsetenv(name);
    }
    void TearDown() override {
        for (const char* name : KEY_ENVIRONMENT_VARIABLES) qunsetenv(name);
    }

    // Replaces the manager, destroying the old one, and builds the new one from the current
    // settings file and the shared store. A fresh manager therefore shows only what earlier
    // applies persisted, not what they held for the session.
    AIProviderManager& fresh_manager() {
        manager = std::make_unique<AIProviderManager>(&settings, secrets);
        return *manager;
    }
    // A manager is created only when none exists. Later panels share the same manager, which is
    // how tests show that a new page reloads the applied choice instead of the last page's
    // unapplied edits.
    std::unique_ptr<AIProviderPanel> make_panel() {
        if (!manager) fresh_manager();
        return std::make_unique<AIProviderPanel>(*manager);
    }

    // Every key and value of the store, to show that a refused apply wrote nothing.
    QMap<QString, QVariant> stored() {
        // sync writes pending changes and rereads the file, so the snapshot reflects the file and
        // not just this object's cache.
        settings.sync();
        QMap<QString, QVariant> all;
        for (const QString& key : settings.allKeys()) all.insert(key, settings.value(key));
        return all;
    }

    // Selects a row by its item data. The ASSERT returns only from this helper on a missing entry,
    // but gtest still records the failure, so the test is marked failed.
    static void select(QComboBox* combo, const QString& data) {
        const int index = combo->findData(data);
        ASSERT_GE(index, 0) << data.toStdString();
        combo->setCurrentIndex(index);
    }
    // qWaitFor keeps processing events while it polls, so the worker's finished signal can reach
    // the panel. It returns false if the panel is still busy after 20 s.
    static bool wait_idle(const AIProviderPanel& panel) {
        return QTest::qWaitFor([&] { return !panel.is_busy(); }, 20000);
    }
    // Reads the display name when called, so it must be called after the apply or connection test
    // that changed the manager.
    QString status(const QString& message) const { return message + SUFFIX + manager->display_name(); }
};

// A fresh manager on empty settings: local mode on page 0, vendor rows in the same order as
// VENDOR_PRESETS, and OpenAI as the chosen vendor.
TEST_F(AIProviderPanelTest, LoadsTheManagersValuesIntoTheLayout) {
    auto panel = make_panel();

    EXPECT_EQ(panel->mode_combo()->count(), 2);
    EXPECT_EQ(panel->mode_combo()->itemText(0), QStringLiteral("內接本機 AI（Ollama）"));
    EXPECT_EQ(panel->mode_combo()->itemData(1).toString(), QStringLiteral("api"));
    EXPECT_EQ(panel->mode_combo()->currentData().toString(), QStringLiteral("local"));
    EXPECT_EQ(panel->stack()->currentIndex(), 0);
    ASSERT_EQ(panel->vendor_combo()->count(), AIProviderManager::VENDOR_PRESETS.size());
    for (int i = 0; i < panel->vendor_combo()->count(); ++i) {
        EXPECT_EQ(panel->vendor_combo()->itemText(i), AIProviderManager::VENDOR_PRESETS[i].label);
        EXPECT_EQ(panel->vendor_combo()->itemData(i).toString(), AIProviderManager::VENDOR_PRESETS[i].key);
    }
    EXPECT_EQ(panel->ollama_endpoint_edit()->text(), AIProviderManager::DEFAULT_OLLAMA_ENDPOINT);
    EXPECT_EQ(panel->model_combo()->count(), 1);
    EXPECT_EQ(panel->model_combo()->currentText(), AIProviderManager::DEFAULT_OLLAMA_MODEL);
    EXPECT_TRUE(panel->adapter_check()->isChecked());
    // With the adapter on, the label shows the manager's report, not a fixed text.
    EXPECT_EQ(panel->adapter_label()->text(), manager->adapter_report());
    EXPECT_EQ(panel->vendor_combo()->currentData().toString(), QStringLiteral("openai"));
    EXPECT_EQ(panel->api_endpoint_edit()->text(), AIProviderManager::DEFAULT_API_ENDPOINT);
    EXPECT_TRUE(panel->api_endpoint_edit()->isReadOnly());
    EXPECT_EQ(panel->api_key_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(panel->api_key_edit()->placeholderText(), KEY_HINT);
    EXPECT_FALSE(panel->remember_check()->isChecked());
    EXPECT_EQ(panel->key_status_label()->text(), NO_KEY);
    // The loaded status uses the default local display name, built from the default Ollama model.
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("AI 選項已載入｜目前：本地 AI｜qwen2.5-coder:14b"));
    EXPECT_EQ(panel->search_button()->text(), QStringLiteral("搜尋模型並檢測硬體"));
    EXPECT_EQ(panel->apply_button()->text(), QStringLiteral("套用 AI 選項"));
    EXPECT_EQ(panel->test_button()->text(), QStringLiteral("測試連線"));
    EXPECT_FALSE(panel->is_busy());
    // Loading the page never opens a message box.
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// configure with remember_api_key set stores the Anthropic key through the fake store, so the
// panel must report it as saved.
TEST_F(AIProviderPanelTest, LoadsAnAppliedCloudChoiceWithASavedKey) {
    fresh_manager().configure({.mode = "api", .ollama_endpoint = AIProviderManager::DEFAULT_OLLAMA_ENDPOINT,
                               .ollama_model = "m", .api_endpoint = "https://example.com/v1/messages",
                               .api_model = "claude-x", .api_key = QStringLiteral("sk-ant"),
                               .remember_api_key = true, .api_vendor = QStringLiteral("anthropic"),
                               .adapter_enabled = false});
    auto panel = make_panel();

    EXPECT_EQ(panel->stack()->currentIndex(), 1);
    EXPECT_EQ(panel->vendor_combo()->currentData().toString(), QStringLiteral("anthropic"));
    // The stored endpoint, not the vendor's preset: loading does not count as choosing a vendor.
    EXPECT_EQ(panel->api_endpoint_edit()->text(), QStringLiteral("https://example.com/v1/messages"));
    EXPECT_EQ(panel->api_model_edit()->text(), QStringLiteral("claude-x"));
    EXPECT_TRUE(panel->api_endpoint_edit()->isReadOnly());
    // The held key is never copied back into the field; only the placeholder tells the author that
    // one exists.
    EXPECT_TRUE(panel->api_key_edit()->text().isEmpty());
    EXPECT_EQ(panel->api_key_edit()->placeholderText(), HELD_KEY_HINT);
    EXPECT_TRUE(panel->remember_check()->isChecked());
    EXPECT_EQ(panel->key_status_label()->text(), SAVED);
    EXPECT_FALSE(panel->adapter_check()->isChecked());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("AI 選項已載入｜目前：Anthropic Claude｜claude-x"));
}

TEST_F(AIProviderPanelTest, AnUnreadableSavedKeyShowsTheWarningBesideTheStatus) {
    // A stored value that the fake store refuses to unprotect, as the expected warning shows.
    settings.setValue(QStringLiteral("ai/api_key_protected/openai"), QStringLiteral("ZGFtYWdlZA=="));
    auto panel = make_panel();
    // The unreadable key counts as no key, and the store's message follows after "｜".
    EXPECT_EQ(panel->key_status_label()->text(), NO_KEY + QStringLiteral("｜") + KEY_UNREADABLE);
    EXPECT_FALSE(panel->remember_check()->isChecked());
}

TEST_F(AIProviderPanelTest, ChoosingAVendorFillsItsPresetWithoutApplying) {
    // Only Gemini has a saved key, so on the vendor rows the key status differs from row to row.
    settings.setValue(QStringLiteral("ai/api_key_protected/gemini"), secrets->protect(QStringLiteral("sk-gem")));
    auto panel = make_panel();
    select(panel->mode_combo(), QStringLiteral("api"));
    // Ticked once before the loop; the loop checks that no vendor switch unticks it.
    panel->remember_check()->setChecked(true);
    // A snapshot after the unapplied edits above, to show that vendor switching writes nothing.
    const auto before = stored();

    for (const VendorPreset& preset : AIProviderManager::VENDOR_PRESETS) {
        SCOPED_TRACE(preset.key.toStdString());
        // A typed key before the first switch, so that this switch must also clear the field.
        panel->api_key_edit()->setText(QStringLiteral("typed"));
        // Start from another vendor so that every row is a change.
        select(panel->vendor_combo(), preset.key == "deepseek" ? QStringLiteral("openai") : QStringLiteral("deepseek"));
        // Typed again so the switch being checked is the one that has to clear it.
        panel->api_key_edit()->setText(QStringLiteral("typed"));
        select(panel->vendor_combo(), preset.key);
        EXPECT_EQ(panel->api_endpoint_edit()->text(), preset.endpoint);
        EXPECT_EQ(panel->api_model_edit()->text(), preset.model);
        // Only the custom vendor lets the author edit the endpoint.
        EXPECT_EQ(panel->api_endpoint_edit()->isReadOnly(), preset.key != "custom");
        EXPECT_TRUE(panel->api_key_edit()->text().isEmpty());
        EXPECT_EQ(panel->api_key_edit()->placeholderText(), VENDOR_KEY_HINT);
        // The key status comes from the manager for that vendor without applying, so Gemini reads
        // SAVED and the others NO_KEY.
        EXPECT_EQ(panel->key_status_label()->text(), manager->key_status_for(preset.key));
        EXPECT_TRUE(panel->remember_check()->isChecked());
    }
    // Choosing custom resets the endpoint to DEFAULT_API_ENDPOINT and empties the model.
    select(panel->vendor_combo(), QStringLiteral("custom"));
    EXPECT_EQ(panel->api_endpoint_edit()->text(), AIProviderManager::DEFAULT_API_ENDPOINT);
    EXPECT_TRUE(panel->api_model_edit()->text().isEmpty());
    select(panel->vendor_combo(), QStringLiteral("gemini"));
    EXPECT_EQ(panel->key_status_label()->text(), SAVED);

    // Leaving the page without applying: nothing reached the manager or the store, and the next
    // page shows the applied choice again.
    EXPECT_EQ(manager->mode(), QStringLiteral("local"));
    EXPECT_EQ(manager->api_vendor(), QStringLiteral("openai"));
    // Nothing was written, although the remember box was ticked and keys were typed.
    EXPECT_EQ(stored(), before);
    // The old page goes first; the new one uses the same manager, which still holds local mode and
    // OpenAI.
    panel.reset();
    auto next = make_panel();
    EXPECT_EQ(next->mode_combo()->currentData().toString(), QStringLiteral("local"));
    EXPECT_EQ(next->vendor_combo()->currentData().toString(), QStringLiteral("openai"));
    EXPECT_EQ(next->api_endpoint_edit()->text(), AIProviderManager::DEFAULT_API_ENDPOINT);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AIProviderPanelTest, ControlsChangeOnlyThePage) {
    auto panel = make_panel();

    select(panel->mode_combo(), QStringLiteral("api"));
    EXPECT_EQ(panel->stack()->currentIndex(), 1);
    EXPECT_EQ(manager->mode(), QStringLiteral("local"));
    select(panel->mode_combo(), QStringLiteral("local"));
    EXPECT_EQ(panel->stack()->currentIndex(), 0);

    // The show-key box only switches the field's echo mode; it neither reads nor stores the key.
    panel->show_key_check()->setChecked(true);
    EXPECT_EQ(panel->api_key_edit()->echoMode(), QLineEdit::Normal);
    panel->show_key_check()->setChecked(false);
    EXPECT_EQ(panel->api_key_edit()->echoMode(), QLineEdit::Password);

    // The adapter switch is the exception: it holds for the run at once, stored only by applying.
    panel->adapter_check()->setChecked(false);
    EXPECT_FALSE(manager->adapter_enabled());
    EXPECT_EQ(panel->adapter_label()->text(), QStringLiteral("模型與硬體自動適配已關閉，使用原本的算力設定。"));
    EXPECT_FALSE(stored().contains(QStringLiteral("ai/hardware_adapter_enabled")));
    panel->adapter_check()->setChecked(true);
    EXPECT_TRUE(manager->adapter_enabled());
    EXPECT_EQ(panel->adapter_label()->text(), manager->adapter_report());
}

TEST_F(AIProviderPanelTest, ApplyingValidValues) {
    // One row per accepted set of page values, with the display name and key status expected after
    // applying.
    struct Case {
        const char* name;
        QString mode;
        QString ollama_endpoint;
        QString model;
        QString vendor;
        QString api_endpoint;  // empty: the vendor's preset
        QString api_model;
        QString key;
        QString display_name;
        QString key_status;
    };
    // The local rows show that API page fields are only checked in API mode, and that the local
    // model is trimmed: "  qwen:7b " is shown as "qwen:7b". The cloud row's key "  sk-deep  " is
    // trimmed to "sk-deep" and held only for the session, since remember stays unticked.
    const QList<Case> cases = {
        {"local, no key", "local", "http://localhost:11434/api/generate", "llama3:8b", "openai", "", "", "",
         QStringLiteral("本地 AI｜llama3:8b"), NO_KEY},
        {"local ignores an invalid API endpoint", "local", "http://[::1]:11434/api/generate", "  qwen:7b ",
         "custom", "ftp://nowhere", "", "", QStringLiteral("本地 AI｜qwen:7b"), NO_KEY},
        {"local ignores an empty API endpoint", "local", AIProviderManager::DEFAULT_OLLAMA_ENDPOINT, "q", "custom",
         " ", "", "", QStringLiteral("本地 AI｜q"), NO_KEY},
        {"cloud with a typed key", "api", AIProviderManager::DEFAULT_OLLAMA_ENDPOINT, "q", "deepseek", "",
         "deepseek-chat", "  sk-deep  ", QStringLiteral("DeepSeek｜deepseek-chat"), SESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty settings and a new manager; clearing the prompts makes the
        // message count per case.
        settings.clear();
        fresh_manager();
        prompts.shown.clear();
        auto panel = make_panel();
        select(panel->mode_combo(), c.mode);
        panel->ollama_endpoint_edit()->setText(c.ollama_endpoint);
        // The model chooser is editable, so a typed name that is not in the list is applied as is.
        panel->model_combo()->setEditText(c.model);
        select(panel->vendor_combo(), c.vendor);
        // Left alone when empty, so the vendor's preset endpoint stays.
        if (!c.api_endpoint.isEmpty()) panel->api_endpoint_edit()->setText(c.api_endpoint);
        panel->api_model_edit()->setText(c.api_model);
        panel->api_key_edit()->setText(c.key);

        // This ASSERT ends the whole test at the first refused row.
        ASSERT_TRUE(panel->apply_settings());
        EXPECT_EQ(manager->display_name(), c.display_name);
        EXPECT_EQ(manager->api_vendor(), c.vendor);
        EXPECT_EQ(settings.value(QStringLiteral("ai/mode")).toString(), c.mode);
        EXPECT_EQ(settings.value(QStringLiteral("ai/ollama_model")).toString(), manager->ollama_model());
        EXPECT_EQ(manager->api_key(), c.key.trimmed());
        // Applying empties the key field; the placeholder then shows the held-key hint only if a
        // key was given.
        EXPECT_TRUE(panel->api_key_edit()->text().isEmpty());
        EXPECT_EQ(panel->api_key_edit()->placeholderText(), c.key.isEmpty() ? KEY_HINT : HELD_KEY_HINT);
        EXPECT_EQ(panel->key_status_label()->text(), c.key_status);
        EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("AI 選項已套用；所有小說 AI 會使用這個來源")));
        // Exactly one information box, naming the new display name.
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("AI 選項已套用"));
        EXPECT_EQ(prompts.shown[0].text, QStringLiteral("目前使用：") + c.display_name);

        // Passing false applies the same values again without the information box, so the count
        // stays at one.
        EXPECT_TRUE(panel->apply_settings(false));
        EXPECT_EQ(prompts.shown.size(), 1);
    }
}

TEST_F(AIProviderPanelTest, ARefusedApplyShowsTheMessageAndChangesNothing) {
    struct Case {
        const char* name;
        QString mode;
        QString ollama_endpoint;
        QString model;
        QString api_model;
        QString key;
        bool remember;
        bool store_fails;
        QString message;
    };
    const QString local = AIProviderManager::DEFAULT_OLLAMA_ENDPOINT;
    // Remember without a key is refused even in local mode. An Ollama endpoint on another machine
    // fails the HTTPS-or-localhost rule. An empty local model is refused with the same model-name
    // message as the API case. A failing store refuses the apply with the store's own text.
    const QList<Case> cases = {
        {"remember without a key, local", "local", local, "q", "m", "", true, false, NEED_KEY_TO_REMEMBER},
        {"remember without a key, api", "api", local, "q", "m", "", true, false, NEED_KEY_TO_REMEMBER},
        {"Ollama on another machine", "local", "http://192.168.1.5:11434/api/generate", "q", "", "", false, false,
         QStringLiteral("API 只允許 HTTPS，或本機 localhost HTTP 網址。")},
        {"no local model", "local", local, "   ", "", "", false, false, QStringLiteral("請輸入 API 模型名稱。")},
        {"api without a model", "api", local, "q", " ", "sk-1", false, false, QStringLiteral("請輸入 API 模型名稱。")},
        {"key store failure", "api", local, "q", "m", "sk-1", true, true, QStringLiteral("API Key 加密失敗，未寫入設定。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.clear();
        fresh_manager();
        // Set for every case, so a failure row does not carry over into the next one.
        secrets->fail_protect = c.store_fails;
        prompts.shown.clear();
        auto panel = make_panel();
        const auto before_store = stored();
        // A copy of the manager's config before the attempt, for the field-by-field comparison
        // below.
        const AIConfig before = *manager->config();

        select(panel->mode_combo(), c.mode);
        panel->ollama_endpoint_edit()->setText(c.ollama_endpoint);
        panel->model_combo()->setEditText(c.model);
        panel->api_model_edit()->setText(c.api_model);
        panel->api_key_edit()->setText(c.key);
        panel->remember_check()->setChecked(c.remember);

        // Every row is refused with a single warning titled INCOMPLETE.
        EXPECT_FALSE(panel->apply_settings());
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts.shown[0].title, INCOMPLETE);
        EXPECT_EQ(prompts.shown[0].text, c.message);
        // The file is unchanged even in the store failure row, so nothing is half written.
        EXPECT_EQ(stored(), before_store);
        const AIConfig after = *manager->config();
        // These fields of the applied config, compared one by one, must all keep their old values.
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.ollama_endpoint, before.ollama_endpoint);
        EXPECT_EQ(after.ollama_model, before.ollama_model);
        EXPECT_EQ(after.api_model, before.api_model);
        EXPECT_EQ(after.api_key, before.api_key);
        EXPECT_EQ(after.api_key_source, before.api_key_source);
        // The page keeps what the author typed.
        EXPECT_EQ(panel->api_key_edit()->text(), c.key);
        EXPECT_EQ(panel->mode_combo()->currentData().toString(), c.mode);
        EXPECT_EQ(panel->ollama_endpoint_edit()->text(), c.ollama_endpoint);
    }
}

TEST_F(AIProviderPanelTest, UntickingRememberRemovesTheSavedKey) {
    // PROTECTED_KEY_SETTING is a separate setting from the per-vendor entry; the final unticked
    // apply must remove both.
    settings.setValue(AIProviderManager::PROTECTED_KEY_SETTING, secrets->protect(QStringLiteral("sk-old")));
    auto panel = make_panel();
    panel->api_key_edit()->setText(QStringLiteral("sk-typed"));
    panel->remember_check()->setChecked(true);
    // A typed key with the box ticked is protected and saved under the vendor's entry.
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(panel->key_status_label()->text(), SAVED);
    EXPECT_TRUE(settings.contains(QStringLiteral("ai/api_key_protected/openai")));

    // A new page and a new manager, so the key now comes from the store and not from the session.
    panel.reset();
    fresh_manager();
    panel = make_panel();
    EXPECT_TRUE(panel->remember_check()->isChecked());
    EXPECT_EQ(panel->api_key_edit()->placeholderText(), HELD_KEY_HINT);
    // After unticking, apply keeps the loaded key for this run as a session key and deletes the
    // saved copies.
    panel->remember_check()->setChecked(false);
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(panel->key_status_label()->text(), SESSION);
    EXPECT_EQ(manager->api_key(), QStringLiteral("sk-typed"));
    settings.sync();
    EXPECT_FALSE(settings.contains(QStringLiteral("ai/api_key_protected/openai")));
    EXPECT_FALSE(settings.contains(AIProviderManager::PROTECTED_KEY_SETTING));
    // A manager built afterwards finds no key at all.
    EXPECT_EQ(fresh_manager().api_key_source(), QStringLiteral("none"));
}

TEST_F(AIProviderPanelTest, UntickingRememberForTheEnvironmentKeyShowsTheEnvironment) {
    // OPENAI_API_KEY is read by the manager when it is built, which happens inside make_panel.
    qputenv("OPENAI_API_KEY", "sk-env");
    auto panel = make_panel();
    EXPECT_EQ(panel->key_status_label()->text(), ENVIRONMENT);
    // An environment key is saved like a typed one when the box is ticked.
    panel->remember_check()->setChecked(true);
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(panel->key_status_label()->text(), SAVED);
    // After unticking, apply removes the saved copy, and the key source falls back to the
    // environment.
    panel->remember_check()->setChecked(false);
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(panel->key_status_label()->text(), ENVIRONMENT);
    EXPECT_FALSE(settings.contains(QStringLiteral("ai/api_key_protected/openai")));
}

TEST_F(AIProviderPanelTest, ApplyingAnotherVendorLoadsItsKeyAndFollowsTheRememberBox) {
    // Only Anthropic has a saved key; the applied vendor is still OpenAI, which has none.
    settings.setValue(QStringLiteral("ai/api_key_protected/anthropic"), secrets->protect(QStringLiteral("sk-ant")));
    auto panel = make_panel();
    select(panel->mode_combo(), QStringLiteral("api"));
    select(panel->vendor_combo(), QStringLiteral("anthropic"));
    EXPECT_EQ(panel->key_status_label()->text(), SAVED);
    // A saved key on the newly chosen vendor does not tick the box by itself.
    EXPECT_FALSE(panel->remember_check()->isChecked());

    // The box stayed unticked: the key is loaded for the run and removed from the store.
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(manager->api_key(), QStringLiteral("sk-ant"));
    EXPECT_EQ(panel->key_status_label()->text(), SESSION);
    EXPECT_EQ(panel->api_key_edit()->placeholderText(), HELD_KEY_HINT);
    settings.sync();
    EXPECT_FALSE(settings.contains(QStringLiteral("ai/api_key_protected/anthropic")));
    // With the entry gone, a new manager has no key.
    EXPECT_EQ(fresh_manager().api_key_source(), QStringLiteral("none"));

    // A vendor without any key, the box ticked and the field empty: refused.
    panel = make_panel();
    select(panel->vendor_combo(), QStringLiteral("gemini"));
    panel->remember_check()->setChecked(true);
    prompts.shown.clear();
    EXPECT_FALSE(panel->apply_settings(false));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, NEED_KEY_TO_REMEMBER);
    // The refusal leaves the applied vendor as it was.
    EXPECT_EQ(manager->api_vendor(), QStringLiteral("anthropic"));
}

TEST_F(AIProviderPanelTest, ClearingTheKeyAsksFirst) {
    // Both the vendor entry and the shared protected setting are seeded, so clearing must remove
    // both.
    settings.setValue(QStringLiteral("ai/api_key_protected/openai"), secrets->protect(QStringLiteral("sk-1")));
    settings.setValue(AIProviderManager::PROTECTED_KEY_SETTING, secrets->protect(QStringLiteral("sk-0")));
    auto panel = make_panel();
    ASSERT_TRUE(panel->remember_check()->isChecked());
    const QString loaded_status = panel->status_label()->text();

    // The answer no: the key, the box and the status line all stay as loaded.
    prompts.answers = {false};
    panel->clear_api_key();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("清除 API Key"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("確定要清除目前輸入及已加密保存的 API Key？"));
    EXPECT_EQ(manager->api_key(), QStringLiteral("sk-1"));
    EXPECT_TRUE(panel->remember_check()->isChecked());
    EXPECT_EQ(panel->status_label()->text(), loaded_status);

    // The answer yes, given through the button, which runs the same clear; a half-typed key in the
    // field must go too.
    prompts.answers = {true};
    panel->api_key_edit()->setText(QStringLiteral("half typed"));
    panel->clear_key_button()->click();
    EXPECT_TRUE(manager->api_key().isEmpty());
    EXPECT_TRUE(panel->api_key_edit()->text().isEmpty());
    EXPECT_EQ(panel->api_key_edit()->placeholderText(), KEY_HINT);
    EXPECT_FALSE(panel->remember_check()->isChecked());
    EXPECT_EQ(panel->key_status_label()->text(), NO_KEY);
    EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("API Key 已清除")));
    settings.sync();
    EXPECT_FALSE(settings.contains(QStringLiteral("ai/api_key_protected/openai")));
    EXPECT_FALSE(settings.contains(AIProviderManager::PROTECTED_KEY_SETTING));
}

// The connection test, with the book's call log attached to show that it never logs the test.
class AIProviderPanelNetworkTest : public AIProviderPanelTest {
protected:
    // Serves the Ollama and chat-completions routes that each test sets up.
    FakeHttpServer server;
    std::shared_ptr<AIQualityRepository> log =
        std::make_shared<AIQualityRepository>(folder.file(QStringLiteral("book/data/ai_quality_history.json")));
    std::unique_ptr<AIQualityTracker> tracker;

    // The manager is built here, before any panel, so that the tracker is attached; make_panel
    // then reuses this manager.
    void SetUp() override {
        AIProviderPanelTest::SetUp();
        fresh_manager();
        tracker = std::make_unique<AIQualityTracker>(log, folder.file(QStringLiteral("book")));
        manager->set_quality_tracker(tracker.get());
    }
    void TearDown() override {
        // Derived members, the tracker among them, are destroyed before the base fixture's
        // manager, so the manager's pointer is cleared first.
        manager->set_quality_tracker(nullptr);
        AIProviderPanelTest::TearDown();
    }

    // A local page on the fake Ollama server.
    std::unique_ptr<AIProviderPanel> local_panel() {
        auto panel = make_panel();
        panel->ollama_endpoint_edit()->setText(server.url(QStringLiteral("/api/generate")));
        panel->model_combo()->setEditText(QStringLiteral("fake:1b"));
        return panel;
    }
    // A cloud page of the vendor "custom" on the fake chat-completions server.
    std::unique_ptr<AIProviderPanel> chat_panel(const QString& key) {
        auto panel = make_panel();
        select(panel->mode_combo(), QStringLiteral("api"));
        select(panel->vendor_combo(), QStringLiteral("custom"));
        panel->api_endpoint_edit()->setText(server.url(QStringLiteral("/v1/chat/completions")));
        panel->api_model_edit()->setText(QStringLiteral("fake-chat"));
        panel->api_key_edit()->setText(key);
        return panel;
    }
    // After the worker finishes, the page must have released it.
    void run_test(AIProviderPanel& panel) {
        panel.test_connection();
        EXPECT_TRUE(wait_idle(panel));
        EXPECT_EQ(panel.worker(), nullptr);
    }
};

TEST_F(AIProviderPanelNetworkTest, ASuccessfulTestShowsThePreviewAndIsNotLogged) {
    // The answer opens with a full-width space, newlines and a tab, and ends with a long run of
    // characters outside the Basic Multilingual Plane. The preview collapses whitespace runs into
    // single spaces, trims the ends and is shorter than the answer, ending on a whole character.
    const QString long_answer = QStringLiteral("　連線\n\n  成功\t！ ") + QString(60, QChar(u'長')) +
                                QStringLiteral(" 𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀");
    const QString preview = QStringLiteral("連線 成功 ！ ") + QString(60, QChar(u'長')) +
                            QStringLiteral(" 𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀");
    // One compact JSON object, with done set to true, as the only line of the streamed reply.
    const QByteArray line = QJsonDocument(QJsonObject{{"response", long_answer}, {"done", true}}).toJson(QJsonDocument::Compact);
    server.route("POST", "/api/generate", FakeReply::ndjson({line}));
    auto panel = local_panel();

    run_test(*panel);

    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("AI 連線成功"));
    // The success box shows the display name built from the page's model, "fake:1b".
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("本地 AI｜fake:1b"));
    EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("連線成功｜AI 回答：") + preview));
    // Applied first, without the information box.
    EXPECT_EQ(manager->ollama_model(), QStringLiteral("fake:1b"));

    // A single request, streamed, with a context of 2048 and at most 40 predicted tokens.
    ASSERT_EQ(server.request_count(), 1);
    const QJsonObject body = QJsonDocument::fromJson(server.requests()[0].body).object();
    EXPECT_EQ(body["prompt"].toString(), QStringLiteral("請只回答：連線成功"));
    EXPECT_TRUE(body["stream"].toBool());
    EXPECT_EQ(body["options"].toObject()["num_ctx"].toInt(), 2048);
    EXPECT_EQ(body["options"].toObject()["num_predict"].toInt(), 40);
    // No hardware fit: the adapter would have measured the machine.
    EXPECT_FALSE(manager->hardware_profile().has_value());
    EXPECT_TRUE(log->load_all().isEmpty());

    // The same call through the shared provider is logged, so the log was listening.
    manager->provider()->generate(QStringLiteral("你好"), 2048, 40, 30);
    EXPECT_EQ(log->load_all().size(), 1);
}

TEST_F(AIProviderPanelNetworkTest, AFailedTestHidesTheKeyAndIsNotLogged) {
    // The server repeats the key inside its error message, so the test can see that it is masked.
    server.route("POST", "/v1/chat/completions",
                 FakeReply::json(R"json({"error": {"message": "Incorrect API key provided: sk-secret-123 (sk-secret-123)"}})json",
                                 401));
    auto panel = chat_panel(QStringLiteral("sk-secret-123"));

    run_test(*panel);

    ASSERT_EQ(server.request_count(), 1);
    // The key does reach the server in the Authorization header; only the displayed text hides it.
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer sk-secret-123"));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("AI 連線失敗"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("API 呼叫失敗（HTTP 401）：Incorrect API key provided: "
                                                    "[API Key 已隱藏] ([API Key 已隱藏])"));
    // The status line gives only the short failure, while the details go to the warning box.
    EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("AI 連線失敗")));
    // The applied settings stay in place.
    EXPECT_EQ(manager->api_key(), QStringLiteral("sk-secret-123"));
    EXPECT_EQ(manager->api_vendor(), QStringLiteral("custom"));
    EXPECT_TRUE(log->load_all().isEmpty());
}

TEST_F(AIProviderPanelNetworkTest, AnthropicWithoutAKeyFailsUnlogged) {
    // API mode with Anthropic and no key from any source; the failure is reported in the
    // connection-failed box, not as an incomplete page.
    auto panel = make_panel();
    select(panel->mode_combo(), QStringLiteral("api"));
    select(panel->vendor_combo(), QStringLiteral("anthropic"));

    run_test(*panel);

    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("AI 連線失敗"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("尚未輸入 Anthropic API Key。"));
    EXPECT_TRUE(log->load_all().isEmpty());
}

TEST_F(AIProviderPanelNetworkTest, ATestThatCannotApplyDoesNotStart) {
    auto panel = local_panel();
    // An endpoint on another machine makes the apply fail, so the test must stop before any worker
    // or request.
    panel->ollama_endpoint_edit()->setText(QStringLiteral("http://10.0.0.2:11434/api/generate"));
    panel->test_connection();
    EXPECT_FALSE(panel->is_busy());
    EXPECT_EQ(panel->worker(), nullptr);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, INCOMPLETE);
    EXPECT_EQ(server.request_count(), 0);
}

TEST_F(AIProviderPanelNetworkTest, BusyPageRefusesBothActionsAndDisablesItsControls) {
    // The reply is delayed by 600 ms, so the page stays busy long enough to check its controls.
    server.route("POST", "/api/generate", [](const RecordedRequest&) {
        FakeReply reply = FakeReply::ndjson({R"({"response": "連線成功", "done": true})"});
        reply.delay_ms = 600;
        return reply;
    });
    auto panel = local_panel();
    panel->test_button()->click();
    ASSERT_TRUE(panel->is_busy());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("正在測試 AI 連線..."));
    // Every control that could start another action or change the page is disabled while the test
    // runs.
    for (QWidget* w : std::initializer_list<QWidget*>{panel->mode_combo(), panel->stack(), panel->search_button(),
                                                      panel->adapter_check(), panel->apply_button(),
                                                      panel->test_button(), panel->clear_key_button(),
                                                      panel->vendor_combo(), panel->ollama_endpoint_edit()}) {
        EXPECT_FALSE(w->isEnabled());
    }
    ProviderTestWorker* running = panel->worker();
    // Both calls on a busy page are ignored: the running worker stays and no search is started.
    panel->test_connection();
    panel->search_local_models();
    EXPECT_EQ(panel->worker(), running);
    EXPECT_EQ(panel->search_worker(), nullptr);

    EXPECT_TRUE(wait_idle(*panel));
    // The repeated test sent no second request.
    EXPECT_EQ(server.request_count(), 1);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("AI 連線成功"));
    // After the worker finishes, these controls are enabled again.
    for (QWidget* w : std::initializer_list<QWidget*>{panel->mode_combo(), panel->stack(), panel->search_button(),
                                                      panel->adapter_check(), panel->apply_button(),
                                                      panel->test_button()}) {
        EXPECT_TRUE(w->isEnabled());
    }
}

TEST_F(AIProviderPanelNetworkTest, ClosingThePageStopsARunningTest) {
    server.route("POST", "/api/generate",
                 FakeReply::ndjson({R"({"response": "甲"})", R"({"response": "乙"})", R"({"response": "丙"})"}, 3000));
    auto panel = local_panel();
    panel->test_connection();
    ASSERT_TRUE(panel->is_busy());
    // A short wait, so the request is underway before the page is destroyed.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    // Destroying the page must not wait for the reply; the elapsed check after it shows that it
    // returned quickly.
    panel.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    // The call was stopped: its thread, left to run on by the page, ends long before the answer.
    EXPECT_TRUE(QTest::qWaitFor([] { return BackgroundJob::active_threads() == 0; }, 2000));
    EXPECT_LT(clock.elapsed(), 5000);
    // Delivers any signal still queued from the stopped call; no message box may result.
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The model search against the fake Ollama model list.
class AIProviderPanelSearchTest : public AIProviderPanelNetworkTest {
protected:
    // Two installed models, listed with b before a; only b carries details. For display, sizes are
    // divided by 1024³: 4683087519 bytes is about 4.36, shown as "4.4 GB", and 9000000000 bytes is
    // about 8.38, shown as "8.4 GB".
    void SetUp() override {
        AIProviderPanelNetworkTest::SetUp();
        server.route("GET", "/api/tags", FakeReply::json(R"({"models": [
            {"name": "b-model:7b", "size": 4683087519, "details": {"parameter_size": "7.6B", "quantization_level": "Q4_K_M"}},
            {"name": "a-model:14b", "size": 9000000000}]})"));
    }
    QString generate_endpoint() const { return server.url(QStringLiteral("/api/generate")); }

    // A page whose search runs against a model list of one model that answers after `delay_ms`.
    std::unique_ptr<AIProviderPanel> searching_panel(const QByteArray& model, int delay_ms) {
        server.route("GET", "/api/tags", [model, delay_ms](const RecordedRequest&) {
            FakeReply reply = FakeReply::json(R"({"models": [{"name": ")" + model + R"("}]})");
            reply.delay_ms = delay_ms;
            return reply;
        });
        auto panel = make_panel();
        panel->ollama_endpoint_edit()->setText(generate_endpoint());
        panel->search_local_models();
        return panel;
    }
};

TEST_F(AIProviderPanelSearchTest, TheModelShownBeforeTheSearchStaysSelected) {
    auto panel = make_panel();
    panel->ollama_endpoint_edit()->setText(generate_endpoint());
    // The name typed before the search is the one the search must select again.
    panel->model_combo()->setEditText(QStringLiteral("b-model:7b"));
    const QString applied = manager->ollama_model();

    panel->search_button()->click();
    EXPECT_TRUE(panel->is_busy());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("正在搜尋本機 AI 模型並檢測硬體，不會下載或啟動模型..."));
    ASSERT_TRUE(wait_idle(*panel));
    EXPECT_EQ(panel->search_worker(), nullptr);

    ASSERT_EQ(panel->model_combo()->count(), 2);
    // The list is sorted by name, so a-model comes first although the server lists it second.
    EXPECT_EQ(panel->model_combo()->itemText(0), QStringLiteral("a-model:14b｜8.4 GB"));
    EXPECT_EQ(panel->model_combo()->itemText(1), QStringLiteral("b-model:7b｜4.4 GB｜7.6B｜Q4_K_M"));
    EXPECT_EQ(panel->model_combo()->currentIndex(), 1);
    EXPECT_EQ(panel->selected_model_name(), QStringLiteral("b-model:7b"));
    EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("找到 2 個本機模型，請選擇後套用")));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("本機 AI 模型搜尋完成"));
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("找到 2 個已安裝模型，並完成硬體檢測。請查看適配建議，改選模型後按「套用 AI 選項」。"));

    // The manager keeps the models and the profile; the choice itself waits for applying.
    EXPECT_EQ(manager->local_models().keys(), (QList<QString>{"a-model:14b", "b-model:7b"}));
    ASSERT_TRUE(manager->hardware_profile().has_value());
    // The search does not change the applied model; only apply does.
    EXPECT_EQ(manager->ollama_model(), applied);
    // The adapter label follows the model currently selected in the chooser, not the applied one.
    EXPECT_EQ(panel->adapter_label()->text(), manager->adapter_report(QStringLiteral("b-model:7b")));
    EXPECT_TRUE(panel->adapter_label()->text().startsWith(manager->hardware_profile()->display_label()));

    panel->model_combo()->setCurrentIndex(0);
    EXPECT_EQ(panel->adapter_label()->text(), manager->adapter_report(QStringLiteral("a-model:14b")));
    // Applying takes the chosen name without its size suffix.
    ASSERT_TRUE(panel->apply_settings(false));
    EXPECT_EQ(manager->ollama_model(), QStringLiteral("a-model:14b"));
    EXPECT_EQ(manager->ollama_endpoint(), generate_endpoint());

    // A name typed over a found entry is the name the author means.
    panel->model_combo()->setEditText(QStringLiteral("typed:3b"));
    EXPECT_EQ(panel->selected_model_name(), QStringLiteral("typed:3b"));
}

TEST_F(AIProviderPanelSearchTest, WithoutAMatchTheFirstModelAndItsEndpointAreTaken) {
    auto panel = make_panel();
    // An endpoint with another path on the same server; the search still finds the list there.
    panel->ollama_endpoint_edit()->setText(server.url(QStringLiteral("/some/other/path")));
    panel->model_combo()->setEditText(QStringLiteral("zzz"));

    panel->search_local_models();
    ASSERT_TRUE(wait_idle(*panel));

    // "zzz" matches no found model, so the first row is taken and the endpoint is rewritten to the
    // server's generate path.
    EXPECT_EQ(panel->model_combo()->currentIndex(), 0);
    EXPECT_EQ(panel->selected_model_name(), QStringLiteral("a-model:14b"));
    EXPECT_EQ(panel->ollama_endpoint_edit()->text(), generate_endpoint());
}

TEST_F(AIProviderPanelSearchTest, AFailedSearchLeavesTheChooserAndTheManager) {
    auto panel = make_panel();
    // A port with nothing listening, so the search fails to connect.
    panel->ollama_endpoint_edit()->setText(
        QStringLiteral("http://127.0.0.1:%1/api/generate").arg(FakeHttpServer::closed_port()));
    panel->model_combo()->setEditText(QStringLiteral("mine:1b"));

    panel->search_local_models();
    ASSERT_TRUE(wait_idle(*panel));

    EXPECT_EQ(panel->status_label()->text(), status(QStringLiteral("沒有找到本機 AI 模型")));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("本機 AI 搜尋失敗"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(
        QStringLiteral("找不到可用的本機 AI 模型。請確認 Ollama 已啟動且至少安裝一個模型。\n無法連線到 127.0.0.1:")));
    // The chooser keeps its single typed entry, and the manager gets neither models nor a hardware
    // profile.
    EXPECT_EQ(panel->model_combo()->count(), 1);
    EXPECT_EQ(panel->model_combo()->currentText(), QStringLiteral("mine:1b"));
    EXPECT_TRUE(manager->local_models().isEmpty());
    EXPECT_FALSE(manager->hardware_profile().has_value());
}

TEST_F(AIProviderPanelSearchTest, ClosingThePageDuringASearchDropsItsResult) {
    // The list is delayed by 300 ms, so the page is destroyed while the search is still waiting.
    auto panel = searching_panel("late:1b", 300);
    ASSERT_TRUE(panel->is_busy());
    panel.reset();

    // The search runs on to its end, but nothing of it reaches the manager or the author.
    EXPECT_TRUE(QTest::qWaitFor([] { return BackgroundJob::active_threads() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_TRUE(manager->local_models().isEmpty());
    EXPECT_FALSE(manager->hardware_profile().has_value());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AIProviderPanelSearchTest, ASearchKeepsThePageBusyUntilItsThreadEnds) {
    auto panel = searching_panel("slow:1b", 600);
    ASSERT_TRUE(panel->is_busy());
    // While the search runs, a second search and a connection test are both ignored.
    LocalModelSearchWorker* running = panel->search_worker();
    panel->search_local_models();
    panel->test_connection();
    EXPECT_EQ(panel->search_worker(), running);
    EXPECT_EQ(panel->worker(), nullptr);
    EXPECT_FALSE(panel->test_button()->isEnabled());

    ASSERT_TRUE(wait_idle(*panel));
    EXPECT_EQ(server.request_count(), 1);
    // The delayed list held one model, so the chooser ends with one row.
    EXPECT_EQ(panel->model_combo()->count(), 1);
    EXPECT_TRUE(panel->test_button()->isEnabled());
}

}  // namespace
