/*
 * Shows the relationship graph of one book and writes every change the author makes to it. The
 * store is read at once or through the background reader; each read replaces the nodes and
 * relations shown, and rebuild() then fills the scene and the side list in budgeted passes. The
 * records, their id-to-index maps, the items, the list rows and the details panel must all stay in
 * step. Node drags change only the shown records and are saved later, position by position, by a
 * single-shot timer. Every other change is applied by write_graph to the graph as stored now, then
 * the file is read again, and follow-up steps such as selecting the new item wait in when_read
 * until that read and its fill are done.
 */
#include "app/relationship_graph/relationship_graph_panel.h"

#include "app/books/book_paths.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_types.h"
#include "app/growth/growth_tracking_service.h"
#include "app/relationship_graph/character_node_dialog.h"
#include "app/relationship_graph/character_relation_dialog.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "app/ui/page_lines.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The splitter hands out extra width four parts to the graph for every one part to the side
// column, so 500 extra pixels go 400 to the graph and 100 to the side.
constexpr int PANEL_GRAPH_STRETCH = 4;
constexpr int PANEL_SIDE_STRETCH = 1;
// Starting widths of the two splitter panes, before any stretch applies.
constexpr int PANEL_GRAPH_WIDTH = 900;
constexpr int PANEL_SIDE_WIDTH = 280;
constexpr int PANEL_VIEW_MIN_WIDTH = 700;
constexpr int PANEL_VIEW_MIN_HEIGHT = 460;

// An id with no node in `names`, such as the end of a relation whose node was removed, reads as
// CharacterRelation::UNKNOWN_PERSON rather than as an empty name.
QString panel_name_of(const QHash<QString, QString>& names, const QString& node_id) {
    return names.value(node_id, CharacterRelation::UNKNOWN_PERSON);
}

// Two nodes with the same id leave the name of the later one, since insert overwrites.
QHash<QString, QString> panel_names_of(const QList<CharacterNode>& nodes) {
    QHash<QString, QString> names;
    names.reserve(nodes.size());
    for (const CharacterNode& node : nodes) names.insert(node.node_id, node.name);
    return names;
}

// A relation as the growth log shows it: "A —type→ B", then "｜" and the description when it has one.
QString panel_change_text(const CharacterRelation& relation, const QHash<QString, QString>& names) {
    QString text = panel_name_of(names, relation.source_node_id) + QStringLiteral(" —") + relation.relation_type +
                   QStringLiteral("→ ") + panel_name_of(names, relation.target_node_id);
    // A relation with no description ends at the target's name, with no trailing separator.
    if (!relation.description.isEmpty()) text += QStringLiteral("｜") + relation.description;
    return text;
}

// Joins kind and id with a newline, so a node and a relation that share an id still get different
// rows in rows_.
QString panel_row_key(const QString& kind, const QString& id) { return kind + QLatin1Char('\n') + id; }

// Strict less-than on code points, which is the ordering std::stable_sort needs; names equal by
// this order keep their file order.
bool panel_by_name(const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; }

// Puts `record` in the place of the stored one of its id, or appends it when another writer
// removed that one meanwhile; gives the record it replaced.
template <typename Record, typename IdMember>
std::optional<Record> panel_put(QList<Record>& stored, const Record& record, IdMember id) {
    // Only the first record with a matching id is replaced; any later duplicate is left as it is.
    for (Record& each : stored) {
        if (each.*id != record.*id) continue;
        std::optional<Record> before = each;
        each = record;
        return before;
    }
    // Nothing matched, so the record is appended and the caller gets no previous record to
    // describe.
    stored.append(record);
    return std::nullopt;
}

}  // namespace

// The entity links store is found in the same directory as the graph file. With a deferred first
// read, the page marks itself as reading, so it refuses changes until a read is requested and
// finished.
RelationshipGraphPanel::RelationshipGraphPanel(RelationshipGraphRepository repository,
                                               CharacterRepository character_repository,
                                               std::shared_ptr<GrowthTrackingService> growth_service, QWidget* parent,
                                               FirstRead first_read)
    : QWidget(parent),
      repository_(std::move(repository)),
      character_repository_(std::move(character_repository)),
      growth_service_(std::move(growth_service)),
      link_repository_(QFileInfo(repository_.storage_path).dir().filePath(BookPaths::ENTITY_LINKS_FILE)),
      read_guard_(QStringLiteral("人物關係圖"), BookPaths::CHARACTER_RELATIONS_FILE),
      reader_(BackgroundRefresh::at_once(this)) {
    // The widgets must exist before load_graph, because the fill writes into the scene, the list
    // and the status label.
    build_ui();
    if (first_read == FirstRead::AtOnce) load_graph();
    else read_guard_.set_reading(true);
}

RelationshipGraphPanel::~RelationshipGraphPanel() {
    // The scene goes first, while the page that the items' callbacks reach is whole.
    disconnect_descendants(this);
    // Stopping the timer means no position save can be started from the page while it is being
    // torn down.
    save_timer->stop();
    // The view is deleted before the scene it shows. Both are deleted explicitly here, not left to
    // Qt's child teardown, so the items go while the page's own members still exist.
    delete view;
    delete scene;
}

