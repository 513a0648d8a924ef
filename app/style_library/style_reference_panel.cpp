/*
 * Shows the article database as a filtered table whose model reads cells straight from the page's
 * index through the row positions in rows_, and edits, copies, toggles, deletes and analyses the
 * selected entry. Every list change is built from the page's whole list and goes through
 * save_list, which checks the read guard, writes the list and then reads the file again so the
 * table shows what was stored. An AI analysis runs in a background worker; its result is shown in
 * a preview, and only an accepted preview is written by write_analysis, which reads, changes,
 * backs up and saves the stored list under a path lock. While the worker runs or the preview is
 * open, is_busy holds, and both analysis buttons stay disabled.
 */
#include "app/style_library/style_reference_panel.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/path_lock.h"
#include "app/common/record_removed.h"
#include "app/common/text.h"
#include "app/style_library/own_work_analysis_worker.h"
#include "app/style_library/own_work_entry_analysis.h"
#include "app/style_library/own_work_preview_dialog.h"
#include "app/style_library/own_work_selection_dialog.h"
#include "app/style_library/style_library_backup.h"
#include "app/style_library/style_reference_dialog.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/record_removed_refusal.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order of these headers is the order of the cases in the model's data(), and their count sets
// the model's column count.
const QStringList REFERENCE_TABLE_HEADERS = {
    QStringLiteral("AI 使用"), QStringLiteral("創作方式"), QStringLiteral("資料性質"), QStringLiteral("作者"),
    QStringLiteral("作品"),    QStringLiteral("類型"),     QStringLiteral("風格分類"), QStringLiteral("文章字數"),
};
// The widths of the first six columns; the last one stretches.
constexpr int REFERENCE_COLUMN_WIDTHS[] = {85, 120, 140, 220, 120, 220};

QString yes_no(bool value) { return value ? QStringLiteral("是") : QStringLiteral("否"); }

QString or_default(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

// Runs a modal dialog, handing it to `shown` first when a test answers in place of the author.
template <typename Dialog>
int exec_reference_dialog(Dialog& dialog, const std::function<void(Dialog*)>& shown) {
    // The zero-delay timer fires only once exec() has started its event loop, so the hook gets the
    // dialog already open; capturing by reference holds because exec() blocks until the dialog
    // closes.
    if (shown) QTimer::singleShot(0, &dialog, [&dialog, &shown] { shown(&dialog); });
    return dialog.exec();
}

}  // namespace

// The rows are positions in the page's index; the cells are read from the entries when shown.
class StyleReferencePanel::EntryTableModel : public QAbstractTableModel {
public:
    // The model keeps references, not copies, to the panel's index and rows, so it must be reset
    // whenever rows_ is replaced and must not outlive the panel.
    EntryTableModel(const StyleReferenceIndex& index, const QList<qsizetype>& rows, QObject* parent)
        : QAbstractTableModel(parent), index_(index), rows_(rows) {}

