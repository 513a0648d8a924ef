/*
 * Builds the AI pages, joins each one to a single registry and lays out only the unified page;
 * every other page stays a hidden child that the window may take into a tab. The constructor
 * creates each page, registers it with whichever hooks it has, and forwards its change signals to
 * the workspace's own signals. register_page keeps pages_ sorted by each slot's rank in SLOT_ORDER
 * and drops any earlier entry of the same slot, so refresh_chapters, is_busy and
 * set_global_refresh_managed always walk the pages in that fixed order. Registering the research
 * page also sets the query sink that request_research fills. The call-log page is kept outside the
 * registry: it is refreshed after the pages and never counts as busy.
 */
#include "app/novel_ai/workspace/ai_workspace_panel.h"

#include "app/ai_quality/ai_quality_panel.h"
#include "app/novel_ai/assistants/ai_proposal_panel.h"
#include "app/auto_writer/auto_write_panel.h"
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/novel_ai/workspace/fast_novel_query_panel.h"
#include "app/novel_ai/workflow/creative_workflow_panel.h"
#include "app/research/research_discussion_panel.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/creative/novel_ai_panel.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// A slot's index in this list is its rank in pages_, so reordering it changes the order of
// refreshes and busy tests; a slot missing from it trips the assertion in register_page.
const QStringList AIWorkspacePanel::SLOT_ORDER = {UNIFIED,  WORKFLOW, AUTO_WRITE, CREATIVE,
                                                  RESEARCH_DISCUSSION, PROPOSAL, FAST_QUERY};

