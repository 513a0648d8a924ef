/*
 * A Qt page for creating, editing and deleting links between catalog records, listed beside the
 * relationship-graph lines. Reading goes through read_stores (catalog first, then links). It runs
 * either at once on the GUI thread through reload_from, or in a background job through reload, and
 * in both cases the result ends in show_read, which sets snapshot_, references_ and links_ and
 * refills the choosers and the list. A write first passes ensure_writable. store_links then saves
 * the whole list before links_ is replaced, record_change logs the change to the growth service,
 * and data_changed is emitted. editing_link_id_ decides whether save_link adds a link or replaces
 * one.
 */
#include "app/entity_catalog/entity_link_panel.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_types.h"
#include "app/growth/growth_tracking_service.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString LINK_PANEL_SEPARATOR = QStringLiteral("｜");
const QString LINK_PANEL_GROWTH_SOURCE = QStringLiteral("聯動中心");
constexpr qsizetype LINK_PANEL_SUMMARY_LENGTH = 80;
constexpr int LINK_PANEL_DESCRIPTION_HEIGHT = 80;
// Minimum width, in characters, of the four end choosers.
constexpr int LINK_PANEL_CHOOSER_LENGTH = 8;

// A type chooser beside its record chooser, the record side twice as wide.
QWidget* link_panel_end_row(QComboBox* type_combo, QComboBox* record_combo) {
    // The row has no parent here; the form takes ownership of it through addRow.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(type_combo, 1);
    layout->addWidget(record_combo, 2);
    return row;
}

}  // namespace

EntityLinkPanel::EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                                 std::shared_ptr<GrowthTrackingService> growth_service, QWidget* parent)
    : EntityLinkPanel(project_root, std::move(repository), std::move(growth_service), nullptr, FirstRead::AtOnce,
                      parent) {}

// The novel is used only by the first read inside the constructor and is not kept, so it only
// needs to live until the constructor returns.
EntityLinkPanel::EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                                 std::shared_ptr<GrowthTrackingService> growth_service,
                                 const NovelDocument& opened_novel, QWidget* parent)
    : EntityLinkPanel(project_root, std::move(repository), std::move(growth_service), &opened_novel,
                      FirstRead::AtOnce, parent) {}

EntityLinkPanel::EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                                 std::shared_ptr<GrowthTrackingService> growth_service, FirstRead first_read,
                                 QWidget* parent)
    : EntityLinkPanel(project_root, std::move(repository), std::move(growth_service), nullptr, first_read, parent) {}

EntityLinkPanel::EntityLinkPanel(const QString& project_root, EntityLinkRepository repository,
                                 std::shared_ptr<GrowthTrackingService> growth_service,
                                 const NovelDocument* opened_novel, FirstRead first_read, QWidget* parent)
    : QWidget(parent),
      project_root_(project_root),
      repository_(std::move(repository)),
      growth_service_(std::move(growth_service)),
      links_guard_(QStringLiteral("聯動資料"), BookPaths::ENTITY_LINKS_FILE),
      refresh_(BackgroundRefresh::at_once(this)) {
    // The widgets must exist first, because the first read writes into them through show_read.
    build_ui();
    if (first_read == FirstRead::AtOnce) reload_from(opened_novel);
    else links_guard_.set_reading(true);
}

EntityLinkPanel::~EntityLinkPanel() { disconnect_descendants(this); }

