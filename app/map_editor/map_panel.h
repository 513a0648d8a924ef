#pragma once
// The page "地圖／地點" of the story database: the book's regions, faction territories and cities
// drawn on a zoomable canvas, beside a list filtered by kind and the details of the selected entry.
//
// Add, edit, duplicate and delete save the page's whole list at once and rebuild the scene. A drag
// is the only pending change: the moved positions are written 450 ms after the last move (or by
// flush_pending) onto the file as it is then (read again under the file's lock, the moved entries
// set, saved), so a drag never undoes what another writer saved meanwhile. A failed save leaves the
// page holding exactly what it shows: the attempted change is dropped (its dialog stays open with
// the input), a failed position save keeps the moved shapes where they are and pending.
#include "app/common/file_version.h"
#include "app/map_editor/map_entry.h"
#include "app/map_editor/map_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/sliced_fill.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class MapEntryDialog;
class MapGraphicsItem;
class MapView;
class QComboBox;
class QGraphicsScene;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class MapPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int ENTRY_ID_ROLE = Qt::UserRole;
    static constexpr int SAVE_DELAY_MS = 450;
    // Shapes placed per turn of the event loop when the page draws a map it read: a big map never
    // holds the window all at once. A map of up to this many entries is drawn before reload()
    // returns.
    static constexpr int FILL_SHAPES_PER_PASS = 60;
    // How far a copy is moved right and down from its original.
    static constexpr double DUPLICATE_OFFSET = 35;
    static inline const QString COPY_SUFFIX = QStringLiteral("（副本）");

    // Reads the store at once (with FirstRead::WhenShown: at the first reload(); until then the
    // page is empty and refuses writes).
    explicit MapPanel(MapRepository repository, QWidget* parent = nullptr, FirstRead first_read = FirstRead::AtOnce);
    ~MapPanel() override;

    // Saves pending moves first and then re-reads the store, unless the file is as the page last
    // read it; when those moves cannot be saved the page keeps them and everything it shows, and
    // gives false. A failed read shows "地圖讀取失敗",
    // leaves the page empty and refuses every write until a read succeeds.
    bool reload();
    // The re-read after the whole book was restored: pending moves are dropped, nothing is written.
    void reload_discarding_moves();
    // Writes the moved positions now; true when nothing was pending or the save succeeded, false
    // after the box "地圖儲存失敗" (the moves stay pending).
    bool flush_pending();

    void add_entry(const QString& kind, double x = MAP_WIDTH / 2.0, double y = MAP_HEIGHT / 2.0);
    void edit_selected();
    void edit_entry(const QString& entry_id);
    void duplicate_selected();
    void duplicate_entry(const QString& entry_id);
    void delete_selected();
    void delete_entry(const QString& entry_id);
    void select_entry(const QString& entry_id);
    std::optional<MapEntry> selected_entry() const;
    // The whole canvas in view, at the aspect ratio of the canvas.
    void fit_map();

    // The list's context menu for a click on `item` (none: on the empty part of the list).
    QMenu* create_list_menu(QListWidgetItem* item);

    // The entries as last read plus the page's own changes, in store order.
    const QList<MapEntry>& entries() const { return entries_; }
    // True while the canvas is still being drawn from the map last read; changes are refused until
    // it holds all of it.
    bool filling() const;
    // True while a dragged position is not saved.
    bool dirty() const { return !moved_ids_.isEmpty(); }

    // Called with each dialog once it runs (tests answer it in place of the author).
    std::function<void(MapEntryDialog*)> on_dialog_shown;

    QGraphicsScene* scene = nullptr;
    MapView* view = nullptr;
    QHash<QString, MapGraphicsItem*> graphics_items;
    QTimer* save_timer = nullptr;
    QPushButton* add_region_button = nullptr;
    QPushButton* add_faction_button = nullptr;
    QPushButton* add_city_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* fit_button = nullptr;
    QComboBox* kind_filter = nullptr;
    QListWidget* list = nullptr;
    QPlainTextEdit* details = nullptr;
    QLabel* status_label = nullptr;

private:
    void build_ui();
    // Reads the store and rebuilds the scene and the list.
    void read_store();
    // Empties the canvas and starts drawing the entries read, a pass per turn.
    void rebuild_scene();
    // Places the next shapes; true once all are placed.
    bool fill_pass();
    // Paints the canvas and lets changes in.
    void fill_finished();
    void refresh_list();
    void update_status_counts();
    void show_details(const MapEntry* entry);
    void list_row_changed();
    void scene_selection_changed();
    void entry_moved(const QString& entry_id, double x, double y);
    // The timer's save of the moved positions.
    void save_moved_positions();
    // Writes the moved positions onto the file as it is now; false after "地圖儲存失敗".
    bool write_moved_positions();
    // Saves the whole list (the moved positions in it); false after "地圖儲存失敗", the page then
    // holding what it held before. With the id of an edited entry, saves only while the store still
    // holds it (else the refusal and a reload, nothing written).
    bool save_list(const QList<MapEntry>& entries, const QString& edited_id = QString());
    // Opens the form whose "儲存" runs `store`; the form closes only when `store` succeeded.
    void run_dialog(const QString& kind, double x, double y, const std::optional<MapEntry>& editing,
                    const std::function<bool(const MapEntry&)>& store);
    const MapEntry* find(const QString& entry_id) const;
    bool ensure_selected();

    MapRepository repository_;
    QList<MapEntry> entries_;
    // The ids of the entries dragged since the last successful save of positions.
    QSet<QString> moved_ids_;
    StoreReadGuard read_guard_;
    // map.json as the page last read it (taken before the read); none after a failed read.
    std::optional<FileStamp> read_stamp_;
    SlicedFill fill_;
    qsizetype fill_from_ = 0;
    // Set while the page itself changes the selection of the list or the canvas.
    bool syncing_selection_ = false;
};
