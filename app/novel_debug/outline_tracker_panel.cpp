/*
 * Builds the outline page on top of TrackerPage. A background computation loads the story design,
 * runs the engine over the novel and returns a closure, and show_result runs that closure.
 * show_result keeps the result, rebuilds the act and verdict filters from its tracks, fills the
 * issue box and calls apply_filters. apply_filters builds filtered_tracks_ and the table rows in
 * one loop, so a row number is also an index into filtered_tracks_. show_selected and copy_report
 * read only filtered_tracks_, so they always match what the table shows.
 */
#include "app/novel_debug/outline_tracker_panel.h"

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

// Prefers the resolved chapter's title, then the reference as the author wrote it, and shows "未指定"
// when neither is set.
QString outline_target_text(const OutlineBeatTrack& track) {
    if (!track.chapter_title.isEmpty()) return track.chapter_title;
    return track.chapter_ref.isEmpty() ? QStringLiteral("未指定") : track.chapter_ref;
}

// One table row holds the eight cells in header order, followed by the track's chapter id and beat
// id carried with the row. A score of 65 shows as "65%", and no matched fields shows "未找到" instead
// of an empty list joined by "、".
TrackerRow outline_row(const OutlineBeatTrack& track) {
    return {{QString::number(track.order), track.act.isEmpty() ? QStringLiteral("未設定") : track.act, track.title,
             outline_target_text(track), QString::number(track.score) + u'%', track.health,
             track.matched_fields.isEmpty() ? QStringLiteral("未找到") : track.matched_fields.join(u'、'),
             track.next_action},
            track.chapter_id,
            track.beat_id};
}

// Starts with the track's context block; when there is evidence, adds a blank line, a heading and
// each snippet numbered from 1, so two snippets become lines "1. " and "2. ".
QString outline_details(const OutlineBeatTrack& track) {
    QStringList lines{track.to_context()};
    if (!track.evidence.isEmpty()) {
        lines << QString() << QStringLiteral("正文佐證節錄：");
        for (qsizetype i = 0; i < track.evidence.size(); ++i)
            lines << QString::number(i + 1) + QStringLiteral(". ") + track.evidence[i];
    }
    return lines.join(u'\n');
}

// The engine's issue blocks come first, then the unmapped chapters as "第 3 章《title》" joined by
// "、", with a blank line between blocks. When both are empty, a fixed no-new-issues sentence is
// shown instead.
QString outline_issue_text(const OutlineTrackerResult& result) {
    QStringList blocks;
    const QString issues = tracker_page::issue_blocks(result.issues);
    if (!issues.isEmpty()) blocks << issues;
    if (!result.unmapped_chapters.isEmpty()) {
        QStringList chapters;
        for (const UnmappedChapter& chapter : result.unmapped_chapters)
            chapters << QStringLiteral("第 ") + QString::number(chapter.position) + QStringLiteral(" 章《") +
                            chapter.chapter_title + QStringLiteral("》");
        blocks << QStringLiteral("未對應大綱節點的章節：\n") + chapters.join(u'、');
    }
    return blocks.isEmpty() ? QStringLiteral("沒有偵測到新的大綱落地問題。") : blocks.join(QStringLiteral("\n\n"));
}

}  // namespace

OutlineTrackerPanel::OutlineTrackerPanel(const QString& project_root, QWidget* parent)
    : OutlineTrackerPanel(project_root, nullptr, {}, parent) {}

OutlineTrackerPanel::OutlineTrackerPanel(const QString& project_root, const NovelDocument& opened_novel,
                                         QWidget* parent)
    : OutlineTrackerPanel(project_root, &opened_novel, {}, parent) {}

OutlineTrackerPanel::OutlineTrackerPanel(const QString& project_root, TrackerSources sources, QWidget* parent)
    : OutlineTrackerPanel(project_root, nullptr, std::move(sources), parent) {}

// Every public constructor ends up here, and opened_novel is non-null only for a book just opened.
// The story design repository is rooted at the book's paths.
OutlineTrackerPanel::OutlineTrackerPanel(const QString& project_root, const NovelDocument* opened_novel,
                                         TrackerSources sources, QWidget* parent)
    : TrackerPage(
          project_root,
          {.title = QStringLiteral("大綱落地與章節目標"),
           .notice = QStringLiteral("將故事設計中的大綱節點對應實際章節，檢查目的、衝突、轉折與結果是否找到正文佐證。"
                                    "落地指標是保守提示，仍由作者做最終判斷。"),
           .filter_labels = {QStringLiteral("幕／篇章"), QStringLiteral("落地判定")},
           .all_entries = {QStringLiteral("全部幕／篇章"), QStringLiteral("全部判定")},
           .buttons = {QStringLiteral("編輯大綱節點"), QStringLiteral("複製落地報告"), QStringLiteral("重新分析大綱")},
           .headers = {QStringLiteral("順序"), QStringLiteral("幕／篇章"), QStringLiteral("大綱節點"), QStringLiteral("目標章節"),
                       QStringLiteral("落地指標"), QStringLiteral("判定"), QStringLiteral("正文佐證"), QStringLiteral("下一步")},
           .widths = {55, 100, 160, 150, 80, 115, 180},
           .section_label = QStringLiteral("節點落地內容／檢查提醒"),
           .box_placeholders = {QStringLiteral("選取大綱節點後顯示規劃欄位與正文佐證"), QStringLiteral("大綱落地與章節目標提醒")},
           .box_widths = {700, 500}},
          parent, std::move(sources)),
      story_design_repository_(BookPaths(project_root).story_design()) {
    // filters_ follows the order of filter_labels, so index 0 is the act filter and index 1 is the
    // verdict filter.
    act_filter = filters_[0];
    health_filter = filters_[1];
    detail_box = left_box_;
    summary_label = summary_;

    // Connected before the first refresh, so the row selection that apply_filters makes on the
    // first result already reaches show_selected.
    connect(copy_button, &QPushButton::clicked, this, &OutlineTrackerPanel::copy_report);
    connect(edit_button, &QPushButton::clicked, this, &OutlineTrackerPanel::edit_selected_outline);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &OutlineTrackerPanel::show_selected);
    refresh_with(opened_novel);
}

