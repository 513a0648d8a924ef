// Child of the clean-up kill test: opens the book as the window does and clears every reference to
// the character "wang", armed to kill itself at a write point (see tests/support/operation_kill.h).
//   <book> <point>
#include "app/cascade/cascade_relationship_service.h"
#include "tests/support/operation_kill.h"

int main(int argc, char** argv) {
    return operation_kill::child_main(argc, argv, [](const OpenedBook& book, const QStringList& args, const QString& point) {
        if (!args.isEmpty()) return false;
        const CascadeRelationshipService service(book.root);
        BookBackupService restores(book.root);  // the kill points are writes only
        operation_kill::arm(point, restores);
        service.delete_related(QStringLiteral("character"), QStringLiteral("wang"));
        return true;
    });
}
