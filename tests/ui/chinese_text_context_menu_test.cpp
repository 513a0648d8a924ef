/*
 * Tests the context menu that stands in for a text editor's own. build_menu gives seven entries
 * and two separators in a fixed order, each enabled from the editor's state and the clipboard, and
 * triggering an entry acts on that editor. find_text_editor walks up from an event receiver to
 * find the editor, and the installed filter pops the menu up on a context-menu event. Helpers read
 * a menu's entries as one joined string so that a mismatch prints readably. The fixture empties
 * the shared clipboard after each test so that no test sees another test's text.
 */
#include "app/ui/chinese_text_context_menu.h"

#include "tests/support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Entries are looked up by exact text, so these must match the menu's labels character for
// character.
const QString UNDO = QStringLiteral("復原");
const QString REDO = QStringLiteral("重做");
const QString CUT = QStringLiteral("剪下");
const QString COPY = QStringLiteral("複製");
const QString PASTE = QStringLiteral("貼上");
const QString DELETE_SELECTION = QStringLiteral("刪除選取文字");
const QString SELECT_ALL = QStringLiteral("全選");

// Entry labels joined by spaces ("-" for a separator), readable in a failure message.
std::string labels(QMenu* menu) {
    QStringList result;
    for (QAction* action : menu->actions()) result << (action->isSeparator() ? "-" : action->text());
    return result.join(' ').toStdString();
}

// Only enabled entries that are not separators, in menu order; the expected lists are written in
// that order, so a selected line edit gives UNDO CUT COPY DELETE_SELECTION SELECT_ALL as one
// string.
std::string enabled_labels(QMenu* menu) {
    QStringList result;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isEnabled()) result << action->text();
    return result.join(' ').toStdString();
}

// Joins expected labels the same way labels and enabled_labels do, so each check compares two
// plain strings.
std::string joined(const QStringList& list) { return list.join(' ').toStdString(); }

// Returns the first entry with that exact text; a missing one records a non-fatal failure and
// gives null, which callers check before use.
QAction* entry(QMenu* menu, const QString& label) {
    for (QAction* action : menu->actions())
        if (action->text() == label) return action;
    ADD_FAILURE() << "no entry " << label.toStdString();
    return nullptr;
}

// Builds the menu for the editor and triggers one entry, as picking it would.
void pick(QWidget* editor, const QString& label) {
    // Built fresh on every pick so the enabled states reflect the editor as it is now.
    std::unique_ptr<QMenu> menu(ChineseTextContextMenu::build_menu(editor));
    QAction* action = entry(menu.get(), label);
    ASSERT_TRUE(action);
    // Triggering a disabled action does nothing, so this check keeps a test from passing only
    // because nothing happened.
    ASSERT_TRUE(action->isEnabled()) << label.toStdString();
    action->trigger();
}

void set_clipboard(const QString& text) {
    // An empty text clears the clipboard instead of setting an empty string, so the cases where
    // PASTE is disabled see no text at all.
    if (text.isEmpty())
        QGuiApplication::clipboard()->clear();
    else
        QGuiApplication::clipboard()->setText(text);
}