// The repository and engine are captured by value, not reached through the page, and the design is
// loaded inside each run, so a re-analysis sees the latest edits. The event list argument is
// ignored. The result sits in a shared_ptr so the returned closure can move it into show_result.
TrackerPage::Computation OutlineTrackerPanel::computation() {
    return [design = story_design_repository_, engine = engine_, page = this](const NovelDocument& novel,
                                                                               const QList<StoryEvent>*) -> Shown {
        auto result = std::make_shared<OutlineTrackerResult>(engine.analyze(novel, design.load()));
        return [page, result] { page->show_result(std::move(*result)); };
    };
}

// Filter entries come from this result's distinct acts (blank acts left out) and its distinct
// verdicts.
void OutlineTrackerPanel::show_result(OutlineTrackerResult result) {
    result_ = std::move(result);
    QStringList acts;
    QStringList health_words;
    for (const OutlineBeatTrack& track : result_->tracks) {
        if (!track.act.isEmpty()) acts << track.act;
        health_words << track.health;
    }
    tracker_page::rebuild_filter(act_filter, QStringLiteral("全部幕／篇章"), tracker_page::distinct_entries(acts));
    tracker_page::rebuild_filter(health_filter, QStringLiteral("全部判定"), tracker_page::distinct_entries(health_words));
    issue_box->setPlainText(outline_issue_text(*result_));
    apply_filters();
}

// Does nothing before the first result. An empty filter key means that filter passes every track.
void OutlineTrackerPanel::apply_filters() {
    if (!result_) return;
    const QString act = tracker_page::filter_key(act_filter);
    const QString health = tracker_page::filter_key(health_filter);
    filtered_tracks_.clear();
    QList<TrackerRow> rows;
    double score_sum = 0;
    for (const OutlineBeatTrack& track : result_->tracks) {
        // Added before the filters are checked, so the summary's average covers all beats, not
        // only the shown ones. For example, scores 40 and 85 with one hidden still average 62.5
        // before rounding.
        score_sum += track.score;
        if (!act.isEmpty() && track.act != act) continue;
        if (!health.isEmpty() && track.health != health) continue;
        filtered_tracks_.append(track);
        rows.append(outline_row(track));
    }
    set_rows(std::move(rows));
    // Choosing the first row shows its details.
    if (filtered_tracks_.isEmpty()) detail_box->clear();
    else table->selectRow(0);
    // With no tracks the average reads "0" rather than dividing by zero.
    const qsizetype all = result_->tracks.size();
    const QString average = all == 0 ? QStringLiteral("0") : text::round_half_even(score_sum / double(all));
    summary_label->setText(QStringLiteral("大綱節點 %1／%2｜平均落地指標 %3%｜未對應章節 %4｜提醒 %5")
                               .arg(filtered_tracks_.size())
                               .arg(all)
                               .arg(average)
                               .arg(result_->unmapped_chapters.size())
                               .arg(result_->issues.size()));
}

void OutlineTrackerPanel::show_selected() {
    // A negative row means nothing is selected. Otherwise the row indexes filtered_tracks_
    // directly, because both were filled in the same loop.
    const int row = tracker_page::selected_row(table);
    if (row < 0) detail_box->clear();
    else detail_box->setPlainText(outline_details(filtered_tracks_[row]));
}

// Copies only the tracks the filters leave, one context block each, separated by a blank line. The
// count message replaces the summary line until apply_filters runs again.
void OutlineTrackerPanel::copy_report() {
    QStringList blocks;
    for (const OutlineBeatTrack& track : filtered_tracks_) blocks << track.to_context();
    QApplication::clipboard()->setText(blocks.join(QStringLiteral("\n\n")));
    summary_label->setText(QStringLiteral("已複製 %1 個大綱節點落地資料").arg(blocks.size()));
}

// Emits nothing when there is no current row or its record id is empty.
void OutlineTrackerPanel::edit_selected_outline() {
    const QString record_id = current_record_id();
    if (!record_id.isEmpty()) emit edit_outline_requested(record_id);
}

#include "moc_outline_tracker_panel.cpp"
