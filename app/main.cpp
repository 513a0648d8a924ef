// Entry point: the application set up for Traditional Chinese, the user-interface guards, the
// crash reporter on the default book, then the main window and the event loop.
#include "app/allocator_tuning.h"
#include "app/appearance.h"
#include "app/data_safety/guarded_application.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/ui/chinese_text_context_menu.h"
#include "app/ui/dialog_screen_guard.h"

int main(int argc, char** argv) {
    return_large_blocks_when_freed();
    GuardedApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Solvane Novel"));
    install_traditional_chinese(application);
    install_chinese_text_context_menu(&application);
    install_dialog_screen_guard(&application);

    const std::optional<StartedProgram> program = start_program();
    if (!program) return 1;
    return application.exec();
}