void RelationshipGraphPanel::build_ui() {
    auto* notice = new QLabel(QStringLiteral(
        "在空白處按右鍵可加入人物；在人物上按右鍵可建立關係。人物可拖曳，滾輪可縮放。節點可連結「人物」頁的既有人物。"));
    notice->setWordWrap(true);

    add_node_button = new QPushButton(QStringLiteral("加入人物"));
    add_relation_button = new QPushButton(QStringLiteral("建立關係"));
    sync_button = new QPushButton(QStringLiteral("同步人物與聯動"));
    edit_button = new QPushButton(QStringLiteral("編輯選取"));
    delete_button = new QPushButton(QStringLiteral("刪除選取"));
    fit_button = new QPushButton(QStringLiteral("顯示全圖"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_node_button);
    buttons->addWidget(add_relation_button);
    buttons->addWidget(sync_button);
    buttons->addStretch();
    buttons->addWidget(edit_button);
    buttons->addWidget(delete_button);
    buttons->addWidget(fit_button);

    // The canvas is a fixed GRAPH_WIDTH by GRAPH_HEIGHT rectangle from the origin; fit_graph fits
    // exactly this rectangle, and add_node uses its centre when no position is given.
    scene = new QGraphicsScene(0, 0, GRAPH_WIDTH, GRAPH_HEIGHT, this);
    // Lines reach across most of the canvas and those of a dragged node move on every frame: an
    // index of positions would file each line under most of its cells and be rebuilt all through a
    // drag, which costs more than looking at every item.
    scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    view = new RelationshipGraphView(scene);
    view->setMinimumSize(PANEL_VIEW_MIN_WIDTH, PANEL_VIEW_MIN_HEIGHT);

    auto* side = new QWidget;
    auto* side_layout = new QVBoxLayout(side);
    side_layout->addWidget(new QLabel(QStringLiteral("人物與關係")));
    filter_box = new QComboBox;
    // refresh_list compares the combo box's current text against these same constants to decide
    // which rows to add.
    filter_box->addItems({FILTER_ALL, FILTER_NODES, FILTER_RELATIONS});
    side_layout->addWidget(filter_box);
    list = new QListWidget;
    // The list and the details box each get a stretch of 1, so they share the side column's spare
    // height equally.
    side_layout->addWidget(list, 1);
    side_layout->addWidget(new QLabel(QStringLiteral("詳細資料")));
    details = new QPlainTextEdit;
    details->setReadOnly(true);
    side_layout->addWidget(details, 1);
    auto* legend = new QLabel(QStringLiteral("圖例：方框＝人物｜連線文字＝關係類型｜箭頭＝關係方向"));
    legend->setWordWrap(true);
    side_layout->addWidget(legend);
    status_label = new QLabel;
    side_layout->addWidget(status_label);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(view);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, PANEL_GRAPH_STRETCH);
    splitter->setStretchFactor(1, PANEL_SIDE_STRETCH);
    splitter->setSizes({PANEL_GRAPH_WIDTH, PANEL_SIDE_WIDTH});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notice);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    // Each node move restarts this single-shot timer, so the positions are saved SAVE_DELAY_MS
    // after the last move. A drag made of many small moves therefore costs one write.
    save_timer = new QTimer(this);
    save_timer->setSingleShot(true);
    save_timer->setInterval(SAVE_DELAY_MS);
    connect(save_timer, &QTimer::timeout, this, [this] {
        // The timer can fire after a flush has already saved the moves; the pending check then
        // skips the write. The status only reports a save that succeeded.
        if (has_pending_moves() && save_moved_positions()) status_label->setText(QStringLiteral("人物位置已自動儲存"));
    });

    connect(add_node_button, &QPushButton::clicked, this, [this] { add_node(); });
    connect(add_relation_button, &QPushButton::clicked, this, [this] { add_relation(); });
    connect(sync_button, &QPushButton::clicked, this, [this] {
        // Passing true shows a summary box once the synchronisation is done.
        if (!refused_while_reading()) sync_from_linked_data(true);
    });
    connect(edit_button, &QPushButton::clicked, this, &RelationshipGraphPanel::edit_selected);
    connect(delete_button, &QPushButton::clicked, this, &RelationshipGraphPanel::delete_selected);
    connect(fit_button, &QPushButton::clicked, this, &RelationshipGraphPanel::fit_graph);
    // Changing the filter rebuilds the rows and keeps whatever is selected in the scene or the
    // list, when its row is still shown.
    connect(filter_box, &QComboBox::currentIndexChanged, this, [this] { refresh_list(selected_descriptor()); });
    // These two connections keep list and scene selection in step in both directions. Each handler
    // only changes the other side when it differs, so the two do not call each other back and
    // forth.
    connect(list, &QListWidget::currentItemChanged, this, &RelationshipGraphPanel::list_row_changed);
    connect(scene, &QGraphicsScene::selectionChanged, this, &RelationshipGraphPanel::scene_selection_changed);
    connect_view();
}

// Forwards the view's requests to the page, which owns the records. A right-click on empty canvas
// passes the click's scene position to add_node.
void RelationshipGraphPanel::connect_view() {
    connect(view, &RelationshipGraphView::add_node_requested, this, [this](double x, double y) { add_node(x, y); });
    connect(view, &RelationshipGraphView::add_relation_requested, this, &RelationshipGraphPanel::add_relation);
    connect(view, &RelationshipGraphView::edit_node_requested, this, &RelationshipGraphPanel::edit_node);
    connect(view, &RelationshipGraphView::delete_node_requested, this, &RelationshipGraphPanel::delete_node);
    connect(view, &RelationshipGraphView::edit_relation_requested, this, &RelationshipGraphPanel::edit_relation);
    connect(view, &RelationshipGraphView::delete_relation_requested, this, &RelationshipGraphPanel::delete_relation);
    connect(view, &RelationshipGraphView::selected_requested, this, &RelationshipGraphPanel::select_item);
}

// --- reading and drawing ---

void RelationshipGraphPanel::reload() {
    // The moved positions are the author's work: they are saved before the file is read again.
    if (!flush_pending()) return;
    // Read only when the file's stamp has changed since the last read or request.
    load_graph(true);
}