// Serves QTextEdit and QPlainTextEdit alike, which both offer textCursor and setTextCursor. start
// becomes the anchor and end the position: select_range(e, 1, 3) on "abc" selects "bc".
template <typename Editor>
void select_range(Editor* editor, int start, int end) {
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

// One row of the enabled-state table: the clipboard text set before the editor is made, a factory
// whose editor the loop takes ownership of, and the labels expected to be enabled.
struct EnabledCase {
    const char* name;
    QString clipboard;
    std::function<QWidget*()> make_editor;
    QStringList expected;
};

class ChineseTextContextMenuTest : public ::testing::Test {
protected:
    void TearDown() override { set_clipboard({}); }
};

TEST_F(ChineseTextContextMenuTest, EntriesInFixedOrder) {
    QLineEdit editor;
    std::unique_ptr<QMenu> menu(ChineseTextContextMenu::build_menu(&editor));
    EXPECT_EQ(labels(menu.get()), joined({UNDO, REDO, "-", CUT, COPY, PASTE, DELETE_SELECTION, "-",
                                          SELECT_ALL}));
    EXPECT_EQ(menu->parent(), &editor);
}

TEST_F(ChineseTextContextMenuTest, EnabledStatesFollowTheEditor) {
    // The read-only cases expect only COPY and SELECT_ALL even when the clipboard holds text, and
    // an editor holding text without a selection expects only SELECT_ALL.
    const std::vector<EnabledCase> cases = {
        {"empty line edit, empty clipboard", "", [] { return new QLineEdit; }, {}},
        {"empty line edit, text on clipboard", "x", [] { return new QLineEdit; }, {PASTE}},
        {"typed line edit with selection", "",
         [] {
             auto* e = new QLineEdit;
             QTest::keyClicks(e, "abc");
             // Selects one character starting at index 1, the "b".
             e->setSelection(1, 1);
             return e;
         },
         {UNDO, CUT, COPY, DELETE_SELECTION, SELECT_ALL}},
        {"line edit after undo", "",
         [] {
             auto* e = new QLineEdit;
             QTest::keyClicks(e, "abc");
             e->undo();
             return e;
         },
         {REDO}},
        {"read-only line edit with selection", "x",
         [] {
             auto* e = new QLineEdit("abc");
             e->setReadOnly(true);
             e->selectAll();
             return e;
         },
         {COPY, SELECT_ALL}},
        {"read-only text edit with selection", "x",
         [] {
             auto* e = new QTextEdit;
             e->setPlainText("abc");
             e->setReadOnly(true);
             select_range(e, 0, 2);
             return e;
         },
         {COPY, SELECT_ALL}},
        {"read-only plain text edit with selection", "x",
         [] {
             auto* e = new QPlainTextEdit("abc");
             e->setReadOnly(true);
             select_range(e, 1, 3);
             return e;
         },
         {COPY, SELECT_ALL}},
        {"empty plain text edit", "", [] { return new QPlainTextEdit; }, {}},
        {"empty text edit, text on clipboard", "x", [] { return new QTextEdit; }, {PASTE}},
        {"plain text edit with text, no selection", "",
         [] { return new QPlainTextEdit("abc"); }, {SELECT_ALL}},
        {"plain text edit: undo stack of its document", "x",
         [] {
             // Inserting twice and then undoing through the document leaves both an undo step and
             // a redo step, so the expectation shows that the menu reads them from the editor's
             // document.
             auto* e = new QPlainTextEdit("abc");
             e->insertPlainText("d");
             e->moveCursor(QTextCursor::Start);
             e->insertPlainText("e");
             e->document()->undo();
             return e;
         },
         {UNDO, REDO, PASTE, SELECT_ALL}},
    };
    for (const EnabledCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard is set before the menu is built, because the paste state is read when the
        // menu is built.
        set_clipboard(c.clipboard);
        std::unique_ptr<QWidget> editor(c.make_editor());
        // Declared after the editor so that it is destroyed first; the menu is the editor's child,
        // and destroying the editor first would delete the menu out from under this pointer.
        std::unique_ptr<QMenu> menu(ChineseTextContextMenu::build_menu(editor.get()));
        EXPECT_EQ(enabled_labels(menu.get()), joined(c.expected));
    }
}

TEST_F(ChineseTextContextMenuTest, PasteFollowsTheClipboard) {
    QLineEdit editor;
    set_clipboard({});
    std::unique_ptr<QMenu> before(ChineseTextContextMenu::build_menu(&editor));
    EXPECT_FALSE(entry(before.get(), PASTE)->isEnabled());

    QLineEdit elsewhere("貼上的字");
    elsewhere.selectAll();
    // Fills the clipboard through an editor's own copy, as a user would, rather than through
    // set_clipboard.
    elsewhere.copy();
    // A second menu is built because the first keeps the paste state it had when it was made.
    std::unique_ptr<QMenu> after(ChineseTextContextMenu::build_menu(&editor));
    ASSERT_TRUE(entry(after.get(), PASTE)->isEnabled());
    entry(after.get(), PASTE)->trigger();
    EXPECT_EQ(editor.text(), QStringLiteral("貼上的字"));
}

TEST_F(ChineseTextContextMenuTest, DeleteSelectionRemovesOnlyTheSelection) {
    QLineEdit line("abc");
    line.setSelection(1, 1);
    pick(&line, DELETE_SELECTION);
    EXPECT_EQ(line.text(), "ac");
    // The clipboard starts empty in every test, so an empty clipboard here shows that deleting did
    // not cut.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    QPlainTextEdit plain("abc");
    select_range(&plain, 1, 2);
    pick(&plain, DELETE_SELECTION);
    EXPECT_EQ(plain.toPlainText(), "ac");
    // The cursor stays where the selection began and no selection remains.
    EXPECT_EQ(plain.textCursor().position(), 1);
    EXPECT_FALSE(plain.textCursor().hasSelection());

    QTextEdit rich;
    rich.setPlainText("第一章節");
    select_range(&rich, 1, 3);
    pick(&rich, DELETE_SELECTION);
    // Selecting positions 1 to 3 of the four characters removes the middle two.
    EXPECT_EQ(rich.toPlainText(), QStringLiteral("第節"));
    EXPECT_EQ(rich.textCursor().position(), 1);
}

TEST_F(ChineseTextContextMenuTest, EntriesActOnTheEditor) {
    QPlainTextEdit editor("abc");
    select_range(&editor, 0, 1);
    // The cut is then undone and redone, which shows that the UNDO and REDO entries work on the
    // editor's own history.
    pick(&editor, CUT);
    EXPECT_EQ(editor.toPlainText(), "bc");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a");

    pick(&editor, UNDO);
    EXPECT_EQ(editor.toPlainText(), "abc");
    pick(&editor, REDO);
    EXPECT_EQ(editor.toPlainText(), "bc");

    pick(&editor, SELECT_ALL);
    EXPECT_EQ(editor.textCursor().selectedText(), "bc");

    QTextBrowser browser;  // read-only, yet copying works
    browser.setPlainText("唯讀");
    select_range(&browser, 0, 2);
    pick(&browser, COPY);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("唯讀"));
}

