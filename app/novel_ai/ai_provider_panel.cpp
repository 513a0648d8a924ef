/*
 * Settings page where the author chooses between the local Ollama server and a cloud vendor, edits
 * the endpoints, model, key and adapter switch, and pushes them to the shared AIProviderManager.
 * The constructor builds the widgets, fills them from one snapshot of the manager's settings and
 * only then connects the signals, so that filling the fields fires no handlers. Apply turns the
 * widgets into one AIConfigureRequest for configure(). The model search and the connection test
 * run as background jobs: set_busy locks the controls while a job runs, and on_worker_ended
 * releases finished jobs and unlocks the controls once none remains. Each error message shown in a
 * dialog passes through the manager's redact() first.
 */
#include "app/novel_ai/ai_provider_panel.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/local_model_search_worker.h"
#include "app/novel_ai/novel_provider.h"
#include "app/novel_ai/provider_test_worker.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <initializer_list>
#include <memory>
#include <optional>

namespace {

// Shown when the manager holds no key.
const QString KEY_HINT = QStringLiteral("貼上服務商提供的 API Key");
// Shown when a key is held: an empty field leaves api_key unset in the request, so configure()
// keeps that key.
const QString HELD_KEY_HINT = QStringLiteral("目前已有 API Key；留空即可沿用");
// Shown after a vendor switch, when it is not yet known whether the new vendor has a key.
const QString VENDOR_KEY_HINT = QStringLiteral("貼上此服務商提供的 API Key；已保存時可留空");
// The number of answer characters the status line shows after a connection test.
constexpr int PREVIEW_LENGTH = 100;

// Every run of white space becomes one blank, the ends trimmed, cut to `limit` characters.
QString answer_preview(const QString& answer, qsizetype limit) {
    QString collapsed;
    // A blank is only queued once text exists, so leading white space is dropped; it is written
    // only before the next non-space character, so trailing space is dropped too. Example: "
    // Hi\n\n there  " becomes "Hi there".
    bool pending_blank = false;
    for (char32_t c : answer.toUcs4()) {
        if (text::is_space(c)) {
            pending_blank = !collapsed.isEmpty();
            continue;
        }
        if (pending_blank) collapsed.append(QLatin1Char(' '));
        pending_blank = false;
        collapsed.append(QString::fromUcs4(&c, 1));
    }
    return text::left(collapsed, limit);
}

// Gives the LocalAIModel stored as the entry's data. It gives nothing when no entry is selected or
// the entry has no data, as with the plain name that load_values adds before any search.
std::optional<LocalAIModel> model_of(const QComboBox* combo, int index) {
    if (index < 0) return std::nullopt;
    const QVariant data = combo->itemData(index);
    if (!data.canConvert<LocalAIModel>() || data.isNull()) return std::nullopt;
    return data.value<LocalAIModel>();
}

}  // namespace

// The order matters. Widgets must exist before load_values fills them, and signals are connected
// afterwards so loading does not run the handlers. on_mode_changed is called directly because the
// mode index was set while nothing was connected.
AIProviderPanel::AIProviderPanel(AIProviderManager& manager, QWidget* parent) : QWidget(parent), manager_(&manager) {
    build_ui();
    load_values();
    connect_signals();
    on_mode_changed();
}

AIProviderPanel::~AIProviderPanel() { disconnect_descendants(this); }

bool AIProviderPanel::is_busy() const { return busy_; }

void AIProviderPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* notice = new QLabel(QStringLiteral(
        "內接 AI 使用本機 Ollama，不需要 API Key，可自動搜尋已安裝模型。選擇外接 AI 時，小說內容會送到你設定的服務，"
        "且可能產生費用。API Key 可只用本次，或用目前的Windows 帳號加密保存。"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    layout->addWidget(new QLabel(QStringLiteral("AI 來源")));
    mode_combo_ = new QComboBox;
    // The item data must match the mode strings that configure() takes and that load_values looks
    // up with findData.
    mode_combo_->addItem(QStringLiteral("內接本機 AI（Ollama）"), QStringLiteral("local"));
    mode_combo_->addItem(QStringLiteral("外接 AI（OpenAI 相容 API）"), QStringLiteral("api"));
    layout->addWidget(mode_combo_);

    // Page 0 is local and page 1 is api; on_mode_changed depends on this order.
    stack_ = new QStackedWidget;
    stack_->addWidget(build_local_page());
    stack_->addWidget(build_api_page());
    layout->addWidget(stack_);

    layout->addStretch(1);

    auto* actions = new QHBoxLayout;
    status_label_ = new QLabel;
    status_label_->setWordWrap(true);
    actions->addWidget(status_label_, 1);
    apply_button_ = new QPushButton(QStringLiteral("套用 AI 選項"));
    test_button_ = new QPushButton(QStringLiteral("測試連線"));
    actions->addWidget(apply_button_);
    actions->addWidget(test_button_);
    layout->addLayout(actions);
}

QWidget* AIProviderPanel::build_local_page() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);

    ollama_endpoint_edit_ = new QLineEdit;
    form->addRow(QStringLiteral("Ollama 網址"), ollama_endpoint_edit_);

    auto* model_row = new QHBoxLayout;
    model_combo_ = new QComboBox;
    // The chooser is editable so a model name can be typed without a search; selected_model_name
    // decides between the typed text and the entry's model.
    model_combo_->setEditable(true);
    model_combo_->lineEdit()->setPlaceholderText(QStringLiteral("搜尋後選擇，或輸入已安裝的模型名稱"));
    model_row->addWidget(model_combo_, 1);
    search_button_ = new QPushButton(QStringLiteral("搜尋模型並檢測硬體"));
    model_row->addWidget(search_button_);
    form->addRow(QStringLiteral("本機模型"), model_row);

    adapter_check_ = new QCheckBox(QStringLiteral("自動依模型大小與電腦資源調整 Context、等待時間與安全上限"));
    form->addRow(QStringLiteral("自動適配"), adapter_check_);

    adapter_label_ = new QLabel;
    adapter_label_->setWordWrap(true);
    form->addRow(QStringLiteral("適配結果"), adapter_label_);
    return page;
}

QWidget* AIProviderPanel::build_api_page() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);

    vendor_combo_ = new QComboBox;
    // Each entry's data is the preset key, which load_values, on_vendor_changed and apply_settings
    // read.
    for (const VendorPreset& preset : AIProviderManager::VENDOR_PRESETS) vendor_combo_->addItem(preset.label, preset.key);
    form->addRow(QStringLiteral("AI 廠牌"), vendor_combo_);

    api_endpoint_edit_ = new QLineEdit;
    form->addRow(QStringLiteral("API 網址"), api_endpoint_edit_);

    api_model_edit_ = new QLineEdit;
    api_model_edit_->setPlaceholderText(QStringLiteral("輸入服務商提供的模型名稱"));
    form->addRow(QStringLiteral("API 模型"), api_model_edit_);

    auto* key_row = new QHBoxLayout;
    api_key_edit_ = new QLineEdit;
    api_key_edit_->setEchoMode(QLineEdit::Password);
    api_key_edit_->setPlaceholderText(KEY_HINT);
    key_row->addWidget(api_key_edit_, 1);
    show_key_check_ = new QCheckBox(QStringLiteral("顯示 API Key"));
    key_row->addWidget(show_key_check_);
    form->addRow(QStringLiteral("API Key"), key_row);

    auto* remember_row = new QHBoxLayout;
    remember_check_ = new QCheckBox(QStringLiteral("安全記住 API Key（僅限目前 Windows 帳號）"));
    remember_row->addWidget(remember_check_, 1);
    clear_key_button_ = new QPushButton(QStringLiteral("清除 API Key"));
    remember_row->addWidget(clear_key_button_);
    form->addRow(QStringLiteral("金鑰保存"), remember_row);

    key_status_label_ = new QLabel;
    key_status_label_->setWordWrap(true);
    form->addRow(QStringLiteral("金鑰狀態"), key_status_label_);
    return page;
}