void EntityLinkPanel::build_ui() {
    auto* title = new QLabel(QStringLiteral("小說資料聯動中心"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    auto* notice = new QLabel(QStringLiteral("把人物、地圖、人物關係、裝備、物品、怪物、勢力、事件、技能等資料建立明確連結。"
                                             "AI 創作時會一起讀取，避免只靠名稱猜測。"));
    notice->setWordWrap(true);

    source_type_combo = new QComboBox;
    source_record_combo = new QComboBox;
    target_type_combo = new QComboBox;
    target_record_combo = new QComboBox;
    // Sized by a fixed length rather than by their longest item: a chooser of a few thousand
    // records with summaries would otherwise measure every one of them and widen the page.
    for (QComboBox* combo : {source_type_combo, source_record_combo, target_type_combo, target_record_combo}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(LINK_PANEL_CHOOSER_LENGTH);
    }
    relation_combo = new QComboBox;
    relation_combo->setEditable(true);
    // Editable, so any relation can be typed; the first common relation is preselected.
    relation_combo->addItems(COMMON_RELATIONS);
    relation_combo->setCurrentIndex(0);
    description_edit = new QPlainTextEdit;
    description_edit->setMaximumHeight(LINK_PANEL_DESCRIPTION_HEIGHT);
    description_edit->setPlaceholderText(QStringLiteral("例如：角色平時隱藏這把武器，只有危急時才使用。"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("來源資料"), link_panel_end_row(source_type_combo, source_record_combo));
    form->addRow(QStringLiteral("關係"), relation_combo);
    form->addRow(QStringLiteral("目標資料"), link_panel_end_row(target_type_combo, target_record_combo));
    form->addRow(QStringLiteral("補充說明"), description_edit);

    swap_button = new QPushButton(QStringLiteral("交換來源與目標"));
    cancel_button = new QPushButton(QStringLiteral("取消編輯"));
    // Hidden until an edit starts; set_editing shows and hides it.
    cancel_button->hide();
    save_button = new QPushButton(QStringLiteral("新增聯動"));
    auto* form_buttons = new QHBoxLayout;
    form_buttons->addWidget(swap_button);
    form_buttons->addStretch();
    form_buttons->addWidget(cancel_button);
    form_buttons->addWidget(save_button);

    auto* list_side = new QWidget;
    auto* list_layout = new QVBoxLayout(list_side);
    list_layout->addWidget(new QLabel(QStringLiteral("全部聯動與人物關係")));
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("搜尋人物、裝備、地點或關係..."));
    list_layout->addWidget(search_edit);
    list = new QListWidget;
    // Uniform sizes spare the list from measuring each row, which matters for long link lists.
    list->setUniformItemSizes(true);
    list_layout->addWidget(list, 1);
    edit_button = new QPushButton(QStringLiteral("編輯聯動"));
    delete_button = new QPushButton(QStringLiteral("刪除聯動"));
    refresh_button = new QPushButton(QStringLiteral("更新所有資料"));
    auto* list_buttons = new QHBoxLayout;
    list_buttons->addWidget(edit_button);
    list_buttons->addWidget(delete_button);
    list_buttons->addStretch();
    list_buttons->addWidget(refresh_button);
    list_layout->addLayout(list_buttons);
    status_label = new QLabel;
    status_label->setWordWrap(true);
    list_layout->addWidget(status_label);

    auto* detail_side = new QWidget;
    auto* detail_layout = new QVBoxLayout(detail_side);
    detail_layout->addWidget(new QLabel(QStringLiteral("聯動詳細資料")));
    detail_text = new QPlainTextEdit;
    detail_text->setReadOnly(true);
    detail_layout->addWidget(detail_text, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(list_side);
    splitter->addWidget(detail_side);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(notice);
    layout->addLayout(form);
    layout->addLayout(form_buttons);
    layout->addWidget(splitter, 1);

    // Changing a type refills its record chooser. fill_type_combos blocks these signals while
    // refilling, so it calls fill_record_combo itself afterwards.
    connect(source_type_combo, &QComboBox::currentIndexChanged, this,
            [this] { fill_record_combo(source_type_combo, source_record_combo); });
    connect(target_type_combo, &QComboBox::currentIndexChanged, this,
            [this] { fill_record_combo(target_type_combo, target_record_combo); });
    // Every keystroke rebuilds the list with the new filter.
    connect(search_edit, &QLineEdit::textChanged, this, &EntityLinkPanel::refresh_list);
    connect(list, &QListWidget::currentItemChanged, this, &EntityLinkPanel::show_selected);
    connect(list, &QListWidget::itemDoubleClicked, this, &EntityLinkPanel::edit_selected);
    connect(swap_button, &QPushButton::clicked, this, &EntityLinkPanel::swap_endpoints);
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_edit(); });
    connect(save_button, &QPushButton::clicked, this, &EntityLinkPanel::save_link);
    connect(edit_button, &QPushButton::clicked, this, &EntityLinkPanel::edit_selected);
    connect(delete_button, &QPushButton::clicked, this, &EntityLinkPanel::delete_selected);
    connect(refresh_button, &QPushButton::clicked, this, &EntityLinkPanel::reload);
}

EntityLinkPanel::Read EntityLinkPanel::read_stores(EntityCatalog& catalog, const EntityLinkRepository& repository,
                                                   const NovelDocument* novel) {
    Read read;
    try {
        // With a novel given, chapters come from it instead of from the novel store.
        read.snapshot = novel ? catalog.load(*novel) : catalog.load();
    } catch (const std::exception& error) {
        read.catalog_error = error_message(error);
        return read;
    }
    try {
        read.links = repository.load_all();
    } catch (const std::exception& error) {
        read.links_error = error_message(error);
    }
    return read;
}

void EntityLinkPanel::reload() {
    // Without background refreshing, the read happens synchronously on the GUI thread.
    if (!refresh_->in_background()) {
        reload_from(nullptr);
        return;
    }
    status_label->setText(QStringLiteral("更新中…"));
    // The link guard is marked as reading for as long as the job runs, and show_read marks it
    // again once the result is back.
    links_guard_.set_reading(true);
    refresh_->request(
        [root = project_root_, repository = repository_, novel = novel_snapshot_](const JobContext&) {
            Read read;
            try {
                // A catalog of the job's own: the page's stays on the GUI thread.
                EntityCatalog catalog(root);
                const std::shared_ptr<const NovelDocument> document = novel->get();
                return read_stores(catalog, repository, document.get());
            } catch (const std::exception& error) {
                read.catalog_error = error_message(error);
            }
            return read;
        },
        [this](Read read) { show_read(std::move(read)); });
}

void EntityLinkPanel::load_in_background(RefreshOrder* order, std::shared_ptr<StoreSnapshot<NovelDocument>> novel) {
    // Kept so that every later background reload reads chapters from the same store snapshot.
    novel_snapshot_ = std::move(novel);
    refresh_->run_in_background(order);
}

bool EntityLinkPanel::is_refreshing() const { return refresh_->is_refreshing(); }

void EntityLinkPanel::reload_from(const NovelDocument* novel) {
    Read read;
    try {
        // The catalog's registry reads the custom categories when it is built; a book whose
        // categories cannot be read still opens, and a later reload builds it.
        if (!catalog_) catalog_ = std::make_unique<EntityCatalog>(project_root_);
        read = read_stores(*catalog_, repository_, novel);
    } catch (const std::exception& error) {
        read.catalog_error = error_message(error);
    }
    show_read(std::move(read));
}

void EntityLinkPanel::show_read(Read read) {
    // Without a snapshot the previous snapshot_, references_, links_ and list stay shown;
    // catalog_error_ being set makes ensure_writable refuse edits until a read succeeds.
    if (!read.snapshot) {
        catalog_error_ = read.catalog_error;
        store_failures::report(this, QStringLiteral("聯動資料讀取失敗"), QString(), *catalog_error_);
        status_label->setText(*catalog_error_);
        return;
    }
    // The store failure is cleared only when one was reported by an earlier failed read.
    if (catalog_error_) store_failures::clear(this, QString());
    catalog_error_.reset();
    snapshot_ = std::move(read.snapshot);
    // References are rebuilt with the new snapshot even when the links fail below, so names follow
    // the current catalog.
    references_ = snapshot_->by_key();
    // On a link failure links_ keeps its old contents and the list is not rebuilt.
    if (read.links_error) {
        links_guard_.mark_failed(this, QStringLiteral("聯動資料讀取失敗"), *read.links_error);
        status_label->setText(*read.links_error);
        return;
    }
    links_ = std::move(read.links);
    links_guard_.mark_read(this);
    fill_type_combos();
    refresh_list();
    update_status();
}

void EntityLinkPanel::fill_type_combos() {
    QList<QPair<QString, QString>> types = snapshot_->types();
    // Stable, so types with equal labels keep their first-appearance order from types().
    std::stable_sort(types.begin(), types.end(), [](const auto& a, const auto& b) {
        return text::compare_code_points(a.second, b.second) < 0;
    });
    for (QComboBox* combo : {source_type_combo, target_type_combo}) {
        // The chosen type key survives the refill when it still exists; otherwise the first type
        // is chosen, or none (-1) when there are no types.
        const QString remembered = combo->currentData().toString();
        // Blocked so the clear and refill do not refill the record chooser halfway; both record
        // choosers are refilled once after the loop.
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (const auto& [key, label] : types) combo->addItem(label, key);
        const int found = combo->findData(remembered);
        combo->setCurrentIndex(found >= 0 ? found : (combo->count() > 0 ? 0 : -1));
    }
    fill_record_combo(source_type_combo, source_record_combo);
    fill_record_combo(target_type_combo, target_record_combo);
}

void EntityLinkPanel::fill_record_combo(QComboBox* type_combo, QComboBox* record_combo) {
    const QString remembered = record_combo->currentData().toString();
    const QSignalBlocker blocker(record_combo);
    record_combo->clear();
    // Without a snapshot the record chooser is left empty.
    if (!snapshot_) return;
    const QString type = type_combo->currentData().toString();
    for (const EntityReference& reference : snapshot_->entities) {
        if (reference.entity_type != type) continue;
        QString shown = reference.name;
        if (!reference.summary.isEmpty())
            shown += LINK_PANEL_SEPARATOR + text::left(reference.summary, LINK_PANEL_SUMMARY_LENGTH);
        record_combo->addItem(shown, reference.entity_id);
    }
    const int found = record_combo->findData(remembered);
    // When the remembered id is gone, the chooser keeps whatever selection it took while being
    // filled.
    if (found >= 0) record_combo->setCurrentIndex(found);
}

bool EntityLinkPanel::select_data(QComboBox* combo, const QString& value) {
    // An empty value never selects anything, even if an item holds empty data.
    const int found = value.isEmpty() ? -1 : combo->findData(value);
    if (found < 0) return false;
    combo->setCurrentIndex(found);
    return true;
}

void EntityLinkPanel::choose_end(QComboBox* type_combo, QComboBox* record_combo, const EntityKey& key) {
    // A change of type refills the record chooser through the type chooser's signal.
    select_data(type_combo, key.first);
    // When the type was not found, this searches the record chooser as it currently stands; both
    // results are ignored.
    select_data(record_combo, key.second);
}

QString EntityLinkPanel::link_title(const EntityLink& link) const {
    const auto name_of = [this](const EntityKey& key) {
        const auto found = references_.constFind(key);
        // A key missing from the catalog shows DELETED_END, so links to removed records still get
        // a title.
        return found == references_.cend() ? DELETED_END : found->display_name();
    };
    return name_of(link.source_key()) + QStringLiteral(" —") + link.relation_type + QStringLiteral("→ ") +
           name_of(link.target_key());
}

bool EntityLinkPanel::has_missing_end(const EntityLink& link) const {
    return !references_.contains(link.source_key()) || !references_.contains(link.target_key());
}

void EntityLinkPanel::refresh_list() {
    if (!snapshot_) return;
    // Trimmed and case-folded once; an empty keyword lets every row through.
    const QString keyword = text::case_fold(text::trimmed(search_edit->text()));
    const QListWidgetItem* current = list->currentItem();
    // Kind and id are remembered so the same row can be selected again after the rebuild.
    const QVariant remembered_kind = current ? current->data(ROW_KIND_ROLE) : QVariant();
    const QString remembered_id = current ? current->data(ROW_ID_ROLE).toString() : QString();

    // Blocked so show_selected does not run for each row added; it runs once at the end.
    const QSignalBlocker blocker(list);
    list->setUpdatesEnabled(false);
    list->clear();
    QListWidgetItem* again = nullptr;
    const auto add_row = [&](const QString& text, RowKind kind, const QString& id) {
        auto* item = new QListWidgetItem(text, list);
        item->setData(ROW_KIND_ROLE, static_cast<int>(kind));
        item->setData(ROW_ID_ROLE, id);
        // Only the first matching row is taken.
        if (!again && remembered_kind == static_cast<int>(kind) && remembered_id == id) again = item;
    };
    for (const EntityLink& link : std::as_const(links_)) {
        const QString title = link_title(link);
        // Link rows match on their title plus their description.
        if (!keyword.isEmpty() && !text::case_fold(title + QLatin1Char(' ') + link.description).contains(keyword))
            continue;
        add_row(QStringLiteral("聯動｜") + title, RowKind::Link, link.link_id);
    }
    const QStringList& graph = snapshot_->graph_relationships;
    for (qsizetype index = 0; index < graph.size(); ++index) {
        // Empty lines are dropped and the rest joined with the separator. The row id is the index
        // into graph_relationships, so it only means something for the current snapshot.
        QStringList lines = graph[index].split(QLatin1Char('\n'));
        lines.removeAll(QString());
        const QString compact = lines.join(LINK_PANEL_SEPARATOR);
        if (!keyword.isEmpty() && !text::case_fold(compact).contains(keyword)) continue;
        add_row(QStringLiteral("人物關係圖｜") + compact, RowKind::GraphRelation, QString::number(index));
    }
    // Falls back to the first row; with no rows, setCurrentItem(nullptr) leaves nothing selected
    // and show_selected clears the details.
    if (!again && list->count() > 0) again = list->item(0);
    list->setCurrentItem(again);
    list->setUpdatesEnabled(true);
    show_selected();
}

// Returns false when no row has that id, e.g. when the search filter hides the link.
bool EntityLinkPanel::select_link(const QString& link_id) {
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->data(ROW_KIND_ROLE).toInt() != static_cast<int>(RowKind::Link) ||
            item->data(ROW_ID_ROLE).toString() != link_id)
            continue;
        list->setCurrentItem(item);
        list->scrollToItem(item);
        return true;
    }
    return false;
}

