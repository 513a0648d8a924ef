/*
 * Runs the world page: a filterable list of entries beside a read-only view of the selected entry,
 * plus commands that change the list. Reads go through reload, either at once or, after
 * read_in_background, on a worker; the categories are always read first, and either failure clears
 * the list and marks its StoreReadGuard failed. Every writing command first passes
 * ensure_writable, copies entries_, changes the copy and hands the whole list to save_list, which
 * replaces entries_ only after the store accepted it. After a save, growth records are written; a
 * failure there never undoes the save.
 */
#include "app/world/world_panel.h"

#include "app/books/book_paths.h"
#include "app/cascade/cascade_clean_up_prompter.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/record_removed.h"
#include "app/common/text.h"
#include "app/entity_links/entity_types.h"
#include "app/growth/growth_tracking_service.h"
#include "app/ui/page_teardown.h"
#include "app/ui/page_lines.h"
#include "app/ui/prompter.h"
#include "app/ui/record_removed_refusal.h"
#include "app/world/custom_category_dialog.h"
#include "app/world/world_entry_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The book folder of a world file: <book>/data/world.json.
QString world_book_root(const QString& world_file) {
    // Two steps up from the file: "/books/a/data/world.json" gives "/books/a/data", then
    // "/books/a".
    return QFileInfo(QFileInfo(world_file).absolutePath()).absolutePath();
}

// The subject under which a failed growth record of this entry is logged.
GrowthErrorSubject world_subject(const WorldEntry& entry) {
    return {.entity_type = entity_types::world_type(entry.category), .entity_id = entry.entry_id,
            .entity_name = entry.name};
}

}  // namespace

// book_root_ is computed from repository_, so repository_ must be declared before it, as it is in
// the header.
WorldPanel::WorldPanel(WorldRepository repository, std::shared_ptr<GrowthTrackingService> growth_service,
                       std::shared_ptr<CascadeRelationshipService> cascade_service, QWidget* parent,
                       FirstRead first_read)
    : QWidget(parent),
      repository_(std::move(repository)),
      growth_service_(std::move(growth_service)),
      cascade_service_(std::move(cascade_service)),
      book_root_(world_book_root(repository_.storage_path())),
      categories_guard_(QStringLiteral("自訂分類"), BookPaths::CUSTOM_CATEGORIES_FILE),
      entries_guard_(QStringLiteral("設定資料"), BookPaths::WORLD_FILE),
      reader_(BackgroundRefresh::at_once(this)) {
    build_ui();
    // With a deferred first read the entries guard is put in the reading state, so writes wait
    // until the first reload().
    if (first_read == FirstRead::AtOnce) reload();
    else entries_guard_.set_reading(true);
}

WorldPanel::~WorldPanel() { disconnect_descendants(this); }

void WorldPanel::build_ui() {
    auto* list_side = new QWidget;
    auto* list_layout = new QVBoxLayout(list_side);
    list_layout->addWidget(new QLabel(QStringLiteral("設定分類")));
    category_filter = new QComboBox;
    list_layout->addWidget(category_filter);
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("搜尋名稱、標籤或設定內容..."));
    list_layout->addWidget(search_edit);
    list = new QListWidget;
    // One line per entry: a list of thousands then lays out without measuring every row.
    list->setUniformItemSizes(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list_layout->addWidget(list, 1);
    count_label = new QLabel(QStringLiteral("共 0 筆設定"));
    list_layout->addWidget(count_label);
    auto* buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("新增"));
    edit_button = new QPushButton(QStringLiteral("編輯"));
    delete_button = new QPushButton(QStringLiteral("刪除"));
    cascade_button = new QPushButton(QStringLiteral("清除連帶關係"));
    cascade_button->setToolTip(QStringLiteral("保留設定，只清除聯動及持有／使用者關係"));
    for (QPushButton* button : {add_button, edit_button, delete_button, cascade_button}) buttons->addWidget(button);
    list_layout->addLayout(buttons);
    manage_button = new QPushButton(QStringLiteral("管理自訂頁面／欄位"));
    list_layout->addWidget(manage_button);

    auto* detail_side = new QWidget;
    auto* detail_layout = new QVBoxLayout(detail_side);
    detail_title = new QLabel(QStringLiteral("請新增或選擇設定"));
    QFont title_font = detail_title->font();
    title_font.setPixelSize(20);
    title_font.setWeight(QFont::Bold);
    detail_title->setFont(title_font);
    detail_layout->addWidget(detail_title);
    detail_text = new QPlainTextEdit;
    detail_text->setReadOnly(true);
    detail_layout->addWidget(detail_text, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(list_side);
    splitter->addWidget(detail_side);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(category_filter, &QComboBox::currentIndexChanged, this, &WorldPanel::refresh_list);
    connect(search_edit, &QLineEdit::textChanged, this, &WorldPanel::refresh_list);
    connect(list, &QListWidget::currentItemChanged, this, &WorldPanel::show_selected);
    // The double-clicked row is made current first, because edit_entry works on the current row.
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list->setCurrentItem(item);
        edit_entry();
    });
    connect(add_button, &QPushButton::clicked, this, &WorldPanel::add_entry);
    connect(edit_button, &QPushButton::clicked, this, &WorldPanel::edit_entry);
    connect(delete_button, &QPushButton::clicked, this, &WorldPanel::delete_entry);
    connect(cascade_button, &QPushButton::clicked, this, &WorldPanel::delete_related_relationships);
    connect(manage_button, &QPushButton::clicked, this, &WorldPanel::manage_categories);
    // A right-click on a row selects it so the menu's actions apply to it; on empty space item is
    // null and the menu offers only adding. exec blocks until the menu closes, and the menu is
    // then deleted later.
    connect(list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = list->itemAt(position);
        if (item) list->setCurrentItem(item);
        QMenu* menu = create_context_menu(item);
        menu->exec(list->viewport()->mapToGlobal(position));
        menu->deleteLater();
    });
}

