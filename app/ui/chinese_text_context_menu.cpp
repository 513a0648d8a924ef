/*
 * Replaces the context menu of line edits, plain text editors and text editors with a Traditional
 * Chinese one, through a single event filter on the application. eventFilter catches each
 * context-menu event, find_text_editor walks from the receiver up through its parents to the
 * editor, and build_menu reads the editor's state once and adds an entry per action, each holding
 * a guarded pointer to the editor. The menu runs at the event's position and is deleted
 * afterwards; install_chinese_text_context_menu puts the filter in place once per application.
 */
#include "app/ui/chinese_text_context_menu.h"

#include "app/ui/application_filter.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <type_traits>

namespace {

// The receiver counts as one, so an event received by a child of an editor, such as its viewport,
// still reaches the editor up to four parent levels away.
constexpr int MAX_OBJECTS_SEARCHED = 5;  // the receiver and four ancestors

// Only these three classes get this menu; any other widget keeps its usual handling.
bool is_text_editor(QObject* object) {
    return qobject_cast<QLineEdit*>(object) || qobject_cast<QPlainTextEdit*>(object) ||
           qobject_cast<QTextEdit*>(object);
}

// Calls f with the editor as its own class (line edit, plain text editor or text editor).
template <typename F>
void visit_editor(QWidget* editor, F&& f) {
    // A widget of any other class leaves f uncalled, so an action on it does nothing.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        f(line);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        f(plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(editor))
        f(rich);
}

// Enabled states of the entries, read once when the menu is built; they are not updated while the
// menu is open.
struct EditorState {
    bool read_only = false;
    bool undo = false;
    bool redo = false;
    bool selection = false;
    bool can_paste = false;
    bool has_text = false;
};

EditorState editor_state(QWidget* editor) {
    EditorState state;
    visit_editor(editor, [&state](auto* e) {
        state.read_only = e->isReadOnly();
        // QLineEdit has no canPaste, so any text on the clipboard enables pasting; the two
        // document-based editors ask their document and cursor instead.
        if constexpr (std::is_same_v<decltype(e), QLineEdit*>) {
            state.undo = e->isUndoAvailable();
            state.redo = e->isRedoAvailable();
            state.selection = e->hasSelectedText();
            state.can_paste = !QGuiApplication::clipboard()->text().isEmpty();
            state.has_text = !e->text().isEmpty();
        } else {
            state.undo = e->document()->isUndoAvailable();
            state.redo = e->document()->isRedoAvailable();
            state.selection = e->textCursor().hasSelection();
            state.can_paste = e->canPaste();
            state.has_text = !e->toPlainText().isEmpty();
        }
    });
    return state;
}

void delete_selection(QWidget* editor) {
    visit_editor(editor, [](auto* e) {
        if constexpr (std::is_same_v<decltype(e), QLineEdit*>) {
            // Inserting an empty string replaces the selected text with nothing; with no selection
            // nothing changes.
            e->insert(QString());
        } else {
            // textCursor returns a copy, so it is set back to make the editor show the cursor
            // where the removal left it.
            QTextCursor cursor = e->textCursor();
            cursor.removeSelectedText();
            e->setTextCursor(cursor);
        }
    });
}

// An action written once for whichever editor class it meets.
template <typename F>
std::function<void(QWidget*)> on_editor(F f) {
    // visit_editor instantiates the generic lambda for each of the three editor classes, so one
    // lambda serves them all.
    return [f](QWidget* editor) { visit_editor(editor, f); };
}

void add_entry(QMenu* menu, QWidget* editor, const QString& label, bool enabled,
               std::function<void(QWidget*)> act) {
    QAction* action = menu->addAction(label);
    action->setEnabled(enabled);
    // The guarded pointer turns null if the editor is deleted before the entry fires, and the
    // action is then skipped.
    QPointer<QWidget> target(editor);
    QObject::connect(action, &QAction::triggered, menu, [target, act = std::move(act)] {
        if (target) act(target);
    });
}

}  // namespace

ChineseTextContextMenu::ChineseTextContextMenu(QObject* parent) : QObject(parent) {}

QWidget* ChineseTextContextMenu::find_text_editor(QObject* receiver) {
    // Example: an event received by a plain text editor's viewport tests the viewport, moves to
    // its parent and returns the editor on the second pass; a receiver that is neither an editor
    // nor a widget ends the walk at once.
    QObject* current = receiver;
    for (int i = 0; i < MAX_OBJECTS_SEARCHED && current; ++i) {
        if (is_text_editor(current)) return static_cast<QWidget*>(current);
        auto* widget = qobject_cast<QWidget*>(current);
        current = widget ? widget->parentWidget() : nullptr;
    }
    return nullptr;
}

QMenu* ChineseTextContextMenu::build_menu(QWidget* editor) {
    const EditorState s = editor_state(editor);
    const bool writable = !s.read_only;
    // The editor owns the menu, so deleting the editor also deletes the menu, which eventFilter
    // allows for.
    auto* menu = new QMenu(editor);
    // Entries that change the text need a writable editor; copy and select-all also work in a
    // read-only one.
    add_entry(menu, editor, QStringLiteral("復原"), writable && s.undo,
              on_editor([](auto* e) { e->undo(); }));
    add_entry(menu, editor, QStringLiteral("重做"), writable && s.redo,
              on_editor([](auto* e) { e->redo(); }));
    menu->addSeparator();
    add_entry(menu, editor, QStringLiteral("剪下"), writable && s.selection,
              on_editor([](auto* e) { e->cut(); }));
    add_entry(menu, editor, QStringLiteral("複製"), s.selection,
              on_editor([](auto* e) { e->copy(); }));
    add_entry(menu, editor, QStringLiteral("貼上"), writable && s.can_paste,
              on_editor([](auto* e) { e->paste(); }));
    add_entry(menu, editor, QStringLiteral("刪除選取文字"), writable && s.selection,
              delete_selection);
    menu->addSeparator();
    add_entry(menu, editor, QStringLiteral("全選"), s.has_text,
              on_editor([](auto* e) { e->selectAll(); }));
    return menu;
}

bool ChineseTextContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
    QWidget* editor = find_text_editor(watched);
    if (!editor || !editor->isEnabled()) return QObject::eventFilter(watched, event);
    // exec blocks until an entry is chosen or the menu closes; a chosen entry's action runs
    // through its triggered connection before exec returns.
    QPointer<QMenu> menu = build_menu(editor);
    menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
    delete menu.data();  // already gone when the editor was deleted while the menu ran
    // Accepting and returning true keeps the event from the editor, so its own menu does not open
    // as well.
    event->accept();
    return true;
}

ChineseTextContextMenu* install_chinese_text_context_menu(QApplication* application) {
    // The property name keys the one filter on the application; a second call returns the filter
    // already installed.
    return install_application_filter<ChineseTextContextMenu>(
        application, "_solvane_chinese_context_menu", QStringLiteral("必須先建立 QApplication。"));
}

#include "moc_chinese_text_context_menu.cpp"
