/*
 * Keeps a filtered table view of the shared library of approved references and lets the author
 * open, switch or delete the selected entry. Each read, by reload() or show_entries(), replaces
 * entries_ and empties the folded search texts. refresh_table() then rebuilds filtered_entries_
 * from the search line, and the table rows, the preview and the selection all index that filtered
 * list. Each switch or delete writes one entry through the repository, reads the whole library
 * again and emits data_changed. set_approval_running() blocks both switching and deleting while an
 * approval writes the library.
 */
#include "app/research/research_library_panel.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/research/research_page_parts.h"
#include "app/ui/prompter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

using research_page_parts::plain_label;
using research_page_parts::read_only_cell;

namespace {

// Runs a change of the library; its failure is shown under `title`. True when it succeeded.
bool library_change(QWidget* parent, const QString& title, const std::function<void()>& change) {
    // Only RuntimeError and ValueError are turned into a message box under `title`; any other
    // exception leaves this function and reaches the caller.
    try {
        change();
        return true;
    } catch (const RuntimeError& error) {
        prompter().critical(parent, title, error.message());
    } catch (const ValueError& error) {
        prompter().critical(parent, title, error.message());
    }
    return false;
}

}  // namespace

// Builds the notice, the search row, a five-column table, a read-only preview and a status line,
// wires them up and reads the library once. Without a repository the page starts empty.
ResearchLibraryPanel::ResearchLibraryPanel(std::shared_ptr<ResearchReferenceRepository> repository, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)) {
    auto* layout = new QVBoxLayout(this);
    auto* notice = plain_label(QStringLiteral("只有經你核准的網路來源會出現在這裡。啟用項目會提供給小說 AI，但摘要仍可能不完整，重要事實應開啟原始來源再次確認。"), this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* row = new QHBoxLayout();
    search_edit_ = new QLineEdit(this);
    search_edit_->setPlaceholderText(QStringLiteral("搜尋查核主題、來源或標題"));
    open_button_ = new QPushButton(QStringLiteral("開啟來源"), this);
    toggle_button_ = new QPushButton(QStringLiteral("切換 AI 使用"), this);
    delete_button_ = new QPushButton(QStringLiteral("刪除"), this);
    row->addWidget(search_edit_, 1);
    row->addWidget(open_button_);
    row->addWidget(toggle_button_);
    row->addWidget(delete_button_);
    layout->addLayout(row);

    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("AI 使用"), QStringLiteral("主題"), QStringLiteral("來源"),
                                       QStringLiteral("標題"), QStringLiteral("日期")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    table_->setColumnWidth(0, 80);
    table_->setColumnWidth(1, 150);
    table_->setColumnWidth(2, 150);
    table_->setColumnWidth(4, 135);
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    layout->addWidget(plain_label(QStringLiteral("核准資料預覽"), this));
    preview_ = new QPlainTextEdit(this);
    preview_->setReadOnly(true);
    preview_->setMaximumHeight(180);
    layout->addWidget(preview_);
    status_ = plain_label(QString(), this);
    layout->addWidget(status_);

    // Every keystroke in the search line refilters the entries already read; it never reads the
    // repository again.
    connect(search_edit_, &QLineEdit::textChanged, this, &ResearchLibraryPanel::refresh_table);
    connect(open_button_, &QPushButton::clicked, this, &ResearchLibraryPanel::open_selected);
    connect(toggle_button_, &QPushButton::clicked, this, &ResearchLibraryPanel::toggle_selected);
    connect(delete_button_, &QPushButton::clicked, this, &ResearchLibraryPanel::delete_selected);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &ResearchLibraryPanel::show_preview);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { open_selected(); });
    // Runs last, because refresh_table() and show_status() use widgets created above.
    reload();
}

void ResearchLibraryPanel::reload() {
    QList<ResearchReference> entries;
    if (repository_) {
        try {
            // On a failed read `entries` stays empty, so the page shows no entries rather than the
            // previous ones.
            entries = repository_->load_all();
        } catch (const RuntimeError& error) {
            prompter().critical(this, QStringLiteral("讀取失敗"), error.message());
        }
    }
    show_entries(entries);
}

void ResearchLibraryPanel::show_entries(const QList<ResearchReference>& entries) {
    // Clearing folded_ makes matches() fold the new entries again, even when the new list has the
    // same length as the old one.
    entries_ = entries;
    folded_.clear();
    refresh_table();
}

void ResearchLibraryPanel::set_approval_running(bool running) {
    approval_running_ = running;
    // Only switching and deleting are disabled; opening a source and searching still work during
    // an approval.
    toggle_button_->setEnabled(!running);
    delete_button_->setEnabled(!running);
    show_status();
}

