/*
 * Shows the foreshadow tracker's result as a filterable table, a detail pane and an issue box.
 * Every constructor funnels into one that configures the shared tracker page, connects the buttons
 * and the table selection, and runs a first refresh. computation() returns a job that loads the
 * story design and runs the engine on a novel. It then hands back a callback that stores the
 * result through show_result. show_result rebuilds the verdict filter and the issue box, and
 * apply_filters rebuilds filtered_tracks_ and the rows that show_selected and copy_report read.
 */
#include "app/novel_debug/foreshadow_tracker_panel.h"

#include "app/books/book_paths.h"
#include "app/common/text.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {

// Renders the last mention as "chapter. title（role）", for example "12. 雨夜（遞進）". Returns 未找到 when
// the track has no mention.
QString foreshadow_last_mention_text(const ForeshadowTrack& track) {
    const ForeshadowMention* last = track.last_mention();
    if (!last) return QStringLiteral("未找到");
    return QString::number(last->chapter_index) + QStringLiteral(". ") + last->chapter_title + QStringLiteral("（") +
           last->role + QStringLiteral("）");
}

// A planned chapter the author left empty is shown as 未指定 rather than as a blank cell.
QString foreshadow_or_unset(const QString& reference) {
    return reference.isEmpty() ? QStringLiteral("未指定") : reference;
}

// Eight cells in the same order as the headers, followed by the last mention's chapter id (empty
// when there is no mention) and the foreshadow's item id.
TrackerRow foreshadow_row(const ForeshadowTrack& track) {
    const ForeshadowMention* last = track.last_mention();
    return {{QStringLiteral("★") + QString::number(track.importance), track.title, track.status_label,
             foreshadow_or_unset(track.planted_chapter), foreshadow_last_mention_text(track),
             foreshadow_or_unset(track.payoff_chapter), track.health, track.next_action},
            last ? last->chapter_id : QString(),
            track.item_id};
}

// Starts with the track's context and a blank line. Each mention then adds four lines: location
// with role and sentence number, matched token, evidence, and a blank line. trimmed_right drops
// the blank line left after the last mention.
QString foreshadow_details(const ForeshadowTrack& track) {
    QStringList lines{track.to_context(), QString(), QStringLiteral("正文證據：")};
    for (const ForeshadowMention& mention : track.mentions) {
        lines << QStringLiteral("第 ") + QString::number(mention.chapter_index) + QStringLiteral(" 章《") +
                     mention.chapter_title + QStringLiteral("》｜") + mention.role + QStringLiteral("｜句次 ") +
                     QString::number(mention.sentence_index);
        lines << QStringLiteral("命中：") + mention.matched_token;
        lines << mention.evidence;
        lines << QString();
    }
    if (track.mentions.isEmpty()) lines << QStringLiteral("尚未找到與伏筆名稱或設定文字相符的正文內容。");
    return text::trimmed_right(lines.join(u'\n'));
}

}  // namespace

// The first three constructors differ only in whether a novel pointer or sources reach the
// delegated constructor; missing ones become null or default-constructed.
ForeshadowTrackerPanel::ForeshadowTrackerPanel(const QString& project_root, QWidget* parent)
    : ForeshadowTrackerPanel(project_root, nullptr, {}, parent) {}

ForeshadowTrackerPanel::ForeshadowTrackerPanel(const QString& project_root, const NovelDocument& opened_novel,
                                               QWidget* parent)
    : ForeshadowTrackerPanel(project_root, &opened_novel, {}, parent) {}

ForeshadowTrackerPanel::ForeshadowTrackerPanel(const QString& project_root, TrackerSources sources, QWidget* parent)
    : ForeshadowTrackerPanel(project_root, nullptr, std::move(sources), parent) {}

// filter_labels, all_entries and headers must stay in the order that filters_[0], filters_[1] and
// foreshadow_row assume.
ForeshadowTrackerPanel::ForeshadowTrackerPanel(const QString& project_root, const NovelDocument* opened_novel,
                                               TrackerSources sources, QWidget* parent)
    : TrackerPage(
          project_root,
          {.title = QStringLiteral("伏筆追蹤與回收"),
           .notice = QStringLiteral("依正文證據整理伏筆的埋設、遞進與回收生命週期。偵測結果只協助人工核對，不會自行修改正文或伏筆設定。"),
           .filter_labels = {QStringLiteral("設定狀態"), QStringLiteral("追蹤判定")},
           .all_entries = {QStringLiteral("全部狀態"), QStringLiteral("全部追蹤判定")},
           .buttons = {QStringLiteral("編輯伏筆設定"), QStringLiteral("複製追蹤報告"), QStringLiteral("重新分析伏筆")},
           .headers = {QStringLiteral("重要度"), QStringLiteral("伏筆"), QStringLiteral("設定狀態"), QStringLiteral("計畫埋設"),
                       QStringLiteral("最後正文提示"), QStringLiteral("計畫回收"), QStringLiteral("追蹤判定"),
                       QStringLiteral("下一步")},
           .widths = {65, 150, 100, 130, 170, 130, 120},
           .section_label = QStringLiteral("正文證據／檢查提醒"),
           .box_placeholders = {QStringLiteral("選取伏筆後顯示正文證據與生命週期"), QStringLiteral("伏筆一致性提醒")},
           .box_widths = {700, 500}},
          parent, std::move(sources)),
      story_design_repository_(BookPaths(project_root).story_design()) {
    // filters_[0] is the status filter and filters_[1] the verdict filter, matching the order of
    // filter_labels.
    status_filter = filters_[0];
    health_filter = filters_[1];
    detail_box = left_box_;
    summary_label = summary_;
    // The states never change; the verdicts are those of each refresh.
    for (const auto& [key, label] : FORESHADOW_STATUS_LABELS) status_filter->addItem(label, key);

    connect(copy_button, &QPushButton::clicked, this, &ForeshadowTrackerPanel::copy_report);
    connect(edit_button, &QPushButton::clicked, this, &ForeshadowTrackerPanel::edit_selected_foreshadow);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ForeshadowTrackerPanel::show_selected);
    // Runs only after the signals are connected, so a row selected while the first result is shown
    // still reaches show_selected.
    refresh_with(opened_novel);
}