QMenu* WorldPanel::create_context_menu(QListWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("新增設定"), this, &WorldPanel::add_entry);
    // The entry actions are left out when no row was clicked, or when the row's id is no longer in
    // entries_.
    if (!item || !selected_entry()) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("編輯設定"), this, &WorldPanel::edit_entry);
    menu->addAction(QStringLiteral("複製設定"), this, &WorldPanel::duplicate_entry);
    menu->addAction(QStringLiteral("清除連帶關係（保留設定）"), this, &WorldPanel::delete_related_relationships);
    menu->addAction(QStringLiteral("刪除設定"), this, &WorldPanel::delete_entry);
    return menu;
}

QList<CategorySchema> WorldPanel::schemas() const {
    return schema_registry_ ? schema_registry_->schemas() : CATEGORY_SCHEMAS;
}

QString WorldPanel::label_of(const QString& category) const {
    // An unknown category shows its raw key, e.g. an entry of a removed custom category "rune" is
    // listed as "[rune]".
    const CategorySchema* schema = schema_registry_ ? find_category_schema(schema_registry_->schemas(), category)
                                                    : find_category_schema(CATEGORY_SCHEMAS, category);
    return schema ? schema->label : category;
}

QString WorldPanel::filter_key() const {
    const QString key = category_filter->currentData().toString();
    // A filter row whose data is empty counts as every category.
    return key.isEmpty() ? ALL_CATEGORIES : key;
}

// The list is emptied whichever file failed, so nothing stale is shown or saved.
void WorldPanel::fail_read(StoreReadGuard& guard, const QString& message) {
    entries_.clear();
    guard.mark_failed(this, QStringLiteral("讀取失敗"), message);
}

// The first success builds the registry from the book folder; later calls reload that same
// registry.
bool WorldPanel::read_categories() {
    try {
        if (schema_registry_)
            schema_registry_->reload();
        else
            schema_registry_.emplace(book_root_);
        categories_guard_.mark_read(this);
        return true;
    } catch (const RuntimeError& error) {
        // A registry that read before keeps its table for the labels; nothing may be written.
        fail_read(categories_guard_, error.message());
        return false;
    }
}

void WorldPanel::reload() {
    // The filter key is remembered before the filter is rebuilt, so the chosen category survives a
    // reload while it still exists.
    const QString remembered = filter_key();
    if (reader_->in_background()) {
        read_entries_in_background(remembered);
        return;
    }
    // Entries are read only after the categories succeeded; if the categories fail, fail_read has
    // already emptied the list.
    if (read_categories()) {
        try {
            entries_ = repository_.load_all();
            entries_guard_.mark_read(this);
        } catch (const RuntimeError& error) {
            fail_read(entries_guard_, error.message());
        }
    }
    // The filter and list are rebuilt after success and failure alike, so a failure shows an empty
    // list.
    rebuild_filter(remembered);
    refresh_list();
}

