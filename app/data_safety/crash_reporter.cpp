/*
 * Sends an uncaught exception to the one installed reporter, which builds a text report, writes it
 * to a log with a name no other log has, may show a message box, and prints it to stderr.
 * install() publishes the reporter in g_installed and puts on_terminate in front of the earlier
 * terminate handler. on_terminate reports the current exception with the stack, then passes to the
 * previous handler or abort. The report is redacted once it is assembled, and the box text
 * separately.
 */
#include "app/data_safety/crash_reporter.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/time_util.h"
#include "app/data_safety/call_stack.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace {

// on_terminate takes no arguments, so it reads the reporter and the handler to chain from these;
// they are atomic because terminate may run on any thread.
std::atomic<CrashReporter*> g_installed{nullptr};
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

const QString BOX_INTRO =
    QStringLiteral("程式遇到未預期的錯誤。章節編輯中的復原草稿會保留，下次啟動時可選擇恢復。");

using call_stack::demangled;

// The reporter is widget-free; it only needs to know whether a widget application runs here.
bool on_gui_thread_of_application() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QApplication") && QThread::currentThread() == app->thread();
}

// Reports the exception that is ending the process, then hands over to the previous handler.
[[noreturn]] void on_terminate() {
    // Only the first entry reports; a nested or concurrent terminate goes straight on to the
    // previous handler.
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        CrashReporter* reporter = g_installed.load();
        const std::exception_ptr error = std::current_exception();
        if (reporter && error) {
            try {
                reporter->handle_exception(error, CrashReporter::current_stack_text());
            } catch (...) {
            }
        }
    }
    // If the previous handler returns, or none was recorded, abort ends the process.
    if (const std::terminate_handler previous = g_previous_terminate.load()) previous();
    std::abort();
}

}  // namespace

CrashReporter::CrashReporter(const QString& book_root)
    : logs_dir_(BookPaths(book_root).logs_dir()),
      previous_terminate_(std::get_terminate()),
      clock_([] { return std::chrono::system_clock::now(); }) {}

CrashReporter::~CrashReporter() {
    CrashReporter* self = this;
    // Restores the handler only when this reporter is still the installed one and on_terminate is
    // still in force, so destroying a replaced reporter leaves the current setup alone.
    if (g_installed.compare_exchange_strong(self, nullptr) && std::get_terminate() == &on_terminate)
        std::set_terminate(previous_terminate_);
}

CrashReporter& CrashReporter::install() {
    // A handler that is ours already (another reporter installed earlier) is not chained to itself.
    if (previous_terminate_ != &on_terminate) g_previous_terminate.store(previous_terminate_);
    g_installed.store(this);
    std::set_terminate(&on_terminate);
    return *this;
}

CrashReporter* CrashReporter::installed() { return g_installed.load(); }

void CrashReporter::set_redactor(Redactor redactor) { redactor_ = std::move(redactor); }
void CrashReporter::set_message_presenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
void CrashReporter::set_clock(Clock clock) { clock_ = std::move(clock); }

QString CrashReporter::redacted(const QString& text) const {
    if (!redactor_) return text;
    try {
        return redactor_(text);
    } catch (...) {
        // Never let unredacted text out because the redactor failed.
        return QStringLiteral("(redaction failed; text withheld)");
    }
}

QString CrashReporter::handle_exception(const QString& exception_type, const QString& message,
                                        const QString& traceback) {
    QString report;
    // With traceback "#0 f", type ValueError and message "bad", the report is "#0 f\nValueError:
    // bad"; the newline is added only when it is missing.
    if (!traceback.isEmpty()) report = traceback + (traceback.endsWith(QLatin1Char('\n')) ? "" : "\n");
    report += exception_type.isEmpty() ? QStringLiteral("unknown exception") : exception_type;
    if (!message.isEmpty()) report += QStringLiteral(": ") + message;
    report = redacted(report);

    QString log_path;
    try {
        // A throwing clock or write_log is swallowed as well; the empty path then picks the
        // failure wording for the box.
        log_path = write_log(report, clock_ ? clock_() : std::chrono::system_clock::now());
    } catch (...) {
        log_path.clear();
    }

    // A widget may only be shown from the application's own thread; elsewhere the log must do.
    if (presenter_ && on_gui_thread_of_application()) {
        const QString where = log_path.isEmpty() ? QStringLiteral("建立紀錄失敗") : QDir::toNativeSeparators(log_path);
        try {
            presenter_(BOX_TITLE, redacted(BOX_INTRO + QStringLiteral("\n\n錯誤紀錄：\n") + where));
        } catch (...) {
        }
    }

    const QByteArray printed = (QStringLiteral("Unhandled exception\n") + report + QLatin1Char('\n')).toUtf8();
    // Flushed at once because on_terminate aborts soon after this returns.
    std::fwrite(printed.constData(), 1, static_cast<size_t>(printed.size()), stderr);
    std::fflush(stderr);
    return log_path;
}

