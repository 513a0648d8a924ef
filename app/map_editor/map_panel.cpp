/*
 * Runs the map page. build_ui lays out the canvas, list and details; read_store loads entries_
 * from the repository; rebuild_scene clears the canvas and refills it in slices through fill_,
 * painting once at the end. entries_ is the page's model: the list, the details and each shape's
 * tooltip come from it, and find returns pointers into it. List and canvas selections mirror each
 * other, with syncing_selection_ stopping the echo. Drags mark ids in moved_ids_ and restart
 * save_timer. Add, edit, duplicate and delete copy entries_, change the copy, save it whole
 * through save_list and reload; read_guard_ gates every write.
 */
#include "app/map_editor/map_panel.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/record_removed.h"
#include "app/common/text.h"
#include "app/map_editor/map_entry_dialog.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_view.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/record_removed_refusal.h"

#include <QComboBox>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Position of the kind in KIND_LABELS, used as the list's first sort key; a kind not listed ranks
// after every listed one.
int map_kind_rank(const QString& kind) {
    for (qsizetype i = 0; i < MapEntry::KIND_LABELS.size(); ++i)
        if (MapEntry::KIND_LABELS[i].first == kind) return static_cast<int>(i);
    return static_cast<int>(MapEntry::KIND_LABELS.size());
}

}  // namespace

MapPanel::MapPanel(MapRepository repository, QWidget* parent, FirstRead first_read)
    : QWidget(parent), repository_(std::move(repository)), read_guard_(QStringLiteral("地圖資料"), BookPaths::MAP_FILE) {
    // build_ui comes first because reload writes to status_label, the list and the scene; with the
    // deferred first read, the guard is marked as reading, so writes are refused until reload
    // runs.
    build_ui();
    if (first_read == FirstRead::AtOnce) reload();
    else read_guard_.set_reading(true);
}

MapPanel::~MapPanel() { disconnect_descendants(this); }

