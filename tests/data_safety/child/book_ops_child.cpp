// Child of the kill tests: the program with a book open, doing one kind of write over and over
// until it is killed. It opens the book as the window does (taking its lock), prints "ready", then
// "done" after each write.
//   restore <book> <archive> <archive>  restores the two archives in turn
//   backup <book>                       makes whole-book backups
//   save <book>                         saves two versions of novel.json in turn, each with a
//                                       recovery draft and a snapshot
//   restore-step <book> <archive> <n>   restores the archive once and kills itself right after
//                                       restore step n (BookBackupService::RestoreStep)
//   open <book> <point>                 opens the book as the window does, settling what it finds,
//                                       killed at a write point (see tests/support/operation_kill.h)
//                                       or, with "end", once the opening returned; prints no "ready"
#include "app/books/book_manager.h"
#include "app/chapters/novel_repository.h"
#include "app/chapters/novel_version_manager.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/chapter_recovery_service.h"
#include "tests/data_safety/child/book_kill_fixtures.h"
#include "tests/support/operation_kill.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 2) return 2;
    const QString& mode = args[0];
    try {
        if (mode == QLatin1String("open") && args.size() == 3) {
            operation_kill::arm_writes(args[2]);
            const OpenedBook book = operation_kill::open_as_the_window_does(args[1]);
            if (args[2] == QLatin1String("end")) ::raise(SIGKILL);  // before any window showed its box
            operation_kill::say_writes();
            return 0;
        }
        const OpenedBook book = BookManager::open_book(args[1]);
        BookBackupService service(book.root);
        if (mode == QLatin1String("restore-step") && args.size() == 4) {
            const int stop_after = args[3].toInt();
            service.set_step_hook([stop_after](BookBackupService::RestoreStep done) {
                if (static_cast<int>(done) == stop_after) ::raise(SIGKILL);
            });
            say("ready");
            service.restore_backup(args[2]);
            return 4;  // the step was never reached
        }
        say("ready");
        if (mode == QLatin1String("restore") && args.size() == 4) {
            for (unsigned long i = 0;; ++i) {
                service.restore_backup(args[2 + i % 2]);
                say("done");
            }
        }
        if (mode == QLatin1String("backup")) {
            for (;;) {
                service.create_backup(QStringLiteral("手動備份"));
                say("done");
            }
        }
        if (mode == QLatin1String("save")) {
            const NovelRepository repository(BookPaths(book.root.path()).novel());
            const NovelVersionManager versions(book.root.path(), repository.storage_path);
            const ChapterRecoveryService drafts(book.root.path());
            const NovelDocument documents[2] = {book_kill_fixtures::novel(0), book_kill_fixtures::novel(1)};
            for (unsigned long i = 0;; ++i) {
                const Chapter& chapter = documents[i % 2].chapters.first();
                drafts.write(chapter.chapter_id, chapter.title, chapter.content);
                repository.save(documents[i % 2]);
                versions.create_snapshot(QStringLiteral("kill_test"));
                say("done");
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    return 2;
}
