#pragma once
// The page "聯動中心" of the story database: the author links any two records of the book (picked
// from the entity catalog) with a named relation, and reads every link beside every line of the
// relationship graph in one searchable list. Links are added, edited and deleted here; graph lines
// are shown read-only. Every change saves the whole list at once, is recorded in the growth log
// and is reported with `data_changed`, so the page never holds a pending edit.
//
// The page lives in the catalog's widget library: it reads the catalog, which itself depends on
// the link store, so the link area cannot hold it without a cycle.
#include "app/entity_catalog/entity_catalog.h"
#include "app/common/store_snapshot.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class GrowthTrackingService;
class BackgroundRefresh;
class QComboBox;
class RefreshOrder;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class EntityLinkPanel : public QWidget {
    Q_OBJECT
public:
    // The relations offered in the editable relation box; any other text may be typed.
    static inline const QStringList COMMON_RELATIONS = {
        QStringLiteral("持有"), QStringLiteral("裝備"), QStringLiteral("位於"), QStringLiteral("出身於"),
        QStringLiteral("隸屬"), QStringLiteral("控制"), QStringLiteral("守護"), QStringLiteral("出沒於"),
        QStringLiteral("使用"), QStringLiteral("參與"), QStringLiteral("創造"), QStringLiteral("敵對"),
        QStringLiteral("合作"), QStringLiteral("相關")};
    // Names an end that the catalog no longer holds, in the list and the growth log.
    static inline const QString DELETED_END = QStringLiteral("【已刪除資料】");

    // A list row is a link (by its id) or a relationship-graph line (by its position in the
    // snapshot's graph texts).
    enum class RowKind { Link, GraphRelation };
    static constexpr int ROW_KIND_ROLE = Qt::UserRole;
    static constexpr int ROW_ID_ROLE = Qt::UserRole + 1;

    // Builds the book's catalog and reads catalog and links at once. A catalog that cannot be built
    // (unreadable custom categories) is treated like any failed read: a box, and no write until a
    // reload succeeds. The growth service may be absent: then nothing is recorded.
    EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                    std::shared_ptr<GrowthTrackingService> growth_service = nullptr, QWidget* parent = nullptr);
    // The same for a book just opened: the first read takes the chapters from `opened_novel`, the
    // manuscript as the opening read it, instead of reading novel.json once more.
    EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                    std::shared_ptr<GrowthTrackingService> growth_service, const NovelDocument& opened_novel,
                    QWidget* parent = nullptr);
    // The same reading nothing until the first reload() when `first_read` says so.
    EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                    std::shared_ptr<GrowthTrackingService> growth_service, FirstRead first_read,
                    QWidget* parent = nullptr);
    ~EntityLinkPanel() override;

    // Re-reads catalog and links and rebuilds the choosers, the list and the status. A failed read
    // shows "聯動資料讀取失敗" and leaves what the page shows; the page then refuses every write until
    // a read succeeds.
    void reload();
    // The main window's page: reloads read the catalog and the links on a worker thread (the
    // chapters from the book's shared read of the novel) and are applied in the book's order of
    // refreshes; the status line says "更新中…" meanwhile.
    void load_in_background(RefreshOrder* order, std::shared_ptr<StoreSnapshot<NovelDocument>> novel);
    bool is_refreshing() const;

    void save_link();
    void edit_selected();
    void delete_selected();
    void swap_endpoints();
    // Leaves edit mode; the form keeps its contents unless `clear_form` (then the description is cleared).
    void cancel_edit(bool clear_form = false);
    // Makes the link's row current; false when it is not listed (unknown or filtered out).
    bool select_link(const QString& link_id);
    void refresh_list();
    void show_selected();

    // The links as last read plus the page's own saves, in store order.
    const QList<EntityLink>& links() const { return links_; }
    const std::optional<EntityCatalogSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<QString>& editing_link_id() const { return editing_link_id_; }
    // "<source> —<relation>→ <target>" with the ends' display names, or DELETED_END for an end the
    // current snapshot does not hold.
    QString link_title(const EntityLink& link) const;

    QComboBox* source_type_combo = nullptr;
    QComboBox* source_record_combo = nullptr;
    QComboBox* relation_combo = nullptr;
    QComboBox* target_type_combo = nullptr;
    QComboBox* target_record_combo = nullptr;
    QPlainTextEdit* description_edit = nullptr;
    QPushButton* swap_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;
    QLineEdit* search_edit = nullptr;
    QListWidget* list = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    // "更新所有資料": runs reload(); the main window hides it.
    QPushButton* refresh_button = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* detail_text = nullptr;

signals:
    // After a link was added, edited or deleted and its growth record was attempted.
    void data_changed();

private:
    EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                    std::shared_ptr<GrowthTrackingService> growth_service, const NovelDocument* opened_novel,
                    FirstRead first_read, QWidget* parent);
    // What one reload read: the catalog or why it could not be built, then the links or why they
    // could not be read.
    struct Read {
        std::optional<EntityCatalogSnapshot> snapshot;
        QString catalog_error;
        QList<EntityLink> links;
        std::optional<QString> links_error;
    };
    void build_ui();
    // reload(), with the chapters from `novel` when given.
    void reload_from(const NovelDocument* novel);
    // Reads the catalog (with a catalog of its own, built on the book) and the links.
    static Read read_stores(EntityCatalog& catalog, const EntityLinkRepository& repository,
                            const NovelDocument* novel);
    void show_read(Read read);
    void fill_type_combos();
    void fill_record_combo(QComboBox* type_combo, QComboBox* record_combo);
    // Selects the item carrying `value`; false (the choice unchanged) when the chooser has none.
    static bool select_data(QComboBox* combo, const QString& value);
    // Selects the type, refills the record chooser when the type changed, selects the record.
    void choose_end(QComboBox* type_combo, QComboBox* record_combo, const EntityKey& key);
    void update_status(const QString& message = QString());
    void set_editing(std::optional<QString> link_id);
    // The link of the current row; nullopt for no row or a graph row.
    std::optional<EntityLink> current_link() const;
    bool current_row_is_graph() const;
    bool has_missing_end(const EntityLink& link) const;
    // Saves the list whole; on failure shows `failure_title` with the store's message.
    bool store_links(const QList<EntityLink>& changed, const QString& failure_title);
    void record_change(const std::optional<EntityLink>& before, const std::optional<EntityLink>& after);
    QString growth_text(const std::optional<EntityLink>& link) const;
    // False, after the refusal box, while the last read failed.
    bool ensure_writable();

    QString project_root_;
    EntityLinkRepository repository_;
    std::shared_ptr<GrowthTrackingService> growth_service_;
    // Built by the first read that manages to (its registry reads the custom categories).
    std::unique_ptr<EntityCatalog> catalog_;
    std::optional<EntityCatalogSnapshot> snapshot_;
    QHash<EntityKey, EntityReference> references_;  // the snapshot's references by key
    QList<EntityLink> links_;
    std::optional<QString> editing_link_id_;
    // The failed read of the links blocks writing; so does a failed read of the catalog (the
    // links were then not read again, so the page's list may be older than the file).
    StoreReadGuard links_guard_;
    // How the page reads: at once, or in the background for the main window.
    BackgroundRefresh* refresh_ = nullptr;
    std::optional<QString> catalog_error_;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel_snapshot_;
};
