#pragma once
// The interface of one open book: the stores and services its pages share, every page, and the
// tab groups that place them. The main window builds one whole and only then puts it in place of
// the previous book's, so a failure part-way leaves the open book as it was.
//
// The window's reactions (flush guards, busy test, full refresh, reload after a restore, reload on
// view) visit `pages()` instead of naming pages, and a page takes part in them by saying so when
// it is added.
//
// A page may load on demand (BookPage::load): it reads nothing until it is first shown, a
// reaction's request to read again while it is hidden only marks it stale, and when it is shown it
// reads again only when stale or when one of its files changed since it last read. Until its first
// load it counts as idle and up to date.
//
// The interface also holds what the book's background refreshes share: the order in which their
// results reach the pages (RefreshOrder) and one read per file version of the stores that several
// pages show (the novel, the story events). Adding a page is therefore one member below, one `add` where it is built, and one
// placement in a group (and, for a page that an ordered reaction visits, its place in PageOrder).
#include "app/common/file_version.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class AIProviderPanel;
class AIWorkspacePanel;
class GPTControlPanel;
class AIQualityPanel;
class AIQualityRepository;
class AIQualityTracker;
class AuthorPreferencesPanel;
class AuthorTrainingRepository;
class BookLock;
class ValidatedBookRoot;
class CascadeRelationshipService;
class CharacterPanel;
class EntityLinkPanel;
class ChapterPanel;
class ForbiddenContentPanel;
class GrowthRecordPanel;
class GrowthTrackingService;
class ManuscriptAnalysisPanel;
class MapPanel;
class NovelToolsPanel;
class OwnArticleAutoSyncEngine;
class RelationshipGraphPanel;
class RevisionLearningPanel;
class StoryDesignPanel;
class WorldPanel;
class StyleReferencePanel;
class StyleReferenceRepository;
class QTabWidget;
class QWidget;
class BackgroundRefresh;
class BookStoreCheck;
class RefreshOrder;
class StoryEvent;
struct NovelDocument;
template <typename Value>
class StoreSnapshot;

// The order in which every reaction visits the pages: that of the full refresh. The pages of later
// steps take their places between these: the story database and design pages after the chapter
// editor, the style references before the training pages, and the research library and the AI
// chapter lists before the check table and the trackers.
enum class PageOrder {
    ChapterEditor,
    Characters,
    StoryDesign,
    World,
    Map,
    RelationshipGraph,
    LinkCentre,
    Growth,
    StyleReferences,
    CreativeRules,
    RevisionLearning,
    ForbiddenContent,
    ResearchLibrary,
    AIChapterLists,
    CheckTable,
    StateLedger,
    ForeshadowTracker,
    OutlineTracker,
    // Pages that no ordered reaction visits (the busy test asks them in the order they were added).
    Unordered,
};

// The reactions in which a page re-reads its store through its `reload()`.
enum PageReload : unsigned {
    ReloadNever = 0,
    ReloadOnFullRefresh = 1u << 0,
    // After a whole-book restore; nothing is saved first, so this reload must not save what the page holds.
    ReloadAfterRestore = 1u << 1,
    // On demand (see BookPage::load): when the page is shown and its files changed since its last
    // read, or a reaction asked for a read while it was hidden. The full refresh and the reload after
    // a restore ask for one.
    LoadWhenShown = 1u << 2,
};

// How the flush guards name a page whose pending edit could not be saved.
struct UnsavedWarning {
    QString page_name;    // the full refresh's warning: this name, then "尚未成功儲存，已停止重新載入。"
    QString switch_text;  // the text of the book switch's warning
};

// One page as the window's reactions see it; a hook is empty where the page takes no part.
struct BookPage {
    QWidget* widget = nullptr;
    PageOrder order = PageOrder::Unordered;
    // Saves a pending edit: before a switch, a close and the full refresh. False when the save
    // failed (the page has shown why).
    std::function<bool()> flush;
    UnsavedWarning unsaved;
    // True while a job of the page runs or waits for the author's answer.
    std::function<bool()> is_busy;
    // The full refresh's re-read; false stops the refresh (the page has shown why).
    std::function<bool()> refresh;
    std::function<void()> reload_restored;
    // A page whose `reload_restored` goes on in the background: whether it still does (the reload
    // after a restore then waits for the page before the next one), and how to complete it now.
    std::function<bool()> restore_pending;
    std::function<void()> finish_restored;
    // Loading on demand: `load` reads the page's stores (or starts their background refresh). It
    // runs when the page is first shown, and again when it is shown while stale or after one of
    // `files` (the stores it shows) changed since its last load.
    std::function<void()> load;
    QStringList files;
};

