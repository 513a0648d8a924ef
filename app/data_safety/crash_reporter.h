#pragma once
// Catches what no page handles: writes a crash log into the hidden folder of one book and tells
// the author in a message box that the chapter recovery draft survives.
//
// Exceptions reach the reporter two ways. GuardedApplication::notify catches those escaping an
// event or signal handler (the handler is abandoned, the event loop goes on). install() also
// sets the process's terminate handler, so an exception escaping anywhere else (start-up before
// the event loop, another thread) is reported before the previous terminate handler ends the
// process.
#include <QString>

#include <chrono>
#include <exception>
#include <functional>

class CrashReporter {
public:
    using MessagePresenter = std::function<void(const QString& title, const QString& text)>;
    using Redactor = std::function<QString(const QString& text)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static inline const QString BOX_TITLE = QStringLiteral("Solvane Novel 發生錯誤");

    // Remembers the book's logs folder (in its hidden folder) and the terminate handler in force now
    // (the previous handler). Creates nothing.
    explicit CrashReporter(const QString& book_root);
    // An installed reporter uninstalls itself and puts the previous terminate handler back.
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Makes this the process-wide reporter of uncaught exceptions; the caller keeps it alive.
    CrashReporter& install();
    // The installed reporter, or nullptr.
    static CrashReporter* installed();

    // Reports one uncaught exception: writes the crash log (never raises; a failure means no log),
    // gives the box text to the message presenter when a QApplication exists and this is its
    // thread, and prints the report to the error stream. Returns the log's path, or an empty text
    // when none was written. `traceback` is the call stack as text (may be empty).
    QString handle_exception(const QString& exception_type, const QString& message, const QString& traceback);
    // The same for a caught exception object: its dynamic type name and message are read from it.
    QString handle_exception(std::exception_ptr error, const QString& traceback);

    // Applied to the report (log, error stream) and the box text before they are written or shown.
    void set_redactor(Redactor redactor);
    // Shows the box (none by default: the program sets GuardedApplication::show_critical_box;
    // tests, or a host that shows errors its own way, set their own).
    void set_message_presenter(MessagePresenter presenter);
    // Replaces the clock that names the log file and stamps its time.
    void set_clock(Clock clock);

    const QString& logs_dir() const { return logs_dir_; }

    // The calling thread's stack, most recent call first ("" when none is available).
    static QString current_stack_text();
    // Readable (demangled) type name and message of an exception object.
    static void describe(std::exception_ptr error, QString* type_name, QString* message);

private:
    QString write_log(const QString& report, std::chrono::system_clock::time_point now) const;
    QString redacted(const QString& text) const;

    QString logs_dir_;
    std::terminate_handler previous_terminate_ = nullptr;
    Redactor redactor_;
    MessagePresenter presenter_;
    Clock clock_;
};
