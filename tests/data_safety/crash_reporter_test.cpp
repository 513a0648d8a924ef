/*
 * Tests the crash reporter, which writes one log per unhandled exception into the book's hidden
 * logs folder and shows a box through a replaceable presenter. The fixture swaps in a presenter
 * that records boxes and a clock that returns given times, so names and time lines are
 * predictable. Exceptions reach the reporter through direct calls, exception_ptr objects,
 * GuardedApplication's delivery guard inside a running event loop, and the terminate handler that
 * install sets. Death tests cover the terminate path in a child process. Other tests check that
 * captured stacks name the functions they were taken in.
 */
#include "app/common/errors.h"
#include "app/common/time_util.h"
#include "app/data_safety/call_stack.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/guarded_application.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The fixed opening of every box text; the log path, or a failure note, is appended after it.
const QString BOX_INTRO =
    QStringLiteral("程式遇到未預期的錯誤。章節編輯中的復原草稿會保留，下次啟動時可選擇恢復。\n\n錯誤紀錄：\n");

// 2026-03-01 14:05:09 local time plus the given microseconds.
TimePoint local_time(qint64 micros) {
    // This is local time, and the reporter names logs by local time. The expected names therefore
    // hold in any time zone.
    const QDateTime base(QDate(2026, 3, 1), QTime(14, 5, 9));
    // The value is microseconds since the epoch. For example, micros 123456 gives the name suffix
    // _123456 and the fraction .123456.
    return TimePoint(std::chrono::microseconds(base.toSecsSinceEpoch() * 1000000 + micros));
}

// Builds the ±hh:mm offset expected at the end of the time line. For example, -12600 seconds gives
// "-", 12600/3600 = 03 and 12600%3600/60 = 30, that is -03:30.
QString utc_offset_of(const QDateTime& local) {
    const int offset = local.offsetFromUtc();
    const int magnitude = std::abs(offset);
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? '-' : '+')
        .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString read_text(const QString& path) { return QString::fromUtf8(testenv::read_file(path)); }

struct Box {
    QString title;
    QString text;
};

class CrashReporterTest : public ::testing::Test {
protected:
    // Every box is recorded in boxes instead of opening a real dialog.
    void SetUp() override {
        reporter.set_message_presenter([this](const QString& title, const QString& text) { boxes.append({title, text}); });
    }
    // Names are sorted, so tests can compare them in creation order where names increase with
    // time.
    QStringList logs() const { return QDir(reporter.logs_dir()).entryList(QDir::Files, QDir::Name); }
    // The clock returns the given times in turn.
    void use_times(const QList<TimePoint>& times) {
        // Each clock read takes the next time, so a test must supply one time for each read the
        // reporter makes.
        reporter.set_clock([times, next = 0]() mutable { return times.at(next++); });
    }

    TempFolder book;
    CrashReporter reporter{book.path()};
    QList<Box> boxes;
};

}  // namespace

TEST_F(CrashReporterTest, WritesTheLogAndShowsTheBox) {
    // Constructing the reporter creates no folder.
    EXPECT_FALSE(QFileInfo::exists(book.file(".solvane")));  // nothing before the first crash
    // The first report reads a time with microseconds, and the second a whole second.
    use_times({local_time(123456), local_time(0)});

    const QString path = reporter.handle_exception(QStringLiteral("RuntimeError"), QStringLiteral("無法讀取小說資料：壞了"),
                                                   QStringLiteral("Call stack (most recent call first):\n  #0 f()\n"));
    // The name is crash_ followed by local date, time and six-digit microseconds.
    EXPECT_EQ(path, book.file(".solvane/logs/crash_20260301_140509_123456.log"));
    const QDateTime local(QDate(2026, 3, 1), QTime(14, 5, 9));
    // Log layout: header, time with microseconds and offset, blank line, the stack text as given,
    // then type, colon and message.
    EXPECT_EQ(read_text(path), QStringLiteral("Solvane Novel crash report\n"
                                              "Time: 2026-03-01T14:05:09.123456%1\n"
                                              "\n"
                                              "Call stack (most recent call first):\n"
                                              "  #0 f()\n"
                                              "RuntimeError: 無法讀取小說資料：壞了\n")
                                   .arg(utc_offset_of(local)));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Solvane Novel 發生錯誤"));
    // The box shows the log path with the platform's separators.
    EXPECT_EQ(boxes[0].text, BOX_INTRO + QDir::toNativeSeparators(path));

    // Whole seconds leave the fraction out of the time line but not out of the name.
    const QString second = reporter.handle_exception(QStringLiteral("std::bad_alloc"), QString(), QString());
    EXPECT_EQ(QFileInfo(second).fileName(), "crash_20260301_140509_000000.log");
    EXPECT_EQ(read_text(second), QStringLiteral("Solvane Novel crash report\nTime: 2026-03-01T14:05:09%1\n\nstd::bad_alloc\n")
                                     .arg(utc_offset_of(local)));
}

