#pragma once
// The page "故事設計／大綱／伏筆": the blueprint and the style profile in two forms that save
// themselves 700 ms after the last keystroke, and the plot beats and foreshadows in two lists whose
// records are added, edited, copied and deleted through their editors, each change saved at once.
//
// Other writers (the linked update, merges, the AI writers) change the same file, so a save never
// writes the page's whole copy: it applies only the page's own change (the form fields edited since
// the last load or save, or the one record changed) to the design as stored now, under the file's
// lock, and then shows the design as saved.
#include "app/story_design/story_design_document.h"
#include "app/story_design/story_design_repository.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class NovelProvider;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class StoryRecordDialog;

class StoryDesignPanel : public QWidget {
    Q_OBJECT
public:
    // One row of a form: the record's field, its name, label, kind and placeholder.
    template <typename Fields>
    struct FormField {
        QString Fields::*member;
        QString name;
        QString label;
        bool multi_line;
        QString placeholder;
    };
    // The rows of "全書藍圖" and "文筆風格", in form order.
    static const std::vector<FormField<StoryBlueprintFields>>& blueprint_fields();
    static const std::vector<FormField<StyleProfileFields>>& style_fields();

    static constexpr int AUTOSAVE_DELAY_MS = 700;
    static constexpr int FORM_EDITOR_MAX_HEIGHT = 92;
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;
    // The inner tabs in order.
    enum InnerTab { BLUEPRINT_TAB, BEATS_TAB, STYLE_TAB, FORESHADOWS_TAB };

    // Reads the design at once. When it cannot be read the page shows "故事設計讀取失敗" with the
    // store's message, starts empty and refuses every write until a reload succeeds. The provider
    // and `prepare_callback` (the chapter editor's flush) are kept for the page's analysis work.
    explicit StoryDesignPanel(StoryDesignRepository repository, QString project_root = QString(),
                              std::shared_ptr<NovelProvider> provider = nullptr,
                              std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr);
    ~StoryDesignPanel() override;

    // The design as last read or saved by the page.
    const StoryDesignDocument& document() const { return document_; }
    // True while a form holds an edit that is not saved yet.
    bool has_pending_edit() const { return !dirty_blueprint_.isEmpty() || !dirty_style_.isEmpty(); }

    // Saves a pending form edit first (false, with the edit kept, when that fails), then reads the
    // design again. A read error (RuntimeError) passes to the caller; the page keeps showing what it
    // showed but refuses writes until a reload succeeds.
    bool reload();
    // The reload after a whole-book restore: a pending form edit is dropped (the editors show the
    // page's design again) so that nothing old is saved over the restored file. Errors as reload.
    void reload_discarding_edits();
    // Saves a pending form edit at once; true when nothing was pending or the save succeeded.
    bool flush_pending();

    // Show the tab of beats (foreshadows), then make the record's row current; false, with the
    // selection unchanged, when no row has the id.
    bool select_beat(const QString& beat_id);
    bool select_foreshadow(const QString& item_id);

    void add_beat();
    // Opens the editor on the current beat; saved when accepted.
    void _edit_beat();
    void copy_beat();
    void delete_beat();
    void add_foreshadow();
    void _edit_foreshadow();
    void copy_foreshadow();
    void delete_foreshadow();

    // The context menus for a click on `item` (none: on the empty part of the list).
    QMenu* create_beat_menu(QListWidgetItem* item);
    QMenu* create_foreshadow_menu(QListWidgetItem* item);

    // Called with each editor once it runs (tests answer it in place of the author).
    std::function<void(StoryRecordDialog*)> on_dialog_shown;

    StoryDesignRepository repository;
    const QString project_root;
    const std::shared_ptr<NovelProvider> provider;
    const std::function<bool()> prepare_callback;

    // Field name to editor (QLineEdit, QPlainTextEdit, or the genre chooser).
    QHash<QString, QWidget*> blueprint_editors;
    QHash<QString, QWidget*> style_editors;
    QTabWidget* inner_tabs = nullptr;
    QListWidget* beat_list = nullptr;
    QPlainTextEdit* beat_detail = nullptr;
    QPushButton* add_beat_button = nullptr;
    QPushButton* edit_beat_button = nullptr;
    QPushButton* delete_beat_button = nullptr;
    QListWidget* foreshadow_list = nullptr;
    QPlainTextEdit* foreshadow_detail = nullptr;
    QPushButton* add_foreshadow_button = nullptr;
    QPushButton* edit_foreshadow_button = nullptr;
    QPushButton* delete_foreshadow_button = nullptr;
    QLabel* save_status = nullptr;
    QTimer* save_timer = nullptr;

private:
    using DesignChange = std::function<void(StoryDesignDocument&)>;

    void build_ui();
    template <typename Fields>
    QWidget* build_form(const std::vector<FormField<Fields>>& fields, QHash<QString, QWidget*>& editors,
                        QSet<QString>& dirty);
    QWidget* build_record_tab(const QString& line, const QString& placeholder, const QStringList& button_texts,
                              QListWidget*& list, QPlainTextEdit*& detail, QPushButton*& add, QPushButton*& edit,
                              QPushButton*& remove);

    // Reads the design and shows it; a read error marks the page unwritable and passes.
    void read_design();
    void show_design(StoryDesignDocument design);
    void fill_forms();
    void set_forms_writable(bool writable);
    // After a save: the editors of fields that another writer changed show the stored value.
    template <typename Fields>
    void refill_changed(const std::vector<FormField<Fields>>& fields, const QHash<QString, QWidget*>& editors,
                        const QSet<QString>& saved_fields, const std::type_identity_t<Fields>& before,
                        const std::type_identity_t<Fields>& after);
    bool save_form();
    // Applies the pending form edits and `record_change` to the design as stored now and shows the
    // result; on failure shows "故事設計儲存失敗" and keeps the page as it was.
    bool save_changes(const DesignChange& record_change);

    template <typename Record>
    void rebuild_list(const std::optional<QString>& current_id);
    template <typename Record>
    void show_detail();
    template <typename Record>
    std::optional<Record> current_record() const;
    template <typename Record>
    bool select_record(const QString& id);
    template <typename Record>
    void add_record();
    template <typename Record>
    void edit_record();
    template <typename Record>
    void copy_record();
    template <typename Record>
    void delete_record();
    template <typename Record>
    QMenu* create_menu(QListWidgetItem* item);
    template <typename Record>
    void run_dialog(const std::optional<Record>& editing, const std::function<bool(const Record&)>& store);

    StoryDesignDocument document_;
    // Set while the forms are filled from the design: the edits they report are not the author's.
    bool loading_ = false;
    // The form fields edited since the last load or save, by name.
    QSet<QString> dirty_blueprint_;
    QSet<QString> dirty_style_;
    StoreReadGuard read_guard_;
};
