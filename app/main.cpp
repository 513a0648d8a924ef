// Entry point: the application, the user-interface guards, the crash reporter on the default
// book, then the main window and the event loop.
#include "app/common/errors.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/guarded_application.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/runtime_paths.h"
#include "app/ui/chinese_text_context_menu.h"
#include "app/ui/dialog_screen_guard.h"

#include <QMessageBox>

#include <memory>

int main(int argc, char** argv) {
    GuardedApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Solvane Novel"));
    install_chinese_text_context_menu(&application);
    install_dialog_screen_guard(&application);

    std::shared_ptr<CrashReporter> crash_reporter;
    std::unique_ptr<MainWindow> window;
    try {
        // In a packaged run this already writes the default book's missing blank files and validates it.
        crash_reporter = std::make_shared<CrashReporter>(writable_project_root());
        crash_reporter->set_message_presenter(&GuardedApplication::show_critical_box);
        crash_reporter->install();
        window = std::make_unique<MainWindow>();
    } catch (const std::exception& error) {
        // The default book cannot be opened: say why and end the start-up cleanly.
        QMessageBox::critical(nullptr, QStringLiteral("Solvane Novel 無法啟動"),
                              QStringLiteral("無法開啟預設新書：") + error_message(error));
        return 1;
    }
    window->set_crash_reporter(crash_reporter);
    window->show();
    return application.exec();
}