// Drops the unsaved moves and reads the file whatever its stamp, so every node returns to the
// position the file stores.
void RelationshipGraphPanel::reload_discarding_moves() {
    save_timer->stop();
    moved_node_ids_.clear();
    load_graph();
}

void RelationshipGraphPanel::load_graph(bool when_changed) {
    // Reading and drawing a full graph again costs far more than looking at the file. The stamp is
    // taken before the read: a save between the two only makes the next look read once more.
    const FileStamp stamp = FileStamp::of(repository_.storage_path);
    // While a background read is running, the stamp it was asked for is the one to compare;
    // otherwise the stamp last read. After a failed read, read_stamp_ is empty, so it never equals
    // a real stamp and the next look reads again.
    if (when_changed && (reader_->is_refreshing() ? requested_stamp_ : read_stamp_) == stamp) return;
    // In background mode the read is handed to reader_ and drawn when it arrives. Otherwise it
    // happens here, and a RuntimeError leaves the page showing an empty, failed graph.
    if (reader_->in_background()) {
        read_graph_in_background(stamp);
        return;
    }
    RelationshipGraph graph;
    try {
        graph = repository_.load();
    } catch (const RuntimeError& error) {
        show_failed_read(error.message());
        return;
    }
    show_read(std::move(graph), stamp);
}

void RelationshipGraphPanel::read_graph_in_background(const FileStamp& stamp) {
    // Kept so that a further load_graph(true) for the same file state during this read returns
    // without queuing another read.
    requested_stamp_ = stamp;
    // Nothing waits to be saved here (reads follow a position save or drop the moves); the graph
    // shown stays until the read is in, but takes neither a drag nor a change meanwhile.
    read_guard_.set_reading(true);
    // node_moved also ignores moves while a read is pending; making the boxes fixed stops the
    // author from dragging them to places that would not be kept.
    for (CharacterNodeGraphicsItem* item : std::as_const(node_items)) item->setFlag(QGraphicsItem::ItemIsMovable, false);
    reading_line::show(this, repository_.storage_path);
    // The job gets its own copy of the repository, so it does not read the page's members from the
    // worker. Its result is shown on the page when it arrives.
    reader_->request([repository = repository_](const JobContext&) { return repository.load(); },
                     [this, stamp](RelationshipGraph graph) {
                         reading_line::hide(this);
                         show_read(std::move(graph), stamp);
                     });
    // Redraws the counts with the current suffix. The reading mark is added whenever the reader
    // reports a refresh.
    show_counts(counts_suffix_);
}

void RelationshipGraphPanel::read_in_background(RefreshOrder* order) {
    reader_->run_in_background(order);
    // On a failed background read, the reading line goes and the page shows an empty graph marked
    // as failed.
    connect(reader_, &BackgroundRefresh::failed, this, [this](const QString& message) {
        reading_line::hide(this);
        show_failed_read(message);
    });
}

bool RelationshipGraphPanel::is_refreshing() const { return reader_->is_refreshing(); }

// The read records replace the shown ones. The stamp is kept for the next when_changed check, and
// the guard is marked read before the scene is rebuilt.
void RelationshipGraphPanel::show_read(RelationshipGraph graph, const FileStamp& stamp) {
    nodes_ = std::move(graph.nodes);
    relations_ = std::move(graph.relations);
    read_stamp_ = stamp;
    read_guard_.mark_read(this);
    rebuild();
}

// Clearing the stamp makes the next load_graph(true) read the file no matter what its stamp is.
void RelationshipGraphPanel::show_failed_read(const QString& message) {
    nodes_.clear();
    relations_.clear();
    read_stamp_.reset();
    read_guard_.mark_failed(this, QStringLiteral("人物關係圖讀取失敗"), message);
    rebuild();
}

bool RelationshipGraphPanel::refused_while_reading() {
    // Refuses only while a read is pending and the guard does not allow writing; with no read
    // pending, nothing is refused here.
    return reader_->is_refreshing() && !read_guard_.ensure_writable(this);
}

// Runs the step now when nothing is being read or drawn. Otherwise the step waits for
// fill_finished, and steps run in the order they were queued.
void RelationshipGraphPanel::when_read(std::function<void()> step) {
    if (!reader_->is_refreshing() && !fill_.running()) {
        step();
        return;
    }
    read_steps_.append(std::move(step));
}

void RelationshipGraphPanel::run_read_steps() {
    // A step may start another read (a change reads the file again): its own steps wait for that one.
    const QList<std::function<void()>> steps = std::exchange(read_steps_, {});
    for (const std::function<void()>& step : steps) step();
}

void RelationshipGraphPanel::rebuild() {
    // A rebuild during a fill keeps the selection that fill was to give back: the half-filled
    // scene and the emptied list have none of their own.
    const std::optional<GraphItemDescriptor> remembered = fill_.running() ? fill_remembered_ : selected_descriptor();
    {
        // Signals are blocked so that clearing the scene and the list fires no selection handlers.
        // Those handlers would look up items that are being deleted.
        const QSignalBlocker scene_blocker(scene);
        const QSignalBlocker list_blocker(list);
        node_items.clear();
        relation_items.clear();
        items_at_node_.clear();
        // clear() deletes every item. The maps that point at the items are emptied just before, so
        // nothing keeps a pointer to a deleted item.
        scene->clear();
        list->clear();
        rows_.clear();
    }
    node_index_.clear();
    relation_index_.clear();
    node_index_.reserve(nodes_.size());
    relation_index_.reserve(relations_.size());
    // Each id maps to its position in nodes_ or relations_. When an id repeats, the later position
    // wins.
    for (qsizetype i = 0; i < nodes_.size(); ++i) node_index_.insert(nodes_[i].node_id, i);
    for (qsizetype i = 0; i < relations_.size(); ++i) relation_index_.insert(relations_[i].relation_id, i);
    fill_remembered_ = remembered;
    counts_suffix_.clear();
    // Until the fill ends the page shows part of what it read: it writes nothing meanwhile. A
    // failed read stays failed (the guard refuses for that reason first).
    if (!read_guard_.read_failed()) read_guard_.set_reading(true);
    // The view paints once, when the fill ends: painting the growing graph after every pass would
    // cost more than all the passes.
    view->hold_painting();
    // Every rebuild starts the fill from the first record, even when an earlier fill was still
    // running.
    fill_node_from_ = 0;
    fill_relation_from_ = 0;
    // fill_ keeps calling fill_pass until it reports that every record is placed; fill_finished
    // then ends the fill.
    fill_.start(this, [this] { return fill_pass(); }, [this] { fill_finished(); });
}

