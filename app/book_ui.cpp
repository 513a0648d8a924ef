#include "app/book_ui.h"

#include <QTabWidget>

#include <algorithm>

BookUi::BookUi(const QString& book_root, const QString& book_title)
    : book_root(book_root), book_title(book_title), tabs(new QTabWidget()), owned_tabs_(tabs) {
    tabs->setDocumentMode(true);
}

BookUi::~BookUi() = default;

void BookUi::add_page(BookPage page) {
    // Owned with the book until it is placed: a build that fails later takes it along instead of
    // leaving a live page (with its timers) behind. Hidden until a group shows it.
    page.widget->setParent(tabs);
    page.widget->hide();
    const auto after = std::upper_bound(pages_.begin(), pages_.end(), page.order,
                                        [](PageOrder order, const BookPage& other) { return order < other.order; });
    pages_.insert(after, std::move(page));
}

QTabWidget* BookUi::add_main_group(const QString& label, const QList<QPair<QWidget*, QString>>& entries) {
    auto* group = new QTabWidget();
    group->setDocumentMode(true);
    for (const auto& [page, page_label] : entries) {
        group->addTab(page, page_label);
        panel_locations_.insert(page, group);
    }
    tabs->addTab(group, label);
    return group;
}

bool BookUi::navigate_to(QWidget* page) const {
    const auto it = panel_locations_.constFind(page);
    if (it == panel_locations_.constEnd() || it.value().isNull()) return false;
    QTabWidget* group = it.value();
    const int group_index = tabs->indexOf(group);
    const int page_index = group->indexOf(page);
    if (group_index < 0 || page_index < 0) return false;
    tabs->setCurrentIndex(group_index);
    group->setCurrentIndex(page_index);
    return true;
}

QWidget* BookUi::shown_page() const {
    const auto* group = qobject_cast<const QTabWidget*>(tabs->currentWidget());
    return group ? group->currentWidget() : nullptr;
}

bool BookUi::is_busy() const {
    return std::any_of(pages_.begin(), pages_.end(), [](const BookPage& page) { return page.is_busy && page.is_busy(); });
}

QTabWidget* BookUi::release_tabs() { return owned_tabs_.release(); }