TEST_F(CrashReporterTest, EveryCrashGetsItsOwnLog) {
    // Two within the same second differ in their microseconds; two in the same microsecond
    // must not overwrite each other either.
    use_times({local_time(1), local_time(999999), local_time(999999)});
    for (const char* message : {"first", "second", "third"})
        EXPECT_FALSE(reporter.handle_exception("RuntimeError", message, QString()).isEmpty());
    const QStringList names = logs();
    // The third report falls in the same microsecond as the second, so it gets a _1 suffix instead
    // of overwriting.
    ASSERT_EQ(names, QStringList({"crash_20260301_140509_000001.log", "crash_20260301_140509_999999.log",
                                  "crash_20260301_140509_999999_1.log"}));
    const QString folder = reporter.logs_dir() + QLatin1Char('/');
    EXPECT_TRUE(read_text(folder + names[0]).endsWith("RuntimeError: first\n"));
    EXPECT_TRUE(read_text(folder + names[1]).endsWith("RuntimeError: second\n"));
    EXPECT_TRUE(read_text(folder + names[2]).endsWith("RuntimeError: third\n"));

    // And on the real clock, back to back.
    CrashReporter live(book.path());
    live.set_message_presenter([](const QString&, const QString&) {});
    const QString a = live.handle_exception("RuntimeError", "a", QString());
    const QString b = live.handle_exception("RuntimeError", "b", QString());
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
    EXPECT_EQ(logs().size(), 5);
}

TEST_F(CrashReporterTest, BoxSaysLogFailedWhenTheLogsFolderCannotBeCreated) {
    // A plain file where the hidden folder belongs blocks the logs folder. handle_exception then
    // returns an empty path, and the box carries a failure note instead of a path.
    testenv::write_file(book.file(".solvane"), "a file where the hidden folder belongs");
    EXPECT_EQ(reporter.handle_exception("RuntimeError", "boom", QString()), QString());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Solvane Novel 發生錯誤"));
    EXPECT_EQ(boxes[0].text, BOX_INTRO + QStringLiteral("建立紀錄失敗"));
}

// The redactor is applied to the log, both message and stack, and to the box text. The box text
// includes the path, which contains the key through the book folder's name.
TEST(CrashReporterRedactionTest, RedactorCleansLogAndBox) {
    const QString key = QStringLiteral("sk-FAKE0123456789abcdef");
    TempFolder root;
    const QString book = root.file("book-" + key);  // a key that even reaches the shown path
    CrashReporter reporter(book);
    QStringList texts;
    reporter.set_message_presenter([&](const QString&, const QString& text) { texts << text; });
    reporter.set_redactor([&](const QString& text) { return QString(text).replace(key, QStringLiteral("[已遮蔽]")); });

    const QString path = reporter.handle_exception("RuntimeError", "401: key " + key + " refused",
                                                   "Call stack (most recent call first):\n  #0 send(" + key + ")\n");
    ASSERT_FALSE(path.isEmpty());
    const QString log = read_text(path);
    EXPECT_FALSE(log.contains(key));
    EXPECT_TRUE(log.contains(QStringLiteral("RuntimeError: 401: key [已遮蔽] refused")));
    EXPECT_TRUE(log.contains(QStringLiteral("send([已遮蔽])")));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_FALSE(texts[0].contains(key));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("[已遮蔽]")));
}

namespace {
// A type inside an anonymous namespace, used to check the demangled name printed for it.
struct LocalFailure {};
}  // namespace