bool EntityLinkPanel::current_row_is_graph() const {
    const QListWidgetItem* item = list->currentItem();
    return item && item->data(ROW_KIND_ROLE).toInt() == static_cast<int>(RowKind::GraphRelation);
}

std::optional<EntityLink> EntityLinkPanel::current_link() const {
    const QListWidgetItem* item = list->currentItem();
    if (!item || current_row_is_graph()) return std::nullopt;
    const QString id = item->data(ROW_ID_ROLE).toString();
    // A copy found by id in links_; nullopt when the row's id is no longer among the links.
    for (const EntityLink& link : links_)
        if (link.link_id == id) return link;
    return std::nullopt;
}

void EntityLinkPanel::show_selected() {
    const QListWidgetItem* item = list->currentItem();
    if (!item || !snapshot_) {
        detail_text->clear();
        return;
    }
    if (current_row_is_graph()) {
        // The row id is parsed back to an index and bounds-checked against the current graph text.
        const qsizetype index = item->data(ROW_ID_ROLE).toString().toLongLong();
        const QStringList& graph = snapshot_->graph_relationships;
        if (index < 0 || index >= graph.size()) {
            detail_text->clear();
            return;
        }
        detail_text->setPlainText(QStringLiteral("【人物關係圖】\n") + graph[index] +
                                  QStringLiteral("\n\n請到「人物關係圖」頁面編輯或刪除。"));
        return;
    }
    const std::optional<EntityLink> link = current_link();
    if (!link) {
        detail_text->clear();
        return;
    }
    // The lookup returns nullopt for an end that is gone, which to_context receives as a missing
    // name.
    QStringList blocks = {link->to_context([this](const EntityKey& key) -> std::optional<QString> {
        const auto found = references_.constFind(key);
        if (found == references_.cend()) return std::nullopt;
        return found->display_name();
    })};
    const auto add_summary = [&](const QString& label, const EntityKey& key) {
        const auto found = references_.constFind(key);
        if (found != references_.cend() && !found->summary.isEmpty()) blocks.append(label + found->summary);
    };
    add_summary(QStringLiteral("來源摘要："), link->source_key());
    add_summary(QStringLiteral("目標摘要："), link->target_key());
    if (has_missing_end(*link)) blocks.append(QStringLiteral("提醒：這筆聯動含有已刪除的原始資料。"));
    detail_text->setPlainText(blocks.join(QStringLiteral("\n\n")));
}

