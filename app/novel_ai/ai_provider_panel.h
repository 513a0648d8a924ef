#pragma once
// The page "AI 模型／API 設定": the author picks the local Ollama server or a cloud model API,
// searches the installed local models with a hardware check, sets the vendor, endpoint, model
// and key, applies the choice to the run's provider manager and tests the connection. The search
// and the test are background jobs; while one runs the page is busy and refuses both again.
// Closing the page cancels a running job and drops its outcome; its thread runs on to its end.
#include <QString>
#include <QWidget>

class AIProviderManager;
class LocalModelSearchWorker;
class ProviderTestWorker;
struct LocalModelSearchResult;
struct LocalAIModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

class AIProviderPanel : public QWidget {
    Q_OBJECT
public:
    // The manager outlives the page (the main window keeps it for the whole run).
    explicit AIProviderPanel(AIProviderManager& manager, QWidget* parent = nullptr);
    ~AIProviderPanel() override;

    // True while the connection test or the model search runs (until its thread has ended).
    bool is_busy() const;

    // Applies the page's values to the manager; false after the warning box.
    bool apply_settings(bool show_message = true);
    void test_connection();
    void search_local_models();
    void clear_api_key();

    // The name of the model of the chosen entry, else the trimmed text of the model chooser.
    QString selected_model_name() const;

    AIProviderManager& manager() const { return *manager_; }
    ProviderTestWorker* worker() const { return worker_; }
    LocalModelSearchWorker* search_worker() const { return search_worker_; }

    QComboBox* mode_combo() const { return mode_combo_; }
    QStackedWidget* stack() const { return stack_; }
    QLineEdit* ollama_endpoint_edit() const { return ollama_endpoint_edit_; }
    QComboBox* model_combo() const { return model_combo_; }
    QPushButton* search_button() const { return search_button_; }
    QCheckBox* adapter_check() const { return adapter_check_; }
    QLabel* adapter_label() const { return adapter_label_; }
    QComboBox* vendor_combo() const { return vendor_combo_; }
    QLineEdit* api_endpoint_edit() const { return api_endpoint_edit_; }
    QLineEdit* api_model_edit() const { return api_model_edit_; }
    QLineEdit* api_key_edit() const { return api_key_edit_; }
    QCheckBox* show_key_check() const { return show_key_check_; }
    QCheckBox* remember_check() const { return remember_check_; }
    QPushButton* clear_key_button() const { return clear_key_button_; }
    QLabel* key_status_label() const { return key_status_label_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* test_button() const { return test_button_; }

private:
    void build_ui();
    QWidget* build_local_page();
    QWidget* build_api_page();
    void load_values();
    void connect_signals();

    void on_mode_changed();
    void on_vendor_changed();
    void on_model_chosen();
    void on_adapter_toggled(bool enabled);
    void refresh_adapter_label();
    void refresh_key_status();
    void set_endpoint_editable(const QString& vendor);
    // "<message>｜目前：<display_name>"
    void show_status(const QString& message);
    void set_busy(bool busy);

    void on_search_completed(const LocalModelSearchResult& result);
    void on_search_failed(const QString& message);
    void on_test_passed(const QString& answer);
    void on_test_failed(const QString& message);
    void on_worker_ended();

    AIProviderManager* manager_;
    ProviderTestWorker* worker_ = nullptr;
    LocalModelSearchWorker* search_worker_ = nullptr;
    bool busy_ = false;

    QComboBox* mode_combo_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLineEdit* ollama_endpoint_edit_ = nullptr;
    QComboBox* model_combo_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QCheckBox* adapter_check_ = nullptr;
    QLabel* adapter_label_ = nullptr;
    QComboBox* vendor_combo_ = nullptr;
    QLineEdit* api_endpoint_edit_ = nullptr;
    QLineEdit* api_model_edit_ = nullptr;
    QLineEdit* api_key_edit_ = nullptr;
    QCheckBox* show_key_check_ = nullptr;
    QCheckBox* remember_check_ = nullptr;
    QPushButton* clear_key_button_ = nullptr;
    QLabel* key_status_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* test_button_ = nullptr;
};