void MapPanel::build_ui() {
    auto* notice = new QLabel(QStringLiteral(
        "在地圖空白處按右鍵可新增地區、勢力範圍或城市；拖曳即可調整位置，滾輪可縮放。地圖會保存於目前這本書。"));
    notice->setWordWrap(true);

    add_region_button = new QPushButton(QStringLiteral("新增地區"));
    add_faction_button = new QPushButton(QStringLiteral("新增勢力"));
    add_city_button = new QPushButton(QStringLiteral("新增城市"));
    edit_button = new QPushButton(QStringLiteral("編輯選取"));
    delete_button = new QPushButton(QStringLiteral("刪除選取"));
    fit_button = new QPushButton(QStringLiteral("顯示全圖"));
    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(add_region_button);
    toolbar->addWidget(add_faction_button);
    toolbar->addWidget(add_city_button);
    toolbar->addStretch(1);
    toolbar->addWidget(edit_button);
    toolbar->addWidget(delete_button);
    toolbar->addWidget(fit_button);

    // The scene's rectangle is the same range, 0 to MAP_WIDTH by 0 to MAP_HEIGHT, that
    // MapGraphicsItem clamps centres to.
    scene = new QGraphicsScene(0, 0, MAP_WIDTH, MAP_HEIGHT, this);
    view = new MapView(scene);
    view->setMinimumSize(700, 460);

    auto* side = new QWidget;
    auto* side_layout = new QVBoxLayout(side);
    side_layout->addWidget(new QLabel(QStringLiteral("地圖項目")));
    kind_filter = new QComboBox;
    // The empty data of "全部項目" is what refresh_list treats as no filter.
    kind_filter->addItem(QStringLiteral("全部項目"), QString());
    kind_filter->addItem(QStringLiteral("只看地區"), MapEntry::REGION);
    kind_filter->addItem(QStringLiteral("只看勢力"), MapEntry::FACTION);
    kind_filter->addItem(QStringLiteral("只看城市"), MapEntry::CITY);
    side_layout->addWidget(kind_filter);
    list = new QListWidget;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    side_layout->addWidget(list, 1);
    side_layout->addWidget(new QLabel(QStringLiteral("詳細資料")));
    details = new QPlainTextEdit;
    details->setReadOnly(true);
    side_layout->addWidget(details, 1);
    auto* legend = new QLabel(QStringLiteral("圖例：橢圓＝地區｜虛線方框＝勢力範圍｜圓點＝城市"));
    legend->setWordWrap(true);
    side_layout->addWidget(legend);
    status_label = new QLabel;
    side_layout->addWidget(status_label);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(view);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({900, 280});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notice);
    layout->addLayout(toolbar);
    layout->addWidget(splitter, 1);

    // Single shot and restarted by each move: moves at 0, 200 and 400 ms give one save at 850 ms.
    save_timer = new QTimer(this);
    save_timer->setSingleShot(true);
    save_timer->setInterval(SAVE_DELAY_MS);
    connect(save_timer, &QTimer::timeout, this, &MapPanel::save_moved_positions);

    connect(add_region_button, &QPushButton::clicked, this, [this] { add_entry(MapEntry::REGION); });
    connect(add_faction_button, &QPushButton::clicked, this, [this] { add_entry(MapEntry::FACTION); });
    connect(add_city_button, &QPushButton::clicked, this, [this] { add_entry(MapEntry::CITY); });
    connect(edit_button, &QPushButton::clicked, this, &MapPanel::edit_selected);
    connect(delete_button, &QPushButton::clicked, this, &MapPanel::delete_selected);
    connect(fit_button, &QPushButton::clicked, this, &MapPanel::fit_map);
    // A filter change rebuilds only the list; the canvas keeps every shape.
    connect(kind_filter, &QComboBox::currentIndexChanged, this, &MapPanel::refresh_list);
    connect(list, &QListWidget::currentItemChanged, this, &MapPanel::list_row_changed);
    connect(list, &QListWidget::itemDoubleClicked, this, &MapPanel::edit_selected);
    connect(list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = list->itemAt(position);
        // A right-click on a row makes that row current first, so the menu's edit, duplicate and
        // delete act on it; the menu is freed after exec returns.
        if (item) list->setCurrentItem(item);
        QMenu* menu = create_list_menu(item);
        menu->exec(list->viewport()->mapToGlobal(position));
        menu->deleteLater();
    });
    connect(scene, &QGraphicsScene::selectionChanged, this, &MapPanel::scene_selection_changed);
    connect(view, &MapView::add_requested, this, [this](const QString& kind, double x, double y) { add_entry(kind, x, y); });
    connect(view, &MapView::edit_requested, this, &MapPanel::edit_entry);
    connect(view, &MapView::duplicate_requested, this, &MapPanel::duplicate_entry);
    connect(view, &MapView::delete_requested, this, &MapPanel::delete_entry);
    connect(view, &MapView::selected_requested, this, &MapPanel::select_entry);
}

// Parented to the panel; with no item, only the three add actions are offered.
QMenu* MapPanel::create_list_menu(QListWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("新增地區"), this, [this] { add_entry(MapEntry::REGION); });
    menu->addAction(QStringLiteral("新增勢力範圍"), this, [this] { add_entry(MapEntry::FACTION); });
    menu->addAction(QStringLiteral("新增城市"), this, [this] { add_entry(MapEntry::CITY); });
    if (!item) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("編輯地圖項目"), this, &MapPanel::edit_selected);
    menu->addAction(QStringLiteral("複製地圖項目"), this, &MapPanel::duplicate_selected);
    menu->addAction(QStringLiteral("刪除地圖項目"), this, &MapPanel::delete_selected);
    return menu;
}

bool MapPanel::reload() {
    // When pending moves fail to save, nothing is read, so the unsaved positions stay on the
    // canvas.
    if (!flush_pending()) {
        status_label->setText(QStringLiteral("地圖位置尚未成功儲存，未重新讀取地圖。"));
        return false;
    }
    // Reading and drawing a full map again costs far more than looking at the file.
    if (read_stamp_ == FileStamp::of(repository_.storage_path)) return true;
    read_store();
    return true;
}

void MapPanel::reload_discarding_moves() {
    // Unlike reload, there is no stamp check here: the store is always read again.
    save_timer->stop();
    moved_ids_.clear();
    read_store();
}