    // An empty begin and end pair is enough: the data already changed outside the model, and the
    // reset makes every view read rows and cells again.
    void reset() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(REFERENCE_TABLE_HEADERS.size());
    }
    QVariant data(const QModelIndex& cell, int role) const override {
        // A row past rows_ gives no value, which covers a view that asks before the reset after a
        // shorter filter result.
        if (role != Qt::DisplayRole || !cell.isValid() || cell.row() >= rows_.size()) return {};
        const qsizetype position = rows_[cell.row()];
        const StyleReference& entry = index_.entries()[position];
        switch (cell.column()) {
        case 0: return yes_no(entry.enabled);
        case 1: return entry.guidance_mode_label();
        case 2: return entry.source_type_label();
        case 3: return entry.author;
        case 4: return entry.book_title;
        case 5: return entry.genre;
        case 6: return entry.style_categories.join(QStringLiteral("、"));
        // The length comes from the index's kept value, so painting a row does not count the code
        // points of a long article again.
        case 7: return QString::number(index_.article_length(position));
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // value() gives an empty string for a section past the header list rather than failing.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return REFERENCE_TABLE_HEADERS.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    const StyleReferenceIndex& index_;
    const QList<qsizetype>& rows_;
};

StyleReferencePanel::StyleReferencePanel(StyleReferenceRepository repository, QString project_root,
                                         std::shared_ptr<NovelProvider> provider,
                                         std::function<bool()> prepare_callback, QWidget* parent, FirstRead first_read)
    : QWidget(parent),
      repository_(std::move(repository)),
      project_root_(std::move(project_root)),
      provider_(std::move(provider)),
      prepare_callback_(std::move(prepare_callback)),
      read_guard_(QStringLiteral("小說文章資料庫"), BookPaths::STYLE_LIBRARY_FILE) {
    // Without a provider the analyzer stays empty, and both analysis actions then refuse with a
    // message.
    if (provider_) analyzer_.emplace(provider_);
    build_ui();
    // Otherwise the page starts marked as reading, holds no entries, and refuses writes until a
    // later reload() reads the file.
    if (first_read == FirstRead::AtOnce) reload();
    else read_guard_.set_reading(true);
}

StyleReferencePanel::~StyleReferencePanel() { disconnect_descendants(this); }

void StyleReferencePanel::build_ui() {
    auto* title = new QLabel(QStringLiteral("小說文章資料庫"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    auto* notice = new QLabel(QStringLiteral(
        "集中管理自己的小說與合法取得的其他作者文章，依題材、文風與標籤分類。資料庫保存原文，AI "
        "只檢索必要的高層風格證據；未啟用的資料不會交給 AI。"));
    notice->setWordWrap(true);

    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("全文搜尋作者、書名、文章、類型、分類或標籤"));
    source_filter = new QComboBox;
    source_filter->addItem(QStringLiteral("全部資料來源"), QString());
    for (const auto& [key, label] : SOURCE_TYPE_LABELS) source_filter->addItem(label, key);
    category_filter = new QComboBox;
    add_external_button = new QPushButton(QStringLiteral("新增外部作者文章"));
    add_own_button = new QPushButton(QStringLiteral("新增自己的文章"));
    analyze_own_button = new QPushButton(QStringLiteral("分析自己的文章"));
    analyze_selected_button = new QPushButton(QStringLiteral("AI 分析選取文章技巧"));
    stop_button = new QPushButton(QStringLiteral("停止分析"));
    stop_button->setEnabled(false);
    edit_button = new QPushButton(QStringLiteral("編輯"));
    delete_button = new QPushButton(QStringLiteral("刪除"));
    toggle_button = new QPushButton(QStringLiteral("切換 AI 參考"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(search_edit, 1);
    bar->addWidget(source_filter);
    bar->addWidget(category_filter);
    for (QPushButton* button : {add_external_button, add_own_button, analyze_own_button, analyze_selected_button,
                                stop_button, edit_button, delete_button, toggle_button})
        bar->addWidget(button);

    // The model is made on index_ and rows_ before the table gets it, so the table's selection
    // model exists for the connection below.
    model_ = new EntryTableModel(index_, rows_, this);
    table = new QTableView;
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int column = 0; column < static_cast<int>(std::size(REFERENCE_COLUMN_WIDTHS)); ++column)
        table->setColumnWidth(column, REFERENCE_COLUMN_WIDTHS[column]);

    detail_box = new QPlainTextEdit;
    detail_box->setReadOnly(true);
    detail_box->setMaximumHeight(DETAIL_MAX_HEIGHT);
    status_label = new QLabel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(notice);
    layout->addLayout(bar);
    layout->addWidget(table, 1);
    layout->addWidget(new QLabel(QStringLiteral("資料內容與 AI 引用預覽")));
    layout->addWidget(detail_box);
    layout->addWidget(status_label);

    // Each filter change recomputes the shown rows through refresh_table, which also clears the
    // detail box.
    connect(search_edit, &QLineEdit::textChanged, this, &StyleReferencePanel::refresh_table);
    connect(source_filter, &QComboBox::currentIndexChanged, this, &StyleReferencePanel::refresh_table);
    connect(category_filter, &QComboBox::currentIndexChanged, this, &StyleReferencePanel::refresh_table);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &StyleReferencePanel::show_selected);
    connect(table, &QTableView::doubleClicked, this, &StyleReferencePanel::edit_entry);
    connect(add_external_button, &QPushButton::clicked, this, &StyleReferencePanel::add_external_entry);
    connect(add_own_button, &QPushButton::clicked, this, &StyleReferencePanel::add_own_entry);
    connect(edit_button, &QPushButton::clicked, this, &StyleReferencePanel::edit_entry);
    connect(delete_button, &QPushButton::clicked, this, &StyleReferencePanel::delete_entry);
    connect(toggle_button, &QPushButton::clicked, this, &StyleReferencePanel::toggle_entry);
    connect(analyze_own_button, &QPushButton::clicked, this, &StyleReferencePanel::analyze_own_work);
    connect(analyze_selected_button, &QPushButton::clicked, this, &StyleReferencePanel::analyze_selected_entry);
    connect(stop_button, &QPushButton::clicked, this, &StyleReferencePanel::stop_analysis);
    // Right-clicking a row makes it current first, so the menu's entry actions act on the row
    // under the pointer; the menu is deleted after exec() returns.
    connect(table, &QTableView::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex cell = table->indexAt(position);
        if (cell.isValid()) table->setCurrentIndex(cell);
        QMenu* menu = create_context_menu(cell.isValid());
        menu->exec(table->viewport()->mapToGlobal(position));
        menu->deleteLater();
    });
}

QMenu* StyleReferencePanel::create_context_menu(bool on_entry) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("新增其他作者文章"), this, &StyleReferencePanel::add_external_entry);
    menu->addAction(QStringLiteral("新增自己的文章"), this, &StyleReferencePanel::add_own_entry);
    // Empty space below the rows offers only the two add actions.
    if (!on_entry) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("編輯小說文章資料"), this, &StyleReferencePanel::edit_entry);
    menu->addAction(QStringLiteral("複製小說文章資料"), this, &StyleReferencePanel::copy_entry);
    menu->addAction(QStringLiteral("切換是否提供給 AI"), this, &StyleReferencePanel::toggle_entry);
    menu->addAction(QStringLiteral("刪除小說文章資料"), this, &StyleReferencePanel::delete_entry);
    return menu;
}

