#pragma once
// The read-only foreshadow page: each foreshadow of the story design followed through the text
// (where it was planted, hinted and paid off), filterable by its planned state and by the tracker's
// verdict, with the text evidence of the selected one, the tracker's issues and a copy of the
// report. It writes nothing; it asks the main window to open a chapter or to edit a foreshadow.
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/tracker_page.h"
#include "app/story_design/story_design_repository.h"

#include <QList>
#include <QString>

#include <optional>

class ForeshadowTrackerPanel : public TrackerPage {
    Q_OBJECT

public:
    // Reads the book's novel and story design at once; a store that cannot be read is shown on the
    // page (see refresh), never raised.
    explicit ForeshadowTrackerPanel(const QString& project_root, QWidget* parent = nullptr);
    // The same on a book just opened: the first refresh takes its novel as the opening read it
    // instead of reading novel.json again.
    ForeshadowTrackerPanel(const QString& project_root, const NovelDocument& opened_novel, QWidget* parent = nullptr);
    // The main window's page: reads nothing until its first refresh, which runs in the background.
    ForeshadowTrackerPanel(const QString& project_root, TrackerSources sources, QWidget* parent = nullptr);

    void apply_filters() override;
    // Fills the detail box from the selected row.
    void show_selected();
    // The shown tracks' report blocks to the clipboard.
    void copy_report();
    // Edit button: the current row's foreshadow.
    void edit_selected_foreshadow();

    const std::optional<ForeshadowTrackerResult>& result() const { return result_; }
    // The tracks now shown, in table order.
    const QList<ForeshadowTrack>& filtered_tracks() const { return filtered_tracks_; }

    QComboBox* status_filter = nullptr;
    QComboBox* health_filter = nullptr;
    QPlainTextEdit* detail_box = nullptr;
    QLabel* summary_label = nullptr;

signals:
    void edit_foreshadow_requested(const QString& item_id);

private:
    ForeshadowTrackerPanel(const QString& project_root, const NovelDocument* opened_novel, TrackerSources sources,
                           QWidget* parent);
    Computation computation() override;
    // Shows a run's result: the filters built from it, the boxes and the table.
    void show_result(ForeshadowTrackerResult result);

    StoryDesignRepository story_design_repository_;
    ForeshadowTrackerEngine engine_;
    std::optional<ForeshadowTrackerResult> result_;
    QList<ForeshadowTrack> filtered_tracks_;
};
