/*
 * Builds the novel-tools panel: it creates the debug, import/export, data-safety and three tracker
 * panels, puts all six on tabs, and re-emits their signals as its own. The tracker panels are
 * built in one of three ways: on the window's shared sources, on the novel the book opened with,
 * or reading the book themselves. When both sources and a novel are given, the sources win and the
 * opened novel is ignored. Busy state is taken from the debug panel alone.
 */
#include "app/novel_tools_panel.h"

#include "app/books/book_manager.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/import_export/import_export_panel.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/ui/page_teardown.h"

#include <QTabWidget>
#include <QVBoxLayout>

NovelToolsPanel::NovelToolsPanel(const ValidatedBookRoot& project_root, std::shared_ptr<NovelProvider> provider,
                                 std::function<bool()> prepare_callback, QWidget* parent,
                                 const NovelDocument* opened_novel, const TrackerSources* tracker_sources)
    : QWidget(parent) {
    const QString root = project_root.path();
    debug_panel = new DebugPanel(root, std::move(provider), prepare_callback, this);
    import_export_panel = new ImportExportPanel(root, prepare_callback, this);
    data_safety_panel = new DataSafetyPanel(project_root, prepare_callback, this);
    // Sources come first: with them the trackers read nothing while built and refresh in the
    // background on the shared reads.
    if (tracker_sources) {
        state_ledger_panel = new StateLedgerPanel(root, *tracker_sources, this);
        foreshadow_tracker_panel = new ForeshadowTrackerPanel(root, *tracker_sources, this);
        outline_tracker_panel = new OutlineTrackerPanel(root, *tracker_sources, this);
    } else if (opened_novel) {
        state_ledger_panel = new StateLedgerPanel(root, *opened_novel, this);
        foreshadow_tracker_panel = new ForeshadowTrackerPanel(root, *opened_novel, this);
        outline_tracker_panel = new OutlineTrackerPanel(root, *opened_novel, this);
    } else {
        // With neither, each tracker reads the book's stores itself, on the GUI thread.
        state_ledger_panel = new StateLedgerPanel(root, this);
        foreshadow_tracker_panel = new ForeshadowTrackerPanel(root, this);
        outline_tracker_panel = new OutlineTrackerPanel(root, this);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(debug_panel, QStringLiteral("小說除錯"));
    tabs_->addTab(state_ledger_panel, QStringLiteral("狀態時間軸"));
    tabs_->addTab(foreshadow_tracker_panel, QStringLiteral("伏筆追蹤"));
    tabs_->addTab(outline_tracker_panel, QStringLiteral("大綱落地"));
    tabs_->addTab(import_export_panel, QStringLiteral("匯入／匯出"));
    tabs_->addTab(data_safety_panel, QStringLiteral("資料安全／版本復原"));
    layout->addWidget(tabs_);

    // Signal-to-signal connections: the panel re-emits each child's signal with the same
    // arguments, and all four navigate_chapter senders feed one signal.
    connect(import_export_panel, &ImportExportPanel::novel_changed, this, &NovelToolsPanel::novel_changed);
    connect(debug_panel, &DebugPanel::navigate_chapter, this, &NovelToolsPanel::navigate_chapter);
    connect(state_ledger_panel, &StateLedgerPanel::navigate_chapter, this, &NovelToolsPanel::navigate_chapter);
    connect(foreshadow_tracker_panel, &ForeshadowTrackerPanel::navigate_chapter, this,
            &NovelToolsPanel::navigate_chapter);
    connect(outline_tracker_panel, &OutlineTrackerPanel::navigate_chapter, this, &NovelToolsPanel::navigate_chapter);
    connect(debug_panel, &DebugPanel::repair_applied, this, &NovelToolsPanel::repair_applied);
    connect(data_safety_panel, &DataSafetyPanel::data_restored, this, &NovelToolsPanel::data_restored);
    connect(data_safety_panel, &DataSafetyPanel::novel_version_restored, this, &NovelToolsPanel::novel_version_restored);
}

NovelToolsPanel::~NovelToolsPanel() { disconnect_descendants(this); }

void NovelToolsPanel::detach_panels() {
    while (tabs_->count() > 0) tabs_->removeTab(0);
}

// Work running in the other panels, including tracker refreshes, does not count as busy here.
bool NovelToolsPanel::is_busy() const { return debug_panel->is_busy(); }

#include "moc_novel_tools_panel.cpp"