void EntityLinkPanel::update_status(const QString& message) {
    if (!snapshot_) return;
    // Counts links with at least one end missing from the catalog; it appears in the status only
    // when above zero.
    const auto missing = std::count_if(links_.cbegin(), links_.cend(),
                                       [this](const EntityLink& link) { return has_missing_end(link); });
    QString status = QStringLiteral("跨資料聯動 ") + QString::number(links_.size()) + QStringLiteral("｜人物關係 ") +
                     QString::number(snapshot_->graph_relationships.size());
    if (missing > 0) status += QStringLiteral("｜待修正 ") + QString::number(missing);
    // A message is put in front of the counts, not in place of them.
    if (!message.isEmpty()) status = message + LINK_PANEL_SEPARATOR + status;
    status_label->setText(status);
}

void EntityLinkPanel::set_editing(std::optional<QString> link_id) {
    editing_link_id_ = std::move(link_id);
    save_button->setText(editing_link_id_ ? QStringLiteral("儲存修改") : QStringLiteral("新增聯動"));
    cancel_button->setVisible(editing_link_id_.has_value());
}

// The choosers keep their values; only the description is cleared, and only when clear_form is
// set.
void EntityLinkPanel::cancel_edit(bool clear_form) {
    set_editing(std::nullopt);
    if (clear_form) description_edit->clear();
}

