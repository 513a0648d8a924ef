/*
 * Runs a web search in a ResearchWorker, shows the results in a table with a summary of the
 * selected rows, and approves up to MAX_APPROVED of them. With a repository, the approval writes
 * into the library in a BackgroundJob; once it succeeds, library_written fires and hand_on() then
 * emits research_approved. Without a repository, the results are handed on at once. worker_ and
 * approve_job_ are QPointers that each job's ended handler clears, and is_busy() reads them, so
 * only one search or approval runs at a time. set_busy() switches the controls for both paths.
 */
#include "app/research/research_panel.h"

#include "app/common/background_job.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/research/https_link_guard.h"
#include "app/research/research_page_parts.h"
#include "app/research/novel_research_service.h"
#include "app/research/research_worker.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

using research_page_parts::plain_label;
using research_page_parts::read_only_cell;

namespace {

const QString QUERY_REFUSED = QStringLiteral("搜尋內容不足");
const QString NONE_SELECTED = QStringLiteral("尚未選取");

// A button label paired with the search text that the button puts into the query line.
struct TrendPreset {
    QString label;
    QString query;
};

const QList<TrendPreset> TREND_PRESETS = {
    {QStringLiteral("小說市場"), QStringLiteral("fiction publishing trends")},
    {QStringLiteral("網路小說"), QStringLiteral("web novel trends")},
    {QStringLiteral("奇幻題材"), QStringLiteral("fantasy fiction trends")},
    {QStringLiteral("愛情題材"), QStringLiteral("romance fiction trends")},
};

}  // namespace

// A null `service` is replaced by a newly made NovelResearchService, so service_ is never null.
ResearchPanel::ResearchPanel(std::shared_ptr<ResearchReferenceRepository> repository, QWidget* parent,
                             std::shared_ptr<const NovelResearchService> service)
    : QWidget(parent),
      repository_(std::move(repository)),
      service_(service ? std::move(service) : std::make_shared<const NovelResearchService>()) {
    auto* layout = new QVBoxLayout(this);

    auto* notice = plain_label(QStringLiteral("網路結果只作為查核線索，不代表內容必然正確。請開啟原始來源確認，由你核准後才會存入參考庫並交給 AI 整理。"), this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* search_row = new QHBoxLayout();
    mode_combo_ = new QComboBox(this);
    // Each mode item stores a ResearchResult mode constant as its data; mode() and
    // use_trend_preset() look the item up by that data, not by its label.
    mode_combo_->addItem(QStringLiteral("資料查核（維基百科）"), ResearchResult::FACT);
    mode_combo_->addItem(QStringLiteral("近期話題（近一個月新聞）"), ResearchResult::TREND);
    query_edit_ = new QLineEdit(this);
    query_edit_->setPlaceholderText(QStringLiteral("輸入要查核的事實、題材或流行關鍵字"));
    search_button_ = new QPushButton(QStringLiteral("AI 搜集資料"), this);
    trends_button_ = new QPushButton(QStringLiteral("開啟 Google Trends"), this);
    search_row->addWidget(mode_combo_);
    search_row->addWidget(query_edit_, 1);
    search_row->addWidget(search_button_);
    search_row->addWidget(trends_button_);
    layout->addLayout(search_row);

    auto* preset_row = new QHBoxLayout();
    preset_row->addWidget(plain_label(QStringLiteral("近期題材："), this));
    for (const TrendPreset& preset : TREND_PRESETS) {
        auto* button = new QPushButton(preset.label, this);
        // The query is captured by value, so each button keeps its own preset text for its whole
        // lifetime.
        connect(button, &QPushButton::clicked, this, [this, query = preset.query] { use_trend_preset(query); });
        preset_row->addWidget(button);
        preset_buttons_.append(button);
    }
    preset_row->addStretch(1);
    layout->addLayout(preset_row);

    table_ = new QTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("來源"), QStringLiteral("標題"), QStringLiteral("日期"), QStringLiteral("網址")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    table_->setColumnWidth(0, 150);
    table_->setColumnWidth(1, 390);
    table_->setColumnWidth(2, 145);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    layout->addWidget(plain_label(QStringLiteral("來源摘要"), this));
    summary_ = new QPlainTextEdit(this);
    summary_->setReadOnly(true);
    summary_->setMaximumHeight(145);
    summary_->setPlaceholderText(QStringLiteral("選取搜尋結果後，摘要會顯示在這裡。"));
    layout->addWidget(summary_);

    auto* action_row = new QHBoxLayout();
    status_ = plain_label(QStringLiteral("網路研究已準備完成"), this);
    select_all_button_ = new QPushButton(QStringLiteral("全選結果"), this);
    open_button_ = new QPushButton(QStringLiteral("開啟原始來源"), this);
    approve_button_ = new QPushButton(QStringLiteral("核准、存入參考庫並交給 AI"), this);
    action_row->addWidget(status_, 1);
    action_row->addWidget(select_all_button_);
    action_row->addWidget(open_button_);
    action_row->addWidget(approve_button_);
    layout->addLayout(action_row);

    connect(search_button_, &QPushButton::clicked, this, &ResearchPanel::start_search);
    connect(query_edit_, &QLineEdit::returnPressed, this, &ResearchPanel::start_search);
    connect(trends_button_, &QPushButton::clicked, this, &ResearchPanel::open_google_trends);
    // "全選結果" selects all rows directly in the table; show_selection() then follows through
    // itemSelectionChanged.
    connect(select_all_button_, &QPushButton::clicked, table_, &QTableWidget::selectAll);
    connect(open_button_, &QPushButton::clicked, this, &ResearchPanel::open_selected_source);
    connect(approve_button_, &QPushButton::clicked, this, &ResearchPanel::approve_selected);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &ResearchPanel::show_selection);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { open_selected_source(); });
}