bool RelationshipGraphPanel::fill_pass() {
    // References to the members, so each pass resumes where the previous one stopped.
    qsizetype& node_from = fill_node_from_;
    qsizetype& relation_from = fill_relation_from_;
    // Nodes and lines share one budget per pass. For example, with a budget of 100 and 30 nodes
    // left, a pass places those 30 nodes and then up to 70 lines.
    int budget = FILL_ITEMS_PER_PASS;
    const auto moved = [this](const QString& id, double x, double y) { node_moved(id, x, y); };
    // Every node goes in before the lines, which are drawn between the boxes' centres.
    for (; node_from < nodes_.size() && budget > 0; ++node_from, --budget) {
        const CharacterNode& node = nodes_[node_from];
        // Each item gets a copy of the callback, which reaches the page through `this`; the page
        // must therefore outlive the items.
        auto* item = new CharacterNodeGraphicsItem(node, moved);
        scene->addItem(item);
        node_items.insert(node.node_id, item);
    }
    for (; relation_from < relations_.size() && budget > 0; ++relation_from, --budget) {
        const CharacterRelation& relation = relations_[relation_from];
        // The line finds its two ends in node_items, which is why every node has to be placed
        // before the first line.
        auto* item = new CharacterRelationGraphicsItem(relation, node_items);
        scene->addItem(item);
        relation_items.insert(relation.relation_id, item);
        // items_at_node_ lists the lines that touch each node, so a move redraws only those. A
        // relation from a node to itself is listed once.
        items_at_node_[relation.source_node_id].append(item);
        if (relation.target_node_id != relation.source_node_id) items_at_node_[relation.target_node_id].append(item);
    }
    // Records are left over: the status is refreshed and false asks for another pass.
    if (node_from < nodes_.size() || relation_from < relations_.size()) {
        show_counts(counts_suffix_);
        return false;
    }
    return true;
}

bool RelationshipGraphPanel::filling() const {
    // True while a read is pending, while the scene is being filled, or while the view still draws
    // in passes.
    return reader_->is_refreshing() || fill_.running() || view->drawing_in_passes();
}

void RelationshipGraphPanel::fill_finished() {
    // A read requested during the fill keeps the page refusing changes until its graph is drawn.
    const bool reading = reader_->is_refreshing();
    // A failed read keeps refusing changes. Otherwise the page becomes writable again only when no
    // new read is pending.
    if (!read_guard_.read_failed() && !reading) read_guard_.set_reading(false);
    // Ends the painting hold that rebuild set, so the finished graph is drawn.
    view->draw_in_passes();
    // The remembered selection is used once and then cleared, so a later rebuild outside a fill
    // takes the live selection instead.
    const std::optional<GraphItemDescriptor> remembered = std::exchange(fill_remembered_, std::nullopt);
    refresh_list(remembered);
    show_counts(counts_suffix_);
    if (reading) {
        // The items this fill just created are made fixed as well, because a newer read is still
        // on its way.
        for (CharacterNodeGraphicsItem* item : std::as_const(node_items))
            item->setFlag(QGraphicsItem::ItemIsMovable, false);
    } else {
        // Queued steps run only once no read is left; a pending read holds them for its own fill.
        run_read_steps();
    }
}

void RelationshipGraphPanel::show_counts(const QString& suffix) {
    counts_suffix_ = suffix;
    // For example, 5 nodes and 3 relations with an empty suffix give "人物 5｜關係 3". The reading mark
    // takes precedence over the drawing mark.
    status_label->setText(QStringLiteral("人物 %1｜關係 %2").arg(nodes_.size()).arg(relations_.size()) + suffix +
                          (reader_->is_refreshing() ? QStringLiteral("｜讀取中…")
                           : fill_.running()        ? QStringLiteral("｜繪製中…")
                                                    : QString()));
}

QHash<QString, QString> RelationshipGraphPanel::node_names() const { return panel_names_of(nodes_); }

