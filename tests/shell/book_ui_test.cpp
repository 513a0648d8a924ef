#include "app/book_ui.h"
#include "tests/support/test_env.h"

#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Pages offering different parts of the page protocol.
class SavingPage : public QWidget {
public:
    bool flush_pending() {
        ++flushes;
        return flush_result;
    }
    void reload() { ++reloads; }
    int flushes = 0;
    int reloads = 0;
    bool flush_result = true;
};

class WorkerPage : public QWidget {
public:
    bool is_busy() const { return busy; }
    bool busy = false;
};

class ReadingPage : public QWidget {
public:
    void reload() { ++reloads; }
    int reloads = 0;
};

TEST(BookUiTest, ReactionsVisitPagesInTheirOrderWithTheHooksThePagesOffer) {
    BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
    auto* worker = ui.add(new WorkerPage());
    auto* forbidden = ui.add(new ReadingPage(), PageOrder::ForbiddenContent, ReloadOnFullRefresh);
    auto* rules = ui.add(new ReadingPage(), PageOrder::CreativeRules, ReloadOnFullRefresh | ReloadAfterRestore);
    auto* editor = ui.add(new SavingPage(), PageOrder::ChapterEditor, LoadWhenShown,
                          {QStringLiteral("章節"), QStringLiteral("目前章節尚未成功儲存。")});
    auto* second_worker = ui.add(new WorkerPage());

    const std::vector<BookPage>& pages = ui.pages();
    ASSERT_EQ(pages.size(), 5u);
    const std::vector<QWidget*> order = {pages[0].widget, pages[1].widget, pages[2].widget, pages[3].widget,
                                         pages[4].widget};
    // Ordered pages first, then the unordered ones in the order they were added.
    EXPECT_EQ(order, (std::vector<QWidget*>{editor, rules, forbidden, worker, second_worker}));

    const BookPage& editor_page = pages[0];
    ASSERT_TRUE(editor_page.flush);
    EXPECT_EQ(editor_page.unsaved.page_name, QStringLiteral("章節"));
    EXPECT_EQ(editor_page.unsaved.switch_text, QStringLiteral("目前章節尚未成功儲存。"));
    editor->flush_result = false;
    EXPECT_FALSE(editor_page.flush());
    EXPECT_EQ(editor->flushes, 1);
    EXPECT_FALSE(editor_page.refresh);
    EXPECT_FALSE(editor_page.reload_restored);
    ASSERT_TRUE(editor_page.load);
    editor_page.load();
    EXPECT_EQ(editor->reloads, 1);

    const BookPage& rules_page = pages[1];
    EXPECT_FALSE(rules_page.flush);
    EXPECT_FALSE(rules_page.is_busy);
    ASSERT_TRUE(rules_page.refresh);
    EXPECT_TRUE(rules_page.refresh());
    ASSERT_TRUE(rules_page.reload_restored);
    rules_page.reload_restored();
    EXPECT_EQ(rules->reloads, 2);
    EXPECT_FALSE(pages[2].reload_restored);
    EXPECT_FALSE(pages[2].load);

    EXPECT_FALSE(ui.is_busy());
    second_worker->busy = true;
    EXPECT_TRUE(ui.is_busy());
    EXPECT_TRUE(pages[4].is_busy());
    EXPECT_FALSE(pages[3].is_busy());
}

// Records in one shared list which page the busy test asked.
class AskedPage : public QWidget {
public:
    AskedPage(QStringList& asked, QString name) : asked_(asked), name_(std::move(name)) {}
    bool is_busy() const {
        asked_.append(name_);
        return busy;
    }
    bool busy = false;

private:
    QStringList& asked_;
    QString name_;
};