bool EntityLinkPanel::ensure_writable() {
    // Checked before the link guard: a stale catalog alone is enough to refuse a write.
    if (catalog_error_) {
        prompter().warning(this, QStringLiteral("無法編輯"),
                           QStringLiteral("作品資料讀取失敗，為避免以舊的聯動清單覆蓋原檔，請修正後重新載入：\n") +
                               *catalog_error_);
        return false;
    }
    return links_guard_.ensure_writable(this);
}

bool EntityLinkPanel::store_links(const QList<EntityLink>& changed, const QString& failure_title) {
    try {
        repository_.save_all(changed);
    } catch (const std::exception& error) {
        prompter().critical(this, failure_title, error_message(error));
        return false;
    }
    // links_ changes only after the save succeeds, so a failed save leaves the page showing the
    // links as they were.
    links_ = changed;
    return true;
}

QString EntityLinkPanel::growth_text(const std::optional<EntityLink>& link) const {
    if (!link) return QString();
    if (link->description.isEmpty()) return link_title(*link);
    return link_title(*link) + LINK_PANEL_SEPARATOR + link->description;
}

void EntityLinkPanel::record_change(const std::optional<EntityLink>& before, const std::optional<EntityLink>& after) {
    if (!growth_service_) return;
    // `after` is preferred; a deletion has only `before`, so one of the two must be set.
    const EntityLink& link = after ? *after : *before;
    const QString name = link_title(link);
    try {
        growth_service_->record_relation_change(link.link_id, name, growth_text(before), growth_text(after),
                                                LINK_PANEL_GROWTH_SOURCE);
    } catch (const std::exception& error) {
        // The link is saved; the log only misses its record, which the error record names.
        growth_service_->record_error(QStringLiteral("記錄聯動變化"), error,
                                      {.entity_type = entity_types::RELATION, .entity_id = link.link_id, .entity_name = name});
    }
}