AIWorkspacePanel::AIWorkspacePanel(const QString& project_root, Services services, QWidget* parent) : QWidget(parent) {
    // The fast-query page is neither refreshed nor asked whether it is busy: it has no job.
    fast_query_panel = new FastNovelQueryPanel(project_root, this);
    // Pages may register in any order, because register_page sorts them. This page gets no hooks,
    // so the registry loops skip it.
    register_page({.slot = FAST_QUERY, .widget = fast_query_panel});

    auto_write_panel = new AutoWritePanel(project_root, services.prepare_callback, services.provider, this, services.novel);
    register_page({.slot = AUTO_WRITE,
                   .widget = auto_write_panel,
                   .is_busy = [page = auto_write_panel] { return page->is_busy(); },
                   .refresh_chapters = [page = auto_write_panel] { page->refresh_chapters(); },
                   .set_refresh_managed = [page = auto_write_panel](bool managed) {
                       // A true argument means the window manages refresh, so the page's own
                       // refresh button is hidden.
                       page->refresh_button()->setVisible(!managed);
                   }});
    connect(auto_write_panel, &AutoWritePanel::novel_changed, this, &AIWorkspacePanel::novel_changed);

    workflow_panel = new CreativeWorkflowPanel(project_root, services.research_repository, services.prepare_callback,
                                               services.provider, this, services.novel);
    register_page({.slot = WORKFLOW,
                   .widget = workflow_panel,
                   .is_busy = [page = workflow_panel] { return page->is_busy(); },
                   .refresh_chapters = [page = workflow_panel] { page->refresh_chapters(); },
                   .set_refresh_managed = [page = workflow_panel](bool managed) {
                       page->refresh_button()->setVisible(!managed);
                   }});
    connect(workflow_panel, &CreativeWorkflowPanel::novel_changed, this, &AIWorkspacePanel::novel_changed);
    connect(workflow_panel, &CreativeWorkflowPanel::research_requested, this, &AIWorkspacePanel::request_research);

    creative_panel = new NovelAIPanel(project_root, services.provider, this, services.novel);
    register_page({.slot = CREATIVE,
                   .widget = creative_panel,
                   .is_busy = [page = creative_panel] { return page->is_busy(); },
                   .refresh_chapters = [page = creative_panel] { page->refresh_chapters(); },
                   .set_refresh_managed = [page = creative_panel](bool managed) {
                       page->refresh_button()->setVisible(!managed);
                   }});
    // Without a research library, the research page and its three tab pointers stay null and no
    // query sink is set, so request_research only emits its signal.
    if (services.research_repository) {
        research_discussion_panel =
            new ResearchDiscussionPanel(project_root, services.research_repository, services.provider, this, {},
                                        services.novel);
        research_panel = research_discussion_panel->research_panel();
        discussion_panel = research_discussion_panel->discussion_panel();
        library_panel = research_discussion_panel->library_panel();
        register_page({.slot = RESEARCH_DISCUSSION,
                       .widget = research_discussion_panel,
                       .is_busy = [page = research_discussion_panel] { return page->is_busy(); },
                       .refresh_chapters = [page = research_discussion_panel] { page->refresh_chapters(); },
                       .set_refresh_managed = [page = discussion_panel](bool managed) {
                           page->refresh_button()->setVisible(!managed);
                       }});
        // The sink writes the query into the research tab's query box; request_research only calls
        // it with a non-blank query.
        set_research_query_sink([page = research_panel](const QString& query) { page->query_edit()->setText(query); });
    }
    proposal_panel = new AIProposalPanel(project_root, services.provider, services.prepare_callback, this);
    // The proposal page has a busy test but no chapter refresh, so refresh_chapters passes over
    // it.
    register_page({.slot = PROPOSAL, .widget = proposal_panel, .is_busy = [page = proposal_panel] { return page->is_busy(); }});
    // An empty chapter id is how a change to the whole book is reported to the window.
    connect(proposal_panel, &AIProposalPanel::data_changed, this, [this] { emit novel_changed(QString()); });
    if (services.call_log) {
        quality_panel = new AIQualityPanel(services.call_log, services.call_log_tracker, this);
        // It stays hidden here and is not registered, so is_busy never asks it; refresh_chapters
        // refreshes it separately after every page.
        quality_panel->hide();
    }
    unified_panel = new UnifiedAICreationPanel(project_root, services.prepare_callback, services.provider,
                                               services.training_repository, this);
    // Nothing the unified page shows depends on the chapter list, so the workspace's refresh does not
    // read the whole novel again for it after every save.
    register_page({.slot = UNIFIED, .widget = unified_panel, .is_busy = [page = unified_panel] { return page->is_busy(); }});
    connect(unified_panel, &UnifiedAICreationPanel::novel_changed, this, &AIWorkspacePanel::novel_changed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The unified page is the only laid-out child, with stretch 1 so that it fills the workspace.
    layout->addWidget(unified_panel, 1);
}

AIWorkspacePanel::~AIWorkspacePanel() = default;

void AIWorkspacePanel::register_page(WorkspacePage page) {
    // Q_ASSERT_X is compiled out of release builds; there an unknown slot gets rank -1 from
    // indexOf.
    Q_ASSERT_X(SLOT_ORDER.contains(page.slot), "AIWorkspacePanel::register_page", "unknown slot");
    // The workspace takes ownership of the widget unless it is already its child.
    if (page.widget && page.widget->parentWidget() != this) {
        page.widget->setParent(this);
    }
    // Every page but the unified one is hidden; the window decides whether to show any of them.
    if (page.widget && page.slot != UNIFIED) page.widget->hide();
    // A second page for the same slot replaces the first entry; only the entry is removed here,
    // and the old widget keeps its parent.
    std::erase_if(pages_, [&](const WorkspacePage& held) { return held.slot == page.slot; });
    const auto rank = [](const QString& slot) { return SLOT_ORDER.indexOf(slot); };
    // The new page goes before the first held page of higher rank. Example: with unified (0) and
    // creative (3) held, workflow (1) lands before creative, giving unified, workflow, creative.
    const auto place = std::find_if(pages_.begin(), pages_.end(),
                                    [&](const WorkspacePage& held) { return rank(held.slot) > rank(page.slot); });
    pages_.insert(place, std::move(page));
}

QWidget* AIWorkspacePanel::page(const QString& slot) const {
    // Slots are unique after register_page, so the first match is the only one.
    for (const WorkspacePage& held : pages_)
        if (held.slot == slot) return held.widget;
    return nullptr;
}

bool AIWorkspacePanel::start_direct_write(const QString& action, const QString& chapter_id, const QString& new_title,
                                          const QString& requirement) {
    return unified_panel->start_direct_write(action, chapter_id, new_title, requirement);
}

QStringList AIWorkspacePanel::refresh_chapters() {
    QStringList failures;
    for (const WorkspacePage& held : pages_) {
        // A page without a chapter-refresh hook is skipped.
        if (!held.refresh_chapters) continue;
        try {
            held.refresh_chapters();
        } catch (const std::exception& error) {
            // Only std::exception is caught, and collecting its message lets the later pages still
            // refresh; any other thrown type propagates.
            failures.append(error_message(error));
        }
    }
    // This refresh is outside the try, so its errors reach the caller.
    if (quality_panel) quality_panel->refresh();
    return failures;
}

void AIWorkspacePanel::set_global_refresh_managed(bool managed) {
    for (const WorkspacePage& held : pages_)
        if (held.set_refresh_managed) held.set_refresh_managed(managed);
}

bool AIWorkspacePanel::is_busy() const {
    // A page without a busy test counts as idle.
    return std::any_of(pages_.begin(), pages_.end(),
                       [](const WorkspacePage& held) { return held.is_busy && held.is_busy(); });
}

bool AIWorkspacePanel::only_a_draft_awaits() const {
    // A pending proposal alone makes the unified page busy, so its own busy test is left out
    // below. Only a running job or another busy page rules this case out.
    if (!unified_panel->pending_proposal() || unified_panel->job_running()) return false;
    return std::none_of(pages_.begin(), pages_.end(), [](const WorkspacePage& held) {
        return held.slot != UNIFIED && held.is_busy && held.is_busy();
    });
}

// The argument is ignored: the only mode is unified, and that is what the signal reports.
void AIWorkspacePanel::set_mode(const QString&) { emit mode_changed(QStringLiteral("unified")); }

void AIWorkspacePanel::request_research(const QString& query) {
    const QString wanted = text::trimmed(query);
    if (!wanted.isEmpty() && research_query_sink_) research_query_sink_(wanted);
    // The signal is emitted even when the trimmed query is blank, in which case it carries an
    // empty string.
    emit research_requested(wanted);
}

#include "moc_ai_workspace_panel.cpp"
