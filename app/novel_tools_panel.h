#pragma once
// The container of the book's tool pages. It builds them, holds them in its own tabs until the
// main window takes them into its groups (detach_panels), and relays their signals afterwards.
#include <QString>
#include <QWidget>
#include <functional>

class DataSafetyPanel;
class ImportExportPanel;
class QTabWidget;
class ValidatedBookRoot;

class NovelToolsPanel : public QWidget {
    Q_OBJECT

public:
    // Built on the opened book, whose files its pages need not read again to validate them.
    NovelToolsPanel(const ValidatedBookRoot& project_root, std::function<bool()> prepare_callback = {},
                    QWidget* parent = nullptr);

    // Takes every page out of the container's tabs; the pages stay alive for the main window's groups.
    void detach_panels();
    // True while a page of the container runs a background job.
    bool is_busy() const;

    ImportExportPanel* import_export_panel = nullptr;
    DataSafetyPanel* data_safety_panel = nullptr;

signals:
    // After an import, with the chapter to show (empty when there is none).
    void novel_changed(const QString& chapter_id);
    // After a whole-book restore.
    void data_restored();
    void novel_version_restored();

private:
    QTabWidget* tabs_ = nullptr;
};
