#pragma once
// The program's QApplication: an exception escaping an event or signal handler is given to the
// installed CrashReporter instead of unwinding through Qt; that handler is abandoned and the
// event loop goes on.
#include <QApplication>

#include <functional>

class GuardedApplication : public QApplication {
    Q_OBJECT

public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs one delivery. An exception escaping it is reported to the installed CrashReporter and
    // false is returned; with no reporter installed the exception is passed on unchanged.
    static bool deliver_guarded(const std::function<bool()>& deliver);

    // The crash reporter's message presenter for the program: a modal critical box.
    static void show_critical_box(const QString& title, const QString& text);
};