void WorldPanel::read_entries_in_background(const QString& remembered) {
    entries_guard_.set_reading(true);
    reading_line::show(this, repository_.storage_path());
    // The categories are a small file read when the entries are in; the entries, which may be
    // large, are read on the worker.
    reader_->request([repository = repository_](const JobContext&) { return repository.load_all(); },
                     [this, remembered](QList<WorldEntry> entries) {
                         reading_line::hide(this);
                         // If the categories fail when the entries arrive, the entries just read
                         // are discarded and the list stays empty.
                         if (read_categories()) {
                             entries_ = std::move(entries);
                             entries_guard_.mark_read(this);
                         }
                         rebuild_filter(remembered);
                         refresh_list();
                     });
}

void WorldPanel::read_in_background(RefreshOrder* order) {
    reader_->run_in_background(order);
    // On a worker failure the categories are still read, so a category failure shows its own box;
    // otherwise the entries guard fails with the worker's message.
    connect(reader_, &BackgroundRefresh::failed, this, [this](const QString& message) {
        reading_line::hide(this);
        const QString remembered = filter_key();
        if (read_categories()) fail_read(entries_guard_, message);
        rebuild_filter(remembered);
        refresh_list();
    });
}

bool WorldPanel::is_refreshing() const { return reader_->is_refreshing(); }

void WorldPanel::rebuild_filter(const QString& key) {
    // Blocking signals keeps clear() and each addItem from running refresh_list; callers refresh
    // once themselves.
    const QSignalBlocker blocker(category_filter);
    category_filter->clear();
    category_filter->addItem(QStringLiteral("全部設定"), ALL_CATEGORIES);
    for (const CategorySchema& schema : schemas())
        category_filter->addItem(schema.custom ? QStringLiteral("自訂｜") + schema.label : schema.label, schema.key);
    const int index = category_filter->findData(key);
    // A key that no longer exists, such as a deleted custom category, falls back to row 0, "全部設定".
    category_filter->setCurrentIndex(index >= 0 ? index : 0);
}

// Blocking signals here and then refreshing explicitly gives exactly one refresh, even when the
// index does not change and the combo would emit nothing.
void WorldPanel::set_filter(const QString& key) {
    {
        const QSignalBlocker blocker(category_filter);
        const int index = category_filter->findData(key);
        category_filter->setCurrentIndex(index >= 0 ? index : 0);
    }
    refresh_list();
}

void WorldPanel::refresh_list() {
    // The selection is remembered by id and restored after the rebuild; if that entry is filtered
    // out, the first row is chosen, or none on an empty list.
    const std::optional<QString> remembered = selected_entry_id();
    const QString category = filter_key();
    const QString keyword = search_edit->text();
    QListWidgetItem* current = nullptr;
    {
        // Signals are blocked so clearing and refilling do not call show_selected once per change;
        // it runs once below.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const WorldEntry& entry : entries_) {
            if (category != ALL_CATEGORIES && entry.category != category) continue;
            if (!entry.matches(keyword)) continue;
            auto* item = new QListWidgetItem(QStringLiteral("[") + label_of(entry.category) + QStringLiteral("] ") + entry.name,
                                             list);
            item->setData(ENTRY_ID_ROLE, entry.entry_id);
            if (!current && remembered && entry.entry_id == *remembered) current = item;
        }
        if (!current && list->count() > 0) current = list->item(0);
        list->setCurrentItem(current);
    }
    show_selected();
    // Shows the visible and total counts, e.g. "顯示 3／全部 10 筆" when 3 of 10 entries match.
    count_label->setText(QStringLiteral("顯示 ") + QString::number(list->count()) + QStringLiteral("／全部 ") +
                         QString::number(entries_.size()) + QStringLiteral(" 筆"));
}

std::optional<QString> WorldPanel::selected_entry_id() const {
    const QListWidgetItem* item = list->currentItem();
    if (!item) return std::nullopt;
    return item->data(ENTRY_ID_ROLE).toString();
}

// A linear search by id; a row whose id is missing from entries_ gives nothing.
std::optional<WorldEntry> WorldPanel::selected_entry() const {
    const std::optional<QString> id = selected_entry_id();
    if (!id) return std::nullopt;
    for (const WorldEntry& entry : entries_)
        if (entry.entry_id == *id) return entry;
    return std::nullopt;
}

bool WorldPanel::select_entry(const QString& entry_id) {
    {
        // The search is cleared without a signal, so set_filter's single refresh sees both the
        // empty search and every category.
        const QSignalBlocker blocker(search_edit);
        search_edit->clear();
    }
    set_filter(ALL_CATEGORIES);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->data(ENTRY_ID_ROLE).toString() != entry_id) continue;
        list->setCurrentItem(item);
        list->scrollToItem(item);
        return true;
    }
    return false;
}