void StyleReferencePanel::reload() {
    try {
        // A read failure leaves the page empty and marks the guard failed, so later writes are
        // refused by ensure_writable instead of overwriting the file with an empty list.
        index_.set_entries(repository_.load_all());
        read_guard_.mark_read(this);
    } catch (const RuntimeError& error) {
        index_.set_entries({});
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), error.message());
    }
    // The filters and the table are rebuilt after a failed read too, so the page never keeps rows
    // that point at entries it no longer holds.
    rebuild_category_filter();
    refresh_table();
}

void StyleReferencePanel::rebuild_category_filter() {
    // The chosen category is taken before the list is cleared; blocking signals keeps the clearing
    // and refilling from running refresh_table over and over.
    const QString chosen = category_filter->currentData().toString();
    const QSignalBlocker blocker(category_filter);
    category_filter->clear();
    category_filter->addItem(QStringLiteral("全部風格分類"), QString());
    // The preset categories come first in their own order, then each category or genre of the
    // entries that is not a preset.
    QStringList listed = STYLE_CATEGORY_OPTIONS;
    for (const QString& category : index_.categories())
        if (!listed.contains(category)) listed.append(category);
    for (const QString& category : listed) category_filter->addItem(category, category);
    // findData gives -1 when the chosen category no longer exists, and max() then falls back to
    // the first item, which shows all categories.
    category_filter->setCurrentIndex(std::max(0, category_filter->findData(chosen)));
}

