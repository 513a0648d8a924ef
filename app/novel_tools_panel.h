#pragma once
// The container of the book's tool pages. It builds them, holds them in its own tabs until the
// main window takes them into its groups (detach_panels), and relays their signals afterwards.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class DataSafetyPanel;
class DebugPanel;
class ForeshadowTrackerPanel;
class ImportExportPanel;
class NovelProvider;
struct NovelDocument;
class OutlineTrackerPanel;
class QTabWidget;
class StateLedgerPanel;
struct TrackerSources;
class ValidatedBookRoot;

class NovelToolsPanel : public QWidget {
    Q_OBJECT

public:
    // Built on the opened book, whose files its pages need not read again to validate them. The
    // provider serves the novel check's AI repair (none without one); `prepare_callback` saves the
    // chapter editor's pending edit before a page writes. With `opened_novel` (the novel as the
    // opening read it) the trackers' first run takes it instead of reading novel.json again. With
    // `tracker_sources` (the main window's) the trackers instead read nothing until their first
    // refresh, and refresh in the background.
    NovelToolsPanel(const ValidatedBookRoot& project_root, std::shared_ptr<NovelProvider> provider = nullptr,
                    std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr,
                    const NovelDocument* opened_novel = nullptr, const TrackerSources* tracker_sources = nullptr);
    ~NovelToolsPanel() override;

    // Takes every page out of the container's tabs; the pages stay alive for the main window's groups.
    void detach_panels();
    // True while the novel check's AI repair runs: the other pages have no worker.
    bool is_busy() const;

    // The six pages, in the order they are built.
    DebugPanel* debug_panel = nullptr;
    ImportExportPanel* import_export_panel = nullptr;
    DataSafetyPanel* data_safety_panel = nullptr;
    StateLedgerPanel* state_ledger_panel = nullptr;
    ForeshadowTrackerPanel* foreshadow_tracker_panel = nullptr;
    OutlineTrackerPanel* outline_tracker_panel = nullptr;

signals:
    // After an import, with the chapter to show (empty when there is none).
    void novel_changed(const QString& chapter_id);
    // The novel check or a tracker asks to open a chapter.
    void navigate_chapter(const QString& chapter_id);
    // After the novel check applied an AI repair to a record ("chapter", "character", "world", "map").
    void repair_applied(const QString& target_type, const QString& target_id);
    // After a whole-book restore.
    void data_restored();
    void novel_version_restored();

private:
    QTabWidget* tabs_ = nullptr;
};