void MapPanel::read_store() {
    // Nothing of the previous list stays pending: its shapes are about to go.
    save_timer->stop();
    moved_ids_.clear();
    // Taken before loading: a write that lands during the load leaves the stamp different from the
    // file, so the next reload reads again instead of skipping that write.
    const FileStamp stamp = FileStamp::of(repository_.storage_path);
    try {
        entries_ = repository_.load_all();
        read_stamp_ = stamp;
        read_guard_.mark_read(this);
    } catch (const RuntimeError& error) {
        // entries_ is emptied and the stamp dropped, so the next reload reads whatever the file
        // looks like; rebuild_scene below then empties the canvas and the list too.
        entries_.clear();
        read_stamp_.reset();
        read_guard_.mark_failed(this, QStringLiteral("地圖讀取失敗"), error.message());
    }
    rebuild_scene();
}

void MapPanel::rebuild_scene() {
    // scene->clear deletes every shape, so graphics_items is emptied with it; the flag keeps the
    // selection handlers quiet while the selected shape goes.
    syncing_selection_ = true;
    scene->clear();
    graphics_items.clear();
    graphics_items.reserve(entries_.size());
    syncing_selection_ = false;
    // The list is cheap and shows the whole map at once; the canvas follows over several turns.
    refresh_list();
    // Until the canvas is drawn the page writes nothing. A failed read stays failed (the guard
    // refuses for that reason first).
    if (!read_guard_.read_failed()) read_guard_.set_reading(true);
    // The canvas paints once, when every shape is in: painting it after each pass would cost more
    // than the passes.
    view->hold_painting();
    fill_from_ = 0;
    // fill_ calls fill_pass until it returns true, and then calls fill_finished.
    fill_.start(this, [this] { return fill_pass(); }, [this] { fill_finished(); });
}

bool MapPanel::fill_pass() {
    const auto moved = [this](const QString& entry_id, double x, double y) { entry_moved(entry_id, x, y); };
    // Each pass places at most FILL_SHAPES_PER_PASS shapes from fill_from_ on: 150 entries are
    // placed as 60, 60 and 30, and the third pass returns true.
    for (int budget = FILL_SHAPES_PER_PASS; fill_from_ < entries_.size() && budget > 0; ++fill_from_, --budget) {
        const MapEntry& entry = entries_[fill_from_];
        auto* item = new MapGraphicsItem(entry, moved);
        scene->addItem(item);
        // An id seen twice keeps only the later shape in graphics_items, while both shapes stay in
        // the scene.
        graphics_items.insert(entry.entry_id, item);
    }
    // The counts cover every entry read, not just the shapes placed so far; the "繪製中…" suffix
    // marks the unfinished canvas.
    update_status_counts();
    return fill_from_ >= entries_.size();
}

// Also true after the last pass, while the view still draws in passes.
bool MapPanel::filling() const { return fill_.running() || view->drawing_in_passes(); }

void MapPanel::fill_finished() {
    // The reading mark is cleared only here, so writes are refused until every shape is placed;
    // the status is then updated once more.
    if (!read_guard_.read_failed()) read_guard_.set_reading(false);
    view->draw_in_passes();
    update_status_counts();
}

void MapPanel::refresh_list() {
    // The current row is remembered by id and restored after the rebuild; if the filter hides its
    // entry, no row is current.
    const QListWidgetItem* current_item = list->currentItem();
    const QString remembered = current_item ? current_item->data(ENTRY_ID_ROLE).toString() : QString();
    const QString shown_kind = kind_filter->currentData().toString();

    QList<const MapEntry*> sorted;
    sorted.reserve(entries_.size());
    for (const MapEntry& entry : std::as_const(entries_))
        if (shown_kind.isEmpty() || entry.kind == shown_kind) sorted.append(&entry);
    // Stable, so entries of one kind with equal names keep their store order; names compare by
    // code points, not by locale.
    std::stable_sort(sorted.begin(), sorted.end(), [](const MapEntry* a, const MapEntry* b) {
        const int a_rank = map_kind_rank(a->kind);
        const int b_rank = map_kind_rank(b->kind);
        if (a_rank != b_rank) return a_rank < b_rank;
        return text::compare_code_points(a->name, b->name) < 0;
    });

    // Blocks list_row_changed while rows are cleared and added; the details are refreshed
    // explicitly below instead.
    const QSignalBlocker blocker(list);
    list->clear();
    QListWidgetItem* current = nullptr;
    for (const MapEntry* entry : std::as_const(sorted)) {
        auto* item = new QListWidgetItem(MapEntry::kind_label(entry->kind) + QStringLiteral("｜") + entry->name, list);
        item->setData(ENTRY_ID_ROLE, entry->entry_id);
        if (!current && !remembered.isEmpty() && entry->entry_id == remembered) current = item;
    }
    if (current) list->setCurrentItem(current);
    // selected_entry prefers the canvas selection, so the details can show a selected shape whose
    // row the filter hides.
    const std::optional<MapEntry> selected = selected_entry();
    show_details(selected ? &*selected : nullptr);
}