// The list is rebuilt with signals blocked, so no handler fires for each row added. The remembered
// row is made current after the block ends, so its handler runs only once.
void RelationshipGraphPanel::refresh_list(const std::optional<GraphItemDescriptor>& remembered) {
    QListWidgetItem* current = nullptr;
    {
        const QSignalBlocker blocker(list);
        list->clear();
        rows_.clear();
        const QString filter = filter_box->currentText();
        const auto add_row = [&](const QString& title, const QString& kind, const QString& id) {
            auto* row = new QListWidgetItem(title, list);
            row->setData(KIND_ROLE, kind);
            row->setData(ID_ROLE, id);
            rows_.insert(panel_row_key(kind, id), row);
            if (remembered && remembered->kind == kind && remembered->id == id) current = row;
        };
        // Nodes are listed unless the filter asks for relations only; relations are listed unless
        // it asks for nodes only.
        if (filter != FILTER_RELATIONS) {
            QList<const CharacterNode*> sorted;
            for (const CharacterNode& node : nodes_) sorted.append(&node);
            // The list sorts pointers into nodes_, so the records themselves keep their file
            // order; the stable sort keeps file order among equal names.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const CharacterNode* a, const CharacterNode* b) { return panel_by_name(a->name, b->name); });
            for (const CharacterNode* node : sorted)
                add_row(QStringLiteral("人物｜") + node->name, graph_item_tags::NODE, node->node_id);
        }
        if (filter != FILTER_NODES) {
            const QHash<QString, QString> names = node_names();
            QList<const CharacterRelation*> sorted;
            for (const CharacterRelation& relation : relations_) sorted.append(&relation);
            // Relations are sorted by source name, then by target name.
            std::stable_sort(sorted.begin(), sorted.end(), [&](const CharacterRelation* a, const CharacterRelation* b) {
                const int by_source = text::compare_code_points(names.value(a->source_node_id), names.value(b->source_node_id));
                if (by_source != 0) return by_source < 0;
                return panel_by_name(names.value(a->target_node_id), names.value(b->target_node_id));
            });
            // In the list, an end with no node reads as "?".
            const QString missing = QStringLiteral("?");
            for (const CharacterRelation* relation : sorted) {
                add_row(QStringLiteral("關係｜") + names.value(relation->source_node_id, missing) + QLatin1Char(' ') +
                            CharacterRelation::arrow(relation->direction) + QLatin1Char(' ') +
                            names.value(relation->target_node_id, missing) + QStringLiteral("｜") + relation->relation_type,
                        graph_item_tags::RELATION, relation->relation_id);
            }
        }
    }
    if (current) {
        list->setCurrentItem(current);  // the list handler selects its item and shows the details
    } else {
        // With no remembered row, the details come from the descriptor alone; nothing remembered
        // leaves the details empty.
        show_details(remembered);
    }
}

QListWidgetItem* RelationshipGraphPanel::row_of(const GraphItemDescriptor& descriptor) const {
    // Null when the record has no row, for example when the filter hides its kind.
    return rows_.value(panel_row_key(descriptor.kind, descriptor.id));
}

void RelationshipGraphPanel::show_details(const std::optional<GraphItemDescriptor>& descriptor) {
    QString text;
    // Any kind other than node is looked up as a relation. An id that is not found leaves the
    // details empty.
    if (descriptor && descriptor->kind == graph_item_tags::NODE) {
        if (const auto it = node_index_.constFind(descriptor->id); it != node_index_.constEnd())
            text = nodes_[*it].to_context();
    } else if (descriptor) {
        if (const auto it = relation_index_.constFind(descriptor->id); it != relation_index_.constEnd())
            text = relations_[*it].to_context(node_names());
    }
    details->setPlainText(text);
}

void RelationshipGraphPanel::list_row_changed() {
    const QListWidgetItem* row = list->currentItem();
    // The current row is null after the list is cleared; there is nothing to select then.
    if (!row) return;
    const GraphItemDescriptor descriptor{row->data(KIND_ROLE).toString(), row->data(ID_ROLE).toString()};
    // The item is null when its record has not been placed yet, during a fill; only the details
    // follow then.
    QGraphicsItem* item = descriptor.kind == graph_item_tags::NODE
                              ? static_cast<QGraphicsItem*>(node_items.value(descriptor.id))
                              : relation_items.value(descriptor.id);
    // The scene is only changed when the item is not already selected, so the scene's selection
    // handler does not bounce back here.
    if (item && !item->isSelected()) {
        scene->clearSelection();
        item->setSelected(true);
    }
    show_details(descriptor);
}

void RelationshipGraphPanel::scene_selection_changed() {
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    // Deselecting everything in the scene leaves the list row and the details as they were.
    if (selected.isEmpty()) return;
    // With several items selected, the first in the scene's list decides which row and details are
    // shown.
    const GraphItemDescriptor descriptor{selected.first()->data(graph_item_tags::KIND).toString(),
                                         selected.first()->data(graph_item_tags::ID).toString()};
    QListWidgetItem* row = row_of(descriptor);
    if (row && row != list->currentItem()) {
        list->setCurrentItem(row);
        // Setting the row runs list_row_changed, which shows the details, so they are not shown a
        // second time.
        return;  // the list handler shows the details
    }
    show_details(descriptor);
}

void RelationshipGraphPanel::select_item(const QString& kind, const QString& item_id) {
    // Reached from the view's requests and from steps queued after a change. It also centres the
    // view on the item, which list clicks do not.
    QGraphicsItem* item = kind == graph_item_tags::NODE ? static_cast<QGraphicsItem*>(node_items.value(item_id))
                                                        : relation_items.value(item_id);
    if (item && !item->isSelected()) {
        scene->clearSelection();
        item->setSelected(true);
        view->centerOn(item);
    }
    // Any kind other than node is treated as a relation, just as the item lookup above does.
    const GraphItemDescriptor descriptor{kind == graph_item_tags::NODE ? graph_item_tags::NODE : graph_item_tags::RELATION,
                                         item_id};
    QListWidgetItem* row = row_of(descriptor);
    if (row && row != list->currentItem()) list->setCurrentItem(row);
    show_details(descriptor);
}

std::optional<GraphItemDescriptor> RelationshipGraphPanel::selected_descriptor() const {
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    // The scene's selection wins; the list row covers the case where nothing is selected in the
    // scene, such as a record still without an item.
    if (!selected.isEmpty())
        return GraphItemDescriptor{selected.first()->data(graph_item_tags::KIND).toString(),
                                   selected.first()->data(graph_item_tags::ID).toString()};
    if (const QListWidgetItem* row = list->currentItem())
        return GraphItemDescriptor{row->data(KIND_ROLE).toString(), row->data(ID_ROLE).toString()};
    return std::nullopt;
}

