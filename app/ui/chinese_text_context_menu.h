#pragma once
// The one context menu of every text field and text editor, in Traditional Chinese, in place of
// the platform's own menu.
#include <QObject>

class QApplication;
class QMenu;
class QWidget;

class ChineseTextContextMenu : public QObject {
    Q_OBJECT
public:
    explicit ChineseTextContextMenu(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The line edit, plain text editor or text editor that owns the receiver of a context-menu
    // event: the receiver itself or one of its first four ancestors; nullptr when none.
    static QWidget* find_text_editor(QObject* receiver);

    // Builds the menu for a text editor with every entry's enabled state computed now; each entry
    // acts on the editor when triggered. The menu's parent is the editor; delete it when done.
    static QMenu* build_menu(QWidget* editor);
};

// Installs the menu filter on the application (default: the running one) once and returns it;
// later calls return the filter installed first. RuntimeError without an application.
ChineseTextContextMenu* install_chinese_text_context_menu(QApplication* application = nullptr);