void MapPanel::update_status_counts() {
    int regions = 0;
    int factions = 0;
    int cities = 0;
    for (const MapEntry& entry : std::as_const(entries_)) {
        if (entry.kind == MapEntry::REGION) ++regions;
        if (entry.kind == MapEntry::FACTION) ++factions;
        if (entry.kind == MapEntry::CITY) ++cities;
    }
    status_label->setText(QStringLiteral("地區 %1｜勢力 %2｜城市 %3").arg(regions).arg(factions).arg(cities) +
                          (fill_.running() ? QStringLiteral("｜繪製中…") : QString()));
}

void MapPanel::show_details(const MapEntry* entry) { details->setPlainText(entry ? entry->to_context() : QString()); }

void MapPanel::list_row_changed() {
    // Ignored while the page itself moves the selection, which would otherwise bounce back from
    // the canvas handler.
    if (syncing_selection_) return;
    const QListWidgetItem* item = list->currentItem();
    const QString entry_id = item ? item->data(ENTRY_ID_ROLE).toString() : QString();
    MapGraphicsItem* shape = graphics_items.value(entry_id);
    // The shape is selected alone. With no shape yet (still filling) or no current row, only the
    // details change, and an empty id clears them.
    if (shape && !shape->isSelected()) {
        syncing_selection_ = true;
        scene->clearSelection();
        shape->setSelected(true);
        syncing_selection_ = false;
    }
    show_details(find(entry_id));
}

void MapPanel::scene_selection_changed() {
    if (syncing_selection_) return;
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    // An empty selection leaves the list and the details as they are; of several selected items,
    // only the first is followed.
    if (selected.isEmpty()) return;
    const MapGraphicsItem* shape = MapGraphicsItem::enclosing(selected.first());
    if (!shape) return;
    const QString& entry_id = shape->entry_id();
    const QListWidgetItem* current = list->currentItem();
    // If the filter hides the entry's row, no row matches and the current row stays.
    if (!current || current->data(ENTRY_ID_ROLE).toString() != entry_id) {
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(ENTRY_ID_ROLE).toString() != entry_id) continue;
            syncing_selection_ = true;
            list->setCurrentRow(row);
            syncing_selection_ = false;
            break;
        }
    }
    show_details(find(entry_id));
}

void MapPanel::select_entry(const QString& entry_id) {
    MapGraphicsItem* shape = graphics_items.value(entry_id);
    // The flag spans both the canvas and the list changes, so neither handler echoes; the view
    // centres only on a shape that was not already selected.
    syncing_selection_ = true;
    if (shape && !shape->isSelected()) {
        scene->clearSelection();
        shape->setSelected(true);
        view->centerOn(shape);
    }
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(ENTRY_ID_ROLE).toString() != entry_id) continue;
        list->setCurrentRow(row);
        break;
    }
    syncing_selection_ = false;
    show_details(find(entry_id));
}

// The canvas selection comes first, then the list's current row; a copy is returned because
// callers save and reload, which replaces entries_.
std::optional<MapEntry> MapPanel::selected_entry() const {
    for (QGraphicsItem* item : scene->selectedItems())
        if (const MapGraphicsItem* shape = MapGraphicsItem::enclosing(item))
            if (const MapEntry* entry = find(shape->entry_id())) return *entry;
    if (const QListWidgetItem* item = list->currentItem())
        if (const MapEntry* entry = find(item->data(ENTRY_ID_ROLE).toString())) return *entry;
    return std::nullopt;
}