void RelationshipGraphPanel::fit_graph() {
    // The transform is cleared first, so the fit is computed from the plain transform rather than
    // from the current zoom.
    view->resetTransform();
    view->fitInView(scene->sceneRect(), Qt::KeepAspectRatio);
}

// --- moving nodes ---

void RelationshipGraphPanel::node_moved(const QString& node_id, double x, double y) {
    // The nodes do not move while a read is pending; the graph read is drawn where the file has it.
    if (reader_->is_refreshing()) return;
    const auto it = node_index_.constFind(node_id);
    // An id the page does not know is ignored, and nothing is queued for saving.
    if (it == node_index_.constEnd()) return;
    CharacterNode& node = nodes_[*it];
    node.x = x;
    node.y = y;
    node.touch();
    // Only the lines that touch this node are re-routed.
    for (CharacterRelationGraphicsItem* item : items_at_node_.value(node_id)) item->update_path(node_items);
    // Only the ids of moved nodes are recorded; save_moved_positions later takes their current x,
    // y and updated_at from nodes_.
    moved_node_ids_.insert(node_id);
    // Restarting the timer pushes the save back after every move.
    save_timer->start();
    // The details then show the moved node's new position.
    details->setPlainText(node.to_context());
}

bool RelationshipGraphPanel::flush_pending() {
    // True when nothing waits. Otherwise the timer is stopped and the moves are saved now. A
    // refusal or a failed write gives false, and callers then leave their change undone.
    if (!has_pending_moves()) return true;
    save_timer->stop();
    return save_moved_positions();
}

bool RelationshipGraphPanel::save_moved_positions() {
    // A refusal keeps moved_node_ids_, so the same moves can be saved later.
    if (refused_while_reading()) return false;
    // Only the positions go onto the graph as stored now; a node that another writer removed
    // meanwhile stays removed.
    const WriteResult result = write_graph([this](RelationshipGraph& stored) {
        bool changed = false;
        for (CharacterNode& node : stored.nodes) {
            const auto at = node_index_.constFind(node.node_id);
            // Nodes the page no longer has, or that did not move, keep what the store has.
            if (at == node_index_.constEnd() || !moved_node_ids_.contains(node.node_id)) continue;
            const CharacterNode& moved = nodes_[*at];
            node.x = moved.x;
            node.y = moved.y;
            node.updated_at = moved.updated_at;
            changed = true;
        }
        // No stored node matched, so the change reports false and write_graph gives Declined. The
        // moved ids are still cleared below, because only Failed keeps them.
        return changed;
    });
    if (result == WriteResult::Failed) return false;
    moved_node_ids_.clear();
    return true;
}

// --- changes ---

RelationshipGraphPanel::WriteResult RelationshipGraphPanel::write_graph(
    const std::function<bool(RelationshipGraph&)>& change) {
    bool written = false;
    try {
        // `written` records whatever the change answered, so a change that returns false makes the
        // result Declined.
        repository_.update([&](RelationshipGraph& stored) { return written = change(stored); });
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("人物關係圖儲存失敗"), error_message(error));
        return WriteResult::Failed;
    }
    return written ? WriteResult::Saved : WriteResult::Declined;
}

// The guard is checked before flushing, because the flush itself writes.
bool RelationshipGraphPanel::ready_to_change() { return read_guard_.ensure_writable(this) && flush_pending(); }

std::optional<QList<Character>> RelationshipGraphPanel::load_characters() {
    try {
        // Node dialogs need the characters from the character store; a failed read is reported,
        // and the dialog does not open.
        return character_repository_.load_all();
    } catch (const RuntimeError& error) {
        store_failures::tell(this, QStringLiteral("人物資料讀取失敗"), error.message());
        return std::nullopt;
    }
}

void RelationshipGraphPanel::run_node_dialog(CharacterNodeDialog& dialog) {
    // The hook is called once the dialog's own event loop is running. Using the dialog as the
    // context drops the call if the dialog is already gone.
    if (on_node_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_node_dialog_shown(&dialog); });
    dialog.exec();
}

void RelationshipGraphPanel::run_relation_dialog(CharacterRelationDialog& dialog) {
    if (on_relation_dialog_shown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { on_relation_dialog_shown(&dialog); });
    dialog.exec();
}

void RelationshipGraphPanel::add_node(std::optional<double> x, std::optional<double> y) {
    if (!ready_to_change()) return;
    const std::optional<QList<Character>> characters = load_characters();
    if (!characters) return;
    // Without a position from a right-click, the node starts at the centre of the canvas.
    CharacterNodeDialog dialog(*characters, x.value_or(GRAPH_WIDTH / 2.0), y.value_or(GRAPH_HEIGHT / 2.0), std::nullopt, this);
    dialog.save = [this](const CharacterNode& added) {
        const WriteResult result = write_graph([&](RelationshipGraph& stored) {
            // A node with no linked character never counts as taken. A node that links a character
            // already in the stored graph is declined.
            const bool taken = !added.character_id.isEmpty() &&
                               std::any_of(stored.nodes.cbegin(), stored.nodes.cend(), [&](const CharacterNode& node) {
                                   return node.character_id == added.character_id;
                               });
            if (!taken) stored.nodes.append(added);
            return !taken;
        });
        if (result == WriteResult::Declined)
            prompter().information(this, QStringLiteral("人物已在圖中"),
                                   QStringLiteral("這個人物已經加入關係圖，可以直接拖曳或建立關係。"));
        if (result != WriteResult::Saved) return false;
        // Read the saved file back, then select the new node once that read and its fill are done.
        load_graph();
        when_read([this, id = added.node_id] { select_item(graph_item_tags::NODE, id); });
        return true;
    };
    run_node_dialog(dialog);
}

