#include "app/novel_debug/debug_panel.h"

DebugPanel::DebugPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                       std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent) {
    Q_UNUSED(project_root);
    Q_UNUSED(provider);
    Q_UNUSED(prepare_callback);
}

bool DebugPanel::is_busy() const { return false; }

void DebugPanel::refresh_table() {}