TEST(BookUiTest, TheBusyTestAsksTheNamedPagesFirstInTheirOrder) {
    BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
    QStringList asked;
    auto* a = ui.add(new AskedPage(asked, "a"));
    auto* b = ui.add(new AskedPage(asked, "b"));
    auto* c = ui.add(new AskedPage(asked, "c"));
    auto* d = ui.add(new AskedPage(asked, "d"), PageOrder::StoryDesign);
    auto* reader = ui.add(new ReadingPage());
    QWidget stranger;
    EXPECT_EQ(ui.busy_test_order(), (QList<QWidget*>{d, a, b, c}));

    // Pages without a job and pages of no book are left out; a repeat counts once.
    ui.set_busy_order({c, reader, &stranger, a, c});
    EXPECT_EQ(ui.busy_test_order(), (QList<QWidget*>{c, a, d, b}));
    EXPECT_FALSE(ui.is_busy());
    EXPECT_EQ(asked, (QStringList{"c", "a", "d", "b"}));
    asked.clear();
    d->busy = true;
    EXPECT_TRUE(ui.is_busy());
    EXPECT_EQ(asked, (QStringList{"c", "a", "d"}));
}

class BusyReadingPage : public ReadingPage {
public:
    bool is_busy() const { return true; }
};

// A page that loads on demand reads at its first showing, again when shown after its file changed
// or after a reaction asked while it was hidden, and at once when a reaction asks while it is shown.
TEST(BookUiTest, APageThatLoadsOnDemandReadsWhenShownAndOnlyWhenItsFilesChangedOrItWasAsked) {
    const TempFolder folder;
    const QString file = folder.file(QStringLiteral("store.json"));
    const auto write = [&](const QByteArray& bytes) { testenv::write_file(file, bytes); };
    write("[]");
    BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
    auto* first = ui.add(new ReadingPage());
    auto* store = ui.add(new BusyReadingPage(), PageOrder::Characters,
                         ReloadOnFullRefresh | ReloadAfterRestore | LoadWhenShown, {}, {file});
    ui.add_main_group(QStringLiteral("甲"), {{first, QStringLiteral("一")}, {store, QStringLiteral("二")}});
    const BookPage& entry = ui.pages()[0];
    ASSERT_EQ(entry.widget, store);

    // Not yet shown: nothing read, idle, and a reaction leaves it alone.
    EXPECT_FALSE(ui.is_loaded(store));
    EXPECT_FALSE(ui.is_busy());
    ui.request_load(store);
    EXPECT_TRUE(entry.refresh());
    entry.reload_restored();
    EXPECT_EQ(store->reloads, 0);

    ASSERT_TRUE(ui.navigate_to(store));
    ui.page_shown(ui.shown_page());
    EXPECT_EQ(store->reloads, 1);
    EXPECT_TRUE(ui.is_loaded(store));
    EXPECT_TRUE(ui.is_busy());
    ui.page_shown(store);
    EXPECT_EQ(store->reloads, 1) << "shown again, nothing changed";
    ui.request_load(store);
    EXPECT_EQ(store->reloads, 2) << "asked while shown";

    write("[1]");
    ui.page_shown(store);
    EXPECT_EQ(store->reloads, 3) << "its file changed";

    ASSERT_TRUE(ui.navigate_to(first));
    EXPECT_TRUE(entry.refresh());
    EXPECT_EQ(store->reloads, 3) << "hidden: marked stale instead";
    EXPECT_TRUE(ui.is_stale(store));
    ASSERT_TRUE(ui.navigate_to(store));
    ui.page_shown(ui.shown_page());
    EXPECT_EQ(store->reloads, 4);
    EXPECT_FALSE(ui.is_stale(store));
}