QString CrashReporter::handle_exception(std::exception_ptr error, const QString& traceback) {
    QString type_name;
    QString message;
    describe(error, &type_name, &message);
    return handle_exception(type_name, message, traceback);
}

QString CrashReporter::write_log(const QString& report, std::chrono::system_clock::time_point now) const {
    if (!QDir().mkpath(logs_dir_)) return {};

    // 1.5 s before the epoch is -1500000 µs; division truncates toward zero to -1 s and -500000,
    // which the next step adjusts to -2 s and 500000.
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    const QString six_digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
    QString time_text = local_iso_with_offset(local);
    // A whole second keeps the text as local_iso_with_offset gives it; otherwise six digits follow
    // the seconds, as in "...T10:00:00.000250".
    if (fraction != 0) time_text.insert(19, QLatin1Char('.') + six_digits);  // after "yyyy-MM-ddTHH:mm:ss"

    const QByteArray content = (QStringLiteral("Solvane Novel crash report\nTime: ") + time_text +
                                QStringLiteral("\n\n") + report + QLatin1Char('\n'))
                                   .toUtf8();
    // The stem always carries the six digits, even all zero, as in crash_yyyyMMdd_HHmmss_000250.
    const QString stem = QStringLiteral("crash_") + local.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                         QLatin1Char('_') + six_digits;

    // Never overwrite: a second crash within the same microsecond gets a numbered name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = stem + (attempt ? QStringLiteral("_%1").arg(attempt) : QString()) + QStringLiteral(".log");
        const QString path = QDir(logs_dir_).absoluteFilePath(name);
        QFile file(path);
        // NewOnly fails rather than open an existing file; a taken name (even a symlink) moves on
        // to the next number, and any other failure gives no log.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
            return {};
        }
        const bool written = file.write(content) == content.size() && file.flush();
        file.close();
        if (written && file.error() == QFileDevice::NoError) return path;
        // A short or failed write removes the partial file, so no truncated log is left behind.
        file.remove();
        return {};
    }
    return {};
}

QString CrashReporter::current_stack_text() {
    // Passing its own address makes call_stack start the frames at this function's caller, so #0
    // is whoever asked for the stack.
    const QStringList frames = call_stack::frames(reinterpret_cast<const void*>(&CrashReporter::current_stack_text));
    if (frames.isEmpty()) return {};
    QString text = QStringLiteral("Call stack (most recent call first):\n");
    for (qsizetype i = 0; i < frames.size(); ++i) text += QStringLiteral("  #%1 ").arg(i) + frames[i] + QLatin1Char('\n');
    return text;
}

void CrashReporter::describe(std::exception_ptr error, QString* type_name, QString* message) {
    type_name->clear();
    message->clear();
    if (!error) return;
    try {
        // Rethrowing reaches the object held by the exception_ptr; the catch order picks the
        // fullest description available.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        *type_name = demangled(typeid(e).name());
        *message = error_message(e);
    } catch (const char* text) {
        *type_name = QStringLiteral("const char*");
        *message = QString::fromUtf8(text);
    } catch (...) {
        // For any other thrown type the C++ ABI call still names the type, though no message can
        // be read.
        const std::type_info* type = abi::__cxa_current_exception_type();
        *type_name = type ? demangled(type->name()) : QStringLiteral("unknown exception");
    }
}