// From an exception_ptr the reporter derives the type and message of the thrown object. The
// program's errors and standard exceptions print type, colon and message. An int prints only its
// type, a C string prints its text, and an unknown class prints its demangled name.
TEST_F(CrashReporterTest, ReadsTypeAndMessageFromTheExceptionObject) {
    const struct {
        std::exception_ptr error;
        QString last_line;
    } cases[] = {
        {std::make_exception_ptr(RuntimeError(QStringLiteral("無法讀取"))), QStringLiteral("RuntimeError: 無法讀取")},
        {std::make_exception_ptr(ValueError(QStringLiteral("格式不正確"))), QStringLiteral("ValueError: 格式不正確")},
        {std::make_exception_ptr(std::out_of_range("index 7")), "std::out_of_range: index 7"},
        {std::make_exception_ptr(42), "int"},
        {std::make_exception_ptr("plain text"), "const char*: plain text"},
        {std::make_exception_ptr(LocalFailure{}), "(anonymous namespace)::LocalFailure"},
    };
    for (const auto& c : cases) {
        const QString path = reporter.handle_exception(c.error, QString());
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(read_text(path).endsWith("\n\n" + c.last_line + "\n")) << read_text(path).toStdString();
    }
}

// Off the application thread the log is still written, but no box is shown.
TEST_F(CrashReporterTest, NoBoxOffTheApplicationThread) {
    QString path;
    std::thread([&] { path = reporter.handle_exception("RuntimeError", "worker", QString()); }).join();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(boxes.isEmpty());
}

// install sets the terminate handler and records the reporter as the installed one. Destruction
// restores the earlier handler and clears that record.
TEST_F(CrashReporterTest, InstallAndDestructionSwapTheTerminateHandler) {
    const std::terminate_handler before = std::get_terminate();
    {
        CrashReporter local(book.path());
        EXPECT_EQ(&local.install(), &local);
        EXPECT_EQ(CrashReporter::installed(), &local);
        EXPECT_NE(std::get_terminate(), before);
    }
    EXPECT_EQ(CrashReporter::installed(), nullptr);
    EXPECT_EQ(std::get_terminate(), before);
}

namespace {

// Stands in for QObject::event of a widget: delivery goes through the same guard as
// GuardedApplication::notify.
class GuardedReceiver : public QObject {
public:
    // Routes every event through the delivery guard, so exceptions from queued calls and timer
    // slots reach the installed reporter.
    bool event(QEvent* event) override {
        return GuardedApplication::deliver_guarded([&] { return QObject::event(event); });
    }
};

}  // namespace

// Two throwing slots are each logged and boxed, and the third queued call still runs, so the
// exceptions did not end the loop.
TEST_F(CrashReporterTest, ExceptionInAQueuedSlotIsReportedAndTheLoopGoesOn) {
    reporter.install();
    GuardedReceiver receiver;
    QEventLoop loop;
    bool later_ran = false;
    QMetaObject::invokeMethod(&receiver, [] { throw RuntimeError(QStringLiteral("儲存時出錯")); }, Qt::QueuedConnection);
    QTimer::singleShot(0, &receiver, [] { throw std::logic_error("timer slot failed"); });
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
            later_ran = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    // Ends the loop after five seconds if the last queued call never runs.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_TRUE(later_ran);
    const QStringList names = logs();
    ASSERT_EQ(names.size(), 2);
    const QString all = read_text(reporter.logs_dir() + "/" + names[0]) + read_text(reporter.logs_dir() + "/" + names[1]);
    EXPECT_TRUE(all.contains(QStringLiteral("RuntimeError: 儲存時出錯\n")));
    EXPECT_TRUE(all.contains(QStringLiteral("std::logic_error: timer slot failed\n")));
    // Logs written from the guard contain a captured stack, although no stack text was passed in.
    EXPECT_TRUE(all.contains(QStringLiteral("Call stack (most recent call first):\n  #0 ")));
    EXPECT_EQ(boxes.size(), 2);
}

