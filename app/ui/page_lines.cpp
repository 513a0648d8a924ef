/*
 * Keeps named information lines at the top of a page and shows the reading notice on one of them.
 * line finds a direct child label by name, or on request creates a hidden, wrapping, selectable
 * label at the head of the page's box layout. reading_line::show writes the file name and size
 * there and on the main window's status bar; hide hides the label and clears the bar only while it
 * still shows that same text.
 */
#include "app/ui/page_lines.h"

#include "app/common/text.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QWidget>

namespace page_lines {

QLabel* line(QWidget* page, const QString& name, bool make) {
    auto* found = page->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    if (found || !make) return found;
    auto* layout = qobject_cast<QBoxLayout*>(page->layout());
    if (!layout) return nullptr;
    auto* made = new QLabel(page);
    made->setObjectName(name);
    made->setWordWrap(true);
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    made->hide();
    layout->insertWidget(0, made);
    return made;
}

}  // namespace page_lines

namespace reading_line {
namespace {

const QString NAME = QStringLiteral("store_reading_line");

QStatusBar* status_bar_of(QWidget* page) {
    auto* window = qobject_cast<QMainWindow*>(page->window());
    return window ? window->statusBar() : nullptr;
}

}  // namespace

void show(QWidget* page, const QString& path) {
    const QFileInfo file(path);
    // Example: a file of 1,234,567 bytes is shown as 1.2 MB.
    const QString text = QStringLiteral("正在讀取 ") + file.fileName() + QStringLiteral("（") +
                         text::round_half_even(double(file.size()) / 1e6, 1) + QStringLiteral(" MB）…");
    if (QLabel* label = page_lines::line(page, NAME, true)) {
        label->setText(text);
        label->show();
    }
    if (QStatusBar* bar = status_bar_of(page)) bar->showMessage(text);
}

void hide(QWidget* page) {
    QLabel* label = page_lines::line(page, NAME, false);
    if (!label || label->isHidden()) return;
    label->hide();
    if (QStatusBar* bar = status_bar_of(page); bar && bar->currentMessage() == label->text()) bar->clearMessage();
}

}  // namespace reading_line