void StyleReferencePanel::refresh_table() {
    // rows_ must be replaced before the reset, because the model reads it by reference.
    rows_ = index_.filter(search_edit->text(), source_filter->currentData().toString(),
                          category_filter->currentData().toString());
    model_->reset();
    const StyleReferenceCounts counts = index_.counts();
    status_label->setText(QStringLiteral("資料庫 %1 筆｜自己的作品 %2｜其他作者 %3｜文章共 %4 字｜AI 啟用 %5 筆")
                              .arg(counts.total)
                              .arg(counts.own_work)
                              .arg(counts.external_author)
                              .arg(text::with_thousands(counts.article_characters))
                              .arg(counts.enabled));
    // The current row may now show a different entry, so the old detail is dropped until the
    // selection changes again.
    detail_box->clear();
}

// Copies of the entries the table shows now, in table order.
QList<StyleReference> StyleReferencePanel::filtered_entries() const {
    QList<StyleReference> shown;
    shown.reserve(rows_.size());
    for (const qsizetype position : rows_) shown.append(entries()[position]);
    return shown;
}

// answering_ covers the time the preview is open, after the worker has finished running.
bool StyleReferencePanel::is_busy() const { return (worker_ && worker_->is_running()) || answering_; }

std::optional<StyleReference> StyleReferencePanel::selected_entry() const {
    const QModelIndex current = table->currentIndex();
    // A current index left from before a refresh may point past the new rows, so it is checked
    // against rows_.
    if (!current.isValid() || current.row() >= rows_.size()) return std::nullopt;
    // A copy is returned, so it stays valid when a save reloads the list.
    return entries()[rows_[current.row()]];
}

// Only the rows the filters show are searched; an entry hidden by the filters gives false and
// changes nothing.
bool StyleReferencePanel::select_entry(const QString& reference_id) {
    for (qsizetype row = 0; row < rows_.size(); ++row) {
        if (entries()[rows_[row]].reference_id != reference_id) continue;
        table->setCurrentIndex(model_->index(static_cast<int>(row), 0));
        return true;
    }
    return false;
}

// The length is counted in code points; the mark "…" is added only when the article is longer than
// the preview, so an article exactly ARTICLE_PREVIEW_CHARS long shows whole without it.
QString StyleReferencePanel::detail_text(const StyleReference& entry) {
    const qsizetype article_length = text::length(entry.article_text);
    QString preview = QStringLiteral("文章預覽：無");
    if (!entry.article_text.isEmpty()) {
        preview = QStringLiteral("文章預覽：") + text::left(entry.article_text, ARTICLE_PREVIEW_CHARS);
        if (article_length > ARTICLE_PREVIEW_CHARS) preview += QStringLiteral("…");
    }
    const QString none = QStringLiteral("未設定");
    return QStringList{
        QStringLiteral("作者：") + entry.author,
        QStringLiteral("書名：") + entry.book_title,
        QStringLiteral("資料性質：") + entry.source_type_label(),
        QStringLiteral("創作使用方式：") + entry.guidance_mode_label(),
        QStringLiteral("類型：") + or_default(entry.genre, none),
        QStringLiteral("風格分類：") + or_default(entry.style_categories.join(QStringLiteral("、")), none),
        QStringLiteral("搜尋標籤：") + or_default(entry.tags.join(QStringLiteral("、")), none),
        QStringLiteral("來源：") + or_default(entry.source, none),
        QStringLiteral("提供給 AI：") + yes_no(entry.enabled),
        QStringLiteral("風格特徵：") + or_default(entry.style_traits, QStringLiteral("未填寫")),
        QStringLiteral("短篇節錄：") + or_default(entry.excerpt, QStringLiteral("無")),
        QStringLiteral("資料庫文章：") + text::with_thousands(article_length) + QStringLiteral(" 字"),
        preview,
        QStringLiteral("備註：") + or_default(entry.notes, QStringLiteral("無")),
    }.join(QLatin1Char('\n'));
}

void StyleReferencePanel::show_selected() {
    const std::optional<StyleReference> entry = selected_entry();
    if (!entry) {
        detail_box->clear();
        return;
    }
    detail_box->setPlainText(detail_text(*entry));
}

std::optional<StyleReference> StyleReferencePanel::ensure_selected() {
    std::optional<StyleReference> entry = selected_entry();
    if (!entry) prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取一筆小說文章資料。"));
    return entry;
}

