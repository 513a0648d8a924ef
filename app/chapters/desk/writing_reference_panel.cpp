/*
 * The reference panel for the chapter being written. It rebuilds the reference on a worker thread
 * whenever the chapter is set or refresh is pressed, shows only the newest result, and lists the
 * filtered entries with the chosen one's full text below. shown_ holds positions into the result's
 * entries, and the list model reads result_ and shown_ by reference, so every change to either is
 * followed by model_->reset(). Category, scope and search changes re-run apply_filters, and a
 * change of current row shows its detail.
 */
#include "app/chapters/desk/writing_reference_panel.h"

#include "app/common/latest_job.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

// The filtered entries of the panel as rows: "★ " for a related entry, "[label] title", a line
// break and the summary; each row gives its position in the filtered list.
class WritingReferenceListModel : public QAbstractListModel {
public:
    // The model keeps references to the panel's result_ and shown_ rather than copies; it is
    // parented to the panel, and those members must stay alive as long as it does.
    WritingReferenceListModel(const std::optional<WritingReferenceResult>& result, const QList<int>& shown,
                              QObject* parent)
        : QAbstractListModel(parent), result_(result), shown_(shown) {}

    // After the panel changed its result or its filtered positions.
    void reset() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The list is flat, so a valid parent has no children; with no result there are no rows
        // either.
        return parent.isValid() || !result_ ? 0 : int(shown_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !result_ || index.row() >= shown_.size()) return {};
        // This role gives the row within shown_, not the index into entries; show_selected maps it
        // through shown_.
        if (role == WritingReferencePanel::POSITION_ROLE) return index.row();
        if (role != Qt::DisplayRole) return {};
        const WritingReferenceEntry& entry = result_->entries[shown_[index.row()]];
        return (entry.related() ? QStringLiteral("★ ") : QString()) + QStringLiteral("[") + entry.category_label() +
               QStringLiteral("] ") + entry.title() + u'\n' + entry.summary();
    }

private:
    const std::optional<WritingReferenceResult>& result_;
    const QList<int>& shown_;
};

WritingReferencePanel::WritingReferencePanel(const QString& project_root, QWidget* parent)
    : QWidget(parent), project_root_(project_root) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* heading = new QLabel(QStringLiteral("寫作資料調閱"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    auto* notice = new QLabel(QStringLiteral("資料只供查看；相關項目會優先排列，不會修改正文。"), this);
    notice->setWordWrap(true);

    category_box = new QComboBox(this);
    category_box->setObjectName(QStringLiteral("reference_category_box"));
    category_box->addItem(QStringLiteral("全部資料"), QString());
    // The first item's data is an empty string, which apply_filters reads as no category filter.
    for (const auto& [key, label] : WritingReferenceEntry::CATEGORY_LABELS) category_box->addItem(label, key);
    scope_box = new QComboBox(this);
    scope_box->setObjectName(QStringLiteral("reference_scope_box"));
    // apply_filters compares the scope by its text, so these item texts must stay equal to
    // SCOPE_RELATED_ONLY.
    scope_box->addItems({SCOPE_RELATED_FIRST, SCOPE_RELATED_ONLY});
    refresh_button = new QPushButton(QStringLiteral("更新資料"), this);
    refresh_button->setObjectName(QStringLiteral("reference_refresh_button"));
    auto* filters = new QHBoxLayout();
    filters->addWidget(category_box);
    filters->addWidget(scope_box);
    filters->addWidget(refresh_button);

    search_edit = new QLineEdit(this);
    search_edit->setObjectName(QStringLiteral("reference_search_edit"));
    search_edit->setPlaceholderText(QStringLiteral("搜尋人物、設定、大綱或伏筆..."));
    auto* splitter = new QSplitter(Qt::Vertical, this);
    entry_list = new QListView(splitter);
    entry_list->setObjectName(QStringLiteral("reference_entry_list"));
    entry_list->setSelectionMode(QAbstractItemView::SingleSelection);
    entry_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entry_list->setUniformItemSizes(true);  // every row is two lines
    model_ = new WritingReferenceListModel(result_, shown_, this);
    // The list view creates its selection model when given a model, so the currentChanged
    // connection below has to come after this call.
    entry_list->setModel(model_);
    detail_box = new QPlainTextEdit(splitter);
    detail_box->setObjectName(QStringLiteral("reference_detail_box"));
    detail_box->setReadOnly(true);
    detail_box->setPlaceholderText(QStringLiteral("選取資料後顯示完整內容"));
    splitter->addWidget(entry_list);
    splitter->addWidget(detail_box);
    splitter->setSizes({380, 420});
    status_label = new QLabel(QStringLiteral("尚未選擇章節"), this);
    status_label->setObjectName(QStringLiteral("reference_status_label"));
    status_label->setWordWrap(true);

    layout->addWidget(heading);
    layout->addWidget(notice);
    layout->addLayout(filters);
    layout->addWidget(search_edit);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_label);

    job_ = new LatestJob(this);
    // Only the newest rebuild delivers, and only after its thread ended: its result is in pending_.
    connect(job_, &LatestJob::succeeded, this, [this] { refresh_succeeded(std::move(**pending_)); });
    connect(job_, &LatestJob::failed, this, &WritingReferencePanel::refresh_failed);
    connect(refresh_button, &QPushButton::clicked, this, &WritingReferencePanel::refresh);
    connect(category_box, &QComboBox::currentIndexChanged, this, &WritingReferencePanel::apply_filters);
    connect(scope_box, &QComboBox::currentIndexChanged, this, &WritingReferencePanel::apply_filters);
    connect(search_edit, &QLineEdit::textChanged, this, &WritingReferencePanel::apply_filters);
    connect(entry_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &WritingReferencePanel::show_selected);
}