void RelationshipGraphPanel::edit_node(const QString& node_id) {
    if (!node_index_.contains(node_id) || !ready_to_change()) return;
    const std::optional<QList<Character>> characters = load_characters();
    if (!characters) return;
    // A copy, because the later read replaces nodes_.
    const CharacterNode node = nodes_[node_index_.value(node_id)];
    CharacterNodeDialog dialog(*characters, node.x, node.y, node, this);
    dialog.save = [this](const CharacterNode& edited) {
        const WriteResult result = write_graph([&](RelationshipGraph& stored) {
            const bool taken = !edited.character_id.isEmpty() &&
                               std::any_of(stored.nodes.cbegin(), stored.nodes.cend(), [&](const CharacterNode& other) {
                                   // Taken only when a different node already links the same
                                   // character, so keeping the node's own link is allowed.
                                   return other.node_id != edited.node_id && other.character_id == edited.character_id;
                               });
            if (taken) return false;
            CharacterNode placed = edited;
            // The form does not move the node: its stored position stays.
            for (const CharacterNode& each : stored.nodes) {
                if (each.node_id != edited.node_id) continue;
                placed.x = each.x;
                placed.y = each.y;
            }
            panel_put(stored.nodes, placed, &CharacterNodeFields::node_id);
            return true;
        });
        if (result == WriteResult::Declined)
            prompter().information(this, QStringLiteral("人物已在圖中"), QStringLiteral("這個人物已有另一個節點。"));
        if (result != WriteResult::Saved) return false;
        load_graph();
        when_read([this, id = edited.node_id] { select_item(graph_item_tags::NODE, id); });
        return true;
    };
    run_node_dialog(dialog);
}

void RelationshipGraphPanel::add_relation(const QString& source_node_id) {
    if (!read_guard_.ensure_writable(this)) return;
    // A relation needs two nodes. This is checked before flushing, so the refusal costs no write.
    if (nodes_.size() < 2) {
        prompter().information(this, QStringLiteral("人物不足"), QStringLiteral("請先加入至少兩個人物節點，再建立人物關係。"));
        return;
    }
    if (!flush_pending()) return;
    QString source = source_node_id;
    // An empty source from the button falls back to the selected node, and to no preset source
    // when no node is selected.
    if (source.isEmpty()) {
        const std::optional<GraphItemDescriptor> selected = selected_descriptor();
        if (selected && selected->kind == graph_item_tags::NODE) source = selected->id;
    }
    CharacterRelationDialog dialog(nodes_, std::nullopt, source, this);
    dialog.save = [this](const CharacterRelation& added) {
        QHash<QString, QString> names;
        const WriteResult result = write_graph([&](RelationshipGraph& stored) {
            // Added without any check against the stored graph. The names come from the stored
            // nodes, so the growth text uses the names as saved.
            stored.relations.append(added);
            names = panel_names_of(stored.nodes);
            return true;
        });
        if (result != WriteResult::Saved) return false;
        // The read goes first: the window's word on the growth entry then stays on its status bar
        // over the page's reading line.
        load_graph();
        record_relation_change(std::nullopt, added, names);
        when_read([this, id = added.relation_id] { select_item(graph_item_tags::RELATION, id); });
        return true;
    };
    run_relation_dialog(dialog);
}

void RelationshipGraphPanel::edit_relation(const QString& relation_id) {
    if (!relation_index_.contains(relation_id) || !ready_to_change()) return;
    const CharacterRelation relation = relations_[relation_index_.value(relation_id)];
    CharacterRelationDialog dialog(nodes_, relation, QString(), this);
    dialog.save = [this, relation](const CharacterRelation& edited) {
        QHash<QString, QString> names;
        std::optional<CharacterRelation> before;
        const WriteResult result = write_graph([&](RelationshipGraph& stored) {
            // The previous relation as stored now. When another writer removed it meanwhile,
            // panel_put appends the edit and the record shown on the page serves as the before.
            before = panel_put(stored.relations, edited, &CharacterRelationFields::relation_id);
            names = panel_names_of(stored.nodes);
            return true;
        });
        if (result != WriteResult::Saved) return false;
        load_graph();
        // The before text names the ends the relation had, also when the edit moved it to others.
        record_relation_change(before.value_or(relation), edited, names);
        when_read([this, id = edited.relation_id] { select_item(graph_item_tags::RELATION, id); });
        return true;
    };
    run_relation_dialog(dialog);
}

void RelationshipGraphPanel::delete_node(const QString& node_id) {
    if (!node_index_.contains(node_id) || !ready_to_change()) return;
    const CharacterNode node = nodes_[node_index_.value(node_id)];
    const auto touches = [&](const CharacterRelation& relation) {
        return relation.source_node_id == node_id || relation.target_node_id == node_id;
    };
    // The question counts the relations in the graph shown. The write below removes those found in
    // the stored graph.
    const qsizetype count = std::count_if(relations_.cbegin(), relations_.cend(), touches);
    QString question = QStringLiteral("確定從關係圖移除「") + node.name + QStringLiteral("」？");
    if (count > 0) question += QStringLiteral("\n同時會刪除 %1 條相關關係。").arg(count);
    question += QStringLiteral("\n人物頁的原始資料不會被刪除。");
    if (!prompter().question(this, QStringLiteral("確認移除"), question)) return;

    QHash<QString, QString> names;
    QList<CharacterRelation> removed;
    const WriteResult result = write_graph([&](RelationshipGraph& stored) {
        names = panel_names_of(stored.nodes);
        for (const CharacterRelation& relation : stored.relations)
            if (touches(relation)) removed.append(relation);
        // Comparing totals makes the result Declined only when neither the node nor any of its
        // relations was still stored.
        const qsizetype before = stored.nodes.size() + stored.relations.size();
        stored.relations.removeIf(touches);
        stored.nodes.removeIf([&](const CharacterNode& each) { return each.node_id == node_id; });
        return stored.nodes.size() + stored.relations.size() != before;
    });
    // Declined still reads the file again, so the page drops a node that another writer already
    // removed.
    if (result == WriteResult::Failed) return;
    load_graph();
    // A growth entry is recorded for each relation removed along with the node.
    for (const CharacterRelation& relation : removed) record_relation_change(relation, std::nullopt, names);
}

