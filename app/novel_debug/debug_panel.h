#pragma once
// Placeholder of the novel check page with the interface that the tool container and the main
// window use; it shows nothing and runs nothing. To be replaced by the real page.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class NovelProvider;

class DebugPanel : public QWidget {
    Q_OBJECT

public:
    explicit DebugPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider = nullptr,
                        std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr);

    // True while an AI repair runs; the placeholder runs none.
    bool is_busy() const;
    // Shows the last report again under the filters; the placeholder has no report.
    void refresh_table();

signals:
    void navigate_chapter(const QString& chapter_id);
    void repair_applied(const QString& target_type, const QString& target_id);
};
