#pragma once
// The AI creation centre as the main window sees it (the tab "AI 創作中心"): it builds the AI pages,
// lays out only the unified creation page, and is the one point through which the window reaches
// them: the editor's direct-write requests, the refresh of their chapter lists, whether any of
// their jobs runs, their own refresh buttons, their change signals, and the call-log page that the
// window places in a tab of its own.
//
// The AI pages are held in one registry of named slots. A page joins with one call of
// register_page (its widget, its busy test, its chapter refresh and its refresh-managed switch,
// each optional); is_busy, refresh_chapters and set_global_refresh_managed then cover it, in the
// fixed order of SLOT_ORDER, whatever the order of registration.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class AIProposalPanel;
class AIQualityPanel;
class AutoWritePanel;
class CreativeWorkflowPanel;
class FastNovelQueryPanel;
class PlotDiscussionPanel;
class ResearchDiscussionPanel;
class ResearchLibraryPanel;
class ResearchPanel;
class ResearchReferenceRepository;
class AIQualityRepository;
class AIQualityTracker;
class AuthorTrainingRepository;
class NovelAIPanel;
struct NovelDocument;
template <typename Value>
class StoreSnapshot;
class NovelProvider;
class UnifiedAICreationPanel;

// One page of the workspace as the registry sees it; a hook is empty where the page has none.
struct WorkspacePage {
    QString slot;                                    // one of AIWorkspacePanel::SLOT_ORDER
    QWidget* widget = nullptr;
    std::function<bool()> is_busy;                   // a job runs or waits for the author
    std::function<void()> refresh_chapters;          // re-reads the chapter list; may throw
    std::function<void(bool)> set_refresh_managed;   // true hides the page's own refresh button
};

// What the window hands the AI pages; each member optional.
struct AIWorkspaceServices {
    std::function<bool()> prepare_callback;
    std::shared_ptr<NovelProvider> provider;
    std::shared_ptr<AIQualityRepository> call_log;  // none: no call-log page
    AIQualityTracker* call_log_tracker = nullptr;
    std::shared_ptr<AuthorTrainingRepository> training_repository;
    // The window's shared read of novel.json, for the pages' chapter lists (none: each reads it).
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel;
    // The shared library of approved research (none: the research page is not built).
    std::shared_ptr<ResearchReferenceRepository> research_repository;
};

class AIWorkspacePanel : public QWidget {
    Q_OBJECT
public:
    // The slots in the order of refresh_chapters and of the busy test.
    static const QStringList SLOT_ORDER;
    static inline const QString UNIFIED = QStringLiteral("unified");
    static inline const QString WORKFLOW = QStringLiteral("workflow");
    static inline const QString AUTO_WRITE = QStringLiteral("auto_write");
    static inline const QString CREATIVE = QStringLiteral("creative");
    static inline const QString RESEARCH_DISCUSSION = QStringLiteral("research_discussion");
    static inline const QString PROPOSAL = QStringLiteral("proposal");
    static inline const QString FAST_QUERY = QStringLiteral("fast_query");

    using Services = AIWorkspaceServices;

    // Builds the pages; a page that fails while being built makes the workspace fail (the unified
    // page's ValueError for a folder that is not a book).
    explicit AIWorkspacePanel(const QString& project_root, Services services = {}, QWidget* parent = nullptr);
    ~AIWorkspacePanel() override;

    // Adds a page to the registry (replacing one of the same slot). The widget becomes a hidden
    // child of the workspace unless it is laid out already; the window may take it into a tab.
    void register_page(WorkspacePage page);
    // The page of a slot, or none.
    QWidget* page(const QString& slot) const;

    // Forwards to the unified page.
    bool start_direct_write(const QString& action, const QString& chapter_id, const QString& new_title = QString(),
                            const QString& requirement = QString());
    // Every registered page's chapter refresh in slot order, each even when an earlier one failed,
    // then the call-log page's refresh. Nothing is shown or thrown: the messages of the failures
    // are returned (the chapter editor tells the author about an unreadable novel).
    QStringList refresh_chapters();
    void set_global_refresh_managed(bool managed = true);
    bool is_busy() const;
    // Busy only because the unified page shows a draft awaiting the author's answer: no AI page
    // runs a job.
    bool only_a_draft_awaits() const;
    void set_mode(const QString& mode_key);
    QString current_mode() const { return QStringLiteral("unified"); }
    // The hand-over of a research request: the trimmed query goes into the research page's query
    // box (when it is not blank and that page has joined), then research_requested.
    void request_research(const QString& query);
    // How the research page takes a query into its box (set by that page's registration).
    void set_research_query_sink(std::function<void(const QString&)> sink) { research_query_sink_ = std::move(sink); }

    UnifiedAICreationPanel* unified_panel = nullptr;
    NovelAIPanel* creative_panel = nullptr;
    // Built but shown nowhere: the form pages of the fast query and of the auto writer.
    FastNovelQueryPanel* fast_query_panel = nullptr;
    AutoWritePanel* auto_write_panel = nullptr;
    // The staged chapter workflow, built but shown nowhere; its applied draft and its research
    // request reach the window through this workspace.
    CreativeWorkflowPanel* workflow_panel = nullptr;
    // The AI record proposals, built but shown nowhere; its applied proposals reach the window as a
    // change of everything (an empty chapter id).
    AIProposalPanel* proposal_panel = nullptr;
    // The research page and its three tabs; the window shows it in a tab of its own. None when no
    // research library was given.
    ResearchDiscussionPanel* research_discussion_panel = nullptr;
    ResearchPanel* research_panel = nullptr;
    PlotDiscussionPanel* discussion_panel = nullptr;
    ResearchLibraryPanel* library_panel = nullptr;
    // The call-log page; none when no call-log repository was given.
    AIQualityPanel* quality_panel = nullptr;

signals:
    void novel_changed(const QString& chapter_id);
    void mode_changed(const QString& mode);
    void research_requested(const QString& query);

private:
    std::vector<WorkspacePage> pages_;
    std::function<void(const QString&)> research_query_sink_;
};
