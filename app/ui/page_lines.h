#pragma once
// Lines at the top of a page that say what the page is doing with its stores: what it is reading
// now (a large store takes a while), or why it could not read one (see store_failures). Each line
// is made on first use above everything else in the page's layout, and hidden when done.
#include <QString>

class QLabel;
class QWidget;

namespace page_lines {

// The page's line of the given name; made (hidden) when `make` and the page lays out in a box.
QLabel* line(QWidget* page, const QString& name, bool make);

}  // namespace page_lines

namespace reading_line {

// "正在讀取 <file>（<size>）…" while the page reads the file at `path` in the background; the window's
// status bar says the same.
void show(QWidget* page, const QString& path);
void hide(QWidget* page);

}  // namespace reading_line
