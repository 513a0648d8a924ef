/*
 * Every event delivery is routed through deliver_guarded, so an exception from a handler goes to
 * the installed CrashReporter instead of through Qt.
 */
#include "app/data_safety/guarded_application.h"

#include "app/data_safety/crash_reporter.h"

#include <QMessageBox>

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    return deliver_guarded([&] { return QApplication::notify(receiver, event); });
}

bool GuardedApplication::deliver_guarded(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        CrashReporter* reporter = CrashReporter::installed();
        if (!reporter) throw;
        reporter->handle_exception(std::current_exception(), CrashReporter::current_stack_text());
        // Returning false reports the event as not handled, and the event loop goes on.
        return false;
    }
}

void GuardedApplication::show_critical_box(const QString& title, const QString& text) {
    // exec blocks in a nested event loop until the box is closed.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

#include "moc_guarded_application.cpp"
