// Child of the lock tests: another instance of the program holding a book open. It takes the
// book's lock, prints "locked" (or "refused" when the lock is held elsewhere), and keeps the lock
// until its standard input closes or it is killed.
#include "app/books/book_lock.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) return 2;
    try {
        const auto lock = BookLock::acquire(QString::fromLocal8Bit(argv[1]));
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const BookLockedError&) {
        std::printf("refused\n");
        return 3;
    }
    return 0;
}
