#include "app/style_library/style_reference_panel.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/style_library/style_reference_dialog.h"
#include "app/ui/prompter.h"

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

namespace {

const QStringList REFERENCE_TABLE_HEADERS = {
    QStringLiteral("AI 使用"), QStringLiteral("創作方式"), QStringLiteral("資料性質"), QStringLiteral("作者"),
    QStringLiteral("作品"),    QStringLiteral("類型"),     QStringLiteral("風格分類"), QStringLiteral("文章字數"),
};
// The widths of the first six columns; the last one stretches.
constexpr int REFERENCE_COLUMN_WIDTHS[] = {85, 120, 140, 220, 120, 220};

QString yes_no(bool value) { return value ? QStringLiteral("是") : QStringLiteral("否"); }

QString or_default(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

}  // namespace

// The rows are positions in the page's index; the cells are read from the entries when shown.
class StyleReferencePanel::EntryTableModel : public QAbstractTableModel {
public:
    EntryTableModel(const StyleReferenceIndex& index, const QList<qsizetype>& rows, QObject* parent)
        : QAbstractTableModel(parent), index_(index), rows_(rows) {}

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
        case 7: return QString::number(index_.article_length(position));
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return REFERENCE_TABLE_HEADERS.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    const StyleReferenceIndex& index_;
    const QList<qsizetype>& rows_;
};

StyleReferencePanel::StyleReferencePanel(StyleReferenceRepository repository, QString project_root,
                                         std::shared_ptr<NovelProvider> provider,
                                         std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent),
      repository_(std::move(repository)),
      project_root_(std::move(project_root)),
      provider_(std::move(provider)),
      prepare_callback_(std::move(prepare_callback)),
      read_guard_(QStringLiteral("小說文章資料庫"), BookPaths::STYLE_LIBRARY_FILE) {
    build_ui();
    reload();
}

StyleReferencePanel::~StyleReferencePanel() = default;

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
        index_.set_entries(repository_.load_all());
        read_guard_.set_read_failed(false);
    } catch (const RuntimeError& error) {
        index_.set_entries({});
        read_guard_.set_read_failed(true);
        prompter().critical(this, QStringLiteral("讀取失敗"), error.message());
    }
    rebuild_category_filter();
    refresh_table();
}

void StyleReferencePanel::rebuild_category_filter() {
    const QString chosen = category_filter->currentData().toString();
    const QSignalBlocker blocker(category_filter);
    category_filter->clear();
    category_filter->addItem(QStringLiteral("全部風格分類"), QString());
    QStringList listed = STYLE_CATEGORY_OPTIONS;
    for (const QString& category : index_.categories())
        if (!listed.contains(category)) listed.append(category);
    for (const QString& category : listed) category_filter->addItem(category, category);
    category_filter->setCurrentIndex(std::max(0, category_filter->findData(chosen)));
}

void StyleReferencePanel::refresh_table() {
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
    detail_box->clear();
}

QList<StyleReference> StyleReferencePanel::filtered_entries() const {
    QList<StyleReference> shown;
    shown.reserve(rows_.size());
    for (const qsizetype position : rows_) shown.append(entries()[position]);
    return shown;
}

bool StyleReferencePanel::is_busy() const { return false; }

std::optional<StyleReference> StyleReferencePanel::selected_entry() const {
    const QModelIndex current = table->currentIndex();
    if (!current.isValid() || current.row() >= rows_.size()) return std::nullopt;
    return entries()[rows_[current.row()]];
}

bool StyleReferencePanel::select_entry(const QString& reference_id) {
    for (qsizetype row = 0; row < rows_.size(); ++row) {
        if (entries()[rows_[row]].reference_id != reference_id) continue;
        table->setCurrentIndex(model_->index(static_cast<int>(row), 0));
        return true;
    }
    return false;
}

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

bool StyleReferencePanel::save_list(const QList<StyleReference>& changed) {
    // A page whose read failed holds nothing it may write over the author's file.
    if (!read_guard_.ensure_writable(this)) return false;
    try {
        repository_.save_all(changed);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        return false;
    }
    reload();
    return true;
}

void StyleReferencePanel::run_dialog(
    const std::optional<StyleReference>& editing, const QString& source_type,
    const std::function<QList<StyleReference>(QList<StyleReference>, const StyleReference&)>& changed) {
    if (!read_guard_.ensure_writable(this)) return;
    StyleReferenceDialog dialog(editing, source_type, this);
    // The page's list as it is when the author saves: the window may have read it again meanwhile.
    dialog.save = [this, &changed](const StyleReference& entry) { return save_list(changed(entries(), entry)); };
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    dialog.exec();
}

void StyleReferencePanel::add_external_entry() {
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
    run_dialog(entry, entry->source_type, [](QList<StyleReference> list, const StyleReference& edited) {
        for (StyleReference& each : list) {
            if (each.reference_id != edited.reference_id) continue;
            each = edited;
            return list;
        }
        // The entry went away meanwhile (its chapter was emptied and the sync removed it): keep
        // what the author wrote as a new entry.
        list.append(edited);
        return list;
    });
}

void StyleReferencePanel::copy_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    StyleReference::Init fields = *entry;
    fields.reference_id = new_id();
    fields.created_at.clear();
    fields.updated_at.clear();
    fields.book_title += QStringLiteral("（副本）");
    fields.enabled = false;
    QList<StyleReference> changed = entries();
    try {
        changed.append(StyleReference(std::move(fields)));
    } catch (const ValueError& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error.message());
        return;
    }
    save_list(changed);
}

void StyleReferencePanel::toggle_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    QList<StyleReference> changed = entries();
    for (StyleReference& each : changed) {
        if (each.reference_id != entry->reference_id) continue;
        each.enabled = !each.enabled;
        each.touch();
    }
    save_list(changed);
}

void StyleReferencePanel::delete_entry() {
    const std::optional<StyleReference> entry = ensure_selected();
    if (!entry || !read_guard_.ensure_writable(this)) return;
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定刪除《") + entry->book_title + QStringLiteral("》／") + entry->author +
                                 QStringLiteral("？")))
        return;
    QList<StyleReference> changed = entries();
    changed.removeIf([&](const StyleReference& each) { return each.reference_id == entry->reference_id; });
    save_list(changed);
}
