#pragma once
// The page "人物關係圖" of the story database: the book's people as boxes on the canvas and their
// relations as lines, a side list with the details of the selection, the two forms that add and
// edit nodes and relations, and the synchronisation with the character store and the entity links.
// Every relation added, edited or removed is entered in the growth log.
//
// Writes never put the page's copy of the graph over the file: each change (an added, edited or
// removed record, and the positions of moved nodes) is made on the graph as stored now, under the
// file's lock, so that the page cannot undo another writer's save; the page then reads the file
// again. Moves wait 450 ms after the last one, so a drag is saved once.
//
// In the window the graph file is read on a worker thread (read_in_background): a line of the page
// says what is being read, nodes cannot be dragged and every write is refused while the read is
// pending, the result is drawn in the book's refresh order, a newer read supersedes one not yet
// drawn, and a failed read is told by the page when it arrives and keeps writes refused until a
// read succeeds.
#include "app/characters/character_repository.h"
#include "app/common/file_version.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/relationship_graph/relationship_graph_graphics.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/sliced_fill.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class CharacterNodeDialog;
class CharacterRelationDialog;
class GrowthTrackingService;
struct GraphSyncResult;
class QComboBox;
class QGraphicsScene;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class RefreshOrder;

// The kind ("node" or "relation") and id of a selected record.
struct GraphItemDescriptor {
    QString kind;
    QString id;
    bool operator==(const GraphItemDescriptor&) const = default;
};

class RelationshipGraphPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int SAVE_DELAY_MS = 450;
    // Scene items placed per turn of the event loop when the page draws a graph it read: a full
    // graph's boxes and lines never hold the window all at once. A graph of up to this many items
    // is drawn before reload() returns.
    static constexpr int FILL_ITEMS_PER_PASS = 60;
    // The list rows carry the kind and the id of their record.
    static constexpr int KIND_ROLE = Qt::UserRole;
    static constexpr int ID_ROLE = Qt::UserRole + 1;
    static inline const QString FILTER_ALL = QStringLiteral("全部");
    static inline const QString FILTER_NODES = QStringLiteral("只看人物");
    static inline const QString FILTER_RELATIONS = QStringLiteral("只看關係");
    // The source of the page's growth events.
    static inline const QString GROWTH_SOURCE = QStringLiteral("人物關係圖");

    // Without a growth service nothing is recorded and `data_changed` is never sent. Opens the
    // link store beside the graph file and reads the graph at once (with FirstRead::WhenShown: at
    // the first reload(); until then the page is empty and refuses changes).
    RelationshipGraphPanel(RelationshipGraphRepository repository, CharacterRepository character_repository,
                           std::shared_ptr<GrowthTrackingService> growth_service = nullptr, QWidget* parent = nullptr,
                           FirstRead first_read = FirstRead::AtOnce);
    ~RelationshipGraphPanel() override;

    // The page's copy of the graph, in file order.
    const QList<CharacterNode>& nodes() const { return nodes_; }
    const QList<CharacterRelation>& relations() const { return relations_; }

    // Saves the moved positions first (when that fails the page keeps them, shown, and reads
    // nothing), then re-reads the graph unless the file is as the page last read it; a failed read
    // shows "人物關係圖讀取失敗", leaves the graph empty and refuses every change until a read
    // succeeds.
    void reload();
    // After a whole-book restore: drops the moves not yet saved, writes nothing, re-reads.
    void reload_discarding_moves();
    // Saves the moved positions, then synchronises the stored graph with the characters and the
    // links and re-reads it (unless nothing changed it since the last read); false when the save or
    // the synchronisation failed (the box said why).
    bool sync_from_linked_data(bool show_message = true);
    // The same without the re-read, for a window that reads the page again when it is shown: the
    // stored graph follows the characters and links whether or not the page shows it.
    bool sync_stored_graph();

    // From now on every read of the graph file runs on a worker thread, its result drawn in `order`.
    void read_in_background(RefreshOrder* order);
    // From a read's request until its result (or its failure) is in.
    bool is_refreshing() const;
    // Whether the last read failed (the page then refuses writes until a read succeeds).
    bool read_failed() const { return read_guard_.read_failed(); }
    // Runs `step` once the read under way is in (or has failed) and the scene and the list hold
    // what it gave, however many newer reads superseded it meanwhile; at once when nothing is under
    // way. Steps run in the order given.
    void when_read(std::function<void()> step);

    // A new node at (x, y), by default the canvas centre.
    void add_node(std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt);
    // A new relation from `source_node_id` (empty: the selected node, if any).
    void add_relation(const QString& source_node_id = QString());
    void edit_selected();
    void delete_selected();
    void edit_node(const QString& node_id);
    void edit_relation(const QString& relation_id);
    void delete_node(const QString& node_id);
    void delete_relation(const QString& relation_id);

    void select_item(const QString& kind, const QString& item_id);
    // The first selected scene item; else the list's current row; else none.
    std::optional<GraphItemDescriptor> selected_descriptor() const;
    // Saves the positions moved since the last save; true when none waited or the save succeeded.
    bool flush_pending();
    bool has_pending_moves() const { return !moved_node_ids_.isEmpty(); }
    // True while the graph is being read in the background, the scene and the list are still being
    // filled with the graph last read, or the view is still drawing it; changes are refused until
    // the scene and the list hold all of it.
    bool filling() const;
    void fit_graph();

    // Called with each form once it runs (tests answer it in place of the author).
    std::function<void(CharacterNodeDialog*)> on_node_dialog_shown;
    std::function<void(CharacterRelationDialog*)> on_relation_dialog_shown;

    QGraphicsScene* scene = nullptr;
    RelationshipGraphView* view = nullptr;
    NodeItemMap node_items;
    QHash<QString, CharacterRelationGraphicsItem*> relation_items;
    QPushButton* add_node_button = nullptr;
    QPushButton* add_relation_button = nullptr;
    QPushButton* sync_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* fit_button = nullptr;
    QComboBox* filter_box = nullptr;
    QListWidget* list = nullptr;
    QPlainTextEdit* details = nullptr;
    QLabel* status_label = nullptr;
    QTimer* save_timer = nullptr;