const MapEntry* MapPanel::find(const QString& entry_id) const {
    // A linear search; the pointer points into entries_ and stays valid only until entries_ is
    // replaced or grows.
    if (entry_id.isEmpty()) return nullptr;
    for (const MapEntry& entry : entries_)
        if (entry.entry_id == entry_id) return &entry;
    return nullptr;
}

void MapPanel::fit_map() {
    // Clears earlier zooming before fitting the whole canvas.
    view->resetTransform();
    view->fitInView(QRectF(0, 0, MAP_WIDTH, MAP_HEIGHT), Qt::KeepAspectRatio);
}

void MapPanel::entry_moved(const QString& entry_id, double x, double y) {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const MapEntry& each) { return each.entry_id == entry_id; });
    // A move of a shape whose entry is gone is ignored.
    if (entry == entries_.end()) return;
    entry->x = x;
    entry->y = y;
    entry->touch();
    moved_ids_.insert(entry_id);
    // Restarting pushes the save back to SAVE_DELAY_MS after this move.
    save_timer->start();
    // The tooltip and the details are rebuilt so that both show the new centre.
    if (MapGraphicsItem* shape = graphics_items.value(entry_id)) shape->setToolTip(entry->to_context());
    show_details(&*entry);
}

void MapPanel::save_moved_positions() {
    // The timer can fire after a flush has already written the moves. After a failure, the moves
    // stay pending and are tried again on the next move or flush.
    if (moved_ids_.isEmpty()) return;
    if (write_moved_positions()) status_label->setText(QStringLiteral("地圖位置已自動儲存"));
}

bool MapPanel::write_moved_positions() {
    // A refused write returns false with the moves still pending.
    if (!read_guard_.ensure_writable(this)) return false;
    QHash<QString, const MapEntry*> moved;
    // Ids whose entry is no longer in entries_ are left out.
    for (const QString& entry_id : std::as_const(moved_ids_))
        if (const MapEntry* entry = find(entry_id)) moved.insert(entry_id, entry);
    try {
        // Only the moved positions go onto the file as it is now: whatever another writer saved
        // since the page read the map stays.
        repository_.update([&moved](QList<MapEntry>& stored) {
            // Entries that were not moved keep what the file holds; the lambda reports whether it
            // set any entry.
            bool changed = false;
            for (MapEntry& entry : stored) {
                const MapEntry* position = moved.value(entry.entry_id);
                if (!position) continue;
                entry.x = position->x;
                entry.y = position->y;
                entry.updated_at = position->updated_at;
                changed = true;
            }
            return changed;
        });
    } catch (const std::exception& error) {
        // On any failure, the timer and moved_ids_ are left as they are, so the positions stay
        // pending.
        prompter().critical(this, QStringLiteral("地圖儲存失敗"), error_message(error));
        return false;
    }
    save_timer->stop();
    moved_ids_.clear();
    return true;
}

bool MapPanel::flush_pending() {
    if (moved_ids_.isEmpty()) return true;
    // Stopped so that the timer does not write the same moves again after this call.
    save_timer->stop();
    return write_moved_positions();
}

bool MapPanel::save_list(const QList<MapEntry>& entries, const QString& edited_id) {
    // The guard refuses before anything is written.
    if (!read_guard_.ensure_writable(this)) return false;
    try {
        // The whole given list is written, moved positions included; the lambda tells records
        // apart by entry_id.
        save_list_of_edit(repository_, repository_.storage_path, entries, edited_id,
                          [](const MapEntry& each) { return each.entry_id; });
    } catch (const RecordRemovedError&) {
        // The edited entry is gone from the store: the refusal runs and the page reloads, with
        // nothing written.
        refuse_edit_of_removed_record(this, [this] { reload(); });
        return false;
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("地圖儲存失敗"), error_message(error));
        return false;
    }
    // The whole list went out, the moved positions with it.
    entries_ = entries;
    save_timer->stop();
    moved_ids_.clear();
    return true;
}

