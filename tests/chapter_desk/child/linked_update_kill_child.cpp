// Child of the linked-update kill tests: opens the book as the window does and runs one operation,
// armed to kill itself at a write point (see tests/support/operation_kill.h).
//   apply <chapter id> <book> <point>   analyses the chapter and applies every candidate
//   undo <book> <point>                 takes back the newest apply
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "tests/support/operation_kill.h"

int main(int argc, char** argv) {
    return operation_kill::child_main(argc, argv, [](const OpenedBook& book, const QStringList& args, const QString& point) {
        ChapterLinkedUpdateCoordinator coordinator(book.root);
        if (args.size() == 2 && args[0] == QLatin1String("apply")) {
            const LinkedUpdateReport report = coordinator.analyze(args[1]);
            QStringList ids;
            for (const LinkedUpdateCandidate& candidate : report.candidates()) ids << candidate.candidate_id();
            operation_kill::arm(point, coordinator.backup_service());
            coordinator.apply(report, ids);
            return true;
        }
        if (args.size() == 1 && args[0] == QLatin1String("undo")) {
            operation_kill::arm(point, coordinator.backup_service());
            coordinator.undo_last();
            return true;
        }
        return false;
    });
}
