#include "app/novel_tools_panel.h"

#include "app/books/book_manager.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/import_export/import_export_panel.h"

#include <QTabWidget>
#include <QVBoxLayout>

NovelToolsPanel::NovelToolsPanel(const ValidatedBookRoot& project_root, std::function<bool()> prepare_callback,
                                 QWidget* parent)
    : QWidget(parent) {
    // The novel check and the three trackers join this container when they are built.
    import_export_panel = new ImportExportPanel(project_root.path(), prepare_callback, this);
    data_safety_panel = new DataSafetyPanel(project_root, prepare_callback, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(import_export_panel, QStringLiteral("匯入／匯出"));
    tabs_->addTab(data_safety_panel, QStringLiteral("資料安全／版本復原"));
    layout->addWidget(tabs_);

    connect(import_export_panel, &ImportExportPanel::novel_changed, this, &NovelToolsPanel::novel_changed);
    connect(data_safety_panel, &DataSafetyPanel::data_restored, this, &NovelToolsPanel::data_restored);
    connect(data_safety_panel, &DataSafetyPanel::novel_version_restored, this, &NovelToolsPanel::novel_version_restored);
}

void NovelToolsPanel::detach_panels() {
    while (tabs_->count() > 0) tabs_->removeTab(0);
}

bool NovelToolsPanel::is_busy() const {
    // Only the novel check's AI repair runs a worker here, and it is not part of the program yet.
    return false;
}
