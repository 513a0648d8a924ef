#pragma once
// Pieces both research pages build with. Outside text (titles, snippets, addresses) is shown as
// it is: labels take plain text and table cells never render markup.
#include <QString>

class QLabel;
class QTableWidgetItem;
class QWidget;

namespace research_page_parts {

// A label that shows its text as plain text.
QLabel* plain_label(const QString& text, QWidget* parent);
// A selectable, read-only table cell.
QTableWidgetItem* read_only_cell(const QString& text);
// Opens an outside address in the browser when it is HTTPS; otherwise the warning "網址已阻擋".
void open_source(QWidget* parent, const QString& url);

}  // namespace research_page_parts