bool StyleReferencePanel::save_list(const QList<StyleReference>& changed, const QString& edited_id) {
    // A page whose read failed holds nothing it may write over the author's file.
    if (!read_guard_.ensure_writable(this)) return false;
    try {
        // The ids tell the save which stored record is the edited one; a record that has gone
        // raises RecordRemovedError instead of being written back.
        save_list_of_edit(repository_, repository_.storage_path, changed, edited_id,
                          [](const StyleReference& each) { return each.reference_id; });
    } catch (const RecordRemovedError&) {
        // The refusal reads the file again, so the page drops the removed entry; returning false
        // keeps the form open.
        refuse_edit_of_removed_record(this, [this] { reload(); });
        return false;
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        return false;
    }
    // A successful save reads the file again, so the page shows the list as stored; true lets the
    // form close.
    reload();
    return true;
}

void StyleReferencePanel::run_dialog(
    const std::optional<StyleReference>& editing, const QString& source_type,
    const std::function<QList<StyleReference>(QList<StyleReference>, const StyleReference&)>& changed) {
    if (!read_guard_.ensure_writable(this)) return;
    StyleReferenceDialog dialog(editing, source_type, this);
    // The page's list as it is when the author saves: the window may have read it again meanwhile.
    const QString edited_id = editing ? editing->reference_id : QString();
    // The list is rebuilt from entries() at each attempt, so a retry after a failed save starts
    // from the latest read; the references stay valid because exec() blocks inside this function.
    dialog.save = [this, &changed, &edited_id](const StyleReference& entry) {
        return save_list(changed(entries(), entry), edited_id);
    };
    // The dialog's result is not needed: any saving has already happened inside save.
    exec_reference_dialog(dialog, on_dialog_shown);
}

void StyleReferencePanel::add_external_entry() {
    // A new entry is appended after all entries the page holds when the author saves.
    run_dialog(std::nullopt, StyleReference::EXTERNAL_AUTHOR, [](QList<StyleReference> list, const StyleReference& added) {
        list.append(added);
        return list;
    });
}

void StyleReferencePanel::add_own_entry() {
    run_dialog(std::nullopt, StyleReference::OWN_WORK, [](QList<StyleReference> list, const StyleReference& added) {
        list.append(added);
        return list;
    });
}

void StyleReferencePanel::edit_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry) return;
    // The entry may have gone meanwhile (its chapter was emptied and the mirroring removed it): the
    // edit is then refused.
    run_dialog(entry, entry->source_type, [](QList<StyleReference> list, const StyleReference& edited) {
        // The edited entry takes the place of the one with the same id; the edited id given to
        // save_list makes a vanished entry a refusal.
        put_edit_in_place(list, [&](const StyleReference& each) { return each.reference_id == edited.reference_id; }, edited);
        return list;
    });
}

void StyleReferencePanel::copy_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    // The copy gets a new id, empty times, a title marked as a copy, and is not provided to AI
    // until the author turns it on.
    StyleReference::Init fields = *entry;
    fields.reference_id = new_id();
    fields.created_at.clear();
    fields.updated_at.clear();
    fields.book_title += QStringLiteral("（副本）");
    fields.enabled = false;
    QList<StyleReference> changed = entries();
    try {
        // Building the copy can refuse its fields with ValueError; nothing is written then.
        changed.append(StyleReference(std::move(fields)));
    } catch (const ValueError& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error.message());
        return;
    }
    // No edited id is given, since the copy is a new record.
    save_list(changed);
}

void StyleReferencePanel::toggle_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    QList<StyleReference> changed = entries();
    // Only the entry with the selected id flips, and touch() marks it changed.
    for (StyleReference& each : changed) {
        if (each.reference_id != entry->reference_id) continue;
        each.enabled = !each.enabled;
        each.touch();
    }
    save_list(changed, entry->reference_id);
}

