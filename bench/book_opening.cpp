// The checks that every opening of a book runs before it reads the book: taking the book's lock,
// looking for a restore that was cut short, and removing leftover temporary files. Measured on a
// book without leftovers whose hidden folder has seen long use (backups, restores, snapshots),
// next to the whole opening of the same book for scale.
#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/chapters/novel_version_manager.h"
#include "app/data_safety/book_backup_service.h"
#include "bench/large_book.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double median_ms;
    double max_ms;
};

Figures time_runs(int runs, const std::function<void()>& action) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        action();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir place;
    const QString root = BookManager::create_book(place.path(), QStringLiteral("長篇"));
    const BookPaths book(root);
    NovelRepository(book.novel()).save(build_large_novel());

    // A book in long use: 40 backups, 10 restores (each a rollback folder and a safety backup),
    // 40 snapshots of the manuscript, a recovery draft folder and exports.
    BookBackupService service(root);
    QString archive;
    for (int i = 0; i < 40; ++i) archive = service.create_backup().path();
    for (int i = 0; i < 10; ++i) service.restore_backup(archive);
    const NovelVersionManager versions(root, book.novel());
    for (int i = 0; i < 40; ++i) versions.create_snapshot(QStringLiteral("bench"));

    const Figures checks = time_runs(200, [&] {
        const std::shared_ptr<BookLock> lock = BookLock::acquire(root);
        if (book_opening::settle_interrupted_restore(book) || book_opening::remove_leftovers(book) != 0) {
            std::fprintf(stderr, "the book had something to settle or remove\n");
            std::exit(1);
        }
    });
    const Figures lock = time_runs(200, [&] { BookLock::acquire(root); });
    const Figures settle = time_runs(200, [&] { book_opening::settle_interrupted_restore(book); });
    const Figures leftovers = time_runs(200, [&] { book_opening::remove_leftovers(book); });
    std::printf("  of which: lock %.2f ms, restore check %.2f ms, leftovers %.2f ms (medians)\n", lock.median_ms,
                settle.median_ms, leftovers.median_ms);
    const Figures opening = time_runs(20, [&] { BookManager::open_book(root); });
    std::printf("opening checks (lock, cut-short restore, leftovers) on a book without leftovers: "
                "median %.2f ms, max %.2f ms (200 runs)\n",
                checks.median_ms, checks.max_ms);
    std::printf("whole opening of the same book (3,000,000-character novel): median %.1f ms (20 runs)\n",
                opening.median_ms);
    return 0;
}
