/*
 * Puts the research, discussion and library pages into one tab widget and wires them together: the
 * research panel's approval state and written entries reach the library page, and an approved
 * research context is handed to the discussion page, which is then shown and asked to send. The
 * research and library panels share one repository pointer.
 */
#include "app/research/research_discussion_panel.h"

#include "app/common/text.h"
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/research/novel_research_service.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

ResearchDiscussionPanel::ResearchDiscussionPanel(const QString& project_root,
                                                 std::shared_ptr<ResearchReferenceRepository> repository,
                                                 std::shared_ptr<NovelProvider> provider, QWidget* parent,
                                                 std::shared_ptr<const NovelResearchService> service,
                                                 std::shared_ptr<StoreSnapshot<NovelDocument>> novel)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    // `repository` is copied here rather than moved because the library panel below still takes
    // it; its move must stay last.
    research_panel_ = new ResearchPanel(repository, pages_, std::move(service));
    discussion_panel_ = new PlotDiscussionPanel(project_root, std::move(provider), pages_, std::move(novel));
    library_panel_ = new ResearchLibraryPanel(std::move(repository), pages_);
    pages_->addTab(research_panel_, QStringLiteral("1. AI 搜集資料"));
    pages_->addTab(discussion_panel_, QStringLiteral("2. AI 整理與討論"));
    pages_->addTab(library_panel_, QStringLiteral("3. 已核准參考庫"));
    layout->addWidget(pages_);
    // The library page shows what the approval wrote before the discussion takes the hand-over.
    connect(research_panel_, &ResearchPanel::approving_changed, library_panel_,
            &ResearchLibraryPanel::set_approval_running);
    connect(research_panel_, &ResearchPanel::library_written, library_panel_, &ResearchLibraryPanel::show_entries);
    connect(research_panel_, &ResearchPanel::research_approved, this, &ResearchDiscussionPanel::hand_over);
}

void ResearchDiscussionPanel::refresh_chapters() { discussion_panel_->refresh_chapters(); }

// Busy while either the research or the discussion panel is working; the library panel is not
// consulted.
bool ResearchDiscussionPanel::is_busy() const { return research_panel_->is_busy() || discussion_panel_->is_busy(); }

// The context is added before the page is shown. A default request fills the input only when it is
// blank, so text the user typed is sent instead. When the discussion is already busy, nothing is
// sent and the context and text wait for the user.
void ResearchDiscussionPanel::hand_over(const QString& context) {
    discussion_panel_->add_research_context(context);
    pages_->setCurrentWidget(discussion_panel_);
    if (text::trimmed(discussion_panel_->input_edit()->toPlainText()).isEmpty())
        discussion_panel_->input_edit()->setPlainText(DEFAULT_ANALYSIS_REQUEST);
    if (!discussion_panel_->is_busy()) discussion_panel_->send_message();
}

#include "moc_research_discussion_panel.cpp"