void MapPanel::run_dialog(const QString& kind, double x, double y, const std::optional<MapEntry>& editing,
                          const std::function<bool(const MapEntry&)>& store) {
    MapEntryDialog dialog(kind, x, y, editing, this);
    dialog.save = store;
    // Queued with the dialog as its context, so the hook runs once exec's event loop starts, and
    // not at all if the dialog is gone first.
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    dialog.exec();
}

bool MapPanel::ensure_selected() {
    if (selected_entry()) return true;
    prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取地圖項目。"));
    return false;
}

void MapPanel::add_entry(const QString& kind, double x, double y) {
    if (!read_guard_.ensure_writable(this)) return;
    run_dialog(kind, x, y, std::nullopt, [this](const MapEntry& added) {
        // A copy of entries_ with the new entry appended is saved whole; returning false keeps the
        // form open, and after a success reload redraws the page from the file.
        QList<MapEntry> changed = entries_;
        changed.append(added);
        if (!save_list(changed)) return false;
        reload();
        return true;
    });
}

void MapPanel::edit_selected() {
    if (ensure_selected()) edit_entry(selected_entry()->entry_id);
}

void MapPanel::edit_entry(const QString& entry_id) {
    const MapEntry* found = find(entry_id);
    if (!found || !read_guard_.ensure_writable(this)) return;
    // Copied so that the form and the callback never rely on a pointer into entries_, which a
    // reload during the dialog would replace.
    const MapEntry before = *found;
    run_dialog(before.kind, before.x, before.y, before, [this](const MapEntry& after) {
        QList<MapEntry> changed = entries_;
        put_edit_in_place(changed, [&](const MapEntry& each) { return each.entry_id == after.entry_id; }, after);
        if (!save_list(changed, after.entry_id)) return false;
        reload();
        // Reselected because the reload rebuilt the canvas with no shape selected.
        select_entry(after.entry_id);
        return true;
    });
}

void MapPanel::duplicate_selected() {
    if (ensure_selected()) duplicate_entry(selected_entry()->entry_id);
}

void MapPanel::duplicate_entry(const QString& entry_id) {
    const MapEntry* found = find(entry_id);
    if (!found || !read_guard_.ensure_writable(this)) return;
    MapEntry::Init fields = *found;
    // The original's id and times are not carried over into the copy.
    fields.entry_id.clear();
    fields.created_at.clear();
    fields.updated_at.clear();
    // A long name is cut so that the copy still ends in the suffix and stays within the limit.
    fields.name = text::left(fields.name, MapEntry::MAX_NAME_LENGTH - text::length(COPY_SUFFIX)) + COPY_SUFFIX;
    // Moved 35 right and down but never past the canvas edge: an x of MAP_WIDTH − 10 becomes
    // MAP_WIDTH.
    fields.x = std::min<double>(fields.x + DUPLICATE_OFFSET, MAP_WIDTH);
    fields.y = std::min<double>(fields.y + DUPLICATE_OFFSET, MAP_HEIGHT);
    const MapEntry copy(std::move(fields));
    QList<MapEntry> changed = entries_;
    changed.append(copy);
    if (!save_list(changed)) return;
    reload();
    select_entry(copy.entry_id);
}

void MapPanel::delete_selected() {
    if (ensure_selected()) delete_entry(selected_entry()->entry_id);
}

void MapPanel::delete_entry(const QString& entry_id) {
    const MapEntry* found = find(entry_id);
    if (!found || !read_guard_.ensure_writable(this)) return;
    const QString question = QStringLiteral("確定刪除") + MapEntry::kind_label(found->kind) + QStringLiteral("「") +
                             found->name + QStringLiteral("」？");
    // A declined question leaves the page and the store unchanged.
    if (!prompter().question(this, QStringLiteral("確認刪除"), question)) return;
    QList<MapEntry> changed = entries_;
    // Removes every entry that carries this id.
    changed.removeIf([&](const MapEntry& each) { return each.entry_id == entry_id; });
    if (!save_list(changed)) return;
    reload();
}

#include "moc_map_panel.cpp"