// Only fields the category's schema names are shown, in schema order, and blank values are
// skipped; an entry of an unknown category shows only its tags.
void WorldPanel::show_selected() {
    const std::optional<WorldEntry> entry = selected_entry();
    if (!entry) {
        clear_details();
        return;
    }
    detail_title->setText(label_of(entry->category) + QStringLiteral("｜") + entry->name);
    QStringList blocks;
    if (!entry->tags.isEmpty()) blocks.append(QStringLiteral("標籤：") + entry->tags.join(QStringLiteral("、")));
    const CategorySchema* schema = find_category_schema(schemas(), entry->category);
    if (schema) {
        for (const auto& [key, label] : schema->fields) {
            const QString value = text::trimmed(entry->field(key));
            if (!value.isEmpty()) blocks.append(QStringLiteral("【") + label + QStringLiteral("】\n") + value);
        }
    }
    detail_text->setPlainText(blocks.isEmpty() ? QStringLiteral("尚未填寫詳細內容") : blocks.join(QStringLiteral("\n\n")));
}

void WorldPanel::clear_details() {
    detail_title->setText(QStringLiteral("請新增或選擇設定"));
    detail_text->clear();
}

void WorldPanel::run_dialog(const QString& category, const std::optional<WorldEntry>& editing,
                            const std::function<bool(const WorldEntry&)>& store) {
    // The dialog is a stack object and exec() is modal, so the store callback runs while this call
    // is still on the stack.
    WorldEntryDialog dialog(category, editing, schemas(), this);
    dialog.save = store;
    // A zero-delay timer runs the hook inside exec's event loop, once the dialog is running; with
    // the dialog as context, the timer is dropped if the dialog is gone.
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    dialog.exec();
}

bool WorldPanel::ensure_writable() {
    // The categories are checked first and && stops there, so at most one refusal box appears.
    return categories_guard_.ensure_writable(this) && entries_guard_.ensure_writable(this);
}

bool WorldPanel::save_list(const QList<WorldEntry>& entries, const QString& edited_id) {
    // A page whose read failed holds nothing it may write over the author's file.
    if (!ensure_writable()) return false;
    try {
        save_list_of_edit(repository_, repository_.storage_path(), entries, edited_id,
                          [](const WorldEntry& each) { return each.entry_id; });
    } catch (const RecordRemovedError&) {
        // An edit of an entry that was removed from the store is refused, and the page reads the
        // store again.
        refuse_edit_of_removed_record(this, [this] { reload(); });
        return false;
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        // After any other failure the page reads again, so it shows what the store actually holds.
        reload();
        return false;
    }
    // The page's copy changes only after a successful save, so a failed save leaves entries_ as it
    // was.
    entries_ = entries;
    return true;
}

void WorldPanel::record_change(const std::optional<WorldEntry>& before, const WorldEntry& after) {
    if (!growth_service_) return;
    try {
        growth_service_->record_world_change(before, after);
    } catch (const std::exception& error) {
        growth_service_->record_error(QStringLiteral("記錄設定成長"), error, world_subject(after));
        prompter().warning(this, QStringLiteral("設定已儲存"),
                           QStringLiteral("設定資料已儲存，但成長歷史記錄失敗：") + error_message(error));
    }
}

bool WorldPanel::ensure_selected() {
    if (selected_entry()) return true;
    prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請先選擇一筆設定。"));
    return false;
}

void WorldPanel::add_entry() {
    if (!ensure_writable()) return;
    const QString filter = filter_key();
    // With every category shown, a new entry starts in "item" (the dialog picks its first category
    // if that key is unknown). Returning false keeps the dialog open.
    run_dialog(filter == ALL_CATEGORIES ? QStringLiteral("item") : filter, std::nullopt, [this](const WorldEntry& added) {
        QList<WorldEntry> changed = entries_;
        changed.append(added);
        if (!save_list(changed)) return false;
        record_change(std::nullopt, added);
        // Switching to the added entry's category refreshes the list, so the new entry is visible.
        set_filter(added.category);
        return true;
    });
}