// A reaction's own read of an on-demand page (one that reports failure, or the read after a
// restore) takes the place of the page's load: it is not repeated at the next showing.
TEST(BookUiTest, AReactionsOwnReadOfAnOnDemandPageCountsAsItsLoad) {
    const TempFolder folder;
    const QString file = folder.file(QStringLiteral("store.json"));
    testenv::write_file(file, "[]");
    BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
    auto* first = ui.add(new ReadingPage());
    auto* store = ui.add(new ReadingPage(), PageOrder::Map, LoadWhenShown, {}, {file});
    ui.add_main_group(QStringLiteral("甲"), {{first, QStringLiteral("一")}, {store, QStringLiteral("二")}});
    int own_reads = 0;
    const auto own_read = [&](bool works) {
        return [&own_reads, works] {
            ++own_reads;
            return works;
        };
    };

    // Never loaded: the read after a restore waits for the first showing; a refresh asks nothing.
    ui.reload_if_loaded(store, [&] { own_read(true)(); });
    EXPECT_TRUE(ui.request_load_by(store, own_read(false)));
    EXPECT_EQ(own_reads, 0);
    EXPECT_FALSE(ui.is_loaded(store));

    // Needed now while hidden: read at once, its result given back, and not read again when shown.
    EXPECT_FALSE(ui.load_now_by(store, own_read(false)));
    EXPECT_EQ(own_reads, 1);
    EXPECT_TRUE(ui.is_loaded(store));
    ASSERT_TRUE(ui.navigate_to(store));
    ui.page_shown(store);
    EXPECT_EQ(store->reloads, 0);

    // Shown: the reaction's read runs now and says whether it worked.
    EXPECT_FALSE(ui.request_load_by(store, own_read(false)));
    EXPECT_EQ(own_reads, 2);
    // Hidden after loading: stale, read at the next showing by the page's own load.
    ASSERT_TRUE(ui.navigate_to(first));
    EXPECT_TRUE(ui.request_load_by(store, own_read(false)));
    EXPECT_EQ(own_reads, 2);
    EXPECT_TRUE(ui.is_stale(store));
    // The read after a restore runs at once on a loaded page and leaves it up to date.
    ui.reload_if_loaded(store, [&] { own_read(true)(); });
    EXPECT_EQ(own_reads, 3);
    EXPECT_FALSE(ui.is_stale(store));
    ASSERT_TRUE(ui.navigate_to(store));
    ui.page_shown(store);
    EXPECT_EQ(store->reloads, 0);
}

TEST(BookUiTest, PagesAreHiddenUntilPlacedAndNavigationFindsOnlyPlacedPages) {
    BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
    auto* first = ui.add(new ReadingPage());
    auto* second = ui.add(new ReadingPage());
    auto* unplaced = ui.add(new ReadingPage());
    ui.add_main_group(QStringLiteral("甲"), {{first, QStringLiteral("一")}});
    QTabWidget* group = ui.add_main_group(QStringLiteral("乙"), {{second, QStringLiteral("二")}});
    ui.tabs->show();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_FALSE(unplaced->isVisible());
    EXPECT_EQ(ui.shown_page(), first);

    EXPECT_TRUE(ui.navigate_to(second));
    EXPECT_EQ(ui.tabs->currentWidget(), group);
    EXPECT_EQ(ui.shown_page(), second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(ui.navigate_to(unplaced));
    EXPECT_FALSE(ui.navigate_to(nullptr));
    group->removeTab(0);
    EXPECT_FALSE(ui.navigate_to(second));
    ui.tabs->hide();
}

TEST(BookUiTest, AnInterfaceNeverInstalledTakesItsPagesAlongAndAnInstalledOneLeavesThem) {
    QPointer<QWidget> page;
    {
        BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
        page = ui.add(new ReadingPage());
    }
    EXPECT_TRUE(page.isNull());

    std::unique_ptr<QTabWidget> installed;
    {
        BookUi ui(QStringLiteral("/books/一"), QStringLiteral("一"));
        page = ui.add(new ReadingPage());
        ui.add_main_group(QStringLiteral("甲"), {{page.data(), QStringLiteral("一")}});
        installed.reset(ui.release_tabs());
    }
    EXPECT_FALSE(page.isNull());
    installed.reset();
    EXPECT_TRUE(page.isNull());
}

}  // namespace