void AIProviderPanel::load_values() {
    // One snapshot, so the page never shows half of an apply made meanwhile.
    const std::shared_ptr<const AIConfig> config = manager_->config();
    // findData gives -1 for a mode not in the list; qMax falls back to the first entry, local.
    mode_combo_->setCurrentIndex(qMax(0, mode_combo_->findData(config->mode)));

    ollama_endpoint_edit_->setText(config->ollama_endpoint);
    model_combo_->clear();
    // Before a search the chooser holds only the configured name, with no model data.
    model_combo_->addItem(config->ollama_model);
    model_combo_->setCurrentIndex(0);

    adapter_check_->setChecked(config->adapter_enabled);
    // Without a name, adapter_report describes the configured Ollama model.
    adapter_label_->setText(manager_->adapter_report());

    {
        // The blocker keeps on_vendor_changed from replacing the saved endpoint and model with the
        // preset defaults and from clearing the key field.
        const QSignalBlocker blocker(vendor_combo_);
        vendor_combo_->setCurrentIndex(qMax(0, vendor_combo_->findData(config->api_vendor)));
    }
    api_endpoint_edit_->setText(config->api_endpoint);
    api_model_edit_->setText(config->api_model);
    set_endpoint_editable(vendor_combo_->currentData().toString());

    // The held key is never shown again; only the placeholder tells whether one exists. Remember
    // is checked only when the key in memory came from the protected store.
    api_key_edit_->clear();
    api_key_edit_->setPlaceholderText(config->api_key.isEmpty() ? KEY_HINT : HELD_KEY_HINT);
    remember_check_->setChecked(config->api_key_source == QStringLiteral("saved"));
    refresh_key_status();

    show_status(QStringLiteral("AI 選項已載入"));
}