void StyleReferencePanel::delete_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定刪除《") + entry->book_title + QStringLiteral("》／") + entry->author +
                                 QStringLiteral("？")))
        return;
    QList<StyleReference> changed = entries();
    // Removing by id leaves the list unchanged when the entry is already gone, and the save then
    // still runs.
    changed.removeIf([&](const StyleReference& each) { return each.reference_id == entry->reference_id; });
    save_list(changed);
}

void StyleReferencePanel::analyze_own_work() {
    if (is_busy()) return;
    if (project_root_.isEmpty() || !analyzer_) {
        prompter().information(this, QStringLiteral("目前無法分析"),
                               QStringLiteral("這個小說文章資料庫尚未連結目前新書或 AI。"));
        return;
    }
    // The chapter editor's pending text goes to the file first; a failed flush has said why.
    if (prepare_callback_ && !prepare_callback_()) return;
    // Clearing the target makes an accepted result go into the database as own work rather than
    // onto a selected entry.
    analysis_target_.reset();
    NovelDocument document;
    try {
        // The novel is read from the file after the flush, so the analysis sees the editor's
        // latest saved text.
        document = NovelRepository(BookPaths(project_root_).novel()).load();
    } catch (const RuntimeError& error) {
        prompter().critical(this, QStringLiteral("無法讀取自己的文章"), error.message());
        return;
    }
    // At least one chapter must have text beyond spaces; otherwise there is nothing to analyse.
    const bool has_text = std::any_of(document.chapters.cbegin(), document.chapters.cend(),
                                      [](const Chapter& chapter) { return !text::trimmed(chapter.content).isEmpty(); });
    if (!has_text) {
        prompter().information(this, QStringLiteral("沒有可分析的文章"), QStringLiteral("請先在章節頁面建立並儲存正文。"));
        return;
    }
    OwnWorkSelectionDialog selection(document, this);
    if (exec_reference_dialog(selection, on_selection_shown) != QDialog::Accepted) return;
    const OwnWorkSelection chosen = selection.values();
    OwnWorkSource source;
    try {
        // prepare_source refuses an unusable choice with ValueError, shown as a warning; no worker
        // starts.
        source = OwnWorkStyleAnalyzer::prepare_source(project_root_, document, chosen.author, chosen.genre,
                                                      chosen.chapter_id);
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("無法開始分析"), error.message());
        return;
    }
    start_analysis(source, QStringLiteral("AI 正在分析自己的文章：") + source.scope_label +
                               QStringLiteral("｜尚未寫入資料庫"));
}

void StyleReferencePanel::analyze_selected_entry() {
    if (is_busy()) return;
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry) return;
    if (!analyzer_) {
        prompter().information(this, QStringLiteral("目前無法分析"), QStringLiteral("請先在 AI 設定連接可用模型。"));
        return;
    }
    if (text::trimmed(entry->article_text).isEmpty()) {
        prompter().information(this, QStringLiteral("沒有文章內容"),
                               QStringLiteral("這筆資料只有風格說明，請先加入文章內容。"));
        return;
    }
    if (!entry->permission_confirmed) {
        prompter().warning(this, QStringLiteral("尚未確認權限"), QStringLiteral("請先確認你有權分析及使用這篇文章。"));
        return;
    }
    // Setting the target makes an accepted result go onto this entry through save_to_entry.
    analysis_target_ = entry;
    start_analysis(own_work_entry::entry_source(*entry), QStringLiteral("AI 正在分析《") + entry->book_title +
                                                              QStringLiteral("》的伏筆、敘事、鉤子、文風與人物塑造..."));
}

void StyleReferencePanel::start_analysis(const OwnWorkSource& source, const QString& status) {
    // The worker is a child of the page and is released in analysis_ended; its three signals drive
    // the rest of the analysis.
    worker_ = new OwnWorkAnalysisWorker(*analyzer_, source, this);
    // A new run starts with no stop request, so the stop button is enabled by
    // update_analysis_buttons.
    stop_requested_ = false;
    connect(worker_, &BackgroundJob::succeeded, this,
            [this](const QVariant& result) { analysis_succeeded(result.value<OwnWorkAnalysis>()); });
    connect(worker_, &BackgroundJob::failed, this, &StyleReferencePanel::analysis_failed);
    connect(worker_, &BackgroundJob::ended, this, &StyleReferencePanel::analysis_ended);
    worker_->start();
    status_label->setText(status);
    update_analysis_buttons();
}

