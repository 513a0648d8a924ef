#pragma once
// The read-only outline page: each plot beat of the story design against the chapter it is meant to
// land in, with its landing score and verdict, filterable by act and verdict, the planned fields
// and text evidence of the selected beat, the tracker's issues with the chapters no beat targets,
// and a copy of the report. It writes nothing; it asks the main window to open a chapter or to edit
// a beat.
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/tracker_page.h"
#include "app/story_design/story_design_repository.h"

#include <QList>
#include <QString>

#include <optional>

class OutlineTrackerPanel : public TrackerPage {
    Q_OBJECT

public:
    // Reads the book's novel and story design at once; a store that cannot be read is shown on the
    // page (see refresh), never raised.
    explicit OutlineTrackerPanel(const QString& project_root, QWidget* parent = nullptr);
    // The same on a book just opened: the first refresh takes its novel as the opening read it
    // instead of reading novel.json again.
    OutlineTrackerPanel(const QString& project_root, const NovelDocument& opened_novel, QWidget* parent = nullptr);
    // The main window's page: reads nothing until its first refresh, which runs in the background.
    OutlineTrackerPanel(const QString& project_root, TrackerSources sources, QWidget* parent = nullptr);

    void apply_filters() override;
    // Fills the detail box from the selected row.
    void show_selected();
    // The shown tracks' report blocks to the clipboard.
    void copy_report();
    // Edit button: the current row's beat.
    void edit_selected_outline();

    const std::optional<OutlineTrackerResult>& result() const { return result_; }
    // The tracks now shown, in table order.
    const QList<OutlineBeatTrack>& filtered_tracks() const { return filtered_tracks_; }

    QComboBox* act_filter = nullptr;
    QComboBox* health_filter = nullptr;
    QPlainTextEdit* detail_box = nullptr;
    QLabel* summary_label = nullptr;

signals:
    void edit_outline_requested(const QString& beat_id);

private:
    OutlineTrackerPanel(const QString& project_root, const NovelDocument* opened_novel, TrackerSources sources,
                        QWidget* parent);
    Computation computation() override;
    // Shows a run's result: the filters built from it, the boxes and the table.
    void show_result(OutlineTrackerResult result);

    StoryDesignRepository story_design_repository_;
    OutlineTrackerEngine engine_;
    std::optional<OutlineTrackerResult> result_;
    QList<OutlineBeatTrack> filtered_tracks_;
};