// With no reporter installed, the guard returns the handler's result and lets the exception
// through unchanged, and no log is written.
TEST_F(CrashReporterTest, GuardPassesResultsAndLeavesExceptionsAloneWithoutReporter) {
    EXPECT_TRUE(GuardedApplication::deliver_guarded([] { return true; }));
    EXPECT_FALSE(GuardedApplication::deliver_guarded([] { return false; }));
    ASSERT_EQ(CrashReporter::installed(), nullptr);
    EXPECT_THROW(GuardedApplication::deliver_guarded([]() -> bool { throw RuntimeError(QStringLiteral("x")); }),
                 RuntimeError);
    EXPECT_TRUE(logs().isEmpty());
}

// ---- the call stack in a crash log

// The stack as seen from a function of external linkage. The barrier after the call keeps the call
// from becoming a jump.
[[gnu::noinline]] QString stack_seen_from_an_exported_function() {
    QString text = CrashReporter::current_stack_text();
    // The empty asm with a memory clobber keeps the call from becoming a tail call. This
    // function's frame is therefore still on the stack when it is captured.
    asm volatile("" ::: "memory");
    return text;
}

namespace {

// The same from a function of internal linkage (with code of its own, so that it is not folded
// into the one above).
[[gnu::noinline]] QString stack_seen_from_a_local_function() {
    QString text = CrashReporter::current_stack_text();
    asm volatile("" ::: "memory");
    return text.trimmed();
}

// The stack text's first line is the heading, so its second line is frame #0. The result is empty
// when there is no frame.
QString first_frame(const QString& stack) {
    const QStringList lines = stack.split(QLatin1Char('\n'));
    return lines.size() > 1 ? lines[1] : QString();
}

// A reporter of two frames of its own: the outer one asks for the stack beyond itself, the inner
// one walks it.
[[gnu::noinline]] QStringList reporter_outer_frame();
[[gnu::noinline]] QStringList reporter_inner_frame() {
    // Passing the outer frame's function address makes the walk skip both of the reporter's frames
    // and start at their caller.
    QStringList frames = call_stack::frames(reinterpret_cast<const void*>(&reporter_outer_frame));
    asm volatile("" ::: "memory");
    return frames;
}
[[gnu::noinline]] QStringList reporter_outer_frame() {
    QStringList frames = reporter_inner_frame();
    asm volatile("" ::: "memory");
    return frames;
}
[[gnu::noinline]] QStringList stack_seen_by_a_reporter_of_two_frames() {
    QStringList frames = reporter_outer_frame();
    asm volatile("" ::: "memory");
    return frames;
}

}  // namespace

// Frame #0 must look like module(function+offset) [address], with the function demangled. For the
// local function this includes the anonymous-namespace prefix.
TEST(CrashReporterStackTest, FramesNameTheFunctionsTheyAreIn) {
    const struct {
        QString frame;
        QString function;
    } cases[] = {
        {first_frame(stack_seen_from_an_exported_function()), QStringLiteral("stack_seen_from_an_exported_function()")},
        {first_frame(stack_seen_from_a_local_function()),
         QStringLiteral("(anonymous namespace)::stack_seen_from_a_local_function()")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^  #0 \\S*test_data_safety\\(") + QRegularExpression::escape(c.function) +
                                       QStringLiteral("\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]+\\]$"))
                        .match(c.frame)
                        .hasMatch())
            << c.frame.toStdString();
    }
}

// The first frame returned is the caller of the outer frame, not either of the reporter's own
// frames.
TEST(CrashReporterStackTest, StackStartsBeyondTheReportersOwnFrames) {
    const QStringList frames = stack_seen_by_a_reporter_of_two_frames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames[0].contains(QStringLiteral("(anonymous namespace)::stack_seen_by_a_reporter_of_two_frames()+0x")))
        << frames[0].toStdString();
}

// A log written inside the guard names deliver_guarded, even when its catch code sits in a
// split-off part of the function.
TEST_F(CrashReporterTest, LogOfAnEventHandlerNamesTheProgramsFunctions) {
    reporter.install();
    EXPECT_FALSE(GuardedApplication::deliver_guarded([]() -> bool { throw RuntimeError(QStringLiteral("壞了")); }));
    const QStringList names = logs();
    ASSERT_EQ(names.size(), 1);
    const QString text = read_text(reporter.logs_dir() + "/" + names[0]);
    // The catch handler may be code split off the function ("[clone .cold]"): still its name.
    EXPECT_TRUE(text.contains(QStringLiteral("  #0 ")) &&
                text.contains(QStringLiteral("(GuardedApplication::deliver_guarded(std::function<bool ()> const&)")))
        << text.toStdString();
}