TEST_F(ChineseTextContextMenuTest, FindsTheEditorWithinFiveObjects) {
    QPlainTextEdit plain;
    // For a viewport the editor that owns it is returned; a spin box's inner line edit is returned
    // itself; a label or a plain QObject gives null.
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(plain.viewport()), &plain);
    QTextBrowser browser;
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(browser.viewport()), &browser);
    QSpinBox spin;
    auto* spin_line = spin.findChild<QLineEdit*>();
    ASSERT_TRUE(spin_line);
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(spin_line), spin_line);
    QLabel label("標籤");
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(&label), nullptr);
    QObject not_a_widget;
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(&not_a_widget), nullptr);

    // A chain editor <- w1 <- ... <- w5: from w4 the editor is the fifth object, from w5 the sixth.
    QLineEdit editor;
    // chain[0] is the editor on the stack; the five new widgets are its descendants and are
    // deleted with it.
    QWidget* chain[6] = {&editor};
    for (int i = 1; i <= 5; ++i) chain[i] = new QWidget(chain[i - 1]);
    // Counting the start object, from chain[4] the objects are chain[4], chain[3], chain[2],
    // chain[1] and the editor, which is the fifth; from chain[5] it would be the sixth.
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(chain[4]), &editor);
    EXPECT_EQ(ChineseTextContextMenu::find_text_editor(chain[5]), nullptr);
}

// Sends a context-menu event to the receiver; when a popup opens, on_popup gets it, and whatever
// is still open afterwards is closed so the test never blocks.
struct ContextMenuRun {
    // consumed is what sendEvent returned, accepted is the event's state afterwards, and
    // popup_shown records whether the timer found an open popup.
    bool consumed = false;
    bool accepted = false;
    bool popup_shown = false;
};