WritingReferencePanel::~WritingReferencePanel() = default;

bool WritingReferencePanel::is_refreshing() const { return job_->is_running(); }

void WritingReferencePanel::set_chapter(const QString& chapter_id) {
    chapter_id_ = chapter_id;
    refresh();
}

void WritingReferencePanel::clear_shown() {
    result_.reset();
    shown_.clear();
    model_->reset();
    detail_box->clear();
}

void WritingReferencePanel::refresh() {
    // A result of another chapter, or of older data, is never shown while the new one is built.
    clear_shown();
    if (chapter_id_.isEmpty()) {
        job_->drop();
        status_label->setText(QStringLiteral("尚未選擇章節"));
        return;
    }
    // The state ledger runs over every chapter up to this one: on a long book that is too slow for
    // the GUI thread at each change of chapter.
    status_label->setText(REFRESHING_TEXT);
    // Each start gets a fresh slot, so an older job still running writes into its own slot and
    // never into the one the newest result is read from.
    pending_ = std::make_shared<std::optional<WritingReferenceResult>>();
    // The worker captures copies of the root and id plus a share of the slot, and builds its own
    // engine, so it reads no member of the panel while it runs.
    job_->start([root = project_root_, chapter_id = chapter_id_, slot = pending_](const JobContext&) {
        *slot = WritingReferenceEngine().build_from_stored_book(root, chapter_id);
    });
}

void WritingReferencePanel::refresh_succeeded(WritingReferenceResult result) {
    // set_chapter may have changed chapter_id_ after this build started; such a result is dropped
    // without emitting refreshed.
    if (result.chapter_id != chapter_id_) return;  // a chapter no longer current
    result_ = std::move(result);
    apply_filters();
    // refreshed is emitted after both success and failure, so a listener learns that the rebuild
    // ended either way.
    emit refreshed();
}

void WritingReferencePanel::refresh_failed(const QString& message) {
    clear_shown();
    detail_box->setPlainText(QStringLiteral("讀取寫作資料失敗：") + message);
    status_label->setText(QStringLiteral("資料讀取失敗"));
    emit refreshed();
}

void WritingReferencePanel::apply_filters() {
    if (!result_) return;
    const QString category = category_box->currentData().toString();
    const bool related_only = scope_box->currentText() == SCOPE_RELATED_ONLY;
    const QString key = WritingReferenceEntry::search_key(search_edit->text());
    const QList<WritingReferenceEntry>& entries = result_->entries;
    shown_.clear();
    // shown_ keeps the result's order, which build already sorted by relevance; the related scope
    // uses the entry's RELATED_RELEVANCE test.
    for (int i = 0; i < entries.size(); ++i) {
        const WritingReferenceEntry& entry = entries[i];
        if (!category.isEmpty() && entry.category() != category) continue;
        if (related_only && !entry.related()) continue;
        if (!entry.matches_key(key)) continue;
        shown_.append(i);
    }
    model_->reset();  // no current row afterwards
    if (shown_.isEmpty()) {
        detail_box->setPlainText(QStringLiteral("沒有符合目前篩選條件的資料。"));
    } else {
        // Setting row 0 as current fires currentChanged, and show_selected then fills the detail
        // box.
        entry_list->setCurrentIndex(model_->index(0));  // shows it
    }
    // The related count is taken over the whole result, not the filtered rows. With 3 of 40
    // entries shown, it still counts all 40.
    status_label->setText(QStringLiteral("《") + result_->chapter_title + QStringLiteral("》｜顯示 ") +
                          QString::number(shown_.size()) + QStringLiteral("／") + QString::number(entries.size()) +
                          QStringLiteral(" 筆｜本章相關 ") + QString::number(result_->related_count()) +
                          QStringLiteral(" 筆"));
}

void WritingReferencePanel::show_selected(const QModelIndex& current, const QModelIndex&) {
    if (!current.isValid() || !result_) return;
    const int row = current.data(POSITION_ROLE).toInt();
    // The row is checked against shown_ before it is used to index entries.
    if (row < 0 || row >= shown_.size()) return;
    const WritingReferenceEntry& entry = result_->entries[shown_[row]];
    detail_box->setPlainText(QStringLiteral("【") + entry.category_label() + QStringLiteral("】") + entry.title() + u'\n' +
                             entry.summary() + QStringLiteral("\n\n") + entry.detail());
}

#include "moc_writing_reference_panel.cpp"