// An exception escaping outside the event loop ends the process through the terminate handler:
// the reporter logs it, shows the box on the application thread, then calls the previous handler.
namespace {

// The environment variable that hands the parent's temporary folder to the death-test child.
const char* const TERMINATE_BOOK_VARIABLE = "SOLVANE_TEST_TERMINATE_BOOK";

// Set before install so that the reporter keeps it as the previous handler. Its stderr line and
// exit code 3 are what the death tests match.
[[noreturn]] void previous_terminate_handler() {
    std::fputs("previous terminate handler ran\n", stderr);
    QDir(testenv::home()).removeRecursively();  // this child's private home, as the shared main would
    // _Exit skips destructors and atexit handlers, so the child ends at once with code 3.
    std::_Exit(3);
}

void fail_start_up() { throw std::runtime_error("start-up failed"); }
// An exception leaving a noexcept function calls std::terminate, which runs the installed handler.
void run_start_up() noexcept { fail_start_up(); }

// The box text goes to a file in the book folder because the parent cannot see the child's
// presenter calls.
void crash_with_reporter(const QString& book, bool in_worker_thread) {
    std::set_terminate(&previous_terminate_handler);
    auto* reporter = new CrashReporter(book);  // lives until the process ends
    reporter->set_message_presenter([book](const QString&, const QString& text) {
        QFile file(book + "/box.txt");
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    });
    reporter->install();
    if (in_worker_thread)
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
    else
        run_start_up();
}

// The death-test child re-runs this test: it must write into the parent's folder.
QString shared_book(std::optional<TempFolder>& own) {
    // In the parent the variable is unset, so a new folder is made and exported. The re-run child
    // reads the variable and writes into that same folder.
    QString book = qEnvironmentVariable(TERMINATE_BOOK_VARIABLE);
    if (book.isEmpty()) {
        own.emplace();
        book = own->path();
        qputenv(TERMINATE_BOOK_VARIABLE, book.toUtf8());
    }
    return book;
}

// Exactly one log must exist. Otherwise the test fails and an empty path is returned.
QString only_log(const QString& book) {
    const QDir logs(book + "/.solvane/logs");
    const QStringList names = logs.entryList(QDir::Files);
    if (names.size() != 1) {
        ADD_FAILURE() << "logs: " << names.join(", ").toStdString();
        return {};
    }
    return logs.filePath(names[0]);
}

}  // namespace

TEST(CrashReporterTerminateTest, StartUpExceptionIsLoggedShownThenPreviousHandlerEnds) {
    // The threadsafe style re-runs the test binary for the child, which is why the folder is
    // passed through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TempFolder> own;
    const QString book = shared_book(own);
    EXPECT_EXIT(crash_with_reporter(book, false), ::testing::ExitedWithCode(3),
                "std::runtime_error: start-up failed.*previous terminate handler ran");
    // Unset so that later tests in this process make their own folder.
    qunsetenv(TERMINATE_BOOK_VARIABLE);

    const QString log = only_log(book);
    const QString text = read_text(log);
    EXPECT_TRUE(text.startsWith("Solvane Novel crash report\nTime: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Call stack (most recent call first):\n"));
    EXPECT_TRUE(text.endsWith("std::runtime_error: start-up failed\n"));
    // The box text written by the child matches the path of the one log.
    EXPECT_EQ(read_text(book + "/box.txt"), BOX_INTRO + QDir::toNativeSeparators(log));
}

// An exception escaping a std::thread also ends the process through terminate. The log is written,
// but no box is shown because the handler runs off the application thread.
TEST(CrashReporterTerminateTest, WorkerThreadExceptionIsLoggedWithoutBox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TempFolder> own;
    const QString book = shared_book(own);
    EXPECT_EXIT(crash_with_reporter(book, true), ::testing::ExitedWithCode(3), "previous terminate handler ran");
    qunsetenv(TERMINATE_BOOK_VARIABLE);

    EXPECT_TRUE(read_text(only_log(book)).endsWith("std::runtime_error: worker failed\n"));
    EXPECT_FALSE(QFileInfo::exists(book + "/box.txt"));
}