void EntityLinkPanel::save_link() {
    if (!ensure_writable()) return;
    std::optional<EntityLink> saved;
    try {
        // The values come straight from the choosers; Init raises ValueError when the form is
        // incomplete, and that error is only shown as information. A new link goes in with an
        // empty id.
        saved.emplace(EntityLink::Init{.source_type = source_type_combo->currentData().toString(),
                                       .source_id = source_record_combo->currentData().toString(),
                                       .relation_type = relation_combo->currentText(),
                                       .target_type = target_type_combo->currentData().toString(),
                                       .target_id = target_record_combo->currentData().toString(),
                                       .description = description_edit->toPlainText(),
                                       .link_id = editing_link_id_.value_or(QString())});
    } catch (const ValueError& error) {
        prompter().information(this, QStringLiteral("聯動資料未完成"), error.message());
        return;
    }
    QList<EntityLink> changed = links_;
    std::optional<EntityLink> before;
    if (editing_link_id_) {
        const auto found = std::find_if(changed.begin(), changed.end(),
                                        [&](const EntityLink& link) { return link.link_id == *editing_link_id_; });
        // The edited link went away meanwhile (another writer, read by a reload): nothing to update.
        if (found == changed.end()) {
            set_editing(std::nullopt);
            return;
        }
        before = *found;
        // The stored link's creation time is carried into the replacement before it replaces the
        // link in the copied list.
        saved->created_at = found->created_at;
        saved->touch();
        *found = *saved;
    } else {
        changed.append(*saved);
    }
    if (!store_links(changed, QStringLiteral("聯動儲存失敗"))) return;
    record_change(before, saved);
    // Leaves edit mode and clears the description before the list is rebuilt.
    cancel_edit(true);
    refresh_list();
    // May find nothing when the search filter hides the saved link.
    select_link(saved->link_id);
    update_status(QStringLiteral("聯動已儲存，小說 AI 會自動讀取"));
    emit data_changed();
}