void RelationshipGraphPanel::delete_relation(const QString& relation_id) {
    if (!relation_index_.contains(relation_id) || !ready_to_change()) return;
    const CharacterRelation relation = relations_[relation_index_.value(relation_id)];
    const QHash<QString, QString> page_names = node_names();
    const QString question = QStringLiteral("確定刪除「") + panel_name_of(page_names, relation.source_node_id) +
                             QStringLiteral("／") + panel_name_of(page_names, relation.target_node_id) +
                             QStringLiteral("」的") + relation.relation_type + QStringLiteral("關係？");
    if (!prompter().question(this, QStringLiteral("確認刪除"), question)) return;

    QHash<QString, QString> names;
    std::optional<CharacterRelation> removed;
    const WriteResult result = write_graph([&](RelationshipGraph& stored) {
        names = panel_names_of(stored.nodes);
        for (const CharacterRelation& each : stored.relations)
            if (each.relation_id == relation_id) removed = each;
        // Declined when another writer already removed the relation; the page still reads again,
        // but no growth entry is recorded.
        return stored.relations.removeIf([&](const CharacterRelation& each) { return each.relation_id == relation_id; }) > 0;
    });
    if (result == WriteResult::Failed) return;
    load_graph();
    if (result == WriteResult::Saved) record_relation_change(removed, std::nullopt, names);
}

void RelationshipGraphPanel::edit_selected() {
    // Edits whatever selected_descriptor gives: the scene's selection first, then the list row.
    const std::optional<GraphItemDescriptor> selected = selected_descriptor();
    if (!selected) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取人物或關係線。"));
        return;
    }
    if (selected->kind == graph_item_tags::NODE) {
        edit_node(selected->id);
    } else {
        edit_relation(selected->id);
    }
}

void RelationshipGraphPanel::delete_selected() {
    // Deletes whatever selected_descriptor gives: the scene's selection first, then the list row.
    // The delete methods ask the author to confirm.
    const std::optional<GraphItemDescriptor> selected = selected_descriptor();
    if (!selected) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取人物或關係線。"));
        return;
    }
    if (selected->kind == graph_item_tags::NODE) {
        delete_node(selected->id);
    } else {
        delete_relation(selected->id);
    }
}

void RelationshipGraphPanel::record_relation_change(const std::optional<CharacterRelation>& before,
                                                    const std::optional<CharacterRelation>& after,
                                                    const QHash<QString, QString>& names) {
    // Without a growth service nothing is recorded, and data_changed is not emitted either.
    if (!growth_service_) return;
    // Every caller in this file passes at least one of the two. The after state names the entry
    // when there is one, the before state otherwise.
    const CharacterRelation& subject = after ? *after : *before;
    const QString display = panel_name_of(names, subject.source_node_id) + QStringLiteral("／") +
                            panel_name_of(names, subject.target_node_id);
    const QString before_text = before ? panel_change_text(*before, names) : QString();
    const QString after_text = after ? panel_change_text(*after, names) : QString();
    try {
        // A failure to record is logged through the service's own error record and is not passed
        // on to the caller.
        growth_service_->record_relation_change(subject.relation_id, display, before_text, after_text, GROWTH_SOURCE);
    } catch (const std::exception& error) {
        growth_service_->record_error(QStringLiteral("記錄人物關係變化"), error,
                                      {.entity_type = entity_types::RELATION,
                                       .entity_id = subject.relation_id,
                                       .entity_name = display});
    }
    // Emitted whether the recording succeeded or failed.
    emit data_changed();
}

// --- synchronisation ---

std::optional<GraphSyncResult> RelationshipGraphPanel::synchronize() {
    // Moves are saved first, so the synchronizer works on the positions the author sees.
    if (!flush_pending()) return std::nullopt;
    try {
        // Runs over all three stores: the characters, the entity links and this graph.
        return RelationshipGraphSynchronizer::synchronize_stores(character_repository_, link_repository_, repository_);
    } catch (const std::exception& error) {
        // Mostly a store that cannot be read, which the pages of that store have told already.
        store_failures::tell(this, QStringLiteral("人物關係圖同步失敗"), error_message(error));
        return std::nullopt;
    }
}

// For callers that only need to know whether the synchronisation ran.
bool RelationshipGraphPanel::sync_stored_graph() { return synchronize().has_value(); }

bool RelationshipGraphPanel::sync_from_linked_data(bool show_message) {
    const std::optional<GraphSyncResult> synced = synchronize();
    if (!synced) return false;
    const GraphSyncResult& result = *synced;
    // Reads only when the synchronisation changed the file. The summary is added to the counts
    // once that read is drawn, unless the read failed.
    load_graph(true);
    when_read([this, suffix = QStringLiteral("｜") + result.summary()] {
        if (!read_guard_.read_failed()) show_counts(suffix);
    });
    if (show_message)
        prompter().information(this, QStringLiteral("人物關係圖同步完成"),
                               result.summary() + QStringLiteral("\n\n人工建立的位置與既有關係均已保留。"));
    return true;
}

#include "moc_relationship_graph_panel.cpp"