void StyleReferencePanel::stop_analysis() {
    if (!worker_ || !worker_->is_running()) return;
    // cancel() only asks the worker to stop; the stopped status is set later, when the ended
    // signal arrives.
    worker_->cancel();
    stop_requested_ = true;
    stop_button->setEnabled(false);
    status_label->setText(QStringLiteral("正在停止自己的文章分析..."));
}

void StyleReferencePanel::update_analysis_buttons() {
    const bool busy = is_busy();
    analyze_own_button->setEnabled(!busy);
    analyze_selected_button->setEnabled(!busy);
    // Stop is offered only while the worker runs and no stop has been asked, so a second click
    // cannot send another cancel.
    stop_button->setEnabled(worker_ && worker_->is_running() && !stop_requested_);
}

void StyleReferencePanel::analysis_succeeded(const OwnWorkAnalysis& analysis) {
    // The save follows the action that started the analysis, whatever happened since.
    const std::optional<StyleReference> target = analysis_target_;
    // answering_ keeps is_busy true while the preview is open, so no second analysis can start and
    // replace the target.
    answering_ = true;
    update_analysis_buttons();
    OwnWorkPreviewDialog preview(analysis, this);
    if (exec_reference_dialog(preview, on_preview_shown) != QDialog::Accepted) {
        status_label->setText(QStringLiteral("已取消收入，小說文章資料庫沒有變更"));
    } else if (target) {
        save_to_entry(analysis, *target, preview.enable_for_ai());
    } else {
        save_own_work(analysis, preview.include_excerpt(), preview.enable_for_ai());
    }
    answering_ = false;
    update_analysis_buttons();
}

// The ended signal still follows, and it releases the worker and enables the buttons again.
void StyleReferencePanel::analysis_failed(const QString& message) {
    prompter().critical(this, QStringLiteral("自己的文章分析失敗"), message);
    status_label->setText(QStringLiteral("分析失敗，小說文章資料庫沒有變更"));
}

void StyleReferencePanel::analysis_ended() {
    // deleteLater is used because this runs inside the worker's own signal.
    worker_->deleteLater();
    worker_ = nullptr;
    // A stop request replaces whatever status the run left with the stopped message.
    if (stop_requested_) status_label->setText(QStringLiteral("分析已停止，小說文章資料庫沒有變更"));
    stop_requested_ = false;
    update_analysis_buttons();
}

// The first read only finds an earlier analysis of the same source to ask about overwriting; the
// question must come before write_analysis, which shows no box while its lock is held.
void StyleReferencePanel::save_own_work(const OwnWorkAnalysis& analysis, bool include_excerpt, bool enabled) {
    const QString read_failed = QStringLiteral("讀取小說文章資料庫失敗");
    const QString key = analysis.source.source_key;
    QList<StyleReference> stored;
    try {
        stored = repository_.load_all();
    } catch (const RuntimeError& error) {
        prompter().critical(this, read_failed, error.message());
        return;
    }
    const qsizetype found = own_work_entry::find_by_source_key(stored, key);
    // Declining the overwrite leaves the database untouched.
    if (found >= 0 &&
        !prompter().question(this, QStringLiteral("確認覆蓋更新"),
                             QStringLiteral("《") + stored[found].book_title +
                                 QStringLiteral("》已有自己的文章分析。\n\n確定以這次的文筆、風格與伏筆分析覆蓋更新嗎？\n"
                                                "系統會先備份原本的小說文章資料庫。"))) {
        status_label->setText(QStringLiteral("已取消覆蓋，原本的分析仍保留"));
        return;
    }

    // The question let other writers in: the result goes into the database as stored now.
    bool overwritten = false;
    std::optional<StyleReference> reference;
    const std::optional<QString> backup = write_analysis(
        [&](QList<StyleReference>& entries) {
            // Under the lock the entry is looked up again in the fresh list; with no match before
            // the question, the result is appended without another look, and a match that vanished
            // meanwhile is appended too.
            const qsizetype existing = found >= 0 ? own_work_entry::find_by_source_key(entries, key) : -1;
            overwritten = existing >= 0;
            // When overwriting, the stored entry is handed to to_reference so the new entry is
            // built on it.
            reference = analysis.to_reference(include_excerpt, enabled, overwritten ? &entries[existing] : nullptr);
            if (overwritten) entries[existing] = *reference;
            else entries.append(*reference);
        },
        read_failed, QStringLiteral("自己的文章未收入"));
    // No value means the failure box was already shown and nothing was reloaded.
    if (!backup) return;
    reload();
    QString text = QStringLiteral("已") + (overwritten ? QStringLiteral("覆蓋更新") : QStringLiteral("新增")) +
                   QStringLiteral("《") + reference->book_title + QStringLiteral("》的文筆、風格與伏筆分析。\n提供給 AI：") +
                   yes_no(reference->enabled);
    // An empty backup string adds no backup line to the message.
    if (!backup->isEmpty()) text += QStringLiteral("\n\n原資料備份：\n") + *backup;
    prompter().information(this, QStringLiteral("自己的文章已收入資料庫"), text);
}