void ResearchLibraryPanel::show_status() {
    if (approval_running_) {
        status_->setText(QStringLiteral("正在存入新核准的來源；完成前不能切換 AI 使用或刪除。"));
        return;
    }
    qsizetype enabled = 0;
    // Example: five entries, two of them enabled, give "已核准 5 筆｜目前提供給 AI：2 筆".
    for (const ResearchReference& entry : entries_) enabled += entry.enabled ? 1 : 0;
    status_->setText(QStringLiteral("已核准 %1 筆｜目前提供給 AI：%2 筆").arg(entries_.size()).arg(enabled));
}

// `index` is a position in entries_, not in the filtered list. The folded texts are built for all
// entries on the first call after a read, and later calls reuse them; the size check rebuilds them
// whenever the two lists disagree.
bool ResearchLibraryPanel::matches(qsizetype index, const QString& folded_keyword) {
    if (folded_.size() != entries_.size()) {
        folded_.clear();
        folded_.reserve(entries_.size());
        for (const ResearchReference& entry : entries_)
            folded_.append({text::case_fold(entry.title), text::case_fold(entry.source), text::case_fold(entry.topic),
                            text::case_fold(entry.snippet), text::case_fold(entry.published)});
    }
    const Folded& folded = folded_[index];
    // Substring search over five fields. Example: the search line "  Dragon " is trimmed and
    // folded to "dragon", which matches an entry whose title is "Dragon Tales".
    for (const QString* value : {&folded.title, &folded.source, &folded.topic, &folded.snippet, &folded.published})
        if (value->contains(folded_keyword)) return true;
    return false;
}

void ResearchLibraryPanel::refresh_table() {
    const QString keyword = text::case_fold(text::trimmed(search_edit_->text()));
    filtered_entries_.clear();
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (keyword.isEmpty() || matches(i, keyword)) filtered_entries_.append(entries_[i]);

    // Blocks itemSelectionChanged while the rows are rebuilt, so show_preview() does not run
    // against a half-filled table. The preview is cleared explicitly at the end instead, and the
    // previous selection is always dropped.
    const QSignalBlocker quiet(table_);
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(filtered_entries_.size()));
    for (int row = 0; row < filtered_entries_.size(); ++row) {
        const ResearchReference& entry = filtered_entries_[row];
        table_->setItem(row, 0, read_only_cell(entry.enabled ? QStringLiteral("是") : QStringLiteral("否")));
        table_->setItem(row, 1, read_only_cell(entry.topic));
        table_->setItem(row, 2, read_only_cell(entry.source));
        table_->setItem(row, 3, read_only_cell(entry.title));
        table_->setItem(row, 4, read_only_cell(entry.published));
    }
    show_status();
    preview_->clear();
}

std::optional<ResearchReference> ResearchLibraryPanel::selected_entry() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // The row counts into filtered_entries_, so it selects the entry the user sees even when the
    // search hides others.
    if (rows.isEmpty() || rows.first().row() >= filtered_entries_.size()) return std::nullopt;
    return filtered_entries_[rows.first().row()];
}

void ResearchLibraryPanel::show_preview() {
    const std::optional<ResearchReference> entry = selected_entry();
    preview_->setPlainText(entry ? entry->to_context() : QString());
}

namespace {

// Shows the "尚未選取" notice when nothing is selected and passes the optional on unchanged, so
// callers only have to test it.
std::optional<ResearchReference> entry_or_refusal(QWidget* parent, std::optional<ResearchReference> entry) {
    if (!entry) prompter().information(parent, QStringLiteral("尚未選取"), QStringLiteral("請先選取一筆研究資料。"));
    return entry;
}

}  // namespace

void ResearchLibraryPanel::open_selected() {
    const std::optional<ResearchReference> entry = entry_or_refusal(this, selected_entry());
    if (entry) research_page_parts::open_source(this, entry->url);
}

void ResearchLibraryPanel::toggle_selected() {
    // The same guard the disabled buttons give, kept here because the method is public and can be
    // called directly.
    if (approval_running_) return;
    const std::optional<ResearchReference> entry = entry_or_refusal(this, selected_entry());
    if (!entry || !repository_) return;
    // The new state is the opposite of the selected entry's state as last read. The lambda runs
    // inside library_change(), before this function returns, so capturing `entry` by reference is
    // enough.
    if (!library_change(this, QStringLiteral("儲存失敗"),
                        [&] { repository_->set_enabled(entry->reference_id, !entry->enabled); }))
        return;
    // Reading the whole library again shows changes made by others since the last read, and it
    // clears both the selection and the preview.
    reload();
    emit data_changed();
}

void ResearchLibraryPanel::delete_selected() {
    if (approval_running_) return;
    const std::optional<ResearchReference> entry = entry_or_refusal(this, selected_entry());
    if (!entry || !repository_) return;
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定從參考庫刪除「") + entry->title + QStringLiteral("」？"), false))
        return;
    if (!library_change(this, QStringLiteral("刪除失敗"), [&] { repository_->remove(entry->reference_id); })) return;
    reload();
    emit data_changed();
}

#include "moc_research_library_panel.cpp"
