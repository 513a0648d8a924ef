/*
 * Keeps one book's pages sorted by PageOrder, places them in tab groups and remembers which group
 * holds each page for navigation. It also runs the busy test and tracks on-demand loading per page
 * as a LoadState of loaded, stale and file stamps. Every load records its state through begin_load
 * before the page reads. That way request_load, page_shown, load_now and reload_if_loaded all
 * decide from the same state whether a read is due.
 */
#include "app/book_ui.h"

#include "app/common/background_refresh.h"
#include "app/common/store_snapshot.h"

#include <QTabWidget>

#include <algorithm>

// `owned_tabs_` deletes `tabs`, and with it every page and `refresh_order`, unless `release_tabs`
// hands it over first.
BookUi::BookUi(const QString& book_root, const QString& book_title)
    : book_root(book_root),
      book_title(book_title),
      tabs(new QTabWidget()),
      refresh_order(new RefreshOrder(tabs)),
      owned_tabs_(tabs) {
    tabs->setDocumentMode(true);
}

BookUi::~BookUi() = default;

void BookUi::add_page(BookPage page) {
    // Owned with the book until it is placed: a build that fails later takes it along instead of
    // leaving a live page (with its timers) behind. Hidden until a group shows it.
    page.widget->setParent(tabs);
    page.widget->hide();
    // upper_bound places the page after every page of equal order, so pages sharing a PageOrder
    // keep the order they were added in; for example, with ChapterEditor then Unordered A, adding
    // Characters goes before A and adding Unordered B goes after A.
    const auto after = std::upper_bound(pages_.begin(), pages_.end(), page.order,
                                        [](PageOrder order, const BookPage& other) { return order < other.order; });
    pages_.insert(after, std::move(page));
}

QTabWidget* BookUi::add_main_group(const QString& label, const QList<QPair<QWidget*, QString>>& entries) {
    auto* group = new QTabWidget();
    group->setDocumentMode(true);
    for (const auto& [page, page_label] : entries) {
        group->addTab(page, page_label);
        // Stored as a QPointer, so a group deleted later makes navigate_to return false instead of
        // using a dangling pointer.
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
    // Guards against a group no longer in the outer tabs or a page moved out of its group.
    if (group_index < 0 || page_index < 0) return false;
    // The page first, then its group: the group's page shown before is not shown on the way.
    group->setCurrentIndex(page_index);
    tabs->setCurrentIndex(group_index);
    return true;
}

QWidget* BookUi::shown_page() const {
    // An outer tab that is not a group gives no shown page.
    const auto* group = qobject_cast<const QTabWidget*>(tabs->currentWidget());
    return group ? group->currentWidget() : nullptr;
}

void BookUi::set_busy_order(const QList<QWidget*>& first) { busy_order_ = first; }

QList<QWidget*> BookUi::busy_test_order() const {
    QList<QWidget*> order;
    // Listed pages come first, skipping unregistered pages and pages without an is_busy hook, with
    // duplicates dropped.
    for (QWidget* widget : busy_order_) {
        const BookPage* page = find_page(widget);
        if (page && page->is_busy && !order.contains(widget)) order.append(widget);
    }
    for (const BookPage& page : pages_)
        if (page.is_busy && !order.contains(page.widget)) order.append(page.widget);
    return order;
}

bool BookUi::is_busy(const QWidget* apart_from) const {
    const QList<QWidget*> order = busy_test_order();
    return std::any_of(order.begin(), order.end(), [this, apart_from](QWidget* widget) {
        if (widget == apart_from) return false;
        const BookPage* page = find_page(widget);
        // `held_busy` is asked before the load check, so a test can hold even a never-loaded page
        // busy; `page` is non-null here because busy_test_order lists only registered pages with
        // the hook.
        if (held_busy && held_busy(widget)) return true;
        return is_loaded(widget) && page->is_busy();
    });
}

const BookPage* BookUi::find_page(const QWidget* page) const {
    const auto it = std::find_if(pages_.begin(), pages_.end(), [page](const BookPage& entry) { return entry.widget == page; });
    return it == pages_.end() ? nullptr : &*it;
}

namespace {

std::vector<FileStamp> stamps_of(const QStringList& files) {
    std::vector<FileStamp> stamps;
    stamps.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files) stamps.push_back(FileStamp::of(file));
    return stamps;
}

}  // namespace

void BookUi::begin_load(const BookPage& page) {
    // Creates the page's state on its first load.
    LoadState& state = load_states_[page.widget];
    // Taken before the read: a write during it shows as a change at the next showing.
    state.stamps = stamps_of(page.files);
    state.loaded = true;
    state.stale = false;
}

void BookUi::load_page(const BookPage& page) {
    begin_load(page);
    page.load();
}

void BookUi::request_load(QWidget* page) {
    const BookPage* entry = find_page(page);
    if (!entry || !entry->load) return;
    if (shown_page() == page) {
        load_page(*entry);
        return;
    }
    // A page never loaded reads at its first showing anyway.
    if (is_loaded(page)) load_states_[page].stale = true;
}

bool BookUi::request_load_by(QWidget* page, const std::function<bool()>& read) {
    // While the page is hidden, `read` is not run; the page is only marked stale, and true is
    // returned.
    if (shown_page() == page) return load_now_by(page, read);
    request_load(page);
    return true;
}

void BookUi::page_shown(QWidget* page) {
    const BookPage* entry = find_page(page);
    if (!entry || !entry->load) return;
    const LoadState state = load_states_.value(page);
    // A missing state reads as not loaded, so the first showing always loads; otherwise a read is
    // due when the page is stale or any file's current stamp differs from the one taken before its
    // last load.
    if (!state.loaded || state.stale || state.stamps != stamps_of(entry->files)) load_page(*entry);
}

void BookUi::load_now(QWidget* page) {
    if (const BookPage* entry = find_page(page); entry && entry->load) load_page(*entry);
}

bool BookUi::load_now_by(QWidget* page, const std::function<bool()>& read) {
    // The load is recorded before `read` runs and stays recorded even when `read` returns false.
    if (const BookPage* entry = find_page(page); entry && entry->load) begin_load(*entry);
    return read();
}

void BookUi::reload_if_loaded(QWidget* page, const std::function<void()>& read) {
    const BookPage* entry = find_page(page);
    // Pages that do not load on demand always run `read`, while an on-demand page that never
    // loaded skips it.
    if (entry && entry->load && !load_states_.value(page).loaded) return;
    if (entry && entry->load) begin_load(*entry);
    read();
}

bool BookUi::is_loaded(const QWidget* page) const {
    const BookPage* entry = find_page(page);
    // Unregistered pages and pages without `load` count as loaded.
    return !entry || !entry->load || load_states_.value(page).loaded;
}

bool BookUi::is_stale(const QWidget* page) const { return load_states_.value(page).stale; }

void BookUi::stop_background_work() { refresh_order->close(); }

// After this the destructor no longer deletes the tabs, and the caller owns them.
QTabWidget* BookUi::release_tabs() { return owned_tabs_.release(); }