class BookUi {
public:
    // An empty interface of the book: the outer tab widget, owned here until `release_tabs`.
    BookUi(const QString& book_root, const QString& book_title);
    // Deletes every page at once unless the tabs were released (a build that failed part-way).
    ~BookUi();
    BookUi(const BookUi&) = delete;
    BookUi& operator=(const BookUi&) = delete;

    // Registers a page with the reactions and keeps it, hidden, until it is placed in a group.
    // The hooks follow from what the page offers: `is_busy()` joins the busy test, `flush_pending()`
    // the flush guards (named by `unsaved`), and `reload()` the reactions named in `reloads`.
    // A page that loads when shown names the stores it shows in `files`.
    template <typename Page>
    Page* add(Page* page, PageOrder order = PageOrder::Unordered, unsigned reloads = ReloadNever,
              const UnsavedWarning& unsaved = {}, QStringList files = {});
    // The same with hooks of the caller's own (a page whose reload differs between reactions).
    void add_page(BookPage page);

    // One tab group in document mode; each (page, label) becomes a tab of it.
    QTabWidget* add_main_group(const QString& label, const QList<QPair<QWidget*, QString>>& entries);
    // Selects the page's group, then the page; false when the page was not placed in a group.
    bool navigate_to(QWidget* page) const;
    // The current page of the shown group.
    QWidget* shown_page() const;

    // The registered pages in visit order.
    const std::vector<BookPage>& pages() const { return pages_; }
    // Whether a page that was loaded (every page that does not load on demand) reports a job.
    // Asked in busy_test_order(); `apart_from` (when given) is not asked.
    bool is_busy(const QWidget* apart_from = nullptr) const;
    // The pages whose job the busy test asks about first, in this order; the other pages with a
    // job follow in visit order.
    void set_busy_order(const QList<QWidget*>& first);
    // The pages the busy test asks, in its order.
    QList<QWidget*> busy_test_order() const;

    // A reaction asks an on-demand page to read again: at once while it is the shown page, else at
    // its next showing. Other pages are not touched.
    void request_load(QWidget* page);
    // The same through a read of the reaction's own that says whether it worked (false: the page
    // has said why): run now, as the page's load, while the page is shown; true otherwise.
    bool request_load_by(QWidget* page, const std::function<bool()>& read);
    // The window's tab handler: the page has become the shown one.
    void page_shown(QWidget* page);
    // A reaction that needs what an on-demand page shows now, shown or not: it reads at once.
    void load_now(QWidget* page);
    // The same through a read of the reaction's own that says whether it worked (false: the page
    // has said why); it counts as the page's load.
    bool load_now_by(QWidget* page, const std::function<bool()>& read);
    // A reaction whose read differs from the page's `load` (the read after a restore, which drops
    // what the page has not saved yet): run now, as the page's load, when the page has loaded
    // before; a page never loaded holds nothing yet and reads at its first showing.
    void reload_if_loaded(QWidget* page, const std::function<void()>& read);
    // Whether the page has read its stores (always for a page that does not load on demand).
    bool is_loaded(const QWidget* page) const;
    // Whether the page waits for a read at its next showing.
    bool is_stale(const QWidget* page) const;

    // Watches the reactions that visit every page (the full refresh, the reload after a restore, the
    // reload of written pages): called with the page and the step ("flush", "refresh", "restore")
    // right before that step runs. Tests record the order here, or raise to stand for a failing step.
    std::function<void(QWidget* page, const char* step)> on_page_step;
    // Asked, with a page, besides the page's own `is_busy()` by the busy test: a test holds a page
    // busy here without starting its real job.
    std::function<bool(const QWidget* page)> held_busy;

    // Stops the book's background work: its refreshes are cancelled, a write of theirs under way
    // ends first, and no result reaches a page afterwards. Before a switch and at closing.
    void stop_background_work();

    // Hands the outer tab widget, and with it every page, to the window.
    QTabWidget* release_tabs();

    const QString book_root;
    const QString book_title;
    // The book's lock: held for as long as this interface shows the book.
    std::shared_ptr<BookLock> lock;
    // The folder as its opening validated it, for services that need no second validation.
    std::shared_ptr<const ValidatedBookRoot> validated_root;

    // The outer tab widget and its five groups.
    QTabWidget* const tabs;
    QTabWidget* writing_tabs = nullptr;
    QTabWidget* database_tabs = nullptr;
    QTabWidget* ai_writing_tabs = nullptr;
    QTabWidget* ai_training_tabs = nullptr;
    QTabWidget* global_tabs = nullptr;