void EntityLinkPanel::edit_selected() {
    if (!list->currentItem()) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取要編輯的聯動。"));
        return;
    }
    if (current_row_is_graph()) {
        prompter().information(this, QStringLiteral("人物關係圖資料"), QStringLiteral("這筆關係請到「人物關係圖」頁面編輯。"));
        return;
    }
    const std::optional<EntityLink> link = current_link();
    if (!link) return;
    // Refused because the chooser for a deleted end has no record to select.
    if (has_missing_end(*link)) {
        prompter().information(this, QStringLiteral("來源資料已刪除"),
                               QStringLiteral("這筆聯動含有已刪除資料，請刪除後重新建立。"));
        return;
    }
    set_editing(link->link_id);
    choose_end(source_type_combo, source_record_combo, link->source_key());
    choose_end(target_type_combo, target_record_combo, link->target_key());
    relation_combo->setCurrentText(link->relation_type);
    description_edit->setPlainText(link->description);
}

void EntityLinkPanel::delete_selected() {
    if (!list->currentItem()) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取要刪除的聯動。"));
        return;
    }
    if (current_row_is_graph()) {
        prompter().information(this, QStringLiteral("人物關係圖資料"), QStringLiteral("這筆關係請到「人物關係圖」頁面刪除。"));
        return;
    }
    const std::optional<EntityLink> link = current_link();
    // Selection checks come first so a missing selection is reported without the write checks
    // running.
    if (!link || !ensure_writable()) return;
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定刪除這筆資料聯動？原始人物、裝備或地圖資料不會被刪除。"), false))
        return;
    QList<EntityLink> changed = links_;
    // Removes every link with that id from the copy; links_ is untouched until the save succeeds.
    changed.removeIf([&](const EntityLink& each) { return each.link_id == link->link_id; });
    if (!store_links(changed, QStringLiteral("聯動刪除失敗"))) return;
    record_change(link, std::nullopt);
    cancel_edit(true);
    refresh_list();
    update_status(QStringLiteral("聯動已刪除，原始資料保持不變"));
    emit data_changed();
}

void EntityLinkPanel::swap_endpoints() {
    // Both ends are read before either changes, because choosing the source would otherwise
    // overwrite what is read as the target.
    const EntityKey source{source_type_combo->currentData().toString(), source_record_combo->currentData().toString()};
    const EntityKey target{target_type_combo->currentData().toString(), target_record_combo->currentData().toString()};
    choose_end(source_type_combo, source_record_combo, target);
    choose_end(target_type_combo, target_record_combo, source);
}

#include "moc_entity_link_panel.cpp"
