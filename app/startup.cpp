#include "app/startup.h"

#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/common/errors.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/guarded_application.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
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
    // In a packaged run this first writes the default book's missing blank files. The opening
    // validates the book and reads its novel once, for the window to show. Every failure here is
    // the default book's, and no reporter is installed yet.
    std::optional<OpenedBook> book;
    try {
        book.emplace(open_default_book());
    } catch (const BookLockedError& error) {
        // Another window has the default book open: this instance ends without touching it.
        prompter().warning(nullptr, BookLockedError::TITLE, error.message());
        return std::nullopt;
    } catch (const ValueError& error) {
        return refuse_start(error);
    } catch (const RuntimeError& error) {
        return refuse_start(error);
    }
    program.crash_reporter = std::make_shared<CrashReporter>(book->root.path());
    program.crash_reporter->set_message_presenter(&GuardedApplication::show_critical_box);
    program.crash_reporter->install();
    // Nothing is caught from here on: an exception while building the window is a fault of the
    // program, so the terminate handler reports it before the stack unwinds.
    program.window = std::make_unique<MainWindow>(std::move(*book));
    program.window->set_crash_reporter(program.crash_reporter);
    program.window->show();
    return program;
}