void AIProviderPanel::connect_signals() {
    connect(mode_combo_, &QComboBox::currentIndexChanged, this, [this] { on_mode_changed(); });
    connect(vendor_combo_, &QComboBox::currentIndexChanged, this, [this] { on_vendor_changed(); });
    connect(model_combo_, &QComboBox::currentIndexChanged, this, [this] { on_model_chosen(); });
    connect(adapter_check_, &QCheckBox::toggled, this, &AIProviderPanel::on_adapter_toggled);
    connect(show_key_check_, &QCheckBox::toggled, this, [this](bool shown) {
        api_key_edit_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(search_button_, &QPushButton::clicked, this, &AIProviderPanel::search_local_models);
    connect(clear_key_button_, &QPushButton::clicked, this, &AIProviderPanel::clear_api_key);
    connect(apply_button_, &QPushButton::clicked, this, [this] { apply_settings(); });
    connect(test_button_, &QPushButton::clicked, this, &AIProviderPanel::test_connection);
}

void AIProviderPanel::on_mode_changed() {
    // Any mode other than "api" shows the local page.
    const bool local = mode_combo_->currentData().toString() != QStringLiteral("api");
    stack_->setCurrentIndex(local ? 0 : 1);
    // The adapter report belongs to the local page, so it is refreshed only when that page is
    // shown.
    if (local) refresh_adapter_label();
}

void AIProviderPanel::on_vendor_changed() {
    const QString vendor = vendor_combo_->currentData().toString();
    // The entries come from VENDOR_PRESETS, so this lookup finds a preset and the ValueError for
    // an unknown vendor does not arise here.
    const VendorPreset preset = AIProviderManager::vendor_preset(vendor);
    // Switching vendor replaces a typed endpoint and model with the preset's values. It also drops
    // a typed key, so a key meant for one vendor is never applied to another. The status shows
    // where the new vendor's key would come from.
    api_endpoint_edit_->setText(preset.endpoint);
    api_model_edit_->setText(preset.model);
    set_endpoint_editable(vendor);
    key_status_label_->setText(manager_->key_status_for(vendor));
    api_key_edit_->clear();
    api_key_edit_->setPlaceholderText(VENDOR_KEY_HINT);
}

void AIProviderPanel::on_model_chosen() {
    // Only entries from a search carry a model; its endpoint replaces the field, so applying
    // points at the server the model was found on.
    if (const auto model = model_of(model_combo_, model_combo_->currentIndex())) {
        ollama_endpoint_edit_->setText(model->endpoint);
    }
    refresh_adapter_label();
}

void AIProviderPanel::on_adapter_toggled(bool enabled) {
    // Calls of the run follow the switch at once; only applying stores it.
    manager_->set_adapter_enabled(enabled);
    refresh_adapter_label();
}

void AIProviderPanel::refresh_adapter_label() { adapter_label_->setText(manager_->adapter_report(selected_model_name())); }

void AIProviderPanel::refresh_key_status() {
    QString status = manager_->api_key_status();
    const QString warning = manager_->api_key_load_warning();
    // The warning about a saved key that could not be read is joined to the source text with a
    // full-width bar.
    if (!warning.isEmpty()) status += QStringLiteral("｜") + warning;
    key_status_label_->setText(status);
}

void AIProviderPanel::set_endpoint_editable(const QString& vendor) {
    // Preset endpoints are read-only; only the "custom" vendor lets the author type one.
    api_endpoint_edit_->setReadOnly(vendor != QStringLiteral("custom"));
}

void AIProviderPanel::show_status(const QString& message) {
    // Every status message ends with the display name of the source now in use.
    status_label_->setText(message + QStringLiteral("｜目前：") + manager_->display_name());
}

QString AIProviderPanel::selected_model_name() const {
    const int index = model_combo_->currentIndex();
    // An entry's model counts only while the chooser still shows that entry's text: a name typed
    // over it is what the author sees and means.
    if (index >= 0 && model_combo_->itemText(index) == model_combo_->currentText()) {
        // The entry text is the model's display label, but the real model name is returned. If the
        // author typed "llama3" over the entry, the texts differ and the trimmed "llama3" is used
        // instead.
        if (const auto model = model_of(model_combo_, index)) return model->name;
    }
    return text::trimmed(model_combo_->currentText());
}

void AIProviderPanel::set_busy(bool busy) {
    busy_ = busy;
    // Disabling the stack also locks every field of both pages, including the vendor chooser and
    // the clear-key button.
    for (QWidget* w : std::initializer_list<QWidget*>{mode_combo_, stack_, search_button_, adapter_check_, apply_button_,
                                                      test_button_}) {
        w->setEnabled(!busy);
    }
}

bool AIProviderPanel::apply_settings(bool show_message) {
    // An empty field leaves api_key unset in the request so the held key is kept; the other
    // optionals are always set, so apply also stores remember, vendor and the adapter switch.
    const QString key = text::trimmed(api_key_edit_->text());
    try {
        AIConfigureRequest options;
        options.mode = mode_combo_->currentData().toString();
        options.ollama_endpoint = ollama_endpoint_edit_->text();
        options.ollama_model = selected_model_name();
        options.api_endpoint = api_endpoint_edit_->text();
        options.api_model = api_model_edit_->text();
        if (!key.isEmpty()) options.api_key = key;
        options.remember_api_key = remember_check_->isChecked();
        options.api_vendor = vendor_combo_->currentData().toString();
        options.adapter_enabled = adapter_check_->isChecked();
        // configure() validates everything before it changes anything, so after an exception the
        // manager still holds its previous settings.
        manager_->configure(options);
    } catch (const std::exception& e) {
        prompter().warning(this, QStringLiteral("AI 選項不完整"), manager_->redact(error_message(e)));
        return false;
    }
    // After a successful apply the typed key is removed from the widget, and the placeholder
    // reports whether a key is now held.
    api_key_edit_->clear();
    api_key_edit_->setPlaceholderText(manager_->api_key().isEmpty() ? KEY_HINT : HELD_KEY_HINT);
    refresh_key_status();
    show_status(QStringLiteral("AI 選項已套用；所有小說 AI 會使用這個來源"));
    if (show_message) {
        prompter().information(this, QStringLiteral("AI 選項已套用"), QStringLiteral("目前使用：") + manager_->display_name());
    }
    return true;
}

void AIProviderPanel::clear_api_key() {
    if (!prompter().question(this, QStringLiteral("清除 API Key"),
                             QStringLiteral("確定要清除目前輸入及已加密保存的 API Key？"), false)) {
        return;
    }
    // Also removes the current vendor's saved key, so remember is unchecked below because no saved
    // key remains.
    manager_->clear_api_key();
    api_key_edit_->clear();
    api_key_edit_->setPlaceholderText(KEY_HINT);
    remember_check_->setChecked(false);
    refresh_key_status();
    show_status(QStringLiteral("API Key 已清除"));
}

void AIProviderPanel::search_local_models() {
    // The guard keeps a second job from starting even though set_busy has already disabled the
    // buttons.
    if (busy_) return;
    set_busy(true);
    status_label_->setText(QStringLiteral("正在搜尋本機 AI 模型並檢測硬體，不會下載或啟動模型..."));
    // The search uses the endpoint as typed, not the applied one, so the author can search before
    // applying. The job is parented to the panel.
    search_worker_ = new LocalModelSearchWorker({.endpoint = text::trimmed(ollama_endpoint_edit_->text())}, this);
    connect(search_worker_, &LocalModelSearchWorker::search_completed, this, &AIProviderPanel::on_search_completed);
    connect(search_worker_, &LocalModelSearchWorker::search_failed, this, &AIProviderPanel::on_search_failed);
    connect(search_worker_, &BackgroundJob::ended, this, &AIProviderPanel::on_worker_ended);
    search_worker_->start();
}

void AIProviderPanel::on_search_completed(const LocalModelSearchResult& result) {
    // The models and hardware profile are registered before the chooser is refilled, so the
    // adapter_report that on_model_chosen asks for already sees them.
    manager_->register_local_models(result.models, result.hardware);
    const QString previous = text::trimmed(model_combo_->currentText());
    int chosen = -1;
    {
        const QSignalBlocker blocker(model_combo_);
        model_combo_->clear();
        for (const LocalAIModel& model : result.models) {
            // A model whose name equals the previous text stays selected; otherwise the first
            // result is chosen.
            if (chosen < 0 && model.name == previous) chosen = model_combo_->count();
            model_combo_->addItem(model.display_label(), QVariant::fromValue(model));
        }
        if (chosen < 0) chosen = 0;
        model_combo_->setCurrentIndex(chosen);
    }
    // Called directly because signals were blocked while the chooser was refilled, so it runs once
    // for the final choice.
    on_model_chosen();

    const QString count = QString::number(result.models.size());
    show_status(QStringLiteral("找到 ") + count + QStringLiteral(" 個本機模型，請選擇後套用"));
    prompter().information(this, QStringLiteral("本機 AI 模型搜尋完成"),
                           QStringLiteral("找到 ") + count +
                               QStringLiteral(" 個已安裝模型，並完成硬體檢測。請查看適配建議，改選模型後按「套用 AI 選項」。"));
}

void AIProviderPanel::on_search_failed(const QString& message) {
    show_status(QStringLiteral("沒有找到本機 AI 模型"));
    prompter().warning(this, QStringLiteral("本機 AI 搜尋失敗"), manager_->redact(message));
}

void AIProviderPanel::test_connection() {
    if (busy_) return;
    // The form is applied first, without a message, so the test checks the settings that every AI
    // page will use; an invalid form stops here after apply_settings has warned.
    if (!apply_settings(false)) return;
    std::shared_ptr<NovelProvider> provider;
    try {
        // The direct provider has no hardware fit and no call log, so the test call does not
        // appear in the book's log.
        provider = manager_->direct_provider();
    } catch (const std::exception& e) {
        // This failure comes before set_busy, so there is no job to release.
        on_test_failed(error_message(e));
        return;
    }
    set_busy(true);
    status_label_->setText(QStringLiteral("正在測試 AI 連線..."));
    worker_ = new ProviderTestWorker({.provider = std::move(provider)}, this);
    connect(worker_, &ProviderTestWorker::test_passed, this, &AIProviderPanel::on_test_passed);
    connect(worker_, &ProviderTestWorker::test_failed, this, &AIProviderPanel::on_test_failed);
    connect(worker_, &BackgroundJob::ended, this, &AIProviderPanel::on_worker_ended);
    worker_->start();
}

void AIProviderPanel::on_test_passed(const QString& answer) {
    show_status(QStringLiteral("連線成功｜AI 回答：") + answer_preview(answer, PREVIEW_LENGTH));
    prompter().information(this, QStringLiteral("AI 連線成功"), manager_->display_name());
}

void AIProviderPanel::on_test_failed(const QString& message) {
    show_status(QStringLiteral("AI 連線失敗"));
    prompter().warning(this, QStringLiteral("AI 連線失敗"), manager_->redact(message));
}

void AIProviderPanel::on_worker_ended() {
    // The job's thread has ended: release the job and give the controls back.
    if (worker_ && !worker_->is_running()) {
        // deleteLater rather than delete, because this slot runs from the job's own ended signal.
        worker_->deleteLater();
        worker_ = nullptr;
    }
    if (search_worker_ && !search_worker_->is_running()) {
        search_worker_->deleteLater();
        search_worker_ = nullptr;
    }
    // The controls come back only when no job remains.
    if (!worker_ && !search_worker_) set_busy(false);
}

#include "moc_ai_provider_panel.cpp"