signals:
    // Once for every relation change entered in the growth log (also when entering it failed).
    void data_changed();

private:
    enum class WriteResult { Saved, Declined, Failed };

    void build_ui();
    void connect_view();
    // Reads the graph and rebuilds the scene, the list and the status; with `when_changed`, only
    // when the file is no longer as the page last read it.
    void load_graph(bool when_changed = false);
    // Starts the read of the file (as stamped by `stamp`) on the worker.
    void read_graph_in_background(const FileStamp& stamp);
    // Shows a graph read from the file as it was at `stamp`, or the failure of a read.
    void show_read(RelationshipGraph graph, const FileStamp& stamp);
    void show_failed_read(const QString& message);
    // True (after the "尚在讀取中" box) while a read in the background is pending.
    bool refused_while_reading();
    // The steps that waited for the read and the fill run.
    void run_read_steps();
    void rebuild();
    // Places the next items of the graph read; true once all are placed.
    bool fill_pass();
    // Fills the list, gives the selection back and lets changes in.
    void fill_finished();
    void refresh_list(const std::optional<GraphItemDescriptor>& remembered);
    void show_details(const std::optional<GraphItemDescriptor>& descriptor);
    void list_row_changed();
    void scene_selection_changed();
    QListWidgetItem* row_of(const GraphItemDescriptor& descriptor) const;
    // The counts, then `suffix` (kept for the end of a fill), then whether the fill still runs.
    void show_counts(const QString& suffix = QString());

    void node_moved(const QString& node_id, double x, double y);
    bool save_moved_positions();
    // Changes the graph as stored now and saves it when `change` returns true; a failure shows
    // "人物關係圖儲存失敗".
    WriteResult write_graph(const std::function<bool(RelationshipGraph&)>& change);
    // What every change needs first: a readable graph and no moves waiting.
    bool ready_to_change();
    // Saves the moved positions and synchronises the stored graph; none after a box said why not.
    std::optional<GraphSyncResult> synchronize();
    std::optional<QList<Character>> load_characters();
    void run_node_dialog(CharacterNodeDialog& dialog);
    void run_relation_dialog(CharacterRelationDialog& dialog);
    // Enters one relation change in the growth log (names of the ends from `names`) and reports it.
    void record_relation_change(const std::optional<CharacterRelation>& before,
                                const std::optional<CharacterRelation>& after, const QHash<QString, QString>& names);
    QHash<QString, QString> node_names() const;

    RelationshipGraphRepository repository_;
    CharacterRepository character_repository_;
    std::shared_ptr<GrowthTrackingService> growth_service_;
    EntityLinkRepository link_repository_;
    QList<CharacterNode> nodes_;
    QList<CharacterRelation> relations_;
    QHash<QString, qsizetype> node_index_;
    QHash<QString, qsizetype> relation_index_;
    // The relation items at each node, redrawn when it moves.
    QHash<QString, QList<CharacterRelationGraphicsItem*>> items_at_node_;
    QHash<QString, QListWidgetItem*> rows_;
    // Nodes moved since the last position save.
    QSet<QString> moved_node_ids_;
    StoreReadGuard read_guard_;
    // The graph file as the page last read it (taken before the read); none after a failed read.
    std::optional<FileStamp> read_stamp_;
    // The file as stamped when the read in the background under way was requested.
    std::optional<FileStamp> requested_stamp_;
    BackgroundRefresh* reader_ = nullptr;
    // The steps waiting for the read and the fill under way.
    QList<std::function<void()>> read_steps_;
    // The fill under way and the selection it gives back when it ends.
    SlicedFill fill_;
    qsizetype fill_node_from_ = 0;
    qsizetype fill_relation_from_ = 0;
    std::optional<GraphItemDescriptor> fill_remembered_;
    // What the status line says after the counts (a synchronisation's summary) until the next read.
    QString counts_suffix_;
};
