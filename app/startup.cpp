#include "app/startup.h"

#include "app/books/book_manager.h"
#include "app/common/errors.h"
#include "app/data_safety/crash_reporter.h"
#include "app/main_window.h"
#include "app/runtime_paths.h"
#include "app/ui/prompter.h"

namespace {

std::nullopt_t refuse_start(const std::exception& error) {
    prompter().critical(nullptr, QStringLiteral("Solvane Novel 無法啟動"),
                        QStringLiteral("無法開啟預設新書：") + error_message(error));
    return std::nullopt;
}

}  // namespace

std::optional<StartedProgram> start_program() {
    StartedProgram program;
    // In a packaged run this already writes the default book's missing blank files and validates
    // it, before any reporter is installed: every failure here is the default book's.
    QString default_book;
    try {
        default_book = writable_project_root();
    } catch (const ValueError& error) {
        return refuse_start(error);
    } catch (const RuntimeError& error) {
        return refuse_start(error);
    }
    program.crash_reporter = std::make_shared<CrashReporter>(default_book);
    program.crash_reporter->install();
    // Only the failure to open the book is caught: an exception of any other type finds no handler,
    // so the terminate handler reports it before the stack unwinds.
    try {
        program.window = std::make_unique<MainWindow>();
    } catch (const BookOpenError& error) {
        return refuse_start(error);
    }
    program.window->set_crash_reporter(program.crash_reporter);
    program.window->show();
    return program;
}
