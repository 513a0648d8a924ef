#pragma once
// The page "世界觀／物品／勢力" of the story database: the book's world entries, filtered by
// category and keyword, beside the chosen entry's fields; add, edit, duplicate and delete; the
// clean-up of the references other records hold to an entry; and the manager of the book's own
// categories. Every change is made on the page's copy of the whole list and the whole list is
// saved at once, so the page never holds a pending edit.
//
// The page reads two files: the custom categories and the entries. After either read failed it
// holds nothing it may save, so it refuses every action that writes either file until a read of
// both succeeds.
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"
#include "app/world/world_entry.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class RefreshOrder;
class CascadeRelationshipService;
class CustomCategoryManagerDialog;
class GrowthTrackingService;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class WorldEntryDialog;

class WorldPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int ENTRY_ID_ROLE = Qt::UserRole;
    // The filter's key that shows every category.
    static inline const QString ALL_CATEGORIES = QStringLiteral("all");

    // The services may be absent: then nothing is recorded in the growth log and the clean-up is
    // unavailable. The categories are those of the book two folders above the world file. Reads
    // both files at once; a failed read shows its box like reload().
    // With FirstRead::WhenShown nothing is read until the first reload().
    WorldPanel(WorldRepository repository, std::shared_ptr<GrowthTrackingService> growth_service = nullptr,
               std::shared_ptr<CascadeRelationshipService> cascade_service = nullptr, QWidget* parent = nullptr,
               FirstRead first_read = FirstRead::AtOnce);
    ~WorldPanel() override;

    // The whole list as last read plus the page's own saves, in store order.
    const QList<WorldEntry>& entries() const { return entries_; }
    // The book's categories as last read; absent while they have never been read.
    const WorldSchemaRegistry* schema_registry() const { return schema_registry_ ? &*schema_registry_ : nullptr; }

    // Re-reads the categories and the entries; a failure shows "讀取失敗", leaves the list empty and
    // refuses every write until a read succeeds. Once read_in_background was called the entries
    // are read on a worker thread (a line of the page says what is being read) and writes wait.
    void reload();
    void read_in_background(RefreshOrder* order);
    bool is_refreshing() const;
    void refresh_list();
    std::optional<QString> selected_entry_id() const;
    std::optional<WorldEntry> selected_entry() const;
    // Shows every category, clears the search and makes the entry's row current; false when no
    // entry has the id.
    bool select_entry(const QString& entry_id);
    void show_selected();
    void clear_details();

    void add_entry();
    void edit_entry();
    void duplicate_entry();
    void delete_entry();
    void delete_related_relationships();
    void manage_categories();

    // The list's context menu for a click on `item` (none: on the empty part of the list).
    QMenu* create_context_menu(QListWidgetItem* item);
    // The key of the filter's current category (ALL_CATEGORIES for every category).
    QString filter_key() const;

    // Called with each entry dialog and with the category manager once they run (tests answer
    // them in place of the author).
    std::function<void(WorldEntryDialog*)> on_dialog_shown;
    std::function<void(CustomCategoryManagerDialog*)> on_manager_shown;

    QComboBox* category_filter = nullptr;
    QLineEdit* search_edit = nullptr;
    QListWidget* list = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* cascade_button = nullptr;
    QPushButton* manage_button = nullptr;
    QLabel* detail_title = nullptr;
    QPlainTextEdit* detail_text = nullptr;

signals:
    // Sent only after a clean-up of the chosen entry's references succeeded.
    void linked_data_changed();

private:
    void build_ui();
    // The registry's table, or the built-in one while the categories were never read.
    QList<CategorySchema> schemas() const;
    QString label_of(const QString& category) const;
    // Reads the categories (building the registry on the first success); false after fail_read.
    bool read_categories();
    // What every failed read does: the box, an empty list, writes refused.
    void fail_read(StoreReadGuard& guard, const QString& message);
    void read_entries_in_background(const QString& remembered);
    // Rebuilds the filter without a change notification, choosing `key` when it still exists.
    void rebuild_filter(const QString& key);
    // Chooses the category in the filter (which refreshes the list).
    void set_filter(const QString& key);
    // Opens the entry dialog whose "儲存" runs `store`; the dialog closes only when `store` succeeded.
    void run_dialog(const QString& category, const std::optional<WorldEntry>& editing,
                    const std::function<bool(const WorldEntry&)>& store);
    // Saves the whole list; on failure shows "儲存失敗" and reads the store again. With the id of an
    // edited entry, saves only while the store still holds it (else the refusal, nothing written).
    bool save_list(const QList<WorldEntry>& entries, const QString& edited_id = QString());
    // Records an added, edited or duplicated entry; a failure is logged and shown.
    void record_change(const std::optional<WorldEntry>& before, const WorldEntry& after);
    bool ensure_selected();
    bool ensure_writable();

    WorldRepository repository_;
    std::shared_ptr<GrowthTrackingService> growth_service_;
    std::shared_ptr<CascadeRelationshipService> cascade_service_;
    QString book_root_;
    std::optional<WorldSchemaRegistry> schema_registry_;
    QList<WorldEntry> entries_;
    StoreReadGuard categories_guard_;
    StoreReadGuard entries_guard_;
    BackgroundRefresh* reader_ = nullptr;
};