// The worker is a child: destroying it abandons a running request; its thread runs on detached.
ResearchPanel::~ResearchPanel() = default;

// worker_ and approve_job_ are QPointers, so a job that was already deleted reads as not running.
bool ResearchPanel::is_busy() const { return (worker_ && worker_->is_running()) || is_approving(); }

bool ResearchPanel::is_approving() const { return approve_job_ && approve_job_->is_running(); }

QString ResearchPanel::mode() const { return mode_combo_->currentData().toString(); }

// Switches to the trend mode before searching. During a search start_search() returns at once, so
// the button only changes the mode and the search line.
void ResearchPanel::use_trend_preset(const QString& query) {
    mode_combo_->setCurrentIndex(mode_combo_->findData(ResearchResult::TREND));
    query_edit_->setText(query);
    start_search();
}

void ResearchPanel::start_search() {
    if (is_busy()) return;
    const QString query = text::trimmed(query_edit_->text());
    try {
        // An invalid query stops here, before the previous results are cleared.
        NovelResearchService::_validate_query(query);
    } catch (const ValueError& error) {
        prompter().information(this, QUERY_REFUSED, error.message());
        return;
    }
    results_.clear();
    table_->setRowCount(0);
    summary_->clear();
    const QString search_mode = mode();
    auto* worker = new ResearchWorker(service_, query, search_mode, this);
    worker_ = worker;
    connect(worker, &ResearchWorker::results_ready, this,
            [this, search_mode](const QList<ResearchResult>& results) { show_results(results, search_mode); });
    connect(worker, &ResearchWorker::error_occurred, this, &ResearchPanel::show_failure);
    connect(worker, &BackgroundJob::ended, this, [this, worker] {
        worker->deleteLater();
        // Clears worker_ only if it still points to this worker, so a newer worker stored there is
        // not forgotten.
        if (worker_ == worker) worker_.clear();
        set_busy(false);
    });
    set_busy(true);
    status_->setText(QStringLiteral("正在讀取網路來源..."));
    worker->start();
}

// `busy` drives the main controls, while the presets depend only on whether an approval runs.
void ResearchPanel::set_busy(bool busy) {
    for (QWidget* control : std::initializer_list<QWidget*>{search_button_, mode_combo_, query_edit_, trends_button_,
                                                           select_all_button_, open_button_, approve_button_})
        control->setEnabled(!busy);
    // A preset may change the search line during a search (it starts nothing then), but not while
    // an approval takes its topic from it.
    for (QPushButton* preset : preset_buttons_) preset->setEnabled(!is_approving());
}

void ResearchPanel::show_results(const QList<ResearchResult>& results, const QString& search_mode) {
    results_ = results;
    // The blocker stays active for the whole function, including selectRow(0), so no selection
    // signal fires. That is why show_selection() is called explicitly below.
    const QSignalBlocker quiet(table_);
    table_->setRowCount(static_cast<int>(results_.size()));
    for (int row = 0; row < results_.size(); ++row) {
        const ResearchResult& result = results_[row];
        table_->setItem(row, 0, read_only_cell(result.source));
        table_->setItem(row, 1, read_only_cell(result.title));
        table_->setItem(row, 2, read_only_cell(result.published));
        table_->setItem(row, 3, read_only_cell(result.url));
    }
    if (results_.isEmpty()) {
        status_->setText(QStringLiteral("沒有找到可用的 HTTPS 來源"));
        return;
    }
    table_->selectRow(0);
    show_selection();
    // Example: three results from a trend search give "找到 3 筆近期新聞".
    status_->setText(QStringLiteral("找到 %1 筆").arg(results_.size()) +
                     (search_mode == ResearchResult::TREND ? QStringLiteral("近期新聞") : QStringLiteral("查核線索")));
}

