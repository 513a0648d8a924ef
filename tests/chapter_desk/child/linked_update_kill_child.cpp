// Child of the linked-update kill tests: opens the book as the window does and runs one operation,
// armed to kill itself at a write point (see tests/support/operation_kill.h).
//   apply <chapter id> <book> <point>   analyses the chapter and applies every candidate
//   undo <book> <point>                 takes back the newest apply
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "tests/support/operation_kill.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 3) return 2;
    try {
        const QString& point = args.last();
        const OpenedBook book = operation_kill::open_as_the_window_does(args[args.size() - 2]);
        ChapterLinkedUpdateCoordinator coordinator(book.root);
        if (args[0] == QLatin1String("apply") && args.size() == 4) {
            const LinkedUpdateReport report = coordinator.analyze(args[1]);
            QStringList ids;
            for (const LinkedUpdateCandidate& candidate : report.candidates()) ids << candidate.candidate_id();
            operation_kill::arm(point, coordinator.backup_service());
            coordinator.apply(report, ids);
        } else if (args[0] == QLatin1String("undo") && args.size() == 3) {
            operation_kill::arm(point, coordinator.backup_service());
            coordinator.undo_last();
        } else {
            return 2;
        }
        operation_kill::say_writes();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
}