void WorldPanel::edit_entry() {
    if (!ensure_selected() || !ensure_writable()) return;
    const WorldEntry before = *selected_entry();
    // The form offers the fields of a category the registry knows; an entry of a category that
    // no longer exists would be rebuilt in another category's form, so it is not opened.
    if (!schema_registry_ || !schema_registry_->has_category(before.category)) {
        prompter().warning(this, QStringLiteral("無法編輯"),
                           QStringLiteral("「") + before.name + QStringLiteral("」所屬的分類（") + before.category +
                               QStringLiteral("）已不存在，無法開啟編輯；這筆設定的內容會原樣保留。"));
        return;
    }
    run_dialog(before.category, before, [this, before](const WorldEntry& after) {
        QList<WorldEntry> changed = entries_;
        put_edit_in_place(changed, [&](const WorldEntry& each) { return each.entry_id == before.entry_id; }, after);
        // Passing the edited id makes save_list refuse if the entry was removed from the store
        // meanwhile.
        if (!save_list(changed, before.entry_id)) return false;
        record_change(before, after);
        refresh_list();
        return true;
    });
}

void WorldPanel::duplicate_entry() {
    if (!ensure_selected() || !ensure_writable()) return;
    const WorldEntry original = *selected_entry();
    // The copy is built from category, name, fields and tags only; the row is later found by the
    // copy's own entry_id.
    const WorldEntry copy(original.category, original.name + QStringLiteral("（副本）"), original.fields, original.tags);
    QList<WorldEntry> changed = entries_;
    changed.append(copy);
    if (!save_list(changed)) return;
    record_change(std::nullopt, copy);
    {
        // The search is cleared so the copy's row is listed even when its name no longer matches
        // the keyword.
        const QSignalBlocker blocker(search_edit);
        search_edit->clear();
    }
    set_filter(copy.category);
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(ENTRY_ID_ROLE).toString() == copy.entry_id) list->setCurrentRow(row);
}

void WorldPanel::delete_entry() {
    if (!ensure_selected() || !ensure_writable()) return;
    const WorldEntry entry = *selected_entry();
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定要刪除「") + entry.name + QStringLiteral("」嗎？")))
        return;
    QList<WorldEntry> changed = entries_;
    // Every entry with this id is removed from the copy.
    changed.removeIf([&](const WorldEntry& each) { return each.entry_id == entry.entry_id; });
    if (!save_list(changed)) return;
    if (growth_service_) {
        try {
            growth_service_->record_event({.entity_type = entity_types::world_type(entry.category),
                                           .entity_id = entry.entry_id,
                                           .entity_name = entry.name,
                                           .event_type = QStringLiteral("刪除設定"),
                                           .before = QStringLiteral("設定資料已存在"),
                                           .after = QStringLiteral("設定資料已刪除"),
                                           .source = QStringLiteral("人工確認")});
        } catch (const std::exception& error) {
            // Unlike record_change, a failed deletion record is only logged; no box is shown.
            growth_service_->record_error(QStringLiteral("記錄設定變化"), error, world_subject(entry));
        }
    }
    refresh_list();
}

void WorldPanel::delete_related_relationships() {
    if (!ensure_selected()) return;
    const WorldEntry entry = *selected_entry();
    // Only references are cleared here, through the cascade service; the entry file is not
    // written, so ensure_writable is not checked. The callback re-reads the page and then tells
    // listeners that linked data changed.
    run_cascade_clean_up(this, cascade_service_.get(), entity_types::world_type(entry.category), entry.entry_id,
                         {.subject = QStringLiteral("「") + entry.name + QStringLiteral("」"),
                          .kept = QStringLiteral("原始設定仍保留")},
                         [this] {
                             reload();
                             emit linked_data_changed();
                         });
}

void WorldPanel::manage_categories() {
    if (!ensure_writable()) return;
    // The manager's guards judge by the entries as stored now, not by the page's copy.
    QList<WorldEntry> stored;
    try {
        // A fresh read, so the manager judges by the file as it is now and not by entries_.
        stored = repository_.load_all();
    } catch (const RuntimeError& error) {
        fail_read(entries_guard_, error.message());
        refresh_list();
        return;
    }
    {
        CustomCategoryManagerDialog manager(*schema_registry_, stored, this);
        if (on_manager_shown) QTimer::singleShot(0, &manager, [this, &manager] { on_manager_shown(&manager); });
        manager.exec();
    }
    const QString remembered = filter_key();
    // The result is not checked: a failure has already gone through fail_read, and the filter and
    // list are rebuilt either way.
    read_categories();
    rebuild_filter(remembered);
    refresh_list();
}

#include "moc_world_panel.cpp"