void StyleReferencePanel::save_to_entry(const OwnWorkAnalysis& analysis, const StyleReference& target, bool enabled) {
    const QString not_saved = QStringLiteral("技巧分析未收入");
    // Onto the entry as stored now: an edit saved while the analysis ran is kept.
    std::optional<StyleReference> saved;
    const auto written = write_analysis(
        [&](QList<StyleReference>& entries) {
            for (StyleReference& entry : entries) {
                if (entry.reference_id != target.reference_id) continue;
                // Only the first entry with the target's id is changed, and the lambda returns at
                // once.
                entry = own_work_entry::with_analysis(entry, analysis, enabled);
                saved = entry;
                return;
            }
            // Thrown inside write_analysis, this is caught there and shown under the not-saved
            // title, and nothing is written.
            throw RuntimeError(QStringLiteral("找不到這筆小說文章資料，可能已被刪除。"));
        },
        not_saved, not_saved);
    if (!written) return;
    reload();
    prompter().information(this, QStringLiteral("技巧分析已收入"),
                           QStringLiteral("《") + saved->book_title + QStringLiteral("》已建立五類技巧卡。\n創作方式：") +
                               saved->guidance_mode_label() + QStringLiteral("｜AI 使用：") + yes_no(saved->enabled));
}

// Returns the backup text, possibly empty, after a successful write, and no value after a failure,
// which it has already shown. The steps run in the order read, change, backup and save; a throw
// from the change skips the backup and the save, so the file keeps its old list. Failures are only
// stored while the lock is held, and the box is shown after the lock is released.
std::optional<QString> StyleReferencePanel::write_analysis(const std::function<void(QList<StyleReference>&)>& change,
                                                           const QString& read_failure_title,
                                                           const QString& write_failure_title) {
    QString failure_title;
    QString failure;
    QString backup;
    {
        // No other writer of this process comes between the read and the write; no box is shown
        // while the lock is held.
        const PathLockGuard lock(repository_.storage_path);
        QList<StyleReference> entries;
        try {
            entries = repository_.load_all();
        } catch (const RuntimeError& error) {
            failure_title = read_failure_title;
            failure = error.message();
        }
        if (failure.isEmpty()) {
            try {
                change(entries);
                // The backup is taken right before the save, so the file as it was before this
                // change is kept.
                backup = style_library_backup::backup_library(repository_.storage_path);
                repository_.save_all(entries);
            } catch (const std::exception& error) {
                failure_title = write_failure_title;
                failure = error_message(error);
            }
        }
    }
    if (!failure.isEmpty()) {
        prompter().critical(this, failure_title, failure);
        return std::nullopt;
    }
    return backup;
}

#include "moc_style_reference_panel.cpp"