// The job captures copies of the repository and engine plus the page pointer. The events argument
// is ignored. The result sits in a shared_ptr so the returned callback stays copyable while
// holding it.
TrackerPage::Computation ForeshadowTrackerPanel::computation() {
    return [design = story_design_repository_, engine = engine_, page = this](const NovelDocument& novel,
                                                                               const QList<StoryEvent>*) -> Shown {
        auto result = std::make_shared<ForeshadowTrackerResult>(engine.analyze(novel, design.load()));
        return [page, result] { page->show_result(std::move(*result)); };
    };
}

// Only the verdict filter is rebuilt, from the distinct health words of this result; the status
// entries were fixed at construction.
void ForeshadowTrackerPanel::show_result(ForeshadowTrackerResult result) {
    result_ = std::move(result);
    QStringList health_words;
    for (const ForeshadowTrack& track : result_->tracks) health_words << track.health;
    tracker_page::rebuild_filter(health_filter, QStringLiteral("全部追蹤判定"),
                                 tracker_page::distinct_entries(health_words));
    const QString issues = tracker_page::issue_blocks(result_->issues);
    issue_box->setPlainText(issues.isEmpty() ? QStringLiteral("沒有偵測到新的伏筆生命週期問題。") : issues);
    apply_filters();
}

// An empty filter key means all entries pass that filter.
void ForeshadowTrackerPanel::apply_filters() {
    if (!result_) return;
    const QString status = tracker_page::filter_key(status_filter);
    const QString health = tracker_page::filter_key(health_filter);
    filtered_tracks_.clear();
    QList<TrackerRow> rows;
    // Counts the mentions of every track, filtered or not, so with 5 tracks of which 2 pass, the
    // summary reads "伏筆 2／5" but the evidence count covers all 5.
    qsizetype mentions = 0;
    for (const ForeshadowTrack& track : result_->tracks) {
        mentions += track.mentions.size();
        if (!status.isEmpty() && track.status != status) continue;
        if (!health.isEmpty() && track.health != health) continue;
        // show_selected indexes filtered_tracks_ by table row, so tracks and rows must be appended
        // together and in the same order.
        filtered_tracks_.append(track);
        rows.append(foreshadow_row(track));
    }
    set_rows(std::move(rows));
    // Choosing the first row shows its details.
    if (filtered_tracks_.isEmpty()) detail_box->clear();
    else table->selectRow(0);
    summary_label->setText(QStringLiteral("伏筆 %1／%2｜正文證據 %3｜提醒 %4")
                               .arg(filtered_tracks_.size())
                               .arg(result_->tracks.size())
                               .arg(mentions)
                               .arg(result_->issues.size()));
}

// A negative row means nothing is selected.
void ForeshadowTrackerPanel::show_selected() {
    const int row = tracker_page::selected_row(table);
    if (row < 0) detail_box->clear();
    else detail_box->setPlainText(foreshadow_details(filtered_tracks_[row]));
}

// Copies only the tracks that pass the current filters, one context block each, separated by a
// blank line. The summary text stays until the next apply_filters.
void ForeshadowTrackerPanel::copy_report() {
    QStringList blocks;
    for (const ForeshadowTrack& track : filtered_tracks_) blocks << track.to_context();
    QApplication::clipboard()->setText(blocks.join(QStringLiteral("\n\n")));
    summary_label->setText(QStringLiteral("已複製 %1 條伏筆追蹤資料").arg(blocks.size()));
}

void ForeshadowTrackerPanel::edit_selected_foreshadow() {
    // Nothing is emitted when current_record_id() returns an empty id.
    const QString record_id = current_record_id();
    if (!record_id.isEmpty()) emit edit_foreshadow_requested(record_id);
}

#include "moc_foreshadow_tracker_panel.cpp"