    // Whether the opening could read novel.json (else the chapter editor holds an empty stand-in).
    bool novel_readable = true;
    // The order in which the book's background refreshes reach its pages (a child of `tabs`).
    RefreshOrder* const refresh_order;
    // The stores that several pages and jobs read, read once per version of their file.
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel_snapshot;
    std::shared_ptr<StoreSnapshot<QList<StoryEvent>>> story_event_snapshot;

    // Stores and services of the book.
    std::shared_ptr<AIQualityRepository> ai_quality_repository;
    AIQualityTracker* ai_quality_tracker = nullptr;  // a child of `tabs`
    std::shared_ptr<AuthorTrainingRepository> author_training_repository;
    // The only writer of the growth log, shared by every page that records changes.
    std::shared_ptr<GrowthTrackingService> growth_service;
    std::shared_ptr<CascadeRelationshipService> cascade_service;
    // The article database that every book shares, and the mirroring of this book's chapters into it.
    std::shared_ptr<StyleReferenceRepository> style_reference_repository;
    std::shared_ptr<OwnArticleAutoSyncEngine> own_article_sync;
    // Its background job (a child of `tabs`), which writes the article database.
    BackgroundRefresh* article_mirroring = nullptr;
    // The check of every store after the opening and each full refresh (a child of `tabs`).
    BookStoreCheck* store_check = nullptr;

    // Pages.
    QWidget* home_panel = nullptr;
    ChapterPanel* chapter_panel = nullptr;
    CharacterPanel* character_panel = nullptr;
    StoryDesignPanel* story_design_panel = nullptr;
    WorldPanel* world_panel = nullptr;
    RelationshipGraphPanel* relationship_graph_panel = nullptr;
    MapPanel* map_panel = nullptr;
    EntityLinkPanel* entity_link_panel = nullptr;
    GrowthRecordPanel* growth_panel = nullptr;
    ManuscriptAnalysisPanel* manuscript_analysis_panel = nullptr;
    AIProviderPanel* ai_provider_panel = nullptr;
    GPTControlPanel* gpt_control_panel = nullptr;
    StyleReferencePanel* style_reference_panel = nullptr;
    AuthorPreferencesPanel* author_preferences_panel = nullptr;
    RevisionLearningPanel* revision_learning_panel = nullptr;
    ForbiddenContentPanel* forbidden_content_panel = nullptr;
    // The AI creation centre ("AI 創作中心"), which holds every AI page.
    AIWorkspacePanel* ai_workspace = nullptr;
    // The AI call-log page, built by the AI creation centre and placed as "養成效果測試".
    AIQualityPanel* quality_panel = nullptr;
    // The tool container: its pages are placed in the groups, and it stays, hidden, to relay their signals.
    NovelToolsPanel* novel_tools_panel = nullptr;

private:
    struct LoadState {
        bool loaded = false;
        bool stale = false;
        std::vector<FileStamp> stamps;  // of `files`, taken right before the last load
    };
    const BookPage* find_page(const QWidget* page) const;
    void load_page(const BookPage& page);
    // Records a load of the page that starts now.
    void begin_load(const BookPage& page);

    std::unique_ptr<QTabWidget> owned_tabs_;
    std::vector<BookPage> pages_;
    QList<QWidget*> busy_order_;
    QHash<const QWidget*, LoadState> load_states_;
    // Which group holds each placed page.
    QHash<QWidget*, QPointer<QTabWidget>> panel_locations_;
};

template <typename Page>
Page* BookUi::add(Page* page, PageOrder order, unsigned reloads, const UnsavedWarning& unsaved, QStringList files) {
    BookPage entry;
    entry.widget = page;
    entry.order = order;
    if constexpr (requires { page->is_busy(); }) entry.is_busy = [page] { return page->is_busy(); };
    if constexpr (requires { page->flush_pending(); }) {
        Q_ASSERT_X(!unsaved.page_name.isEmpty(), "BookUi::add", "a page that saves needs its warning");
        entry.flush = [page] { return page->flush_pending(); };
        entry.unsaved = unsaved;
    }
    if constexpr (requires { page->reload(); }) {
        std::function<void()> reload = [page] { page->reload(); };
        if (reloads & LoadWhenShown) {
            entry.load = reload;
            reload = [this, page] { request_load(page); };
        }
        if (reloads & ReloadOnFullRefresh) entry.refresh = [reload] {
            reload();
            return true;
        };
        if (reloads & ReloadAfterRestore) entry.reload_restored = reload;
    } else {
        Q_ASSERT_X(reloads == ReloadNever, "BookUi::add", "a page without reload() cannot reload");
    }
    entry.files = std::move(files);
    add_page(std::move(entry));
    return page;
}