ContextMenuRun send_context_menu(QWidget* receiver, std::function<void(QMenu*)> on_popup) {
    ContextMenuRun run;
    // run is captured by reference, so the timer must fire before this function returns; it fires
    // in the popup's event loop if one runs, otherwise in the processEvents call below. The
    // QPointer covers a menu that on_popup's click has already closed or deleted.
    QTimer::singleShot(0, [&run, on_popup] {
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        run.popup_shown = true;
        on_popup(menu);
        if (menu && menu->isVisible()) menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), receiver->mapToGlobal(QPoint(5, 5)));
    // A new event starts out accepted, so it is ignored first; that way accepted reports what the
    // filter did.
    event.ignore();
    run.consumed = QCoreApplication::sendEvent(receiver, &event);
    run.accepted = event.isAccepted();
    QCoreApplication::processEvents();  // let the timer run when no popup took it
    return run;
}

TEST_F(ChineseTextContextMenuTest, InstalledFilterShowsTheMenuAndDoesThePickedEntry) {
    // A second install on the application returns the same filter, which the application owns and
    // also holds in the property.
    ChineseTextContextMenu* filter = install_chinese_text_context_menu();
    ASSERT_TRUE(filter);
    EXPECT_EQ(install_chinese_text_context_menu(qApp), filter);
    EXPECT_EQ(filter->parent(), qApp);
    EXPECT_EQ(qApp->property("_solvane_chinese_context_menu").value<QObject*>(), filter);

    QPlainTextEdit editor("abc");
    editor.show();
    std::string enabled_in_popup;
    const ContextMenuRun run = send_context_menu(editor.viewport(), [&](QMenu* menu) {
        enabled_in_popup = enabled_labels(menu);
        // Clicks at the centre of the entry's own geometry, as a user would, to show that the
        // picked entry acts on the editor.
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(entry(menu, SELECT_ALL)).center());
    });
    EXPECT_TRUE(run.popup_shown);
    EXPECT_TRUE(run.consumed);
    EXPECT_TRUE(run.accepted);
    // With text in the editor, no selection, an empty clipboard and no undo history, only
    // SELECT_ALL is enabled.
    EXPECT_EQ(enabled_in_popup, joined({SELECT_ALL}));
    EXPECT_EQ(editor.textCursor().selectedText(), "abc");
    // No menu is left behind as a child of the editor once the popup closes.
    EXPECT_TRUE(editor.findChildren<QMenu*>().isEmpty());

    // A deleted filter is forgotten, so installing again gives a new working one.
    delete filter;
    // The property is cleared when the filter is deleted.
    EXPECT_FALSE(qApp->property("_solvane_chinese_context_menu").isValid());
    ChineseTextContextMenu* again = install_chinese_text_context_menu();
    EXPECT_TRUE(send_context_menu(editor.viewport(), [](QMenu*) {}).popup_shown);
    delete again;
}

TEST_F(ChineseTextContextMenuTest, OtherWidgetsAndDisabledEditorsKeepTheirOwnHandling) {
    // Not installed; eventFilter is called directly, and false means the event goes on to the
    // widget's own handling.
    ChineseTextContextMenu filter;
    QLabel label("標籤");
    QLineEdit disabled("abc");
    disabled.setEnabled(false);
    QLineEdit editor("abc");
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // A label is not an editor, and a disabled line edit is an editor that is disabled; neither
    // may get the menu.
    for (QWidget* receiver : {static_cast<QWidget*>(&label), static_cast<QWidget*>(&disabled)}) {
        bool popup_shown = false;
        QTimer::singleShot(0, [&popup_shown] {
            if (auto* menu = QApplication::activePopupWidget()) {
                popup_shown = true;
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
        EXPECT_FALSE(filter.eventFilter(receiver, &event));
        QCoreApplication::processEvents();
        EXPECT_FALSE(popup_shown);
    }
    // Events other than context-menu events pass through as well.
    EXPECT_FALSE(filter.eventFilter(&editor, &key));
}

}  // namespace