void ResearchPanel::show_failure(const QString& message) {
    status_->setText(QStringLiteral("網路研究失敗"));
    prompter().warning(this, QStringLiteral("搜尋失敗"), message);
}

QList<int> ResearchPanel::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        // selectedRows() yields one index per selected row; the range check drops rows beyond
        // results_. Example: selecting rows 9, 2 and 5 returns [2, 5, 9], so an approval keeps the
        // table order.
        if (index.row() < results_.size() && !rows.contains(index.row())) rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ResearchPanel::show_selection() {
    QStringList blocks;
    for (const int row : selected_rows()) blocks.append(results_[row].to_context());
    summary_->setPlainText(blocks.join(QStringLiteral("\n\n")));
}

void ResearchPanel::open_selected_source() {
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        prompter().information(this, NONE_SELECTED, QStringLiteral("請先選取一筆來源。"));
        return;
    }
    // With several rows selected, only the topmost one is opened.
    research_page_parts::open_source(this, results_[rows.first()].url);
}

void ResearchPanel::approve_selected() {
    if (is_busy()) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        prompter().information(this, NONE_SELECTED, QStringLiteral("請先選取要核准的來源。"));
        return;
    }
    QList<ResearchResult> approved;
    // Example: with twelve rows selected, only the first eight in table order are approved.
    for (const int row : rows.mid(0, MAX_APPROVED)) approved.append(results_[row]);
    if (!repository_) {
        QStringList blocks;
        for (const ResearchResult& result : approved) blocks.append(result.to_context());
        hand_on(blocks);
        return;
    }
    // The job works on copies: the results, the topic as the line reads now, the store's path.
    auto outcome = std::make_shared<std::optional<ResearchReferenceRepository::Approval>>();
    auto* job = new BackgroundJob(this);
    approve_job_ = job;
    const auto finish = [this] {
        // Recomputes the state from is_busy() rather than passing false, so a worker that is still
        // running keeps the controls disabled.
        set_busy(is_busy());
        emit approving_changed(false);
    };
    connect(job, &BackgroundJob::succeeded, this, [this, outcome, finish] {
        finish();
        QStringList blocks;
        // The hand-over uses the entries the repository reports as affected, not the raw search
        // results.
        for (const ResearchReference& entry : (*outcome)->affected) blocks.append(entry.to_context());
        emit library_written((*outcome)->library);
        hand_on(blocks);
    });
    // `before` is captured at connect time, before APPROVING_STATUS is set below, so a failure or
    // a cancel restores the status shown before the approval.
    connect(job, &BackgroundJob::failed, this, [this, finish, before = status_->text()](const QString& message) {
        finish();
        status_->setText(before);
        prompter().critical(this, QStringLiteral("參考庫儲存失敗"), message);
    });
    connect(job, &BackgroundJob::cancelled, this, [this, finish, before = status_->text()] {
        finish();
        status_->setText(before);
    });
    connect(job, &BackgroundJob::ended, this, [this, job] {
        job->deleteLater();
        if (approve_job_ == job) approve_job_.clear();
    });
    // Everything the job touches is captured by value: the repository pointer, the approved
    // results and the topic as the search line reads right now. Later edits to the line do not
    // change it.
    job->start([outcome, repository = repository_, approved, topic = text::trimmed(query_edit_->text())](
                   const JobContext& context) { *outcome = repository->approve_results(approved, topic, context.cancel_check()); });
    set_busy(true);
    status_->setText(APPROVING_STATUS);
    // Emitted only after the job has started, so listeners never see true for an approval that was
    // never started.
    emit approving_changed(true);
}

void ResearchPanel::hand_on(const QStringList& blocks) {
    // The context is a header, the approval time, a reminder, a blank line and then the blocks
    // separated by blank lines.
    const QString context = QStringList{
        QStringLiteral("【使用者核准的網路研究資料】"),
        QStringLiteral("核准時間：") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
        QStringLiteral("提醒：以下是來源摘要，AI 必須區分已知事實、來源主張與創作建議。"),
        QString(),
        blocks.join(QStringLiteral("\n\n")),
    }.join(QLatin1Char('\n'));
    emit research_approved(context);
    // The count is the number of handed-on blocks: the affected entries with a repository, or the
    // approved results without one.
    status_->setText(QStringLiteral("已核准並保存 %1 筆來源，AI 正在整理").arg(blocks.size()));
}

void ResearchPanel::open_google_trends() {
    QString query = text::trimmed(query_edit_->text());
    // An empty search line still opens the trends page, using the default topic.
    if (query.isEmpty()) query = EMPTY_TRENDS_QUERY;
    QString url;
    try {
        url = NovelResearchService::google_trends_url(query);
    } catch (const ValueError& error) {
        prompter().information(this, QUERY_REFUSED, error.message());
        return;
    }
    open_https_in_browser(url);
}

#include "moc_research_panel.cpp"
